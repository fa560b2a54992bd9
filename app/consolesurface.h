#pragma once
// The display surface drawn on a terminal: one line on standard output per
// display operation, in forms scripts can follow, and a live progress line
// on standard error when that is a terminal.

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <mutex>
#include <string>

#include "surface/displaysurface.h"

namespace kelvane {

class ConsoleSurface : public DisplaySurface {
public:
    ConsoleSurface(std::FILE* out, std::FILE* err, bool liveProgress);

    // Called on the window thread when the upgrade has ended.
    std::function<void(UpgradeOutcome)> m_onEnd;
    // Blocks of the whole job, for the time left on the live line.
    void SetJobBlocks(long blocks);

    void ShowStatus(const std::string& text) override;
    void SetBank(std::int32_t bank) override;
    void ShowFields() override {}
    void RefreshFields() override {}
    void AppendLog(const std::string& line) override;
    void MessageBox(const std::string& text) override;
    void ErrorBox(const std::string& text) override;
    void UpgradeEnded(UpgradeOutcome outcome) override;

    // Ends the live line so that what follows starts on a line of its own.
    void FinishLiveLine();

protected:
    void BarChanged(ProgressBar bar, BarCall call, const ProgressBarModel& before) override;

private:
    void Line(const std::string& prefix, const std::string& text);
    void DrawLiveLine();

    std::mutex m_mutex;  // the two streams' lines never interleave
    std::FILE* m_out;
    std::FILE* m_err;
    bool m_live;
    bool m_liveShown = false;
    std::int32_t m_shownBank = 0;
    long m_blocksSent = 0;
    long m_jobBlocks = 0;
    std::chrono::steady_clock::time_point m_start{};
};

// Control characters in a shown text would break the one-line forms.
std::string PrintableLine(const std::string& text);

}  // namespace kelvane
