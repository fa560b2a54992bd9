// Bad job files: each row is refused with the message the operator sees, or
// runs as the job's rules say; after every row a clean upgrade completes.
#include <sys/stat.h>

#include <random>

#include "badinput.h"

namespace kelvane::test {
namespace {

struct JobRow {
    const char* what;
    std::string job;            // the job file's bytes (ignored when `arrange` makes it)
    std::string box;            // the one box shown; empty when the upgrade runs
    int low = 0, high = 0;      // when it runs: the pages the printer gets
    std::string image = "IMG.BIN";  // the image's file name
    std::function<void(BadInput&)> arrange = nullptr;
};

std::string Job(const std::string& file, const std::string& from, const std::string& to,
                const std::string& port = "0") {
    return "file=" + file + "\r\nfrom=" + from + "\r\nto=" + to + "\r\nport=" + port + "\r\n";
}

// Bytes that never spell "file": every 'f' is dropped.
std::string Junk(std::size_t n) {
    std::mt19937 rng(7);
    std::string out;
    while (out.size() < n) {
        const char c = static_cast<char>(rng());
        if (c != 'f') out.push_back(c);
    }
    return out;
}

const std::string PATH_REFUSED = "message: 文件名不能含有路径，请把程序文件放在ini文件所在的文件夹!";

class BadInputJobFiles : public BadInput {};

TEST_F(BadInputJobFiles, TableOfJobFiles_EachShowsItsMessageOrRunsAndLeavesTheToolReady) {
    const std::string good = Job("IMG.BIN", "1", "2");
    const std::string tooLate = std::string(1024, 'x') + good;  // past the bytes read
    // "file" ends right at byte 1024, so its value lies past what is read.
    const std::string keysFirst = "from=1\r\nto=2\r\nport=0\r\n";
    const std::string cutName =
        keysFirst + std::string(1019 - keysFirst.size(), ' ') + "file=IMG.BIN\r\n";
    const JobRow rows[] = {
        {"empty", "", MissingKey("file")},
        {"binary junk", Junk(600), MissingKey("file")},
        {"1 MiB, the keys first", good + std::string(1 << 20, 'x'), "", 1, 2},
        {"1 MiB, the keys after its first 1024 bytes", tooLate + std::string(1 << 20, 'x'),
         MissingKey("file")},
        {"the name cut off by the 1024-byte limit", cutName, Box(facts::text::IMAGE_MISSING)},
        {"no file key", "from=1\r\nto=2\r\nport=0\r\n", MissingKey("file")},
        {"no from key", "file=IMG.BIN\r\nto=2\r\nport=0\r\n", MissingKey("from")},
        {"no to key", "file=IMG.BIN\r\nfrom=1\r\nport=0\r\n", MissingKey("to")},
        {"no port key", "file=IMG.BIN\r\nfrom=1\r\nto=2\r\n", MissingKey("port")},
        {"every key twice: the first wins", Job("IMG.BIN", "1", "1") + Job("NONE.BIN", "2", "2"),
         "", 1, 1},
        {"spaces in the name are dropped", Job(" IMG .BIN ", "1", "2"), "", 1, 2},
        {"a tab in the name is kept: no such file", Job("IMG\t.BIN", "1", "2"),
         Box(facts::text::IMAGE_MISSING)},
        {"a tab in the name is kept: that file runs", Job("IMG\t.BIN", "1", "2"), "", 1, 2,
         "IMG\t.BIN"},
        {"a UTF-8 name", Job("固件.BIN", "1", "2"), "", 1, 2, "固件.BIN"},
        {"a name in a legacy code page (GBK)", Job("\xC9\xFD\xBC\xB6.BIN", "1", "2"), "", 1, 2,
         "\xC9\xFD\xBC\xB6.BIN"},
        {"a name of exactly 19 bytes", Job("ABCDEFGHIJKLMNO.BIN", "1", "2"), "", 1, 2,
         "ABCDEFGHIJKLMNO.BIN"},
        {"a name of 20 bytes", Job("ABCDEFGHIJKLMNOP.BIN", "1", "2"),
         "message: 文件名超过19个字符，请改短文件名!"},
        {"a name of 10 characters in 22 bytes", Job("固件固件固件.BIN", "1", "2"),
         "message: 文件名超过19个字符，请改短文件名!"},
        {"from wraps at 2^32 (4294967297 is page 1)", Job("IMG.BIN", "4294967297", "2"), "", 1, 2},
        {"from of 2^31 reads as negative", Job("IMG.BIN", "2147483648", "2"),
         "message: ini文件中from页号超出范围(0-255)!"},
        {"to past the largest page", Job("IMG.BIN", "1", "131072"),
         "message: ini文件中to页号超出范围(0-255)!"},
        // The range frame carries the low byte of each page: 300 would be 44.
        {"from above page 255", Job("IMG.BIN", "300", "2"), "message: ini文件中from页号超出范围(0-255)!"},
        {"page 255, the highest", Job("IMG.BIN", "255", "255"), "", 255, 255},
        // The image is a file of the job's folder: nothing else of the user's
        // may reach the printer.
        {"a name with a folder", Job("sub/IMG.BIN", "1", "2"), PATH_REFUSED, 0, 0, "IMG.BIN",
         [](BadInput& t) {
             t.dir.Write("job.ini", Job("sub/IMG.BIN", "1", "2"));
             ASSERT_EQ(::mkdir(t.dir.File("sub").c_str(), 0700), 0);
             t.dir.Write("sub/IMG.BIN", "sub");
         }},
        {"a name leaving the folder", Job("../IMG.BIN", "1", "2"), PATH_REFUSED},
        {"an absolute name", Job("/etc/passwd", "1", "2"), PATH_REFUSED},
        // Port numbers are 1 to 65535, also when --device names the device.
        {"port 65535", Job("IMG.BIN", "1", "2", "65535"), "message: ini文件中port号超出范围(0-65534)!"},
        {"port 65536 (would be cut to the first port)", Job("IMG.BIN", "1", "2", "65536"),
         "message: ini文件中port号超出范围(0-65534)!"},
        {"port at the top of 32 bits", Job("IMG.BIN", "1", "2", "2147483647"),
         "message: ini文件中port号超出范围(0-65534)!"},
        {"only the digits count (0x2 is 2)", Job("IMG.BIN", "1", "0x2"), "", 1, 2},
        {"from greater than to", Job("IMG.BIN", "2", "1"), "", 1, 2},
        {"no job file", "", Box(facts::text::JOB_MISSING), 0, 0, "IMG.BIN",
         [](BadInput& t) { t.WriteImage(MakeImage(3 * PAGE_SIZE)); }},
        {"the job file is a directory", "", Box(facts::text::JOB_MISSING), 0, 0, "IMG.BIN",
         [](BadInput& t) { ASSERT_EQ(::mkdir(t.dir.File("job.ini").c_str(), 0700), 0); }},
        {"the job file is a FIFO (refused at once)", "", Box(facts::text::JOB_MISSING), 0, 0, "IMG.BIN",
         [](BadInput& t) { ASSERT_EQ(::mkfifo(t.dir.File("job.ini").c_str(), 0600), 0); }},
        {"the job file in use by another instance", Job("IMG.BIN", "1", "2"),
         Box(facts::text::JOB_MISSING), 0, 0, "IMG.BIN",
         [](BadInput& t) {
             t.dir.Write("job.ini", Job("IMG.BIN", "1", "2"));
             t.held.push_back(std::make_unique<LockedFile>());
             ASSERT_TRUE(t.held.back()->Open(t.dir.File("job.ini")));
         }},
    };
    ASSERT_EQ(std::string(Junk(600)).find("file"), std::string::npos);
    const auto image = MakeImage(3 * PAGE_SIZE);
    for (const auto& row : rows) {
        SCOPED_TRACE(row.what);
        const auto arrange = [&] {
            if (row.arrange) {
                row.arrange(*this);
            } else {
                dir.Write("job.ini", row.job);
            }
            if (!HasFatalFailure()) WriteImage(image, row.image);
        };
        ASSERT_NO_FATAL_FAILURE(RunRow(row.what, row.box, arrange, image, row.low, row.high));
    }
}

}  // namespace
}  // namespace kelvane::test
