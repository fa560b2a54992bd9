#pragma once
// A serial device opened the way the printer's port needs it: exclusive
// (its lock file, TIOCEXCL and an flock on the device), raw, without
// flow control or a carrier to wait for, and non-blocking, with Qt socket
// notifiers on the window thread for what arrives and what has gone out.
// Window thread only.

#include <QByteArray>
#include <QObject>

#include <memory>
#include <string>

#include "serial/commsettings.h"
#include "serial/portdevice.h"
#include "serial/portlock.h"

class QSocketNotifier;

namespace kelvane {

class PosixLine : public QObject {
    Q_OBJECT

public:
    explicit PosixLine(QObject* parent = nullptr);
    ~PosixLine() override;

    struct Opened {
        bool ok = false;
        OpenRefusal why = OpenRefusal::Failed;
        std::string detail;  // for `why`
        std::string note;    // ok: what the open had to say (a stale lock taken over)
    };
    Opened Open(const std::string& device);
    void Close();
    bool IsOpen() const { return m_fd >= 0; }
    int Handle() const { return m_fd; }

    // Drops what has come and not been read (it came at the settings before),
    // then applies the settings, so that whatever arrives from then on is
    // kept: a far end may answer the moment it sees them. False with `why`
    // when the device did not take them all (it then keeps what it took).
    bool Apply(const CommSettings& settings, std::string& why);
    // Drops what was written and has not left: queued here or in the kernel.
    void ClearOutput();

    // Queues bytes; they go out as the device takes them.
    void Write(const char* data, qint64 size);
    qint64 BytesToWrite() const { return m_out.size(); }
    // Waits up to `ms` for the device to take more; true when some went out.
    bool WaitForBytesWritten(int ms);

    qint64 BytesAvailable() const;
    QByteArray ReadAll();

signals:
    void ReadyRead();
    void BytesWritten();
    // The line failed (device gone, hang-up, an I/O error); the line takes no
    // more until it is closed.
    void Failed(const std::string& why);

private:
    void OnReadable();
    void OnWritable();
    bool Flush();
    void Fail(const std::string& why);

    int m_fd = -1;
    bool m_failed = false;
    PortLock m_lock;
    std::unique_ptr<QSocketNotifier> m_readNotifier;
    std::unique_ptr<QSocketNotifier> m_writeNotifier;
    QByteArray m_in;   // read from the device, not yet taken
    QByteArray m_out;  // written by the caller, not yet taken by the device
};

}  // namespace kelvane
