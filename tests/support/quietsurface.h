#pragma once
// A display surface that shows nothing: the base of the surfaces of the
// fuzz targets, the benchmarks and the soak, each overriding only what it
// watches.

#include "surface/displaysurface.h"

namespace kelvane::test {

class QuietSurface : public DisplaySurface {
public:
    void ShowFields() override {}
    void RefreshFields() override {}
    void AppendLog(const std::string&) override {}
    void MessageBox(const std::string&) override {}
    void ErrorBox(const std::string&) override {}
    void UpgradeEnded(UpgradeOutcome) override {}

protected:
    void BarChanged(ProgressBar, BarCall, const ProgressBarModel&) override {}
};

}  // namespace kelvane::test
