#pragma once
// The printer's side of the protocol, without the pseudo-terminal: it is fed
// what was read from the line and when, answers through a PrinterLine, and
// publishes to a SharedRecord. Used only by the printer's thread.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "sim/adapterfifo.h"
#include "sim/linesample.h"
#include "sim/protocol.h"
#include "sim/simulatedprinter.h"

namespace kelvane::sim {

class SharedRecord;

class PrinterLine {
public:
    virtual ~PrinterLine() = default;
    // One write(2) of `bytes`, recorded before it is made.
    virtual void Write(const std::vector<std::uint8_t>& bytes) = 0;
    virtual LineSample Sample() = 0;
    virtual void HangUp() = 0;
};

class PrinterEngine {
public:
    using Clock = std::chrono::steady_clock;

    PrinterEngine(const Options& options, PrinterLine& line, SharedRecord& record);

    void Begin();
    // Bytes of one read at `now`; `after` was sampled right after it.
    void OnBytes(const std::uint8_t* data, std::size_t size, const LineSample& after,
                 Clock::time_point now);
    // A sample followed by a read that found nothing in flight.
    void OnQuietSample(const LineSample& line, Clock::time_point now);
    void OnTick(Clock::time_point now);
    // With an adapter: a look at the line's settings, taken at `at`.
    void OnLook(const LineSample& line, Clock::time_point at);
    // The tool closed its port, with everything it sent read; and opened it
    // again.
    void OnToolClosed(Clock::time_point now);
    void OnToolOpened();
    // Ends an upgrade in progress as not completed.
    void Shutdown(const std::string& reason);
    // Callbacks queued while the state was changing.
    void RunDeferred();

    std::optional<Clock::time_point> Deadline() const;
    bool WantsQuietSamples() const {
        return m_phase == Phase::WaitRange || m_phase == Phase::WaitSpeed;
    }
    // With an adapter: whether it takes bytes now, how many at most, and
    // whether some are still on their way out of it.
    bool AdapterTakes() const { return !m_adapter || m_adapter->Takes(); }
    std::size_t AdapterRoom() const { return m_adapter ? m_adapter->Room() : SIZE_MAX; }
    bool AdapterHolds() const { return m_adapter && m_adapter->Held() > 0; }
    bool Done() const { return m_phase == Phase::Finished || m_phase == Phase::HungUp; }
    Phase CurrentPhase() const { return m_phase; }
    void Log(const std::string& text);

private:
    void Feed(std::uint8_t byte, const LineSample& line, Clock::time_point now);
    bool MatchWake(std::uint8_t byte);
    void OnWakeFrame(const LineSample& line);
    void OnRangeFrame(const LineSample& line);
    void EnterReadyPause(Clock::time_point now);
    void AnswerReady();
    void StartBank(std::size_t index);
    void FeedBank(std::uint8_t byte, const LineSample& line, Clock::time_point now);
    void OnBlock(const LineSample& line);
    void OnBankEnd(const LineSample& line, Clock::time_point now);
    void CloseBank(std::optional<std::uint8_t> joinedFirst);
    bool LeavesUpgrade(const LineSample& line);
    bool PastTheSwitch() const;
    std::string Where() const;

    void SetPhase(Phase phase);
    void BeginUpgrade();
    // Records the upgrade in progress, if any, after moving to `next`: who
    // sees the result finds the printer already past it.
    void EndUpgrade(bool completed, const std::string& reason, Phase next);
    void ToIdle();
    void CheckLine(const LineSample& line, int baud, const std::string& what,
                   const std::string& key, const std::string& suffix = {});
    void Finding(const std::string& text);
    void Fault(const std::string& text);
    void ReportUnexpected();
    void AdapterSaw(const std::optional<std::string>& garbled);

    const Options& m_options;
    PrinterLine& m_line;
    SharedRecord& m_record;
    std::vector<std::function<void()>> m_deferred;
    std::optional<AdapterFifo> m_adapter;
    std::size_t m_adapterHeld = 0;  // as last published

    Phase m_phase = Phase::NotStarted;
    std::optional<Clock::time_point> m_deadline;
    // The tool closed its port before the switch: when the upgrade ends
    // unless it opens the port again.
    std::optional<Clock::time_point> m_reopenBy;

    // Waiting for a wake-up frame.
    int m_wakeMatched = 0;
    std::size_t m_wakeSkipped = 0;

    // The upgrade in progress.
    bool m_inUpgrade = false;
    UpgradeResult m_current;
    std::set<std::string> m_reported;  // line findings already made, by key
    std::uint8_t m_range[3] = {};
    int m_rangeFill = 0;
    LineSample m_quietLine;  // the line as last seen with nothing in flight
    std::vector<BankPlan> m_plan;
    std::size_t m_planIndex = 0;
    std::vector<std::uint8_t> m_bankData;
    std::size_t m_bankFill = 0;
    std::uint32_t m_bankSum = 0;
    std::uint8_t m_checksum[2] = {};
    int m_checksumFill = 0;

    // Bytes that came where none should, and where that was.
    std::size_t m_unexpected = 0;
    std::string m_unexpectedWhere;
};

}  // namespace kelvane::sim
