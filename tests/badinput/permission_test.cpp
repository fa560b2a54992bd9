// Files and ports the operator may not open. Root passes every permission
// check, so these rows run the console front end as a process; as root it
// runs as user nobody, from a copy of the executable that nobody can reach
// (the build tree may sit in a directory only its owner can enter).
#include <QProcess>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "childsetup.h"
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

// The tool in `folder` with `args`, after `setup`; a run that has not ended
// after a minute is killed and counts as hung.
ConsoleRun RunKelvane(const std::string& exe, const std::string& folder, QStringList args,
                      const ChildSetup& setup) {
    QProcess process;
    process.setWorkingDirectory(QString::fromStdString(folder));
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("HOME", QString::fromStdString(folder));
    env.remove("XDG_RUNTIME_DIR");
    process.setProcessEnvironment(env);
    QString program = QString::fromStdString(exe);
    ThroughChildSetup(setup, program, args);
    process.start(program, args);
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

ConsoleRun RunConsole(const std::string& exe, const std::string& folder,
                      const std::string& device, LockDir lockDir = LockDir::AsItIs) {
    // As root: a /run/lock as the row wants it, then user nobody.
    ChildSetup setup;
    if (::geteuid() == 0) {
        setup.lockDir = lockDir;
        setup.otherUser = true;
        setup.uid = NOBODY;
        setup.gid = NOGROUP;
    }
    // --timeout: a hang guard; no row waits for the printer that long.
    return RunKelvane(exe, folder, {"--console", "--device", QString::fromStdString(device), "--timeout", "20"},
                      setup);
}

// As root the tool runs as nobody, from a copy nobody can reach; else as is.
std::string ExecutableFor(const TempDir& bin) {
    if (::geteuid() != 0) return KELVANE_EXE;
    EXPECT_EQ(::chmod(bin.Path().c_str(), 0755), 0);
    const std::string exe = bin.File("kelvane");
    std::filesystem::copy_file(KELVANE_EXE, exe);
    EXPECT_EQ(::chmod(exe.c_str(), 0755), 0);
    return exe;
}

// A job folder everyone may read, and a printer on a line everyone may open.
struct OpenJob {
    OpenJob() : printer(Options()) {
        EXPECT_EQ(::chmod(dir.Path().c_str(), 0755), 0);
        dir.Write("job.ini", "file=IMG.BIN\r\nfrom=0\r\nto=0\r\nport=0\r\n");
        dir.Write("IMG.BIN", std::string(PAGE_SIZE, 'k'));
        EXPECT_EQ(::chmod(dir.File("job.ini").c_str(), 0644), 0);
        EXPECT_EQ(::chmod(dir.File("IMG.BIN").c_str(), 0644), 0);
        std::string error;
        EXPECT_TRUE(printer.Start(&error)) << error;
        device = printer.SlavePath();
        EXPECT_EQ(::chmod(device.c_str(), 0666), 0);
    }
    static sim::Options Options() {
        sim::Options options;
        options.readyDelay = 100ms;
        return options;
    }
    TempDir dir;
    sim::SimulatedPrinter printer;
    std::string device;
};

std::string Shown(const ConsoleRun& run) {
    std::string shown;
    for (const auto& l : run.lines) shown += "\n  " + l;
    return shown;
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
        {"port without permission", "port", 2, "error: 没有权限打开串口设备 /dev/pts/"},
        // Joining the group root would not help (and must not be asked for).
        {"port of root alone (root:root 0600)", "port600", 2,
         "error: 没有权限打开串口设备 /dev/pts/", "加入 root 组"},
    };
    TempDir bin;
    const std::string exe = ExecutableFor(bin);
    for (const auto& row : rows) {
        SCOPED_TRACE(row.what);
        OpenJob job;
        TempDir& dir = job.dir;
        const std::string& device = job.device;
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
        const std::string shown = Shown(run);
        EXPECT_EQ(run.exitCode, row.exitCode) << shown << "\n" << run.errors;
        EXPECT_TRUE(run.Says(row.says)) << shown;
        if (!row.saysNot.empty()) {
            EXPECT_EQ(shown.find(row.saysNot), std::string::npos) << shown;
        }
        ::chmod(dir.File("IMG.BIN").c_str(), 0600);
        ::chmod(dir.File("job.ini").c_str(), 0600);
    }
}

// A pid that no process has.
pid_t GonePid() {
    // Process ids stay below pid_max: no process ever has that one, while an
    // id that has just ended may be given again at once.
    std::ifstream in("/proc/sys/kernel/pid_max");
    long max = 0;
    in >> max;
    return static_cast<pid_t>(max > 0 ? max : 4194304);
}

// A run that was killed leaves its port's lock file behind; whoever comes
// next takes it over, as serial programs do, though only its owner or root
// may remove it. A lock directory that takes no lock file says so.
TEST(BadInputPermissions, StaleLocksAndLockDirectories_TakenOverOrNamed) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to be another user and to mount";
    TempDir bin;
    const std::string exe = ExecutableFor(bin);
    const struct {
        const char* what;
        const char* staleLock;  // the lock left behind, printf'ed with the pid; nullptr: none
        LockDir lockDir;
        int exitCode;
        std::string says;
    } rows[] = {
        {"a lock in the lock-file convention (HDB) of a process that is gone", "%10d\n",
         LockDir::AsItIs, 0, std::string("status: ") + facts::text::COMPLETE},
        {"a lock as this tool's Qt port wrote it, of a process that is gone", "%d\nkelvane\nvm\n",
         LockDir::AsItIs, 0, std::string("status: ") + facts::text::COMPLETE},
        {"the lock directory is read-only", nullptr, LockDir::ReadOnly, 2,
         "error: 无法创建锁文件（/run/lock/LCK.."},
        {"the lock directory is full", nullptr, LockDir::Full, 2,
         "error: 无法创建锁文件（/run/lock/LCK.."},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.what);
        OpenJob job;
        const std::string& device = job.device;
        std::string base = device.substr(std::string("/dev/").size());
        for (char& c : base)
            if (c == '/') c = '_';
        const std::string lock = "/run/lock/LCK.." + base;
        if (row.staleLock) {
            // Root's, in the sticky lock directory: nobody may not remove it.
            char content[64];
            std::snprintf(content, sizeof content, row.staleLock, static_cast<int>(GonePid()));
            std::FILE* f = std::fopen(lock.c_str(), "w");
            ASSERT_NE(f, nullptr);
            std::fputs(content, f);
            std::fclose(f);
        }
        const ConsoleRun run = RunConsole(exe, job.dir.Path(), device, row.lockDir);
        ::unlink(lock.c_str());
        const std::string shown = Shown(run);
        EXPECT_EQ(run.exitCode, row.exitCode) << shown << "\n" << run.errors;
        EXPECT_TRUE(run.Says(row.says)) << shown;
        EXPECT_EQ(shown.find("正被其他程序使用"), std::string::npos) << shown;
        if (row.staleLock) {
            // Root's lock: nobody may not remove it, so it is only taken over.
            EXPECT_TRUE(run.Says("log: 已接管过期的锁文件 " + lock + "（其进程 " + std::to_string(GonePid()) +
                                 " 已结束）：只有其所有者或 root 能删除它，本次不另建锁文件。"))
                << shown;
        }
    }
}

// The lock file's name of a device under /dev: LCK..pts_3 for /dev/pts/3.
std::string LockNameOf(const std::string& device) {
    std::string base = device.substr(std::string("/dev/").size());
    for (char& c : base)
        if (c == '/') c = '_';
    return "LCK.." + base;
}

// Another local user may make anything in the world-writable lock
// directory. An entry that is no lock file is named at once by the upgrade,
// --check and --list-ports (text and JSON): never waited on, never followed.
// A run that hangs is killed after a minute and fails its row.
TEST(BadInputPermissions, LockDirectoryEntriesThatAreNoLockFile_NamedAtOnce) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to give the tool a lock directory of its own";
    // The machine's serial ports, as --list-ports lists them: each gets the
    // same entry as the printer's line.
    std::vector<std::string> systemPorts;
    {
        TempDir folder;
        const ConsoleRun list = RunKelvane(KELVANE_EXE, folder.Path(), {"--list-ports"}, {});
        ASSERT_EQ(list.exitCode, 0) << Shown(list);
        for (const std::string& line : list.lines) {
            const std::size_t from = line.find(' '), to = line.find_first_of(":;", from + 1);
            if (line.rfind("no serial ports", 0) != 0 && from != std::string::npos && to != std::string::npos)
                systemPorts.push_back(line.substr(from + 1, to - from - 1));
        }
    }
    const struct {
        const char* what;
        const char* kind;  // childsetup's --lock-entry
    } rows[] = {
        {"a FIFO", "fifo"},
        {"a socket", "socket"},
        {"a directory", "dir"},
        {"a link to a FIFO", "fifo-link"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.what);
        OpenJob job;
        const std::string& device = job.device;
        const std::string lock = "/run/lock/" + LockNameOf(device);
        ChildSetup setup;
        setup.lockDir = LockDir::Private;
        setup.lockEntries << QString("%1:%2").arg(row.kind, QString::fromStdString(LockNameOf(device)));
        for (const std::string& port : systemPorts)
            setup.lockEntries << QString("%1:%2").arg(row.kind, QString::fromStdString(LockNameOf(port)));
        const std::string refusal = "error: 串口设备 " + device + " 的锁文件 " + lock +
                                    " 不是普通文件，而是别的东西（管道、套接字、目录或链接），"
                                    "无法判断串口是否空闲：请管理员检查并删除它后重试。";

        const ConsoleRun upgrade = RunKelvane(
            KELVANE_EXE, job.dir.Path(), {"--console", "--device", QString::fromStdString(device)}, setup);
        EXPECT_EQ(upgrade.exitCode, 2) << Shown(upgrade) << "\n" << upgrade.errors;
        EXPECT_TRUE(upgrade.Says(refusal)) << Shown(upgrade);

        const ConsoleRun check = RunKelvane(
            KELVANE_EXE, job.dir.Path(), {"--check", "--device", QString::fromStdString(device)}, setup);
        EXPECT_EQ(check.exitCode, 2) << Shown(check) << "\n" << check.errors;
        EXPECT_TRUE(check.Says("lock: " + lock + " 不是锁文件（而是 FIFO、套接字、目录或链接）"))
            << Shown(check);
        EXPECT_TRUE(check.Says(refusal)) << Shown(check);

        const ConsoleRun text = RunKelvane(KELVANE_EXE, job.dir.Path(), {"--list-ports"}, setup);
        EXPECT_EQ(text.exitCode, 0) << Shown(text) << "\n" << text.errors;
        ASSERT_EQ(text.lines.size(), std::max<std::size_t>(systemPorts.size(), 1)) << Shown(text);
        for (std::size_t i = 0; i < systemPorts.size(); ++i) {
            const std::string end = "; in use by something that is not a lock file: /run/lock/" +
                                    LockNameOf(systemPorts[i]);
            const std::string& line = text.lines[i];
            EXPECT_TRUE(line.size() >= end.size() && line.compare(line.size() - end.size(), end.size(), end) == 0)
                << line;
        }
        const ConsoleRun json = RunKelvane(KELVANE_EXE, job.dir.Path(), {"--list-ports", "--json"}, setup);
        EXPECT_EQ(json.exitCode, 0) << Shown(json) << "\n" << json.errors;
        std::size_t inUse = 0;
        for (const std::string& line : json.lines)
            if (line.find("\"inUse\": true") != std::string::npos) ++inUse;
        EXPECT_EQ(inUse, systemPorts.size()) << Shown(json);
    }
}

}  // namespace
}  // namespace kelvane::test
