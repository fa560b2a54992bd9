#include "app/console/outputstreams.h"

#include <io.h>
#include <windows.h>

#include <algorithm>
#include <atomic>

namespace kelvane {

namespace {

// A write the end gives up on is cancelled again at this pace until the
// writer has left it: a cancel that comes just before the writer enters
// WriteFile finds nothing to cancel.
constexpr DWORD CANCEL_AGAIN_MS = 50;

}  // namespace

// The writer blocks in WriteFile: a console, a pipe or a file on Windows
// cannot be waited on for room, and the queue in front bounds what waits.
// The end cancels the write the writer thread is held in.
struct OutputStreams::System {
    std::atomic<bool> givenUp{false};
    std::atomic<HANDLE> writer{nullptr};  // the writer thread, once it has written
    HANDLE idle = nullptr;                // set while the writer is in no write (manual reset)
};

OutputStreams::OutputStreams() : m_system(std::make_unique<System>()) {
    m_system->idle = ::CreateEventW(nullptr, TRUE, TRUE, nullptr);
}

OutputStreams::~OutputStreams() {
    if (const HANDLE writer = m_system->writer) ::CloseHandle(writer);
    if (m_system->idle) ::CloseHandle(m_system->idle);
}

void OutputStreams::CloseAll() {}  // the writes open nothing of their own

bool OutputStreams::WriteWhole(int fd, const std::string& text) {
    System& s = *m_system;
    HANDLE self = nullptr;
    if (!s.writer &&
        ::DuplicateHandle(::GetCurrentProcess(), ::GetCurrentThread(), ::GetCurrentProcess(), &self,
                          0, FALSE, DUPLICATE_SAME_ACCESS))
        s.writer = self;
    const auto stream = reinterpret_cast<HANDLE>(::_get_osfhandle(fd));
    if (stream == INVALID_HANDLE_VALUE || !s.idle) return false;
    ::ResetEvent(s.idle);
    const char* at = text.data();
    std::size_t left = text.size();
    bool whole = true;
    while (left > 0) {
        if (s.givenUp) {
            whole = false;
            break;
        }
        DWORD written = 0;
        const auto size = static_cast<DWORD>(std::min<std::size_t>(left, MAXDWORD));
        if (!::WriteFile(stream, at, size, &written, nullptr)) {
            whole = false;  // a closed pipe, a cancelled write
            break;
        }
        at += written;
        left -= written;
    }
    ::SetEvent(s.idle);
    return whole;
}

void OutputStreams::Interrupt() {
    System& s = *m_system;
    s.givenUp = true;
    if (!s.idle) return;
    while (::WaitForSingleObject(s.idle, CANCEL_AGAIN_MS) == WAIT_TIMEOUT)
        if (const HANDLE writer = s.writer) ::CancelSynchronousIo(writer);
}

}  // namespace kelvane
