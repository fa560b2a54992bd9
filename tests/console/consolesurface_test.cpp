#include "app/consolesurface.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>

namespace kelvane {
namespace {

// What the surface printed.
std::string Printed(std::FILE* f) {
    std::fflush(f);
    std::rewind(f);
    std::string out;
    char buf[256];
    while (std::fgets(buf, sizeof buf, f)) out += buf;
    return out;
}

TEST(ConsoleSurface, Operations_BecomeOneLineEach) {
    std::FILE* out = std::tmpfile();
    std::FILE* err = std::tmpfile();
    {
        ConsoleSurface s(out, err, false);
        s.AppendLog("job.ini");
        s.ShowStatus("编程中...");
        s.SetBank(3);
        s.SetPos(ProgressBar::Bank, 0);  // no change: nothing printed
        s.SetRange(ProgressBar::Bank, 2);
        s.SetStep(ProgressBar::Bank, 1);
        s.StepIt(ProgressBar::Bank);
        s.StepIt(ProgressBar::Bank);
        s.StepIt(ProgressBar::Bank);  // already full: no change
        s.SetPos(ProgressBar::Block, 16);
        s.MessageBox("文件不存在或使用中!");
        s.ErrorBox("no such port");
        s.AppendLog("a\nb\tc");
    }
    EXPECT_EQ(Printed(out),
              "log: job.ini\n"
              "status: 编程中...\n"
              "bank: 3\n"
              "banks: 0/2\n"
              "banks: 1/2\n"
              "banks: 2/2\n"
              "message: 文件不存在或使用中!\n"
              "error: no such port\n"
              "log: a\\x0Ab\\x09c\n");
    EXPECT_EQ(Printed(err), "");  // no live line unless stderr is a terminal
    std::fclose(out);
    std::fclose(err);
}

}  // namespace
}  // namespace kelvane
