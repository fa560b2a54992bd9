// Abort at each stage, and a new Upgrade right after that completes.
#include <termios.h>

#include "../serial/pty.h"
#include "upgradefixture.h"

namespace kelvane::test {
namespace {

class Abort : public UpgradeFixture {
protected:
    void SetUp() override {
        image = MakeImage(8 * PAGE_SIZE);
        WriteImage(image);
        WriteJob(0, 7);
    }
    // A new Upgrade against a fresh printer runs to a clean end.
    void ExpectCleanUpgradeAfter() {
        auto& printer = StartPrinter();
        OnUpgrade(s, comm, surface);
        ASSERT_TRUE(RunToCompletion()) << Describe(printer);
        ASSERT_TRUE(printer.WaitForUpgrades(1, 5s));
        EXPECT_TRUE(printer.Results().at(0).clean) << Describe(printer);
        EXPECT_EQ(At(printer, 115200), ExpectedTransfer(image, 0, 7));
    }
    // Upgrade with `line` as the printer, played by hand up to the switch to
    // 115200 baud: the wake-up frame answered, the range frame received.
    void UpgradeToTheSwitch(Pty& line) {
        comm.SetDeviceOverride(line.SlavePath());
        OnUpgrade(s, comm, surface);
        ASSERT_EQ(line.Receive(3), "\x1B\x7D\x7B");
        line.Send("\x05");
        ASSERT_EQ(line.Receive(3), std::string("\x00\x07\x56", 3));
        ASSERT_TRUE(RunUntil([&] { return s.g_phase == PHASE_CONNECT && comm.PortOpen(); }));
    }
    std::vector<std::uint8_t> image;
};

// Once Abort has run, what the printer still answers is ignored until the
// next Upgrade, and the operator keeps seeing that the upgrade was aborted.
TEST_F(Abort, BeforeThePrinterAnswers_StopsWakingAndALateAnswerIsIgnored) {
    Pty line;  // the far end played by hand
    comm.SetDeviceOverride(line.SlavePath());
    OnUpgrade(s, comm, surface);
    ASSERT_EQ(line.Receive(3), "\x1B\x7D\x7B");
    OnAbort(s, surface);
    EXPECT_EQ(surface.LastStatus(), facts::text::ABORTED);
    EXPECT_EQ(surface.Outcomes(), std::vector{UpgradeOutcome::Aborted});
    EXPECT_FALSE(s.g_busy);
    ASSERT_TRUE(RunUntil([&] { return LiveSenders(s) == 0; }, 2s));
    QTest::qWait(300);  // several wake-up intervals
    EXPECT_EQ(line.TakeReceived(), "");

    // The printer answers late: no range frame, no switch to 115200.
    const auto calls = surface.Calls().size();
    line.Send("\x05");
    QTest::qWait(300);
    EXPECT_EQ(line.TakeReceived(), "");
    EXPECT_EQ(cfgetospeed(&static_cast<const termios&>(line.Line())), static_cast<speed_t>(B9600));
    EXPECT_EQ(surface.Calls().size(), calls);
    EXPECT_EQ(surface.LastStatus(), facts::text::ABORTED);
    EXPECT_EQ(surface.Outcomes(), std::vector{UpgradeOutcome::Aborted});  // told once

    ExpectCleanUpgradeAfter();
}

TEST_F(Abort, WhileABankIsProgrammed_TheLateAnswerChangesNothing) {
    sim::Options o;
    o.programTime = 300ms;
    auto& printer = StartPrinter(o);
    OnUpgrade(s, comm, surface);
    ASSERT_TRUE(RunUntil([&] { return s.g_phase == PHASE_BANK_PROGRAMMING; })) << Describe(printer);
    OnAbort(s, surface);
    const auto calls = surface.Calls().size();
    // The printer ends its programming and answers 0x05; it then waits for
    // the next bank, which never comes.
    ASSERT_TRUE(printer.WaitUntil([](const sim::Status& st) { return st.bank == 0; }, 10s))
        << Describe(printer);
    QTest::qWait(300);
    EXPECT_EQ(surface.Calls().size(), calls) << Describe(printer);
    EXPECT_EQ(surface.LastStatus(), facts::text::ABORTED);
    EXPECT_EQ(printer.BlocksReceived(), 64);
    EXPECT_FALSE(s.g_busy);
    EXPECT_EQ(LiveSenders(s), 0);

    ExpectCleanUpgradeAfter();
}

// An upgrade aborted while its adapter stopped sending (the printer switched
// off) leaves bytes that will never leave; the next Upgrade, at another
// printer, starts all the same: what the aborted one left is dropped.
TEST_F(Abort, WhileTheLineTakesNothing_TheNextUpgradeStartsAnyway) {
    Pty line;
    ASSERT_NO_FATAL_FAILURE(UpgradeToTheSwitch(line));
    line.StopTaking();
    line.Send("\x05");
    ASSERT_TRUE(RunUntil([&] { return s.g_sending == 1 && s.g_blockInBank > 0; }));
    OnAbort(s, surface);
    ASSERT_TRUE(RunUntil([&] { return LiveSenders(s) == 0; }));
    const auto boxes = surface.Calls("error: ").size();

    ExpectCleanUpgradeAfter();
    EXPECT_EQ(surface.Calls("error: ").size(), boxes);
}

TEST_F(Abort, WhileABankIsSent_StopsWithoutFinishingThePage) {
    Pty line;  // takes every byte at once, so it sees what the tool has written
    ASSERT_NO_FATAL_FAILURE(UpgradeToTheSwitch(line));
    line.Send("\x05");
    std::string sent = line.Receive(2 * BLOCK_SIZE);
    ASSERT_EQ(sent.size(), 2u * BLOCK_SIZE);
    OnAbort(s, surface);
    sent += line.TakeReceived();
    const std::size_t atAbort = sent.size();
    EXPECT_FALSE(s.g_busy);
    ASSERT_TRUE(RunUntil([&] { return LiveSenders(s) == 0; }));
    QTest::qWait(200);
    sent += line.TakeReceived();
    // What was already handed to the port goes out whole (a block queued and
    // one in the kernel at most); then nothing more: the page is not
    // finished, and no checksum has the printer program a bank.
    EXPECT_LE(sent.size(), atAbort + 2 * BLOCK_SIZE);
    EXPECT_LT(sent.size(), 16u * BLOCK_SIZE);
    EXPECT_EQ(sent.size() % BLOCK_SIZE, 0u) << "a checksum went out";

    ExpectCleanUpgradeAfter();
}

TEST_F(Abort, WhileWaitingForTheBankAcknowledgement_EndsTheSenderAtOnce) {
    sim::Options o;
    o.programTime = 60s;  // the first bank is "programmed" for a minute
    auto& printer = StartPrinter(o);
    OnUpgrade(s, comm, surface);
    ASSERT_TRUE(RunUntil([&] { return s.g_phase == PHASE_BANK_PROGRAMMING; })) << Describe(printer);
    EXPECT_EQ(LiveSenders(s), 1);
    OnAbort(s, surface);
    ASSERT_TRUE(RunUntil([&] { return LiveSenders(s) == 0; }, 5s));
    EXPECT_EQ(printer.BlocksReceived(), 64);

    ExpectCleanUpgradeAfter();
}

// Started again while the printer was still programming a bank of the run
// before: the old bank's late 0x05 comes before the first wake-up frame and
// is no answer to it.
TEST_F(Abort, AnswerBeforeTheFirstWakeUpFrame_IsDiscarded) {
    s.m_wakeInterval = 300ms;
    Pty line;
    comm.SetDeviceOverride(line.SlavePath());
    OnUpgrade(s, comm, surface);
    ASSERT_TRUE(comm.PortOpen());
    line.Send("\x05");
    // The first thing on the line is the wake-up frame, and nothing follows it.
    EXPECT_EQ(line.Receive(3), "\x1B\x7D\x7B");
    QTest::qWait(100);
    EXPECT_EQ(line.TakeReceived(), "");
    EXPECT_EQ(surface.LastStatus(), facts::text::FILE_OPENED);

    // The printer's answer to the frame is taken.
    line.Send("\x05");
    EXPECT_EQ(line.Receive(3), std::string("\x00\x07\x56", 3));
    EXPECT_EQ(surface.LastStatus(), facts::text::PRINTER_FOUND);
    OnAbort(s, surface);
}

TEST_F(Abort, BetweenTheReadyByteAndTheSendersStart_StopsIt) {
    Pty line;
    ASSERT_NO_FATAL_FAILURE(UpgradeToTheSwitch(line));
    {
        // Hold the new sender at its start, as an older one still finishing would.
        std::lock_guard lock(s.m_workerMutex);
        ++s.m_blockSenders;
    }
    OnPrinterReply(s, "\x05");
    OnAbort(s, surface);
    {
        std::lock_guard lock(s.m_workerMutex);
        --s.m_blockSenders;
        s.m_workerCv.notify_all();
    }
    ASSERT_TRUE(WaitForSenders(s, 5s));
    QTest::qWait(100);
    EXPECT_EQ(line.TakeReceived(), "");  // not one block
}

TEST_F(Abort, NewUpgradeWhileTheOldSenderWaits_ReleasesIt) {
    sim::Options o;
    o.silentAfter = 1;  // never answers the first bank
    auto& printer = StartPrinter(o);
    OnUpgrade(s, comm, surface);
    ASSERT_TRUE(RunUntil([&] { return s.g_phase == PHASE_BANK_SENT; })) << Describe(printer);
    // Abort, then a second Abort clears the sender out of its wait too; a new
    // Upgrade must not find two senders.
    OnAbort(s, surface);
    ExpectCleanUpgradeAfter();
    EXPECT_LE(LiveSenders(s), 1);
}

}  // namespace
}  // namespace kelvane::test
