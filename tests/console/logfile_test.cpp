#include "app/logfile.h"

#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>

#include "tempdir.h"

namespace kelvane {
namespace {

std::string Contents(const std::string& path) {
    std::ifstream in(path);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

// A new log is its owner's alone; an existing one keeps its lines and its mode.
TEST(LogFile, AppendsToWhatIsThereAndCreatesItPrivate) {
    test::TempDir dir;
    const std::string path = dir.File("service.log");
    {
        LogFile log;
        ASSERT_TRUE(log.Open(path)) << log.Error();
        log.Append("summary: outcome completed");
    }
    struct stat st {};
    ASSERT_EQ(::stat(path.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    ASSERT_EQ(::chmod(path.c_str(), 0640), 0);
    {
        LogFile log;
        ASSERT_TRUE(log.Open(path)) << log.Error();
        log.Append("summary: outcome aborted");
    }
    EXPECT_EQ(Contents(path), "summary: outcome completed\nsummary: outcome aborted\n");
    ASSERT_EQ(::stat(path.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0640u);
}

// A log is read later on a terminal (cat, tail -f): its lines are escaped
// as the console shows them, one line stays one line.
TEST(LogFile, OutsideTexts_WrittenEscapedAsTheConsoleShowsThem) {
    test::TempDir dir;
    const std::string path = dir.File("service.log");
    {
        LogFile log;
        ASSERT_TRUE(log.Open(path)) << log.Error();
        log.Append("/dev/p\xC2\x9B" "1: log: A\x9D\xFF\x1B]2;X\x07.BIN\nsummary: forged 固件");
    }
    EXPECT_EQ(Contents(path),
              "/dev/p\\u009B1: log: A\\x9D\\xFF\\x1B]2;X\\x07.BIN\\x0Asummary: forged 固件\n");
}

TEST(LogFile, WhatCannotBeOpened_IsRefusedSayingWhy) {
    test::TempDir dir;
    ASSERT_EQ(::mkfifo(dir.File("fifo").c_str(), 0600), 0);
    ASSERT_EQ(::mkdir(dir.File("folder").c_str(), 0700), 0);
    const struct {
        std::string path;
        const char* why;
    } cases[] = {
        {dir.File("no/such/folder.log"), "No such file or directory"},
        {dir.File("folder"), "Is a directory"},
        {dir.File("fifo"), "cannot open the log file"},  // no reader: refused, not waited for
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        LogFile log;
        EXPECT_FALSE(log.Open(c.path));
        EXPECT_FALSE(log.IsOpen());
        EXPECT_NE(log.Error().find("'" + c.path + "'"), std::string::npos) << log.Error();
        EXPECT_NE(log.Error().find(c.why), std::string::npos) << log.Error();
    }
}

}  // namespace
}  // namespace kelvane
