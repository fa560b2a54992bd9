#pragma once
// The one crossing to the window thread: operations handed over by other
// threads run there in the order they came, and nobody waits for them. A
// posted operation wakes the window thread; a deferred one waits for its next
// turn (how the block sender's progress bar calls reach a display surface
// without a crossing of their own: the port's event that follows each of its
// writes brings the window thread to them).
//
// The window thread never waits for another. Close() drops what waits, so
// nothing runs once the window thread has begun to end the workers.

#include <functional>
#include <memory>

namespace kelvane {

class WindowThreadCalls {
public:
    // The constructing thread is the window thread. What is handed over runs
    // only while it runs a Qt event loop, or at RunDeferred().
    WindowThreadCalls();
    ~WindowThreadCalls();
    WindowThreadCalls(const WindowThreadCalls&) = delete;
    WindowThreadCalls& operator=(const WindowThreadCalls&) = delete;

    // Any thread: `op` runs on the window thread when its event loop gets to
    // it, after what was handed over before; never at once, also on the
    // window thread. Once closed, it is dropped.
    void Post(std::function<void()> op);

    // On another thread: queues `op` after what was handed over before and
    // returns without waking the window thread; it runs at the next
    // RunDeferred() or the next Post's turn. On the window thread: runs the
    // deferred operations waiting in front (up to a posted one), then `op`,
    // at once. Once closed, it is dropped.
    void Defer(std::function<void()> op);

    // Window thread: runs, in their order, what was handed over until now.
    void RunDeferred();

    // From now on what is handed over is dropped, and so is what waits.
    // Window thread only.
    void Close();

    // Whether the operation running now was handed over by another thread.
    static bool InHandOver();

private:
    struct Impl;
    std::unique_ptr<Impl> m_impl;
};

}  // namespace kelvane
