#include "surface/windowthreadcalls.h"

#include <deque>
#include <mutex>
#include <thread>

#include "surface/windowthreadwake.h"

namespace kelvane {

namespace {

thread_local bool t_inHandOver = false;

// Everything that crosses here does so under `mutex`.
// One operation handed over: posted (it woke the window thread) or deferred.
struct Handed {
    std::function<void()> op;
    bool posted = false;
};

}  // namespace

struct WindowThreadCalls::Impl {
    // Runs what waits, in its order; with `deferredOnly`, only up to the
    // first posted operation.
    void RunPending(bool deferredOnly = false);

    const std::thread::id windowThread = std::this_thread::get_id();

    std::mutex mutex;
    std::deque<Handed> queue;  // under mutex
    bool wakePosted = false;                  // under mutex
    bool closed = false;                      // under mutex
    WindowThreadWake wake{[this] { RunPending(); }};
};

void WindowThreadCalls::Impl::RunPending(bool deferredOnly) {
    if (!deferredOnly) {
        std::lock_guard lock(mutex);
        wakePosted = false;
    }
    for (;;) {
        std::function<void()> next;
        {
            std::lock_guard lock(mutex);
            if (queue.empty() || closed || (deferredOnly && queue.front().posted)) return;
            next = std::move(queue.front().op);
            queue.pop_front();
        }
        const bool outer = t_inHandOver;
        t_inHandOver = true;
        next();
        t_inHandOver = outer;
    }
}

WindowThreadCalls::WindowThreadCalls() : m_impl(std::make_unique<Impl>()) {}

WindowThreadCalls::~WindowThreadCalls() {
    Close();
}

void WindowThreadCalls::Post(std::function<void()> op) {
    Impl& d = *m_impl;
    std::lock_guard lock(d.mutex);
    if (d.closed) return;
    d.queue.push_back({std::move(op), true});
    if (d.wakePosted) return;
    d.wakePosted = true;
    // Under the lock: Close() takes it before the wake-up can go.
    d.wake.Wake();
}

void WindowThreadCalls::Defer(std::function<void()> op) {
    Impl& d = *m_impl;
    if (std::this_thread::get_id() == d.windowThread) {
        // Deferred calls handed over before come first; a posted operation
        // (and what follows it) waits for its own turn of the event loop.
        d.RunPending(true);
        op();
        return;
    }
    std::lock_guard lock(d.mutex);
    if (d.closed) return;
    d.queue.push_back({std::move(op), false});
}

void WindowThreadCalls::RunDeferred() {
    m_impl->RunPending();
}

void WindowThreadCalls::Close() {
    std::deque<Handed> dropped;  // destroyed outside the lock
    std::lock_guard lock(m_impl->mutex);
    m_impl->closed = true;
    dropped.swap(m_impl->queue);
}

bool WindowThreadCalls::InHandOver() {
    return t_inHandOver;
}

}  // namespace kelvane
