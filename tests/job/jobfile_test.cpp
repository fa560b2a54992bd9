/*
 * Tries LockedFile and ReadJobText on real files, FIFOs, links and pipes in a temporary folder.
 * Open takes a path and Adopt a descriptor; a refusal gives an error whose text names the file and
 * whose cause holds the system's own message, and leaves the object closed. ReadJobText then fills
 * a caller's buffer from an open LockedFile and returns the byte count.
 */
#include "job/jobfile.h"

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <sys/stat.h>
#include <unistd.h>

#include "tempdir.h"

namespace kelvane {
namespace {

using test::TempDir;

// Both objects live in one process, so the lock has to clash there too; classic fcntl record locks
// belong to the process and would let the second one in.
TEST(LockedFile, SecondOpen_IsRefusedAsInUse) {
    TempDir dir;
    dir.Write("job.ini", "file=a");
    LockedFile a, b;
    ASSERT_TRUE(a.Open(dir.File("job.ini")));
    const Result<Done> opened = b.Open(dir.File("job.ini"));
    EXPECT_FALSE(opened);
    // The error is read just when there is one; an unexpected success leaves an empty text, which
    // fails the next check.
    const std::string why = opened.Ok() ? "" : opened.Error().text;
    EXPECT_NE(why.find("in use"), std::string::npos);
    a.Close();
    EXPECT_TRUE(b.Open(dir.File("job.ini")));
}

// One object goes through all the attempts, so a refusal must leave nothing open that would show
// in the final IsOpen.
TEST(LockedFile, NotARegularFile_IsRefusedAtOnce) {
    TempDir dir;
    ASSERT_EQ(::mkfifo(dir.File("fifo").c_str(), 0600), 0);
    std::filesystem::create_directory(dir.File("sub"));
    LockedFile f;
    EXPECT_FALSE(f.Open(dir.File("fifo")));  // would block without O_NONBLOCK
    EXPECT_FALSE(f.Open(dir.File("sub")));
    EXPECT_FALSE(f.Open("/dev/null"));
    EXPECT_FALSE(f.Open(dir.File("missing")));
    EXPECT_FALSE(f.Open(""));
    EXPECT_FALSE(f.IsOpen());
}

TEST(LockedFile, TableOfRefusals_NameTheFileAndKeepTheSystemsWordApart) {
    TempDir dir;
    dir.Write("job.ini", "file=a");
    ASSERT_EQ(::mkfifo(dir.File("fifo").c_str(), 0600), 0);
    // The target is relative, so it resolves against the link's own folder.
    ASSERT_EQ(::symlink("job.ini", dir.File("link").c_str()), 0);
    // Keeps job.ini locked for the last row. The link row names the same file but fails earlier,
    // when the link itself is refused.
    LockedFile holder;
    ASSERT_TRUE(holder.Open(dir.File("job.ini")));
    struct Case {
        const char* what;
        std::string path;
        bool followLinks;
        std::string text;
        const char* cause;
    };
    const Case cases[] = {
        {"missing", dir.File("missing"), true, dir.File("missing") + ": cannot open",
         "No such file or directory"},
        {"a FIFO", dir.File("fifo"), true, dir.File("fifo") + ": not a regular file", ""},
        {"no name", "", true, ": no file name", ""},
        {"a link, links refused", dir.File("link"), false, dir.File("link") + ": cannot open",
         "Too many levels of symbolic links"},
        {"held by another", dir.File("job.ini"), true, dir.File("job.ini") + ": in use",
         "Resource temporarily unavailable"},
    };
    // The cause is empty where the refusal is LockedFile's own judgement and no system call
    // failed, as for the FIFO and the empty name.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        LockedFile f;
        const Result<Done> opened = f.Open(c.path, c.followLinks);
        ASSERT_FALSE(opened.Ok());
        EXPECT_EQ(opened.Error().text, c.text);
        EXPECT_EQ(opened.Error().cause, c.cause);
        EXPECT_FALSE(f.IsOpen());
    }
    // A pipe end is a valid descriptor, so its type is the reason for refusal. No path comes with
    // it, hence the fixed wording in place of a name.
    int pipeFds[2];
    ASSERT_EQ(::pipe(pipeFds), 0);
    LockedFile f;
    const Result<Done> adopted = f.Adopt(pipeFds[0]);
    ASSERT_FALSE(adopted.Ok());
    EXPECT_EQ(adopted.Error().text, "the handed file: not a regular file");
    EXPECT_EQ(adopted.Error().cause, "");
    ::close(pipeFds[0]);
    ::close(pipeFds[1]);
}

// The markers sit on both sides of the limit: 'A' at 1023 is the last byte to be read, 'B' at 1024
// the first to be left. The extra array element shows a write one byte too far.
TEST(ReadJobText, LongFile_ReadsOnlyTheFirst1024Bytes) {
    TempDir dir;
    std::string content(3000, 'x');
    content[1023] = 'A';
    content[1024] = 'B';
    dir.Write("job.ini", content);
    LockedFile f;
    ASSERT_TRUE(f.Open(dir.File("job.ini")));
    char text[JOB_TEXT_SIZE + 1];
    text[JOB_TEXT_SIZE] = '#';
    EXPECT_EQ(ReadJobText(f, text).Value(), 1024);
    EXPECT_EQ(text[1023], 'A');
    EXPECT_EQ(text[JOB_TEXT_SIZE], '#');  // nothing past the buffer
}

// No terminator is added: the fifth byte is still '?', so a caller must go by the returned count.
TEST(ReadJobText, ShortFile_LeavesTheRestOfTheBufferAlone) {
    TempDir dir;
    dir.Write("job.ini", "to=3");
    LockedFile f;
    ASSERT_TRUE(f.Open(dir.File("job.ini")));
    char text[JOB_TEXT_SIZE];
    std::memset(text, '?', sizeof text);
    EXPECT_EQ(ReadJobText(f, text).Value(), 4);
    EXPECT_EQ(std::string(text, 5), "to=3?");
    // Reading a closed file has to be an error, since a count of 0 would look like an empty file.
    f.Close();
    EXPECT_FALSE(ReadJobText(f, text).Ok());  // a read error
}

}  // namespace
}  // namespace kelvane
