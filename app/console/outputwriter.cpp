/*
 * Passes output from its callers to one writer thread through a queue guarded by m_mutex. Write
 * adds pieces or counts dropped ones, Run takes them off in order and writes with the mutex
 * released, and Close waits for the queue to drain before ending the thread. m_waiting falls only
 * once a piece has been dealt with, so it also covers the one in flight.
 */
#include "app/console/outputwriter.h"

namespace kelvane {

OutputWriter::OutputWriter(std::size_t bound) : m_bound(bound) {
    // Started in the body, when every member Run uses has been built.
    m_thread = std::thread([this] { Run(); });
}

OutputWriter::~OutputWriter() { Close(OUTPUT_CLOSE_WAIT); }

void OutputWriter::Write(int fd, std::string text, Priority priority) {
    if (text.empty()) return;
    std::lock_guard lock(m_mutex);
    if (m_closing || m_broken.count(fd) != 0) return;
    if (priority == Priority::Droppable) {
        // Once dropping, until half the bound has gone out: a slow terminal
        // gets one note, not one every few lines.
        const std::size_t room = m_dropped > 0 ? m_bound / 2 : m_bound;
        // With a bound of 65536 and 65000 bytes waiting, a 600-byte piece is dropped; the next
        // must then fit within 32768.
        if (m_waiting + text.size() > room) {
            ++m_dropped;
            m_droppedFd = fd;
            m_changed.notify_all();
            return;
        }
        NoteDropsLocked();  // the output flows again
    }
    m_waiting += text.size();
    m_queue.push_back({fd, std::move(text)});
    m_changed.notify_all();
}

void OutputWriter::NoteDropsLocked() {
    if (m_dropped == 0) return;
    std::string note = "note: " + std::to_string(m_dropped) +
                       (m_dropped == 1 ? " line" : " lines") +
                       " dropped: the terminal did not take them\n";
    // Cleared even when the stream is broken, or Close would wait its full time for a note that
    // cannot go out.
    m_dropped = 0;
    if (m_broken.count(m_droppedFd) != 0) return;
    m_waiting += note.size();
    m_queue.push_back({m_droppedFd, std::move(note)});
}

bool OutputWriter::Close(std::chrono::milliseconds wait) {
    std::unique_lock lock(m_mutex);
    if (!m_thread.joinable()) return m_waiting == 0;
    m_closing = true;
    m_changed.notify_all();
    const bool written = m_changed.wait_for(
        lock, wait, [this] { return m_queue.empty() && m_waiting == 0 && m_dropped == 0; });
    if (!written) m_givenUp = true;
    m_changed.notify_all();
    // Run needs the mutex to finish its piece, so joining with it held would never return.
    lock.unlock();
    if (!written) m_streams.Interrupt();
    m_thread.join();
    m_streams.CloseAll();
    return written;
}

void OutputWriter::Run() {
    std::unique_lock lock(m_mutex);
    for (;;) {
        m_changed.wait(
            lock, [this] { return m_givenUp || !m_queue.empty() || m_dropped > 0 || m_closing; });
        if (m_givenUp) return;
        if (m_queue.empty()) {
            // Dropped with nothing else waiting: the note is all there is to say.
            NoteDropsLocked();
            if (m_queue.empty()) {
                if (m_closing) return;
                continue;
            }
        }
        Piece piece = std::move(m_queue.front());
        m_queue.pop_front();
        const bool broken = m_broken.count(piece.fd) != 0;
        lock.unlock();
        const bool whole = broken || m_streams.WriteWhole(piece.fd, piece.text);
        lock.lock();
        m_waiting -= piece.text.size();
        // A write cut short because Close gave up does not mark the stream as failed.
        if (!whole && !m_givenUp) m_broken.insert(piece.fd);
        if (m_queue.empty()) NoteDropsLocked();
        m_changed.notify_all();
    }
}

}  // namespace kelvane
