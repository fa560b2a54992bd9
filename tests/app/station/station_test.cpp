// Several printers at once: kelvane --console with a --device a printer,
// against simulated printers, each its own far end.
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <gtest/gtest.h>

#include <csignal>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <regex>
#include <sstream>
#include <thread>

#include "../../serial/pty.h"
#include "childsetup.h"
#include "jsonschema.h"
#include "consolefixture.h"
#include "protocolfacts.h"

namespace kelvane::test {
namespace {

class Station : public Console {
protected:
    static QStringList DeviceArgs(const std::vector<std::string>& devices) {
        QStringList args;
        for (const auto& d : devices) args << "--device" << QString::fromStdString(d);
        return args;
    }
    std::vector<std::string> LinesOf(const std::string& device) const {
        return WithPrefix(lines, device + ": ");
    }
    // A hash as the table on the terminal shows it: its first 12 digits.
    static std::string Shortened(const std::string& sha256) { return sha256.substr(0, 12) + "…"; }
    // The table's row of `device`, matched against its columns.
    void ExpectRow(const std::string& device, const std::string& outcome, const std::string& banks,
                   const std::string& sha256) const {
        const std::regex row(std::regex_replace(device, std::regex(R"([/.])"), R"(\$&)") + " +" + outcome +
                             " +" + banks + R"( +[0-9]+\.[0-9] s +)" + sha256);
        int found = 0;
        std::string table;
        for (const auto& l : lines) {
            found += std::regex_match(l, row) ? 1 : 0;
            if (l.find(": ") == std::string::npos) table += l + "\n";
        }
        EXPECT_EQ(found, 1) << device << " " << outcome << " in\n" << table;
    }
    // The process kelvane started for `device`; 0 if there is none.
    pid_t PrinterProcess(const std::string& device) const {
        const std::string parent = std::to_string(kelvane.processId());
        for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
            const std::string pid = entry.path().filename().string();
            if (pid.find_first_not_of("0123456789") != std::string::npos) continue;
            std::ifstream statFile(entry.path() / "stat");
            std::string stat((std::istreambuf_iterator<char>(statFile)), {});
            const std::size_t close = stat.rfind(')');
            if (close == std::string::npos) continue;
            std::istringstream rest(stat.substr(close + 1));
            std::string state;
            std::string ppid;
            rest >> state >> ppid;
            if (ppid != parent) continue;
            std::ifstream cmdFile(entry.path() / "cmdline");
            std::string cmd((std::istreambuf_iterator<char>(cmdFile)), {});
            if (cmd.find(std::string("--device") + '\0' + device + '\0') != std::string::npos)
                return static_cast<pid_t>(std::stoi(pid));
        }
        return 0;
    }
    // Waits until `line` has come on standard output or standard error.
    bool WaitForAnyLine(const std::string& line, int timeoutMs = 30000) {
        QElapsedTimer t;
        t.start();
        while (t.elapsed() < timeoutMs) {
            Collect();
            std::vector<std::string> all = lines;
            for (const auto& l : ErrLines()) all.push_back(l);
            if (std::find(all.begin(), all.end(), line) != all.end()) return true;
            kelvane.waitForReadyRead(100);
        }
        return false;
    }
};

TEST_F(Station, FourPrintersOneSilentOneFaulty_TheOtherTwoHoldTheImage) {
    WriteJob(0, 7, 8);
    const std::string flash = dir.File("flash.bin");
    SimProcess good({"--once", "--flash-out", QString::fromStdString(flash)}, 2);
    SimProcess silent({"--wake-after", "1000000"});
    // A flash fault on the first bank, then silence: ended by the timeout.
    SimProcess faulty({"--flash-bad-instead", "1"});
    const std::vector<std::string> devices = {good.Devices()[0], silent.Device(), good.Devices()[1],
                                              faulty.Device()};
    Start(QStringList{"--console", "--timeout", "3"} + DeviceArgs(devices));
    ASSERT_EQ(Finish(), 1) << kelvane.readAllStandardError().toStdString();

    for (const char* file : {"flash.bin.1", "flash.bin.2"})
        EXPECT_EQ(Flash(dir.File(file), 8), ImageAsFlashed()) << file;
    const std::string sent = Sha256(facts::Transfer(image, 0, 7));
    // The heading, then a row a printer in the order the devices were given.
    const auto at = std::find_if(lines.begin(), lines.end(),
                                 [](const std::string& l) { return l.rfind("device ", 0) == 0; });
    ASSERT_NE(at, lines.end());
    EXPECT_TRUE(std::regex_match(*at, std::regex("device +outcome +banks +time +sha256")));
    ASSERT_EQ(lines.end() - at, 5);
    for (int i = 0; i < 4; ++i) EXPECT_EQ(at[i + 1].rfind(devices[static_cast<std::size_t>(i)] + " ", 0), 0u);
    ExpectRow(devices[0], "completed", "2/2", Shortened(sent));
    ExpectRow(devices[2], "completed", "2/2", Shortened(sent));
    ExpectRow(devices[1], "aborted", "0/2", Shortened(Sha256({})));
    // The faulty printer was sent the first bank and failed to program it:
    // a failure with that fault, not an abort.
    ExpectRow(devices[3], "failed", "0/2", Shortened(Sha256(facts::Transfer(image, 4, 7))));

    // Each printer's lines carry its device, and tell its own story.
    for (const auto& d : {devices[0], devices[2]}) {
        const auto own = LinesOf(d);
        EXPECT_NE(std::find(own.begin(), own.end(), d + ": status: 升级完毕!"), own.end()) << d;
        EXPECT_NE(std::find(own.begin(), own.end(), d + ": summary: outcome completed"), own.end()) << d;
    }
    const auto quiet = LinesOf(devices[1]);
    EXPECT_NE(std::find(quiet.begin(), quiet.end(), devices[1] + ": timeout: no progress for 3 s"), quiet.end());
    const auto bad = LinesOf(devices[3]);
    EXPECT_NE(std::find(bad.begin(), bad.end(), devices[3] + ": status: 编程完毕，闪存坏，从试！"), bad.end());
    EXPECT_NE(std::find(bad.begin(), bad.end(), devices[3] + ": summary: outcome failed"), bad.end());
    const auto err = ErrLines();
    EXPECT_NE(std::find(err.begin(), err.end(), devices[0] + ": progress: 100% (128/128 blocks)"), err.end());
}

// The last page of the flash is a page of the job like any other: every
// printer gets it from the image, not erased flash.
TEST_F(Station, RangeUpToTheLastPage_EveryPrinterHoldsTheImageThere) {
    WriteJob(252, 255, 256);
    const std::string flash = dir.File("flash.bin");
    SimProcess sims({"--once", "--flash-out", QString::fromStdString(flash)}, 2);
    Start(QStringList{"--console", "--timeout", "20"} + DeviceArgs(sims.Devices()));
    ASSERT_EQ(Finish(), 0) << kelvane.readAllStandardError().toStdString();

    const std::string sent = Sha256(facts::Transfer(image, 252, 255));
    for (int i = 0; i < 2; ++i) {
        const std::string& device = sims.Devices()[static_cast<std::size_t>(i)];
        ExpectRow(device, "completed", "1/1", Shortened(sent));
        const std::string file = flash + "." + std::to_string(i + 1);
        const std::vector<std::uint8_t> held = Flash(file, 256);
        ASSERT_EQ(held.size(), 256u * PAGE) << file;
        for (int page = 252; page <= 255; ++page) {
            const std::vector<std::uint8_t> expected = facts::PageAsFlashed(image, page);
            EXPECT_TRUE(std::equal(expected.begin(), expected.end(), held.begin() + page * PAGE))
                << file << " page " << page;
        }
    }
}

// The table on standard output fits a terminal of 60 columns, with the
// hash shortened; the --log file's copy keeps the whole hash. Nothing but
// the printers' own lines comes before it: no line of the job's log.
TEST_F(Station, TheTableFitsSixtyColumns_TheLogKeepsTheWholeHash) {
    WriteJob(0, 3, 4);
    TempDir logs;
    SimProcess sims({"--once", "--baud", "115200"}, 2);
    Start(QStringList{"--console", "--timeout", "20", "--log", QString::fromStdString(logs.File("service.log"))} +
          DeviceArgs(sims.Devices()));
    ASSERT_EQ(Finish(), 0) << kelvane.readAllStandardError().toStdString();
    std::string out;
    for (const auto& l : lines) out += l + "\n";
    EXPECT_EQ(WithPrefix(lines, "log:"), std::vector<std::string>{}) << out;

    const std::string sent = Sha256(facts::Transfer(image, 0, 3));
    const auto heading = std::find_if(lines.begin(), lines.end(),
                                      [](const std::string& l) { return l.rfind("device ", 0) == 0; });
    ASSERT_EQ(lines.end() - heading, 3) << out;
    for (auto row = heading; row != lines.end(); ++row) {
        const auto columns = std::count_if(row->begin(), row->end(), [](char c) { return (c & 0xC0) != 0x80; });
        EXPECT_LE(columns, 60) << *row;
    }
    std::ifstream in(logs.File("service.log"));
    const auto logged = SplitLines(std::string((std::istreambuf_iterator<char>(in)), {}));
    for (const std::string& device : sims.Devices()) {
        ExpectRow(device, "completed", "1/1", Shortened(sent));
        const std::regex whole(std::regex_replace(device, std::regex(R"([/.])"), R"(\$&)") +
                               R"( +completed +1/1 +[0-9]+\.[0-9] s +)" + sent);
        EXPECT_EQ(std::count_if(logged.begin(), logged.end(),
                                [&](const std::string& l) { return std::regex_match(l, whole); }),
                  1)
            << device << "\n" << ::testing::PrintToString(logged);
    }
}

// --record with several printers: each printer's upgrade is one whole line
// of the file, whatever the order they ended in.
TEST_F(Station, Record_OneWholeLineForEachPrinter) {
    WriteJob(0, 7, 8);
    SimProcess sims({"--once"}, 3);
    TempDir folder;
    const std::string recordFile = folder.File("service.jsonl");
    Start(QStringList{"--console", "--timeout", "20", "--record", QString::fromStdString(recordFile)} +
          DeviceArgs(sims.Devices()));
    ASSERT_EQ(Finish(), 0) << Shown();
    std::ifstream in(recordFile, std::ios::binary);
    const std::string text((std::istreambuf_iterator<char>(in)), {});
    const auto records = SplitLines(text);
    ASSERT_EQ(records.size(), 3u) << text;
    std::vector<std::string> devices;
    for (const auto& line : records) {
        QJsonParseError error{};
        const QJsonObject r = QJsonDocument::fromJson(QByteArray::fromStdString(line), &error).object();
        ASSERT_EQ(error.error, QJsonParseError::NoError) << line;
        devices.push_back(r["device"].toString().toStdString());
        EXPECT_EQ(r["outcome"].toString(), "completed") << line;
        EXPECT_EQ(r["bytes_sent"].toInteger(), 131076) << line;
        EXPECT_EQ(r["image_sha256"].toString().toStdString(), Sha256(image)) << line;
        EXPECT_EQ(r["sent_sha256"].toString().toStdString(), Sha256(facts::Transfer(image, 0, 7))) << line;
    }
    std::sort(devices.begin(), devices.end());
    std::vector<std::string> expected = sims.Devices();
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(devices, expected);
}

TEST_F(Station, ImageChangedDuringTheRun_EveryPrinterGetsTheBytesReadAtTheStart) {
    WriteJob(0, 3, 4);
    const std::vector<std::uint8_t> original = image;
    SimProcess sims({"--once", "--baud", "115200"}, 2);
    Start(QStringList{"--console", "--json", "--timeout", "20"} + DeviceArgs(sims.Devices()));
    // Rewritten in place once the blocks flow: the lock keeps out another
    // kelvane, not an editor.
    QElapsedTimer t;
    t.start();
    bool flowing = false;
    while (!flowing && t.elapsed() < 30000) {
        kelvane.waitForReadyRead(100);
        for (const auto& l : ErrLines()) flowing = flowing || l.find("progress: 10%") != std::string::npos;
    }
    ASSERT_TRUE(flowing);
    dir.Write("IMG.BIN", std::string(image.size(), '\x5A'));
    ASSERT_EQ(Finish(), 0) << kelvane.readAllStandardError().toStdString();

    std::string json;
    for (const auto& l : lines) json += l + "\n";
    QJsonParseError error{};
    const QJsonObject all = QJsonDocument::fromJson(QByteArray::fromStdString(json), &error).object();
    ASSERT_EQ(error.error, QJsonParseError::NoError) << json;
    EXPECT_EQ(all["job"].toString(), "job.ini");
    EXPECT_EQ(all["image"].toString(), "IMG.BIN");
    const QJsonArray printers = all["printers"].toArray();
    ASSERT_EQ(printers.size(), 2);
    for (int i = 0; i < 2; ++i) {
        const QJsonObject p = printers[i].toObject();
        EXPECT_EQ(p["device"].toString().toStdString(), sims.Devices()[static_cast<std::size_t>(i)]);
        EXPECT_EQ(p["outcome"].toString(), "completed");
        EXPECT_EQ(p["banks_done"], 1);
        EXPECT_EQ(p["banks"], 1);
        EXPECT_EQ(p["bytes"].toInt(), 4 * PAGE + 2);
        EXPECT_GT(p["time_s"].toDouble(), 0.0);
        EXPECT_EQ(p["sha256"].toString().toStdString(), Sha256(facts::Transfer(original, 0, 3)));
        EXPECT_EQ(p["status"].toString().toStdString(), "升级完毕!");
    }
}

// --json with printers that end every way: the document of schema 1, each
// printer with its outcome, its reason and the operator's text.
TEST_F(Station, JsonOfPrintersEndingEveryWay_EachWithItsOutcomeReasonAndText) {
    WriteJob(0, 7, 8);
    SimProcess good({"--once"});
    SimProcess silent({"--wake-after", "1000000"});
    SimProcess faulty({"--flash-bad-instead", "1"});
    const std::string missing = dir.File("nothing");
    const std::vector<std::string> devices = {good.Device(), silent.Device(), faulty.Device(), missing};
    Start(QStringList{"--console", "--json", "--timeout", "3"} + DeviceArgs(devices));
    ASSERT_EQ(Finish(), 1) << Shown();
    std::string json;
    for (const auto& l : lines) json += l + "\n";
    EXPECT_EQ(SchemaProblems(QByteArray::fromStdString(json)), std::vector<std::string>{}) << json;
    const QJsonArray printers = QJsonDocument::fromJson(QByteArray::fromStdString(json)).object()["printers"].toArray();
    ASSERT_EQ(printers.size(), 4) << json;
    const struct {
        const char* outcome;
        const char* reason;  // "": null
        std::string text;
        int banksDone;
    } want[] = {
        {"completed", "", "升级完毕!", 2},
        {"aborted", "no-answer", "升级被中止。", 0},
        {"failed", "flash-fault", "编程完毕，闪存坏，从试！", 0},
        {"refused", "port-not-found", "串口设备 " + missing + " 不存在，请检查打印机电缆是否插好。", 0},
    };
    for (int i = 0; i < 4; ++i) {
        const QJsonObject p = printers[i].toObject();
        const auto& w = want[i];
        SCOPED_TRACE(w.outcome);
        EXPECT_EQ(p["device"].toString().toStdString(), devices[static_cast<std::size_t>(i)]);
        EXPECT_EQ(p["outcome"], w.outcome);
        EXPECT_EQ(p["reason"], *w.reason ? QJsonValue(w.reason) : QJsonValue(QJsonValue::Null));
        EXPECT_EQ(p["text"].toString().toStdString(), w.text);
        EXPECT_EQ(p["banks_done"], w.banksDone);
        EXPECT_EQ(p["banks"], 2);
    }
    // Each printer's summary carries its reason, as the console's does.
    const auto err = ErrLines();
    for (const std::string& line : {faulty.Device() + ": summary: reason flash-fault",
                                    missing + ": summary: reason port-not-found"})
        EXPECT_NE(std::find(err.begin(), err.end(), line), err.end()) << line;
}

// One rule for one printer and for several: 0 every one completed, 2 every
// one refused before a byte went out, 1 otherwise.
TEST_F(Station, ExitStatus_TheSameForOnePrinterAndForSeveral) {
    WriteJob(0, 3, 4);
    const struct {
        const char* what;
        QStringList sim;  // none: the devices do not exist
        int status;
    } cases[] = {
        {"completed", {"--once"}, 0},
        {"refused: no such port", {}, 2},
        {"aborted: no answer", {"--wake-after", "1000000"}, 1},
    };
    for (const auto& c : cases) {
        for (const int count : {1, 2}) {
            SCOPED_TRACE(std::string(c.what) + ", printers: " + std::to_string(count));
            Reset();
            std::optional<SimProcess> sims;
            std::vector<std::string> devices;
            if (!c.sim.isEmpty()) {
                sims.emplace(c.sim, count);
                devices = sims->Devices();
            } else {
                for (int i = 0; i < count; ++i) devices.push_back(dir.File("nothing" + std::to_string(i)));
            }
            Start(QStringList{"--console", "--timeout", "3"} + DeviceArgs(devices));
            EXPECT_EQ(Finish(), c.status) << Shown();
            kelvane.close();
        }
    }
    // A printer refused beside one that was not: some upgrade went on.
    Reset();
    SimProcess silent({"--wake-after", "1000000"});
    Start(QStringList{"--console", "--timeout", "1"} + DeviceArgs({silent.Device(), dir.File("nothing")}));
    EXPECT_EQ(Finish(), 1) << Shown();
}

TEST_F(Station, Terminated_EveryPrinterAbortsThroughItsOwnAbort) {
    WriteJob(0, 7, 8);
    SimProcess sims({"--baud", "115200"}, 2);
    Start(QStringList{"--console"} + DeviceArgs(sims.Devices()));
    for (const auto& d : sims.Devices())
        ASSERT_TRUE(WaitForLine(d + ": status: 115200bps连接成功，程序下载中...")) << d;
    ::kill(static_cast<pid_t>(kelvane.processId()), SIGTERM);
    ASSERT_EQ(Finish(), 1);
    for (const auto& d : sims.Devices()) {
        const auto own = LinesOf(d);
        EXPECT_NE(std::find(own.begin(), own.end(), d + ": status: 升级被中止。"), own.end()) << d;
        ExpectRow(d, "aborted", "0/2", "[0-9a-f]{12}…");
    }
}

// A printer's process killed (kill -9) after the printer had reported a
// bank: the table (here as --log has it) and the JSON keep the banks and the
// blocks it had reported.
TEST_F(Station, PrinterProcessKilled_KeepsTheBanksAndBlocksItReported) {
    WriteJob(0, 7, 8);
    TempDir logs;
    SimProcess good({"--once"});
    // Each bank takes 4 s to program: the last one is still being
    // programmed when its process is killed.
    SimProcess slow({"--program-ms", "4000"});
    const std::string victim = slow.Device();
    Start(QStringList{"--console", "--json", "--log", QString::fromStdString(logs.File("service.log"))} +
          DeviceArgs({good.Device(), victim}));
    ASSERT_TRUE(WaitForAnyLine(victim + ": banks: 1/2"));
    ASSERT_TRUE(WaitForAnyLine(victim + ": progress: 100% (128/128 blocks)"));
    const pid_t pid = PrinterProcess(victim);
    ASSERT_GT(pid, 0);
    ASSERT_EQ(::kill(pid, SIGKILL), 0);
    ASSERT_EQ(Finish(), 1);
    // The killed process could not take its lock file away.
    RemoveStaleLock(victim);
    const auto err = ErrLines();
    EXPECT_NE(std::find(err.begin(), err.end(), victim + ": error: ended without a summary (it crashed or was killed)"),
              err.end());

    std::ifstream in(logs.File("service.log"));
    const auto logged = SplitLines(std::string((std::istreambuf_iterator<char>(in)), {}));
    const std::regex row(std::regex_replace(victim, std::regex(R"([/.])"), R"(\$&)") + " +failed +1/2 +- +-");
    EXPECT_EQ(std::count_if(logged.begin(), logged.end(), [&](const std::string& l) { return std::regex_match(l, row); }),
              1)
        << ::testing::PrintToString(WithPrefix(logged, victim + " "));

    std::string text;
    for (const auto& l : lines) text += l + "\n";
    QJsonParseError error{};
    const QJsonArray printers =
        QJsonDocument::fromJson(QByteArray::fromStdString(text), &error).object()["printers"].toArray();
    ASSERT_EQ(error.error, QJsonParseError::NoError) << text;
    ASSERT_EQ(printers.size(), 2);
    const QJsonObject ok = printers[0].toObject();
    EXPECT_EQ(ok["outcome"].toString(), "completed");
    EXPECT_EQ(ok["banks_done"], 2);
    EXPECT_EQ(ok["banks"], 2);
    EXPECT_EQ(ok["blocks"].toInt(), 128);
    const QJsonObject p = printers[1].toObject();
    EXPECT_EQ(p["device"].toString().toStdString(), victim);
    EXPECT_EQ(p["outcome"].toString(), "failed");
    EXPECT_EQ(p["banks_done"], 1);
    EXPECT_EQ(p["banks"], 2);
    EXPECT_EQ(p["blocks"].toInt(), 128);
    EXPECT_EQ(p["status"].toString(), "编程中...");
    EXPECT_EQ(p["note"].toString(), "ended without a summary (it crashed or was killed)");
}

// The watcher stopped (SIGSTOP, a suspended job) for longer than --timeout
// while its printers trace at full speed: their output waits or is dropped,
// their upgrades go on, and every printer completes.
TEST_F(Station, WatcherStoppedForLongerThanTheTimeout_EveryPrinterCompletes) {
    WriteJob(0, 255, 256);
    const std::string flash = dir.File("flash.bin");
    SimProcess sims({"--once", "--flash-out", QString::fromStdString(flash)}, 2);
    Start(QStringList{"--console", "-v", "--timeout", "3"} + DeviceArgs(sims.Devices()));
    for (const auto& d : sims.Devices())
        ASSERT_TRUE(WaitForLine(d + ": status: 115200bps连接成功，程序下载中...")) << d;
    const auto watcher = static_cast<pid_t>(kelvane.processId());
    ::kill(watcher, SIGSTOP);
    std::this_thread::sleep_for(std::chrono::seconds(6));
    ::kill(watcher, SIGCONT);
    ASSERT_EQ(Finish(), 0) << kelvane.readAllStandardError().toStdString();
    const std::string sent = Sha256(facts::Transfer(image, 0, 255));
    for (int i = 0; i < 2; ++i) {
        const std::string& device = sims.Devices()[static_cast<std::size_t>(i)];
        ExpectRow(device, "completed", "64/64", Shortened(sent));
        EXPECT_EQ(Flash(flash + "." + std::to_string(i + 1), 256), ImageAsFlashed()) << device;
    }
}

TEST_F(Station, RefusedJobOrDevices_TouchNoPrinterAndExitTwo) {
    Pty a;
    Pty b;
    const termios before = a.Line();
    TempDir logs;
    const struct {
        const char* what;
        std::function<void(Station&)> arrange;
        QStringList devices;
        std::string said;  // on standard output or standard error
        bool jobKept = false;  // the job's files are as WriteJob left them
    } cases[] = {
        {"no job", [](Station&) {}, {}, "message: ini文件不存在或使用中!"},
        {"image missing",
         [](Station& t) { t.dir.Write("job.ini", "file=NONE.BIN\r\nfrom=0\r\nto=3\r\nport=0\r\n"); }, {},
         "message: 文件不存在或使用中!"},
        {"an empty image name",
         [](Station& t) { t.dir.Write("job.ini", "file=\r\nfrom=0\r\nto=3\r\nport=0\r\n"); }, {},
         "message: 文件不存在或使用中!"},
        {"one device twice", [](Station& t) { t.WriteJob(0, 3, 4); },
         {"--device", QString::fromStdString(a.SlavePath())},
         "kelvane: device " + a.SlavePath() + " is given twice: one printer a port"},
        {"one device twice, once with a slash at its end", [](Station& t) { t.WriteJob(0, 3, 4); },
         {"--device", QString::fromStdString(a.SlavePath() + "/")},
         "kelvane: device " + a.SlavePath() + "/ is given twice: one printer a port"},
        // The log would take the trace into the image on its way to the printers.
        {"the log is the image", [](Station& t) { t.WriteJob(0, 3, 4); }, {"--log", "IMG.BIN"},
         "error: cannot open the log file '" + dir.File("IMG.BIN") + "': it is the job's image", true},
        {"the log is a hard link to the job file",
         [&](Station& t) {
             t.WriteJob(0, 3, 4);
             EXPECT_EQ(::link(t.dir.File("job.ini").c_str(), logs.File("service.log").c_str()), 0);
         },
         {"--log", QString::fromStdString(logs.File("service.log"))},
         "error: cannot open the log file '" + logs.File("service.log") + "': it is the job file", true},
        // Nor may the record, which every printer's process would append to.
        {"the record is the image", [](Station& t) { t.WriteJob(0, 3, 4); }, {"--record", "IMG.BIN"},
         "error: cannot open the record file '" + dir.File("IMG.BIN") + "': it is the job's image", true},
        {"the record is a link",
         [&](Station& t) {
             t.WriteJob(0, 3, 4);
             EXPECT_EQ(::symlink(t.dir.File("IMG.BIN").c_str(), logs.File("service.jsonl").c_str()), 0);
         },
         {"--record", QString::fromStdString(logs.File("service.jsonl"))},
         "kelvane: cannot open the record file '" + logs.File("service.jsonl") + "': it is a symbolic link",
         true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Reset();
        c.arrange(*this);
        Start(QStringList{"--console", "--timeout", "5", "--device", QString::fromStdString(a.SlavePath()),
                          "--device", QString::fromStdString(b.SlavePath())} +
              c.devices);
        EXPECT_EQ(Finish(20000), 2);
        auto all = lines;
        for (const auto& l : ErrLines()) all.push_back(l);
        EXPECT_NE(std::find(all.begin(), all.end(), c.said), all.end());
        // The image's name as the job gives it, empty or not, is no line of
        // this view: each printer's own log names it.
        EXPECT_EQ(WithPrefix(all, "log:"), std::vector<std::string>{});
        EXPECT_EQ(a.TakeReceived(), "");
        EXPECT_EQ(b.TakeReceived(), "");
        if (c.jobKept) {
            std::ifstream in(dir.File("IMG.BIN"), std::ios::binary);
            EXPECT_TRUE(std::vector<std::uint8_t>(std::istreambuf_iterator<char>(in), {}) == image);
            std::ifstream job(dir.File("job.ini"), std::ios::binary);
            EXPECT_EQ(std::string(std::istreambuf_iterator<char>(job), {}),
                      "file=IMG.BIN\r\nfrom=0\r\nto=3\r\nport=0\r\n");
        }
        const termios after = a.Line();
        EXPECT_EQ(after.c_cflag, before.c_cflag);
        EXPECT_EQ(after.c_lflag, before.c_lflag);
    }
}

// Devices named with controls (by mistake or from a stranger's list), a job
// file whose name is not UTF-8 and an image whose name holds C1 controls: every printer's lines, the table and
// the log file show them escaped, and nothing a terminal obeys gets out.
TEST_F(Station, NamesWithControls_ShownEscapedInTheLinesTheTableAndTheLog) {
    dir.Write("j\x9B.ini", "file=A\xC2\x9D.BIN\nfrom=0\nto=0\nport=0\n");
    dir.Write("A\xC2\x9D.BIN", std::string(PAGE, 'k'));
    const std::string p = dir.File("p\xC2\x9B" "1"), q = dir.File("q\x1B]2;X\x07");
    const std::string pShown = dir.File("p\\u009B1"), qShown = dir.File("q\\x1B]2;X\\x07");
    const std::string log = dir.File("service.log");
    Start({"--console", "--timeout", "5", "--log", QString::fromStdString(log), "--device",
           QString::fromStdString(p), "--device", QString::fromStdString(q)});
    EXPECT_EQ(Finish(30000), 2);  // every printer refused: no such port
    std::string out;
    for (const auto& l : lines) out += l + "\n";
    for (const std::string& device : {pShown, qShown}) {
        SCOPED_TRACE(device);
        for (const std::string& line : {
                 device + ": log: j\\x9B.ini",
                 device + ": log: A\\u009D.BIN",
                 device + ": error: 串口设备 " + device + " 不存在，请检查打印机电缆是否插好。",
             })
            EXPECT_NE(std::find(lines.begin(), lines.end(), line), lines.end())
                << line << "\n" << out;
    }
    // The table's row: the longest device, then two spaces.
    EXPECT_NE(out.find("\n" + qShown + "  refused  0/1  "), std::string::npos) << out;
    std::ifstream in(log);
    const std::string logged((std::istreambuf_iterator<char>(in)), {});
    EXPECT_NE(logged.find(pShown + ": summary: outcome refused\n"), std::string::npos) << logged;
    EXPECT_NE(logged.find("\n" + qShown + "  refused  0/1  "), std::string::npos) << logged;
    for (const std::string& text : {out, logged})
        for (const char* raw : {"\x1B", "\x07", "\xC2\x9B", "\xC2\x9D"})
            EXPECT_EQ(text.find(raw), std::string::npos) << text;
}

// At the open-file limit the printers whose process cannot be started say
// so, each with the system's cause, and the run ends not complete.
TEST_F(Station, AtTheOpenFileLimit_PrintersNotStartedSayTooManyOpenFiles) {
    WriteJob(0, 3, 4);
    QStringList devices;
    for (int i = 1; i <= 8; ++i) devices << "--device" << QString("/dev/kelvane-no-such-port-%1").arg(i);
    ChildSetup setup;
    setup.openFiles = 20;  // the job and a few printers' pipes fit, not eight
    QString program = KELVANE_EXE;
    QStringList args = QStringList{"--console", "--timeout", "5"} + devices;
    ThroughChildSetup(setup, program, args);
    QProcess run;
    run.setWorkingDirectory(QString::fromStdString(dir.Path()));
    run.start(program, args);
    ASSERT_TRUE(run.waitForFinished(60000)) << "hung";
    EXPECT_EQ(run.exitCode(), 1);
    int notStarted = 0;
    std::string said;
    for (const QString& l : QString::fromUtf8(run.readAllStandardOutput()).split('\n')) {
        const std::string line = l.toStdString();
        said += "\n  " + line;
        if (line.find("could not be started") == std::string::npos) continue;
        ++notStarted;
        EXPECT_NE(line.find("(could not be started: Too many open files)"), std::string::npos) << line;
    }
    EXPECT_GT(notStarted, 0) << said;
}

}  // namespace
}  // namespace kelvane::test
