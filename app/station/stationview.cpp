/*
 * Turns the lines of a printer's process into a PrinterView and renders that view as text. Take
 * parses a line and stores what it says; Outcome, Banks, LiveLine and StationTable read the stored
 * state back, and a value from the process's own summary goes before what was gathered while it
 * ran. NextProgressStep changes the view too, to remember which step it gave last. Lines for the
 * screen are escaped before they are fitted or aligned.
 */
#include "app/station/stationview.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>

#include "app/console/consolelines.h"
#include "app/console/consolesurface.h"
#include "app/console/progressline.h"
#include "surface/printable.h"
#include "upgrade/upgradestate.h"

namespace kelvane {

namespace {

constexpr double BLOCK_BYTES = BLOCK_SIZE;
constexpr const char* UNKNOWN = "-";
// The SHA-256's hex digits a shortened table shows: enough to tell two
// images apart at a glance.
constexpr std::size_t SHORT_HASH_DIGITS = 12;
constexpr const char* SHORTENED = "…";

std::string SummaryValue(const PrinterView& view, const std::string& name) {
    const auto found = view.summary.find(name);
    return found == view.summary.end() ? UNKNOWN : found->second;
}

}  // namespace

void PrinterView::Take(const std::string& line, bool fromErr, Clock::time_point now) {
    ConsoleLine parsed = ParseConsoleLine(line);
    // Standard error is read for its progress counts alone. A progress line on standard output
    // falls to the default below and changes nothing.
    if (fromErr) {
        if (parsed.kind != LineKind::Progress) return;
        blocksSent = parsed.sent;
        jobBlocks = parsed.jobBlocks;
        rate.Count(parsed.sent, now);
        lastBlockAt = now;
        return;
    }
    switch (parsed.kind) {
        case LineKind::Status: status = std::move(parsed.text); break;
        case LineKind::Bank:
            bank = parsed.bank;
            // The first bank is named as the printer is ready: the blocks,
            // and their rate, start here, after the wake-up.
            if (!rate.Started()) rate.Start(now, blocksSent);
            break;
        case LineKind::Banks: banks = std::move(parsed.text); break;
        case LineKind::Summary:
            // A later line of the same name replaces the earlier value; a summary line without a
            // value is dropped.
            if (parsed.value) summary[parsed.name] = std::move(*parsed.value);
            break;
        default: break;
    }
}

std::string PrinterView::Outcome() const {
    // An outcome in the summary counts at once, before `ended` is set, so LiveLine can take its
    // final form while the process is still closing down.
    const auto found = summary.find(SUMMARY_OUTCOME);
    if (found != summary.end()) return found->second;
    return ended ? OutcomeName(UpgradeOutcome::Failed) : "";
}

bool PrinterView::Completed() const { return Outcome() == OutcomeName(UpgradeOutcome::Completed); }

std::string PrinterView::Banks() const {
    if (summary.count(SUMMARY_BANKS) == 0 && !banks.empty()) return banks;
    return SummaryValue(*this, SUMMARY_BANKS);
}

std::string LiveLine(const PrinterView& view, PrinterView::Clock::time_point now, int width) {
    std::string line = view.device;
    auto field = [&line](const std::string& text) { line += "  " + text; };
    if (!view.Outcome().empty()) {
        field(view.Outcome());
        field("banks " + view.Banks());
        field(SummaryValue(view, SUMMARY_TIME));
        if (!view.endNote.empty()) field(view.endNote);
        if (!view.Completed() && !view.status.empty()) field(view.status);  // why
        return FitToWidth(PrintableLine(line), width);
    }
    // Two longs of up to 20 characters and the words around them fit; snprintf would cut a longer
    // text rather than overrun.
    char text[64];
    if (view.bank >= 0) field("bank " + std::to_string(view.bank));
    if (view.jobBlocks > 0) {  // not before the process has said how many
        std::snprintf(text, sizeof text, "block %ld/%ld", view.blocksSent, view.jobBlocks);
        field(text);
    }
    // The rate is taken as of the latest count, not as of now; the wait since then is taken off
    // the time left instead.
    const double rate = view.rate.BytesPerSecond(view.lastBlockAt);
    std::snprintf(text, sizeof text, "%.1f KiB/s", rate / BLOCK_BYTES);
    field(text);
    if (rate > 0) {
        // From the latest block counted, so a printer that stalls shows it.
        const double since = std::chrono::duration<double>(now - view.lastBlockAt).count();
        // In blocks: 39 of 128 sent leaves 89, which at 10 blocks a second is 8.9 s; 2 s after the
        // latest count the line says 7 s left. A count beyond the job's size gives 0, not a
        // negative time.
        const double rest =
            static_cast<double>(std::max(0L, view.jobBlocks - view.blocksSent)) * BLOCK_BYTES / rate;
        std::snprintf(text, sizeof text, "%.0f s left", std::max(0.0, rest - since));
    } else {
        std::snprintf(text, sizeof text, "-- left");
    }
    field(text);
    if (!view.status.empty()) field(view.status);
    // Escaped before it is fitted: the escapes take columns too.
    return FitToWidth(PrintableLine(line), width);
}

std::optional<std::string> NextProgressStep(PrinterView& view) {
    if (view.jobBlocks <= 0) return std::nullopt;
    // Capped, so that a count above the job's size stays at the last step.
    const long sent = std::min(view.blocksSent, view.jobBlocks);
    const int reached = ProgressStep(sent, view.jobBlocks);
    // stepsShown is one more than the last step given: after step 3 it is 4, and further counts
    // within step 3 give nothing. A jump from step 1 to step 4 gives a single line, for step 4.
    if (view.stepsShown > reached) return std::nullopt;
    view.stepsShown = reached + 1;
    return ProgressStepLine(sent, view.jobBlocks);
}

bool KeptWhenQuiet(const std::string& line) {
    switch (ParseConsoleLine(line).kind) {
        case LineKind::Message:
        case LineKind::Error:
        case LineKind::Timeout:
        case LineKind::Summary: return true;
        default: return false;
    }
}

std::vector<std::string> StationTable(const std::vector<PrinterView>& printers, TableHash hash) {
    std::vector<std::vector<std::string>> rows = {{"device", "outcome", "banks", "time", "sha256"}};
    // Escaped before the columns are measured, so that they line up as shown;
    // the hash is shortened before, so that no escape is cut.
    for (const PrinterView& p : printers) {
        std::string sha256 = SummaryValue(p, SUMMARY_SHA256);
        // 12 digits and the mark take 13 columns, so a value of 13 characters would gain nothing
        // and stays whole, as does the "-" of a missing hash.
        const bool shortened = hash == TableHash::Shortened && sha256.size() > SHORT_HASH_DIGITS + 1;
        if (shortened) sha256.resize(SHORT_HASH_DIGITS);
        rows.push_back({PrintableLine(p.device), PrintableLine(p.Outcome()),
                        PrintableLine(p.Banks()), PrintableLine(SummaryValue(p, SUMMARY_TIME)),
                        PrintableLine(sha256) + (shortened ? SHORTENED : "")});
    }
    // Widths are counted in bytes. The mark is several bytes in UTF-8 but one column wide; it
    // stands in the last column, which gets no padding, so the alignment holds.
    std::vector<std::size_t> widths(rows.front().size(), 0);
    for (const auto& row : rows)
        for (std::size_t i = 0; i < row.size(); ++i) widths[i] = std::max(widths[i], row[i].size());
    std::vector<std::string> lines;
    for (const auto& row : rows) {
        std::string line;
        for (std::size_t i = 0; i < row.size(); ++i) {
            line += row[i];
            // Two spaces part the columns: in a column 12 wide, the heading "device" is followed
            // by 12 - 6 + 2 = 8 spaces.
            if (i + 1 < row.size()) line += std::string(widths[i] - row[i].size() + 2, ' ');
        }
        lines.push_back(line);
    }
    return lines;
}

}  // namespace kelvane
