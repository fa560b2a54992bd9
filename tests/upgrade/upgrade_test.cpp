// Whole upgrades against the simulated printer.
#include "upgradefixture.h"

#include <sys/stat.h>

#include <algorithm>

namespace kelvane::test {
namespace {

using Statuses = std::vector<std::string>;

std::string St(const char* text) { return std::string("status: ") + text; }

class Upgrade : public UpgradeFixture {};

// The console asks for the upgrade as its process starts: the first wake-up
// frame counts from then, not from when the command got to run. Asked a
// whole interval ago, it goes at once; the next Upgrade counts from itself.
TEST_F(Upgrade, AskedBeforeTheCommandRan_FirstWakeUpFrameCountsFromTheAsking) {
    s.m_wakeInterval = 60s;  // far beyond the test's wait
    WriteImage(MakeImage(PAGE_SIZE));
    WriteJob(0, 0);
    auto& printer = StartPrinter();
    s.m_askedAt = std::chrono::steady_clock::now() - 60s;
    OnUpgrade(s, comm, surface);
    EXPECT_FALSE(s.m_askedAt.has_value());  // for this Upgrade only
    EXPECT_TRUE(RunUntil([&] { return printer.WakeFramesReceived() >= 1; }, 10s));
}

TEST_F(Upgrade, RoadOfOneUpgrade_WithTheProductTimings) {
    // As the product runs.
    const UpgradeState product;
    EXPECT_EQ(product.m_wakeInterval, facts::WAKE_PERIOD);
    EXPECT_EQ(product.m_completionPause, facts::COMPLETION_PAUSE);
    s.m_wakeInterval = product.m_wakeInterval;
    s.m_completionPause = product.m_completionPause;
    const auto image = MakeImage(8 * PAGE_SIZE);
    WriteImage(image);
    WriteJob(0, 7);
    auto& printer = StartPrinter();

    OnUpgrade(s, comm, surface);
    EXPECT_TRUE(s.g_busy);
    EXPECT_EQ(s.g_phase, PHASE_IDLE);  // answers count from the first wake-up frame on
    EXPECT_EQ(surface.Range(ProgressBar::Bank), 2);
    EXPECT_EQ(surface.shownProgramFile, "IMG.BIN");
    EXPECT_EQ(surface.shownJobFile, "job.ini");

    ASSERT_TRUE(RunToCompletion(30s)) << surface.LastStatus();
    EXPECT_EQ(surface.Statuses(),
              (Statuses{St(facts::text::FILE_OPENED), St(facts::text::PRINTER_FOUND), St(facts::text::CONNECTED),
                        St(facts::text::PROGRAMMING), St(facts::text::DOWNLOADING), St(facts::text::PROGRAMMING),
                        St(facts::text::COMPLETE)}));
    const std::string device = "log: 串口：" + printer.SlavePath() + "（由 --device 指定）";
    EXPECT_EQ(surface.Log(), (Statuses{"log: job.ini", "log: IMG.BIN", "log: COMini 9600opened", device,
                                       "log: printer opened", "log: COMini 115200opened", device,
                                       "log: 115200 connected"}));
    EXPECT_EQ(surface.Calls("bank: "), (Statuses{"bank: 1", "bank: 0", "bank: 0"}));
    EXPECT_EQ(surface.Calls("stepit bank").size(), 2u);
    EXPECT_EQ(surface.Calls("range block 64").size(), 8u);  // once a page
    EXPECT_EQ(surface.Position(ProgressBar::Bank), 0);       // reset after the pause
    EXPECT_EQ(surface.Position(ProgressBar::Block), 0);
    EXPECT_FALSE(s.g_busy);
    EXPECT_FALSE(s.g_programFile.IsOpen());
    EXPECT_TRUE(s.g_jobFile.IsOpen());  // stays open until the next Upgrade

    ASSERT_TRUE(printer.WaitForUpgrades(1, 5s));
    const auto result = printer.Results().at(0);
    EXPECT_TRUE(result.clean) << (result.findings.empty() ? "" : result.findings[0]);
    std::vector<std::uint8_t> expected;
    for (int page = 0; page < 8; ++page) {
        const auto flashed = facts::PageAsFlashed(image, page);
        expected.insert(expected.end(), flashed.begin(), flashed.end());
    }
    EXPECT_EQ(std::vector<std::uint8_t>(result.flash.begin(), result.flash.begin() + expected.size()),
              expected);
    EXPECT_EQ(At(printer, 9600), (std::vector<std::uint8_t>{0x1B, 0x7D, 0x7B, 0x00, 0x07, 0x56}));
}

// A bank is acknowledged once: a printer that answers a bank with its 0x05
// twice ("03" then "05 05", or all three in one write) gets every bank once,
// and the bank bar counts each bank once.
TEST_F(Upgrade, BankAnsweredWithItsReadyTwice_CountsOnceAndCompletes) {
    const struct {
        const char* what;
        int bank;
        bool joined;
    } cases[] = {
        {"first bank", 2, false},
        {"middle bank, 03 05 05 in one write", 1, true},
        {"last bank", 0, false},
        {"last bank, 03 05 05 in one write", 0, true},
    };
    // Banks 2 (page 8), 1 and 0.
    const auto image = MakeImage(9 * PAGE_SIZE);
    WriteImage(image);
    WriteJob(0, 8);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        sim::Options o;
        o.readyTwice = c.bank;
        if (c.joined) o.joined = c.bank;
        auto& printer = StartPrinter(o);
        const auto steps = surface.Calls("stepit bank").size();
        OnUpgrade(s, comm, surface);
        ASSERT_TRUE(RunToCompletion()) << Describe(printer);
        EXPECT_EQ(surface.Calls("stepit bank").size() - steps, 3u);
        ASSERT_TRUE(printer.WaitForUpgrades(1, 5s));
        EXPECT_TRUE(printer.Results().at(0).clean) << Describe(printer);
        EXPECT_EQ(At(printer, 115200), ExpectedTransfer(image, 0, 8));
    }
}

struct RangeCase {
    int from, to;
    int banks;  // range of the bank bar
};

TEST_F(Upgrade, TableOfRanges_SendsTheBlocksInBankOrder) {
    const RangeCase cases[] = {{5, 9, 2}, {2, 2, 1}, {4, 4, 1}, {7, 0, 2}};
    const auto image = MakeImage(10 * PAGE_SIZE);
    WriteImage(image);
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.from << "-" << c.to);
        WriteJob(c.from, c.to);
        auto& printer = StartPrinter();
        OnUpgrade(s, comm, surface);
        EXPECT_EQ(surface.Range(ProgressBar::Bank), c.banks);
        ASSERT_TRUE(RunToCompletion()) << surface.LastStatus();
        ASSERT_TRUE(printer.WaitForUpgrades(1, 5s));
        const auto result = printer.Results().at(0);
        EXPECT_TRUE(result.clean);
        EXPECT_EQ(result.fromByte, c.from);
        EXPECT_EQ(result.toByte, c.to);
        EXPECT_EQ(At(printer, 115200),
                  ExpectedTransfer(image, std::min(c.from, c.to), std::max(c.from, c.to)));
    }
}

// A printer that answers ready the moment the line shows 115200 baud does so
// while the tool is still reopening the port, and must be heard: with that
// answer dropped the tool waited for ever, in most upgrades.
TEST_F(Upgrade, PrinterReadyTheMomentItSees115200_EveryUpgradeCompletes) {
    constexpr std::size_t UPGRADES = 10;
    WriteImage(MakeImage(PAGE_SIZE));
    WriteJob(0, 0);
    sim::Options options;
    options.readyAtOnce = true;
    auto& printer = StartPrinter(options);
    for (std::size_t i = 0; i < UPGRADES; ++i) {
        SCOPED_TRACE(i);
        OnUpgrade(s, comm, surface);
        ASSERT_TRUE(RunUntil([&] { return surface.Outcomes().size() == i + 1 && !s.g_busy; }, 10s))
            << Describe(printer);
        EXPECT_EQ(surface.Outcomes().back(), UpgradeOutcome::Completed);
        EXPECT_EQ(surface.LastStatus(), facts::text::COMPLETE);
    }
    ASSERT_TRUE(printer.WaitForUpgrades(UPGRADES, 5s));
    for (const auto& result : printer.Results()) EXPECT_TRUE(result.clean) << result.endReason;
}

TEST_F(Upgrade, OnePage_ShowsSixteenBlocksThenZero) {
    WriteImage(MakeImage(4 * PAGE_SIZE));
    WriteJob(2, 2);
    StartPrinter();
    OnUpgrade(s, comm, surface);
    ASSERT_TRUE(RunToCompletion());
    const auto blockPositions = surface.Calls("pos block ");
    ASSERT_GE(blockPositions.size(), 3u);
    // After the page, 16; once the printer reports completion, 0.
    EXPECT_EQ(blockPositions[blockPositions.size() - 2], "pos block 16");
    EXPECT_EQ(blockPositions.back(), "pos block 0");
}

TEST_F(Upgrade, RangeFrame_CarriesThePagesAsWritten) {
    WriteImage(MakeImage(PAGE_SIZE));
    WriteJob(255, 2);
    auto& printer = StartPrinter();
    OnUpgrade(s, comm, surface);
    ASSERT_TRUE(RunUntil([&] { return At(printer, 9600).size() >= 6; })) << Describe(printer);
    EXPECT_EQ(At(printer, 9600), (std::vector<std::uint8_t>{0x1B, 0x7D, 0x7B, 0xFF, 0x02, 0x56}));
    OnAbort(s, surface);
}

TEST_F(Upgrade, ImageShorterThanTheRange_IsPaddedWithErasedFlash) {
    // One and a half pages of image for pages 0..3: the rest of the bank
    // must be 0xFF, not what an earlier block left in the buffer.
    const auto image = MakeImage(PAGE_SIZE + PAGE_SIZE / 2 + 100);
    WriteImage(image);
    WriteJob(0, 3);
    auto& printer = StartPrinter();
    OnUpgrade(s, comm, surface);
    ASSERT_TRUE(RunToCompletion());
    ASSERT_TRUE(printer.WaitForUpgrades(1, 5s));
    EXPECT_TRUE(printer.Results().at(0).clean);
    EXPECT_EQ(At(printer, 115200), ExpectedTransfer(image, 0, 3));
}

TEST_F(Upgrade, JobHandedOver_IsSentFromTheHandedFilesNotTheFolder) {
    // The folder holds a job of its own; only the handed one may be sent.
    WriteJob(0, 3);
    WriteImage(MakeImage(4 * PAGE_SIZE));
    std::vector<std::uint8_t> image = MakeImage(8 * PAGE_SIZE);
    std::reverse(image.begin(), image.end());
    s.m_handedJob = HandedJob{"STATION.INI",
                              HandedFile("file=IMG.BIN\r\nfrom=4\r\nto=7\r\nport=0\r\n"),
                              HandedFile(std::string(image.begin(), image.end()))};
    auto& printer = StartPrinter();
    OnUpgrade(s, comm, surface);
    ASSERT_TRUE(RunToCompletion()) << Describe(printer);
    ASSERT_TRUE(printer.WaitForUpgrades(1, 5s));
    EXPECT_EQ(At(printer, 115200), ExpectedTransfer(image, 4, 7));
    const auto log = surface.Log();
    ASSERT_GE(log.size(), 2u);
    EXPECT_EQ(log[0], "log: STATION.INI");
    EXPECT_EQ(log[1], "log: IMG.BIN");
    // Nothing was said of a file that cannot be locked.
    for (const auto& line : log) EXPECT_EQ(line.find("锁"), std::string::npos) << line;
}

struct FaultCase {
    const char* what;
    std::function<void(sim::Options&)> inject;
    const char* statusSeen;  // shown on the way
    bool completes;
    const char* lastStatus;
    const char* reason;  // kept by the end: the completion, or the Abort while the fault stands
};

TEST_F(Upgrade, TableOfPrinterFaults_ShowTheirStatusAndGoOnOrStop) {
    const FaultCase cases[] = {
        {"flash bad before 0x03 (phase 3)", [](sim::Options& o) { o.flashBadBefore = 1; },
         facts::text::PROGRAMMING_FLASH_BAD, true, facts::text::COMPLETE, ""},
        {"unknown before 0x03 (phase 3)", [](sim::Options& o) { o.unknownBefore = 1; },
         facts::text::PROGRAMMING_UNKNOWN, true, facts::text::COMPLETE, ""},
        {"flash bad before last 0x03 (phase 5)", [](sim::Options& o) { o.flashBadBefore = 0; },
         facts::text::PROGRAMMING_FLASH_BAD, true, facts::text::COMPLETE, ""},
        {"flash bad instead of 0x05 (phase 4)", [](sim::Options& o) { o.flashBadInstead = 1; },
         facts::text::PROGRAMMED_FLASH_BAD, false, facts::text::PROGRAMMED_FLASH_BAD, "flash-fault"},
        {"unknown instead of 0x05 (phase 4)", [](sim::Options& o) { o.unknownInstead = 1; },
         facts::text::PROGRAMMED_UNKNOWN, false, facts::text::PROGRAMMED_UNKNOWN, "unknown-answer"},
        {"flash bad instead of last 0x05 (phase 6)", [](sim::Options& o) { o.flashBadInstead = 0; },
         facts::text::PROGRAMMING_FLASH_BAD, false, facts::text::PROGRAMMING_FLASH_BAD, "flash-fault"},
        {"unknown instead of last 0x05 (phase 6)", [](sim::Options& o) { o.unknownInstead = 0; },
         facts::text::PROGRAMMING_UNKNOWN, false, facts::text::PROGRAMMING_UNKNOWN, "unknown-answer"},
        {"0x03 and 0x05 in one event", [](sim::Options& o) { o.joined = 1; }, facts::text::DOWNLOADING,
         true, facts::text::COMPLETE, ""},
        {"0x03 and 0x05 of the last bank in one event", [](sim::Options& o) { o.joined = 0; },
         facts::text::PROGRAMMING, true, facts::text::COMPLETE, ""},
        {"several ready bytes", [](sim::Options& o) { o.multiReady = 3; }, facts::text::CONNECTED, true,
         facts::text::COMPLETE, ""},
    };
    const auto image = MakeImage(8 * PAGE_SIZE);
    WriteImage(image);
    WriteJob(0, 7);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        sim::Options options;
        c.inject(options);
        auto& printer = StartPrinter(options);
        surface.ShowStatus("");  // a fresh start for LastStatus
        OnUpgrade(s, comm, surface);
        if (c.completes) {
            ASSERT_TRUE(RunToCompletion()) << Describe(printer);
            ASSERT_TRUE(printer.WaitForUpgrades(1, 5s));
            EXPECT_EQ(printer.Results().at(0).findings, std::vector<std::string>{});
        } else {
            ASSERT_TRUE(RunUntilStatus(c.lastStatus)) << Describe(printer);
            // The tool keeps waiting (phase 4) or has ended the upgrade (phase 6).
        }
        const auto statuses = surface.Statuses();
        EXPECT_NE(std::find(statuses.begin(), statuses.end(), St(c.statusSeen)), statuses.end());
        EXPECT_EQ(LiveSenders(s) <= 1, true);
        // Ended (completed, or failed in the last phase), or still waiting
        // after the fault until the Abort ends it.
        const bool ended = !s.g_busy;
        if (ended) EXPECT_EQ(std::string(ReasonCode(s.m_endReason)), c.reason);
        OnAbort(s, surface);
        if (!ended) EXPECT_EQ(std::string(ReasonCode(s.m_endReason)), c.reason);
        StopSenders(s);
        ASSERT_TRUE(WaitForSenders(s, 10s));
    }
}

TEST_F(Upgrade, FaultInTheLastPhase_LeavesTheToolReady) {
    WriteImage(MakeImage(4 * PAGE_SIZE));
    WriteJob(0, 3);
    sim::Options o;
    o.flashBadInstead = 0;
    StartPrinter(o);
    OnUpgrade(s, comm, surface);
    ASSERT_TRUE(RunUntilStatus(facts::text::PROGRAMMING_FLASH_BAD));
    EXPECT_EQ(surface.Outcomes(), std::vector{UpgradeOutcome::Failed});
    EXPECT_EQ(s.g_phase, PHASE_IDLE);
    EXPECT_FALSE(s.g_busy);
    EXPECT_TRUE(comm.PortOpen());  // the port stays open

    StartPrinter();
    OnUpgrade(s, comm, surface);
    EXPECT_TRUE(RunToCompletion());
}

}  // namespace
}  // namespace kelvane::test
