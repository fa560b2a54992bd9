/*
 * Runs LogFile against real files, links and folders made in temporary folders, and reads the
 * results back from disk. It covers what Open creates or refuses, the words of a refusal, and what
 * Append writes. Refusals come in tables: a case sets up the file system, Open is tried, and the
 * error text is compared along with the files left behind.
 */
#include "app/console/logfile.h"

#include <sys/stat.h>
#include <unistd.h>

#include <functional>

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>

#include "tempdir.h"

namespace kelvane {
namespace {

// A file that cannot be opened reads as an empty string, and a link is followed to its target.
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
        // The inner scope destroys the log before the file is examined, so the second block below
        // is a separate open of an existing file.
        LogFile log;
        const Result<Done> opened = log.Open(path);
        ASSERT_TRUE(opened) << opened.Error().text;
        log.Append("summary: outcome completed");
    }
    struct stat st {};
    ASSERT_EQ(::stat(path.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    // A mode unlike the one a new log gets, so an Open that set the mode again would show.
    ASSERT_EQ(::chmod(path.c_str(), 0640), 0);
    {
        LogFile log;
        const Result<Done> opened = log.Open(path);
        ASSERT_TRUE(opened) << opened.Error().text;
        log.Append("summary: outcome aborted");
    }
    // The newlines come from Append: the texts handed to it have none.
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
        const Result<Done> opened = log.Open(path);
        ASSERT_TRUE(opened) << opened.Error().text;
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
        // Looked for anywhere in the text, while the cause must match whole.
        const char* why;
        const char* cause;  // what the system said, apart
    } cases[] = {
        {dir.File("no/such/folder.log"), "No such file or directory", "No such file or directory"},
        {dir.File("folder"), "Is a directory", "Is a directory"},
        // no reader: refused, not waited for
        {dir.File("fifo"), "cannot open the log file", "No such device or address"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        LogFile log;
        const Result<Done> opened = log.Open(c.path);
        EXPECT_FALSE(opened);
        EXPECT_FALSE(log.IsOpen());
        // The failure is already recorded; an opened log has no error to read.
        if (opened) continue;
        const std::string& why = opened.Error().text;
        EXPECT_NE(why.find("'" + c.path + "'"), std::string::npos) << why;
        EXPECT_NE(why.find(c.why), std::string::npos) << why;
        EXPECT_EQ(opened.Error().cause, c.cause);
    }
}

// Stands for the other user, and serves as the group id too in the chown calls.
constexpr uid_t NOBODY = 65534;

// Where another user can put a file in its place, or a link, the log is
// refused: root's kelvane would append to whatever it names. A folder only
// its owner (or root) writes, or a sticky one with a file of the caller's
// own, is fine.
TEST(LogFile, LogAnotherUserCanPutInItsPlace_IsRefusedSayingWhy) {
    test::TempDir dir;
    // Lies outside the folder of each case, so a write that went through a link can be seen here.
    const std::string target = dir.File("target");
    const std::string untouched = "the file the link names\n";
    const struct {
        const char* name;
        // Gets a fresh folder for each case. The lambdas use EXPECT, as ASSERT works only in
        // functions that return void.
        std::function<std::string(const test::TempDir&)> arrange;  // the log's path
        const char* why;  // empty: opened
        bool asRoot;      // needs to give a file to another user
    } cases[] = {
        {"a link to another file",
         [&](const test::TempDir& d) {
             EXPECT_EQ(::symlink(target.c_str(), d.File("service.log").c_str()), 0);
             return d.File("service.log");
         },
         "is a symbolic link", false},
        {"a link to a missing file",
         [&](const test::TempDir& d) {
             // The link leads nowhere, so it has to be recognised by itself, not by what it names.
             EXPECT_EQ(::symlink(dir.File("missing").c_str(), d.File("service.log").c_str()), 0);
             return d.File("service.log");
         },
         "is a symbolic link", false},
        {"a link in a sticky folder all may write",
         [&](const test::TempDir& d) {
             EXPECT_EQ(::chmod(d.Path().c_str(), 01777), 0);
             // The sticky bit stops others from removing a file, not from placing a link there
             // first.
             EXPECT_EQ(::symlink(target.c_str(), d.File("service.log").c_str()), 0);
             return d.File("service.log");
         },
         "is a symbolic link", false},
        {"a folder all may write, not sticky",
         [](const test::TempDir& d) {
             EXPECT_EQ(::chmod(d.Path().c_str(), 0777), 0);
             return d.File("service.log");
         },
         "may be written by another user and is not sticky", false},
        {"a folder its group may write, not sticky",
         [](const test::TempDir& d) {
             EXPECT_EQ(::chmod(d.Path().c_str(), 0770), 0);
             // Even the caller's own file does not help here: without the sticky bit a group
             // member could swap it for another.
             d.Write("service.log", "");
             return d.File("service.log");
         },
         "may be written by another user and is not sticky", false},
        {"a folder of another user",
         [](const test::TempDir& d) {
             EXPECT_EQ(::chown(d.Path().c_str(), NOBODY, NOBODY), 0);
             // No one but the owner may write here, but that owner is someone else, which counts
             // the same.
             EXPECT_EQ(::chmod(d.Path().c_str(), 0755), 0);
             return d.File("service.log");
         },
         "may be written by another user and is not sticky", true},
        {"a file of another user in a sticky folder",
         [](const test::TempDir& d) {
             EXPECT_EQ(::chmod(d.Path().c_str(), 01777), 0);
             d.Write("service.log", "");
             EXPECT_EQ(::chown(d.File("service.log").c_str(), NOBODY, NOBODY), 0);
             return d.File("service.log");
         },
         "belongs to another user", true},
        {"a file with a second name in a sticky folder",
         [&](const test::TempDir& d) {
             EXPECT_EQ(::chmod(d.Path().c_str(), 01777), 0);
             // A hard link is a regular file and belongs to the caller, so checks for links and
             // owners would both let it pass; its link count of 2 gives it away.
             EXPECT_EQ(::link(target.c_str(), d.File("service.log").c_str()), 0);
             return d.File("service.log");
         },
         "has another name too", false},
        {"a new file in a folder of one's own", [](const test::TempDir& d) { return d.File("service.log"); },
         "", false},
        {"a new file in a sticky folder all may write",
         [](const test::TempDir& d) {
             EXPECT_EQ(::chmod(d.Path().c_str(), 01777), 0);
             return d.File("service.log");
         },
         "", false},
        {"a file of one's own in a sticky folder all may write",
         [](const test::TempDir& d) {
             EXPECT_EQ(::chmod(d.Path().c_str(), 01777), 0);
             d.Write("service.log", "");
             return d.File("service.log");
         },
         "", false},
        {"a relative name in a folder of one's own",
         [](const test::TempDir& d) {
             // The name has no folder part, so the folder to judge is the working one.
             EXPECT_EQ(::chdir(d.Path().c_str()), 0);
             return std::string("service.log");
         },
         "", false},
    };
    char cwd[4096];
    // Kept before the loop, as a case may change the working folder.
    ASSERT_NE(::getcwd(cwd, sizeof cwd), nullptr);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Skipped without a failure: a run by an ordinary user leaves the two cases with another
        // owner untested.
        if (c.asRoot && ::geteuid() != 0) continue;  // only root gives a file away
        ::unlink(target.c_str());  // a fresh file, with no name but this one
        dir.Write("target", untouched);
        // New for each case, since the cases change its mode or owner.
        test::TempDir folder;
        const std::string path = c.arrange(folder);
        LogFile log;
        const Result<Done> opened = log.Open(path);
        // Called after a refusal too: a log that did not open must write nothing to the target.
        log.Append("trace: 0.000 9600 > 55");
        // The working folder belongs to the whole process, so it is put back before the next case.
        ASSERT_EQ(::chdir(cwd), 0);
        EXPECT_EQ(Contents(target), untouched);
        if (*c.why == '\0') {
            EXPECT_TRUE(opened) << opened.Error().text;
            EXPECT_EQ(Contents(folder.File("service.log")), "trace: 0.000 9600 > 55\n");
            continue;
        }
        EXPECT_FALSE(opened);
        EXPECT_FALSE(log.IsOpen());
        if (opened) continue;
        const std::string& why = opened.Error().text;
        // rfind from position 0 tests for a prefix: the text must begin with the path as it was
        // given, relative or not.
        EXPECT_EQ(why.rfind("cannot open the log file '" + path + "': ", 0), 0u) << why;
        EXPECT_NE(why.find(c.why), std::string::npos) << why;
        EXPECT_EQ(opened.Error().cause, "");  // the refusal is this tool's own
    }
}

}  // namespace
}  // namespace kelvane
