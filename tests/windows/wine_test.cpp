// kelvane.exe, the Windows build, run under Wine as a user would run it,
// against zk7a-sim through a COM port mapped to the printer's
// pseudo-terminal (wineprefix.sh maps COM1 to COM16 to links in
// PREFIX/ports, which each test points at its own printer).

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcessEnvironment>

#include <gtest/gtest.h>

#include <csignal>
#include <filesystem>
#include <string>
#include <vector>

#include "consolefixture.h"
#include "protocolfacts.h"

namespace kelvane::test {
namespace {

std::string WinePrefix() {
    const QByteArray env = qgetenv("WINEPREFIX");
    return env.isEmpty() ? std::string(KELVANE_WINE_PREFIX) : env.toStdString();
}

// The link COM`n` is mapped to.
std::string PortLink(int n) {
    return WinePrefix() + "/ports/com" + std::to_string(n);
}

// A simulated printer behind COM`n`.
QStringList OnPort(int n, QStringList args) {
    return args << "--link" << QString::fromStdString(PortLink(n));
}

class WineConsole : public Console {
public:
    void SetUp() override {
        ASSERT_TRUE(std::filesystem::exists(KELVANE_WINDOWS_EXE)) << KELVANE_WINDOWS_EXE;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("WINEPREFIX", QString::fromStdString(WinePrefix()));
        env.insert("WINEDEBUG", "-all");
        env.insert("LANG", "C.UTF-8");
        kelvane.setProcessEnvironment(env);
    }
    void StartExe(const QStringList& args) {
        kelvane.setWorkingDirectory(QString::fromStdString(dir.Path()));
        kelvane.start("wine", QStringList{KELVANE_WINDOWS_EXE} + args);
        ASSERT_TRUE(kelvane.waitForStarted(10000));
    }
    // Wine takes a while to start on a loaded machine.
    int FinishExe() { return Finish(120000); }
};

TEST_F(WineConsole, CompleteUpgrade_TheFlashHoldsTheImageAndTheLinesAreLinux) {
    WriteJob(0, 7, 8);
    const std::string flash = dir.File("flash.bin");
    SimProcess sim(OnPort(10, {"--once", "--flash-out", QString::fromStdString(flash)}));
    StartExe({"--console", "--device", "COM10"});
    ASSERT_EQ(FinishExe(), 0) << Shown();
    EXPECT_EQ(Flash(flash, 8), ImageAsFlashed());
    const std::vector<std::string> road = {
        "log: job.ini",
        "log: IMG.BIN",
        "status: 文件已打开，等待打印机响应...",
        "banks: 0/2",
        "log: COMini 9600opened",
        "log: 串口：COM10（由 --device 指定）",
        "status: 检测到打印机，调整连接速率...",
        "log: printer opened",
        "log: COMini 115200opened",
        "log: 串口：COM10（由 --device 指定）",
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
    ExpectSummary(Summary(), "completed", "2/2", facts::Transfer(image, 0, 7));
}

// The job's port= counts the system's COM ports in their order: port=0 is
// COM1, the first.
TEST_F(WineConsole, PortNumberOfTheJob_IsTheFirstComPort) {
    WriteJob(0, 3, 4);
    const std::string flash = dir.File("flash.bin");
    SimProcess sim(OnPort(1, {"--once", "--flash-out", QString::fromStdString(flash)}));
    // COM1 is this test's alone.
    StartExe({"--console"});
    ASSERT_EQ(FinishExe(), 0) << Shown();
    EXPECT_EQ(Flash(flash, 4), ImageAsFlashed());
    EXPECT_NE(std::find(lines.begin(), lines.end(), "log: 串口（port=0）：COM1"), lines.end()) << Shown();
}

TEST_F(WineConsole, FlashFault_FailsWithTheFaultAndExitsOne) {
    WriteJob(0, 7, 8);
    SimProcess sim(OnPort(2, {"--flash-bad-instead", "1"}));
    StartExe({"--console", "--timeout", "3", "--device", "COM2"});
    EXPECT_EQ(FinishExe(), 1) << Shown();
    const auto display = Display();
    ASSERT_FALSE(display.empty());
    EXPECT_EQ(display.back(), "status: 编程完毕，闪存坏，从试！");
    EXPECT_NE(std::find(lines.begin(), lines.end(), "summary: outcome failed"), lines.end());
    EXPECT_NE(std::find(lines.begin(), lines.end(), "summary: reason flash-fault"), lines.end());
}

// Ctrl-C reaches a Windows console program as CTRL_C_EVENT (Wine turns
// SIGINT into it): the upgrade is aborted, as on Linux.
TEST_F(WineConsole, CtrlCDuringTheTransfer_AbortsAndExitsOne) {
    WriteJob(0, 7, 8);
    SimProcess sim(OnPort(3, {"--baud", "115200"}));
    StartExe({"--console", "--device", "COM3"});
    ASSERT_TRUE(WaitForLine("log: 115200 connected", 60000)) << Shown();
    ::kill(static_cast<pid_t>(kelvane.processId()), SIGINT);
    EXPECT_EQ(FinishExe(), 1) << Shown();
    EXPECT_NE(std::find(lines.begin(), lines.end(), "status: 升级被中止。"), lines.end()) << Shown();
    EXPECT_NE(std::find(lines.begin(), lines.end(), "summary: outcome aborted"), lines.end());
}

// A refused job puts no byte on the line: the printer is never woken.
TEST_F(WineConsole, RefusedJob_ExitsTwoAndSendsNothing) {
    dir.Write("job.ini", "file=MISSING.BIN\r\nfrom=0\r\nto=3\r\nport=0\r\n");
    const std::string flash = dir.File("flash.bin");
    SimProcess sim(OnPort(4, {"--flash-out", QString::fromStdString(flash)}));
    StartExe({"--console", "--device", "COM4"});
    EXPECT_EQ(FinishExe(), 2) << Shown();
    EXPECT_NE(std::find(lines.begin(), lines.end(), "summary: outcome refused"), lines.end()) << Shown();
    EXPECT_FALSE(std::filesystem::exists(flash));
}

TEST_F(WineConsole, NoSuchComPort_IsRefusedNamingIt) {
    WriteJob(0, 3, 4);
    // COM5's link does not exist: nothing is behind it.
    std::filesystem::remove(PortLink(5));
    StartExe({"--console", "--device", "COM5"});
    EXPECT_EQ(FinishExe(), 2) << Shown();
    EXPECT_NE(std::find(lines.begin(), lines.end(), "summary: outcome refused"), lines.end()) << Shown();
}

// The ports as the job's port= counts them: by number, COM9 before COM10.
// Windows keeps no lock files, so whether a port is free shows only when it
// is opened: the list does not guess.
TEST_F(WineConsole, ListPorts_ComPortsInTheirNumbersOrderWithoutAGuessAtTheirUse) {
    StartExe({"--list-ports"});
    ASSERT_EQ(FinishExe(), 0) << Shown();
    ASSERT_GE(lines.size(), 16u) << Shown();
    for (int n = 1; n <= 16; ++n) {
        std::string line = lines[static_cast<std::size_t>(n - 1)];
        if (!line.empty() && line.back() == '\r') line.pop_back();
        EXPECT_EQ(line, std::to_string(n - 1) + " COM" + std::to_string(n));
    }
    Reset();
    StartExe({"--list-ports", "--json"});
    ASSERT_EQ(FinishExe(), 0) << Shown();
    std::string json;
    for (const auto& l : lines) json += l + "\n";
    const QJsonArray ports = QJsonDocument::fromJson(QByteArray::fromStdString(json)).object()["ports"].toArray();
    ASSERT_GE(ports.size(), 16) << json;
    EXPECT_EQ(ports[9].toObject()["device"], "COM10");
    EXPECT_TRUE(ports[9].toObject()["inUse"].isNull()) << json;
}

// Several printers at once: a process a printer, each its own COM port.
TEST_F(WineConsole, TwoPrintersAtOnce_BothHoldTheImage) {
    WriteJob(0, 7, 8);
    const std::string flash6 = dir.File("flash6.bin"), flash7 = dir.File("flash7.bin");
    SimProcess a(OnPort(6, {"--once", "--flash-out", QString::fromStdString(flash6)}));
    SimProcess b(OnPort(7, {"--once", "--flash-out", QString::fromStdString(flash7)}));
    StartExe({"--console", "--device", "COM6", "--device", "COM7"});
    ASSERT_EQ(FinishExe(), 0) << Shown();
    EXPECT_EQ(Flash(flash6, 8), ImageAsFlashed());
    EXPECT_EQ(Flash(flash7, 8), ImageAsFlashed());
    for (const char* port : {"COM6", "COM7"})
        EXPECT_NE(std::find(lines.begin(), lines.end(), std::string(port) + ": summary: outcome completed"),
                  lines.end())
            << Shown();
}

// The window, off screen, through one whole upgrade (windowrun_test.cpp
// clicks Upgrade and checks the fields, the log and the bars).
TEST_F(WineConsole, WindowOffScreen_WholeUpgradeTheFlashHoldsTheImage) {
    WriteJob(0, 7, 8);
    const std::string flash = dir.File("flash.bin");
    SimProcess sim(OnPort(8, {"--once", "--flash-out", QString::fromStdString(flash)}));
    QProcessEnvironment env = kelvane.processEnvironment();
    env.insert("QT_QPA_PLATFORM", "offscreen");
    env.insert("KELVANE_TEST_FOLDER", QString::fromStdString("Z:" + dir.Path()));
    env.insert("KELVANE_TEST_PORT", "COM8");
    env.insert("KELVANE_TEST_SCREENSHOT", QString::fromStdString("Z:" + dir.File("window.png")));
    kelvane.setProcessEnvironment(env);
    kelvane.setWorkingDirectory(QString::fromStdString(dir.Path()));
    kelvane.start("wine", {KELVANE_WINDOWS_WINDOW_RUN});
    ASSERT_TRUE(kelvane.waitForStarted(10000));
    ASSERT_EQ(FinishExe(), 0) << Shown();
    EXPECT_EQ(Flash(flash, 8), ImageAsFlashed());
    EXPECT_TRUE(std::filesystem::exists(dir.File("window.png")));
    const QByteArray keep = qgetenv("KELVANE_KEEP_SCREENSHOT");
    if (!keep.isEmpty()) std::filesystem::copy_file(dir.File("window.png"), keep.toStdString(),
                                                    std::filesystem::copy_options::overwrite_existing);
}

}  // namespace
}  // namespace kelvane::test
