#pragma once
// A simulated ZK7A printer on the master side of a pseudo-terminal. The tool
// under test opens SlavePath() as its serial port; one thread follows the
// line as the printer does, answers, and records everything it saw: bytes
// with the speed they came at, its own writes, findings (what a strict
// printer would object to) and one result per upgrade.
//
// Threads: every member may be called from any thread. Callbacks in Options
// run on the printer's thread, never under its lock; they may read the
// printer but must not Stop() it (Stop joins that thread).
//
// Line speed of a byte: the speed the line had when the printer read it. A
// tool may reopen at 115200 right after writing the range frame, before the
// printer has read it; so a range frame counts as sent at 115200 only when
// the printer had seen the line at 115200 with nothing in flight before the
// frame came (Status::lineBaud tells when it has).
//
// A tool that starts over (bytes at 9600 once the line had reached 115200,
// or a wake-up frame while waiting for 115200) ends the upgrade as not
// completed, and is then served like any other.
//
// A tool that closes its port, and has not opened it again by the time the
// printer has read everything it sent, ends the upgrade in progress as not
// completed: at once once the printer has answered at 115200 (the transfer
// had begun), else unless it opens the port again within
// Options::reopenWithin, since a tool closes and reopens the port to switch
// to 115200 (also when its line was at 115200 already). A close with
// no upgrade in progress changes nothing.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace kelvane::sim {

// What the printer is doing.
enum class Phase {
    NotStarted,
    WaitWake,     // ignoring the line until a whole wake-up frame
    WaitRange,    // wake-up answered; reading the range frame
    WaitSpeed,    // range frame read; waiting for the line to reach 115200
    ReadyPause,   // line at 115200; waiting before the ready answer
    Receiving,    // reading the pages and checksum of a bank
    Programming,  // bank answered with 0x03; waiting the programming time
    Stalled,      // an injected fault left the bank unanswered
    Finished,     // one upgrade served with Options::once
    HungUp,       // the line was hung up on purpose
    Stopped,      // Stop() or a failure of the line
};
const char* PhaseName(Phase phase);

struct ReceivedByte {
    std::uint8_t value = 0;
    int baud = 0;  // the line speed when the byte arrived
    bool operator==(const ReceivedByte&) const = default;
};

// One write(2) of the printer.
struct SentWrite {
    std::vector<std::uint8_t> bytes;
    std::size_t afterReceived = 0;  // bytes received before this write
};

struct UpgradeResult {
    std::uint8_t fromByte = 0;  // the range frame's page bytes as they came
    std::uint8_t toByte = 0;
    bool rangeReceived = false;
    int lowPage = 0;  // min and max of the two bytes
    int highPage = 0;
    // The printer's flash after this upgrade: at least (highPage + 1) pages,
    // 0xFF where nothing was ever programmed.
    std::vector<std::uint8_t> flash;
    std::vector<std::string> findings;
    std::vector<std::string> faults;  // injected faults that took effect
    // Every bank received and answered; a bank with a wrong checksum counts,
    // though it was answered 0x07 and not programmed.
    bool completed = false;
    bool clean = false;  // completed without findings
    int banks = 0;       // banks received with their checksum
    int blocks = 0;
    int wakeFrames = 0;
    std::string endReason;  // "completed", or why it ended early
};

struct Status {
    Phase phase = Phase::NotStarted;
    int upgrades = 0;    // ended upgrades, as in Results()
    int wakeFrames = 0;  // whole wake-up frames, answered or not
    int blocks = 0;
    int banks = 0;
    int findings = 0;
    std::size_t bytesReceived = 0;
    std::size_t bytesSent = 0;
    int bank = -1;  // bank being received or answered, -1 outside
    // The line speed last seen with nothing in flight from the tool; looked
    // at after the wake-up answer and every 2 ms while waiting for the range
    // frame or for 115200 (with readyAtOnce also at each change of the
    // tool's settings while waiting for 115200).
    int lineBaud = 0;
    // With Options::adapterFifo: bytes in the adapter's FIFO not yet seen to
    // have left it.
    std::size_t adapterHeld = 0;
};

// The largest adapter FIFO modelled; real ones hold from 64 bytes to a few
// kilobytes.
inline constexpr int MAX_ADAPTER_FIFO = 4096;

struct Options {
    std::chrono::milliseconds readyDelay{100};  // from 115200 on the line to the ready answer
    // Answer the moment the line shows 115200, without the ready delay: while
    // waiting for 115200 the pseudo-terminal reports each change of the
    // tool's settings (packet mode, with EXTPROC set on the line), and the
    // printer looks at the line as soon as one comes.
    // Only in that phase; a tool that clears EXTPROC is looked at every 2 ms.
    bool readyAtOnce = false;
    // How long a tool that closed its port before the line reached 115200
    // may take to open it again before the upgrade counts as ended.
    std::chrono::milliseconds reopenWithin{5000};
    std::chrono::milliseconds programTime{0};   // from 0x03 to 0x05
    // >0: the line's speed. The printer reads no faster than baud / 10 bytes
    // a second, and each byte it sends takes 10 / baud seconds to arrive.
    int baud = 0;
    // >0: a USB adapter with a transmit FIFO of that many bytes sits between
    // the tool and the line. The printer takes the tool's bytes as they come
    // (no more than the FIFO holds) and they leave it one after another at
    // the speed the line had when they went in; a change of the line's
    // settings while some are still in it garbles them, a finding. Not with
    // `baud`.
    int adapterFifo = 0;
    bool once = false;                          // end after one upgrade
    bool capture = true;                        // keep every byte received (Received())

    // Faults. Banks are bank numbers (pages 4k..4k+3); -1 is off.
    int wakeAfter = 1;          // answer only the n-th wake-up frame of an upgrade
    int flashBadBefore = -1;    // 0x07 before the 0x03 of that bank
    int unknownBefore = -1;     // unknownByte before the 0x03 of that bank
    int flashBadInstead = -1;   // 0x07 instead of the bank's 0x05
    int unknownInstead = -1;    // unknownByte instead of the bank's 0x05
    int joined = -1;            // the bank's 0x03 and 0x05 in one write
    int readyTwice = -1;        // the bank's 0x05 twice, in one write (when it gets its 0x05)
    int silentAfter = -1;       // no answer at all to that bank
    int multiReady = 1;         // 0x05 bytes in the one write of the ready answer
    int hangupAfterBlocks = 0;  // >0: hang up once that many blocks of an upgrade came
    std::uint8_t unknownByte = 0x42;

    std::function<void(const std::string&)> onFinding;
    std::function<void(const std::string&)> onLog;  // low-level notes
    std::function<void(const UpgradeResult&)> onUpgrade;
    std::function<void(Phase)> onEnd;  // the thread ended by itself (once, hang-up, line lost)
};

// Checks the option values; an empty string when they are usable.
std::string ValidateOptions(const Options& options);

class SimulatedPrinter {
public:
    explicit SimulatedPrinter(Options options = {});
    ~SimulatedPrinter();
    SimulatedPrinter(const SimulatedPrinter&) = delete;
    SimulatedPrinter& operator=(const SimulatedPrinter&) = delete;

    // Opens the pseudo-terminal (slave raw 8N1 9600) and starts the thread.
    bool Start(std::string* error);
    // Ends the thread and closes the line. An upgrade in progress is recorded
    // as not completed. Idempotent.
    void Stop();

    std::string SlavePath() const;

    // Waits until `count` upgrades have ended (completed or not).
    bool WaitForUpgrades(int count, std::chrono::milliseconds timeout);
    bool WaitForPhase(Phase phase, std::chrono::milliseconds timeout);
    // Waits until `condition` holds; it is evaluated under the lock, so it
    // must not call back into the printer.
    bool WaitUntil(const std::function<bool(const Status&)>& condition,
                   std::chrono::milliseconds timeout);

    Status GetStatus() const;
    Phase CurrentPhase() const;
    std::string State() const;
    int WakeFramesReceived() const;
    int BlocksReceived() const;

    std::vector<UpgradeResult> Results() const;
    std::vector<std::string> Findings() const;  // of every upgrade, in order
    std::vector<ReceivedByte> Received() const;
    std::vector<std::uint8_t> BytesReceived() const;
    std::vector<SentWrite> Writes() const;
    std::vector<std::uint8_t> BytesSent() const;
    std::vector<std::uint8_t> Flash() const;  // the flash as it is now

private:
    struct Impl;
    std::unique_ptr<Impl> m_impl;
};

}  // namespace kelvane::sim
