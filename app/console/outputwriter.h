#pragma once
// The console's output, written by a thread of its own so that a terminal
// that takes nothing (Ctrl-S, a stopped reader of the pipe) never holds up
// the caller: the window thread, and with it the replies and the timeout.
// What waits is kept up to a bound; past it the trace and the progress are
// dropped until half of it has gone out, and a note says how many lines
// where the output flows again (or all is out). The
// other lines (statuses, boxes, the summary) are always kept: they are a
// few a bank.

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <mutex>
#include <set>
#include <string>
#include <thread>

#include "app/console/outputstreams.h"

namespace kelvane {

// Bytes waiting for the streams past which the droppable lines are dropped.
inline constexpr std::size_t OUTPUT_BOUND_BYTES = 64 * 1024;
// How long the end waits for a stream that takes nothing before what it
// still holds is given up.
inline constexpr std::chrono::seconds OUTPUT_CLOSE_WAIT{10};

class OutputWriter {
public:
    enum class Priority {
        Kept,       // written, however long the stream takes
        Droppable,  // the trace, the progress: dropped while over the bound
    };

    explicit OutputWriter(std::size_t bound = OUTPUT_BOUND_BYTES);
    // Close(OUTPUT_CLOSE_WAIT).
    ~OutputWriter();
    OutputWriter(const OutputWriter&) = delete;
    OutputWriter& operator=(const OutputWriter&) = delete;

    // Queues `text` for `fd`, in order with everything queued before, for any
    // stream; never waits for the stream. Any thread.
    void Write(int fd, std::string text, Priority priority);

    // Waits at most `wait` for what is queued to be written, then stops the
    // thread and joins it; later writes are dropped. True when everything
    // was written.
    bool Close(std::chrono::milliseconds wait);

private:
    struct Piece {
        int fd;
        std::string text;
    };

    void Run();
    // Under m_mutex: the note of the dropped lines goes in the queue.
    void NoteDropsLocked();

    const std::size_t m_bound;
    std::mutex m_mutex;
    std::condition_variable m_changed;  // a piece queued, a piece written, the end
    std::deque<Piece> m_queue;
    std::size_t m_waiting = 0;  // bytes queued or being written
    long m_dropped = 0;
    int m_droppedFd = -1;
    std::set<int> m_broken;    // streams that failed (a closed pipe): nothing more goes to them
    bool m_closing = false;    // under m_mutex
    bool m_givenUp = false;    // under m_mutex
    OutputStreams m_streams;   // the writer thread's, then Close's once it is joined
    std::thread m_thread;
};

}  // namespace kelvane
