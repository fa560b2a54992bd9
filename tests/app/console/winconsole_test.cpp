/*
 * Checks on a live Windows system how the console code treats streams, device and file names,
 * folder changes and Ctrl-Break. The name and folder tests pass UTF-8 strings with Chinese
 * characters through the functions and look at the result through std::filesystem, which holds
 * wide paths on Windows. The last test raises a real console event in its own process and waits in
 * Qt's event loop for the callback.
 */
#include "app/console/abortsignals.h"
#include "app/console/consolehost.h"
#include "app/console/terminal.h"
#include "app/workingfolder.h"

#include <QCoreApplication>
#include <QTest>

#include <gtest/gtest.h>

#include <windows.h>

#include <atomic>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

#include "tempdir.h"

// The console's dealings with Windows: what a stream is, paths and folders
// in UTF-8, Ctrl-Break turned into a call on the event loop.
namespace kelvane {
namespace {

TEST(WinTerminal, FileIsNoConsole_SizeTheDefault) {
    std::FILE* file = std::tmpfile();
    ASSERT_NE(file, nullptr);
    EXPECT_FALSE(IsTerminal(file));
    const TerminalSize size = TerminalSizeOf(file);
    EXPECT_EQ(size.columns, 80);
    EXPECT_EQ(size.rows, 24);
    std::fclose(file);
}

TEST(WinConsoleHost, PortNamesStayAndFilesBecomeAbsolute) {
    for (const char* device : {"COM7", "\\\\.\\COM12"}) EXPECT_EQ(DeviceFromStart(device), device);
    test::TempDir dir;
    test::ScopedCwd cwd(dir.Path());
    const std::string name = "\xE6\x97\xA5\xE5\xBF\x97.log";  // 日志.log
    const std::string absolute = FileFromStart(name);
    // A path built from plain char would be read in the ANSI code page; char8_t makes it UTF-8.
    EXPECT_TRUE(
        std::filesystem::path(std::u8string(reinterpret_cast<const char8_t*>(absolute.c_str())))
            .is_absolute())
        << absolute;
    EXPECT_EQ(absolute.substr(absolute.size() - name.size()), name);
    EXPECT_EQ(FileFromStart(absolute), absolute);
    EXPECT_EQ(FileFromStart(""), "");
}

TEST(WinConsoleHost, FolderOutsideAscii_IsMovedTo) {
    test::TempDir dir;
    const std::string folder = dir.Path() + "\\\xE4\xBD\x9C\xE4\xB8\x9A";  // 作业
    const std::filesystem::path wide(
        std::u8string(reinterpret_cast<const char8_t*>(folder.c_str())));
    ASSERT_TRUE(std::filesystem::create_directory(wide));
    std::ofstream(wide / "job.ini") << "file=a";
    // Destroyed before dir: Windows does not remove a folder that is still a process's current
    // directory.
    test::ScopedCwd back(dir.Path());
    ASSERT_EQ(ChangeToFolder(folder), 0);
    EXPECT_TRUE(std::filesystem::exists("job.ini"));
    EXPECT_EQ(std::filesystem::current_path(), wide);
    EXPECT_NE(ChangeToFolder(dir.Path() + "\\missing"), 0);
}

// Ctrl-Break as the kelvane watching several printers sends it: the call
// comes on the event loop's thread, where an Abort may run.
TEST(WinAbortSignals, CtrlBreak_CallsOnTheLoopsThread) {
    QObject parent;
    std::atomic<int> calls{0};
    std::atomic<bool> onLoopThread{false};
    const auto loopThread = ::GetCurrentThreadId();
    AbortSignals abortSignals(&parent, [&] {
        onLoopThread = ::GetCurrentThreadId() == loopThread;
        ++calls;
    });
    // Group 0 means the processes sharing this console, this one included.
    if (!::GenerateConsoleCtrlEvent(CTRL_BREAK_EVENT, 0))
        GTEST_SKIP() << "no console to send Ctrl-Break in (error " << ::GetLastError() << ")";
    // qWaitFor runs the event loop while it waits, so a call queued to this thread can arrive.
    ASSERT_TRUE(QTest::qWaitFor([&] { return calls.load() > 0; }, 20000));
    EXPECT_EQ(calls.load(), 1);
    EXPECT_TRUE(onLoopThread.load());
}

}  // namespace
}  // namespace kelvane
