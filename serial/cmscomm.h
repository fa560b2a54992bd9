#pragma once
// CMSComm: the serial port control. It owns one serial line (a LinePort) on
// the window thread (the thread of the Qt event loop) and offers the
// operations the upgrade uses, under the names of the control it stands in
// for.
//
// Threads: Output() may be called from any thread and never blocks; every
// other member is for the window thread only. OnComm is emitted on the
// window thread; CommEvent() then tells why. Worker threads must stop calling
// Output() before the control is destroyed; after a close they get false.
// A worker's write goes to the device from the worker's own thread when the
// device takes it at once; only what it does not take waits for the window
// thread.

#include <QObject>

#include <chrono>
#include <cstdint>
#include <functional>
#include <span>
#include <stdexcept>
#include <string>
#include <vector>

namespace kelvane {

// Why OnComm fired.
inline constexpr std::int16_t COMM_EV_SEND = 1;     // everything written has left our buffer
inline constexpr std::int16_t COMM_EV_RECEIVE = 2;  // at least one byte has arrived
// The line failed (device gone, write error); ErrorText() says how.
inline constexpr std::int16_t COMM_EVENT_LINE_ERROR = 1100;

// Whether a write asks for the send event once it has left the port. A
// quiet write (a wake-up frame nobody waits on) spares the window thread a
// turn; an event asked for by another write covers it too.
enum class SendEvent { Wanted, Quiet };

// A refused property access, with a description for the operator.
class DispatchError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// The port could not be opened; `Why()` says which refusal it was.
class PortRefused : public DispatchError {
public:
    PortRefused(const std::string& text, int why) : DispatchError(text), m_why(why) {}
    int Why() const { return m_why; }  // an OpenRefusal (serial/portdevice.h)

private:
    int m_why;
};

// The line failed under an operation: what was written could not be sent
// (an adapter that stopped taking bytes).
class LineFailure : public DispatchError {
public:
    using DispatchError::DispatchError;
};

// One write handed to the line, or one read from it, for whoever keeps a
// trace of the line. The bytes are valid during the call only.
struct LineTraceEvent {
    enum class Direction { Sent, Received };
    Direction direction;
    std::int32_t baud;  // the line's speed at that moment
    std::chrono::steady_clock::time_point at;
    std::span<const std::uint8_t> bytes;
};

class CMSComm : public QObject {
    Q_OBJECT

public:
    explicit CMSComm(QObject* parent = nullptr);
    ~CMSComm() override;

    // A device path that wins over the port number whatever it is (--device).
    void SetDeviceOverride(const std::string& path);
    std::string DeviceOverride() const;

    void SetCommPort(std::uint16_t port);  // 1 for the first port, up to 65535
    void SetInputLen(std::int16_t len);   // 0: Input returns everything
    bool PortOpen() const;
    void SetPortOpen(bool open);          // throws DispatchError, LineFailure on close
    void SetRThreshold(std::int16_t n);   // 0: no receive events, 1: on every arrival
    // "9600,n,8,1"; throws DispatchError. On an open port, what has come and
    // not been read is dropped with the change (it came at the old settings);
    // what comes after it is kept.
    void SetSettings(const std::string& settings);
    void SetSThreshold(std::int16_t n);   // 1: a send event once the output has drained

    // Queues `bytes` as one write. Returns false when the port is not open or
    // the line has failed; the bytes are then dropped.
    bool Output(const std::vector<std::uint8_t>& bytes, SendEvent event = SendEvent::Wanted);
    std::vector<std::uint8_t> Input();    // everything received so far; empties the buffer
    // Drops every write that has not left the port, so that a close has
    // nothing to wait for.
    void DiscardOutput();
    std::int16_t CommEvent() const;
    std::string ErrorText() const;        // for COMM_EVENT_LINE_ERROR
    std::string OpenNote() const;         // what the last open had to say, for the log (or empty)
    std::string Device() const;           // the device the last open opened (empty before one)

    // Called on the window thread with every write as it goes to the port
    // and every read from it, in their order. It must not call back into the
    // control. A live trace is called as each write is made, so a worker's
    // writes then wait for the window thread; otherwise a worker's write is
    // told at the window thread's next turn (before anything it does on the
    // line), with the time it was made.
    enum class TraceTiming { Live, Batched };
    void SetTrace(std::function<void(const LineTraceEvent&)> trace,
                  TraceTiming timing = TraceTiming::Live);

signals:
    void OnComm();

private:
    struct Impl;
    Impl* m_impl = nullptr;
};

}  // namespace kelvane
