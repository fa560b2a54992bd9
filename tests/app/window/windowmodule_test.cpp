// The program as it is started: only a window run loads the window's module
// (and with it Qt's Gui, Widgets and Svg libraries); the module is found
// beside the program's real file, and a missing one is told.

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QProcessEnvironment>
#include <QStandardPaths>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "consolefixture.h"
#include "tempdir.h"

namespace kelvane {
namespace {

using test::SimProcess;
using test::TempDir;

// What a console run must never map: the window's module and what only it
// needs.
const char* const WINDOW_ONLY[] = {"kelvane-window.so", "libQt6Gui.so", "libQt6Widgets.so",
                                   "libQt6Svg.so", "libEGL.so", "libX11.so", "libfontconfig.so",
                                   "libharfbuzz.so", "libfreetype.so"};

std::string ReadAll(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

std::string Maps(const QProcess& p) {
    return ReadAll("/proc/" + std::to_string(p.processId()) + "/maps");
}

std::vector<std::string> WindowOnlyIn(const std::string& text) {
    std::vector<std::string> found;
    for (const char* name : WINDOW_ONLY)
        if (text.find(name) != std::string::npos) found.push_back(name);
    return found;
}

// Waits, up to 20 s, until the process's memory map satisfies `ready`;
// false if the process ended first or it never did.
bool WaitForMaps(QProcess& p, const std::function<bool(const std::string&)>& ready) {
    for (int i = 0; i < 400; ++i) {
        if (p.state() != QProcess::Running) return false;
        if (ready(Maps(p))) return true;
        p.waitForFinished(50);  // a pause that ends early if the process does
    }
    return false;
}

void End(QProcess& p) {
    p.terminate();
    if (!p.waitForFinished(10000)) p.kill();
    p.waitForFinished(5000);
}

QProcessEnvironment Offscreen() {
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("QT_QPA_PLATFORM", "offscreen");
    return env;
}

class ConsoleRun : public test::Console {};

// A console run that is waking a printer which never answers: nothing of
// the window is in its memory.
TEST_F(ConsoleRun, WakingAPrinter_MapsNoneOfTheWindowsLibraries) {
    WriteJob(0, 3, 4);
    SimProcess silent({"--wake-after", "1000000"});
    TempDir ports;  // the bench's, empty
    for (const QStringList& args :
         {QStringList{"--console", "--device", QString::fromStdString(silent.Device())},
          QStringList{"--console", "--watch", "--watch-dir", QString::fromStdString(ports.Path())}}) {
        SCOPED_TRACE(args.join(' ').toStdString());
        Reset();
        Start(args);
        const std::string first = args.contains("--watch") ? "watch: folder " + ports.Path() : "log: job.ini";
        ASSERT_TRUE(WaitForLine(first)) << Shown();
        const std::string maps = Maps(kelvane);
        EXPECT_NE(maps.find("libQt6Core.so"), std::string::npos);  // the map is the tool's
        EXPECT_EQ(WindowOnlyIn(maps), std::vector<std::string>{});
        End(kelvane);
    }
}

// Every run that is not the window, the printers' processes of a station
// too: the loader's own account of each process names no library of the
// window (LD_DEBUG writes one file a process).
TEST_F(ConsoleRun, EveryOtherMode_LoadsNoneOfTheWindowsLibraries) {
    WriteJob(0, 3, 4);
    SimProcess silent({"--wake-after", "1000000"}, 2);
    const QString a = QString::fromStdString(silent.Devices()[0]);
    const QString b = QString::fromStdString(silent.Devices()[1]);
    const struct {
        QStringList args;
        int status;
        int processes;  // at least
    } cases[] = {
        {{"--version"}, 0, 1},
        {{"--help"}, 0, 1},
        {{"--console", "--version"}, 0, 1},
        {{"--list-ports"}, 0, 1},
        {{"--check", "--device", a}, 0, 1},
        {{"--console", "--timeout", "1", "--device", a}, 1, 1},
        {{"--console", "--timeout", "1", "--device", a, "--device", b}, 1, 3},
        {{"--no-such-option"}, 2, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.args.join(' ').toStdString());
        TempDir trace;
        QProcessEnvironment env = Offscreen();
        env.insert("LD_DEBUG", "files");
        env.insert("LD_DEBUG_OUTPUT", QString::fromStdString(trace.File("ld")));
        kelvane.setProcessEnvironment(env);
        Reset();
        Start(c.args);
        EXPECT_EQ(Finish(), c.status) << Shown();
        int processes = 0;
        for (const auto& entry : std::filesystem::directory_iterator(trace.Path())) {
            const std::string text = ReadAll(entry.path().string());
            if (text.find("libQt6Core.so") == std::string::npos) continue;  // not the tool
            ++processes;
            EXPECT_EQ(WindowOnlyIn(text), std::vector<std::string>{}) << entry.path();
        }
        EXPECT_GE(processes, c.processes);
    }
}

// The window run loads the module and starts the application in it, in
// the language main chose: Qt's own Chinese texts are loaded for the
// Chinese window only, which the module knows only from what main handed it.
TEST(WindowRun, TheProgramLoadsTheModuleAndTheWindowStartsInTheLanguageChosen) {
    TempDir dir;
    const struct {
        QStringList args;
        bool qtChinese;
    } cases[] = {
        {{"--language", "zh"}, true},
        {{"--language", "en"}, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.args.join(' ').toStdString());
        QProcess p;
        p.setProcessEnvironment(Offscreen());
        p.setWorkingDirectory(QString::fromStdString(dir.Path()));
        p.start(KELVANE_EXE, c.args);
        ASSERT_TRUE(p.waitForStarted(10000));
        // The platform is loaded once the application is made; the
        // translations of Qt's texts after it, before the dialog.
        const bool up = WaitForMaps(p, [](const std::string& maps) {
            return maps.find("libqoffscreen.so") != std::string::npos &&
                   maps.find("libQt6Widgets.so") != std::string::npos;
        });
        ASSERT_TRUE(up) << p.readAllStandardError().toStdString();
        p.waitForFinished(1000);  // the dialog is being made; still running after
        ASSERT_EQ(p.state(), QProcess::Running) << p.readAllStandardError().toStdString();
        const std::string maps = Maps(p);
        EXPECT_NE(maps.find(KELVANE_WINDOW_MODULE), std::string::npos);
        EXPECT_EQ(maps.find("qtbase_zh_CN.qm") != std::string::npos, c.qtChinese);
        End(p);
    }
}

// The window on an X server of the test's own: the dialog comes up with
// its caption.
TEST(WindowRun, OnAnXServer_TheDialogComesUpWithItsCaption) {
    const QString xvfb = QStandardPaths::findExecutable("Xvfb");
    const QString xwininfo = QStandardPaths::findExecutable("xwininfo");
    ASSERT_FALSE(xvfb.isEmpty()) << "Xvfb is missing: run scripts/install-deps.sh";
    ASSERT_FALSE(xwininfo.isEmpty()) << "xwininfo is missing: run scripts/install-deps.sh";
    QProcess server;
    server.start(xvfb, {"-displayfd", "1", "-nolisten", "tcp", "-screen", "0", "800x600x24"});
    ASSERT_TRUE(server.waitForStarted(10000));
    ASSERT_TRUE(server.waitForReadyRead(20000));
    const QString display = ":" + QString::fromLatin1(server.readLine().trimmed());
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.remove("QT_QPA_PLATFORM");
    env.remove("WAYLAND_DISPLAY");
    env.insert("DISPLAY", display);
    TempDir dir;
    QProcess window;
    window.setProcessEnvironment(env);
    window.setWorkingDirectory(QString::fromStdString(dir.Path()));
    window.start(KELVANE_EXE, {});
    ASSERT_TRUE(window.waitForStarted(10000));
    std::string tree;
    for (int i = 0; i < 200 && window.state() == QProcess::Running; ++i) {
        QProcess info;
        info.setProcessEnvironment(env);
        info.start(xwininfo, {"-root", "-tree"});
        info.waitForFinished(10000);
        tree = info.readAllStandardOutput().toStdString();
        if (tree.find("\"Programing tool for ZK7A  V2.0\": (\"kelvane\" \"kelvane\")") != std::string::npos)
            break;
        window.waitForFinished(100);  // a pause that ends early if the window does
    }
    EXPECT_NE(tree.find("\"Programing tool for ZK7A  V2.0\": (\"kelvane\" \"kelvane\")"), std::string::npos)
        << tree << window.readAllStandardError().toStdString();
    End(window);
    End(server);
}

// A copy of the program where no module is beside it: told, status 2, no
// crash; a module in the working folder's or the loader's search path is
// not taken instead, nor a file that is no module.
TEST(WindowRun, WithoutItsModule_SaysWhatIsMissingAndThatTheConsoleWorks) {
    TempDir scratch;
    std::filesystem::create_directories(scratch.File("bin"));
    std::filesystem::create_directories(scratch.File("lib/kelvane"));
    std::filesystem::copy_file(KELVANE_EXE, scratch.File("bin/kelvane"));
    // Where a search from the working folder or LD_LIBRARY_PATH would look.
    TempDir decoy;
    std::filesystem::create_directories(decoy.File("lib/kelvane"));
    std::filesystem::create_directories(decoy.File("work"));
    std::filesystem::copy_file(KELVANE_WINDOW_MODULE, decoy.File("kelvane-window.so"));
    std::filesystem::copy_file(KELVANE_WINDOW_MODULE, decoy.File("lib/kelvane/kelvane-window.so"));
    const std::string expected = scratch.File("bin/../lib/kelvane/kelvane-window.so");
    const struct {
        const char* what;
        std::string moduleText;  // empty: no module at all
        std::string cause;
    } cases[] = {
        {"missing", "", "No such file or directory"},
        {"no module", std::string(4096, '#'), "invalid ELF header"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        std::filesystem::remove(expected);
        if (!c.moduleText.empty()) std::ofstream(expected) << c.moduleText;
        QProcess p;
        QProcessEnvironment env = Offscreen();
        env.insert("LD_LIBRARY_PATH", QString::fromStdString(decoy.Path() + ":" + decoy.File("lib/kelvane")));
        p.setProcessEnvironment(env);
        p.setWorkingDirectory(QString::fromStdString(decoy.File("work")));
        p.start(QString::fromStdString(scratch.File("bin/kelvane")), {});
        ASSERT_TRUE(p.waitForStarted(10000));
        ASSERT_TRUE(p.waitForFinished(30000));
        EXPECT_EQ(p.exitStatus(), QProcess::NormalExit);
        EXPECT_EQ(p.exitCode(), 2);
        const std::string err = p.readAllStandardError().toStdString();
        EXPECT_EQ(err.rfind("kelvane: the window cannot open: its module " + expected, 0), 0u) << err;
        EXPECT_NE(err.find(c.cause), std::string::npos) << err;
        EXPECT_NE(err.find("reinstall kelvane"), std::string::npos) << err;
        EXPECT_NE(err.find("'kelvane --console' works without it\n"), std::string::npos) << err;
        EXPECT_TRUE(p.readAllStandardOutput().isEmpty());
    }
    // The console of that same copy still runs.
    QProcess console;
    console.start(QString::fromStdString(scratch.File("bin/kelvane")), {"--console", "--version"});
    ASSERT_TRUE(console.waitForFinished(30000));
    EXPECT_EQ(console.exitCode(), 0);
    EXPECT_EQ(console.readAllStandardOutput().toStdString(), "kelvane 2.0.1 (Programing tool for ZK7A  V2.0)\n");
}

// Started through a link elsewhere, the program finds its module by its
// own real file.
TEST(WindowRun, ThroughALink_TheModuleIsFoundBesideTheRealProgram) {
    TempDir scratch;
    std::filesystem::create_symlink(KELVANE_EXE, scratch.File("kelvane"));
    QProcess p;
    p.setProcessEnvironment(Offscreen());
    p.setWorkingDirectory(QString::fromStdString(scratch.Path()));
    p.start(QString::fromStdString(scratch.File("kelvane")), {});
    ASSERT_TRUE(p.waitForStarted(10000));
    const bool loaded = WaitForMaps(p, [](const std::string& maps) {
        return maps.find(KELVANE_WINDOW_MODULE) != std::string::npos;
    });
    EXPECT_TRUE(loaded) << p.readAllStandardError().toStdString();
    End(p);
}

}  // namespace
}  // namespace kelvane
