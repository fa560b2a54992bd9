// LockedFile on Windows: the share mode and the byte-range lock that keep a
// second instance and any writer out, the refusals, and the reads at offsets.
#include <gtest/gtest.h>

#include <windows.h>

#include <cstring>
#include <string>

#include "job/lockedfile.h"
#include "tempdir.h"

using kelvane::Done;
using kelvane::LockedFile;
using kelvane::NativeFile;
using kelvane::Result;
using kelvane::test::TempDir;

namespace {

// Turns each char into one wide char without decoding, so the paths given to it have to be ASCII.
std::wstring Wide(const std::string& text) { return std::wstring(text.begin(), text.end()); }

// A handle of this process's own on `path`, with `access`; closed at the end.
class OwnHandle {
public:
    // Error() has a meaning just when IsOpen() is false; after a successful open the stored code
    // says nothing.
    OwnHandle(const std::string& path, DWORD access, DWORD share)
        : m_handle(::CreateFileW(Wide(path).c_str(), access, share, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL,
                                 nullptr)),
          m_error(::GetLastError()) {}
    // CreateFileW reports failure as INVALID_HANDLE_VALUE, not as null.
    ~OwnHandle() {
        if (m_handle != INVALID_HANDLE_VALUE) ::CloseHandle(m_handle);
    }
    // A copy would close the same handle a second time.
    OwnHandle(const OwnHandle&) = delete;
    OwnHandle& operator=(const OwnHandle&) = delete;
    bool IsOpen() const { return m_handle != INVALID_HANDLE_VALUE; }
    DWORD Error() const { return m_error; }
    // The handle in LockedFile's integer form. It stays owned here and is closed by this object.
    NativeFile Native() const { return reinterpret_cast<NativeFile>(m_handle); }
    HANDLE Handle() const { return m_handle; }

private:
    // Must stay declared before m_error: members are initialised in this order, and GetLastError
    // has to run after CreateFileW.
    HANDLE m_handle;
    DWORD m_error;
};

// Returns just the bytes read and gives the raw count apart, since an empty string alone would not
// tell the end of the file (0) from a failed read (-1).
std::string ReadAt(LockedFile& file, std::int64_t offset, std::size_t size, ssize_t& count) {
    std::string buffer(size, '\0');
    count = file.ReadAt(offset, buffer.data(), size);
    return buffer.substr(0, count > 0 ? static_cast<std::size_t>(count) : 0);
}

}  // namespace

// The two objects share one process, so the refusal does not depend on who the holder is.
TEST(WinLockedFile, SecondOpen_IsRefusedAsInUseUntilTheFirstCloses) {
    TempDir dir;
    dir.Write("job.ini", "file=a");
    LockedFile first;
    ASSERT_TRUE(first.Open(dir.File("job.ini")));
    EXPECT_EQ(first.HeldAs(), LockedFile::Lock::Exclusive);
    LockedFile second;
    const Result<Done> refused = second.Open(dir.File("job.ini"));
    ASSERT_FALSE(refused.Ok());
    EXPECT_EQ(refused.Error().text, dir.File("job.ini") + ": in use");
    EXPECT_FALSE(second.IsOpen());
    first.Close();
    EXPECT_TRUE(second.Open(dir.File("job.ini")));
}

TEST(WinLockedFile, WhileOpen_NobodyWritesOrDeletesTheFile) {
    TempDir dir;
    dir.Write("MAIN.ZK7", "0123456789");
    LockedFile file;
    ASSERT_TRUE(file.Open(dir.File("MAIN.ZK7")));
    // This handle itself agrees to others reading and writing, so the sharing violation must come
    // from the share mode LockedFile opened with. The delete fails for a like reason: Windows
    // refuses it while an open handle does not share deletion.
    const OwnHandle writer(dir.File("MAIN.ZK7"), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE);
    EXPECT_FALSE(writer.IsOpen());
    EXPECT_EQ(writer.Error(), static_cast<DWORD>(ERROR_SHARING_VIOLATION));
    EXPECT_FALSE(::DeleteFileW(Wide(dir.File("MAIN.ZK7")).c_str()));
    // A reader that shares as we do gets in (the lock keeps it from the
    // bytes on Windows; Wine does not enforce that, so it is not asked here).
    const OwnHandle reader(dir.File("MAIN.ZK7"), GENERIC_READ, FILE_SHARE_READ);
    EXPECT_TRUE(reader.IsOpen());
    file.Close();
}

// The reverse order: the writer is there first and would share both ways, so it is LockedFile's
// own refusal to share writing that makes its open fail. The text must be the same "in use" as for
// a clash of locks. The wording of the cause is left open; it just has to be there.
TEST(WinLockedFile, HeldByAWriter_IsRefusedAsInUse) {
    TempDir dir;
    dir.Write("job.ini", "file=a");
    const OwnHandle writer(dir.File("job.ini"), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE);
    ASSERT_TRUE(writer.IsOpen());
    LockedFile file;
    const Result<Done> refused = file.Open(dir.File("job.ini"));
    ASSERT_FALSE(refused.Ok());
    EXPECT_EQ(refused.Error().text, dir.File("job.ini") + ": in use");
    EXPECT_NE(refused.Error().cause, "");
}

// A read is cut at the end of the file: offset 8 with size 5 leaves 2 bytes, "89". At offset 10,
// the size of the file, and beyond it the count is 0 and not an error, though Windows can report
// such a read as a failure with an end-of-file code.
TEST(WinLockedFile, ReadAt_ReadsAtEachOffsetAndStopsAtTheEnd) {
    TempDir dir;
    dir.Write("MAIN.ZK7", "0123456789");
    LockedFile file;
    ASSERT_TRUE(file.Open(dir.File("MAIN.ZK7")));
    EXPECT_EQ(file.Size(), 10);
    struct Case {
        std::int64_t offset;
        std::size_t size;
        ssize_t count;
        const char* bytes;
    };
    const Case cases[] = {
        {0, 4, 4, "0123"}, {3, 4, 4, "3456"}, {8, 5, 2, "89"}, {10, 3, 0, ""}, {100, 3, 0, ""}, {5, 0, 0, ""},
        // Back to an earlier offset after a later one: no position is kept.
        {1, 2, 2, "12"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.offset);
        // Starts at a value no row expects, so it cannot pass for a real count.
        ssize_t count = -2;
        EXPECT_EQ(ReadAt(file, c.offset, c.size, count), c.bytes);
        EXPECT_EQ(count, c.count);
    }
    // Once closed, both the read and the size give -1, which keeps them apart from an empty file's
    // 0.
    file.Close();
    ssize_t count = 0;
    ReadAt(file, 0, 4, count);
    EXPECT_EQ(count, -1);
    EXPECT_EQ(file.Size(), -1);
}

// A folder and a device exist, so they are refused for what they are and carry no system message.
// NUL is a reserved name that opens as a device, so a successful open alone does not prove a
// regular file.
TEST(WinLockedFile, TableOfRefusals_NameTheFileAndKeepTheSystemsWordApart) {
    TempDir dir;
    dir.Write("job.ini", "file=a");
    ASSERT_TRUE(::CreateDirectoryW(Wide(dir.File("sub")).c_str(), nullptr));
    struct Case {
        const char* what;
        std::string path;
        std::string text;
        bool cause;  // whether the system had a word for it
    };
    const Case cases[] = {
        {"missing", dir.File("missing"), dir.File("missing") + ": cannot open", true},
        {"a folder", dir.File("sub"), dir.File("sub") + ": not a regular file", false},
        {"the null device", "NUL", "NUL: not a regular file", false},
        {"no name", "", ": no file name", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        LockedFile f;
        const Result<Done> opened = f.Open(c.path);
        ASSERT_FALSE(opened.Ok());
        EXPECT_EQ(opened.Error().text, c.text);
        // Compares presence alone: a row with `cause` false must have an empty cause, one with
        // true a non-empty cause.
        EXPECT_EQ(opened.Error().cause.empty(), !c.cause) << opened.Error().cause;
        EXPECT_FALSE(f.IsOpen());
    }
}

TEST(WinLockedFile, Link_IsRefusedWhenLinksAreAndFollowedOtherwise) {
    TempDir dir;
    dir.Write("MAIN.ZK7", "0123456789");
    const std::wstring link = Wide(dir.File("link.zk7"));
    // Making a link can need a privilege or a system setting even with this flag, so a failure
    // here skips the test.
    if (!::CreateSymbolicLinkW(link.c_str(), Wide(dir.File("MAIN.ZK7")).c_str(),
                               SYMBOLIC_LINK_FLAG_ALLOW_UNPRIVILEGED_CREATE))
        GTEST_SKIP() << "this system makes no symbolic links here (error " << ::GetLastError() << ")";
    const DWORD attributes = ::GetFileAttributesW(link.c_str());
    // INVALID_FILE_ATTRIBUTES has all its bits set, so the reparse bit would look present after a
    // failed call; it has to be ruled out first.
    if (attributes == INVALID_FILE_ATTRIBUTES || (attributes & FILE_ATTRIBUTE_REPARSE_POINT) == 0)
        GTEST_SKIP() << "this system does not show the link as a reparse point";
    LockedFile f;
    // The second argument says whether links are followed. The refusal leaves the object closed,
    // and the same object then opens the link with following allowed.
    const Result<Done> refused = f.Open(dir.File("link.zk7"), false);
    ASSERT_FALSE(refused.Ok());
    EXPECT_EQ(refused.Error().text, dir.File("link.zk7") + ": cannot open");
    EXPECT_FALSE(f.IsOpen());
    ASSERT_TRUE(f.Open(dir.File("link.zk7"), true));
    ssize_t count = 0;
    // Three bytes from offset 2 are "234", the target's content, so the open went through the
    // link.
    EXPECT_EQ(ReadAt(f, 2, 3, count), "234");
}

TEST(WinLockedFile, Adopt_ReadsTheHandedFileOnItsOwnHandle) {
    TempDir dir;
    dir.Write("MAIN.ZK7", "0123456789");
    dir.Write("other.zk7", "abc");
    // Declared outside the block so that it outlives the handle it was given.
    LockedFile f;
    {
        const OwnHandle handed(dir.File("MAIN.ZK7"), GENERIC_READ, FILE_SHARE_READ);
        ASSERT_TRUE(handed.IsOpen());
        ASSERT_TRUE(f.Adopt(handed.Native()));
        EXPECT_EQ(f.HeldAs(), LockedFile::Lock::Exclusive);
        // IsFile compares the files behind the handles: the handed handle counts as the same file,
        // while one on other.zk7 does not.
        EXPECT_TRUE(f.IsFile(handed.Native()));
        const OwnHandle other(dir.File("other.zk7"), GENERIC_READ, FILE_SHARE_READ);
        EXPECT_FALSE(f.IsFile(other.Native()));
        // Another one handed the same file, as each printer's process is, reads it too.
        LockedFile alongside;
        ASSERT_TRUE(alongside.Adopt(handed.Native()));
        ssize_t count = 0;
        EXPECT_EQ(ReadAt(alongside, 4, 2, count), "45");
    }
    // The hander's handle has gone; ours stays.
    ssize_t count = 0;
    // Still works after the handed handle was closed, so Adopt cannot just keep the number it was
    // given. Of the 10 bytes asked for at offset 6, 4 are left.
    EXPECT_EQ(ReadAt(f, 6, 10, count), "6789");
    EXPECT_EQ(count, 4);
}

// Three kinds of wrong handle: a pipe end, which is open but no disk file; -1, the value of
// INVALID_HANDLE_VALUE; and 0, a null handle. They must give one and the same text with an empty
// cause, so a system error met on the way is not passed on.
TEST(WinLockedFile, AdoptOfWhatIsNotAFile_IsRefused) {
    HANDLE readEnd = nullptr;
    HANDLE writeEnd = nullptr;
    ASSERT_TRUE(::CreatePipe(&readEnd, &writeEnd, nullptr, 0));
    const NativeFile handles[] = {reinterpret_cast<NativeFile>(readEnd), -1, 0};
    for (const NativeFile handle : handles) {
        SCOPED_TRACE(handle);
        LockedFile f;
        const Result<Done> adopted = f.Adopt(handle);
        ASSERT_FALSE(adopted.Ok());
        EXPECT_EQ(adopted.Error().text, "the handed file: not a regular file");
        EXPECT_EQ(adopted.Error().cause, "");
        EXPECT_FALSE(f.IsOpen());
    }
    ::CloseHandle(readEnd);
    ::CloseHandle(writeEnd);
}
