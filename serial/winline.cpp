// The line on Windows: a COM device under the Win32 serial API, with
// overlapped I/O whose events the window thread's event loop watches.
//
// Reads do not rest on WaitCommEvent (a pseudo-terminal behind Wine has no
// modem lines and cancels it at once): one read of one byte is kept
// pending, with every timeout zero so that it waits for its byte; when it
// completes, what else the driver holds (ClearCommError's cbInQue) is read
// at once, and a new one-byte read is armed. Writes go one at a time, each
// with all the bytes queued by then; its completion starts the next.

#include <QWinEventNotifier>

#include <windows.h>

#include <memory>
#include <system_error>

#include "serial/lineport.h"
#include "serial/winsystem.h"

namespace kelvane {
namespace {

// A read of what the driver says it holds completes at once; should the
// driver have said too much, what came by then is taken after this long.
constexpr DWORD READ_WAITING_LIMIT_MS = 100;

HANDLE MakeEvent() {
    // Manual reset: overlapped I/O sets it and the next I/O resets it.
    const HANDLE event = ::CreateEventW(nullptr, TRUE, FALSE, nullptr);
    if (!event)
        throw std::system_error(static_cast<int>(::GetLastError()), std::system_category(),
                                "CreateEvent");
    return event;
}

// Raw bytes both ways, no flow control of any kind, nothing dropped or
// replaced (zero bytes matter), errors not stopping the I/O; DTR and RTS
// raised, as a tty's open on Linux leaves them.
void MakeRaw(DCB& dcb) {
    dcb.fBinary = TRUE;
    dcb.fOutxCtsFlow = FALSE;
    dcb.fOutxDsrFlow = FALSE;
    dcb.fDtrControl = DTR_CONTROL_ENABLE;
    dcb.fRtsControl = RTS_CONTROL_ENABLE;
    dcb.fDsrSensitivity = FALSE;
    dcb.fTXContinueOnXoff = TRUE;
    dcb.fOutX = FALSE;
    dcb.fInX = FALSE;
    dcb.fErrorChar = FALSE;
    dcb.fNull = FALSE;
    dcb.fAbortOnError = FALSE;
}

BYTE ParityOf(char parity) {
    switch (parity) {
        case 'e':
            return EVENPARITY;
        case 'o':
            return ODDPARITY;
        default:
            return NOPARITY;
    }
}

// A COM device opened the way the printer's port needs it: for this
// handle alone (no sharing: the system's exclusive open is the port's
// lock), raw, and overlapped, with the read's and the write's events
// watched on the window thread.
class WinLine final : public LinePort {
public:
    WinLine();
    ~WinLine() override;

    Result<std::string, DeviceRefusal> Open(const std::string& device) override;
    void Close() override;
    bool IsOpen() const override { return m_handle != INVALID_HANDLE_VALUE; }

    Result<Done> Apply(const CommSettings& settings) override;
    void ClearOutput() override;

    void Write(const char* data, qint64 size) override;
    qint64 BytesToWrite() const override { return m_out.size() + m_sending.size(); }
    bool WaitForBytesWritten(int ms) override;
    qint64 DeviceQueued() const override;

    qint64 BytesAvailable() const override;
    QByteArray ReadAll() override;

private:
    void ArmRead();
    bool CollectRead();
    bool ReadWaiting();
    void CancelRead();
    void StartWrite();
    bool FinishWrite();
    void Settle(OVERLAPPED& io, bool& pending);
    void Fail(DWORD error);

    HANDLE m_handle = INVALID_HANDLE_VALUE;
    const HANDLE m_readEvent = MakeEvent();
    const HANDLE m_writeEvent = MakeEvent();
    OVERLAPPED m_read{};
    OVERLAPPED m_write{};
    bool m_reading = false;  // m_read is under way
    bool m_writing = false;  // m_write is under way, with m_sending
    bool m_failed = false;
    char m_readByte = 0;
    std::unique_ptr<QWinEventNotifier> m_readNotifier;
    std::unique_ptr<QWinEventNotifier> m_writeNotifier;
    QByteArray m_in;       // read from the device, not yet taken
    QByteArray m_out;      // written by the caller, not yet handed to the device
    QByteArray m_sending;  // handed to the device by the write under way
};

}  // namespace

std::unique_ptr<LinePort> MakeLinePort() {
    return std::make_unique<WinLine>();
}

WinLine::WinLine() = default;

WinLine::~WinLine() {
    Close();
    ::CloseHandle(m_readEvent);
    ::CloseHandle(m_writeEvent);
}

Result<std::string, DeviceRefusal> WinLine::Open(const std::string& device) {
    Close();
    using Opened = Result<std::string, DeviceRefusal>;
    auto refuse = [](OpenRefusal why, std::string detail = {}) {
        return Opened(DeviceRefusal{why, std::move(detail)});
    };
    // No sharing: while it is open here, another open fails with access
    // denied, and ours fails so while another has it.
    const HANDLE handle = ::CreateFileW(DevicePath(device).c_str(), GENERIC_READ | GENERIC_WRITE, 0,
                                        nullptr, OPEN_EXISTING, FILE_FLAG_OVERLAPPED, nullptr);
    if (handle == INVALID_HANDLE_VALUE) {
        const DWORD error = ::GetLastError();
        if (error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND ||
            error == ERROR_DEV_NOT_EXIST)
            return refuse(OpenRefusal::NotFound);
        if (error == ERROR_ACCESS_DENIED || error == ERROR_SHARING_VIOLATION || error == ERROR_BUSY)
            return refuse(OpenRefusal::InUse);
        return refuse(OpenRefusal::Failed, SystemMessage(error));
    }
    auto give_up = [&](OpenRefusal why, std::string detail = {}) -> Opened {
        ::CloseHandle(handle);
        return refuse(why, std::move(detail));
    };
    DCB dcb{};
    dcb.DCBlength = sizeof dcb;
    if (!::GetCommState(handle, &dcb)) return give_up(OpenRefusal::NotSerial);
    // All zero: a read waits until it has every byte it asked for, a write
    // until the device has taken all of it.
    COMMTIMEOUTS timeouts{};
    if (!::SetCommTimeouts(handle, &timeouts))
        return give_up(OpenRefusal::Failed, SystemMessage(::GetLastError()));
    MakeRaw(dcb);
    if (!::SetCommState(handle, &dcb))
        return give_up(OpenRefusal::Failed, SystemMessage(::GetLastError()));

    m_handle = handle;
    m_failed = false;
    m_readNotifier = std::make_unique<QWinEventNotifier>(m_readEvent);
    QObject::connect(m_readNotifier.get(), &QWinEventNotifier::activated, this, [this] {
        if (CollectRead()) emit ReadyRead();
    });
    m_writeNotifier = std::make_unique<QWinEventNotifier>(m_writeEvent);
    QObject::connect(m_writeNotifier.get(), &QWinEventNotifier::activated, this,
                     [this] { FinishWrite(); });
    ArmRead();
    return std::string();
}

void WinLine::Close() {
    m_readNotifier.reset();
    m_writeNotifier.reset();
    if (m_handle != INVALID_HANDLE_VALUE) {
        if (m_reading || m_writing) ::CancelIoEx(m_handle, nullptr);
        // The buffers must outlive the I/O that fills or empties them.
        Settle(m_read, m_reading);
        Settle(m_write, m_writing);
        ::CloseHandle(m_handle);
    }
    m_handle = INVALID_HANDLE_VALUE;
    ::ResetEvent(m_readEvent);
    ::ResetEvent(m_writeEvent);
    m_in.clear();
    m_out.clear();
    m_sending.clear();
    m_failed = false;
}

Result<Done> WinLine::Apply(const CommSettings& s) {
    if (m_handle == INVALID_HANDLE_VALUE) return Failure{"the line is not open", {}};
    // Input first, settings second: the byte the pending read has, and what
    // the driver holds, came at the settings before; what comes once the far
    // end sees the new ones waits in the driver until the read is armed again.
    CancelRead();
    ::PurgeComm(m_handle, PURGE_RXCLEAR);
    m_in.clear();
    DCB dcb{};
    dcb.DCBlength = sizeof dcb;
    if (!::GetCommState(m_handle, &dcb)) {
        const DWORD error = ::GetLastError();
        ArmRead();
        return Failure{SystemMessage(error), {}};
    }
    dcb.BaudRate = static_cast<DWORD>(s.baud);
    dcb.ByteSize = static_cast<BYTE>(s.dataBits);
    dcb.Parity = ParityOf(s.parity);
    dcb.fParity = s.parity != 'n';
    dcb.StopBits = s.stopBits == 2 ? TWOSTOPBITS : ONESTOPBIT;
    MakeRaw(dcb);
    const bool set = ::SetCommState(m_handle, &dcb);
    const DWORD error = ::GetLastError();
    ArmRead();
    if (!set) return Failure{SystemMessage(error), {}};
    // A driver may quietly keep what it cannot do: look at what it took.
    DCB now{};
    now.DCBlength = sizeof now;
    if (!::GetCommState(m_handle, &now) || now.BaudRate != dcb.BaudRate ||
        now.ByteSize != dcb.ByteSize || now.Parity != dcb.Parity || now.StopBits != dcb.StopBits)
        return Failure{"the device does not take these settings", {}};
    return Done{};
}

void WinLine::ClearOutput() {
    m_out.clear();
    if (m_handle == INVALID_HANDLE_VALUE) return;
    ::PurgeComm(m_handle, PURGE_TXABORT | PURGE_TXCLEAR);
    if (m_writing) ::CancelIoEx(m_handle, &m_write);
    Settle(m_write, m_writing);
    m_sending.clear();
    ::ResetEvent(m_writeEvent);
}

void WinLine::Write(const char* data, qint64 size) {
    if (m_handle == INVALID_HANDLE_VALUE || m_failed || size <= 0) return;
    m_out.append(data, size);
    StartWrite();
}

bool WinLine::WaitForBytesWritten(int ms) {
    if (m_handle == INVALID_HANDLE_VALUE || m_failed) return false;
    StartWrite();
    if (!m_writing) return false;
    if (::WaitForSingleObject(m_writeEvent, ms < 0 ? INFINITE : static_cast<DWORD>(ms)) !=
        WAIT_OBJECT_0)
        return false;
    return FinishWrite();
}

qint64 WinLine::DeviceQueued() const {
    DWORD errors = 0;
    COMSTAT status{};
    if (m_handle == INVALID_HANDLE_VALUE || !::ClearCommError(m_handle, &errors, &status)) return 0;
    return status.cbOutQue;
}

qint64 WinLine::BytesAvailable() const {
    if (m_handle == INVALID_HANDLE_VALUE) return m_in.size();
    qint64 n = m_in.size();
    // A read that has completed and is not yet collected.
    if (m_reading && HasOverlappedIoCompleted(&m_read) && m_read.Internal == 0)
        n += static_cast<qint64>(m_read.InternalHigh);
    DWORD errors = 0;
    COMSTAT status{};
    if (::ClearCommError(m_handle, &errors, &status)) n += status.cbInQue;
    return n;
}

QByteArray WinLine::ReadAll() {
    if (CollectRead()) emit ReadyRead();  // what the device holds now, too
    QByteArray out;
    out.swap(m_in);
    return out;
}

void WinLine::ArmRead() {
    if (m_handle == INVALID_HANDLE_VALUE || m_failed || m_reading) return;
    m_read = OVERLAPPED{};
    m_read.hEvent = m_readEvent;
    // Done at once or later, its event is set either way and it is
    // collected from there.
    if (!::ReadFile(m_handle, &m_readByte, 1, nullptr, &m_read)) {
        const DWORD error = ::GetLastError();
        if (error != ERROR_IO_PENDING) return Fail(error);
    }
    m_reading = true;
}

// Takes a completed read and what arrived with it, and arms the next;
// true when bytes came. An event may be seen after its read was collected
// elsewhere (ReadAll): a read still under way is left to run.
bool WinLine::CollectRead() {
    if (!m_reading || !HasOverlappedIoCompleted(&m_read)) return false;
    DWORD n = 0;
    const bool ok = ::GetOverlappedResult(m_handle, &m_read, &n, FALSE);
    const DWORD error = ::GetLastError();
    m_reading = false;
    ::ResetEvent(m_readEvent);
    if (!ok) {
        Fail(error);
        return false;
    }
    const qsizetype before = m_in.size();
    if (n == 1) m_in.append(m_readByte);
    if (!ReadWaiting()) return false;
    ArmRead();
    return m_in.size() > before;
}

// Reads what the driver holds; false when the line failed.
bool WinLine::ReadWaiting() {
    DWORD errors = 0;
    COMSTAT status{};
    if (!::ClearCommError(m_handle, &errors, &status)) {
        Fail(::GetLastError());
        return false;
    }
    if (status.cbInQue == 0) return true;
    QByteArray bytes(static_cast<qsizetype>(status.cbInQue), '\0');
    m_read = OVERLAPPED{};
    m_read.hEvent = m_readEvent;
    if (!::ReadFile(m_handle, bytes.data(), status.cbInQue, nullptr, &m_read)) {
        const DWORD error = ::GetLastError();
        if (error != ERROR_IO_PENDING) {
            Fail(error);
            return false;
        }
        if (::WaitForSingleObject(m_readEvent, READ_WAITING_LIMIT_MS) != WAIT_OBJECT_0)
            ::CancelIoEx(m_handle, &m_read);
    }
    DWORD n = 0;
    const bool ok = ::GetOverlappedResult(m_handle, &m_read, &n, TRUE);
    const DWORD error = ::GetLastError();
    ::ResetEvent(m_readEvent);
    m_in.append(bytes.constData(), static_cast<qsizetype>(n));
    if (!ok && error != ERROR_OPERATION_ABORTED) {
        Fail(error);
        return false;
    }
    return true;
}

// Stops the read under way; a byte it had is dropped with it.
void WinLine::CancelRead() {
    if (!m_reading) return;
    ::CancelIoEx(m_handle, &m_read);
    Settle(m_read, m_reading);
    ::ResetEvent(m_readEvent);
}

void WinLine::StartWrite() {
    if (m_handle == INVALID_HANDLE_VALUE || m_failed || m_writing || m_out.isEmpty()) return;
    m_sending.swap(m_out);
    m_write = OVERLAPPED{};
    m_write.hEvent = m_writeEvent;
    if (!::WriteFile(m_handle, m_sending.constData(), static_cast<DWORD>(m_sending.size()), nullptr,
                     &m_write)) {
        const DWORD error = ::GetLastError();
        if (error != ERROR_IO_PENDING) {
            m_out.prepend(m_sending);
            m_sending.clear();
            return Fail(error);
        }
    }
    m_writing = true;
}

// Takes the completed write and starts the next; true when bytes went out.
bool WinLine::FinishWrite() {
    if (!m_writing || !HasOverlappedIoCompleted(&m_write)) return false;
    DWORD n = 0;
    const bool ok = ::GetOverlappedResult(m_handle, &m_write, &n, FALSE);
    const DWORD error = ::GetLastError();
    m_writing = false;
    ::ResetEvent(m_writeEvent);
    if (!ok) {
        Fail(error);
        return false;
    }
    m_sending.remove(0, static_cast<qsizetype>(n));
    // What the device did not take goes first in the next write.
    m_out.prepend(m_sending);
    m_sending.clear();
    StartWrite();
    if (n > 0) emit BytesWritten();
    return n > 0;
}

// Waits for an I/O under way to end (done or cancelled).
void WinLine::Settle(OVERLAPPED& io, bool& pending) {
    if (!pending) return;
    DWORD n = 0;
    ::GetOverlappedResult(m_handle, &io, &n, TRUE);
    pending = false;
}

void WinLine::Fail(DWORD error) {
    if (m_failed) return;
    m_failed = true;
    if (m_readNotifier) m_readNotifier->setEnabled(false);
    if (m_writeNotifier) m_writeNotifier->setEnabled(false);
    emit Failed(SystemMessage(error));
}

}  // namespace kelvane
