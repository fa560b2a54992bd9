#include "app/console/consolesurface.h"

#include <QTest>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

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
// the console's bars change on the window thread, in the order they were
// set, at its next turn; the worker does not wait for it.
TEST(ConsoleSurface, BarCallsFromAnotherThread_TakeEffectOnTheWindowThreadAtItsNextTurn) {
    std::FILE* out = std::tmpfile();
    std::FILE* err = std::tmpfile();
    {
        ConsoleSurface s(out, err, false);
        std::thread worker([&] {
            s.SetRange(ProgressBar::Bank, 2);
            s.SetStep(ProgressBar::Bank, 1);
            s.StepIt(ProgressBar::Bank);
        });
        worker.join();
        // The window thread has not had its turn: nothing may have happened.
        EXPECT_EQ(Printed(out), "");
        s.RunHandedOver();
        EXPECT_EQ(Printed(out), "banks: 0/2\nbanks: 1/2\n");

        // Once closing, a late call from a worker has no effect.
        s.BeginClose();
        std::thread late([&] { s.StepIt(ProgressBar::Bank); });
        late.join();
        QCoreApplication::processEvents();
        s.RunHandedOver();
        EXPECT_EQ(Printed(out), "banks: 0/2\nbanks: 1/2\n");
    }
    std::fclose(out);
    std::fclose(err);
}

// The lines of `text`, split at LF.
std::vector<std::string> Lines(const std::string& text) {
    std::vector<std::string> out;
    std::size_t from = 0;
    for (std::size_t nl; (nl = text.find('\n', from)) != std::string::npos; from = nl + 1)
        out.push_back(text.substr(from, nl - from));
    return out;
}

// Sends `blocks` blocks the way the block sender moves the block bar: per
// bank a range of 64, the position rising block by block from 0.
void SendBlocks(ConsoleSurface& s, int blocks) {
    constexpr int kBlocksPerBank = 64;
    for (int done = 0; done < blocks;) {
        s.SetRange(ProgressBar::Block, kBlocksPerBank);
        s.SetPos(ProgressBar::Block, 0);
        for (int inBank = 1; inBank <= kBlocksPerBank && done < blocks; ++inBank, ++done)
            s.SetPos(ProgressBar::Block, inBank);
    }
}

// Quiet: the boxes and the front end's own lines, nothing else, and no
// progress at all.
TEST(ConsoleSurface, Quiet_ShowsOnlyTheBoxesAndTheReports) {
    std::FILE* out = std::tmpfile();
    std::FILE* err = std::tmpfile();
    {
        ConsoleForm form;
        form.quiet = true;
        form.progress = ProgressForm::Steps;
        ConsoleSurface s(out, err, form);
        s.SetJobBlocks(64);
        s.AppendLog("job.ini");
        s.ShowStatus("编程中...");
        s.SetBank(1);
        s.SetRange(ProgressBar::Bank, 2);
        s.SetStep(ProgressBar::Bank, 1);
        s.StepIt(ProgressBar::Bank);
        SendBlocks(s, 64);
        s.MessageBox("文件不存在或使用中!");
        s.ErrorBox("no such port");
        s.Report("summary: outcome failed");
        EXPECT_EQ(s.BanksDone(), 1);  // counted though not shown
        EXPECT_EQ(s.BanksInJob(), 2);
    }
    EXPECT_EQ(Printed(out),
              "message: 文件不存在或使用中!\n"
              "error: no such port\n"
              "summary: outcome failed\n");
    EXPECT_EQ(Printed(err), "");
    std::fclose(out);
    std::fclose(err);
}

// Without a terminal: a line at every tenth of the job's blocks, 0 % and
// 100 % included, each at the first block that reaches it.
TEST(ConsoleSurface, ProgressSteps_ALineAtEveryTenthOfTheJob) {
    for (const int jobBlocks : {16, 64, 128, 1280}) {
        SCOPED_TRACE(jobBlocks);
        std::FILE* out = std::tmpfile();
        std::FILE* err = std::tmpfile();
        {
            ConsoleForm form;
            form.progress = ProgressForm::Steps;
            ConsoleSurface s(out, err, form);
            s.SetJobBlocks(jobBlocks);
            SendBlocks(s, jobBlocks);
        }
        std::vector<std::string> expected;
        for (int tenth = 0; tenth <= 10; ++tenth) {
            const int first = (tenth * jobBlocks + 9) / 10;  // the first count at or past it
            expected.push_back("progress: " + std::to_string(tenth * 10) + "% (" +
                               std::to_string(first) + "/" + std::to_string(jobBlocks) + " blocks)");
        }
        EXPECT_EQ(Lines(Printed(err)), expected);
        EXPECT_EQ(Printed(out), "");
        std::fclose(out);
        std::fclose(err);
    }
}

// Blocks that jump past several tenths give one line, never more than eleven.
TEST(ConsoleSurface, ProgressSteps_AJumpGivesOneLine) {
    std::FILE* out = std::tmpfile();
    std::FILE* err = std::tmpfile();
    {
        ConsoleForm form;
        form.progress = ProgressForm::Steps;
        ConsoleSurface s(out, err, form);
        s.SetJobBlocks(64);
        s.SetRange(ProgressBar::Block, 64);
        s.SetPos(ProgressBar::Block, 40);
        s.SetPos(ProgressBar::Block, 64);
    }
    EXPECT_EQ(Printed(err),
              "progress: 0% (0/64 blocks)\n"
              "progress: 60% (40/64 blocks)\n"
              "progress: 100% (64/64 blocks)\n");
    std::fclose(out);
    std::fclose(err);
}

// For a program that draws the progress itself: every tenth and the end at
// once, else a line at most every 200 ms.
TEST(ConsoleSurface, ProgressForAWatcher_TenthsAndTheEndAtOnceElseFiveTimesASecond) {
    using namespace std::chrono_literals;
    const struct {
        const char* what;
        int jobBlocks;
        std::chrono::milliseconds perBlock;
        std::vector<std::string> want;
    } cases[] = {
        {"all at once: the tenths, with the percentage of the count", 64, 0ms,
         {"progress: 0% (0/64 blocks)", "progress: 10% (7/64 blocks)", "progress: 20% (13/64 blocks)",
          "progress: 31% (20/64 blocks)", "progress: 40% (26/64 blocks)", "progress: 50% (32/64 blocks)",
          "progress: 60% (39/64 blocks)", "progress: 70% (45/64 blocks)", "progress: 81% (52/64 blocks)",
          "progress: 90% (58/64 blocks)", "progress: 100% (64/64 blocks)"}},
        // 90 ms a block: a line every third block (270 ms), and at each tenth
        // (blocks 7, 13, 20, ...), which starts the 200 ms again.
        {"a slow line", 64, 90ms,
         {"progress: 0% (0/64 blocks)", "progress: 4% (3/64 blocks)", "progress: 9% (6/64 blocks)",
          "progress: 10% (7/64 blocks)", "progress: 15% (10/64 blocks)",
          "progress: 20% (13/64 blocks)", "progress: 25% (16/64 blocks)",
          "progress: 29% (19/64 blocks)", "progress: 31% (20/64 blocks)",
          "progress: 35% (23/64 blocks)", "progress: 40% (26/64 blocks)",
          "progress: 45% (29/64 blocks)", "progress: 50% (32/64 blocks)",
          "progress: 54% (35/64 blocks)", "progress: 59% (38/64 blocks)",
          "progress: 60% (39/64 blocks)", "progress: 65% (42/64 blocks)",
          "progress: 70% (45/64 blocks)", "progress: 75% (48/64 blocks)",
          "progress: 79% (51/64 blocks)", "progress: 81% (52/64 blocks)",
          "progress: 85% (55/64 blocks)", "progress: 90% (58/64 blocks)",
          "progress: 95% (61/64 blocks)", "progress: 100% (64/64 blocks)"}},
        {"a slower line", 640, 100ms, {}},  // every second block: checked below
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        std::FILE* out = std::tmpfile();
        std::FILE* err = std::tmpfile();
        std::chrono::steady_clock::time_point now{};
        {
            ConsoleForm form;
            form.progress = ProgressForm::EveryBlock;
            form.clock = [&now] { return now; };
            ConsoleSurface s(out, err, form);
            s.SetJobBlocks(c.jobBlocks);
            for (int done = 0; done < c.jobBlocks;) {
                s.SetRange(ProgressBar::Block, 64);
                s.SetPos(ProgressBar::Block, 0);
                for (int inBank = 1; inBank <= 64 && done < c.jobBlocks; ++inBank, ++done) {
                    now += c.perBlock;
                    s.SetPos(ProgressBar::Block, inBank);
                }
            }
        }
        const auto lines = Lines(Printed(err));
        if (!c.want.empty()) {
            EXPECT_EQ(lines, c.want);
        } else {
            ASSERT_EQ(lines.size(), 321u);  // blocks 0, 2, 4, ... 640
            EXPECT_EQ(lines[1], "progress: 0% (2/640 blocks)");
            EXPECT_EQ(lines[32], "progress: 10% (64/640 blocks)");
            EXPECT_EQ(lines.back(), "progress: 100% (640/640 blocks)");
        }
        std::fclose(out);
        std::fclose(err);
    }
}

// The live line drawn: from the last carriage return and erase to the end.
std::string LastLiveLine(const std::string& err) {
    const std::string erase = "\r\033[K";
    const std::size_t at = err.rfind(erase);
    return at == std::string::npos ? "<none>" : err.substr(at + erase.size());
}

// The live line fits its terminal, asked anew at every draw: whole fields
// while they fit in all but the last column, else the first one cut.
TEST(ConsoleSurface, LiveLine_FitsTheWidthOfItsTerminalAtEveryDraw) {
    const struct {
        int width;
        std::string line;  // '#': the blocks sent; "*": the whole line, which ends in " left"
    } cases[] = {
        {200, "*"},
        {31, "bank 3  block #/64  # KiB sent"},
        {30, "bank 3  block #/64"},
        {19, "bank 3  block #/64"},
        {18, "bank 3"},
        {5, "bank"},
        {1, ""},
    };
    std::FILE* out = std::tmpfile();
    std::FILE* err = std::tmpfile();
    int width = 80;
    {
        ConsoleForm form;
        form.progress = ProgressForm::Live;
        form.width = [&width] { return width; };
        ConsoleSurface s(out, err, form);
        s.SetJobBlocks(128);
        s.SetBank(3);
        s.SetRange(ProgressBar::Block, 64);
        int sent = 0;
        for (const auto& c : cases) {
            SCOPED_TRACE(c.width);
            width = c.width;
            s.SetPos(ProgressBar::Block, ++sent);
            const std::string drawn = LastLiveLine(Printed(err));
            EXPECT_LT(drawn.size(), static_cast<std::size_t>(std::max(c.width, 1)));
            std::string expected = c.line == "*" ? "bank 3  block #/64  # KiB sent  " : c.line;
            for (std::size_t at; (at = expected.find('#')) != std::string::npos;)
                expected.replace(at, 1, std::to_string(sent));
            if (c.line == "*") {
                EXPECT_EQ(drawn.rfind(expected, 0), 0u) << drawn;
                EXPECT_EQ(drawn.substr(drawn.size() - 5), " left") << drawn;
            } else {
                EXPECT_EQ(drawn, expected);
            }
        }
        // A line starts clean and the live line comes back under it; the
        // end clears it for good.
        const std::string erase = "\r\033[K";
        width = 19;  // no rate in sight: it changes with the time of the redraw
        s.SetPos(ProgressBar::Block, ++sent);
        const std::string before = Printed(err);
        const std::string drawn = LastLiveLine(before);
        s.ErrorLine("trace: +1.0 ms 115200 < 05");
        EXPECT_EQ(Printed(err), before + erase + "trace: +1.0 ms 115200 < 05\n" + erase + drawn);
        s.FinishLiveLine();
        s.SetPos(ProgressBar::Block, ++sent);
        s.Report("summary: outcome completed");
        EXPECT_EQ(Printed(err), before + erase + "trace: +1.0 ms 115200 < 05\n" + erase + drawn + erase);
    }
    EXPECT_EQ(Printed(out), "bank: 3\nsummary: outcome completed\n");
    std::fclose(out);
    std::fclose(err);
}

// While the printer is woken the block bar is not yet a bank's: the line
// names no bank and no blocks until the block sender has set the bar.
TEST(ConsoleSurface, LiveLine_NoBankOrBlocksUntilTheyAreSent) {
    std::FILE* out = std::tmpfile();
    std::FILE* err = std::tmpfile();
    {
        ConsoleForm form;
        form.progress = ProgressForm::Live;
        form.width = [] { return 200; };
        form.clock = [] { return std::chrono::steady_clock::time_point{}; };
        ConsoleSurface s(out, err, form);
        s.SetPos(ProgressBar::Block, 0);  // as Upgrade leaves the bars
        s.SetJobBlocks(128);
        s.ShowStatus("文件已打开，等待打印机响应...");
        EXPECT_EQ(LastLiveLine(Printed(err)), "0 KiB sent  0.0 KiB/s  -- left");
        s.SetBank(1);  // the printer is ready: the sender is on its way
        EXPECT_EQ(LastLiveLine(Printed(err)), "0 KiB sent  0.0 KiB/s  -- left");
        s.SetRange(ProgressBar::Block, 64);
        s.SetPos(ProgressBar::Block, 0);
        EXPECT_EQ(LastLiveLine(Printed(err)), "bank 1  block 0/64  0 KiB sent  0.0 KiB/s  -- left");
    }
    std::fclose(out);
    std::fclose(err);
}

// The port takes blocks long before the line has carried them: the rate
// counts them as gone no sooner than 115200 baud (11.25 KiB/s) lets them,
// from the first block on (the wake-up is no part of it).
TEST(ConsoleSurface, LiveLine_RateIsWhatTheLineCanHaveCarried) {
    using namespace std::chrono_literals;
    std::FILE* out = std::tmpfile();
    std::FILE* err = std::tmpfile();
    const std::chrono::steady_clock::time_point t0{};
    auto now = t0;
    {
        ConsoleForm form;
        form.progress = ProgressForm::Live;
        form.width = [] { return 200; };
        form.clock = [&now] { return now; };
        ConsoleSurface s(out, err, form);
        s.SetJobBlocks(128);
        now = t0 + 2000ms;  // the printer is awake
        s.SetBank(1);
        s.SetRange(ProgressBar::Block, 64);
        // 16 blocks taken in 10 ms take 1.422 s on the line: 11.25 KiB/s
        // (shown cut to 11.2), 112 KiB left at that rate 9.96 s.
        now = t0 + 2010ms;
        s.SetPos(ProgressBar::Block, 16);
        EXPECT_EQ(LastLiveLine(Printed(err)), "bank 1  block 16/64  16 KiB sent  11.2 KiB/s  10 s left");
        // 16 more, gone by 4.844 s: 32 KiB in 3 s, 96 KiB left in 9 s.
        now = t0 + 5000ms;
        s.SetPos(ProgressBar::Block, 32);
        EXPECT_EQ(LastLiveLine(Printed(err)), "bank 1  block 32/64  32 KiB sent  10.7 KiB/s  9 s left");
    }
    std::fclose(out);
    std::fclose(err);
}

}  // namespace
}  // namespace kelvane
