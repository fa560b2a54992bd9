// The printers' processes on Windows: what they inherit (the job's two
// read-only copies, nothing else of the watcher's), that their Abort is a
// Ctrl-Break to them alone, and that they end with the watcher.
#include <QCoreApplication>
#include <QProcess>

#include <gtest/gtest.h>

#include <windows.h>

#include <cerrno>
#include <string>

#include "app/station/childprocess.h"
#include "app/station/sealedcopy.h"
#include "tempdir.h"

namespace kelvane::test {
namespace {

// Long enough for Wine to start a process; a bound, not a measure.
constexpr int WAIT_MS = 60000;

// Decimal, because the child parses its arguments with strtoull in base 10. The number alone is
// enough: an inherited Windows handle has the same value in the child as in the parent.
std::string HandleText(NativeFile file) { return std::to_string(file); }

// A file of the watcher's that a child may inherit, and should not.
class StrayFile {
public:
    explicit StrayFile(const TempDir& dir) {
        dir.Write("stray", "stray");
        // The TRUE marks the handle as inheritable. Without it no child could get the handle in
        // any case, and "not inherited" would prove nothing about how the processes are started.
        SECURITY_ATTRIBUTES inheritable{sizeof inheritable, nullptr, TRUE};
        const std::string path = dir.File("stray");
        m_handle = ::CreateFileW(std::wstring(path.begin(), path.end()).c_str(), GENERIC_READ, FILE_SHARE_READ,
                                 &inheritable, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    }
    ~StrayFile() { ::CloseHandle(m_handle); }
    StrayFile(const StrayFile&) = delete;
    StrayFile& operator=(const StrayFile&) = delete;
    NativeFile Native() const { return reinterpret_cast<NativeFile>(m_handle); }

private:
    HANDLE m_handle = INVALID_HANDLE_VALUE;
};

// Gives each test a sealed job copy and a sealed image copy, whose handles go to the child both as
// arguments and through HandedJob.
class WinPrinterProcesses : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(m_job.Create("kelvane-job"));
        // 13 is the length of the text without its terminator: 5 for "file=" and 8 for "MAIN.ZK7".
        ASSERT_TRUE(m_job.Append("file=MAIN.ZK7", 13));
        ASSERT_TRUE(m_job.Seal());
        ASSERT_TRUE(m_image.Create("kelvane-image"));
        // Two appends of 4 and 6 bytes, which the child must read back as one run, 0123456789.
        ASSERT_TRUE(m_image.Append("0123", 4));
        ASSERT_TRUE(m_image.Append("456789", 6));
        ASSERT_TRUE(m_image.Seal());
        ASSERT_NE(m_image.Handed(), NO_NATIVE_FILE);
    }

    // The order of the arguments is the child's argv[1] to argv[3]: job, image, stray. With any
    // other count the child returns 2 before it prints a line.
    void Prepare(QProcess& process, const StrayFile& stray) {
        process.setProgram(QCoreApplication::applicationDirPath() + "/kelvane_test_winprinterchild.exe");
        process.setArguments({QString::fromStdString(HandleText(m_job.Handed())),
                              QString::fromStdString(HandleText(m_image.Handed())),
                              QString::fromStdString(HandleText(stray.Native()))});
        // Standard error stays apart, so nothing written there can get into the lines the tests
        // compare.
        process.setProcessChannelMode(QProcess::SeparateChannels);
        process.setStandardInputFile(QProcess::nullDevice());
    }

    HandedJob Handed() const { return {"job.ini", m_job.Handed(), m_image.Handed()}; }

    // The child's lines up to its "ready".
    static std::string UntilReady(QProcess& process) {
        std::string lines;
        while (lines.find("ready\n") == std::string::npos) {
            // A timeout or the child's end leaves the loop with what has come so far, so a
            // caller's check fails showing the partial text.
            if (!process.canReadLine() && !process.waitForReadyRead(WAIT_MS)) break;
            // Takes whole lines and drops the '\r' that Windows text output puts before each '\n',
            // so that "ready\r\n" matches "ready\n".
            while (process.canReadLine())
                for (const char c : process.readLine().toStdString())
                    if (c != '\r') lines += c;
        }
        return lines;
    }

    TempDir m_dir;
    SealedCopy m_job;
    SealedCopy m_image;
};

TEST_F(WinPrinterProcesses, Child_ReadsTheCopiesCannotChangeThemAndInheritsNothingElse) {
    const StrayFile stray(m_dir);
    PrinterProcesses processes;
    QProcess process;
    Prepare(process, stray);
    processes.Start(process, Handed());
    ASSERT_TRUE(process.waitForStarted(WAIT_MS)) << process.errorString().toStdString();
    // "image after" is read from offset 0 again, after the write, the truncation and the deletion
    // were tried, so it shows that the bytes survived them.
    EXPECT_EQ(UntilReady(process),
              "job: file=MAIN.ZK7\n"
              "image: 0123456789\n"
              "write: refused\n"
              "truncate: refused\n"
              "delete: refused\n"
              "image after: 0123456789\n"
              "stray: not inherited\n"
              "ready\n");
    // Nor can the watcher change them once handed.
    EXPECT_FALSE(m_image.Append("x", 1));
    // Checked straight after the Append, before another call can change errno.
    EXPECT_EQ(errno, EBADF);
    // The child waits for its event without a time limit, so it has to be killed here.
    process.kill();
    process.waitForFinished(WAIT_MS);
}

TEST_F(WinPrinterProcesses, Abort_IsACtrlBreakTheChildEndsOn) {
    const StrayFile stray(m_dir);
    PrinterProcesses processes;
    QProcess process;
    Prepare(process, stray);
    processes.Start(process, Handed());
    ASSERT_TRUE(process.waitForStarted(WAIT_MS)) << process.errorString().toStdString();
    // The child installs its control handler before it prints "ready". A Ctrl-Break sent sooner
    // could meet the default handler, which ends the process without "aborted" or exit code 7.
    ASSERT_NE(UntilReady(process).find("ready"), std::string::npos);
    if (!processes.Abort(process)) {
        // Read before kill() and the wait, which may overwrite the thread's last error.
        const DWORD error = ::GetLastError();
        process.kill();
        process.waitForFinished(WAIT_MS);
        GTEST_SKIP() << "this system sends no Ctrl-Break to a process group (error " << error << ")";
    }
    ASSERT_TRUE(process.waitForFinished(WAIT_MS));
    EXPECT_EQ(process.exitStatus(), QProcess::NormalExit);
    // The child returns 7 only once its event is set, so this tells the Ctrl-Break from a kill.
    EXPECT_EQ(process.exitCode(), 7);
    // UntilReady has already taken the lines up to "ready", so "aborted" must be at position 0 of
    // what is left.
    EXPECT_EQ(process.readAllStandardOutput().toStdString().find("aborted"), 0u);
}

TEST_F(WinPrinterProcesses, Children_EndWithTheWatcher) {
    const StrayFile stray(m_dir);
    // Declared outside the inner block, so both outlive the PrinterProcesses and can still be
    // asked how they ended.
    QProcess first;
    QProcess second;
    Prepare(first, stray);
    Prepare(second, stray);
    {
        PrinterProcesses processes;
        processes.Start(first, Handed());
        processes.Start(second, Handed());
        ASSERT_TRUE(first.waitForStarted(WAIT_MS));
        ASSERT_TRUE(second.waitForStarted(WAIT_MS));
        // Both children are known to be running and waiting before the block ends, so their end
        // afterwards comes from the destructor and not from a failed start.
        ASSERT_NE(UntilReady(first).find("ready"), std::string::npos);
        ASSERT_NE(UntilReady(second).find("ready"), std::string::npos);
    }
    // Neither was told to abort: without its watcher's job each would wait for ever.
    ASSERT_TRUE(first.waitForFinished(WAIT_MS));
    ASSERT_TRUE(second.waitForFinished(WAIT_MS));
    // 7 would mean that the child had seen a Ctrl-Break and ended by itself.
    EXPECT_NE(first.exitCode(), 7);
    EXPECT_NE(second.exitCode(), 7);
    EXPECT_EQ(first.readAllStandardOutput().toStdString().find("aborted"), std::string::npos);
}

}  // namespace
}  // namespace kelvane::test
