#include "surface/windowthreadcalls.h"

#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>

#include "surface/windowthreadwake.h"

namespace kelvane {

namespace {

thread_local bool t_inHandOver = false;

// One handed-over operation; it lives on the waiting caller's stack.
struct PendingCall {
    const std::function<void()>* op = nullptr;
    bool done = false;  // under Impl::mutex
};

// What waits for the window thread, in the order it came: a call whose
// caller waits, or a posted operation nobody waits for.
struct Queued {
    PendingCall* call = nullptr;
    std::function<void()> posted;
};

}  // namespace

// Everything that crosses here does so under `mutex`.
struct WindowThreadCalls::Impl {
    void RunPending();
    void WakeUnderLock() {
        if (wakePosted) return;
        wakePosted = true;
        wake.Wake();
    }

    const std::thread::id windowThread = std::this_thread::get_id();

    std::mutex mutex;
    std::condition_variable doneCv;
    std::deque<Queued> queue;        // under mutex
    bool wakePosted = false;         // under mutex
    bool closed = false;             // under mutex
    std::function<void()> onHandedOver;  // under mutex
    WindowThreadWake wake{[this] { RunPending(); }};
};

void WindowThreadCalls::Impl::RunPending() {
    {
        std::lock_guard lock(mutex);
        wakePosted = false;
    }
    for (;;) {
        Queued next;
        {
            std::lock_guard lock(mutex);
            if (queue.empty() || closed) return;
            next = std::move(queue.front());
            queue.pop_front();
        }
        if (!next.call) {
            next.posted();
            continue;
        }
        PendingCall* call = next.call;
        t_inHandOver = true;
        (*call->op)();
        t_inHandOver = false;
        {
            std::lock_guard lock(mutex);
            call->done = true;
        }
        doneCv.notify_all();
    }
}

WindowThreadCalls::WindowThreadCalls() : m_impl(std::make_unique<Impl>()) {}

WindowThreadCalls::~WindowThreadCalls() {
    Close();
}

bool WindowThreadCalls::Run(const std::function<void()>& op) {
    Impl& d = *m_impl;
    if (std::this_thread::get_id() == d.windowThread) {
        op();
        return true;
    }
    PendingCall call;
    call.op = &op;
    std::unique_lock lock(d.mutex);
    if (d.closed) return false;
    d.queue.push_back({&call, {}});
    d.WakeUnderLock();
    if (d.onHandedOver) d.onHandedOver();
    d.doneCv.wait(lock, [&] { return call.done || d.closed; });
    // Closing emptied the queue, so nothing refers to `call` any more.
    return call.done;
}

void WindowThreadCalls::Post(std::function<void()> op) {
    Impl& d = *m_impl;
    std::lock_guard lock(d.mutex);
    if (d.closed) return;
    d.queue.push_back({nullptr, std::move(op)});
    d.WakeUnderLock();
}

void WindowThreadCalls::Close() {
    std::deque<Queued> dropped;  // what was posted goes outside the lock
    {
        std::lock_guard lock(m_impl->mutex);
        m_impl->closed = true;
        dropped.swap(m_impl->queue);
    }
    m_impl->doneCv.notify_all();
}

void WindowThreadCalls::SetOnHandedOver(std::function<void()> observer) {
    std::lock_guard lock(m_impl->mutex);
    m_impl->onHandedOver = std::move(observer);
}

bool WindowThreadCalls::InHandOver() {
    return t_inHandOver;
}

}  // namespace kelvane
