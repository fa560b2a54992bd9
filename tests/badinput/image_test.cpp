// Bad images: refused at once with the message the operator sees, or sent as
// the image rules say; after every row a clean upgrade completes.
#include <sys/stat.h>

#include "../serial/pty.h"
#include "badinput.h"

namespace kelvane::test {
namespace {

struct ImageRow {
    const char* what;
    int from, to;
    std::function<std::string(BadInput&)> arrange;  // returns the name for the job
    std::string box;                                // empty when the upgrade runs
    std::vector<std::uint8_t> image = {};           // what a run must flash
};

const std::string PATH_REFUSED = "message: 文件名不能含有路径，请把程序文件放在ini文件所在的文件夹!";

class BadInputImages : public BadInput {};

TEST_F(BadInputImages, TableOfImages_EachIsRefusedAtOnceOrSentPaddedAndLeavesTheToolReady) {
    Pty terminal;  // a terminal device as an image
    const auto shortImage = MakeImage(PAGE_SIZE + PAGE_SIZE / 2 + 100);
    auto write = [](std::vector<std::uint8_t> bytes) {
        return [bytes](BadInput& t) {
            t.WriteImage(bytes, "IMG.BIN");
            return std::string("IMG.BIN");
        };
    };
    const ImageRow rows[] = {
        // Pages 1 and 2 only: page 0's header adjustment is looked at elsewhere.
        {"an empty image", 1, 2, write({}), "", {}},
        {"an image shorter than the range", 0, 3, write(shortImage), "", shortImage},
        {"an image wholly before the range", 4, 5, write(shortImage), "", shortImage},
        {"no such image", 0, 1, [](BadInput&) { return std::string("NONE.BIN"); },
         Box(facts::text::IMAGE_MISSING)},
        {"the image is a directory", 0, 1,
         [](BadInput& t) {
             EXPECT_EQ(::mkdir(t.dir.File("IMG.BIN").c_str(), 0700), 0);
             return std::string("IMG.BIN");
         },
         Box(facts::text::IMAGE_MISSING)},
        {"the image is a FIFO", 0, 1,
         [](BadInput& t) {
             EXPECT_EQ(::mkfifo(t.dir.File("IMG.BIN").c_str(), 0600), 0);
             return std::string("IMG.BIN");
         },
         Box(facts::text::IMAGE_MISSING)},
        // Named by its path, a device is not a file of the job's folder.
        {"the image is a character device, by its path", 0, 1,
         [](BadInput&) { return std::string("/dev/zero"); }, PATH_REFUSED},
        {"the image is a terminal, by its path", 0, 1, [&](BadInput&) { return terminal.SlavePath(); },
         PATH_REFUSED},
        // A link in the folder is no file of the folder either: a folder one
        // was sent may carry a link to any file of the user's.
        {"a link to a file outside the folder", 0, 1,
         [](BadInput& t) {
             t.WriteImage(MakeImage(PAGE_SIZE), "sub.bin");
             EXPECT_EQ(::symlink(t.dir.File("sub.bin").c_str(), t.dir.File("IMG.BIN").c_str()), 0);
             return std::string("IMG.BIN");
         },
         PATH_REFUSED},
        {"a link to a terminal", 0, 1,
         [&](BadInput& t) {
             EXPECT_EQ(::symlink(terminal.SlavePath().c_str(), t.dir.File("IMG.BIN").c_str()), 0);
             return std::string("IMG.BIN");
         },
         PATH_REFUSED},
        {"the image in use by another instance", 0, 1,
         [](BadInput& t) {
             t.WriteImage(MakeImage(PAGE_SIZE), "IMG.BIN");
             t.held.push_back(std::make_unique<LockedFile>());
             EXPECT_TRUE(t.held.back()->Open(t.dir.File("IMG.BIN")));
             return std::string("IMG.BIN");
         },
         Box(facts::text::IMAGE_MISSING)},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.what);
        const auto arrange = [&] {
            const std::string name = row.arrange(*this);
            ASSERT_LE(name.size(), 19u);
            WriteJob(row.from, row.to, name);
        };
        ASSERT_NO_FATAL_FAILURE(RunRow(row.what, row.box, arrange, row.image,
                                       std::min(row.from, row.to), std::max(row.from, row.to)));
    }
}

}  // namespace
}  // namespace kelvane::test
