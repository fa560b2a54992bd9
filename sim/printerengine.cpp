/*
 * Plays the printer's half of an upgrade as a state machine: a wake-up frame, a range frame, the
 * change to 115200 baud, then each bank's data with two checksum bytes. OnBytes passes a read
 * through the adapter, if there is one, checks for a fall back to 9600, and feeds the rest byte by
 * byte to the current phase. Steps that wait on time hang on m_deadline and m_reopenBy, which the
 * owner reads through Deadline() and fires through OnTick. Options turn single answers into
 * faults. User callbacks are queued while state changes and run when RunDeferred is called.
 */
#include "sim/printerengine.h"

#include <algorithm>
#include <cstdio>
#include <thread>
#include <utility>

#include "sim/sharedrecord.h"

namespace kelvane::sim {
namespace {

std::string Hex(std::uint8_t byte) {
    char text[8];
    std::snprintf(text, sizeof text, "0x%02X", byte);
    return text;
}

std::string Bytes(std::size_t count) {
    return std::to_string(count) + (count == 1 ? " byte" : " bytes");
}

std::string BankName(int bank) {
    return "bank " + std::to_string(bank);
}

}  // namespace

PrinterEngine::PrinterEngine(const Options& options, PrinterLine& line, SharedRecord& record)
    : m_options(options), m_line(line), m_record(record) {
    // Zero or less means no adapter. AdapterSaw dereferences m_adapter untested, so its callers
    // must test it first.
    if (options.adapterFifo > 0) m_adapter.emplace(static_cast<std::size_t>(options.adapterFifo));
}

// Until this runs the phase is NotStarted, in which Feed drops what comes.
void PrinterEngine::Begin() {
    SetPhase(Phase::WaitWake);
}

void PrinterEngine::Log(const std::string& text) {
    // The text is copied into the call, since the caller's string may be gone by the time
    // RunDeferred runs it.
    if (m_options.onLog) m_deferred.push_back([this, text] { m_options.onLog(text); });
}

void PrinterEngine::RunDeferred() {
    while (!m_deferred.empty()) {
        std::vector<std::function<void()>> calls;
        // The queue is emptied before its calls run: a callback that logs adds to m_deferred,
        // which would upset a loop over it. The outer loop then picks up what was added.
        calls.swap(m_deferred);
        for (auto& call : calls) call();
    }
}

void PrinterEngine::OnBytes(const std::uint8_t* data, std::size_t size, const LineSample& after,
                            Clock::time_point now) {
    // A tool may reopen at 115200 as soon as the range frame is written, and
    // the frame may be read only after that. When the line changed since it
    // was last seen with nothing in flight, the frame travelled at one of the
    // two settings: the earlier one, unless the later one is right.
    const bool settled = after == m_quietLine || after.Matches(WAKE_BAUD);
    // Say the line was quiet at 9600, the tool wrote the range frame and reopened at 115200 before
    // this read. `after` then says 115200, which is neither m_quietLine nor the wake-up settings,
    // so the bytes are judged at 9600 and no false finding is made.
    const LineSample line = m_phase == Phase::WaitRange && !settled ? m_quietLine : after;
    // With an adapter, bytes taken to have come at the earlier settings went
    // into it before the change, so the change caught them there.
    if (m_adapter) AdapterSaw(m_adapter->Take(size, line, after, now));
    m_record.AddReceived(data, size, line.baud, m_options.capture);
    if (LeavesUpgrade(line) && Done()) return;
    // Done() is asked again before each byte, because a byte can end the run in mid-chunk, by a
    // hang-up or by the end of the one upgrade that `once` allows. The rest of the chunk is then
    // dropped.
    for (std::size_t i = 0; i < size && !Done(); ++i) Feed(data[i], line, now);
    // Tests `after`, not `line`: when the range frame was read late, `line` is still the old 9600
    // while the switch has already happened.
    if (m_phase == Phase::WaitSpeed && after.baud == DATA_BAUD) EnterReadyPause(now);
}

// With nothing in flight the sample cannot belong to bytes still unread, so it can serve as
// m_quietLine. It also finds the switch to 115200 when the tool sends nothing after it.
void PrinterEngine::OnQuietSample(const LineSample& line, Clock::time_point now) {
    m_record.SetLineBaud(line.baud);
    if (m_phase == Phase::WaitRange) m_quietLine = line;
    if (m_phase == Phase::WaitSpeed && line.baud == DATA_BAUD) EnterReadyPause(now);
}

void PrinterEngine::OnLook(const LineSample& line, Clock::time_point at) {
    if (m_adapter) AdapterSaw(m_adapter->Look(line, at));
}

std::optional<PrinterEngine::Clock::time_point> PrinterEngine::Deadline() const {
    // Both are set when the tool closes its port during the ready pause; the earlier one must wake
    // the thread.
    if (m_deadline && m_reopenBy) return std::min(*m_deadline, *m_reopenBy);
    return m_deadline ? m_deadline : m_reopenBy;
}

void PrinterEngine::OnTick(Clock::time_point now) {
    // Goes before m_deadline and returns: ending the upgrade clears that deadline too, so no ready
    // answer goes to a tool that has given up.
    if (m_reopenBy && now >= *m_reopenBy) {
        m_reopenBy.reset();
        EndUpgrade(false,
                   "abandoned: the tool closed the port (" + Where() +
                       ") and did not open it again within " +
                       std::to_string(m_options.reopenWithin.count()) + " ms",
                   Phase::WaitWake);
        return;
    }
    if (!m_deadline || now < *m_deadline) return;
    // Cleared before acting, so that each deadline fires once.
    m_deadline.reset();
    if (m_phase == Phase::ReadyPause) {
        AnswerReady();
    } else if (m_phase == Phase::Programming) {
        // No first answer to join here: OnBankEnd wrote it when programming began.
        CloseBank(std::nullopt);
    }
}

// A close in Receiving, Programming or Stalled ends the upgrade at once. In an earlier phase, or
// in the ready pause, the tool has reopenWithin to come back, counted from `now`.
void PrinterEngine::OnToolClosed(Clock::time_point now) {
    if (!m_inUpgrade || Done()) return;
    // Until the ready answer a close may still be the switch: a tool whose
    // line was at 115200 already closes and reopens it all the same.
    if (PastTheSwitch() && m_phase != Phase::ReadyPause) {
        EndUpgrade(false, "abandoned: the tool closed the port (" + Where() + ")", Phase::WaitWake);
        return;
    }
    m_reopenBy = now + m_options.reopenWithin;
}

void PrinterEngine::OnToolOpened() {
    // Leaves m_deadline alone, so a ready pause goes on from when it began, not from the
    // reopening.
    m_reopenBy.reset();
}

void PrinterEngine::Shutdown(const std::string& reason) {
    if (m_phase == Phase::WaitWake && m_wakeSkipped > 0) {
        Log("ignored " + Bytes(m_wakeSkipped) + " while waiting for a wake-up frame");
        m_wakeSkipped = 0;
    }
    // Cleared here because ending in Stopped does not pass through ToIdle, which would otherwise
    // do it. A printer already Finished or HungUp keeps that phase.
    m_deadline.reset();
    m_reopenBy.reset();
    EndUpgrade(false, reason, Done() ? m_phase : Phase::Stopped);
}

// Bytes at 9600 once the line had been at 115200 mean the tool has started
// over; the rest of the chunk is then read as if waiting for a wake-up.
bool PrinterEngine::LeavesUpgrade(const LineSample& line) {
    if (line.baud != WAKE_BAUD || !PastTheSwitch()) return false;
    EndUpgrade(false, "abandoned: the line went back to 9600 baud (" + Where() + ")",
               Phase::WaitWake);
    return true;
}

// The line has been seen at 115200: the transfer has begun.
bool PrinterEngine::PastTheSwitch() const {
    return m_phase == Phase::ReadyPause || m_phase == Phase::Receiving ||
           m_phase == Phase::Programming || m_phase == Phase::Stalled;
}

// The phase, with its bank once there is one.
std::string PrinterEngine::Where() const {
    std::string where = PhaseName(m_phase);
    // In the ready pause the plan exists but StartBank has not run, so no bank is named yet.
    if (!m_plan.empty() && m_planIndex < m_plan.size() && m_phase != Phase::ReadyPause &&
        PastTheSwitch()) {
        where += " of " + BankName(m_plan[m_planIndex].bank);
    }
    return where;
}

void PrinterEngine::Feed(std::uint8_t byte, const LineSample& line, Clock::time_point now) {
    switch (m_phase) {
        case Phase::WaitWake:
            ++m_wakeSkipped;
            if (MatchWake(byte)) {
                // The count includes the frame's own three bytes. Two stray bytes and then a frame
                // make 5, and 5 - 3 = 2 are reported.
                m_wakeSkipped -= 3;
                if (m_wakeSkipped > 0) {
                    Log("ignored " + Bytes(m_wakeSkipped) + " while waiting for a wake-up frame");
                }
                m_wakeSkipped = 0;
                OnWakeFrame(line);
            }
            break;
        case Phase::WaitRange:
            // The index stays below 3: OnWakeFrame resets it on entering this phase, and the third
            // byte makes OnRangeFrame leave the phase, whether the frame is good or not.
            m_range[m_rangeFill++] = byte;
            if (m_rangeFill == 3) OnRangeFrame(line);
            break;
        case Phase::WaitSpeed:
            ++m_unexpected;
            // A tool that gave up waiting for the ready answer starts over.
            if (MatchWake(byte)) {
                m_unexpected -= 3;
                // Ends the old upgrade first, which reports its stray bytes; the frame just
                // matched then opens the new one, unless `once` has finished the printer.
                EndUpgrade(false, "a wake-up frame came while waiting for 115200 baud",
                           Phase::WaitWake);
                if (!Done()) OnWakeFrame(line);
            }
            break;
        case Phase::ReadyPause:
        case Phase::Programming:
        case Phase::Stalled:
            ++m_unexpected;
            break;
        case Phase::Receiving:
            FeedBank(byte, line, now);
            break;
        default:
            break;
    }
}

bool PrinterEngine::MatchWake(std::uint8_t byte) {
    if (byte == WAKE_FRAME[m_wakeMatched]) {
        if (++m_wakeMatched == 3) {
            m_wakeMatched = 0;
            return true;
        }
        return false;
    }
    // The byte that breaks a match may itself begin the next frame, so the count falls to 1 rather
    // than 0 when it is the frame's first byte.
    m_wakeMatched = byte == WAKE_FRAME[0] ? 1 : 0;
    return false;
}

void PrinterEngine::OnWakeFrame(const LineSample& line) {
    // Frames left unanswered belong to the same upgrade. With wakeAfter at 3, frames 1 and 2 leave
    // the phase at WaitWake and m_inUpgrade set, and frame 3 is answered.
    if (!m_inUpgrade) BeginUpgrade();
    const int frame = ++m_current.wakeFrames;
    m_record.CountWakeFrame();
    CheckLine(line, WAKE_BAUD, "wake-up frame " + std::to_string(frame), "wake");
    if (frame < m_options.wakeAfter) {
        Log("wake-up frame " + std::to_string(frame) + " left unanswered");
        return;
    }
    if (m_options.wakeAfter > 1) Fault("answered only wake-up frame " + std::to_string(frame));
    // Nothing the tool sends from here on was written before this answer.
    m_quietLine = line;
    m_record.SetLineBaud(line.baud);
    m_rangeFill = 0;
    SetPhase(Phase::WaitRange);
    // Behind an adapter the printer hears the frame only once it has left
    // the FIFO, and cannot answer sooner.
    if (m_adapter) {
        if (const auto heard = m_adapter->EmptyAt()) std::this_thread::sleep_until(*heard);
    }
    m_line.Write({ANSWER_READY});
}

void PrinterEngine::OnRangeFrame(const LineSample& line) {
    m_current.fromByte = m_range[0];
    m_current.toByte = m_range[1];
    m_current.rangeReceived = true;
    // The two ends may come in either order: 0x40 0x20 gives pages 32 to 64. The flash must then
    // hold 65 pages, as pages count from 0 and the last is included.
    m_current.lowPage = std::min(m_range[0], m_range[1]);
    m_current.highPage = std::max(m_range[0], m_range[1]);
    const std::string frame = Hex(m_range[0]) + " " + Hex(m_range[1]) + " " + Hex(m_range[2]);
    CheckLine(line, WAKE_BAUD, "range frame " + frame, "range");
    if (m_range[2] != RANGE_MARK) {
        Finding("range frame " + frame + " does not end in " + Hex(RANGE_MARK) + "; not answered");
        EndUpgrade(false, "range frame without its end mark", Phase::WaitWake);
        return;
    }
    m_plan = PlanBanks(m_range[0], m_range[1]);
    m_record.EnsureFlash(static_cast<std::size_t>(m_current.highPage + 1) * PAGE_BYTES);
    Log("range frame: pages " + std::to_string(m_current.lowPage) + " to " +
        std::to_string(m_current.highPage) + " in " + std::to_string(m_plan.size()) + " banks");
    m_unexpected = 0;
    m_unexpectedWhere = "between the range frame and the ready answer";
    m_wakeMatched = 0;
    // A good range frame gets no answer of its own; the next byte written is the ready answer,
    // after the switch.
    SetPhase(Phase::WaitSpeed);
}

void PrinterEngine::EnterReadyPause(Clock::time_point now) {
    SetPhase(Phase::ReadyPause);
    if (m_options.readyAtOnce) {
        AnswerReady();
        return;
    }
    m_deadline = now + m_options.readyDelay;
}

void PrinterEngine::AnswerReady() {
    ReportUnexpected();
    // Sampled anew, since the switch was recognised by its baud rate alone and the settings may
    // have changed during the pause.
    CheckLine(m_line.Sample(), DATA_BAUD, "line at the ready answer", "ready");
    StartBank(0);
    SetPhase(Phase::Receiving);
    if (m_options.multiReady > 1) {
        Fault("ready answer as " + std::to_string(m_options.multiReady) + " bytes in one write");
    }
    m_line.Write(
        std::vector<std::uint8_t>(static_cast<std::size_t>(m_options.multiReady), ANSWER_READY));
}

void PrinterEngine::StartBank(std::size_t index) {
    m_planIndex = index;
    // The size of m_bankData is what tells FeedBank where the data end and the checksum begins, so
    // it is set to the full bank before any byte comes.
    m_bankData.assign(static_cast<std::size_t>(m_plan[index].Bytes()), 0);
    m_bankFill = 0;
    m_bankSum = 0;
    m_checksumFill = 0;
}

void PrinterEngine::FeedBank(std::uint8_t byte, const LineSample& line, Clock::time_point now) {
    if (m_bankFill < m_bankData.size()) {
        m_bankData[m_bankFill++] = byte;
        m_bankSum += byte;
        if (m_bankFill % BLOCK_BYTES == 0) OnBlock(line);
        return;
    }
    m_checksum[m_checksumFill++] = byte;
    if (m_checksumFill == 2) OnBankEnd(line, now);
}

void PrinterEngine::OnBlock(const LineSample& line) {
    ++m_current.blocks;
    m_record.CountBlock();
    const BankPlan& plan = m_plan[m_planIndex];
    // m_bankFill already includes this block, so the first one of a bank gives 1 - 1 = 0 and falls
    // on firstPage.
    const int blockInBank = static_cast<int>(m_bankFill / BLOCK_BYTES) - 1;
    const int page = plan.firstPage + blockInBank / BLOCKS_PER_PAGE;
    CheckLine(line, DATA_BAUD,
              "block " + std::to_string(blockInBank % BLOCKS_PER_PAGE) + " of page " +
                  std::to_string(page),
              "blocks of " + BankName(plan.bank), "; later blocks of this bank not reported");
    // Counts blocks over the whole upgrade, not per bank. The text is built before EndUpgrade,
    // which resets m_current.
    if (m_options.hangupAfterBlocks > 0 && m_current.blocks == m_options.hangupAfterBlocks) {
        const std::string what = "hung up after " + std::to_string(m_current.blocks) + " blocks";
        Fault(what);
        EndUpgrade(false, what, Phase::HungUp);
        m_line.HangUp();
    }
}

void PrinterEngine::OnBankEnd(const LineSample& line, Clock::time_point now) {
    const BankPlan& plan = m_plan[m_planIndex];
    const int bank = plan.bank;
    ++m_current.banks;
    m_record.CountBank();
    CheckLine(line, DATA_BAUD, "checksum of " + BankName(bank), "checksum of " + BankName(bank));
    const bool good = ChecksumMatches(m_bankSum, m_checksum[0], m_checksum[1]);
    // A bad checksum does not stop the upgrade: the bank is left unprogrammed and answered with
    // ANSWER_FLASH_BAD, and the next bank follows as usual. The finding keeps the result from
    // being clean.
    if (good) {
        m_record.Program(static_cast<std::size_t>(plan.firstPage) * PAGE_BYTES, m_bankData);
    } else {
        // The checksum is the negated sum, low byte first. A sum of 0x12345 negates to 0xFFFEDCBB,
        // so the bank needs 0xBB 0xDC.
        const std::uint32_t negated = 0u - m_bankSum;
        Finding(BankName(bank) + ": checksum " + Hex(m_checksum[0]) + " " + Hex(m_checksum[1]) +
                " does not match its bytes (they need " + Hex(negated & 0xFFu) + " " +
                Hex((negated >> 8) & 0xFFu) + "); answered " + Hex(ANSWER_FLASH_BAD) +
                ", bank not programmed");
    }
    if (m_options.flashBadBefore == bank) {
        Fault(Hex(ANSWER_FLASH_BAD) + " before the answer of " + BankName(bank));
        m_line.Write({ANSWER_FLASH_BAD});
    }
    if (m_options.unknownBefore == bank) {
        Fault(Hex(m_options.unknownByte) + " before the answer of " + BankName(bank));
        m_line.Write({m_options.unknownByte});
    }
    m_unexpected = 0;
    if (m_options.silentAfter == bank) {
        Fault("no answer to " + BankName(bank));
        m_unexpectedWhere = "after the checksum of " + BankName(bank) + ", which is never answered";
        // No deadline is set, so the printer stays here until the tool closes the port, the line
        // returns to 9600 or Shutdown is called.
        SetPhase(Phase::Stalled);
        return;
    }
    const std::uint8_t first = good ? ANSWER_PROGRAMMING : ANSWER_FLASH_BAD;
    m_unexpectedWhere =
        "after the checksum of " + BankName(bank) + ", before its " + Hex(ANSWER_READY) + " answer";
    if (m_options.joined == bank) {
        Fault("the two answers of " + BankName(bank) + " in one write");
        // Skips the Programming phase and its programTime, as both answers must go out together.
        CloseBank(first);
        return;
    }
    SetPhase(Phase::Programming);
    m_line.Write({first});
    // Programming starts once the answer has gone: on a paced line its byte
    // takes its time on the line first.
    m_deadline = std::max(now, Clock::now()) + m_options.programTime;
}

// The answer that ends a bank, and what follows it. State changes come before
// the write so that whoever reads the answer finds the printer past it.
void PrinterEngine::CloseBank(std::optional<std::uint8_t> joinedFirst) {
    ReportUnexpected();
    // Copied, not referenced: ending the upgrade may clear m_plan before the bytes are written.
    const int bank = m_plan[m_planIndex].bank;
    const bool last = m_planIndex + 1 == m_plan.size();
    std::vector<std::uint8_t> closing;
    if (m_options.flashBadInstead == bank) {
        Fault(Hex(ANSWER_FLASH_BAD) + " instead of the " + Hex(ANSWER_READY) + " of " +
              BankName(bank));
        closing.push_back(ANSWER_FLASH_BAD);
    }
    if (m_options.unknownInstead == bank) {
        Fault(Hex(m_options.unknownByte) + " instead of the " + Hex(ANSWER_READY) + " of " +
              BankName(bank));
        closing.push_back(m_options.unknownByte);
    }
    // Taken before ANSWER_READY is added, after which `closing` is no longer empty in either case.
    const bool replaced = !closing.empty();
    if (!replaced) {
        closing.push_back(ANSWER_READY);
        if (m_options.readyTwice == bank) {
            Fault(Hex(ANSWER_READY) + " twice for " + BankName(bank));
            closing.push_back(ANSWER_READY);
        }
    }

    if (last) {
        EndUpgrade(true,
                   replaced ? "completed; the last bank was answered with a fault" : "completed",
                   Phase::WaitWake);
    } else if (replaced) {
        m_unexpected = 0;
        m_unexpectedWhere =
            "after the answer of " + BankName(bank) + ", which never gets its " + Hex(ANSWER_READY);
        SetPhase(Phase::Stalled);
    } else {
        // Must come before SetPhase, which publishes the bank that m_planIndex points to.
        StartBank(m_planIndex + 1);
        SetPhase(Phase::Receiving);
    }

    // A 0x05 given twice goes in one write; answers that replace it go
    // one by one.
    if (joinedFirst) {
        closing.insert(closing.begin(), *joinedFirst);
        m_line.Write(closing);
    } else if (replaced) {
        for (std::uint8_t byte : closing) m_line.Write({byte});
    } else {
        m_line.Write(closing);
    }
}

void PrinterEngine::SetPhase(Phase phase) {
    m_phase = phase;
    const bool inBank =
        phase == Phase::Receiving || phase == Phase::Programming || phase == Phase::Stalled;
    const int bank = inBank && m_planIndex < m_plan.size() ? m_plan[m_planIndex].bank : -1;
    m_record.SetPhase(phase, bank);
}

void PrinterEngine::BeginUpgrade() {
    m_inUpgrade = true;
    m_current = UpgradeResult{};
    m_reported.clear();
}

void PrinterEngine::EndUpgrade(bool completed, const std::string& reason, Phase next) {
    auto moveOn = [&] {
        if (next == Phase::WaitWake) {
            ToIdle();
        } else {
            SetPhase(next);
        }
    };
    if (!m_inUpgrade) {
        moveOn();
        return;
    }
    // Must come while m_inUpgrade is still set, so that the finding lands in this upgrade's result
    // and counts against `clean`; ToIdle would also wipe the count.
    ReportUnexpected();
    UpgradeResult result = std::move(m_current);
    m_current = UpgradeResult{};
    m_inUpgrade = false;
    result.completed = completed;
    result.clean = completed && result.findings.empty();
    result.endReason = reason;
    result.flash = m_record.Flash();
    moveOn();
    m_record.AddResult(result);
    Log("upgrade ended: " + reason);
    if (m_options.onUpgrade) {
        m_deferred.push_back([this, r = std::move(result)] { m_options.onUpgrade(r); });
    }
}

// With `once`, the first upgrade that ends is the last.
void PrinterEngine::ToIdle() {
    m_deadline.reset();
    m_reopenBy.reset();
    m_wakeMatched = 0;
    m_wakeSkipped = 0;
    m_unexpected = 0;
    m_plan.clear();
    m_planIndex = 0;
    SetPhase(m_options.once ? Phase::Finished : Phase::WaitWake);
}

void PrinterEngine::CheckLine(const LineSample& line, int baud, const std::string& what,
                              const std::string& key, const std::string& suffix) {
    if (line.Matches(baud)) return;
    // One finding per key and upgrade: a whole bank sent at the wrong speed gives one finding for
    // its blocks, not one for each.
    if (!m_reported.insert(key).second) return;
    LineSample expected;
    expected.baud = baud;
    Finding(what + " came at " + line.Describe() + ", expected " + expected.Describe() + suffix);
}

void PrinterEngine::Finding(const std::string& text) {
    // A finding made outside an upgrade, such as one from the adapter, goes to the record and the
    // callback alone.
    if (m_inUpgrade) m_current.findings.push_back(text);
    m_record.AddFinding(text);
    if (m_options.onFinding) m_deferred.push_back([this, text] { m_options.onFinding(text); });
}

void PrinterEngine::Fault(const std::string& text) {
    // Faults are ordered by the options, so they are kept apart from findings and do not spoil
    // `clean`.
    if (m_inUpgrade) m_current.faults.push_back(text);
    Log("fault: " + text);
}

// Published before the bytes are fed on, so that whoever gets their answer
// finds the adapter's count already up to date.
void PrinterEngine::AdapterSaw(const std::optional<std::string>& garbled) {
    if (garbled) Finding(*garbled);
    if (m_adapter->Held() != m_adapterHeld) {
        m_adapterHeld = m_adapter->Held();
        m_record.SetAdapterHeld(m_adapterHeld);
    }
}

void PrinterEngine::ReportUnexpected() {
    if (m_unexpected == 0) return;
    Finding(Bytes(m_unexpected) + " " + m_unexpectedWhere);
    // Zeroed so that EndUpgrade, which reports again after CloseBank has, does not repeat the
    // finding.
    m_unexpected = 0;
}

}  // namespace kelvane::sim
