/*
 * Opens real files in a temporary folder through LogFile and reads them back as raw bytes. The
 * first two tests cover files that may be written, reopened or held by two logs at once. The
 * others cover names that must be refused, and compare both the message and the bytes of the file
 * a link leads to. In those, a line is appended after the refused Open, so a log that had kept a
 * handle to the other file would be caught.
 */
#include "app/console/logfile.h"

#include <gtest/gtest.h>

#include <windows.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "tempdir.h"

// The --log file on Windows: appended to, and refused where the lines would
// go to some other file.
namespace kelvane {
namespace {

// Binary mode keeps a CR that a text-mode read would hide, so the expected "\n" endings are exact.
// A file that cannot be opened gives an empty string.
std::string Contents(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

// Widens byte by byte, which is right for ASCII only; a UTF-8 name would become a different one.
std::wstring Wide(const std::string& ascii) {
    return std::wstring(ascii.begin(), ascii.end());
}

TEST(WinLogFile, AppendsToWhatIsThere) {
    test::TempDir dir;
    const std::string path = dir.File("service.log");
    for (const char* line : {"summary: outcome completed", "summary: outcome aborted"}) {
        // A new LogFile for each line: the first is destroyed before the second opens, so an Open
        // that truncated would lose "completed".
        LogFile log;
        const Result<Done> opened = log.Open(path);
        ASSERT_TRUE(opened) << opened.Error().text;
        log.Append(line);
    }
    EXPECT_EQ(Contents(path), "summary: outcome completed\nsummary: outcome aborted\n");
}

// Several printers' processes append to one record file at once.
TEST(WinLogFile, TwoOpenAtOnce_BothAppend) {
    test::TempDir dir;
    const std::string path = dir.File("records.jsonl");
    LogFile a("record file");
    LogFile b("record file");
    ASSERT_TRUE(a.Open(path));
    const Result<Done> second = b.Open(path);
    ASSERT_TRUE(second) << second.Error().text;
    a.Append("{\"device\":\"COM7\"}");
    b.Append("{\"device\":\"COM8\"}");
    // The third line comes from a again: had it kept its own offset from its first line, it would
    // overwrite b's.
    a.Append("{\"device\":\"COM7\"}");
    EXPECT_EQ(Contents(path),
              "{\"device\":\"COM7\"}\n{\"device\":\"COM8\"}\n{\"device\":\"COM7\"}\n");
}

TEST(WinLogFile, NoFileOfItsOwn_IsRefusedSayingWhy) {
    test::TempDir dir;
    std::filesystem::create_directory(dir.File("folder"));
    dir.Write("target", "the other file\n");
    // Asserted, since without the link the hard link row would test an ordinary new file.
    ASSERT_TRUE(::CreateHardLinkW(Wide(dir.File("second.log")).c_str(),
                                  Wide(dir.File("target")).c_str(), nullptr));
    const struct {
        std::string path;
        const char* why;  // nullptr: the system's own text, which is also the cause
    } cases[] = {
        {dir.File("folder"), "not a regular file"},
        {"NUL", "not a regular file"},
        {dir.File("second.log"), "it has another name too (a hard link)"},
        {dir.File("no\\such\\folder.log"), nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        LogFile log;
        const Result<Done> opened = log.Open(c.path);
        log.Append("trace: 0.000 9600 > 55");
        EXPECT_FALSE(log.IsOpen());
        ASSERT_FALSE(opened);
        const std::string prefix = "cannot open the log file '" + c.path + "': ";
        const std::string& text = opened.Error().text;
        ASSERT_EQ(text.rfind(prefix, 0), 0u) << text;
        // LogFile's own refusals leave the cause empty; a system error gives its text both as the
        // cause and after the prefix.
        if (c.why) {
            EXPECT_EQ(text.substr(prefix.size()), c.why);
            EXPECT_EQ(opened.Error().cause, "");
        } else {
            EXPECT_NE(opened.Error().cause, "");
            EXPECT_EQ(text.substr(prefix.size()), opened.Error().cause);
        }
    }
    EXPECT_EQ(Contents(dir.File("target")), "the other file\n");
}

TEST(WinLogFile, SymbolicLink_IsRefusedAndWhatItNamesUntouched) {
    test::TempDir dir;
    dir.Write("target", "the other file\n");
    const std::wstring link = Wide(dir.File("service.log"));
    // (Wine says it made one, and makes nothing.)
    const bool made = ::CreateSymbolicLinkW(link.c_str(), Wide(dir.File("target")).c_str(),
                                            SYMBOLIC_LINK_FLAG_ALLOW_UNPRIVILEGED_CREATE);
    // GetFileAttributesW describes the link itself, not its target, so the reparse bit shows that
    // a link is really there.
    const DWORD attributes = ::GetFileAttributesW(link.c_str());
    if (!made || attributes == INVALID_FILE_ATTRIBUTES ||
        (attributes & FILE_ATTRIBUTE_REPARSE_POINT) == 0)
        GTEST_SKIP() << "no symbolic link can be made here";
    LogFile log;
    const Result<Done> opened = log.Open(dir.File("service.log"));
    log.Append("trace: 0.000 9600 > 55");
    ASSERT_FALSE(opened);
    EXPECT_EQ(opened.Error().text,
              "cannot open the log file '" + dir.File("service.log") + "': it is a symbolic link");
    EXPECT_EQ(Contents(dir.File("target")), "the other file\n");
}

}  // namespace
}  // namespace kelvane
