// What main settles before a front end starts, and the program as the
// desktop starts it: a job file for FOLDER, no display at all.

#include <QProcess>
#include <QProcessEnvironment>

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "app/startup.h"
#include "tempdir.h"

namespace kelvane {
namespace {

TEST(JobFolder, AFileGivesItsFolderAndAnythingElseStaysAsGiven) {
    test::TempDir dir;
    dir.Write("job.ini", "file=IMG.BIN\nfrom=0\nto=3\nport=0\n");
    std::filesystem::create_directory(dir.File("sub"));
    std::filesystem::create_symlink(dir.File("job.ini"), dir.File("sub/link.ini"));
    test::ScopedCwd cwd(dir.Path());
    const struct {
        std::string given, folder;
    } cases[] = {
        {dir.Path(), dir.Path()},
        {dir.File("job.ini"), dir.Path()},
        {"job.ini", "."},
        {"./job.ini", "."},
        {"sub", "sub"},
        {"sub/link.ini", "sub"},  // the folder the link is in, where the job is looked for
        {"/no/such/job.ini", "/no/such/job.ini"},  // left to the change of folder to report
    };
    for (const auto& c : cases) EXPECT_EQ(JobFolder(c.given), c.folder) << c.given;
}

TEST(DisplayAvailable, NeedsDisplayOrWaylandUnlessThePlatformNeedsNeither) {
    const struct {
        const char* platform;
        const char* display;
        const char* wayland;
        bool available;
    } cases[] = {
        {nullptr, nullptr, nullptr, false},
        {nullptr, "", "", false},
        {"", nullptr, nullptr, false},
        {nullptr, ":0", nullptr, true},
        {nullptr, nullptr, "wayland-0", true},
        {"xcb", nullptr, nullptr, false},
        {"wayland", nullptr, nullptr, false},
        {"wayland-egl;xcb", nullptr, nullptr, false},
        {"xcb", ":1", nullptr, true},
        {"offscreen", nullptr, nullptr, true},
        {"minimal", nullptr, nullptr, true},
        {"offscreen:fontengine=freetype", nullptr, nullptr, true},
        {"xcb;offscreen", nullptr, nullptr, true},
        {"linuxfb", nullptr, nullptr, true},
        {";", nullptr, nullptr, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.platform ? c.platform : "(unset)") + " / " +
                     (c.display ? c.display : "(unset)") + " / " +
                     (c.wayland ? c.wayland : "(unset)"));
        EXPECT_EQ(DisplayAvailable(c.platform, c.display, c.wayland), c.available);
    }
}

struct Finished {
    int status = -1;
    std::string out, err;
};

Finished RunKelvane(const QStringList& args, const QProcessEnvironment& env) {
    QProcess p;
    p.setProcessEnvironment(env);
    p.start(KELVANE_EXE, args);
    Finished run;
    if (!p.waitForStarted(10000) || !p.waitForFinished(60000)) {
        p.kill();
        p.waitForFinished();
        return run;
    }
    run.status = p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
    run.out = p.readAllStandardOutput().toStdString();
    run.err = p.readAllStandardError().toStdString();
    return run;
}

QProcessEnvironment WithoutDisplay() {
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"}) env.remove(name);
    return env;
}

// Without a display the window cannot open: the operator is told about the
// console instead of seeing Qt abort.
TEST(Kelvane, WithoutADisplay_SaysSoAndPointsToTheConsole) {
    test::TempDir dir;
    for (const QStringList& args :
         {QStringList{}, QStringList{QString::fromStdString(dir.Path())}}) {
        SCOPED_TRACE(args.join(' ').toStdString());
        const Finished run = RunKelvane(args, WithoutDisplay());
        EXPECT_EQ(run.status, 2);
        EXPECT_NE(run.err.find("kelvane: no display"), std::string::npos) << run.err;
        EXPECT_NE(run.err.find("'kelvane --console' works without one"), std::string::npos)
            << run.err;
        EXPECT_EQ(run.err.find("abort"), std::string::npos) << run.err;
    }
}

// A job file given as FOLDER, as a file manager passes it: its folder is
// where the job is found. The device is missing, so it stops at the port.
TEST(Kelvane, AJobFileAsFolder_FindsTheJobInItsFolder) {
    test::TempDir dir, elsewhere;
    dir.Write("job.ini", "file=IMG.BIN\r\nfrom=0\r\nto=3\r\nport=0\r\n");
    dir.Write("IMG.BIN", std::string(4 * 16384, '\x5A'));
    const Finished run = RunKelvane(
        {"--console", "--device", QString::fromStdString(elsewhere.File("no-such-device")),
         QString::fromStdString(dir.File("job.ini"))},
        WithoutDisplay());
    EXPECT_EQ(run.status, 2) << run.out << run.err;
    EXPECT_NE(run.out.find("log: job.ini\n"), std::string::npos) << run.out;
    EXPECT_NE(run.out.find("log: IMG.BIN\n"), std::string::npos) << run.out;
    EXPECT_EQ(run.err.find("cannot change to folder"), std::string::npos) << run.err;
}

}  // namespace
}  // namespace kelvane
