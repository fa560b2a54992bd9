#include "job/jobfolder.h"
#include "job/jobfile.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <system_error>
#include <vector>

#include "tempdir.h"

// Finding the job file in a folder, on every system.
namespace kelvane {
namespace {

using test::TempDir;

TEST(FindJobFileName, OnlyARegularFileEndingInIniInAnyCase_IsTheJob) {
    const struct {
        const char* what;
        std::vector<const char*> files;
        std::vector<const char*> folders;
        const char* found;
    } cases[] = {
        {"no .ini at all", {"job.txt", "ini", "job.ini.bak"}, {}, ""},
        {"upper case", {"JOB.INI"}, {}, "JOB.INI"},
        {"mixed case", {"readme.txt", "Job.iNi"}, {}, "Job.iNi"},
        {"a folder named .ini is none", {}, {"x.ini"}, ""},
        {"a folder named .ini beside a file", {"y.ini"}, {"x.ini"}, "y.ini"},
        {"a name of its extension alone", {".ini"}, {}, ".ini"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        TempDir dir;
        for (const char* name : c.files) dir.Write(name, "file=a");
        for (const char* name : c.folders) std::filesystem::create_directory(dir.File(name));
        EXPECT_EQ(FindJobFileName(dir.Path()), c.found);
    }
}

TEST(FindJobFileName, FolderThatCannotBeRead_GivesEmptyName) {
    TempDir dir;
    EXPECT_EQ(FindJobFileName(dir.File("missing")), "");
    dir.Write("plain", "file=a");
    EXPECT_EQ(FindJobFileName(dir.File("plain")), "");
}

// The file system's order, not the names': the first .ini the listing gives.
TEST(FindJobFileName, TwoMatches_TakesTheFirstEnumerated) {
    TempDir dir;
    for (const char* n : {"b.ini", "a.ini", "c.txt", "zz.Ini"}) dir.Write(n, "file=a");
    std::vector<std::string> enumerated;
    for (const auto& entry : std::filesystem::directory_iterator(dir.Path()))
        enumerated.push_back(entry.path().filename().string());
    std::string first;
    for (const std::string& n : enumerated)
        if (n != "c.txt") {
            first = n;
            break;
        }
    ASSERT_FALSE(first.empty());
    EXPECT_EQ(FindJobFileName(dir.Path()), first);
}

// A job file is named in the operator's own script: Chinese names as UTF-8.
TEST(FindJobFileName, NameOutsideAscii_GivenInUtf8) {
    TempDir dir;
    const std::string name = "\xE5\x8D\x87\xE7\xBA\xA7.ini";  // 升级.ini
    const std::filesystem::path path =
        std::filesystem::path(dir.Path()) /
        std::u8string(reinterpret_cast<const char8_t*>(name.c_str()));
    std::ofstream(path) << "file=a";
    ASSERT_TRUE(std::filesystem::is_regular_file(path));
    EXPECT_EQ(FindJobFileName(dir.Path()), name);
}

// A link is what it names: a file there is a job file, a folder is not; a
// link of its own is told apart from a plain file.
TEST(FindJobFileName, Link_CountsAsWhatItNames) {
    TempDir dir;
    dir.Write("real.txt", "file=a");
    std::filesystem::create_directory(dir.File("sub"));
    std::error_code ec;
    std::filesystem::create_directory_symlink(dir.File("sub"), dir.File("folder.ini"), ec);
    if (ec) GTEST_SKIP() << "no symbolic links here: " << ec.message();
    EXPECT_EQ(FindJobFileName(dir.Path()), "");
    std::filesystem::create_symlink(dir.File("real.txt"), dir.File("link.ini"), ec);
    ASSERT_FALSE(ec) << ec.message();
    EXPECT_EQ(FindJobFileName(dir.Path()), "link.ini");
    EXPECT_TRUE(IsLink(dir.File("link.ini")));
    EXPECT_TRUE(IsLink(dir.File("folder.ini")));
    EXPECT_FALSE(IsLink(dir.File("real.txt")));
    EXPECT_FALSE(IsLink(dir.File("sub")));
    EXPECT_FALSE(IsLink(dir.File("missing")));
}

}  // namespace
}  // namespace kelvane
