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

#include "app/displaysurface.h"

namespace kelvane {

class ConsoleSurface : public DisplaySurface {
public:
    ConsoleSurface(std::FILE* out, std::FILE* err, bool liveProgress);

    // Called on the window thread after each status is shown.
    std::function<void()> m_onStatus;
    // Blocks of the whole job, for the time left on the live line.
    void SetJobBlocks(long blocks);

    void ShowStatus(const std::string& text) override;
    void SetBank(std::int32_t bank) override;
    void ShowFields() override {}
    void RefreshFields() override {}
    void AppendLog(const std::string& line) override;
    void MessageBox(const std::string& text) override;
    void ErrorBox(const std::string& text) override;

    // Ends the live line so that what follows starts on a line of its own.
    void FinishLiveLine();

protected:
    void DoSetRange(ProgressBar bar, std::uint16_t n) override;
    void DoSetStep(ProgressBar bar, int step) override;
    void DoSetPos(ProgressBar bar, int pos) override;
    void DoStepIt(ProgressBar bar) override;

private:
    struct Bar {
        int range = 100;  // as a fresh bar
        int step = 10;
        int pos = 0;
    };
    void Line(const std::string& prefix, const std::string& text);
    void BankBarChanged(int oldPos, int oldRange);
    void BlockMoved(int oldPos);
    void DrawLiveLine();

    std::mutex m_mutex;  // the block bar is driven from the block sender's thread
    std::FILE* m_out;
    std::FILE* m_err;
    bool m_live;
    bool m_liveShown = false;
    Bar m_block, m_bankBar;
    std::int32_t m_shownBank = 0;
    long m_blocksSent = 0;
    long m_jobBlocks = 0;
    std::chrono::steady_clock::time_point m_start{};
};

// Control characters in a shown text would break the one-line forms.
std::string PrintableLine(const std::string& text);

}  // namespace kelvane
