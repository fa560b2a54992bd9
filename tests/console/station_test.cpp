// Several printers at once: kelvane --console with a --device a printer,
// against simulated printers, each its own far end.
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <gtest/gtest.h>

#include <csignal>
#include <fstream>
#include <iterator>
#include <regex>
#include <thread>

#include "../serial/pty.h"
#include "consolefixture.h"
#include "protocolfacts.h"

namespace kelvane::test {
namespace {

// Adds to the console fixture what a run with several devices needs: the repeated --device
// arguments, the lines that carry one device's prefix, and a check of that device's row in the
// closing table.
class Station : public Console {
protected:
    // The order of `devices` is kept, and the table's rows are expected in that same order.
    static QStringList DeviceArgs(const std::vector<std::string>& devices) {
        QStringList args;
        for (const auto& d : devices) args << "--device" << QString::fromStdString(d);
        return args;
    }
    // The colon and space keep table rows out, because there the device is followed by padding.
    // The returned lines still carry the prefix, so callers compare against `d + ": ..."`.
    std::vector<std::string> LinesOf(const std::string& device) const {
        return WithPrefix(lines, device + ": ");
    }
    // The table's row of `device`, matched against its columns.
    void ExpectRow(const std::string& device, const std::string& outcome, const std::string& banks,
                   const std::string& sha256) const {
        // Only the device is escaped: /dev/pts/3 becomes \/dev\/pts\/3. The other arguments go
        // into the expression as they are, which lets a caller pass a pattern such as [0-9a-f]{64}
        // when the hash cannot be known beforehand.
        const std::regex row(std::regex_replace(device, std::regex(R"([/.])"), R"(\$&)") + " +" + outcome +
                             " +" + banks + R"( +[0-9]+\.[0-9] s +)" + sha256);
        int found = 0;
        std::string table;
        for (const auto& l : lines) {
            // The whole line has to match, and exactly one such line may exist, so a missing row
            // and a repeated row both fail.
            found += std::regex_match(l, row) ? 1 : 0;
            // Gathered for the failure text only; lines with ": " are the prefixed messages and
            // would bury the table.
            if (l.find(": ") == std::string::npos) table += l + "\n";
        }
        EXPECT_EQ(found, 1) << device << " " << outcome << " in\n" << table;
    }
};

TEST_F(Station, FourPrintersOneSilentOneFaulty_TheOtherTwoHoldTheImage) {
    WriteJob(0, 7, 8);
    const std::string flash = dir.File("flash.bin");
    // One simulator process serves two devices here. Its flash goes to one file per device, named
    // with the suffixes .1 and .2.
    SimProcess good({"--once", "--flash-out", QString::fromStdString(flash)}, 2);
    SimProcess silent({"--wake-after", "1000000"});
    // A flash fault on the first bank, then silence: ended by the timeout.
    SimProcess faulty({"--flash-bad-instead", "1"});
    // The good printers sit at 0 and 2, the silent one at 1 and the faulty one at 3; the index
    // checks below rely on this order.
    const std::vector<std::string> devices = {good.Devices()[0], silent.Device(), good.Devices()[1],
                                              faulty.Device()};
    Start(QStringList{"--console", "--timeout", "3"} + DeviceArgs(devices));
    // Two printers complete, but one that does not is enough for exit status 1.
    ASSERT_EQ(Finish(), 1) << kelvane.readAllStandardError().toStdString();

    for (const char* file : {"flash.bin.1", "flash.bin.2"})
        EXPECT_EQ(Flash(dir.File(file), 8), ImageAsFlashed()) << file;
    const std::string sent = Sha256(facts::Transfer(image, 0, 7));
    // The heading, then a row a printer in the order the devices were given.
    const auto at = std::find_if(lines.begin(), lines.end(),
                                 [](const std::string& l) { return l.rfind("device ", 0) == 0; });
    ASSERT_NE(at, lines.end());
    EXPECT_TRUE(std::regex_match(*at, std::regex("device +outcome +banks +time +sha256")));
    // One heading and four rows make 5, so this also requires that nothing follows the table on
    // standard output.
    ASSERT_EQ(lines.end() - at, 5);
    // The space after the device keeps /dev/pts/1 from matching a row of /dev/pts/10.
    for (int i = 0; i < 4; ++i) EXPECT_EQ(at[i + 1].rfind(devices[static_cast<std::size_t>(i)] + " ", 0), 0u);
    ExpectRow(devices[0], "completed", "2/2", sent);
    ExpectRow(devices[2], "completed", "2/2", sent);
    // The hash is that of zero bytes: the silent printer never answered, so no job data was sent
    // to it.
    ExpectRow(devices[1], "aborted", "0/2", Sha256({}));
    // The faulty printer was sent the first bank and failed to program it:
    // a failure with that fault, not an abort.
    ExpectRow(devices[3], "failed", "0/2", Sha256(facts::Transfer(image, 4, 7)));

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
    // Pages 252 to 255 are four pages, hence one bank and "1/1" below. The image needs all 256
    // pages for page 255 to exist in it.
    WriteJob(252, 255, 256);
    const std::string flash = dir.File("flash.bin");
    SimProcess sims({"--once", "--flash-out", QString::fromStdString(flash)}, 2);
    Start(QStringList{"--console", "--timeout", "20"} + DeviceArgs(sims.Devices()));
    ASSERT_EQ(Finish(), 0) << kelvane.readAllStandardError().toStdString();

    const std::string sent = Sha256(facts::Transfer(image, 252, 255));
    for (int i = 0; i < 2; ++i) {
        const std::string& device = sims.Devices()[static_cast<std::size_t>(i)];
        ExpectRow(device, "completed", "1/1", sent);
        const std::string file = flash + "." + std::to_string(i + 1);
        const std::vector<std::uint8_t> held = Flash(file, 256);
        // Must stop the test on a short file: the comparison below reads up to the end of page
        // 255, and a smaller vector would be read out of bounds.
        ASSERT_EQ(held.size(), 256u * PAGE) << file;
        for (int page = 252; page <= 255; ++page) {
            const std::vector<std::uint8_t> expected = facts::PageAsFlashed(image, page);
            EXPECT_TRUE(std::equal(expected.begin(), expected.end(), held.begin() + page * PAGE))
                << file << " page " << page;
        }
    }
}

TEST_F(Station, ImageChangedDuringTheRun_EveryPrinterGetsTheBytesReadAtTheStart) {
    WriteJob(0, 3, 4);
    // The expected hash comes from this copy, taken before the run starts and before the file is
    // overwritten.
    const std::vector<std::uint8_t> original = image;
    SimProcess sims({"--once", "--baud", "115200"}, 2);
    Start(QStringList{"--console", "--json", "--timeout", "20"} + DeviceArgs(sims.Devices()));
    // Rewritten in place once the blocks flow: the lock keeps out another
    // kelvane, not an editor.
    QElapsedTimer t;
    t.start();
    bool flowing = false;
    // Ends at the first sight of 10% from either printer, or after 30 s. The 100 ms limit on the
    // wait matters because progress arrives on standard error, which has to be looked at even when
    // standard output is quiet.
    while (!flowing && t.elapsed() < 30000) {
        kelvane.waitForReadyRead(100);
        for (const auto& l : ErrLines()) flowing = flowing || l.find("progress: 10%") != std::string::npos;
    }
    ASSERT_TRUE(flowing);
    // The length stays the same, so the byte count below could not tell old from new content; the
    // sha256 can.
    dir.Write("IMG.BIN", std::string(image.size(), '\x5A'));
    ASSERT_EQ(Finish(), 0) << kelvane.readAllStandardError().toStdString();

    std::string json;
    for (const auto& l : lines) json += l + "\n";
    QJsonParseError error{};
    // Every line of standard output is joined and parsed as one document, so any stray text line
    // among them is a parse error.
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
        EXPECT_EQ(p["banks"].toString(), "1/1");
        EXPECT_EQ(p["bytes"].toInt(), 4 * PAGE + 2);
        EXPECT_GT(p["time_s"].toDouble(), 0.0);
        EXPECT_EQ(p["sha256"].toString().toStdString(), Sha256(facts::Transfer(original, 0, 3)));
        EXPECT_EQ(p["status"].toString().toStdString(), "升级完毕!");
    }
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
        // How much was sent before the signal took effect varies from run to run, so any 64 hex
        // digits are accepted. The bank count is still fixed at 0/2.
        ExpectRow(d, "aborted", "0/2", "[0-9a-f]{64}");
    }
}

// The watcher stopped (SIGSTOP, a suspended job) for longer than --timeout
// while its printers trace at full speed: their output waits or is dropped,
// their upgrades go on, and every printer completes.
TEST_F(Station, WatcherStoppedForLongerThanTheTimeout_EveryPrinterCompletes) {
    // All 256 pages, four to a bank, give the 64/64 expected below.
    WriteJob(0, 255, 256);
    const std::string flash = dir.File("flash.bin");
    SimProcess sims({"--once", "--flash-out", QString::fromStdString(flash)}, 2);
    Start(QStringList{"--console", "-v", "--timeout", "3"} + DeviceArgs(sims.Devices()));
    for (const auto& d : sims.Devices())
        ASSERT_TRUE(WaitForLine(d + ": status: 115200bps连接成功，程序下载中...")) << d;
    const auto watcher = static_cast<pid_t>(kelvane.processId());
    ::kill(watcher, SIGSTOP);
    // Twice the 3 s timeout, so a printer given up for the time its watcher stood still would fail
    // the test. SIGCONT has to come before Finish, since a stopped process cannot exit.
    std::this_thread::sleep_for(std::chrono::seconds(6));
    ::kill(watcher, SIGCONT);
    ASSERT_EQ(Finish(), 0) << kelvane.readAllStandardError().toStdString();
    const std::string sent = Sha256(facts::Transfer(image, 0, 255));
    for (int i = 0; i < 2; ++i) {
        const std::string& device = sims.Devices()[static_cast<std::size_t>(i)];
        ExpectRow(device, "completed", "64/64", sent);
        EXPECT_EQ(Flash(flash + "." + std::to_string(i + 1), 256), ImageAsFlashed()) << device;
    }
}

TEST_F(Station, RefusedJobOrDevices_TouchNoPrinterAndExitTwo) {
    // The test holds the far ends itself, so it can see any byte written to a port and any change
    // to its line settings.
    Pty a;
    Pty b;
    const termios before = a.Line();
    const struct {
        const char* what;
        std::function<void(Station&)> arrange;
        // Added after the two devices that every case passes: the last case therefore runs with a,
        // b and then a again.
        QStringList devices;
        std::string said;  // on standard output or standard error
    } cases[] = {
        {"no job", [](Station&) {}, {}, "message: ini文件不存在或使用中!"},
        {"image missing",
         [](Station& t) { t.dir.Write("job.ini", "file=NONE.BIN\r\nfrom=0\r\nto=3\r\nport=0\r\n"); }, {},
         "message: 文件不存在或使用中!"},
        {"one device twice", [](Station& t) { t.WriteJob(0, 3, 4); },
         {"--device", QString::fromStdString(a.SlavePath())},
         "kelvane: device " + a.SlavePath() + " is given twice: one printer a port"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Comes before `arrange`, so that it cannot undo what the case sets up.
        Reset();
        c.arrange(*this);
        Start(QStringList{"--console", "--timeout", "5", "--device", QString::fromStdString(a.SlavePath()),
                          "--device", QString::fromStdString(b.SlavePath())} +
              c.devices);
        EXPECT_EQ(Finish(20000), 2);
        // A refusal may be reported on either stream, so both are searched together for the full
        // line.
        auto all = lines;
        for (const auto& l : ErrLines()) all.push_back(l);
        EXPECT_NE(std::find(all.begin(), all.end(), c.said), all.end());
        EXPECT_EQ(a.TakeReceived(), "");
        EXPECT_EQ(b.TakeReceived(), "");
        const termios after = a.Line();
        // Setting up a serial port changes these flags, such as character size in c_cflag and echo
        // in c_lflag. Equal values show that the refusal came before the port was configured,
        // which the empty receive buffers alone would not.
        EXPECT_EQ(after.c_cflag, before.c_cflag);
        EXPECT_EQ(after.c_lflag, before.c_lflag);
    }
}

}  // namespace
}  // namespace kelvane::test
