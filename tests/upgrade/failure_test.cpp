// Upgrade commands that are refused: what the operator sees, and the state
// they leave.
#include <sys/stat.h>

#include "../serial/pty.h"
#include "upgradefixture.h"

namespace kelvane::test {
namespace {

class Refused : public UpgradeFixture {};

struct RefusalCase {
    const char* what;
    std::function<void(Refused&)> arrange;
    std::string box;  // "message: ..." or "error: ..." (prefix match)
    bool jobOpen;
    bool imageOpen = false;
};

TEST_F(Refused, TableOfFailures_ShowTheBoxAndLeaveTheToolReady) {
    const RefusalCase cases[] = {
        {"no job file", [](Refused&) {}, std::string("message: ") + facts::text::JOB_MISSING, false},
        {"image missing", [](Refused& t) { t.WriteJob(0, 3, "NONE.BIN"); },
         std::string("message: ") + facts::text::IMAGE_MISSING, true},
        {"image is a FIFO",
         [](Refused& t) {
             t.WriteJob(0, 3, "FIFO.BIN");
             ::mkfifo(t.dir.File("FIFO.BIN").c_str(), 0600);
         },
         std::string("message: ") + facts::text::IMAGE_MISSING, true},
        {"key missing",
         [](Refused& t) { t.dir.Write("job.ini", "file=IMG.BIN\r\nfrom=0\r\nto=3\r\n"); },
         "message: ini文件缺少port项", true},
        {"name too long",
         [](Refused& t) { t.WriteJob(0, 3, "ABCDEFGHIJKLMNOPQRST.BIN"); },
         "message: 文件名超过19个字符", true},
        {"port cannot be opened",
         [](Refused& t) {
             t.WriteJob(0, 3);
             t.WriteImage(MakeImage(PAGE_SIZE));
             t.comm.SetDeviceOverride(t.dir.File("no-such-tty"));
         },
         "error: ", true, true},  // both files stay open, as before the port was tried
        {"handed job is no file",
         [](Refused& t) {
             t.s.m_handedJob = HandedJob{"STATION.INI", t.HandedPipe(),
                                         t.HandedFile(std::string(PAGE_SIZE, 'x'))};
         },
         std::string("message: ") + facts::text::JOB_MISSING, false},
        {"handed image is no file",
         [](Refused& t) {
             t.s.m_handedJob = HandedJob{
                 "STATION.INI", t.HandedFile("file=IMG.BIN\r\nfrom=0\r\nto=3\r\nport=0\r\n"),
                 t.HandedPipe()};
         },
         std::string("message: ") + facts::text::IMAGE_MISSING, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        for (const auto& entry : std::filesystem::directory_iterator(dir.Path()))
            std::filesystem::remove_all(entry.path());  // the working directory itself stays
        s.m_handedJob.reset();
        c.arrange(*this);
        const auto before = surface.Calls().size();
        const auto endsBefore = surface.Outcomes().size();
        OnUpgrade(s, comm, surface);
        const auto calls = surface.Calls();
        std::vector<std::string> boxes;
        for (std::size_t i = before; i < calls.size(); ++i)
            if (calls[i].rfind("message: ", 0) == 0 || calls[i].rfind("error: ", 0) == 0)
                boxes.push_back(calls[i]);
        ASSERT_EQ(boxes.size(), 1u);
        EXPECT_EQ(boxes[0].rfind(c.box, 0), 0u) << boxes[0];
        const auto ends = surface.Outcomes();
        ASSERT_EQ(ends.size(), endsBefore + 1);
        EXPECT_EQ(ends.back(), UpgradeOutcome::Refused);
        EXPECT_FALSE(s.g_busy);
        EXPECT_FALSE(s.g_wakeRunning);
        EXPECT_EQ(s.g_programFile.IsOpen(), c.imageOpen);
        EXPECT_EQ(s.g_jobFile.IsOpen(), c.jobOpen);
        EXPECT_EQ(LiveSenders(s), 0);
    }
}

TEST_F(Refused, NoJobFile_LogsAnEmptyLine) {
    OnUpgrade(s, comm, surface);
    EXPECT_EQ(surface.Log(), std::vector<std::string>{"log: "});
}

TEST_F(Refused, PortThatCannotBeOpened_NamesTheDeviceAndAllowsAnotherTry) {
    WriteJob(0, 3);
    WriteImage(MakeImage(4 * PAGE_SIZE));
    comm.SetDeviceOverride(dir.File("no-such-tty"));
    OnUpgrade(s, comm, surface);
    const auto errors = surface.Calls("error: ");
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_NE(errors[0].find("no-such-tty"), std::string::npos);
    EXPECT_FALSE(s.g_busy);
    // Once the box is gone the log still names the device and the cause.
    EXPECT_EQ(surface.Calls("log: 串口设备 "),
              std::vector<std::string>{"log: 串口设备 " + dir.File("no-such-tty") +
                                       " 不存在，请检查打印机电缆是否插好。"});

    StartPrinter();
    OnUpgrade(s, comm, surface);  // not "busy"
    EXPECT_TRUE(surface.Calls("message: ").empty());
    EXPECT_TRUE(RunToCompletion());
}

TEST_F(Refused, UpgradeWhileRunning_LogsTheJobAndSaysBusy) {
    WriteJob(0, 3);
    WriteImage(MakeImage(4 * PAGE_SIZE));
    sim::Options o;
    o.wakeAfter = 1000000;  // never answers
    StartPrinter(o);
    OnUpgrade(s, comm, surface);
    ASSERT_TRUE(s.g_busy);
    const auto calls = surface.Calls().size();
    OnUpgrade(s, comm, surface);
    const auto after = surface.Calls();
    EXPECT_EQ(std::vector<std::string>(after.begin() + calls, after.end()),
              (std::vector<std::string>{"log: job.ini", std::string("message: ") + facts::text::BUSY}));
    EXPECT_TRUE(s.g_busy);
    EXPECT_TRUE(surface.Outcomes().empty());  // the running upgrade has not ended
    EXPECT_EQ(LiveSenders(s), 1);
    OnAbort(s, surface);
}

// A range frame that cannot be written ends the upgrade like any failed
// write: no switch to 115200 for a printer that was never told the range.
TEST_F(Refused, RangeFrameWriteFails_EndsTheUpgradeWithoutSwitching) {
    WriteJob(0, 3);
    WriteImage(MakeImage(4 * PAGE_SIZE));
    Pty line;
    comm.SetDeviceOverride(line.SlavePath());
    OnUpgrade(s, comm, surface);
    ASSERT_EQ(line.Receive(3), "\x1B\x7D\x7B");
    comm.SetPortOpen(false);  // the write of the range frame will fail
    OnPrinterReply(s, "\x05");
    EXPECT_EQ(surface.LastStatus(), facts::text::WRITE_FAILED);
    EXPECT_EQ(surface.Outcomes(), std::vector{UpgradeOutcome::Failed});
    EXPECT_EQ(surface.Calls("log: 串口 "),
              std::vector<std::string>{"log: 串口 " + line.SlavePath() + " 写入失败。"});
    EXPECT_EQ(surface.Calls("log: COMini 115200opened").size(), 0u);
    EXPECT_FALSE(comm.PortOpen());
    EXPECT_FALSE(s.g_busy);
    EXPECT_EQ(s.g_phase, PHASE_IDLE);
    EXPECT_TRUE(RunUntil([&] { return LiveSenders(s) == 0; }, 5s));
}

TEST_F(Refused, LineHungUpMidBank_EndsTheUpgradeWithAStatus) {
    WriteJob(0, 7);
    WriteImage(MakeImage(8 * PAGE_SIZE));
    sim::Options o;
    o.hangupAfterBlocks = 20;
    const std::string device = StartPrinter(o).SlavePath();
    OnUpgrade(s, comm, surface);
    ASSERT_TRUE(RunUntil([&] {
        const auto st = surface.LastStatus();
        return st == facts::text::LINE_FAILED || st == facts::text::WRITE_FAILED;
    })) << surface.LastStatus();
    EXPECT_EQ(surface.Outcomes(), std::vector{UpgradeOutcome::Failed});
    // Whichever saw the hang-up first, the log names the device and the cause, once.
    RunUntil([] { return false; }, 100ms);
    const auto causes = surface.Calls("log: 串口 " + device + " 连接中断：");
    EXPECT_EQ(causes.size(), 1u) << surface.LastStatus();
    EXPECT_FALSE(s.g_busy);
    EXPECT_TRUE(RunUntil([&] { return LiveSenders(s) == 0; }, 5s));
}

}  // namespace
}  // namespace kelvane::test
