// Bad printer replies in each phase, from a printer played by hand: what the
// operator sees, whether the upgrade can still go on, and that a clean
// upgrade completes afterwards.
#include <termios.h>

#include "../serial/pty.h"
#include "badinput.h"

namespace kelvane::test {
namespace {

// Pages 3 and 4: bank 1 (page 4) goes first, then bank 0 (page 3), the last.
constexpr int LOW = 3;
constexpr int HIGH = 4;
constexpr std::size_t BANK_BYTES = PAGE_SIZE + 2;  // one page and its checksum

enum class Reach {
    Waking,           // a wake-up frame came
    Connecting,       // range frame came, port at 115200, ready byte awaited
    MidBank,          // two blocks of the first bank came
    BankSent,         // the first bank and its checksum came
    BankProgramming,  // 0x03 answered for it
    LastSent,         // 0x05 answered, the last bank came
    LastProgramming,  // 0x03 answered for it
    Completed,        // 0x05 answered
};

// Plays the printer through the phases in order.
class HandPrinter {
public:
    explicit HandPrinter(BadInput& t) : m_t(t) {}
    Pty line;
    std::string transfer;  // everything received after the range frame

    bool Start() {
        OnUpgrade(m_t.s, m_t.comm, m_t.surface);
        return Take(3) == "\x1B\x7D\x7B";
    }
    Reach At() const { return m_at; }
    // Moves on one phase, answering as a good printer would; without
    // `answer`, the answer that moves the tool on was already injected.
    bool Next(bool answer = true) {
        switch (m_at) {
            case Reach::Waking: {
                line.Send("\x05");
                // More wake-up frames may have come meanwhile.
                if (!Pump([&] { return Collect(), RangeFrameAt() != std::string::npos; }, 20s))
                    return false;
                m_got.erase(0, RangeFrameAt() + 3);
                return Step(Reach::Connecting, Pump([&] {
                    return cfgetospeed(&static_cast<const termios&>(line.Line())) == B115200 &&
                           m_t.s.g_phase == PHASE_CONNECT && m_t.comm.PortOpen();
                }, 20s));
            }
            case Reach::Connecting:
                line.Send("\x05");
                transfer += Take(2 * BLOCK_SIZE);
                return Step(Reach::MidBank, transfer.size() == 2 * BLOCK_SIZE);
            case Reach::MidBank:
                transfer += Take(BANK_BYTES - 2 * BLOCK_SIZE);
                return Step(Reach::BankSent, transfer.size() == BANK_BYTES && Phase(PHASE_BANK_SENT));
            case Reach::BankSent:
                line.Send("\x03");
                return Step(Reach::BankProgramming, Phase(PHASE_BANK_PROGRAMMING));
            case Reach::BankProgramming:
                if (answer) line.Send("\x05");
                transfer += Take(BANK_BYTES);
                return Step(Reach::LastSent, transfer.size() == 2 * BANK_BYTES && Phase(PHASE_LAST_SENT));
            case Reach::LastSent:
                line.Send("\x03");
                return Step(Reach::LastProgramming, Phase(PHASE_LAST_PROGRAMMING));
            case Reach::LastProgramming:
                line.Send("\x05");
                return Step(Reach::Completed, Pump([&] { return m_t.Completed(); }, 20s));
            case Reach::Completed: return false;
        }
        return false;
    }
    bool RunTo(Reach target) {
        while (m_at < target)
            if (!Next()) return false;
        return true;
    }
    // Sends `bytes` in one write and runs the event loop until the tool has
    // read them (unless its port is closed) and handled what they caused.
    void Inject(const std::string& bytes) {
        line.Send(bytes);
        Pump([&] { return line.QueuedForControl() == 0 || !m_t.comm.PortOpen(); }, 10s);
        Pump([] { return false; }, 50ms);
    }

private:
    void Collect() { m_got += line.TakeReceived(); }
    std::string Take(std::size_t n) {
        Pump([&] { return Collect(), m_got.size() >= n; }, 20s);
        const std::string out = m_got.substr(0, std::min(n, m_got.size()));
        m_got.erase(0, out.size());
        return out;
    }
    // Where the range frame starts after nothing but wake-up frames.
    std::size_t RangeFrameAt() const {
        std::size_t at = 0;
        while (m_got.compare(at, 3, "\x1B\x7D\x7B") == 0) at += 3;
        return m_got.size() >= at + 3 && m_got.compare(at, 3, std::string{LOW, HIGH, 0x56}) == 0
                   ? at
                   : std::string::npos;
    }
    bool Phase(int phase) { return Pump([&] { return m_t.s.g_phase == phase; }, 20s); }
    bool Step(Reach next, bool ok) {
        if (ok) m_at = next;
        return ok;
    }

    BadInput& m_t;
    Reach m_at = Reach::Waking;
    std::string m_got;
};

enum class Then { GoesOn, Ends };

// The blocks are on their way: the phase depends on how far they got.
constexpr std::int32_t TRANSFER_RUNS = -1;

struct ReplyRow {
    const char* what;
    Reach at;
    std::string bytes;
    const char* status;  // nullptr: the status stays as it was
    std::int32_t phase;  // the tool's phase afterwards, or TRANSFER_RUNS
    Then then;
    std::vector<UpgradeOutcome> told = {};  // with Then::Ends: the ends the bytes told
};

const std::string GARBAGE = "\x11\x42\xFE\x80\x7F\x1B\x7D\x7B\x56\x01";

class BadInputReplies : public BadInput {};

TEST_F(BadInputReplies, TableOfRepliesInEachPhase_ShowTheirStatusAndLeaveTheToolReady) {
    const ReplyRow rows[] = {
        {"garbage while waking", Reach::Waking, GARBAGE, nullptr, PHASE_WAKE, Then::GoesOn},
        {"0x03 while waking", Reach::Waking, "\x03", nullptr, PHASE_WAKE, Then::GoesOn},
        {"0x07 while waking", Reach::Waking, "\x07", nullptr, PHASE_WAKE, Then::GoesOn},
        {"garbage while the ready byte is awaited", Reach::Connecting, GARBAGE, nullptr,
         PHASE_CONNECT, Then::GoesOn},
        {"zero bytes only", Reach::Connecting, std::string(3, '\0'), nullptr, PHASE_CONNECT,
         Then::GoesOn},
        // A glitch at the speed switch: the ready byte after it still counts.
        {"a zero byte, then the ready byte, in one event", Reach::Connecting,
         std::string("\0\x05", 2), facts::text::CONNECTED, TRANSFER_RUNS, Then::GoesOn},
        {"garbage after a bank", Reach::BankSent, GARBAGE, facts::text::PROGRAMMING_UNKNOWN,
         PHASE_BANK_SENT, Then::GoesOn},
        {"0x07 after a bank", Reach::BankSent, "\x07", facts::text::PROGRAMMING_FLASH_BAD, PHASE_BANK_SENT,
         Then::GoesOn},
        {"0x05 without the 0x03 after a bank", Reach::BankSent, "\x05", facts::text::PROGRAMMING_UNKNOWN,
         PHASE_BANK_SENT, Then::GoesOn},
        {"250 garbage bytes in one event after a bank", Reach::BankSent, std::string(250, '\x42'),
         facts::text::PROGRAMMING_UNKNOWN, PHASE_BANK_SENT, Then::GoesOn},
        {"garbage while a bank is programmed", Reach::BankProgramming, GARBAGE,
         facts::text::PROGRAMMED_UNKNOWN, PHASE_BANK_PROGRAMMING, Then::GoesOn},
        {"0x07 while a bank is programmed", Reach::BankProgramming, "\x07",
         facts::text::PROGRAMMED_FLASH_BAD, PHASE_BANK_PROGRAMMING, Then::GoesOn},
        {"0x03 twice", Reach::BankProgramming, "\x03", facts::text::PROGRAMMED_UNKNOWN,
         PHASE_BANK_PROGRAMMING, Then::GoesOn},
        {"garbage after the last bank", Reach::LastSent, GARBAGE, facts::text::PROGRAMMING_UNKNOWN,
         PHASE_LAST_SENT, Then::GoesOn},
        {"garbage while the last bank is programmed", Reach::LastProgramming, GARBAGE,
         facts::text::PROGRAMMING_UNKNOWN, PHASE_IDLE, Then::Ends, {UpgradeOutcome::Failed}},
        {"0x07 while the last bank is programmed", Reach::LastProgramming, "\x07",
         facts::text::PROGRAMMING_FLASH_BAD, PHASE_IDLE, Then::Ends, {UpgradeOutcome::Failed}},
        // One upgrade, one outcome: the fault fails it, before or after the 0x05.
        {"0x07 and 0x05 for the last bank", Reach::LastProgramming, "\x07\x05",
         facts::text::PROGRAMMING_FLASH_BAD, PHASE_IDLE, Then::Ends, {UpgradeOutcome::Failed}},
        {"0x05 and 0x07 for the last bank", Reach::LastProgramming, "\x05\x07",
         facts::text::PROGRAMMING_FLASH_BAD, PHASE_IDLE, Then::Ends, {UpgradeOutcome::Failed}},
        {"0x05 after the upgrade completed", Reach::Completed, "\x05", nullptr, PHASE_IDLE, Then::Ends},
    };
    const auto image = MakeImage(6 * PAGE_SIZE);
    for (const auto& row : rows) {
        SCOPED_TRACE(row.what);
        ClearDir();
        WriteImage(image);
        WriteJob(LOW, HIGH);
        {
            HandPrinter printer(*this);
            comm.SetDeviceOverride(printer.line.SlavePath());
            ASSERT_TRUE(printer.Start()) << surface.LastStatus();
            ASSERT_TRUE(printer.RunTo(row.at)) << "stuck before the row's phase at " << surface.LastStatus();

            const std::string before = surface.LastStatus();
            const std::size_t toldBefore = surface.Outcomes().size();
            printer.Inject(row.bytes);
            EXPECT_EQ(surface.LastStatus(), row.status ? row.status : before);
            if (row.phase != TRANSFER_RUNS) {
                EXPECT_EQ(s.g_phase, row.phase);
            }
            EXPECT_LE(LiveSenders(s), 1);
            if (row.then == Then::GoesOn) {
                // The printer then answers as it should, and the upgrade completes.
                ASSERT_TRUE(printer.RunTo(Reach::Completed)) << surface.LastStatus();
                const auto expected = ExpectedTransfer(image, LOW, HIGH);
                EXPECT_TRUE(printer.transfer == std::string(expected.begin(), expected.end()))
                    << "the bytes sent differ from the image";
            } else {
                EXPECT_FALSE(s.g_busy);
                EXPECT_TRUE(Pump([&] { return LiveSenders(s) == 0; }, 10s));
                if (!row.told.empty()) {
                    const auto told = surface.Outcomes();
                    EXPECT_EQ(std::vector<UpgradeOutcome>(told.begin() + static_cast<long>(toldBefore), told.end()),
                              row.told);
                }
            }
            ExpectReadyForNextUpgrade();
        }
    }
}

// Many ready bytes in one event start one block sender, not one per byte.
TEST_F(BadInputReplies, ReadyBytesInOneEvent_StartOneSenderAndTheUpgradeCompletes) {
    const auto image = MakeImage(6 * PAGE_SIZE);
    for (const std::size_t count : {2, 199, 250}) {
        SCOPED_TRACE(count);
        ClearDir();
        WriteImage(image);
        WriteJob(LOW, HIGH);
        HandPrinter printer(*this);
        comm.SetDeviceOverride(printer.line.SlavePath());
        ASSERT_TRUE(printer.Start());
        ASSERT_TRUE(printer.RunTo(Reach::Connecting));
        const std::size_t connected = surface.Calls("log: 115200 connected").size();
        printer.Inject(std::string(count, '\x05'));
        EXPECT_EQ(surface.Calls("log: 115200 connected").size(), connected + 1);
        EXPECT_LE(LiveSenders(s), 1);
        // The next step's own ready byte finds the tool past that phase.
        ASSERT_TRUE(printer.RunTo(Reach::Completed)) << surface.LastStatus();
        ExpectReadyForNextUpgrade();
    }
}

// A printer that got two wake-up frames before it answered may answer both
// in one event: the tool switches once, and the first thing it sends at
// 115200 is the first block, never a second range frame.
TEST_F(BadInputReplies, WakeUpAnsweredTwiceInOneEvent_SwitchesOnce) {
    const auto image = MakeImage(6 * PAGE_SIZE);
    WriteImage(image);
    WriteJob(LOW, HIGH);
    {
        HandPrinter printer(*this);
        comm.SetDeviceOverride(printer.line.SlavePath());
        ASSERT_TRUE(printer.Start());
        printer.Inject("\x05\x05");
        EXPECT_EQ(surface.Calls("log: printer opened").size(), 1u);
        EXPECT_EQ(surface.Calls("log: COMini 115200opened").size(), 1u);
        // What came after the wake-up frames: the one range frame.
        std::string got = printer.line.TakeReceived();
        while (got.rfind("\x1B\x7D\x7B", 0) == 0) got.erase(0, 3);
        EXPECT_EQ(got, (std::string{LOW, HIGH, 0x56}));
        printer.line.Send("\x05");
        std::string first;
        Pump([&] { return first += printer.line.TakeReceived(), first.size() >= BLOCK_SIZE; }, 20s);
        const auto expected = ExpectedTransfer(image, LOW, HIGH);
        ASSERT_GE(first.size(), 3u);
        EXPECT_EQ(first.substr(0, 3), std::string(expected.begin(), expected.begin() + 3));
        OnAbort(s, surface);
    }
    ExpectReadyForNextUpgrade();
}

// A fault byte right after a bank's 0x05 is shown, and the upgrade goes on
// with the next bank.
TEST_F(BadInputReplies, FaultAfterABanksReadyInOneEvent_IsShownAndTheTransferGoesOn) {
    const auto image = MakeImage(6 * PAGE_SIZE);
    WriteImage(image);
    WriteJob(LOW, HIGH);
    {
        HandPrinter printer(*this);
        comm.SetDeviceOverride(printer.line.SlavePath());
        ASSERT_TRUE(printer.Start());
        ASSERT_TRUE(printer.RunTo(Reach::BankProgramming));
        printer.line.Send("\x05\x07");
        ASSERT_TRUE(printer.Next(false)) << surface.LastStatus();  // the last bank came
        const auto statuses = surface.Statuses();
        EXPECT_NE(std::find(statuses.begin(), statuses.end(),
                            std::string("status: ") + facts::text::PROGRAMMED_FLASH_BAD),
                  statuses.end());
        ASSERT_TRUE(printer.RunTo(Reach::Completed)) << surface.LastStatus();
    }
    ExpectReadyForNextUpgrade();
}

// An adapter that stops sending right when the range frame should go: the
// switch to 115200 waits for its line time and a margin, then the upgrade
// ends as a lost line instead of freezing the window.
TEST_F(BadInputReplies, PortStopsTakingBytesBeforeTheSwitch_EndsAsALostLine) {
    WriteImage(MakeImage(6 * PAGE_SIZE));
    WriteJob(LOW, HIGH);
    {
        HandPrinter printer(*this);
        comm.SetDeviceOverride(printer.line.SlavePath());
        ASSERT_TRUE(printer.Start());
        printer.line.StopTaking();
        printer.line.Send("\x05");
        EXPECT_TRUE(Pump([&] { return surface.LastStatus() == facts::text::LINE_FAILED; }, 20s))
            << surface.LastStatus();
        EXPECT_FALSE(s.g_busy);
        EXPECT_EQ(s.g_phase, PHASE_IDLE);
        EXPECT_EQ(surface.Calls("log: COMini 115200opened").size(), 0u);
        // The log gives the cause: the device and the bytes that did not leave.
        const std::string cause = "log: 串口 " + printer.line.SlavePath() + " 在 ";
        const auto causes = surface.Calls(cause);
        ASSERT_EQ(causes.size(), 1u) << surface.LastStatus();
        EXPECT_NE(causes[0].find(" 毫秒内未能发出最后 "), std::string::npos) << causes[0];
        EXPECT_TRUE(causes[0].ends_with(" 个字节：适配器可能已停止发送，请重新连接后重试。")) << causes[0];
    }
    ExpectReadyForNextUpgrade();
}

}  // namespace
}  // namespace kelvane::test
