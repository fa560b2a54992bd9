#pragma once
// The display surface drawn on a terminal: one line on standard output per
// display operation, in forms scripts can follow, and the progress on
// standard error: a live line when that is a terminal, else a line every
// tenth of the job.

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <mutex>
#include <string>

#include "app/console/blockrate.h"
#include "app/console/outputwriter.h"
#include "surface/displaysurface.h"
#include "surface/printable.h"  // PrintableLine, for every line shown

namespace kelvane {

// How the progress of the blocks is shown on standard error.
enum class ProgressForm {
    None,
    Live,   // one line, redrawn in place (a terminal)
    Steps,  // a line at every tenth of the job's blocks (a pipe or a file)
    // For a program that draws the progress itself: a line when the blocks
    // reach a tenth of the job or its end, else at most one every 200 ms.
    EveryBlock,
};

struct ConsoleForm {
    bool quiet = false;  // only the boxes and the front end's reports; no progress
    ProgressForm progress = ProgressForm::None;
    // The terminal's columns, asked at every draw of the live line (so a
    // resized window is followed); empty: those of the error stream.
    std::function<int()> width;
    // The time of the live line's rate and of when a progress line is due
    // (EveryBlock); empty: the steady clock.
    std::function<std::chrono::steady_clock::time_point()> clock;
    // The lines go through it and never wait for the streams; none: they
    // are written on the calling thread.
    OutputWriter* writer = nullptr;
};

class ConsoleSurface : public DisplaySurface {
public:
    // A live line when `liveProgress`, else no progress.
    ConsoleSurface(std::FILE* out, std::FILE* err, bool liveProgress);
    ConsoleSurface(std::FILE* out, std::FILE* err, ConsoleForm form);

    // Called on the window thread when the upgrade has ended.
    std::function<void(UpgradeOutcome)> m_onEnd;
    // Told on the window thread every line of standard output, also those
    // quiet leaves out.
    std::function<void(const std::string&)> m_onLine;
    // Blocks of the whole job, for the time left on the live line and the
    // progress steps; the upgrade's figures start from here.
    void SetJobBlocks(long blocks);
    // Banks the printer has acknowledged since SetJobBlocks, and the banks of
    // the job. Window thread only.
    int BanksDone() const { return m_banksDone; }
    int BanksInJob() const { return m_banksInJob; }
    // Blocks sent since SetJobBlocks. Window thread only.
    long BlocksSent() const { return m_blocksSent; }

    void ShowStatus(const std::string& text) override;
    void SetBank(std::int32_t bank) override;
    void ShowFields() override {}
    void RefreshFields() override {}
    void AppendLog(const std::string& line) override;
    void MessageBox(const std::string& text) override;
    void ErrorBox(const std::string& text) override;
    void UpgradeEnded(UpgradeOutcome outcome) override;

    // A line of the front end's own on standard output (the summary, the
    // timeout), shown also when quiet.
    void Report(const std::string& line);
    // A line on standard error (the trace).
    void ErrorLine(const std::string& line);

    // Clears the live line for good, so that the last lines start clean.
    void FinishLiveLine();

protected:
    void BarChanged(ProgressBar bar, BarCall call, const ProgressBarModel& before) override;

private:
    // A line of the console's (consolelines.h), left out when quiet.
    void Line(const std::string& line);
    // A line on standard output that is shown also when quiet.
    void Out(const std::string& line);
    void Print(std::FILE* stream, const std::string& line, OutputWriter::Priority priority);
    void Emit(std::FILE* stream, std::string text, OutputWriter::Priority priority);
    std::string ClearLiveLine();
    std::string LiveLine();
    void PrintProgressStep();
    int Width() const;
    std::chrono::steady_clock::time_point Now() const;

    std::mutex m_mutex;  // the two streams' lines never interleave
    std::FILE* m_out;
    std::FILE* m_err;
    ConsoleForm m_form;
    bool m_liveShown = false;
    std::int32_t m_shownBank = 0;
    // The block bar has had its range since SetJobBlocks: the blocks are
    // being sent, and the bank and the bar mean something.
    bool m_transferStarted = false;
    long m_blocksSent = 0;
    BlockRate m_rate;
    long m_jobBlocks = 0;
    int m_stepsShown = 0;  // progress steps printed: 0%, 10%, ... 100%
    long m_reportedBlocks = -1;  // EveryBlock: the count of the last line
    std::chrono::steady_clock::time_point m_reportedAt{};
    int m_banksDone = 0;
    int m_banksInJob = 0;  // the bank bar's range, once the upgrade has set it
};

// The live line's fields, dropped from the right until the rest fits in
// `width` columns (the last column is left free: a terminal may wrap on it).
std::string FitToWidth(const std::string& line, int width);

}  // namespace kelvane
