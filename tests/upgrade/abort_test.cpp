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
    std::vector<std::uint8_t> image;
};

TEST_F(Abort, BeforeThePrinterAnswers_StopsWakingButALateAnswerStillConnects) {
    Pty line;  // the far end played by hand
    comm.SetDeviceOverride(line.SlavePath());
    OnUpgrade(s, comm, surface);
    ASSERT_EQ(line.Receive(3), "\x1B\x7D\x7B");
    OnAbort(s, surface);
    EXPECT_EQ(surface.LastStatus(), facts::text::ABORTED);
    EXPECT_FALSE(s.g_busy);
    EXPECT_EQ(s.g_phase, PHASE_WAKE);  // Abort leaves the phase
    ASSERT_TRUE(RunUntil([&] { return LiveSenders(s) == 0; }, 2s));
    QTest::qWait(300);  // several wake-up intervals
    EXPECT_EQ(line.TakeReceived(), "");

    // The printer answers late: the range frame goes out and the link moves up.
    line.Send("\x05");
    EXPECT_EQ(line.Receive(3), std::string("\x00\x07\x56", 3));
    ASSERT_TRUE(RunUntil([&] { return cfgetospeed(&static_cast<const termios&>(line.Line())) == B115200; }));
    line.Send("\x05");
    // Its ready byte starts the block sender although g_busy is clear.
    EXPECT_EQ(line.Receive(BLOCK_SIZE).size(), static_cast<std::size_t>(BLOCK_SIZE));
    EXPECT_EQ(surface.Log().back(), "log: 115200 connected");
    OnAbort(s, surface);
    StopSenders(s);
    ASSERT_TRUE(WaitForSenders(s, 5s));

    ExpectCleanUpgradeAfter();
}

TEST_F(Abort, WhileABankIsSent_FinishesThePageThenStops) {
    sim::Options slow;
    slow.baud = 115200;  // as on the line: a page takes over a second
    auto& printer = StartPrinter(slow);
    OnUpgrade(s, comm, surface);
    ASSERT_TRUE(RunUntil([&] { return printer.BlocksReceived() >= 2; })) << Describe(printer);
    OnAbort(s, surface);
    EXPECT_FALSE(s.g_busy);
    ASSERT_TRUE(RunUntil([&] { return LiveSenders(s) == 0; }));
    // The page it was on goes out whole; then nothing more.
    ASSERT_TRUE(printer.WaitUntil([](const sim::Status& st) { return st.blocks >= 16; }, 10s));
    QTest::qWait(200);
    EXPECT_EQ(printer.BlocksReceived(), 16);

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

TEST_F(Abort, BetweenTheReadyByteAndTheSendersStart_StopsIt) {
    Pty line;
    comm.SetDeviceOverride(line.SlavePath());
    OnUpgrade(s, comm, surface);
    ASSERT_EQ(line.Receive(3), "\x1B\x7D\x7B");
    line.Send("\x05");
    ASSERT_EQ(line.Receive(3), std::string("\x00\x07\x56", 3));
    ASSERT_TRUE(RunUntil([&] { return s.g_phase == PHASE_CONNECT && comm.PortOpen(); }));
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
