// A bar keeps its position inside its range, however it is driven.
#include <gtest/gtest.h>

#include <functional>

#include "surface/progressbarmodel.h"

namespace kelvane {
namespace {

// One row: what is done to a fresh bar, and the range, step and position it must have afterwards.
struct BarCase {
    const char* what;
    std::function<void(ProgressBarModel&)> drive;
    int range, step, pos;
};

TEST(ProgressBarModel, TableOfOperations_KeepThePositionInsideTheRange) {
    // A fresh bar has range 100, step 10 and position 0; rows that leave one of these alone expect
    // that default.
    const BarCase cases[] = {
        {"a fresh bar", [](ProgressBarModel&) {}, 100, 10, 0},
        {"a fresh bar stepped", [](ProgressBarModel& b) { b.StepIt(); }, 100, 10, 10},
        {"a position past the range",
         [](ProgressBarModel& b) {
             b.SetRange(64);
             b.SetPos(70);
         },
         64, 10, 64},
        {"a position below zero", [](ProgressBarModel& b) { b.SetPos(-3); }, 100, 10, 0},
        {"a range shrunk under the position",
         [](ProgressBarModel& b) {
             // The position goes first, while 50 still fits the default range; shrinking the range
             // must then pull it down to 2.
             b.SetPos(50);
             b.SetRange(2);
         },
         2, 10, 2},
        {"stepping stops at the end",
         [](ProgressBarModel& b) {
             // Five steps of 1 go 0, 1, 2 and then stay at 2, without wrapping round to the start.
             b.SetRange(2);
             b.SetStep(1);
             for (int i = 0; i < 5; ++i) b.StepIt();
         },
         2, 1, 2},
        {"stepping back stops at zero",
         [](ProgressBarModel& b) {
             // From 5 the first step back gives 1; the second would give -3 and is held at 0.
             b.SetPos(5);
             b.SetStep(-4);
             b.StepIt();
             b.StepIt();
         },
         100, -4, 0},
        {"an empty range holds nothing",
         [](ProgressBarModel& b) {
             // With range 0 both ends are 0, so neither setting nor stepping can move the
             // position.
             b.SetRange(0);
             b.SetPos(1);
             b.StepIt();
         },
         0, 10, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // A new bar for each row, so that no row depends on the one before.
        ProgressBarModel bar;
        c.drive(bar);
        EXPECT_EQ(bar.Range(), c.range);
        EXPECT_EQ(bar.Step(), c.step);
        EXPECT_EQ(bar.Pos(), c.pos);
    }
}

}  // namespace
}  // namespace kelvane
