#include "app/consolesurface.h"

#include <QTest>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <string>
#include <thread>

namespace kelvane {
namespace {

// What the surface printed.
std::string Printed(std::FILE* f) {
    std::fflush(f);
    std::rewind(f);
    std::string out;
    char buf[256];
    while (std::fgets(buf, sizeof buf, f)) out += buf;
    std::fseek(f, 0, SEEK_END);  // what the surface prints next goes after it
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

// The block sender sets the bars from its own thread: like the window's,
// the console's bars change on the window thread, and a call returns only
// once it has.
TEST(ConsoleSurface, BarCallsFromAnotherThread_TakeEffectOnTheWindowThreadBeforeTheyReturn) {
    std::FILE* out = std::tmpfile();
    std::FILE* err = std::tmpfile();
    {
        ConsoleSurface s(out, err, false);
        std::atomic<bool> returned{false};
        std::thread worker([&] {
            s.SetRange(ProgressBar::Bank, 2);
            s.SetStep(ProgressBar::Bank, 1);
            s.StepIt(ProgressBar::Bank);
            returned = true;
        });
        // The window thread handles no events yet: nothing may have happened.
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        EXPECT_FALSE(returned.load());
        EXPECT_EQ(Printed(out), "");
        const bool done = QTest::qWaitFor([&] { return returned.load(); }, 20000);
        worker.join();
        ASSERT_TRUE(done);
        EXPECT_EQ(Printed(out), "banks: 0/2\nbanks: 1/2\n");

        // Once released, a late call from a worker returns at once, without effect.
        s.BeginClose();
        std::thread late([&] { s.StepIt(ProgressBar::Bank); });
        late.join();
        QCoreApplication::processEvents();
        EXPECT_EQ(Printed(out), "banks: 0/2\nbanks: 1/2\n");
    }
    std::fclose(out);
    std::fclose(err);
}

}  // namespace
}  // namespace kelvane
