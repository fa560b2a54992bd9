#include <QCryptographicHash>
#include <QJsonDocument>
#include <QJsonObject>
#include <QElapsedTimer>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <csignal>
#include <cstdint>
#include <fstream>
#include <functional>
#include <iterator>
#include <optional>
#include <regex>
#include <sstream>
#include <unistd.h>
#include <string>
#include <thread>
#include <vector>

#include "../../serial/pty.h"
#include "protocolfacts.h"
#include "consolefixture.h"
#include "jsonschema.h"
#include "tempdir.h"

namespace kelvane::test {
namespace {

TEST_F(Console, CompleteUpgrade_ExitsZeroWithTheLinesOfTheRoad) {
    WriteJob(0, 7, 8);
    SimProcess sim({"--once"});
    Start({"--console", "--device", QString::fromStdString(sim.Device())});
    ASSERT_EQ(Finish(), 0) << Shown();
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

    // What went out is the start of the transfer; the summary says how much.
    const auto summary = Summary();
    ASSERT_EQ(summary.size(), 7u);
    std::size_t bytes = 0;
    ASSERT_EQ(std::sscanf(summary[2].c_str(), "summary: bytes %zu", &bytes), 1) << summary[2];
    const auto transfer = facts::Transfer(image, 0, 7);
    ASSERT_LT(bytes, transfer.size());
    EXPECT_TRUE(std::regex_match(summary[1], std::regex("summary: banks [01]/2"))) << summary[1];
    ExpectSummary(summary, "aborted", summary[1].substr(std::string("summary: banks ").size()),
                  std::vector<std::uint8_t>(transfer.begin(), transfer.begin() + bytes), "interrupted");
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

// Blocks handed to the port are progress: a printer on a real line takes
// about 5.7 s for a bank at 115200 baud and answers nothing meanwhile, and
// that is no reason to stop at a timeout of 4 s.
TEST_F(Console, TimeoutShorterThanABanksLineTime_ThePacedUpgradeCompletes) {
    WriteJob(0, 3, 4);
    SimProcess sim({"--once", "--baud", "115200"});
    Start({"--console", "--timeout", "4", "--device", QString::fromStdString(sim.Device())});
    ASSERT_EQ(Finish(), 0) << kelvane.readAllStandardError().toStdString();
    EXPECT_EQ(std::find(lines.begin(), lines.end(), "timeout: no progress for 4 s"), lines.end());
    ExpectSummary(Summary(), "completed", "1/1", facts::Transfer(image, 0, 3));
}

// A reader that stops reading the output (Ctrl-S on a terminal, a stopped
// watcher) for longer than --timeout: the upgrade does not wait for it, and
// the timeout counts only the printer's silence. What could not be kept for
// the reader is said when it reads again.
TEST_F(Console, OutputNotReadForLongerThanTheTimeout_TheUpgradeCompletes) {
    const struct {
        int pages;
        QStringList sim;
        const char* banks;
        bool dropped;  // more trace than is kept for a reader who takes nothing
    } cases[] = {
        // On a paced line: 3 banks, about 17 s; the trace fills the pipe in about 6 s.
        {12, {"--baud", "115200"}, "3/3", false},
        // At full speed: 64 banks, 280 KB of trace in about 4 s.
        {256, {}, "64/64", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.pages);
        Reset();
        WriteJob(0, c.pages - 1, c.pages);
        const std::string flash = dir.File("flash.bin");
        SimProcess sim(QStringList{"--once", "--flash-out", QString::fromStdString(flash)} + c.sim);
        // Pipes of one page: the output stops being taken after 4 KiB.
        kelvane.setChildProcessModifier([] {
            ::fcntl(STDOUT_FILENO, F_SETPIPE_SZ, 4096);
            ::fcntl(STDERR_FILENO, F_SETPIPE_SZ, 4096);
        });
        // The first wake-up goes out 2 s after the start: the printer's first answer comes after it.
        Start({"--console", "-v", "--timeout", "3", "--device", QString::fromStdString(sim.Device())});
        // Nothing is read meanwhile.
        std::this_thread::sleep_for(std::chrono::seconds(10));
        ASSERT_EQ(Finish(), 0) << kelvane.readAllStandardError().toStdString();
        EXPECT_EQ(std::find(lines.begin(), lines.end(), "timeout: no progress for 3 s"), lines.end());
        ExpectSummary(Summary(), "completed", c.banks, facts::Transfer(image, 0, c.pages - 1));
        EXPECT_EQ(Flash(flash, c.pages), ImageAsFlashed());
        const auto err = ErrLines();
        const auto notes = WithPrefix(err, "note: ");
        if (c.dropped) {
            const std::regex note("note: [0-9]+ lines dropped: the terminal did not take them");
            ASSERT_FALSE(notes.empty());
            for (const auto& n : notes) EXPECT_TRUE(std::regex_match(n, note)) << n;
        }
        kelvane.close();
    }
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

// An upgrade the printer does not complete never exits 0, and its log names
// the device and the cause.
TEST_F(Console, UpgradeThatFails_ExitsOneWithItsStatusAndItsCause) {
    const struct {
        QStringList sim;
        std::vector<std::string> last;  // the last display line, one of these
        std::string cause;              // the start of the log line, after the device
    } cases[] = {
        {{"--once", "--flash-bad-instead", "0"}, {"status: 编程中,闪存坏，从试。"}, "log: 打印机（%D）：编程中,闪存坏，从试。"},
        {{"--once", "--unknown-instead", "0"}, {"status: 编程中,未知打印机状态！"}, "log: 打印机（%D）：编程中,未知打印机状态！"},
        // The hang-up is seen on the line, or by the write that meets it first.
        {{"--once", "--hangup-after-blocks", "70"},
         {"status: 串口连接中断，升级停止。", "status: 串口写入失败，升级停止。"},
         "log: 串口 %D 连接中断："},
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
        const std::string cause = std::regex_replace(c.cause, std::regex("%D"), sim.Device());
        EXPECT_EQ(std::count_if(lines.begin(), lines.end(),
                                [&](const std::string& l) { return l.rfind(cause, 0) == 0; }),
                  1)
            << cause;
    }
}

// A printer that answers a flash fault for a bank and then falls silent has
// failed with that fault: the timeout ends the wait, not the story.
TEST_F(Console, TimeoutAfterAFlashFault_FailsWithThatFault) {
    WriteJob(0, 7, 8);
    SimProcess sim({"--flash-bad-instead", "1"});
    Start({"--console", "--timeout", "3", "--device", QString::fromStdString(sim.Device())});
    EXPECT_EQ(Finish(), 1);
    const auto display = Display();
    ASSERT_FALSE(display.empty());
    EXPECT_EQ(display.back(), "status: 编程完毕，闪存坏，从试！");
    EXPECT_NE(std::find(lines.begin(), lines.end(), "timeout: no progress for 3 s"), lines.end());
    EXPECT_NE(std::find(lines.begin(), lines.end(), "summary: outcome failed"), lines.end());
    EXPECT_EQ(std::count(lines.begin(), lines.end(),
                         "log: 打印机（" + sim.Device() + "）：编程完毕，闪存坏，从试！"),
              1);
}

// --json with one printer: the document of several printers with one in
// it, alone on standard output; the lines go to standard error.
TEST_F(Console, Json_OnePrinterADocumentOfSchemaOneWithItsOutcomeAndReason) {
    const struct {
        const char* what;
        QStringList sim;      // none: no printer, the device does not exist
        QStringList args;
        int status;
        const char* outcome;
        const char* reason;  // "": null
        std::string text;
        int banksDone;
    } cases[] = {
        {"completed", {"--once"}, {}, 0, "completed", "", "升级完毕!", 2},
        {"flash fault", {"--flash-bad-instead", "1"}, {"--timeout", "3"}, 1, "failed", "flash-fault",
         "编程完毕，闪存坏，从试！", 0},
        {"silent", {"--wake-after", "1000000"}, {"--timeout", "1"}, 1, "aborted", "no-answer", "升级被中止。", 0},
        {"no such port", {}, {}, 2, "refused", "port-not-found",
         "串口设备 " + dir.File("nothing") + " 不存在，请检查打印机电缆是否插好。", 0},
    };
    WriteJob(0, 7, 8);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Reset();
        std::optional<SimProcess> sim;
        if (!c.sim.isEmpty()) sim.emplace(c.sim);
        const std::string device = sim ? sim->Device() : dir.File("nothing");
        Start(QStringList{"--console", "--json", "--device", QString::fromStdString(device)} + c.args);
        EXPECT_EQ(Finish(), c.status) << Shown();
        std::string json;
        for (const auto& l : lines) json += l + "\n";
        EXPECT_EQ(SchemaProblems(QByteArray::fromStdString(json)), std::vector<std::string>{}) << json;
        const QJsonObject doc = QJsonDocument::fromJson(QByteArray::fromStdString(json)).object();
        EXPECT_EQ(doc["kind"], "upgrade");
        EXPECT_EQ(doc["job"], "job.ini");
        EXPECT_EQ(doc["image"], "IMG.BIN");
        ASSERT_EQ(doc["printers"].toArray().size(), 1) << json;
        const QJsonObject p = doc["printers"].toArray()[0].toObject();
        EXPECT_EQ(p["device"].toString().toStdString(), device);
        EXPECT_EQ(p["outcome"], c.outcome);
        EXPECT_EQ(p["reason"], *c.reason ? QJsonValue(c.reason) : QJsonValue(QJsonValue::Null));
        EXPECT_EQ(p["text"].toString().toStdString(), c.text);
        EXPECT_EQ(p["banks_done"], c.banksDone);
        EXPECT_EQ(p["banks"], 2);
        EXPECT_TRUE(p["time_s"].isDouble());
        // The lines as without --json, on standard error.
        const auto err = ErrLines();
        EXPECT_NE(std::find(err.begin(), err.end(), std::string("summary: outcome ") + c.outcome), err.end());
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
        {{"--version"}, 0, "kelvane 2.0.1 "},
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

// The summary says what went into the printer: the bytes and the SHA-256 of
// exactly the blocks and checksums sent at 115200 baud; and without a
// terminal the progress comes as at most eleven lines, the last at 100 %.
TEST_F(Console, CompleteUpgrade_EndsWithTheSummaryOfWhatWentIntoThePrinter) {
    const struct {
        int from, to, pages;
        const char* banks;
    } cases[] = {{0, 7, 8, "2/2"}, {2, 5, 8, "2/2"}, {1, 1, 4, "1/1"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.from) + "-" + std::to_string(c.to));
        Reset();
        WriteJob(c.from, c.to, c.pages);
        SimProcess sim({"--once"});
        Start({"--console", "--timeout", "20", "--device", QString::fromStdString(sim.Device())});
        ASSERT_EQ(Finish(), 0) << kelvane.readAllStandardError().toStdString();
        const auto summary = Summary();
        ASSERT_GE(lines.size(), summary.size());
        EXPECT_EQ(std::vector<std::string>(lines.end() - 6, lines.end()), summary) << "the last lines";
        ExpectSummary(summary, "completed", c.banks, facts::Transfer(image, c.from, c.to));

        const auto err = ErrLines();
        const auto progress = WithPrefix(err, "progress: ");
        EXPECT_EQ(progress.size(), err.size()) << "nothing but progress lines";
        ASSERT_FALSE(progress.empty());
        EXPECT_LE(progress.size(), 11u);
        const int blocks = (c.to - c.from + 1) * facts::PAGE / facts::BLOCK;
        EXPECT_EQ(progress.back(),
                  "progress: 100% (" + std::to_string(blocks) + "/" + std::to_string(blocks) + " blocks)");
        kelvane.close();
    }
}

// An upgrade that never starts is summarised too: nothing went out.
TEST_F(Console, RefusedUpgrade_SummarisesThatNothingWasSent) {
    const struct {
        bool job;
        const char* device;
        const char* box;  // the start of the box line
        const char* reason;
    } cases[] = {
        {false, "/dev/null", "message: ini文件不存在或使用中!", "job-refused"},
        {true, "/no/such/device", "error: ", "port-not-found"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.device);
        Reset();
        if (c.job) WriteJob(0, 3, 4);
        Start({"--console", "--device", c.device});
        EXPECT_EQ(Finish(), 2);
        const auto display = Display();
        ASSERT_FALSE(display.empty());
        EXPECT_NE(std::find_if(display.begin(), display.end(),
                               [&](const std::string& l) { return l.rfind(c.box, 0) == 0; }),
                  display.end());
        ExpectSummary(Summary(), "refused", c.job ? "0/1" : "0/0", {}, c.reason);
    }
}

// -q: the summary and what went wrong (boxes, the timeout), nothing else on
// either stream.
TEST_F(Console, Quiet_PrintsOnlyTheSummaryAndWhatWentWrong) {
    const struct {
        bool job;
        QStringList sim;
        QStringList args;
        int status;
        std::vector<std::string> before;  // the lines before the summary
        std::size_t summaryLines;          // with the reason when it did not complete
    } cases[] = {
        {true, {"--once"}, {}, 0, {}, 6},
        {false, {"--once"}, {}, 2, {"message: ini文件不存在或使用中!"}, 7},
        {true, {"--wake-after", "1000"}, {"--timeout", "1"}, 1, {"timeout: no progress for 1 s"}, 7},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.args.join(' ').toStdString() + " " + std::to_string(c.status));
        Reset();
        if (c.job) WriteJob(0, 3, 4);
        SimProcess sim(c.sim);
        Start(QStringList{"--console", "-q", "--device", QString::fromStdString(sim.Device())} + c.args);
        EXPECT_EQ(Finish(), c.status);
        std::vector<std::string> expected = c.before;
        const auto summary = Summary();
        expected.insert(expected.end(), summary.begin(), summary.end());
        EXPECT_EQ(lines, expected);
        EXPECT_EQ(summary.size(), c.summaryLines);
        EXPECT_EQ(ErrLines(), std::vector<std::string>{});
        kelvane.close();
        ::unlink(dir.File("job.ini").c_str());
    }
}

// -v: every write and read on the line, with its time since Upgrade and its
// speed, on standard error; standard output is as without it.
TEST_F(Console, Verbose_TracesTheLineOnStandardError) {
    WriteJob(0, 3, 4);
    SimProcess sim({"--once"});
    Start({"--console", "-v", "--timeout", "20", "--device", QString::fromStdString(sim.Device())});
    ASSERT_EQ(Finish(), 0) << kelvane.readAllStandardError().toStdString();
    const std::regex form(R"(trace: \+([0-9]+\.[0-9]) ms ([0-9]+) ([<>]) (.*))");
    struct Entry {
        double ms;
        std::string baud, direction, bytes;
    };
    std::vector<Entry> trace;
    for (const auto& l : WithPrefix(ErrLines(), "trace: ")) {
        std::smatch m;
        ASSERT_TRUE(std::regex_match(l, m, form)) << l;
        trace.push_back({std::stod(m[1]), m[2], m[3], m[4]});
    }
    ASSERT_FALSE(trace.empty());
    for (std::size_t i = 1; i < trace.size(); ++i) EXPECT_GE(trace[i].ms, trace[i - 1].ms);

    const auto transfer = facts::Transfer(image, 0, 3);
    const std::vector<std::uint8_t> range = {0x00, 0x03, facts::RANGE_END};
    const std::vector<std::uint8_t> firstBytes(transfer.begin(), transfer.begin() + 8);
    const std::vector<std::uint8_t> checksum(transfer.end() - 2, transfer.end());
    const std::string block = Hex(firstBytes) + " ... (" + std::to_string(facts::BLOCK) + " bytes)";
    auto count = [&](const std::string& baud, const std::string& direction, const std::string& bytes) {
        return std::count_if(trace.begin(), trace.end(), [&](const Entry& e) {
            return e.baud == baud && e.direction == direction && e.bytes == bytes;
        });
    };
    EXPECT_EQ(trace.front().baud, "9600");
    EXPECT_EQ(trace.front().bytes, Hex(facts::WAKE_FRAME));  // the wake-up frame comes first,
    EXPECT_GE(trace.front().ms, static_cast<double>(facts::WAKE_PERIOD.count()));  // after 2 s
    EXPECT_GE(count("9600", "<", Hex({facts::READY})), 1);
    EXPECT_EQ(count("9600", ">", Hex(range)), 1);
    EXPECT_GE(count("115200", "<", Hex({facts::READY})), 1);  // ready for the first block
    const auto lastAnswer = std::find_if(trace.rbegin(), trace.rend(), [](const Entry& e) {
        return e.baud == "115200" && e.direction == "<";
    });
    ASSERT_NE(lastAnswer, trace.rend());
    EXPECT_TRUE(lastAnswer->bytes.ends_with(Hex({facts::READY}))) << "the bank programmed";
    EXPECT_EQ(count("115200", ">", block), 1);                 // the first block
    EXPECT_EQ(count("115200", ">", Hex(checksum)), 1);
    const auto blocks = std::count_if(trace.begin(), trace.end(), [](const Entry& e) {
        return e.baud == "115200" && e.direction == ">" && e.bytes.ends_with("(1024 bytes)");
    });
    EXPECT_EQ(blocks, 4 * facts::PAGE / facts::BLOCK);
    EXPECT_EQ(Summary().size(), 6u);
}

// --log appends each run's trace and summary, in a file of its owner's
// alone; a relative FILE is taken from where the tool was started.
TEST_F(Console, Log_AppendsTheTraceAndTheSummaryOfEveryRun) {
    TempDir logs;
    const std::string logFile = logs.File("service.log");
    for (int run = 0; run < 2; ++run) {
        SCOPED_TRACE(run);
        Reset();
        WriteJob(0, 3, 4);
        SimProcess sim({"--once"});
        if (run == 0) {
            Start({"--console", "--log", QString::fromStdString(logFile), "--device",
                   QString::fromStdString(sim.Device())});
        } else {
            kelvane.setWorkingDirectory(QString::fromStdString(logs.Path()));
            kelvane.start(KELVANE_EXE, {"--console", "--log=service.log", "--device",
                                        QString::fromStdString(sim.Device()),
                                        QString::fromStdString(dir.Path())});
            ASSERT_TRUE(kelvane.waitForStarted(10000));
        }
        ASSERT_EQ(Finish(), 0) << kelvane.readAllStandardError().toStdString();
        EXPECT_TRUE(WithPrefix(ErrLines(), "trace: ").empty()) << "the trace goes to the file only";
        kelvane.close();
    }
    std::ifstream in(logFile);
    std::stringstream text;
    text << in.rdbuf();
    const auto logged = SplitLines(text.str());
    const auto summaries = WithPrefix(logged, "summary: ");
    const auto trace = WithPrefix(logged, "trace: ");
    EXPECT_EQ(summaries.size() + trace.size(), logged.size()) << "nothing else";
    EXPECT_EQ(std::count(summaries.begin(), summaries.end(), "summary: outcome completed"), 2);
    EXPECT_EQ(summaries.size(), 12u);
    const std::string wake = "9600 > " + Hex(facts::WAKE_FRAME);
    EXPECT_EQ(std::count_if(trace.begin(), trace.end(),
                            [&](const std::string& l) { return l.ends_with(wake); }),
              2);
    struct stat st {};
    ASSERT_EQ(::stat(logFile.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
}

// A log that cannot be written, or that another user could have put in its
// place, is refused before the job is even looked at.
TEST_F(Console, LogThatCannotBeOpened_IsRefusedBeforeAnythingStarts) {
    TempDir logs;
    const std::string target = logs.File("target");
    const struct {
        const char* name;
        std::function<std::string()> arrange;  // the --log FILE
        const char* why;
        bool asRoot;  // gives a folder to another user
    } cases[] = {
        {"no such folder", [&] { return logs.File("no/such/folder/service.log"); }, "No such file or directory", false},
        {"a link to another file",
         [&] {
             EXPECT_EQ(::symlink(target.c_str(), logs.File("link.log").c_str()), 0);
             return logs.File("link.log");
         },
         "it is a symbolic link", false},
        {"a folder of another user",
         [&] {
             EXPECT_EQ(::mkdir(logs.File("theirs").c_str(), 0755), 0);
             EXPECT_EQ(::chown(logs.File("theirs").c_str(), 65534, 65534), 0);
             return logs.File("theirs/service.log");
         },
         "may be written by another user and is not sticky", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.asRoot && ::geteuid() != 0) continue;  // only root gives a folder away
        Reset();
        WriteJob(0, 3, 4);
        logs.Write("target", "another file\n");
        Pty printer;
        Start({"--console", "--log", QString::fromStdString(c.arrange()), "--device",
               QString::fromStdString(printer.SlavePath())});
        EXPECT_EQ(Finish(), 2);
        EXPECT_EQ(lines, std::vector<std::string>{});
        const auto err = ErrLines();
        ASSERT_EQ(err.size(), 1u);
        EXPECT_EQ(err[0].rfind("kelvane: cannot open the log file '", 0), 0u) << err[0];
        EXPECT_NE(err[0].find(c.why), std::string::npos) << err[0];
        EXPECT_EQ(printer.TakeReceived(), "");
        std::ifstream in(target);
        EXPECT_EQ(std::string((std::istreambuf_iterator<char>(in)), {}), "another file\n");
        kelvane.close();
    }
}

// --record appends one JSON line for every upgrade, standing alone: when,
// where, what was sent and how it ended; a second run adds a second line.
TEST_F(Console, Record_AppendsOneWholeLineForEveryUpgrade) {
    TempDir records;
    const std::string recordFile = records.File("service.jsonl");
    const struct {
        QStringList sim;
        int from, to, pages;
        int exit;
        const char* outcome;
        const char* reason;
        const char* status;
    } cases[] = {
        {{"--once"}, 0, 7, 8, 0, "completed", "", "升级完毕!"},
        {{"--once", "--flash-bad-instead", "0"}, 2, 5, 8, 1, "failed", "flash-fault", "编程中,闪存坏，从试。"},
    };
    std::size_t runs = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.outcome);
        Reset();
        WriteJob(c.from, c.to, c.pages);
        SimProcess sim(c.sim);
        Start({"--console", "--timeout", "20", "--record", QString::fromStdString(recordFile), "--device",
               QString::fromStdString(sim.Device())});
        ASSERT_EQ(Finish(), c.exit) << Shown();
        ++runs;
        kelvane.close();

        std::ifstream in(recordFile, std::ios::binary);
        const std::string text((std::istreambuf_iterator<char>(in)), {});
        ASSERT_FALSE(text.empty());
        EXPECT_EQ(text.back(), '\n');
        const auto records = SplitLines(text);
        ASSERT_EQ(records.size(), runs) << text;
        QJsonParseError error{};
        const QJsonDocument doc = QJsonDocument::fromJson(QByteArray::fromStdString(records.back()), &error);
        ASSERT_EQ(error.error, QJsonParseError::NoError) << records.back();
        ASSERT_TRUE(doc.isObject());
        const QJsonObject r = doc.object();
        EXPECT_EQ(r.keys(), QStringList({"adapter_serial", "bytes_sent", "device", "end", "from_page", "host",
                                         "image", "image_sha256", "job", "outcome", "reason", "schema",
                                         "sent_sha256", "start", "status", "to_page", "tool", "usb",
                                         "version"}));
        auto str = [&](const char* key) { return r[key].toString().toStdString(); };
        EXPECT_EQ(r["schema"].toInt(), 1);
        EXPECT_TRUE(r["schema"].isDouble());
        EXPECT_EQ(str("tool"), "kelvane");
        EXPECT_TRUE(std::regex_match(str("version"), std::regex(R"([0-9]+\.[0-9]+\.[0-9]+)"))) << str("version");
        EXPECT_FALSE(str("host").empty());
        const std::regex iso(R"(\d{4}-\d{2}-\d{2}T\d{2}:\d{2}:\d{2}[+-]\d{2}:\d{2})");
        EXPECT_TRUE(std::regex_match(str("start"), iso)) << str("start");
        EXPECT_TRUE(std::regex_match(str("end"), iso)) << str("end");
        EXPECT_LE(str("start"), str("end"));
        EXPECT_EQ(str("device"), sim.Device());
        EXPECT_TRUE(r["usb"].isNull()) << "a pseudo-terminal is no USB adapter";
        EXPECT_TRUE(r["adapter_serial"].isNull());
        EXPECT_EQ(str("job"), "job.ini");
        EXPECT_EQ(str("image"), "IMG.BIN");
        EXPECT_EQ(r["from_page"].toInt(-1), c.from);
        EXPECT_EQ(r["to_page"].toInt(-1), c.to);
        EXPECT_EQ(str("image_sha256"), Sha256(image));
        const auto summary = Summary();
        ASSERT_EQ(summary.size(), *c.reason ? 7u : 6u);
        EXPECT_EQ("summary: sha256 " + str("sent_sha256"), summary[5]);
        EXPECT_EQ("summary: bytes " + std::to_string(r["bytes_sent"].toInteger(-1)), summary[2]);
        if (c.exit == 0) {
            EXPECT_EQ(r["bytes_sent"].toInteger(), 131076);
        }
        EXPECT_EQ(str("outcome"), c.outcome);
        if (*c.reason) {
            EXPECT_EQ(str("reason"), c.reason);
            EXPECT_EQ(summary[6], std::string("summary: reason ") + c.reason);
        } else {
            EXPECT_TRUE(r["reason"].isNull()) << "completed";
        }
        EXPECT_EQ(str("status"), c.status);
    }
    struct stat st {};
    ASSERT_EQ(::stat(recordFile.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
}

// A record file that cannot be opened, or that is the job's own file, is
// refused before a byte goes on the line, and the file is left alone.
TEST_F(Console, RecordThatCannotBeOpened_IsRefusedBeforeAnythingIsSent) {
    TempDir records;
    const std::string target = records.File("target");
    const struct {
        const char* name;
        std::function<std::string(Console&)> arrange;  // the --record FILE
        const char* said;  // the start of the refusal, on standard error or as the error line
        const char* why;
        bool errorLine;
    } cases[] = {
        {"a folder",
         [&](Console&) {
             EXPECT_EQ(::mkdir(records.File("folder").c_str(), 0700), 0);
             return records.File("folder");
         },
         "kelvane: cannot open the record file '", "Is a directory", false},
        {"a link to another file",
         [&](Console&) {
             EXPECT_EQ(::symlink(target.c_str(), records.File("link.jsonl").c_str()), 0);
             return records.File("link.jsonl");
         },
         "kelvane: cannot open the record file '", "it is a symbolic link", false},
        {"the image", [](Console& t) { return t.dir.File("IMG.BIN"); }, "error: cannot open the record file '",
         "it is the job's image", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Reset();
        WriteJob(0, 3, 4);
        records.Write("target", "another file\n");
        Pty printer;
        const std::string record = c.arrange(*this);
        Start({"--console", "--timeout", "3", "--record", QString::fromStdString(record), "--device",
               QString::fromStdString(printer.SlavePath())});
        EXPECT_EQ(Finish(), 2);
        if (c.errorLine) {
            const std::string said = c.said + record + "': " + c.why;
            EXPECT_NE(std::find(lines.begin(), lines.end(), said), lines.end()) << Shown();
        } else {
            EXPECT_EQ(lines, std::vector<std::string>{});
            const auto err = ErrLines();
            ASSERT_EQ(err.size(), 1u);
            EXPECT_EQ(err[0].rfind(c.said + record + "': ", 0), 0u) << err[0];
            EXPECT_NE(err[0].find(c.why), std::string::npos) << err[0];
        }
        EXPECT_EQ(printer.TakeReceived(), "") << "nothing is sent, not even a wake-up frame";
        std::ifstream in(target);
        EXPECT_EQ(std::string((std::istreambuf_iterator<char>(in)), {}), "another file\n");
        std::ifstream img(dir.File("IMG.BIN"), std::ios::binary);
        const std::vector<std::uint8_t> now((std::istreambuf_iterator<char>(img)), {});
        EXPECT_TRUE(now == image) << "the image is unchanged";
        kelvane.close();
    }
}

// A log that is the job file or its image, under whatever name, would have
// the trace written into the bytes on their way to the printer's flash: it
// is refused before a byte goes out, and neither file is changed.
TEST_F(Console, LogThatIsTheJobFileOrTheImage_IsRefusedBeforeAnythingIsSent) {
    TempDir other;
    const struct {
        const char* name;
        std::function<std::string(Console&)> arrange;  // the --log FILE
        const char* why;
    } cases[] = {
        {"the image", [](Console&) { return std::string("IMG.BIN"); }, "it is the job's image"},
        {"the job file", [](Console&) { return std::string("job.ini"); }, "it is the job file"},
        {"the image by its whole path", [](Console& t) { return t.dir.File("IMG.BIN"); }, "it is the job's image"},
        {"the image through a link to its folder",
         [&](Console& t) {
             ::unlink(other.File("jobs").c_str());
             EXPECT_EQ(::symlink(t.dir.Path().c_str(), other.File("jobs").c_str()), 0);
             return other.File("jobs/IMG.BIN");
         },
         "it is the job's image"},
        {"a hard link to the image, elsewhere",
         [&](Console& t) {
             ::unlink(other.File("service.log").c_str());
             EXPECT_EQ(::link(t.dir.File("IMG.BIN").c_str(), other.File("service.log").c_str()), 0);
             return other.File("service.log");
         },
         "it is the job's image"},
        {"a hard link to the job file, elsewhere",
         [&](Console& t) {
             ::unlink(other.File("service.log").c_str());
             EXPECT_EQ(::link(t.dir.File("job.ini").c_str(), other.File("service.log").c_str()), 0);
             return other.File("service.log");
         },
         "it is the job file"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Reset();
        WriteJob(0, 3, 4);
        const std::string jobText = "file=IMG.BIN\r\nfrom=0\r\nto=3\r\nport=0\r\n";
        Pty printer;
        const std::string log = c.arrange(*this);
        Start({"--console", "--timeout", "3", "--log", QString::fromStdString(log), "--device",
               QString::fromStdString(printer.SlavePath())});
        EXPECT_EQ(Finish(), 2);
        // A relative FILE is named from where the tool was started.
        const std::string named = log.front() == '/' ? log : dir.File(log);
        const std::string said = "error: cannot open the log file '" + named + "': " + c.why;
        EXPECT_NE(std::find(lines.begin(), lines.end(), said), lines.end()) << ::testing::PrintToString(lines);
        EXPECT_EQ(printer.TakeReceived(), "") << "nothing is sent, not even a wake-up frame";
        std::ifstream in(dir.File("IMG.BIN"), std::ios::binary);
        const std::vector<std::uint8_t> now((std::istreambuf_iterator<char>(in)), {});
        EXPECT_TRUE(now == image) << "the image is unchanged";
        std::ifstream job(dir.File("job.ini"), std::ios::binary);
        EXPECT_EQ(std::string((std::istreambuf_iterator<char>(job)), {}), jobText);
        kelvane.close();
    }
}

// One whole upgrade in each language, chosen by the option or by the
// system's UI languages; the line keys stay for scripts.
struct LanguageCase {
    const char* name;
    const char* lang;      // LANG of the run
    const char* lcAll;     // LC_ALL and LANGUAGE of the run; null: not set
    const char* language;
    QStringList args;
    const char* opened;
    const char* found;
    const char* connected;
    const char* programming;
    const char* downloading;
    const char* complete;
    const char* deviceBefore;  // the device log line around the path
    const char* deviceAfter;
    const char* missingKey;    // the job without "to"
};

TEST_F(Console, WholeUpgradeInEachLanguage_ShowsEveryTextInThatLanguage) {
    using namespace facts::text;
    const LanguageCase cases[] = {
        {"option zh", "en_US.UTF-8", nullptr, nullptr, {"--language", "zh"}, FILE_OPENED, PRINTER_FOUND,
         CONNECTED, PROGRAMMING, DOWNLOADING, COMPLETE, "串口：", "（由 --device 指定）",
         "ini文件缺少to项，请检查ini文件!"},
        {"C locale", "C.UTF-8", nullptr, nullptr, {}, FILE_OPENED, PRINTER_FOUND, CONNECTED, PROGRAMMING,
         DOWNLOADING, COMPLETE, "串口：", "（由 --device 指定）", "ini文件缺少to项，请检查ini文件!"},
        // The C locale keeps Chinese: LANGUAGE does not count then.
        {"C locale, LANGUAGE English", "C.UTF-8", nullptr, "en_US", {}, FILE_OPENED, PRINTER_FOUND,
         CONNECTED, PROGRAMMING, DOWNLOADING, COMPLETE, "串口：", "（由 --device 指定）",
         "ini文件缺少to项，请检查ini文件!"},
        {"LC_ALL C over an English LANG and LANGUAGE", "en_GB.UTF-8", "C", "en", {}, FILE_OPENED,
         PRINTER_FOUND, CONNECTED, PROGRAMMING, DOWNLOADING, COMPLETE, "串口：", "（由 --device 指定）",
         "ini文件缺少to项，请检查ini文件!"},
        {"option en", "zh_CN.UTF-8", nullptr, nullptr, {"--language=en"}, "File opened, waiting for the printer...",
         "Printer found, changing speed...", "Connected at 115200, sending...", "Programming...",
         "Sending...", "Upgrade complete.", "Port: ", " (given with --device)",
         "The job file has no to key. Check the job file."},
        {"English system", "en_GB.UTF-8", nullptr, nullptr, {}, "File opened, waiting for the printer...",
         "Printer found, changing speed...", "Connected at 115200, sending...", "Programming...",
         "Sending...", "Upgrade complete.", "Port: ", " (given with --device)",
         "The job file has no to key. Check the job file."},
    };
    for (const LanguageCase& c : cases) {
        SCOPED_TRACE(c.name);
        Reset();
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.remove("LC_ALL");
        env.remove("LC_MESSAGES");
        env.remove("LANGUAGE");
        env.insert("LANG", c.lang);
        if (c.lcAll) env.insert("LC_ALL", c.lcAll);
        if (c.language) env.insert("LANGUAGE", c.language);
        kelvane.setProcessEnvironment(env);
        WriteJob(0, 7, 8);
        SimProcess sim({"--once"});
        Start(QStringList{"--console", "--device", QString::fromStdString(sim.Device())} + c.args);
        ASSERT_EQ(Finish(), 0) << kelvane.readAllStandardError().toStdString();
        const std::string device = std::string("log: ") + c.deviceBefore + sim.Device() + c.deviceAfter;
        const std::string s = "status: ";
        const std::vector<std::string> road = {
            "log: job.ini", "log: IMG.BIN", s + c.opened, "banks: 0/2", "log: COMini 9600opened",
            device, s + c.found, "log: printer opened", "log: COMini 115200opened", device,
            s + c.connected, "bank: 1", "log: 115200 connected", s + c.programming, "banks: 1/2",
            s + c.downloading, "bank: 0", s + c.programming, s + c.complete, "bank: 0",
            "banks: 2/2", "banks: 0/2",
        };
        EXPECT_EQ(Display(), road);

        // A refusal composed with the key's name reads as one sentence.
        Reset();
        dir.Write("job.ini", "file=IMG.BIN\r\nfrom=0\r\nport=0\r\n");
        Start(QStringList{"--console", "--device", QString::fromStdString(sim.Device())} + c.args);
        ASSERT_EQ(Finish(), 2);
        EXPECT_EQ(WithPrefix(Display(), "message: "), std::vector<std::string>{std::string("message: ") + c.missingKey});
    }
}

}  // namespace
}  // namespace kelvane::test
