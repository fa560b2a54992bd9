// What a surface is told of a bar operation: the call as it was asked for,
// the bar as it was, and the bar as it is now.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "quietsurface.h"

namespace kelvane::test {
namespace {

class BarWatcher : public QuietSurface {
public:
    std::vector<std::string> seen;

protected:
    void BarChanged(ProgressBar bar, BarCall call, const ProgressBarModel& before) override {
        seen.push_back(std::string(bar == ProgressBar::Block ? "block" : "bank") + " call " +
                       std::to_string(call.kind) + "/" + std::to_string(call.value) + " from " +
                       std::to_string(before.Pos()) + "/" + std::to_string(before.Range()) + " to " +
                       std::to_string(Bar(bar).Pos()) + "/" + std::to_string(Bar(bar).Range()));
    }
};

TEST(DisplaySurface, BarCalls_ReachTheSurfaceAsAskedWithTheBarBeforeAndAfter) {
    BarWatcher w;
    w.SetRange(ProgressBar::Block, 64);
    w.SetPos(ProgressBar::Block, 70);  // past the range: the bar stops at its end
    w.SetStep(ProgressBar::Bank, 1);
    w.StepIt(ProgressBar::Bank);
    const std::vector<std::string> expected = {
        "block call 0/64 from 0/100 to 0/64",
        "block call 2/70 from 0/64 to 64/64",
        "bank call 1/1 from 0/100 to 0/100",
        "bank call 3/0 from 0/100 to 1/100",
    };
    EXPECT_EQ(w.seen, expected);
    EXPECT_EQ(w.Bar(ProgressBar::Block).Pos(), 64);
    EXPECT_EQ(w.Bar(ProgressBar::Bank).Pos(), 1);
}

}  // namespace
}  // namespace kelvane::test
