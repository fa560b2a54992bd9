#pragma once
// The one crossing to the window thread: runs an operation there for a
// caller on another thread, and returns once it has run (how the block
// sender's progress bar calls reach a display surface), or posts one that
// nobody waits for (how a sender hands its failure over).
//
// The caller of Run waits; the window thread never does. Its event loop runs
// what is handed over when it gets to it, and Close() lets waiting callers go
// before the window thread waits for them to end.

#include <functional>
#include <memory>

namespace kelvane {

class WindowThreadCalls {
public:
    // The constructing thread is the window thread. Calls from other threads
    // complete only while it runs a Qt event loop.
    WindowThreadCalls();
    ~WindowThreadCalls();
    WindowThreadCalls(const WindowThreadCalls&) = delete;
    WindowThreadCalls& operator=(const WindowThreadCalls&) = delete;

    // On the window thread, runs `op` at once. On another thread, hands it
    // over and waits until the window thread has run it; once closed, returns
    // without running it. True if it ran.
    bool Run(const std::function<void()>& op);

    // Any thread: `op` runs on the window thread when its event loop gets to
    // it, after what was handed over before; never at once, also on the
    // window thread. Once closed, it is dropped.
    void Post(std::function<void()> op);

    // From now on, calls from other threads return at once without running,
    // those waiting are let go, and what was posted is dropped. Window thread
    // only.
    void Close();

    // Told on the calling thread each time a call from another thread has
    // been handed over: from then on only the window thread running it, or
    // Close(), lets the caller go. It runs under the lock of the calls, so it
    // must make none itself. Set on the window thread; empty: nobody is told.
    void SetOnHandedOver(std::function<void()> observer);

    // Whether the operation running now was handed over by another thread.
    static bool InHandOver();

private:
    struct Impl;
    std::unique_ptr<Impl> m_impl;
};

}  // namespace kelvane
