#pragma once
// Wakes the window thread from any thread. A system object the window
// thread's event loop watches (an eventfd on Linux, an event on Windows),
// not a posted Qt event: Qt guards its event queue with locks
// ThreadSanitizer cannot see. The wake-up carries no data; what crosses does
// so under the caller's own mutex. Each system's part is in a file of its
// own (windowthreadwake.cpp on Linux, winwindowthreadwake.cpp on Windows).

#include <functional>
#include <memory>

namespace kelvane {

class WindowThreadWake {
public:
    // Made on the window thread; `onWake` runs there, once for any number of
    // Wake() calls made before it got to run.
    explicit WindowThreadWake(std::function<void()> onWake);
    ~WindowThreadWake();
    WindowThreadWake(const WindowThreadWake&) = delete;
    WindowThreadWake& operator=(const WindowThreadWake&) = delete;

    // Any thread. Must not race with the destructor.
    void Wake();

private:
    struct Watch;  // the system's object and the loop's watch on it
    std::function<void()> m_onWake;
    std::unique_ptr<Watch> m_watch;
};

}  // namespace kelvane
