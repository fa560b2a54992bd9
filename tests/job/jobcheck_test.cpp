#include "job/jobcheck.h"

#include <gtest/gtest.h>

namespace kelvane {
namespace {

struct CheckCase {
    const char* what;
    std::string text;
    const char* message;  // nullptr: accepted
};

TEST(CheckJob, TableOfJobs_RefusesWithAClearMessage) {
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
         "ini文件中from页号超出范围(0-131071)!"},
        {"to offset too big", "file=A\r\nfrom=0\r\nto=131072\r\nport=0\r\n",
         "ini文件中to页号超出范围(0-131071)!"},
        {"highest page", "file=A\r\nfrom=131071\r\nto=131071\r\nport=0\r\n", nullptr},
        {"from above to", "file=A\r\nfrom=9\r\nto=5\r\nport=0\r\n", nullptr},
        {"to inside photo", "file=photo.bin\r\nfrom=0\r\nport=0\r\n", nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const auto result = CheckJob(c.text.data(), c.text.size());
        if (c.message) {
            ASSERT_TRUE(result.has_value());
            EXPECT_EQ(*result, c.message);
        } else {
            EXPECT_FALSE(result.has_value()) << *result;
        }
    }
}

}  // namespace
}  // namespace kelvane
