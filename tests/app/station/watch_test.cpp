// The bench: kelvane --console --watch flashes every printer plugged in,
// against simulated printers that are plugged into a watched folder (their
// --plug-link) and pulled out again.
#include <QJsonDocument>
#include <QJsonObject>

#include <gtest/gtest.h>

#include <csignal>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <regex>
#include <thread>

#include "consolefixture.h"

namespace kelvane::test {
namespace {

// A simulated printer that is plugged in and out by itself (or told to on
// its standard input); nothing is read from it before it ends.
class PluggedSim {
public:
    explicit PluggedSim(const QStringList& args) {
        m_process.start(ZK7A_SIM_EXE, QStringList{"--ready-delay", "50"} + args);
        EXPECT_TRUE(m_process.waitForStarted(10000));
    }
    ~PluggedSim() { Stop(); }
    // Its lines on both streams, once it has ended.
    std::vector<std::string> Stop() {
        if (m_process.state() != QProcess::NotRunning) {
            m_process.terminate();
            if (!m_process.waitForFinished(5000)) m_process.kill();
            m_process.waitForFinished(5000);
            m_output = Console::SplitLines(m_process.readAllStandardOutput().toStdString() +
                                           m_process.readAllStandardError().toStdString());
        }
        return m_output;
    }
    // One of --control's lines: "plug", "unplug".
    void Tell(const std::string& line) {
        m_process.write(QByteArray::fromStdString(line + "\n"));
        m_process.waitForBytesWritten(5000);
    }
    // The upgrades it reports ("upgrade 1: pages 0 to 7, 2 banks, clean").
    static long Upgrades(const std::vector<std::string>& output) {
        return std::count_if(output.begin(), output.end(), [](const std::string& l) {
            return std::regex_search(l, std::regex("upgrade [0-9]+: pages "));
        });
    }

private:
    QProcess m_process;
    std::vector<std::string> m_output;
};

// Waits for a link of the watched folder to come (or to go).
bool WaitForPath(const std::string& path, bool present = true) {
    for (int i = 0; i < 300; ++i) {
        if (std::filesystem::exists(std::filesystem::symlink_status(path)) == present) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return false;
}

class Watch : public Console {
protected:
    // Starts the bench on `ports`, and waits until it watches them.
    void StartWatching(const TempDir& ports, const QStringList& more) {
        Start(QStringList{"--console", "--watch", "--watch-dir", QString::fromStdString(ports.Path())} + more);
        ASSERT_TRUE(WaitForLine("watch: folder " + ports.Path())) << Shown();
    }
    // The record's lines, by device; each must be a JSON object.
    static std::multimap<std::string, QJsonObject> Records(const std::string& file) {
        std::ifstream in(file, std::ios::binary);
        std::multimap<std::string, QJsonObject> out;
        for (const std::string& line : SplitLines(std::string((std::istreambuf_iterator<char>(in)), {}))) {
            QJsonParseError error{};
            const QJsonObject r = QJsonDocument::fromJson(QByteArray::fromStdString(line), &error).object();
            EXPECT_EQ(error.error, QJsonParseError::NoError) << line;
            out.emplace(r["device"].toString().toStdString(), r);
        }
        return out;
    }
    // The table's rows, after its heading.
    std::vector<std::string> TableRows() const {
        const auto at = std::find_if(lines.begin(), lines.end(), [](const std::string& l) {
            return std::regex_match(l, std::regex("device +outcome +banks +time +sha256"));
        });
        if (at == lines.end()) return {};
        return {at + 1, lines.end()};
    }
    static bool Row(const std::vector<std::string>& rows, const std::string& device, const std::string& outcome,
                    const std::string& banks) {
        const std::regex row(std::regex_replace(device, std::regex(R"([/.])"), R"(\$&)") + " +" + outcome + " +" +
                             banks + R"( +([0-9]+\.[0-9] s|-) +.*)");
        return std::count_if(rows.begin(), rows.end(), [&](const std::string& l) { return std::regex_match(l, row); }) ==
               1;
    }
    long Count(const std::string& line) const { return std::count(lines.begin(), lines.end(), line); }
};

// Four printers at different moments: the one plugged in before the start is
// left alone; a flash fault, an unplug mid-flash and a good one each end
// their own way, and the third end ends the session.
TEST_F(Watch, FourPrintersAtDifferentMoments_EachEndsItsOwnWayAndThePresentOneIsLeftAlone) {
    WriteJob(0, 7, 8);
    TempDir ports;
    TempDir records;
    const std::string record = records.File("bench.jsonl");
    const std::string pre = ports.File("pre");
    const std::string faulty = ports.File("faulty");
    const std::string lost = ports.File("lost");
    const std::string good = ports.File("good");
    PluggedSim before({"--plug-link", QString::fromStdString(pre), "--once"});
    ASSERT_TRUE(WaitForPath(pre));
    StartWatching(ports, {"--watch-max", "3", "--timeout", "3", "--record", QString::fromStdString(record)});
    PluggedSim fault({"--plug-link", QString::fromStdString(faulty), "--plug-after", "1", "--flash-bad-instead", "1"});
    PluggedSim unplugged(
        {"--plug-link", QString::fromStdString(lost), "--plug-after", "2", "--unplug-after-blocks", "10"});
    PluggedSim fine({"--plug-link", QString::fromStdString(good), "--plug-after", "3", "--once"});
    ASSERT_EQ(Finish(), 1) << Shown();

    const auto byDevice = Records(record);
    ASSERT_EQ(byDevice.size(), 3u) << Shown();
    ASSERT_EQ(byDevice.count(faulty), 1u);
    ASSERT_EQ(byDevice.count(lost), 1u);
    ASSERT_EQ(byDevice.count(good), 1u);
    EXPECT_EQ(byDevice.find(faulty)->second["outcome"], "failed");
    EXPECT_EQ(byDevice.find(faulty)->second["reason"], "flash-fault");
    // The hang-up is seen on the line, or by the write that meets it first.
    const QJsonObject gone = byDevice.find(lost)->second;
    EXPECT_EQ(gone["outcome"], "failed");
    const std::string lostReason = gone["reason"].toString().toStdString();
    EXPECT_TRUE(lostReason == "line-lost" || lostReason == "write-failed") << lostReason;
    EXPECT_EQ(byDevice.find(good)->second["outcome"], "completed");
    EXPECT_EQ(byDevice.find(good)->second["reason"], QJsonValue(QJsonValue::Null));

    EXPECT_EQ(Count(faulty + ": done: failed: flash-fault — unplug it"), 1) << Shown();
    EXPECT_EQ(Count(lost + ": done: failed: " + lostReason + " — unplug it"), 1) << Shown();
    EXPECT_EQ(Count(good + ": done: completed — unplug it"), 1) << Shown();
    const auto tallies = WithPrefix(lines, "tally: ");
    ASSERT_EQ(tallies.size(), 3u) << Shown();
    EXPECT_TRUE(std::regex_match(tallies.back(),
                                 std::regex("tally: 1 completed, 2 failed, 0 in progress since [0-2][0-9]:[0-5][0-9]:[0-5][0-9]")))
        << tallies.back();

    const auto rows = TableRows();
    EXPECT_EQ(rows.size(), 3u) << Shown();
    EXPECT_TRUE(Row(rows, faulty, "failed", "0/2")) << Shown();
    EXPECT_TRUE(Row(rows, lost, "failed", "0/2")) << Shown();
    EXPECT_TRUE(Row(rows, good, "completed", "2/2")) << Shown();

    // The printer plugged in before: never opened.
    EXPECT_EQ(WithPrefix(lines, pre + ": "), std::vector<std::string>{});
    EXPECT_EQ(PluggedSim::Upgrades(before.Stop()), 0);
    EXPECT_EQ(PluggedSim::Upgrades(fine.Stop()), 1);
}

// --watch-match: a port outside it is never opened, one inside is flashed.
TEST_F(Watch, PortOutsideTheMatch_NeverOpened) {
    WriteJob(0, 3, 4);
    TempDir ports;
    TempDir records;
    const std::string record = records.File("bench.jsonl");
    const std::string inside = ports.File("ttyUSB0");
    const std::string outside = ports.File("ttyS0");
    StartWatching(ports, {"--watch-match", "ttyUSB*", "--watch-max", "1", "--timeout", "20", "--record",
                          QString::fromStdString(record)});
    // The one outside first: by the time the one inside is done it had its chance.
    PluggedSim other({"--plug-link", QString::fromStdString(outside), "--once"});
    PluggedSim usb({"--plug-link", QString::fromStdString(inside), "--plug-after", "1", "--once"});
    ASSERT_EQ(Finish(), 0) << Shown();

    const auto byDevice = Records(record);
    ASSERT_EQ(byDevice.size(), 1u) << Shown();
    EXPECT_EQ(byDevice.count(inside), 1u);
    EXPECT_EQ(Count(inside + ": done: completed — unplug it"), 1) << Shown();
    EXPECT_EQ(WithPrefix(lines, outside + ": "), std::vector<std::string>{});
    EXPECT_EQ(PluggedSim::Upgrades(other.Stop()), 0);
    EXPECT_EQ(PluggedSim::Upgrades(usb.Stop()), 1);
}

// A printer that completed and stays plugged is not flashed again; pulled
// out and plugged in again, it is a new printer.
TEST_F(Watch, CompletedAndLeftPlugged_NotFlashedTwice_UntilPluggedAgain) {
    WriteJob(0, 3, 4);
    TempDir ports;
    TempDir records;
    const std::string record = records.File("bench.jsonl");
    const std::string first = ports.File("first");
    const std::string second = ports.File("second");
    StartWatching(ports, {"--watch-max", "3", "--timeout", "20", "--record", QString::fromStdString(record)});
    PluggedSim stays({"--plug-link", QString::fromStdString(first), "--control"});
    ASSERT_TRUE(WaitForLine(first + ": done: completed — unplug it")) << Shown();
    // Another printer comes and goes meanwhile: the first one's port is not taken again.
    {
        PluggedSim next({"--plug-link", QString::fromStdString(second), "--once"});
        ASSERT_TRUE(WaitForLine(second + ": done: completed — unplug it")) << Shown();
    }
    ASSERT_TRUE(WaitForPath(second, false));
    EXPECT_EQ(Records(record).count(first), 1u);
    stays.Tell("unplug");
    ASSERT_TRUE(WaitForPath(first, false));
    stays.Tell("plug");
    ASSERT_EQ(Finish(), 0) << Shown();

    const auto byDevice = Records(record);
    EXPECT_EQ(byDevice.size(), 3u) << Shown();
    EXPECT_EQ(byDevice.count(first), 2u);
    EXPECT_EQ(byDevice.count(second), 1u);
    EXPECT_EQ(Count(first + ": done: completed — unplug it"), 2) << Shown();
    const auto tallies = WithPrefix(lines, "tally: ");
    ASSERT_FALSE(tallies.empty());
    EXPECT_EQ(tallies.back().substr(0, 46), "tally: 3 completed, 0 failed, 0 in progress si");
    EXPECT_EQ(PluggedSim::Upgrades(stays.Stop()), 2);
}

// A port that cannot be opened (here a link to /dev/null, a device but no
// serial line) is reported once, and not tried again while it stays:
// another port coming is no cause.
TEST_F(Watch, PortThatCannotBeOpened_ReportedOnceNotRetried) {
    WriteJob(0, 3, 4);
    TempDir ports;
    StartWatching(ports, {"--watch-max", "2", "--timeout", "20", "--bell"});
    const std::string first = ports.File("first");
    const std::string second = ports.File("second");
    const std::string refused = ": done: refused: not-a-serial-port — unplug it";
    std::filesystem::create_symlink("/dev/null", first);
    ASSERT_TRUE(WaitForLine(first + refused)) << Shown();
    std::filesystem::create_symlink("/dev/null", second);
    ASSERT_EQ(Finish(), 1) << Shown();
    EXPECT_EQ(Count(first + refused), 1) << Shown();
    EXPECT_EQ(Count(second + refused), 1) << Shown();
    const auto rows = TableRows();
    EXPECT_EQ(rows.size(), 2u) << Shown();
    EXPECT_TRUE(Row(rows, first, "refused", "0/1")) << Shown();
    EXPECT_TRUE(Row(rows, second, "refused", "0/1")) << Shown();
    const auto tallies = WithPrefix(lines, "tally: ");
    ASSERT_EQ(tallies.size(), 2u) << Shown();
    EXPECT_EQ(tallies.back().substr(0, 46), "tally: 0 completed, 2 failed, 0 in progress si");
    // --bell: one BEL on standard error at each end.
    std::string err;
    for (const auto& l : ErrLines()) err += l;
    EXPECT_EQ(std::count(err.begin(), err.end(), '\a'), 2);
}

// A folder that cannot be watched (a file where the folder should be):
// refused before any printer is touched. A folder not there yet is watched
// for, as /dev/serial/by-id comes with the first USB adapter.
TEST_F(Watch, FolderThatCannotBeWatched_RefusedWithExitTwo) {
    WriteJob(0, 3, 4);
    dir.Write("not-a-folder", "x");
    Start({"--console", "--watch", "--watch-dir", QString::fromStdString(dir.File("not-a-folder"))});
    ASSERT_EQ(Finish(20000), 2) << Shown();
    const auto err = ErrLines();
    ASSERT_FALSE(err.empty());
    EXPECT_EQ(err.front().rfind("kelvane: cannot watch for printers plugged in: ", 0), 0u) << err.front();
}

// Ctrl-C with a printer in progress: no new printer is taken, that one aborts
// through its own Abort, and the table of the session ends it with 1.
TEST_F(Watch, InterruptedMidFlash_ThePrinterAbortsAndTheTableEndsIt) {
    WriteJob(0, 7, 8);
    TempDir ports;
    TempDir records;
    const std::string record = records.File("bench.jsonl");
    const std::string slow = ports.File("slow");
    StartWatching(ports, {"--timeout", "20", "--record", QString::fromStdString(record)});
    PluggedSim paced({"--plug-link", QString::fromStdString(slow), "--baud", "115200"});
    bool flowing = false;
    for (int i = 0; i < 300 && !flowing; ++i) {
        kelvane.waitForReadyRead(100);
        for (const auto& l : ErrLines()) flowing = flowing || l == slow + ": progress: 10% (13/128 blocks)";
    }
    ASSERT_TRUE(flowing) << Shown();
    ::kill(static_cast<pid_t>(kelvane.processId()), SIGINT);
    ASSERT_EQ(Finish(), 1) << Shown();
    const auto byDevice = Records(record);
    ASSERT_EQ(byDevice.count(slow), 1u) << Shown();
    EXPECT_EQ(byDevice.find(slow)->second["outcome"], "aborted");
    EXPECT_EQ(byDevice.find(slow)->second["reason"], "interrupted");
    EXPECT_EQ(Count(slow + ": done: aborted: interrupted — unplug it"), 1) << Shown();
    const auto rows = TableRows();
    EXPECT_EQ(rows.size(), 1u) << Shown();
    EXPECT_TRUE(Row(rows, slow, "aborted", "0/2")) << Shown();
}

// Ctrl-C with no printer in progress: the table of the session, exit 0 when
// every printer completed, also when none came.
TEST_F(Watch, InterruptedWithNoPrinter_ExitsZeroWithAnEmptyTable) {
    WriteJob(0, 3, 4);
    TempDir ports;
    StartWatching(ports, {});
    ::kill(static_cast<pid_t>(kelvane.processId()), SIGINT);
    ASSERT_EQ(Finish(), 0) << Shown();
    EXPECT_EQ(TableRows(), std::vector<std::string>{}) << Shown();
    EXPECT_NE(std::find(lines.begin(), lines.end(), "device  outcome  banks  time  sha256"), lines.end()) << Shown();
}

}  // namespace
}  // namespace kelvane::test
