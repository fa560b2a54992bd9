/*
 * Runs CheckJob over a table of job texts and checks whether each is accepted and, if not, the
 * exact message shown. Each text goes in as a pointer and a length, and the answer is a result
 * holding either success or an error text. An empty text lacks all four keys but reports the
 * missing file, so the order of the checks is part of what is tested.
 */
#include "job/jobcheck.h"

#include <gtest/gtest.h>

namespace kelvane {
namespace {

// One job text and its expected verdict; `what` labels the row when it fails.
struct CheckCase {
    const char* what;
    std::string text;
    const char* message;  // nullptr: accepted
};

// The name limit counts bytes after spaces are dropped: 15 letters and ".BIN" make 19 and pass,
// one letter more is refused, and the spaced name is 26 bytes long but 19 without its 7 spaces.
TEST(CheckJob, TableOfJobs_RefusesWithAClearMessage) {
    // Numbers wrap at 32 bits before the range check, so 4294967295 arrives as -1 and the lower
    // bound has to catch it. In the last row "to" is found inside "photo"; no digit follows on
    // that line, so the value is 0 and the job passes without a to line.
    const CheckCase cases[] = {
        {"typical", "file=MAIN.ZK7\r\nfrom=0\r\nto=31\r\nport=0\r\n", nullptr},
        {"no file", "from=0\r\nto=31\r\nport=0\r\n", "ini文件缺少file项，请检查ini文件!"},
        {"no from", "file=A\r\nto=31\r\nport=0\r\n", "ini文件缺少from项，请检查ini文件!"},
        {"no to", "file=A\r\nfrom=0\r\nport=0\r\n", "ini文件缺少to项，请检查ini文件!"},
        {"no port", "file=A\r\nfrom=0\r\nto=3\r\n", "ini文件缺少port项，请检查ini文件!"},
        {"empty", "", "ini文件缺少file项，请检查ini文件!"},
        {"19-byte name", "file=ABCDEFGHIJKLMNO.BIN\r\nfrom=0\r\nto=1\r\nport=0\r\n", nullptr},
        {"20-byte name", "file=ABCDEFGHIJKLMNOP.BIN\r\nfrom=0\r\nto=1\r\nport=0\r\n",
         "文件名超过19个字符，请改短文件名!"},
        {"spaces do not count", "file=AB CD EF GH IJ KL MN O.BIN\r\nfrom=0\r\nto=1\r\nport=0\r\n",
         nullptr},
        {"from wraps negative", "file=A\r\nfrom=4294967295\r\nto=1\r\nport=0\r\n",
         "ini文件中from页号超出范围(0-255)!"},
        // The range frame carries one byte a page number.
        {"highest page", "file=A\r\nfrom=255\r\nto=255\r\nport=0\r\n", nullptr},
        {"to of 256", "file=A\r\nfrom=0\r\nto=256\r\nport=0\r\n", "ini文件中to页号超出范围(0-255)!"},
        {"from of 300", "file=A\r\nfrom=300\r\nto=2\r\nport=0\r\n", "ini文件中from页号超出范围(0-255)!"},
        {"to offset too big", "file=A\r\nfrom=0\r\nto=131072\r\nport=0\r\n",
         "ini文件中to页号超出范围(0-255)!"},
        // The image is a file of the job's folder itself.
        {"a name with a folder", "file=sub/A.BIN\r\nfrom=0\r\nto=1\r\nport=0\r\n",
         "文件名不能含有路径，请把程序文件放在ini文件所在的文件夹!"},
        {"a name leaving the folder", "file=../../.ssh/id_rsa\r\nfrom=0\r\nto=1\r\nport=0\r\n",
         "文件名不能含有路径，请把程序文件放在ini文件所在的文件夹!"},
        {"an absolute name", "file=/etc/passwd\r\nfrom=0\r\nto=1\r\nport=0\r\n",
         "文件名不能含有路径，请把程序文件放在ini文件所在的文件夹!"},
        // Port numbers 1 to 65535: the job's 0 to 65534.
        {"highest port", "file=A\r\nfrom=0\r\nto=1\r\nport=65534\r\n", nullptr},
        {"port 65535", "file=A\r\nfrom=0\r\nto=1\r\nport=65535\r\n", "ini文件中port号超出范围(0-65534)!"},
        {"port 65536", "file=A\r\nfrom=0\r\nto=1\r\nport=65536\r\n", "ini文件中port号超出范围(0-65534)!"},
        {"port at the top of 32 bits", "file=A\r\nfrom=0\r\nto=1\r\nport=2147483647\r\n",
         "ini文件中port号超出范围(0-65534)!"},
        {"port wraps negative", "file=A\r\nfrom=0\r\nto=1\r\nport=4294967295\r\n",
         "ini文件中port号超出范围(0-65534)!"},
        {"from above to", "file=A\r\nfrom=9\r\nto=5\r\nport=0\r\n", nullptr},
        {"to inside photo", "file=photo.bin\r\nfrom=0\r\nport=0\r\n", nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const auto result = CheckJob(c.text.data(), c.text.size());
        // The assertion ends the test if a bad job was accepted, so the error is not read from a
        // successful result. In the other branch the streamed error text is evaluated just when
        // the expectation fails.
        if (c.message) {
            ASSERT_FALSE(result.Ok());
            EXPECT_EQ(result.Error().text, c.message);
        } else {
            EXPECT_TRUE(result.Ok()) << result.Error().text;
        }
    }
}

}  // namespace
}  // namespace kelvane
