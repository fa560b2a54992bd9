#include "sim/simulatedprinter.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <optional>
#include <thread>

#include "sim/linesample.h"
#include "sim/openwatch.h"
#include "sim/printerengine.h"
#include "sim/protocol.h"
#include "sim/sharedrecord.h"

namespace kelvane::sim {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

namespace {

// How often the line is looked at while its speed is what we wait for: the
// kernel tells the master nothing when the slave's settings change.
constexpr auto LINE_LOOK_PERIOD = 2ms;
// With an adapter, how often the line is looked at while bytes are still in
// its FIFO: a change is dated at the last look before it was seen.
constexpr auto ADAPTER_LOOK_PERIOD = 250us;
// How long to wait before looking again when the line reports no slave side.
constexpr auto LINE_TROUBLE_BACKOFF = 10ms;
// With `once`, how long the tool may take to read the last answer before
// the line goes away. A tool on a loaded machine can be held up for seconds;
// one that reads or closes its port ends the wait at once.
constexpr auto LAST_ANSWER_GRACE = 30s;

void CloseFd(int& fd) {
    if (fd >= 0) ::close(fd);
    fd = -1;
}

std::string Errno(const char* what) {
    return std::string(what) + ": " + std::strerror(errno);
}

// Waits on `fds` until one is ready or `until` (if any) has come.
int PollUntil(pollfd* fds, nfds_t count, std::optional<Clock::time_point> until) {
    timespec ts{};
    timespec* timeout = nullptr;
    if (until) {
        const auto left = std::max(Clock::duration::zero(), *until - Clock::now());
        const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(left).count();
        ts.tv_sec = static_cast<time_t>(ns / 1000000000);
        ts.tv_nsec = static_cast<long>(ns % 1000000000);
        timeout = &ts;
    }
    return ::ppoll(fds, count, timeout, nullptr);
}

class PtyLine final : public PrinterLine {
public:
    explicit PtyLine(SharedRecord& record) : m_record(record) {}
    ~PtyLine() override { Close(); }

    void SetLog(std::function<void(const std::string&)> log) { m_log = std::move(log); }
    // Paced: each byte the printer sends takes `perByte` on the line before
    // the tool can read it; `stopFd` cuts such a wait short.
    void SetPace(std::chrono::nanoseconds perByte, int stopFd) {
        m_perByte = perByte;
        m_stopFd = stopFd;
    }

    void Write(const std::vector<std::uint8_t>& bytes) override {
        m_record.AddWrite(bytes);
        if (m_perByte.count() > 0 && !bytes.empty()) {
            const auto now = Clock::now();
            m_sendFree = std::max(m_sendFree, now) + m_perByte * static_cast<long long>(bytes.size());
            pollfd stop{m_stopFd, POLLIN, 0};
            while (Clock::now() < m_sendFree) {
                const int r = PollUntil(&stop, 1, m_sendFree);
                if (r > 0 || (r < 0 && errno != EINTR)) break;  // stopping: no need to wait
            }
        }
        std::size_t done = 0;
        while (done < bytes.size() && master >= 0) {
            const ssize_t n = ::write(master, bytes.data() + done, bytes.size() - done);
            if (n > 0) {
                done += static_cast<std::size_t>(n);
            } else if (n < 0 && errno == EINTR) {
                continue;
            } else if (n < 0 && errno == EAGAIN) {
                // The tool is not reading; a real line would not wait for it either.
                pollfd p{master, POLLOUT, 0};
                if (::poll(&p, 1, 1000) <= 0) break;
            } else {
                break;
            }
        }
        if (done < bytes.size() && m_log) {
            m_log("could not write " + std::to_string(bytes.size() - done) + " of " +
                  std::to_string(bytes.size()) + " bytes to the line");
        }
    }

    LineSample Sample() override {
        termios t{};
        if (master < 0 || ::tcgetattr(master, &t) != 0) return LineSample{0, 8, 'N', 1, {}};
        return LineSample::FromTermios(t);
    }

    // Packet mode: each read of the master starts with a byte of its own,
    // TIOCPKT_DATA before the tool's bytes, or alone, flags of what
    // happened on the line; with EXTPROC set there, TIOCPKT_IOCTL for a
    // change of the tool's settings, which also wakes a poll.
    bool SetPacket(bool on) {
        int value = on ? 1 : 0;
        if (master < 0 || ::ioctl(master, TIOCPKT, &value) != 0) return false;
        packet = on;
        return true;
    }
    // Whether the line still reports the changes of its settings.
    bool ReportsChanges() {
        termios t{};
        return master >= 0 && ::tcgetattr(master, &t) == 0 && (t.c_lflag & EXTPROC);
    }

    void HangUp() override { Close(); }

    void Close() {
        CloseFd(master);
        CloseFd(slave);
    }

    int master = -1;
    int slave = -1;  // ours: the tool closing its port does not hang up the line
    bool packet = false;

private:
    SharedRecord& m_record;
    std::function<void(const std::string&)> m_log;
    std::chrono::nanoseconds m_perByte{0};
    int m_stopFd = -1;
    Clock::time_point m_sendFree{};  // when the printer's last byte has left
};

}  // namespace

const char* PhaseName(Phase phase) {
    switch (phase) {
        case Phase::NotStarted:
            return "not started";
        case Phase::WaitWake:
            return "waiting for a wake-up frame";
        case Phase::WaitRange:
            return "waiting for the range frame";
        case Phase::WaitSpeed:
            return "waiting for 115200 baud";
        case Phase::ReadyPause:
            return "pausing before the ready answer";
        case Phase::Receiving:
            return "receiving";
        case Phase::Programming:
            return "programming";
        case Phase::Stalled:
            return "stalled";
        case Phase::Finished:
            return "finished";
        case Phase::HungUp:
            return "hung up";
        case Phase::Stopped:
            return "stopped";
    }
    return "unknown";
}

std::string ValidateOptions(const Options& o) {
    auto bank = [](const char* name, int value) -> std::string {
        if (value < -1 || value > MAX_BANK) {
            return std::string(name) + " must be a bank from 0 to " + std::to_string(MAX_BANK);
        }
        return {};
    };
    if (o.readyDelay.count() < 0) return "readyDelay must not be negative";
    if (o.programTime.count() < 0) return "programTime must not be negative";
    if (o.reopenWithin.count() < 0) return "reopenWithin must not be negative";
    if (o.baud < 0) return "baud must not be negative";
    if (o.wakeAfter < 1) return "wakeAfter must be at least 1";
    if (o.multiReady < 1 || o.multiReady > 4096) return "multiReady must be from 1 to 4096";
    if (o.hangupAfterBlocks < 0) return "hangupAfterBlocks must not be negative";
    if (o.adapterFifo < 0 || o.adapterFifo > MAX_ADAPTER_FIFO) {
        return "adapterFifo must be from 0 (none) to " + std::to_string(MAX_ADAPTER_FIFO);
    }
    if (o.adapterFifo > 0 && o.baud > 0) return "adapterFifo cannot be combined with baud";
    for (auto [name, value] : {std::pair{"flashBadBefore", o.flashBadBefore},
                               {"unknownBefore", o.unknownBefore},
                               {"flashBadInstead", o.flashBadInstead},
                               {"unknownInstead", o.unknownInstead},
                               {"joined", o.joined},
                               {"readyTwice", o.readyTwice},
                               {"silentAfter", o.silentAfter}}) {
        if (std::string error = bank(name, value); !error.empty()) return error;
    }
    return {};
}

struct SimulatedPrinter::Impl {
    explicit Impl(Options options)
        : m_options(std::move(options)), m_line(m_record), m_engine(m_options, m_line, m_record) {
        m_line.SetLog([this](const std::string& text) { m_engine.Log(text); });
    }

    void Run();
    int ReadChunk(std::size_t most);
    int Waiting();
    bool FollowPacketMode();
    void TakeOpens();
    bool ApplyClose();
    bool PacedStep(Clock::time_point now, std::optional<Clock::time_point>& until, bool& watch,
                   bool& lineTrouble);
    std::chrono::nanoseconds OnWire(std::size_t bytes) const;
    void LingerForLastAnswer();

    Options m_options;
    SharedRecord m_record;
    PtyLine m_line;
    PrinterEngine m_engine;
    OpenWatch m_opens;
    std::string m_opensError;  // why the tool's closes cannot be seen, if they cannot

    std::mutex m_lifecycle;  // Start, Stop and the slave path
    bool m_started = false;
    bool m_stopped = false;
    std::string m_slavePath;
    int m_stopPipe[2] = {-1, -1};
    std::thread m_thread;

    // Owned by the printer's thread.
    std::size_t m_chunk = 16384;  // paced: the bytes one wait is planned for (10 ms of line)
    std::vector<std::uint8_t> m_buffer;
    // Paced: when the last byte handed to the engine had come off the line,
    // and whether the tool's bytes have run out since (the line went idle).
    Clock::time_point m_lineFree{};
    bool m_sawEmpty = true;
    // The tool closed its port; told to the engine once its bytes are read.
    bool m_closePending = false;
    bool m_reportedNoChanges = false;  // the note that the line stopped reporting them
    // Packet mode: a change of the settings was reported, and the line has
    // not been looked at since.
    bool m_changeReported = false;
};

// Ten bits a byte: start, eight data bits, stop; rounded up, so that the
// pace never gains on the line.
std::chrono::nanoseconds SimulatedPrinter::Impl::OnWire(std::size_t bytes) const {
    const long long bits = static_cast<long long>(bytes) * 10'000'000'000LL;
    return std::chrono::nanoseconds((bits + m_options.baud - 1) / m_options.baud);
}

// Reads at most `most` bytes and hands them over. Returns the bytes read, 0
// when none was there, -1 when the line has no slave side at the moment.
int SimulatedPrinter::Impl::ReadChunk(std::size_t most) {
    // An adapter takes no more than it has room for; in packet mode the
    // read's own first byte comes on top.
    const std::size_t head = m_line.packet ? 1 : 0;
    most = std::min({most, m_buffer.size() - head, m_engine.AdapterRoom()});
    if (most == 0) return 0;
    ssize_t n = ::read(m_line.master, m_buffer.data(), most + head);
    const std::uint8_t* data = m_buffer.data();
    if (n > 0 && head) {
        // Flags alone: the settings changed; the line is looked at next.
        if (m_buffer[0] != TIOCPKT_DATA) {
            m_changeReported = true;
            return 0;
        }
        ++data;
        --n;
        if (n == 0) return 0;
    }
    if (n > 0) {
        // Read, then sampled: the bytes were there no later than this, and
        // the settings seen were in force no earlier.
        const auto readAt = Clock::now();
        const LineSample after = m_line.Sample();
        if (m_options.baud > 0) m_lineFree += OnWire(static_cast<std::size_t>(n));
        m_engine.OnBytes(data, static_cast<std::size_t>(n), after, readAt);
        m_engine.RunDeferred();
        return static_cast<int>(n);
    }
    if (n < 0 && (errno == EAGAIN || errno == EINTR)) return 0;
    return -1;
}

// The bytes the tool has written that wait to be read, or -1 when the line
// has no slave side at the moment. Like a read that finds nothing, the poll
// first pushes what is still on its way into the queue, so 0 means nothing
// is in flight.
int SimulatedPrinter::Impl::Waiting() {
    pollfd p{m_line.master, POLLIN, 0};
    const int ready = ::poll(&p, 1, 0);
    if (ready < 0) return errno == EINTR ? 0 : -1;
    if (ready == 0) return 0;
    int count = 0;
    if (::ioctl(m_line.master, FIONREAD, &count) == 0 && count > 0) return count;
    // Ready without a byte queued: in packet mode a change of the settings,
    // which a read takes; else a hang-up or an error, which a read tells.
    // Should a byte come after all, it is taken (out of pace, once) so that
    // the line is not polled in a loop.
    const bool packet = m_line.packet;
    const int got = ReadChunk(1);
    if (got > 0) return Waiting();
    return packet && got == 0 ? 0 : -1;
}

// Packet mode only while waiting for 115200 with readyAtOnce. Returns true
// when the line must be looked at now: a change was reported (whoever read
// the report), or packet mode was just turned on, and a change made before
// that was not reported.
bool SimulatedPrinter::Impl::FollowPacketMode() {
    const bool want = m_options.readyAtOnce && m_engine.CurrentPhase() == Phase::WaitSpeed;
    if (!want) m_changeReported = false;
    if (want == m_line.packet) return m_changeReported;
    if (!m_line.SetPacket(want)) {
        m_engine.Log(Errno("packet mode"));
        return false;
    }
    if (want && !m_line.ReportsChanges() && !m_reportedNoChanges) {
        m_reportedNoChanges = true;
        m_engine.Log("the tool cleared EXTPROC: its settings are looked at every 2 ms");
    }
    return want;
}

// What the watch on the device has seen. A close waits until the tool's
// bytes are read (it wrote them before it closed); an open after a close
// that was already told is told at once.
void SimulatedPrinter::Impl::TakeOpens() {
    if (m_opens.Read()) m_closePending = true;
    if (!m_closePending && m_opens.Opened()) m_engine.OnToolOpened();
}

// Once nothing the tool wrote is left to read, tells the engine of a close
// after which the tool has not opened the port again. A close and a new open
// (the speed switch) tell nothing: the changes of the line that came with
// them have been seen, and the watch cannot date the close among them.
// Returns true when there was a close to look at.
bool SimulatedPrinter::Impl::ApplyClose() {
    if (!m_closePending || Waiting() != 0) return false;
    m_closePending = false;
    // Looked at again now, after the line: the open of a speed switch the
    // line has already shown came before that change, so it is seen here
    // even if it was not yet when the close was.
    m_opens.Read();
    if (m_opens.Opened()) {
        m_engine.OnToolOpened();
    } else {
        m_engine.OnToolClosed(Clock::now());
    }
    m_engine.RunDeferred();
    return true;
}

// One step of reading at the line's pace, as the printer's receiver would
// get the bytes: back to back, each handed to the engine only once its time
// on the line is over. While bytes keep waiting, each follows the one before
// on a schedule of its own, so a late wake-up of this thread is caught up
// and does not add to the line's time; once the tool's bytes have run out,
// the next ones start the line again when they are seen (never before they
// were written). Returns true when bytes were read; otherwise `until` has
// the time the next bytes are due, or `watch` asks to wait for the tool.
bool SimulatedPrinter::Impl::PacedStep(Clock::time_point now,
                                       std::optional<Clock::time_point>& until, bool& watch,
                                       bool& lineTrouble) {
    watch = false;
    const int waiting = Waiting();
    if (waiting < 0) {
        lineTrouble = true;
        return false;
    }
    if (waiting == 0) {
        m_sawEmpty = true;
        watch = true;
        return false;
    }
    if (m_sawEmpty) {
        m_lineFree = std::max(m_lineFree, now);
        m_sawEmpty = false;
    }
    const auto count = static_cast<std::size_t>(waiting);
    const auto perByte = OnWire(1);
    const std::size_t over =
        now <= m_lineFree ? 0
                          : static_cast<std::size_t>((now - m_lineFree) / std::max(perByte, 1ns));
    // A pseudo-terminal holds a writer up while its queue is full and wakes
    // it only once a read has brought the queue down to 128 bytes. Reading
    // it empty in one go would leave the tool no time to write more, and
    // the line would run dry; so the last 128 bytes are left for a read of
    // their own, and the tool gets their line time, as a serial driver's own
    // buffer gives it on a real line.
    constexpr std::size_t PTY_WAKE_LEVEL = 128;
    auto leaveLevel = [&](std::size_t take) {
        return count > PTY_WAKE_LEVEL && count - take < PTY_WAKE_LEVEL ? count - PTY_WAKE_LEVEL
                                                                       : take;
    };
    const std::size_t planned = leaveLevel(std::min(count, m_chunk));
    if (over >= planned) {
        const int got = ReadChunk(leaveLevel(std::min(count, over)));
        lineTrouble = got < 0;
        watch = got == 0;
        return got > 0;
    }
    const Clock::time_point due = m_lineFree + OnWire(planned);
    until = until ? std::min(*until, due) : due;
    return false;
}

void SimulatedPrinter::Impl::Run() {
    const bool paced = m_options.baud > 0;
    m_chunk = paced ? static_cast<std::size_t>(std::max(1, m_options.baud / 10 / 100)) : 16384;
    // Room to catch up after a late wake-up, and the whole kernel queue.
    m_buffer.assign(paced ? std::max<std::size_t>(4 * m_chunk, 4096) : 16384, 0);
    if (paced) m_line.SetPace(OnWire(1), m_stopPipe[0]);
    m_lineFree = Clock::now();
    m_sawEmpty = true;
    const bool adapter = m_options.adapterFifo > 0;
    if (adapter) {
        const auto at = Clock::now();
        m_engine.OnLook(m_line.Sample(), at);
    }
    if (!m_opensError.empty()) m_engine.Log("the tool's closes go unseen: " + m_opensError);
    m_engine.Begin();
    m_engine.RunDeferred();

    bool stopRequested = false;
    bool lineTrouble = false;
    while (!m_engine.Done()) {
        if (!lineTrouble && ApplyClose()) continue;
        const bool lookNow = FollowPacketMode();
        const auto now = Clock::now();
        std::optional<Clock::time_point> until = m_engine.Deadline();
        auto sooner = [&](Clock::time_point t) { until = until ? std::min(*until, t) : t; };
        if (lookNow) sooner(now);
        // Wait for the tool's bytes: unpaced always, paced when none wait.
        bool watch = !lineTrouble;
        if (paced && !lineTrouble) {
            if (PacedStep(now, until, watch, lineTrouble)) continue;  // bytes go before any timer
        }
        if (adapter && m_engine.AdapterHolds()) sooner(now + ADAPTER_LOOK_PERIOD);
        // A full adapter takes nothing: the tool's bytes wait in the
        // pseudo-terminal until it has room again.
        if (!m_engine.AdapterTakes()) watch = false;
        if (m_engine.WantsQuietSamples()) sooner(now + LINE_LOOK_PERIOD);
        if (lineTrouble) sooner(now + LINE_TROUBLE_BACKOFF);

        pollfd fds[3] = {
            {m_stopPipe[0], POLLIN, 0}, {m_opens.Fd(), POLLIN, 0}, {m_line.master, POLLIN, 0}};
        const int ready = PollUntil(fds, watch ? 3 : 2, until);
        if (ready < 0 && errno != EINTR) {
            m_engine.Log(Errno("poll"));
            break;
        }
        if (fds[0].revents) {
            stopRequested = true;
            break;
        }
        if (fds[1].revents) {
            TakeOpens();
            continue;  // the tool's bytes, and then its close, go first
        }
        const bool hadTrouble = lineTrouble;
        lineTrouble = false;
        if (watch && (fds[2].revents & (POLLIN | POLLHUP | POLLERR))) {
            if (paced) continue;  // read when due, in the next step
            const int got = ReadChunk(m_chunk);
            if (got > 0) continue;  // whatever has come goes before any timer
            lineTrouble = got < 0;
        }
        if (adapter && m_engine.AdapterHolds() && !lineTrouble && !hadTrouble) {
            const auto at = Clock::now();
            m_engine.OnLook(m_line.Sample(), at);
        }
        if (m_engine.WantsQuietSamples() && !lineTrouble && !hadTrouble) {
            // Sample first, then make sure nothing was in flight: a read (or
            // paced, or with a full adapter, a look) that finds nothing has
            // flushed everything the tool had written.
            m_changeReported = false;
            const auto seenAt = Clock::now();
            const LineSample seen = m_line.Sample();
            const int got = paced || !m_engine.AdapterTakes() ? Waiting() : ReadChunk(m_chunk);
            if (got > 0) continue;
            if (got == 0) {
                m_engine.OnLook(seen, seenAt);
                m_engine.OnQuietSample(seen, Clock::now());
            }
            lineTrouble = got < 0;
        }
        m_engine.OnTick(Clock::now());
        m_engine.RunDeferred();
    }

    const Phase ended = m_engine.CurrentPhase();
    if (ended == Phase::Finished) LingerForLastAnswer();
    m_engine.Shutdown(stopRequested ? "stopped" : "the line was lost");
    m_engine.RunDeferred();
    if (!stopRequested && m_options.onEnd) m_options.onEnd(m_engine.CurrentPhase());
}

// The answers wait in the slave's input queue; closing the master would
// throw away what the tool has not read yet. A tool that has closed its port
// reads no more of them.
void SimulatedPrinter::Impl::LingerForLastAnswer() {
    const auto until = Clock::now() + LAST_ANSWER_GRACE;
    while (Clock::now() < until && m_line.slave >= 0) {
        // Polling a terminal first pushes what is still on its way into the
        // queue, so this sees the answer just written too.
        pollfd queued{m_line.slave, POLLIN, 0};
        if (::poll(&queued, 1, 0) <= 0 || !(queued.revents & POLLIN)) return;
        (void)m_opens.Read();
        if (m_opens.Fd() >= 0 && !m_opens.Opened()) return;
        pollfd waits[2] = {{m_stopPipe[0], POLLIN, 0}, {m_opens.Fd(), POLLIN, 0}};
        const int ready = PollUntil(waits, 2, std::min(until, Clock::now() + LINE_LOOK_PERIOD));
        if ((ready < 0 && errno != EINTR) || waits[0].revents) return;
    }
}

SimulatedPrinter::SimulatedPrinter(Options options)
    : m_impl(std::make_unique<Impl>(std::move(options))) {}

SimulatedPrinter::~SimulatedPrinter() {
    Stop();
}

bool SimulatedPrinter::Start(std::string* error) {
    auto fail = [&](const std::string& text) {
        if (error) *error = text;
        m_impl->m_line.Close();
        CloseFd(m_impl->m_stopPipe[0]);
        CloseFd(m_impl->m_stopPipe[1]);
        return false;
    };
    std::lock_guard<std::mutex> lock(m_impl->m_lifecycle);
    if (m_impl->m_started || m_impl->m_stopped) {
        if (error) *error = m_impl->m_started ? "already started" : "already stopped";
        return false;
    }
    if (std::string invalid = ValidateOptions(m_impl->m_options); !invalid.empty()) {
        if (error) *error = invalid;
        return false;
    }
    PtyLine& line = m_impl->m_line;
    line.master = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (line.master < 0) return fail(Errno("posix_openpt"));
    if (::grantpt(line.master) != 0) return fail(Errno("grantpt"));
    if (::unlockpt(line.master) != 0) return fail(Errno("unlockpt"));
    char name[128] = {};
    if (::ptsname_r(line.master, name, sizeof name) != 0) return fail(Errno("ptsname_r"));
    line.slave = ::open(name, O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (line.slave < 0) return fail(Errno("open slave"));

    termios t{};
    if (::tcgetattr(line.slave, &t) != 0) return fail(Errno("tcgetattr"));
    ::cfmakeraw(&t);
    t.c_cflag &= ~static_cast<tcflag_t>(CSIZE | PARENB | CSTOPB | CRTSCTS);
    t.c_cflag |= CS8 | CLOCAL | CREAD;
    // With EXTPROC the line reports each change of its settings in packet
    // mode. A raw line keeps it (cfmakeraw leaves it alone) and is not
    // altered by it.
    if (m_impl->m_options.readyAtOnce) t.c_lflag |= EXTPROC;
    t.c_cc[VMIN] = 1;
    t.c_cc[VTIME] = 0;
    ::cfsetspeed(&t, B9600);
    if (::tcsetattr(line.slave, TCSANOW, &t) != 0) return fail(Errno("tcsetattr"));

    const int flags = ::fcntl(line.master, F_GETFL);
    if (flags < 0 || ::fcntl(line.master, F_SETFL, flags | O_NONBLOCK) != 0) {
        return fail(Errno("fcntl"));
    }
    if (::pipe2(m_impl->m_stopPipe, O_CLOEXEC | O_NONBLOCK) != 0) return fail(Errno("pipe2"));
    // After our own open of the slave, which it does not count.
    m_impl->m_opens.Start(name, &m_impl->m_opensError);

    m_impl->m_slavePath = name;
    m_impl->m_started = true;
    m_impl->m_thread = std::thread([impl = m_impl.get()] { impl->Run(); });
    return true;
}

void SimulatedPrinter::Stop() {
    std::lock_guard<std::mutex> lock(m_impl->m_lifecycle);
    if (m_impl->m_stopped || !m_impl->m_started) {
        m_impl->m_stopped = true;
        return;
    }
    m_impl->m_stopped = true;
    const char byte = 1;
    while (::write(m_impl->m_stopPipe[1], &byte, 1) < 0 && errno == EINTR) {
    }
    if (m_impl->m_thread.joinable()) m_impl->m_thread.join();
    m_impl->m_line.Close();
    m_impl->m_opens.Stop();
    CloseFd(m_impl->m_stopPipe[0]);
    CloseFd(m_impl->m_stopPipe[1]);
}

std::string SimulatedPrinter::SlavePath() const {
    std::lock_guard<std::mutex> lock(m_impl->m_lifecycle);
    return m_impl->m_slavePath;
}

bool SimulatedPrinter::WaitForUpgrades(int count, std::chrono::milliseconds timeout) {
    return WaitUntil([count](const Status& s) { return s.upgrades >= count; }, timeout);
}

bool SimulatedPrinter::WaitForPhase(Phase phase, std::chrono::milliseconds timeout) {
    return WaitUntil([phase](const Status& s) { return s.phase == phase; }, timeout);
}

bool SimulatedPrinter::WaitUntil(const std::function<bool(const Status&)>& condition,
                                 std::chrono::milliseconds timeout) {
    return m_impl->m_record.WaitUntil(condition, timeout);
}

Status SimulatedPrinter::GetStatus() const {
    return m_impl->m_record.GetStatus();
}

Phase SimulatedPrinter::CurrentPhase() const {
    return GetStatus().phase;
}

std::string SimulatedPrinter::State() const {
    const Status s = GetStatus();
    std::string text = PhaseName(s.phase);
    if (s.bank >= 0) text += " (bank " + std::to_string(s.bank) + ")";
    return text;
}

int SimulatedPrinter::WakeFramesReceived() const {
    return GetStatus().wakeFrames;
}

int SimulatedPrinter::BlocksReceived() const {
    return GetStatus().blocks;
}

std::vector<UpgradeResult> SimulatedPrinter::Results() const {
    return m_impl->m_record.Results();
}

std::vector<std::string> SimulatedPrinter::Findings() const {
    return m_impl->m_record.Findings();
}

std::vector<ReceivedByte> SimulatedPrinter::Received() const {
    return m_impl->m_record.Received();
}

std::vector<std::uint8_t> SimulatedPrinter::BytesReceived() const {
    std::vector<std::uint8_t> bytes;
    for (const ReceivedByte& r : m_impl->m_record.Received()) bytes.push_back(r.value);
    return bytes;
}

std::vector<SentWrite> SimulatedPrinter::Writes() const {
    return m_impl->m_record.Writes();
}

std::vector<std::uint8_t> SimulatedPrinter::BytesSent() const {
    std::vector<std::uint8_t> bytes;
    for (const SentWrite& w : m_impl->m_record.Writes()) {
        bytes.insert(bytes.end(), w.bytes.begin(), w.bytes.end());
    }
    return bytes;
}

std::vector<std::uint8_t> SimulatedPrinter::Flash() const {
    return m_impl->m_record.Flash();
}

}  // namespace kelvane::sim
