// kelvane --check run as a user would: the figures of a good job, the same
// refusals as an upgrade, and nothing on the line.
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>

#include <gtest/gtest.h>

#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "../../serial/pty.h"
#include "childsetup.h"
#include "jsonschema.h"
#include "namedprocess.h"
#include "tempdir.h"

namespace kelvane::test {
namespace {

constexpr int PAGE = 16384;

struct Outcome {
    int exitCode = -1;  // -1: crashed or hung
    std::vector<std::string> lines;
    std::string raw;  // standard output as it came
    bool Has(const std::string& line) const {
        return std::find(lines.begin(), lines.end(), line) != lines.end();
    }
    // The first line starting with `prefix`, or empty.
    std::string Starting(const std::string& prefix) const {
        for (const auto& l : lines)
            if (l.rfind(prefix, 0) == 0) return l;
        return {};
    }
    std::string Shown() const {
        std::string all;
        for (const auto& l : lines) all += "\n  " + l;
        return all;
    }
};

Outcome Kelvane(const std::string& folder, QStringList args, const ChildSetup& setup = {}) {
    QProcess p;
    p.setWorkingDirectory(QString::fromStdString(folder));
    QString program = KELVANE_EXE;
    ThroughChildSetup(setup, program, args);
    p.start(program, args);
    Outcome run;
    if (!p.waitForStarted(10000)) return run;
    if (!p.waitForFinished(30000)) {
        p.kill();
        p.waitForFinished();
        return run;
    }
    const QByteArray out = p.readAllStandardOutput();
    run.raw = out.toStdString();
    for (const auto& l : QString::fromUtf8(out).split('\n'))
        if (!l.isEmpty()) run.lines.push_back(l.toStdString());
    if (p.exitStatus() == QProcess::NormalExit) run.exitCode = p.exitCode();
    return run;
}

std::string Content(const std::string& path) {
    std::ifstream in(path);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// The lock file of a pty slave, /dev/pts/N: LCK..pts_N.
std::string LockOf(const std::string& slave) {
    return "/run/lock/LCK..pts_" + slave.substr(std::string("/dev/pts/").size());
}

class Check : public ::testing::Test {
protected:
    void WriteJob(const std::string& job, int imagePages) {
        dir.Write("job.ini", job);
        dir.Write("IMG.BIN", std::string(static_cast<std::size_t>(imagePages) * PAGE, 'k'));
    }
    // `more`: further arguments, such as the language.
    Outcome CheckWithPty(const QStringList& more = {}, const ChildSetup& setup = {}) {
        return Kelvane(dir.Path(),
                       QStringList{"--check", "-p", QString::fromStdString(pty.SlavePath())} + more,
                       setup);
    }
    TempDir dir;
    Pty pty;
};

// from=0 to=7: banks 1 then 0, 8 pages x 16 blocks x 1024 bytes and two
// checksums of 2 bytes = 131076 bytes; at 115200 baud and 10 bits a byte
// 11520 bytes a second, 11.378 s.
TEST_F(Check, GoodJobAgainstAPty_ShowsTheFiguresAndPutsNothingOnTheLine) {
    WriteJob("file=IMG.BIN\r\nfrom=0\r\nto=7\r\nport=0\r\n", 8);
    const termios before = pty.Line();
    const Outcome run = CheckWithPty({"--language", "en"});
    EXPECT_EQ(run.exitCode, 0) << run.Shown();
    const std::string& slave = pty.SlavePath();
    const std::vector<std::string> expected = {
        "job: job.ini",
        "file: IMG.BIN",
        "from: 0",
        "to: 7",
        "port: 0",
        "image: IMG.BIN, 131072 bytes",
        "range: pages 0 to 7, 8 pages in 2 banks",
        "send: bank 1, pages 4 to 7",
        "send: bank 0, pages 0 to 3",
        "bytes: 131076 (8 pages of 16 blocks of 1024 bytes, 2 checksums of 2 bytes)",
        "time: 11.4 s on the line at 115200 baud, 10 bits a byte (the printer's programming "
        "time comes on top)",
        "device: " + slave + " (--device)",
        "access: this user may open it for reading and writing",
        "lock: " + LockOf(slave) + " free",
        "result: an upgrade can start",
    };
    EXPECT_EQ(run.lines, expected) << run.Shown();

    // Nothing written, and the line never set up: still cooked at 38400.
    EXPECT_EQ(pty.TakeReceived(), "");
    const termios after = pty.Line();
    EXPECT_NE(after.c_lflag & ICANON, 0u);
    EXPECT_EQ(cfgetospeed(&after), cfgetospeed(&before));
    EXPECT_EQ(cfgetospeed(&after), static_cast<speed_t>(B38400));
}

// --check --json: one document of schema 1 holding the same lines, and
// whether an upgrade could start, with the reason when not.
TEST_F(Check, Json_OneDocumentWithTheLinesTheResultAndTheReason) {
    const std::string slave = pty.SlavePath();
    const struct {
        const char* what;
        const char* job;  // none: no job file
        std::string device;
        int status;
        const char* result;
        const char* reason;  // "": null
        std::string text;    // "": null
    } cases[] = {
        {"can start", "file=IMG.BIN\r\nfrom=0\r\nto=3\r\nport=0\r\n", slave, 0, "can-start", "", ""},
        {"no job", nullptr, slave, 2, "refused", "job-refused", "ini文件不存在或使用中!"},
        {"no such port", "file=IMG.BIN\r\nfrom=0\r\nto=3\r\nport=0\r\n", dir.File("nothing"), 2,
         "refused", "port-not-found",
         "串口设备 " + dir.File("nothing") + " 不存在，请检查打印机电缆是否插好。"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        ::unlink(dir.File("job.ini").c_str());
        if (c.job) WriteJob(c.job, 4);
        const Outcome run = Kelvane(dir.Path(), {"--check", "--json", "-p", QString::fromStdString(c.device)});
        EXPECT_EQ(run.exitCode, c.status) << run.raw;
        EXPECT_EQ(SchemaProblems(QByteArray::fromStdString(run.raw)), std::vector<std::string>{}) << run.raw;
        const QJsonObject doc = QJsonDocument::fromJson(QByteArray::fromStdString(run.raw)).object();
        EXPECT_EQ(doc["kind"], "check");
        EXPECT_EQ(doc["result"], c.result);
        EXPECT_EQ(doc["reason"], *c.reason ? QJsonValue(c.reason) : QJsonValue(QJsonValue::Null));
        EXPECT_EQ(doc["text"], c.text.empty() ? QJsonValue(QJsonValue::Null)
                                              : QJsonValue(QString::fromStdString(c.text)));
        const QJsonArray lines = doc["lines"].toArray();
        ASSERT_FALSE(lines.isEmpty());
        EXPECT_EQ(lines.first().toObject()["name"], "job");
        EXPECT_EQ(lines.last().toObject()["name"], "result");
    }
    EXPECT_EQ(pty.TakeReceived(), "");
}

// A range the other way round, past a short image's end, over three banks.
TEST_F(Check, RangeDownwardsPastTheImagesEnd_SentAsIfSwappedAndSaysWhatIsErased) {
    WriteJob("file=IMG.BIN\nfrom=9\nto=2\nport=0\n", 2);
    const Outcome run = CheckWithPty({"--language", "en"});
    EXPECT_EQ(run.exitCode, 0) << run.Shown();
    for (const std::string line : {
             "range: pages 2 to 9, 8 pages in 3 banks",
             "send: bank 2, pages 8 to 9",
             "send: bank 1, pages 4 to 7",
             "send: bank 0, pages 2 to 3",
             "note: pages 2 to 9 lie past the image's end and go out as erased flash (0xFF)",
             "bytes: 131078 (8 pages of 16 blocks of 1024 bytes, 3 checksums of 2 bytes)",
         })
        EXPECT_TRUE(run.Has(line)) << line << run.Shown();
}

// Every job an upgrade refuses is refused by --check with the same box.
TEST_F(Check, JobsAnUpgradeRefuses_RefusedWithTheSameBox) {
    const struct {
        const char* what;
        const char* job;  // nullptr: no job file
        bool imageIsALink;
        std::string box;
        std::string upgradeLog;  // a log line the upgrade shows before its box; empty: none asked
        std::string checkBox;  // empty: the same as the upgrade's
    } rows[] = {
        {"no job file", nullptr, false, "message: ini文件不存在或使用中!", {}, {}},
        {"no to=", "file=IMG.BIN\nfrom=0\nport=0\n", false,
         "message: ini文件缺少to项，请检查ini文件!", {}, {}},
        {"a page above 255", "file=IMG.BIN\nfrom=300\nto=0\nport=0\n", false,
         "message: ini文件中from页号超出范围(0-255)!", {}, {}},
        {"a port above 65534", "file=IMG.BIN\nfrom=0\nto=0\nport=65535\n", false,
         "message: ini文件中port号超出范围(0-65534)!", {}, {}},
        {"a name with a path", "file=sub/IMG.BIN\nfrom=0\nto=0\nport=0\n", false,
         "message: 文件名不能含有路径，请把程序文件放在ini文件所在的文件夹!", {}, {}},
        {"a name of 20 bytes", "file=ABCDEFGHIJKLMNOP.BIN\nfrom=0\nto=0\nport=0\n", false,
         "message: 文件名超过19个字符，请改短文件名!", {}, {}},
        // --check names the file it looked for beside the box.
        {"no image", "file=NONE.BIN\nfrom=0\nto=0\nport=0\n", false,
         "message: 文件不存在或使用中!", "log: NONE.BIN",
         "message: 文件不存在或使用中!（查找的文件：NONE.BIN）"},
        {"an empty name", "file=\nfrom=0\nto=0\nport=0\n", false, "message: 文件不存在或使用中!", "log: ",
         "message: 文件不存在或使用中!（查找的文件：）"},
        {"the image a link", "file=LINK.BIN\nfrom=0\nto=0\nport=0\n", true,
         "message: 文件名不能含有路径，请把程序文件放在ini文件所在的文件夹!", {}, {}},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.what);
        TempDir folder;
        if (row.job) folder.Write("job.ini", row.job);
        folder.Write("IMG.BIN", std::string(PAGE, 'k'));
        if (row.imageIsALink) {
            ASSERT_EQ(::symlink("IMG.BIN", folder.File("LINK.BIN").c_str()), 0);
        }
        const Outcome check = Kelvane(folder.Path(), {"--check", "-p", "/dev/null"});
        const Outcome upgrade = Kelvane(folder.Path(), {"--console", "-p", "/dev/null"});
        EXPECT_EQ(check.exitCode, 2) << check.Shown();
        EXPECT_EQ(upgrade.exitCode, 2) << upgrade.Shown();
        EXPECT_EQ(check.Starting("message: "), row.checkBox.empty() ? row.box : row.checkBox)
            << check.Shown();
        EXPECT_EQ(upgrade.Starting("message: "), row.box) << upgrade.Shown();
        // The image's name, as the upgrade's log hears it, is no line of the
        // report: neither the name nor an empty one.
        EXPECT_EQ(check.Starting("log:"), "") << check.Shown();
        if (!row.upgradeLog.empty()) EXPECT_TRUE(upgrade.Has(row.upgradeLog)) << upgrade.Shown();
        EXPECT_TRUE(check.Has("result: 升级将被拒绝")) << check.Shown();
    }
}

// The port as an open would meet it, looked at and never opened: a lock
// held by a live process, a lock directory that takes no lock file, a
// device that is not there.
TEST_F(Check, PortsAnOpenWouldRefuse_NamedAndLeftAsTheyWere) {
    WriteJob("file=IMG.BIN\nfrom=0\nto=3\nport=0\n", 4);
    const std::string& slave = pty.SlavePath();
    const std::string lock = LockOf(slave);

    if (::access("/run/lock", W_OK) == 0) {
        SCOPED_TRACE("a lock of a live process");
        QProcess holder;
        holder.start("sleep", {"600"});
        ASSERT_TRUE(holder.waitForStarted(10000));
        const std::string pid = std::to_string(holder.processId());
        char content[32];
        std::snprintf(content, sizeof content, "%10s\n", pid.c_str());
        { std::ofstream(lock) << content; }
        const Outcome run = CheckWithPty();
        const std::string after = Content(lock);
        ::unlink(lock.c_str());
        holder.kill();
        holder.waitForFinished();
        EXPECT_EQ(run.exitCode, 2) << run.Shown();
        EXPECT_TRUE(run.Has("lock: " + lock + " 被占用：process " + pid + ", sleep"))
            << run.Shown();
        EXPECT_TRUE(run.Has("error: 串口设备 " + slave + " 正被其他程序使用（process " + pid +
                            ", sleep）。请关闭该程序后重试。"))
            << run.Shown();
        EXPECT_EQ(after, content);
    }
    if (::geteuid() == 0) {
        SCOPED_TRACE("the lock directory read-only");
        ChildSetup readOnly;
        readOnly.lockDir = LockDir::ReadOnly;
        const Outcome run = CheckWithPty({}, readOnly);
        EXPECT_EQ(run.exitCode, 2) << run.Shown();
        EXPECT_EQ(run.Starting("error: "),
                  "error: 无法创建锁文件（" + lock +
                      ": Read-only file system）：锁文件目录须可写且有剩余空间，请联系管理员处理后重试。")
            << run.Shown();
    }
    {
        SCOPED_TRACE("no such device");
        const Outcome run = Kelvane(dir.Path(), {"--check", "--device=/dev/kelvane-no-such-port"});
        EXPECT_EQ(run.exitCode, 2) << run.Shown();
        EXPECT_EQ(run.Starting("error: "),
                  "error: 串口设备 /dev/kelvane-no-such-port 不存在，请检查打印机电缆是否插好。")
            << run.Shown();
    }
    EXPECT_EQ(pty.TakeReceived(), "");
}

// Without --device the job's port=N is the port --list-ports lists as N, on
// whatever ports this machine has: --check names it by that same N, and a
// number past the last is refused naming it as the job file writes it.
TEST_F(Check, PortNumber_AsTheJobAndListPortsWriteIt) {
    const Outcome list = Kelvane(dir.Path(), {"--list-ports"});
    ASSERT_EQ(list.exitCode, 0) << list.Shown();
    std::vector<std::string> devices;  // by the number the list gives them
    for (const std::string& line : list.lines) {
        if (line == "no serial ports found") break;
        const std::size_t space = line.find(' ');
        ASSERT_EQ(line.substr(0, space), std::to_string(devices.size())) << line;
        devices.push_back(line.substr(space + 1, line.find_first_of(":;", space) - space - 1));
    }
    const int count = static_cast<int>(devices.size());
    for (const int port : {0, 1, count, count + 9}) {
        SCOPED_TRACE(port);
        WriteJob("file=IMG.BIN\nfrom=0\nto=0\nport=" + std::to_string(port) + "\n", 1);
        const Outcome run = Kelvane(dir.Path(), {"--check"});
        EXPECT_TRUE(run.Has("port: " + std::to_string(port))) << run.Shown();
        if (port < count) {
            EXPECT_EQ(run.Starting("device: "),
                      "device: " + devices[static_cast<std::size_t>(port)] + "（port=" +
                          std::to_string(port) + "）")
                << run.Shown();
            continue;
        }
        EXPECT_EQ(run.exitCode, 2) << run.Shown();
        EXPECT_EQ(run.Starting("device: "), "") << run.Shown();
        EXPECT_EQ(run.Starting("error: "),
                  "error: 找不到 port=" + std::to_string(port) +
                      " 的串口：请改正ini文件中的port号（kelvane --list-ports 列出各串口的port号），"
                      "或用 --device 指定串口设备。")
            << run.Shown();
    }
}

// Another user's process holds the lock under a name that would clear the
// screen and set the window title: the lock line and the box name it
// escaped, and nothing the terminal obeys reaches it.
TEST_F(Check, LockHeldByAProcessWithAHostileName_TheNameIsShownEscaped) {
    if (::access("/run/lock", W_OK) != 0) GTEST_SKIP() << "the lock directory is not writable here";
    WriteJob("file=IMG.BIN\nfrom=0\nto=3\nport=0\n", 4);
    const std::string& slave = pty.SlavePath();
    const std::string lock = LockOf(slave);
    const NamedProcess holder(HOSTILE_NAME);
    ASSERT_GT(holder.Pid(), 0);
    const std::string pid = std::to_string(holder.Pid());
    char content[32];
    std::snprintf(content, sizeof content, "%10s\n", pid.c_str());
    { std::ofstream(lock) << content; }
    const Outcome run = CheckWithPty();
    ::unlink(lock.c_str());
    EXPECT_EQ(run.exitCode, 2) << run.Shown();
    EXPECT_TRUE(run.Has("lock: " + lock + " 被占用：process " + pid + ", " + HOSTILE_NAME_SHOWN))
        << run.Shown();
    EXPECT_TRUE(run.Has("error: 串口设备 " + slave + " 正被其他程序使用（process " + pid + ", " +
                        HOSTILE_NAME_SHOWN + "）。请关闭该程序后重试。"))
        << run.Shown();
    for (const char* control : {"\x1B", "\x07", "\xC2\x9B", "\xC2\x9D", "\xFF"})
        EXPECT_EQ(run.raw.find(control), std::string::npos) << run.Shown();
}

// --check and the upgrade ask the same question of a device, so they agree
// on every one: the same exit status and the same error line.
TEST_F(Check, DevicesThatAreNoSerialPort_CheckAndUpgradeAgree) {
    WriteJob("file=IMG.BIN\nfrom=0\nto=0\nport=0\n", 1);
    dir.Write("plain", "not a device");
    const struct {
        std::string device;
        std::string error;
    } rows[] = {
        {"/dev/null", "error: /dev/null 不是串口设备，请指定打印机所接的串口。"},
        {"/dev/zero", "error: /dev/zero 不是串口设备，请指定打印机所接的串口。"},
        {"/dev/urandom", "error: /dev/urandom 不是串口设备，请指定打印机所接的串口。"},
        // A terminal, but the controlling one (if any), never a printer's line.
        {"/dev/tty", "error: /dev/tty 不是串口设备，请指定打印机所接的串口。"},
        {"/dev/ptmx", "error: /dev/ptmx 不是串口设备，请指定打印机所接的串口。"},
        {dir.File("plain"), "error: " + dir.File("plain") + " 不是串口设备，请指定打印机所接的串口。"},
        {"/dev/kelvane-no-such-port", "error: 串口设备 /dev/kelvane-no-such-port 不存在，请检查打印机电缆是否插好。"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.device);
        const QString device = QString::fromStdString(row.device);
        const Outcome check = Kelvane(dir.Path(), {"--check", "--device", device});
        // --timeout: a hang guard; each row is refused before a byte is sent.
        const Outcome upgrade = Kelvane(dir.Path(), {"--console", "--device", device, "--timeout", "20"});
        EXPECT_EQ(check.exitCode, 2) << check.Shown();
        EXPECT_EQ(upgrade.exitCode, 2) << upgrade.Shown();
        EXPECT_EQ(check.Starting("error: "), row.error) << check.Shown();
        EXPECT_EQ(upgrade.Starting("error: "), row.error) << upgrade.Shown();
    }
}

// A device that is not there is said to be missing, not refused to this
// user.
TEST_F(Check, DeviceThatDoesNotExist_SaysSoNotThatItIsAPermission) {
    WriteJob("file=IMG.BIN\nfrom=0\nto=0\nport=0\n", 1);
    const Outcome run =
        Kelvane(dir.Path(), {"--check", "--language", "en", "-p", "/dev/kelvane-no-such-port"});
    EXPECT_EQ(run.exitCode, 2) << run.Shown();
    const std::vector<std::string> tail = {
        "device: /dev/kelvane-no-such-port (--device)",
        "access: the device does not exist",
        "lock: /run/lock/LCK..kelvane-no-such-port free",
        "error: Serial device /dev/kelvane-no-such-port does not exist. Check the printer cable.",
        "result: an upgrade would be refused",
    };
    ASSERT_GE(run.lines.size(), tail.size()) << run.Shown();
    EXPECT_EQ(std::vector<std::string>(run.lines.end() - tail.size(), run.lines.end()), tail)
        << run.Shown();
}

// Keys written with spaces: the value starts one character after the key,
// so "file = MAIN.ZK7" names the image "=MAIN.ZK7". --check shows what it
// read, how each odd key was written, and the name the image was looked for
// under; the job is read as the upgrade reads it.
TEST_F(Check, KeysWrittenWithSpaces_ShowsWhatWasReadAndTheNameLookedFor) {
    dir.Write("job.ini", "file = MAIN.ZK7\r\nfrom = 0\r\nto=3\r\nport=0\r\n");
    dir.Write("MAIN.ZK7", std::string(PAGE, 'k'));
    const Outcome run = Kelvane(dir.Path(), {"--check", "--language", "en", "-p", "/dev/null"});
    EXPECT_EQ(run.exitCode, 2) << run.Shown();
    const std::vector<std::string> expected = {
        "job: job.ini",
        "file: =MAIN.ZK7",
        "from: 0",
        "to: 3",
        "port: 0",
        "read: file written \"file = MAIN.ZK7\", read as \"=MAIN.ZK7\"",
        "read: from written \"from = 0\", read as \"0\"",
        "note: a key's value starts at the second character after the key: write key=value, "
        "with no space before the '='",
        "message: No image file, or it is in use. (looked for: =MAIN.ZK7)",
        "result: an upgrade would be refused",
    };
    EXPECT_EQ(run.lines, expected) << run.Shown();
    const Outcome upgrade = Kelvane(dir.Path(), {"--console", "--language", "en", "-p", "/dev/null"});
    EXPECT_TRUE(upgrade.Has("message: No image file, or it is in use.")) << upgrade.Shown();
}

// --check's own sentences in each language; the line names stay. In
// expected lines @PTY@ stands for the pty's device and @LOCK@ for its lock.
TEST_F(Check, SentencesInEachLanguage_TableOfLines) {
    const struct {
        const char* what;
        const char* language;
        const char* job;
        int imagePages;
        const char* device;  // nullptr: the pty
        std::vector<std::string> lines;  // each shown, in this order
    } rows[] = {
        {"a good job", "zh", "file=IMG.BIN\nfrom=0\nto=7\nport=0\n", 8, nullptr,
         {"image: IMG.BIN，131072 字节",
          "range: 第 0 至 7 页，共 8 页，2 个存储区",
          "send: 存储区 1，第 4 至 7 页",
          "send: 存储区 0，第 0 至 3 页",
          "bytes: 131076（8 页，每页 16 块，每块 1024 字节；2 个校验和，每个 2 字节）",
          "time: 线路上 11.4 秒，115200 波特，每字节 10 位（打印机的编程时间另计）",
          "device: @PTY@（--device）",
          "access: 此用户可以以读写方式打开它",
          "lock: @LOCK@ 空闲",
          "result: 可以开始升级"}},
        {"one page past the image's end", "zh", "file=IMG.BIN\nfrom=5\nto=5\nport=0\n", 1, nullptr,
         {"range: 第 5 页，共 1 页，1 个存储区",
          "send: 存储区 1，第 5 页",
          "note: 第 5 页超出程序文件末尾，按已擦除的闪存（0xFF）发出"}},
        {"one page past the image's end", "en", "file=IMG.BIN\nfrom=5\nto=5\nport=0\n", 1, nullptr,
         {"range: page 5, 1 page in 1 bank",
          "send: bank 1, page 5",
          "note: page 5 lies past the image's end and goes out as erased flash (0xFF)"}},
        {"pages in one bank, some past the end", "zh", "file=IMG.BIN\nfrom=0\nto=3\nport=0\n", 1,
         nullptr,
         {"range: 第 0 至 3 页，共 4 页，1 个存储区",
          "note: 第 1 至 3 页超出程序文件末尾，按已擦除的闪存（0xFF）发出"}},
        {"pages in one bank", "en", "file=IMG.BIN\nfrom=0\nto=3\nport=0\n", 4, nullptr,
         {"range: pages 0 to 3, 4 pages in 1 bank"}},
        {"no such device", "zh", "file=IMG.BIN\nfrom=0\nto=0\nport=0\n", 1,
         "/dev/kelvane-no-such-port",
         {"device: /dev/kelvane-no-such-port（--device）",
          "access: 该设备不存在",
          "lock: /run/lock/LCK..kelvane-no-such-port 空闲",
          "error: 串口设备 /dev/kelvane-no-such-port 不存在，请检查打印机电缆是否插好。",
          "result: 升级将被拒绝"}},
        {"keys with spaces", "zh", "file = IMG.BIN\nfrom=0\nto=0\nport=0\n", 1, nullptr,
         {"file: =IMG.BIN",
          "read: file 写作“file = IMG.BIN”，读作“=IMG.BIN”",
          "note: 键的值从键名后的第二个字符开始：请写成 键=值，等号前不要有空格",
          "message: 文件不存在或使用中!（查找的文件：=IMG.BIN）",
          "result: 升级将被拒绝"}},
    };
    const std::string& slave = pty.SlavePath();
    for (const auto& row : rows) {
        SCOPED_TRACE(std::string(row.what) + ", " + row.language);
        WriteJob(row.job, row.imagePages);
        const QString device = QString::fromStdString(row.device ? row.device : slave);
        const Outcome run =
            Kelvane(dir.Path(), {"--check", "--language", row.language, "-p", device});
        std::size_t at = 0;  // the expected lines come in this order
        for (std::string line : row.lines) {
            for (const auto& [mark, value] : {std::pair<std::string, std::string>{"@PTY@", slave},
                                              {"@LOCK@", LockOf(slave)}})
                if (const std::size_t i = line.find(mark); i != std::string::npos)
                    line.replace(i, mark.size(), value);
            const auto found = std::find(run.lines.begin() + static_cast<std::ptrdiff_t>(at),
                                         run.lines.end(), line);
            EXPECT_NE(found, run.lines.end()) << line << run.Shown();
            if (found != run.lines.end())
                at = static_cast<std::size_t>(found - run.lines.begin()) + 1;
        }
    }
    EXPECT_EQ(pty.TakeReceived(), "");
}

}  // namespace
}  // namespace kelvane::test
