#pragma once
// Wakes the window thread from any thread. An eventfd that the window
// thread's event loop watches, not a posted Qt event: Qt guards its event
// queue with locks ThreadSanitizer cannot see. The wake-up carries no data;
// what crosses does so under the caller's own mutex.

#include <functional>
#include <memory>

class QSocketNotifier;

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
    int m_fd = -1;
    std::function<void()> m_onWake;
    std::unique_ptr<QSocketNotifier> m_notifier;
};

}  // namespace kelvane
