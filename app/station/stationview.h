#pragma once
// What the watching kelvane knows of each printer's process, read from the
// lines that process prints, and how it is shown: a live line a printer,
// each printer's lines with its device in front, and the table at the end.

#include <chrono>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "app/console/blockrate.h"

namespace kelvane {

struct PrinterView {
    using Clock = std::chrono::steady_clock;

    std::string device;
    std::string status;  // the last status text, as the printer's process showed it
    int bank = -1;       // the bank being sent; -1 before the first
    std::string banks;   // the last "banks: DONE/ALL" the process printed
    long blocksSent = 0;
    long jobBlocks = 0;
    // The blocks' rate, and when the latest count came, for the time left.
    BlockRate rate;
    Clock::time_point lastBlockAt{};
    int stepsShown = 0;  // progress steps relayed: 0 %, 10 %, ... 100 %
    // "summary: NAME VALUE" lines of the process, by NAME.
    std::map<std::string, std::string> summary;
    bool ended = false;
    std::string endNote;  // why a process that ended without a summary did

    // Takes one line the printer's process printed on standard output
    // (`fromErr` false) or standard error.
    void Take(const std::string& line, bool fromErr, Clock::time_point now);

    // "completed", "aborted", "failed" or "refused"; "failed" when the
    // process ended without saying; empty while it runs.
    std::string Outcome() const;
    bool Completed() const;
    // "DONE/ALL": the summary's, else (a process killed before its summary)
    // the last the process reported; "-" when neither.
    std::string Banks() const;
};

// "DEVICE  bank B  block N/M  R KiB/s  T s left  STATUS" while it runs, the
// outcome once it has ended (and the last status, when it did not
// complete); fitted to `width` columns.
std::string LiveLine(const PrinterView& view, PrinterView::Clock::time_point now, int width);

// The next progress step a printer's blocks have reached and not yet relayed
// ("progress: 30% (39/128 blocks)"), marking it relayed; nothing otherwise.
std::optional<std::string> NextProgressStep(PrinterView& view);

// The lines a quiet run keeps: what went wrong and the summary.
bool KeptWhenQuiet(const std::string& line);

// How the table shows the SHA-256: its first digits and "…", so that a row
// fits a terminal of 60 columns, or whole (the --log file's copy).
enum class TableHash { Shortened, Whole };

// The table at the end: a heading and a row a printer (device, outcome,
// banks, time, the SHA-256 of the bytes sent).
std::vector<std::string> StationTable(const std::vector<PrinterView>& printers, TableHash hash);

}  // namespace kelvane
