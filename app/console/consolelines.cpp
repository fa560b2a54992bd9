/*
 * Writes the console's lines and reads them back through one prefix table and one progress form.
 * The writers put a kind's prefix before the text made printable; ParseConsoleLine looks for that
 * prefix, then tries the progress form, and leaves what fits neither as Other. Outcome names
 * likewise have one source, OutcomeName, which OutcomeNamed searches.
 */
#include "app/console/consolelines.h"

#include <cstdio>
#include <cstdlib>

#include "surface/printable.h"

namespace kelvane {

namespace {

struct Prefix {
    LineKind kind;
    std::string_view text;
};
// No prefix is the beginning of another, since the colon tells "bank: " from "banks: ", so the
// order here does not matter to the reader.
constexpr Prefix PREFIXES[] = {
    {LineKind::Status, "status: "},   {LineKind::Bank, "bank: "},
    {LineKind::Banks, "banks: "},     {LineKind::Log, "log: "},
    {LineKind::Message, "message: "}, {LineKind::Error, "error: "},
    {LineKind::Timeout, "timeout: "}, {LineKind::Summary, "summary: "},
};
// Written and read with the same form.
constexpr const char* PROGRESS_FORM = "progress: %ld%% (%ld/%ld blocks)";

// A kind that is not in the table, such as Progress, would come out without a prefix.
std::string Prefixed(LineKind kind, std::string_view text) {
    for (const Prefix& prefix : PREFIXES)
        if (prefix.kind == kind) return std::string(prefix.text) + PrintableLine(text);
    return PrintableLine(text);
}

}  // namespace

std::string StatusLine(std::string_view text) {
    return Prefixed(LineKind::Status, text);
}
std::string BankLine(std::int32_t bank) {
    return Prefixed(LineKind::Bank, std::to_string(bank));
}
std::string BanksLine(int done, int inJob) {
    return Prefixed(LineKind::Banks, BanksCount(done, inJob));
}
std::string LogLine(std::string_view text) {
    return Prefixed(LineKind::Log, text);
}
std::string MessageBoxLine(std::string_view text) {
    return Prefixed(LineKind::Message, text);
}
std::string ErrorBoxLine(std::string_view text) {
    return Prefixed(LineKind::Error, text);
}

std::string TimeoutLine(long seconds) {
    return Prefixed(LineKind::Timeout, "no progress for " + std::to_string(seconds) + " s");
}

std::string SummaryLine(std::string_view name, std::string_view value) {
    return Prefixed(LineKind::Summary, std::string(name) + " " + std::string(value));
}

std::string ProgressLine(long percent, long sent, long jobBlocks) {
    char text[80];
    std::snprintf(text, sizeof text, PROGRESS_FORM, percent, sent, jobBlocks);
    return text;
}

std::string BanksCount(int done, int inJob) {
    return std::to_string(done) + "/" + std::to_string(inJob);
}

const char* OutcomeName(UpgradeOutcome outcome) {
    switch (outcome) {
        case UpgradeOutcome::Completed:
            return "completed";
        case UpgradeOutcome::Aborted:
            return "aborted";
        case UpgradeOutcome::Failed:
            return "failed";
        case UpgradeOutcome::Refused:
            return "refused";
    }
    return "unknown";
}

// Compares with what OutcomeName gives, so a name changed there is read here too; "unknown"
// belongs to no listed outcome and gives none.
std::optional<UpgradeOutcome> OutcomeNamed(std::string_view name) {
    for (const UpgradeOutcome outcome : {UpgradeOutcome::Completed, UpgradeOutcome::Aborted,
                                         UpgradeOutcome::Failed, UpgradeOutcome::Refused})
        if (name == OutcomeName(outcome)) return outcome;
    return std::nullopt;
}

ConsoleLine ParseConsoleLine(const std::string& line) {
    ConsoleLine parsed;
    for (const Prefix& prefix : PREFIXES) {
        if (line.compare(0, prefix.text.size(), prefix.text) != 0) continue;
        parsed.kind = prefix.kind;
        parsed.text = line.substr(prefix.text.size());
        // atoi gives 0 for a text that does not begin with a number.
        if (parsed.kind == LineKind::Bank) parsed.bank = std::atoi(parsed.text.c_str());
        if (parsed.kind == LineKind::Summary) {
            // Only the first space splits: "summary: rate 10.9 KiB/s" gives the name "rate" and
            // the value "10.9 KiB/s".
            const std::size_t space = parsed.text.find(' ');
            if (space != std::string::npos) {
                parsed.name = parsed.text.substr(0, space);
                parsed.value = parsed.text.substr(space + 1);
            }
        }
        return parsed;
    }
    parsed.text = line;
    // All three figures must be read: "progress: 40% (52/128 blocks)" gives 40, 52 and 128. When
    // the match stops sooner the kind stays Other, though figures already read remain set.
    if (std::sscanf(line.c_str(), PROGRESS_FORM, &parsed.percent, &parsed.sent,
                    &parsed.jobBlocks) == 3)
        parsed.kind = LineKind::Progress;
    return parsed;
}

}  // namespace kelvane
