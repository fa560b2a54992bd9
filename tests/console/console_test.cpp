#include <QElapsedTimer>
#include <QProcess>

#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <unistd.h>
#include <string>
#include <vector>

#include "tempdir.h"

namespace kelvane::test {
namespace {

constexpr int PAGE = 16384;

// The simulated printer as a process; its first line is the device.
class SimProcess {
public:
    explicit SimProcess(const QStringList& args = {}) {
        m_process.start(ZK7A_SIM_EXE, QStringList{"--ready-delay", "50"} + args);
        EXPECT_TRUE(m_process.waitForStarted(10000));
        EXPECT_TRUE(m_process.waitForReadyRead(10000));
        m_device = m_process.readLine().trimmed().toStdString();
    }
    ~SimProcess() {
        m_process.terminate();
        if (!m_process.waitForFinished(5000)) m_process.kill();
        m_process.waitForFinished(5000);
    }
    const std::string& Device() const { return m_device; }

private:
    QProcess m_process;
    std::string m_device;
};

class Console : public ::testing::Test {
protected:
    void WriteJob(int from, int to, int pages) {
        dir.Write("job.ini", "file=IMG.BIN\r\nfrom=" + std::to_string(from) + "\r\nto=" +
                                 std::to_string(to) + "\r\nport=0\r\n");
        std::string image(static_cast<std::size_t>(pages) * PAGE, '\0');
        for (std::size_t i = 0; i < image.size(); ++i) image[i] = static_cast<char>(i * 7 + i / 1024);
        dir.Write("IMG.BIN", image);
    }
    void Start(const QStringList& args) {
        kelvane.setWorkingDirectory(QString::fromStdString(dir.Path()));
        kelvane.start(KELVANE_EXE, args);
        ASSERT_TRUE(kelvane.waitForStarted(10000));
    }
    // Runs until exit; returns the exit status (-1 if it hung).
    int Finish(int timeoutMs = 60000) {
        if (!kelvane.waitForFinished(timeoutMs)) {
            kelvane.kill();
            kelvane.waitForFinished();
            return -1;
        }
        Collect();
        return kelvane.exitStatus() == QProcess::NormalExit ? kelvane.exitCode() : -1;
    }
    // Waits until a line equal to `line` has been printed.
    bool WaitForLine(const std::string& line, int timeoutMs = 30000) {
        QElapsedTimer t;
        t.start();
        while (t.elapsed() < timeoutMs) {
            Collect();
            for (const auto& l : lines)
                if (l == line) return true;
            kelvane.waitForReadyRead(200);
        }
        return false;
    }
    void Collect() {
        m_pending += kelvane.readAllStandardOutput().toStdString();
        std::size_t nl;
        while ((nl = m_pending.find('\n')) != std::string::npos) {
            lines.push_back(m_pending.substr(0, nl));
            m_pending.erase(0, nl + 1);
        }
    }
    // The lines in the forms scripts follow.
    std::vector<std::string> Display() const {
        std::vector<std::string> out;
        for (const auto& l : lines)
            for (const char* p : {"status: ", "bank: ", "log: ", "message: ", "error: ", "banks: "})
                if (l.rfind(p, 0) == 0) out.push_back(l);
        return out;
    }

    TempDir dir;
    QProcess kelvane;
    std::vector<std::string> lines;

private:
    std::string m_pending;
};

TEST_F(Console, CompleteUpgrade_ExitsZeroWithTheLinesOfTheRoad) {
    WriteJob(0, 7, 8);
    SimProcess sim({"--once"});
    Start({"--console", "--device", QString::fromStdString(sim.Device())});
    ASSERT_EQ(Finish(), 0) << kelvane.readAllStandardError().toStdString();
    const std::string device = "log: 串口：" + sim.Device() + "（由 --device 指定）";
    const std::vector<std::string> road = {
        "log: job.ini",
        "log: IMG.BIN",
        "status: 文件已打开，等待打印机响应...",
        "banks: 0/2",
        "log: COMini 9600opened",
        device,
        "status: 检测到打印机，调整连接速率...",
        "log: printer opened",
        "log: COMini 115200opened",
        device,
        "status: 115200bps连接成功，程序下载中...",
        "bank: 1",
        "log: 115200 connected",
        "status: 编程中...",
        "banks: 1/2",
        "status: 程序下载中...",
        "bank: 0",
        "status: 编程中...",
        "status: 升级完毕!",
        "bank: 0",
        "banks: 2/2",
        "banks: 0/2",
    };
    EXPECT_EQ(Display(), road);
}

TEST_F(Console, MissingJobFile_ExitsTwoWithTheMessage) {
    Start({"--console", "--device", "/dev/null"});
    EXPECT_EQ(Finish(), 2);
    EXPECT_EQ(Display(), (std::vector<std::string>{"log: ", "message: ini文件不存在或使用中!"}));
}

TEST_F(Console, InterruptDuringTheTransfer_AbortsAndExitsOne) {
    WriteJob(0, 7, 8);
    SimProcess sim({"--baud", "115200"});
    Start({"--console", "--device", QString::fromStdString(sim.Device())});
    ASSERT_TRUE(WaitForLine("log: 115200 connected"));
    ::kill(static_cast<pid_t>(kelvane.processId()), SIGINT);
    EXPECT_EQ(Finish(), 1);
    EXPECT_EQ(Display().back(), "status: 升级被中止。");
}

// A closed terminal sends SIGHUP: Abort, as Ctrl-C, not a silent end that
// leaves the port's lock and no status.
TEST_F(Console, HangUpOfTheTerminalDuringTheTransfer_AbortsAndExitsOne) {
    WriteJob(0, 7, 8);
    SimProcess sim({"--baud", "115200"});
    Start({"--console", "--device", QString::fromStdString(sim.Device())});
    ASSERT_TRUE(WaitForLine("log: 115200 connected"));
    ::kill(static_cast<pid_t>(kelvane.processId()), SIGHUP);
    EXPECT_EQ(Finish(), 1);
    EXPECT_EQ(Display().back(), "status: 升级被中止。");
}

// Standard output closed under it (`kelvane ... | head -n 3`): the upgrade
// goes on and the exit status says how it ended.
TEST_F(Console, StandardOutputClosedEarly_TheUpgradeStillCompletes) {
    WriteJob(0, 7, 8);
    SimProcess sim({"--once"});
    QProcess shell;
    shell.setWorkingDirectory(QString::fromStdString(dir.Path()));
    shell.start("bash", {"-c", QString("\"$0\" --console --device \"$1\" | head -n 3 >/dev/null; "
                                       "exit ${PIPESTATUS[0]}"),
                         KELVANE_EXE, QString::fromStdString(sim.Device())});
    ASSERT_TRUE(shell.waitForFinished(60000));
    EXPECT_EQ(shell.exitCode(), 0) << "128 + 13 is SIGPIPE";
}

TEST_F(Console, TimeoutWithAPrinterThatFallsSilent_ExitsOne) {
    WriteJob(0, 7, 8);
    SimProcess sim({"--silent-after", "1"});
    Start({"--console", "--timeout", "1", "--device", QString::fromStdString(sim.Device())});
    EXPECT_EQ(Finish(), 1);
    EXPECT_EQ(Display().back(), "status: 升级被中止。");
}

// Wake-up frames are no progress: a printer that never answers (wrong port,
// not in its loader) ends at the timeout, though a frame goes out every 2 s.
TEST_F(Console, TimeoutWhileThePrinterNeverAnswers_ExitsOne) {
    WriteJob(0, 3, 4);
    SimProcess sim({"--wake-after", "1000"});
    Start({"--console", "--timeout", "3", "--device", QString::fromStdString(sim.Device())});
    EXPECT_EQ(Finish(30000), 1);
    const auto display = Display();
    ASSERT_FALSE(display.empty());
    EXPECT_EQ(display.back(), "status: 升级被中止。");
    EXPECT_NE(std::find(lines.begin(), lines.end(), "timeout: no progress for 3 s"), lines.end());
}

// A bank answered with its 0x05 twice: the upgrade goes on, the bank counts once.
TEST_F(Console, BankAnsweredWithItsReadyTwice_CompletesCountingItOnce) {
    WriteJob(0, 7, 8);
    SimProcess sim({"--once", "--ready-twice", "1"});
    Start({"--console", "--timeout", "20", "--device", QString::fromStdString(sim.Device())});
    ASSERT_EQ(Finish(), 0) << kelvane.readAllStandardError().toStdString();
    const auto display = Display();
    EXPECT_EQ(std::count(display.begin(), display.end(), "banks: 1/2"), 1);
    EXPECT_EQ(std::count(display.begin(), display.end(), "status: 程序下载中..."), 1);
    EXPECT_EQ(display.back(), "banks: 0/2");
}

// An upgrade the printer does not complete never exits 0.
TEST_F(Console, UpgradeThatFails_ExitsOneWithItsStatus) {
    const struct {
        QStringList sim;
        std::vector<std::string> last;  // the last display line, one of these
    } cases[] = {
        {{"--once", "--flash-bad-instead", "0"}, {"status: 编程中,闪存坏，从试。"}},
        {{"--once", "--unknown-instead", "0"}, {"status: 编程中,未知打印机状态！"}},
        // The hang-up is seen on the line, or by the write that meets it first.
        {{"--once", "--hangup-after-blocks", "70"},
         {"status: 串口连接中断，升级停止。", "status: 串口写入失败，升级停止。"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.sim.join(' ').toStdString());
        lines.clear();
        WriteJob(0, 7, 8);
        SimProcess sim(c.sim);
        Start({"--console", "--timeout", "20", "--device", QString::fromStdString(sim.Device())});
        EXPECT_EQ(Finish(), 1) << kelvane.readAllStandardError().toStdString();
        const auto display = Display();
        ASSERT_FALSE(display.empty());
        EXPECT_NE(std::find(c.last.begin(), c.last.end(), display.back()), c.last.end())
            << display.back();
    }
}

struct CommandLineCase {
    QStringList args;
    int status;
    const char* output;  // expected in stdout or stderr
};

TEST_F(Console, CommandLine_HelpVersionAndErrors) {
    const CommandLineCase cases[] = {
        {{"--help"}, 0, "Usage: kelvane"},
        {{"--version"}, 0, "2.001"},
        {{"--bogus"}, 2, "unknown option '--bogus'"},
        {{"--console", "--timeout", "x"}, 2, "--timeout"},
        {{"--console", "/no/such/folder"}, 2, "cannot change to folder"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.args.join(' ').toStdString());
        QProcess p;
        p.start(KELVANE_EXE, c.args);
        ASSERT_TRUE(p.waitForFinished(10000));
        EXPECT_EQ(p.exitCode(), c.status);
        const std::string all = (p.readAllStandardOutput() + p.readAllStandardError()).toStdString();
        EXPECT_NE(all.find(c.output), std::string::npos) << all;
    }
}

TEST_F(Console, FolderArgument_FindsTheJobThere) {
    WriteJob(0, 3, 4);
    SimProcess sim({"--once"});
    kelvane.start(KELVANE_EXE, {"--console", "--device", QString::fromStdString(sim.Device()),
                                QString::fromStdString(dir.Path())});
    ASSERT_TRUE(kelvane.waitForStarted(10000));
    EXPECT_EQ(Finish(), 0);
    EXPECT_EQ(Display().front(), "log: job.ini");
}

// A job folder on a network file system: NFS locks a file exclusively only
// through a descriptor open for writing, a mount without a lock service not
// at all. The job still runs, and the log says when it could not be locked.
TEST_F(Console, JobFolderOnANetworkFileSystem_RunsAndSaysWhatItCouldNotLock) {
    const struct {
        const char* mode;
        bool lockedOut;  // the log says the files are not locked
    } cases[] = {{"nfs", false}, {"nolock", true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.mode);
        lines.clear();
        WriteJob(0, 3, 4);
        SimProcess sim({"--once"});
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("LD_PRELOAD", NFS_FLOCK_LIB);
        env.insert("KELVANE_TEST_FLOCK", c.mode);
        env.insert("ASAN_OPTIONS", "verify_asan_link_order=0");  // the preloaded library comes first
        kelvane.setProcessEnvironment(env);
        Start({"--console", "--timeout", "20", "--device", QString::fromStdString(sim.Device())});
        EXPECT_EQ(Finish(), 0) << kelvane.readAllStandardError().toStdString();
        const auto display = Display();
        const auto notLocked = std::count_if(display.begin(), display.end(), [](const std::string& l) {
            return l.rfind("log: ", 0) == 0 && l.find("无法锁定") != std::string::npos;
        });
        EXPECT_EQ(notLocked, c.lockedOut ? 2 : 0);  // the job file and the image
        if (c.lockedOut) {
            for (const char* line : {"log: job.ini：所在文件夹的文件系统无法锁定此文件，无法防止另一个 Kelvane 同时使用。",
                                     "log: IMG.BIN：所在文件夹的文件系统无法锁定此文件，无法防止另一个 Kelvane 同时使用。"})
                EXPECT_EQ(std::count(display.begin(), display.end(), line), 1) << line;
        }
    }
}

// A relative --device means a path from where the tool was started, not
// from inside FOLDER.
TEST_F(Console, RelativeDeviceWithAFolder_IsFoundFromTheStartingDirectory) {
    WriteJob(0, 3, 4);
    SimProcess sim({"--once"});
    TempDir start;
    ASSERT_EQ(::symlink(sim.Device().c_str(), start.File("printer").c_str()), 0);
    kelvane.setWorkingDirectory(QString::fromStdString(start.Path()));
    kelvane.start(KELVANE_EXE, {"--console", "--device", "./printer", QString::fromStdString(dir.Path())});
    ASSERT_TRUE(kelvane.waitForStarted(10000));
    EXPECT_EQ(Finish(), 0) << kelvane.readAllStandardError().toStdString();
}

}  // namespace
}  // namespace kelvane::test
