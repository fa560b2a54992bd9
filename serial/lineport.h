#pragma once
// The serial line under the port control: what it needs of a device, and
// nothing of how the system gives it. Each system has one implementation
// (posixline.cpp on Linux); MakeLinePort makes it. Window thread only, but
// for WriteNow.
//
// An open line is the tool's alone, raw, without flow control or a
// carrier to wait for, and never blocks: writes are queued and go out as
// the device takes them; what arrives is announced with ReadyRead.

#include <QByteArray>
#include <QObject>

#include <memory>
#include <string>

#include "serial/commsettings.h"
#include "serial/portdevice.h"
#include "surface/result.h"

namespace kelvane {

class LinePort : public QObject {
    Q_OBJECT

public:
    using QObject::QObject;

    // Opens `device` for this tool alone (a line opened before is closed
    // first). Its value is what the open had to say for the log (a stale
    // lock taken over), or empty.
    virtual Result<std::string, DeviceRefusal> Open(const std::string& device) = 0;
    virtual void Close() = 0;
    virtual bool IsOpen() const = 0;

    // Drops what has come and not been read (it came at the settings before),
    // then applies the settings, so that whatever arrives from then on is
    // kept: a far end may answer the moment it sees them. Refused, with why
    // in the failure's text, when the device did not take them all (it then
    // keeps what it took).
    virtual Result<Done> Apply(const CommSettings& settings) = 0;
    // Drops what was written and has not left: queued here or in the device.
    virtual void ClearOutput() = 0;

    // Queues bytes; they go out as the device takes them.
    virtual void Write(const char* data, qint64 size) = 0;
    // Any thread, one caller at a time (the port control's write lock keeps
    // the others out, Close() included): when nothing written before waits
    // here, hands the device what it takes of `data` at once, without the
    // window thread. Returns how much it took; the caller queues the rest
    // with Write(), whose way reports a device that fails. A line that
    // cannot write from another thread takes nothing.
    virtual qint64 WriteNow(const char* data, qint64 size) {
        (void)data;
        (void)size;
        return 0;
    }
    // Bytes written and not yet taken by the device.
    virtual qint64 BytesToWrite() const = 0;
    // Waits up to `ms` for the device to take more; true when some went out.
    virtual bool WaitForBytesWritten(int ms) = 0;
    // Bytes the device (its driver) has taken and not yet put on the wire;
    // 0 where it cannot tell.
    virtual qint64 DeviceQueued() const = 0;

    virtual qint64 BytesAvailable() const = 0;
    virtual QByteArray ReadAll() = 0;

signals:
    void ReadyRead();
    void BytesWritten();
    // The line failed (device gone, hang-up, an I/O error); the line takes no
    // more until it is closed.
    void Failed(const std::string& why);
};

// The line of this system.
std::unique_ptr<LinePort> MakeLinePort();

}  // namespace kelvane
