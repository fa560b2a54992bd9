// Files and ports the operator may not open. Root passes every permission
// check, so these rows run the console front end as a process; as root it
// runs as user nobody, from a copy of the executable that nobody can reach
// (the build tree may sit in a directory only its owner can enter).
#include <QProcess>

#include <grp.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "protocolfacts.h"
#include "sim/simulatedprinter.h"
#include "tempdir.h"
#include "upgrade/upgrade.h"

namespace kelvane::test {
namespace {

using namespace std::chrono_literals;

constexpr uid_t NOBODY = 65534;
constexpr gid_t NOGROUP = 65534;

struct ConsoleRun {
    int exitCode = -1;  // -1: crashed or hung
    std::vector<std::string> lines;
    std::string errors;
    bool Says(const std::string& line) const {
        for (const auto& l : lines)
            if (l.rfind(line, 0) == 0) return true;
        return false;
    }
};

ConsoleRun RunConsole(const std::string& exe, const std::string& folder,
                      const std::string& device) {
    QProcess process;
    process.setWorkingDirectory(QString::fromStdString(folder));
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("HOME", QString::fromStdString(folder));
    env.remove("XDG_RUNTIME_DIR");
    process.setProcessEnvironment(env);
    if (::geteuid() == 0) {
        process.setChildProcessModifier([] {
            if (::setgroups(0, nullptr) != 0 || ::setgid(NOGROUP) != 0 || ::setuid(NOBODY) != 0)
                ::_exit(126);
        });
    }
    // --timeout: a hang guard; no row waits for the printer that long.
    process.start(QString::fromStdString(exe), {"--console", "--device", QString::fromStdString(device), "--timeout",
                                "20"});
    ConsoleRun run;
    if (!process.waitForStarted(10000)) return run;
    if (!process.waitForFinished(60000)) {
        process.kill();
        process.waitForFinished();
        return run;
    }
    for (const auto& l : QString::fromUtf8(process.readAllStandardOutput()).split('\n'))
        if (!l.isEmpty()) run.lines.push_back(l.toStdString());
    run.errors = process.readAllStandardError().toStdString();
    if (process.exitStatus() == QProcess::NormalExit) run.exitCode = process.exitCode();
    return run;
}

struct PermissionRow {
    const char* what;
    const char* lockedOut;  // "image", "job", "port" or "port600"; nullptr: nothing
    int exitCode;
    std::string says;       // a line starting so
    std::string saysNot{};  // no line holds this
};

TEST(BadInputPermissions, TableOfFilesAndPortsNotAllowed_RefusedWithTheirMessage) {
    const PermissionRow rows[] = {
        {"everything allowed (the rows below differ only in one mode)", nullptr, 0,
         std::string("status: ") + facts::text::COMPLETE},
        {"image unreadable (mode 000)", "image", 2, std::string("message: ") + facts::text::IMAGE_MISSING},
        {"job file unreadable (mode 000)", "job", 2, std::string("message: ") + facts::text::JOB_MISSING},
        {"port without permission", "port", 2, "error: no permission to open serial device"},
        // Joining the group root would not help (and must not be asked for).
        {"port of root alone (root:root 0600)", "port600", 2,
         "error: no permission to open serial device", "group 'root'"},
    };
    TempDir bin;
    std::string exe = KELVANE_EXE;
    if (::geteuid() == 0) {
        ASSERT_EQ(::chmod(bin.Path().c_str(), 0755), 0);
        exe = bin.File("kelvane");
        std::filesystem::copy_file(KELVANE_EXE, exe);
        ASSERT_EQ(::chmod(exe.c_str(), 0755), 0);
    }
    for (const auto& row : rows) {
        SCOPED_TRACE(row.what);
        TempDir dir;
        ASSERT_EQ(::chmod(dir.Path().c_str(), 0755), 0);
        dir.Write("job.ini", "file=IMG.BIN\r\nfrom=0\r\nto=0\r\nport=0\r\n");
        dir.Write("IMG.BIN", std::string(PAGE_SIZE, 'k'));
        sim::Options options;
        options.readyDelay = 100ms;
        sim::SimulatedPrinter printer(options);
        std::string error;
        ASSERT_TRUE(printer.Start(&error)) << error;
        const std::string device = printer.SlavePath();
        ASSERT_EQ(::chmod(dir.File("job.ini").c_str(), 0644), 0);
        ASSERT_EQ(::chmod(dir.File("IMG.BIN").c_str(), 0644), 0);
        ASSERT_EQ(::chmod(device.c_str(), 0666), 0);
        const std::string locked = row.lockedOut ? row.lockedOut : "";
        const std::string target = locked == "image" ? dir.File("IMG.BIN")
                                   : locked == "job" ? dir.File("job.ini")
                                                     : device;
        if (locked == "port600") {
            if (::geteuid() != 0) continue;  // only root can give the device to root
            ASSERT_EQ(::chown(target.c_str(), 0, 0), 0);
            ASSERT_EQ(::chmod(target.c_str(), 0600), 0);
        } else if (!locked.empty()) {
            ASSERT_EQ(::chmod(target.c_str(), 0), 0);
        }

        const ConsoleRun run = RunConsole(exe, dir.Path(), device);
        std::string shown;
        for (const auto& l : run.lines) shown += "\n  " + l;
        EXPECT_EQ(run.exitCode, row.exitCode) << shown << "\n" << run.errors;
        EXPECT_TRUE(run.Says(row.says)) << shown;
        if (!row.saysNot.empty()) {
            EXPECT_EQ(shown.find(row.saysNot), std::string::npos) << shown;
        }
        ::chmod(dir.File("IMG.BIN").c_str(), 0600);
        ::chmod(dir.File("job.ini").c_str(), 0600);
    }
}

}  // namespace
}  // namespace kelvane::test
