#include "serial/cmscomm.h"

#include <QDeadlineTimer>

#include <algorithm>
#include <atomic>
#include <deque>
#include <memory>
#include <mutex>
#include <thread>

#include "serial/commsettings.h"
#include "serial/lineport.h"
#include "serial/linetime.h"
#include "serial/portdevice.h"
#include "serial/tooltexts.h"
#include "surface/windowthreadwake.h"

namespace kelvane {
namespace {

// What worker threads may know about the line without touching the device.
enum LineState : int { kClosed, kOpen, kFailed };

using Clock = std::chrono::steady_clock;

// A drain waits for the line time of what is queued, plus this much: an
// adapter that stops taking bytes must not hang the window thread.
constexpr std::chrono::milliseconds DRAIN_MARGIN{1000};
// After a drain, a speed change or close waits for the line time of the last
// write plus this much: many USB adapters report bytes sent once they have
// reached the adapter, not once they have left its FIFO.
constexpr std::chrono::milliseconds SETTLE_MARGIN{5};
// How long one look at the device's queue sleeps at most.
constexpr std::chrono::milliseconds DRAIN_LOOK{2};

}  // namespace

struct CMSComm::Impl {
    explicit Impl(CMSComm* q);

    void Open();
    bool Close();
    bool Drain(std::int32_t baud);
    void ApplySettings();
    void WriteQueued();
    void OnWake();
    bool WriteToPort(const std::vector<std::uint8_t>& bytes, SendEvent event, bool traced = false);
    bool OutputFromWorker(const std::vector<std::uint8_t>& bytes, SendEvent event);
    void Written(qint64 size);
    void UseSettings(const CommSettings& next) {
        settings = next;
        std::lock_guard lock(mutex);
        writeBaud = next.baud;
    }
    void PostCheck(bool& posted, void (Impl::*check)());
    void PostSendCheck() { PostCheck(sendCheckPosted, &Impl::CheckSend); }
    void PostReceiveCheck() { PostCheck(receiveCheckPosted, &Impl::CheckReceive); }
    void CheckSend();
    void CheckReceive();
    void Trace(LineTraceEvent::Direction direction, const std::uint8_t* bytes, std::size_t n);
    void DeliverTraces();
    void OnLineFailed(const std::string& why);
    void FinishFailure(unsigned generation);
    [[noreturn]] void Refuse(OpenRefusal why, const std::string& device,
                             const std::string& detail = {});

    CMSComm* const q;
    const std::thread::id windowThread = std::this_thread::get_id();
    const std::unique_ptr<LinePort> port = MakeLinePort();
    QObject context;  // the window thread's queued checks die with it
    // Workers' writes wait in `queued`, and their send events in
    // `workerSent`; this brings the window thread to them.
    WindowThreadWake wake{[this] { OnWake(); }};

    // Window thread only.
    std::string deviceOverride;
    std::uint16_t commPort = 1;
    std::int16_t inputLen = 0;
    std::int16_t rThreshold = 0;
    std::int16_t sThreshold = 0;
    std::int16_t commEvent = 0;
    CommSettings settings;
    std::string settingsText = "9600,n,8,1";
    bool open = false;  // as the caller sees it: stays true after a line failure
    std::string device;
    std::string errorText;
    std::string openNote;
    std::function<void(const LineTraceEvent&)> trace;
    QByteArray received;  // read from the port but held back by InputLen
    bool sendOwed = false;
    bool sendCheckPosted = false;
    bool receiveCheckPosted = false;
    unsigned generation = 0;  // one per open, so a late failure of an old open is dropped

    // Shared with worker threads.
    struct QueuedWrite {
        std::vector<std::uint8_t> bytes;
        SendEvent event;
        bool traced = false;  // the rest of a write told whole when it was made
    };
    std::mutex mutex;
    std::deque<QueuedWrite> queued;  // guarded by mutex
    bool wakePosted = false;         // guarded by mutex
    // The window thread has taken queued writes and not yet given them all
    // to the line: a worker's write, made after, must queue behind them.
    bool handingOver = false;  // guarded by mutex
    // A worker's write the device took whole asks for its send event.
    bool workerSent = false;         // guarded by mutex
    // When what was written has left the wire at the latest, counting each
    // write from when it was made, and the size of the last one; the speed
    // writes count at. All guarded by mutex: workers write too.
    LineClock wire;
    qint64 lastWriteBytes = 0;
    std::int32_t writeBaud = 9600;
    std::atomic<int> state{kClosed};
    // A live trace keeps every write on the window thread, where the trace
    // is; a batched one gets the workers' writes through `pendingTraces`.
    std::atomic<bool> liveTrace{false};
    std::atomic<bool> batchedTrace{false};
    struct PendingTrace {
        std::int32_t baud;
        Clock::time_point at;
        std::vector<std::uint8_t> bytes;
    };
    std::vector<PendingTrace> pendingTraces;  // guarded by mutex
};

CMSComm::Impl::Impl(CMSComm* owner) : q(owner) {
    QObject::connect(port.get(), &LinePort::ReadyRead, &context, [this] { PostReceiveCheck(); });
    QObject::connect(port.get(), &LinePort::BytesWritten, &context, [this] { PostSendCheck(); });
    QObject::connect(port.get(), &LinePort::Failed, &context,
                     [this](const std::string& why) { OnLineFailed(why); });
}

void CMSComm::Impl::Refuse(OpenRefusal why, const std::string& dev, const std::string& detail) {
    throw PortRefused(DescribeOpenRefusal(why, dev, commPort, detail), static_cast<int>(why));
}

void CMSComm::Impl::Open() {
    if (open) throw DispatchError(tooltext::AlreadyOpen(device));
    const std::string dev = ResolveDevice(commPort, deviceOverride);
    if (dev.empty()) Refuse(OpenRefusal::NoPortNumber, dev);

    const DeviceCheck check(dev);
    if (const auto& refusal = check.Refusal()) Refuse(refusal->why, dev, refusal->detail);

    // Exclusive: the line is this tool's alone (on Linux the port's lock
    // file, TIOCEXCL and an flock on the device).
    const Result<std::string, DeviceRefusal> opened = port->Open(dev);
    if (!opened) {
        const DeviceRefusal& refusal = opened.Error();
        if (refusal.why == OpenRefusal::PermissionDenied)
            Refuse(refusal.why, dev, check.PermissionDetail());
        Refuse(refusal.why, dev, refusal.detail);
    }
    openNote = opened.Value();

    device = dev;
    try {
        // Drops the bytes that reached the device while nobody listened.
        ApplySettings();
    } catch (...) {
        port->Close();
        throw;
    }

    {
        std::lock_guard lock(mutex);
        queued.clear();
        workerSent = false;
        wire.Reset();
        lastWriteBytes = 0;
        writeBaud = settings.baud;
        state = kOpen;
    }
    ++generation;
    open = true;
    errorText.clear();
    received.clear();
    sendOwed = false;
}

// False when what was written could not be drained; errorText says why.
bool CMSComm::Impl::Close() {
    bool drained = true;
    {
        // Workers get false from here on; what they queued before still goes out.
        std::lock_guard lock(mutex);
        if (state == kOpen) state = kClosed;
    }
    DeliverTraces();
    if (port->IsOpen()) {
        if (state != kFailed) drained = Drain(settings.baud);
        port->Close();
    }
    {
        std::lock_guard lock(mutex);
        queued.clear();
        workerSent = false;
        state = kClosed;
    }
    open = false;
    received.clear();
    sendOwed = false;
    return drained;
}

// Hands every byte written so far to the device, waits until the device has
// passed it on, then until the bytes can have left the wire (their line time
// counted from each write, at least that of the last write from now when the
// device still held bytes), so that a close or a speed change cannot cut a
// frame short. `baud` is the speed the bytes were written at. The drain is
// bounded by the line time of what was queued plus DRAIN_MARGIN (the
// system's own drain has no bound); false, with errorText set, when that ran
// out.
bool CMSComm::Impl::Drain(std::int32_t baud) {
    WriteQueued();
    const qint64 queuedBytes = port->BytesToWrite() + port->DeviceQueued();
    const auto limit = LineTime(queuedBytes, baud) + DRAIN_MARGIN;
    const auto until = Clock::now() + limit;
    const QDeadlineTimer deadline(std::chrono::duration_cast<std::chrono::milliseconds>(limit));
    while (port->BytesToWrite() > 0 && state != kFailed && !deadline.hasExpired()) {
        const int remaining = static_cast<int>(std::max<qint64>(1, deadline.remainingTime()));
        if (!port->WaitForBytesWritten(remaining)) break;
    }
    if (state == kFailed) return true;  // already reported as a line failure
    // The device gives no drain with a time limit: look at its queue instead.
    bool waited = queuedBytes > 0;
    for (qint64 left = port->DeviceQueued(); left > 0 || port->BytesToWrite() > 0;
         left = port->DeviceQueued()) {
        const auto now = Clock::now();
        if (now >= until) {
            errorText = tooltext::LastBytesNotSent(
                device, left + port->BytesToWrite(),
                std::chrono::duration_cast<std::chrono::milliseconds>(limit).count());
            return false;
        }
        const auto nap = std::min<Clock::duration>(
            {until - now, std::max<Clock::duration>(LineTime(left, baud), DRAIN_LOOK / 4), DRAIN_LOOK});
        std::this_thread::sleep_for(nap);
        waited = true;
    }
    qint64 lastBytes = 0;
    Clock::time_point wireFree;
    {
        std::lock_guard lock(mutex);
        lastBytes = lastWriteBytes;
        wireFree = wire.Free();
        wire.Reset();
        lastWriteBytes = 0;
    }
    if (lastBytes > 0) {
        // The last write may still be in an adapter's FIFO, and what came
        // just before it ahead of it; bytes that were still queued left for
        // the adapter only just now. A pseudo-terminal takes writes faster
        // than any line, so the count from the writes alone is capped at the
        // last write's own line time from now.
        const auto now = Clock::now();
        const auto lastOut = now + LineTime(lastBytes, baud);
        auto settled = waited ? lastOut : std::min(wireFree, lastOut);
        settled += SETTLE_MARGIN;
        if (settled > Clock::now()) std::this_thread::sleep_until(settled);
    }
    return true;
}

// What has come so far came at the settings before and is dropped with
// them; what comes after is the far end's answer to the new ones.
void CMSComm::Impl::ApplySettings() {
    received.clear();
    const Result<Done> applied = port->Apply(settings);
    if (!applied)
        throw DispatchError(tooltext::SettingsRefused(device, settingsText, applied.Error().text));
}

// The window thread's half of Output: take the workers' writes in call order.
void CMSComm::Impl::WriteQueued() {
    std::deque<QueuedWrite> batch;
    {
        std::lock_guard lock(mutex);
        batch.swap(queued);
        handingOver = !batch.empty();
    }
    DeliverTraces();
    if (port->IsOpen() && state != kFailed)
        for (const auto& write : batch) WriteToPort(write.bytes, write.event, write.traced);
    if (batch.empty()) return;
    std::lock_guard lock(mutex);
    handingOver = false;
}

// A worker woke the window thread: for what the device did not take at
// once, or for the send event of a write it took whole. The event is raised
// here, from the event loop's turn for the wake-up, not a turn later.
void CMSComm::Impl::OnWake() {
    bool sent = false;
    {
        std::lock_guard lock(mutex);
        wakePosted = false;
        sent = workerSent;
        workerSent = false;
    }
    WriteQueued();
    if (!sent) return;
    sendOwed = true;
    CheckSend();
}

// Counts a write of `size` bytes made now on the wire. Under mutex.
void CMSComm::Impl::Written(qint64 size) {
    wire.Written(size, writeBaud, Clock::now());
    lastWriteBytes = size;
}

bool CMSComm::Impl::WriteToPort(const std::vector<std::uint8_t>& bytes, SendEvent event,
                                bool traced) {
    if (bytes.empty()) return true;
    const auto size = static_cast<qint64>(bytes.size());
    port->Write(reinterpret_cast<const char*>(bytes.data()), size);
    if (!traced) Trace(LineTraceEvent::Direction::Sent, bytes.data(), bytes.size());
    if (event == SendEvent::Wanted) sendOwed = true;
    std::lock_guard lock(mutex);
    Written(size);
    return true;
}

// A worker's write: to the device from this thread when it takes it whole
// (the window thread then only raises the send event), the rest queued for
// the window thread, behind anything queued or being handed to the line.
bool CMSComm::Impl::OutputFromWorker(const std::vector<std::uint8_t>& bytes, SendEvent event) {
    bool wakeNow = false;
    {
        std::lock_guard lock(mutex);
        if (state != kOpen) return false;
        const auto size = static_cast<qint64>(bytes.size());
        qint64 taken = 0;
        if (queued.empty() && !handingOver && !liveTrace && size > 0) {
            taken = port->WriteNow(reinterpret_cast<const char*>(bytes.data()), size);
            if (taken > 0) {
                Written(taken);
                if (batchedTrace) pendingTraces.push_back({writeBaud, Clock::now(), bytes});
            }
        }
        if (taken < size) {
            queued.push_back(
                {std::vector<std::uint8_t>(bytes.begin() + taken, bytes.end()), event, taken > 0});
        } else if (event == SendEvent::Wanted) {
            workerSent = true;
        } else {
            return true;  // nobody waits on it: the window thread sleeps on
        }
        wakeNow = !wakePosted;
        wakePosted = true;
    }
    // Outside the lock, so that the window thread, woken, does not wait for
    // it. A worker calls only while the control lives.
    if (wakeNow) wake.Wake();
    return true;
}

// Tells the trace the workers' writes made since the last turn. Window thread.
void CMSComm::Impl::DeliverTraces() {
    std::vector<PendingTrace> batch;
    {
        std::lock_guard lock(mutex);
        if (pendingTraces.empty()) return;
        batch.swap(pendingTraces);
    }
    if (!trace) return;
    for (const PendingTrace& t : batch)
        trace(LineTraceEvent{LineTraceEvent::Direction::Sent, t.baud, t.at, {t.bytes.data(), t.bytes.size()}});
}

void CMSComm::Impl::Trace(LineTraceEvent::Direction direction, const std::uint8_t* bytes,
                          std::size_t n) {
    DeliverTraces();  // what workers wrote came before
    if (!trace || n == 0) return;
    trace(LineTraceEvent{direction, settings.baud, Clock::now(), {bytes, n}});
}

// OnComm is raised from the event loop, never from inside the line's own
// notifications, so a handler may close or reconfigure the port. One check
// of a kind waits at a time; `posted` says whether it does.
void CMSComm::Impl::PostCheck(bool& posted, void (Impl::*check)()) {
    if (posted) return;
    posted = true;
    QMetaObject::invokeMethod(
        &context,
        [this, &posted, check] {
            posted = false;
            (this->*check)();  // looks at the line as it is now, whatever open posted it
        },
        Qt::QueuedConnection);
}

void CMSComm::Impl::CheckSend() {
    if (!open || state != kOpen || !port->IsOpen() || port->BytesToWrite() > 0) return;
    {
        std::lock_guard lock(mutex);
        if (!queued.empty()) return;
    }
    const bool fire = sendOwed && sThreshold == 1;
    sendOwed = false;
    if (!fire) return;
    commEvent = COMM_EV_SEND;
    emit q->OnComm();
}

void CMSComm::Impl::CheckReceive() {
    if (!open || state != kOpen || rThreshold != 1 || port->BytesAvailable() == 0) return;
    commEvent = COMM_EV_RECEIVE;
    emit q->OnComm();
}

void CMSComm::Impl::OnLineFailed(const std::string& why) {
    if (state != kOpen || !port->IsOpen()) return;
    {
        std::lock_guard lock(mutex);
        state = kFailed;
        queued.clear();
    }
    errorText = tooltext::LineFailed(device, why);
    // Closed from the event loop, not inside the line's own notification.
    QMetaObject::invokeMethod(
        &context, [this, g = generation] { FinishFailure(g); }, Qt::QueuedConnection);
}

void CMSComm::Impl::FinishFailure(unsigned g) {
    if (g != generation || !open || state != kFailed) return;
    if (port->IsOpen()) port->Close();
    commEvent = COMM_EVENT_LINE_ERROR;
    emit q->OnComm();
}

CMSComm::CMSComm(QObject* parent) : QObject(parent), m_impl(new Impl(this)) {}

CMSComm::~CMSComm() {
    (void)m_impl->Close();
    delete m_impl;
}

void CMSComm::SetDeviceOverride(const std::string& path) {
    m_impl->deviceOverride = path;
}

std::string CMSComm::DeviceOverride() const {
    return m_impl->deviceOverride;
}

// Takes effect at the next open.
void CMSComm::SetCommPort(std::uint16_t port) {
    m_impl->commPort = port;
}

void CMSComm::SetInputLen(std::int16_t len) {
    m_impl->inputLen = std::max<std::int16_t>(len, 0);
}

bool CMSComm::PortOpen() const {
    return m_impl->open;
}

void CMSComm::SetPortOpen(bool open) {
    if (open)
        m_impl->Open();
    else if (!m_impl->Close())
        throw LineFailure(m_impl->errorText);
}

void CMSComm::SetRThreshold(std::int16_t n) {
    m_impl->rThreshold = n;
    // Bytes that came in while events were off are announced now.
    if (n == 1 && m_impl->open && m_impl->port->IsOpen() && m_impl->port->BytesAvailable() > 0)
        m_impl->PostReceiveCheck();
}

void CMSComm::SetSettings(const std::string& text) {
    const std::optional<CommSettings> parsed = ParseCommSettings(text);
    if (!parsed)
        throw DispatchError(tooltext::InvalidSettings(text));
    Impl& d = *m_impl;
    const CommSettings before = d.settings;
    const std::string beforeText = d.settingsText;
    d.UseSettings(*parsed);
    d.settingsText = text;
    if (!d.port->IsOpen() || d.state != kOpen) return;
    // Bytes already written go out at the speed they were written for.
    if (!d.Drain(before.baud)) {
        const std::string why = d.errorText;
        d.UseSettings(before);
        d.settingsText = beforeText;
        d.Close();
        throw LineFailure(why);
    }
    if (d.state != kOpen) return;
    try {
        d.ApplySettings();
    } catch (const DispatchError&) {
        // Half-applied settings would garble the line: go back to what worked.
        d.UseSettings(before);
        d.settingsText = beforeText;
        try {
            d.ApplySettings();
        } catch (const DispatchError&) {
        }
        throw;
    }
    if (d.sendOwed) d.PostSendCheck();  // the drain may have swallowed the last bytesWritten
}

void CMSComm::SetSThreshold(std::int16_t n) {
    m_impl->sThreshold = n;
}

bool CMSComm::Output(const std::vector<std::uint8_t>& bytes, SendEvent event) {
    Impl& d = *m_impl;
    if (d.state != kOpen) return false;
    if (std::this_thread::get_id() != d.windowThread) return d.OutputFromWorker(bytes, event);
    d.WriteQueued();  // earlier calls from workers go first
    return d.state == kOpen && d.WriteToPort(bytes, event);
}

std::vector<std::uint8_t> CMSComm::Input() {
    Impl& d = *m_impl;
    if (d.port->IsOpen()) {
        const QByteArray read = d.port->ReadAll();
        d.Trace(LineTraceEvent::Direction::Received,
                reinterpret_cast<const std::uint8_t*>(read.constData()),
                static_cast<std::size_t>(read.size()));
        d.received.append(read);
    }
    qsizetype n = d.received.size();
    if (d.inputLen > 0) n = std::min<qsizetype>(n, d.inputLen);
    std::vector<std::uint8_t> out(d.received.constBegin(), d.received.constBegin() + n);
    d.received.remove(0, n);
    return out;
}

void CMSComm::DiscardOutput() {
    Impl& d = *m_impl;
    {
        std::lock_guard lock(d.mutex);
        d.queued.clear();
        d.workerSent = false;
        d.wire.Reset(Clock::now());  // nothing of it is on the wire any more
        d.lastWriteBytes = 0;
    }
    if (d.port->IsOpen()) d.port->ClearOutput();
    d.sendOwed = false;
}

std::int16_t CMSComm::CommEvent() const {
    return m_impl->commEvent;
}

std::string CMSComm::OpenNote() const {
    return m_impl->openNote;
}

std::string CMSComm::Device() const {
    return m_impl->device;
}

void CMSComm::SetTrace(std::function<void(const LineTraceEvent&)> trace, TraceTiming timing) {
    Impl& d = *m_impl;
    d.DeliverTraces();  // to the trace they were made under
    const bool set = static_cast<bool>(trace);
    d.trace = std::move(trace);
    d.liveTrace = set && timing == TraceTiming::Live;
    d.batchedTrace = set && timing == TraceTiming::Batched;
}

std::string CMSComm::ErrorText() const {
    return m_impl->errorText;
}

}  // namespace kelvane
