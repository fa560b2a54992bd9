#pragma once
// The console's lines for scripts and for the kelvane that watches several
// printers' processes: "status: 编程中...", "bank: 1", "banks: 1/2",
// "log: ...", "message: ...", "error: ...", "timeout: ...", "summary: outcome
// completed" on standard output, "progress: 40% (52/128 blocks)" on standard
// error. Each kind's form is written here and read back here, and nowhere
// else.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "surface/displaysurface.h"  // UpgradeOutcome

namespace kelvane {

enum class LineKind { Status, Bank, Banks, Log, Message, Error, Timeout, Summary, Progress, Other };

// The lines as written; the texts go in printable (PrintableLine).
std::string StatusLine(std::string_view text);
std::string BankLine(std::int32_t bank);
std::string BanksLine(int done, int inJob);
std::string LogLine(std::string_view text);
// What the boxes say.
std::string MessageBoxLine(std::string_view text);
std::string ErrorBoxLine(std::string_view text);
// "timeout: no progress for N s".
std::string TimeoutLine(long seconds);
// "summary: NAME VALUE".
std::string SummaryLine(std::string_view name, std::string_view value);
std::string ProgressLine(long percent, long sent, long jobBlocks);

// "DONE/ALL", as the banks line and the summary's banks give them.
std::string BanksCount(int done, int inJob);

// The summary's names.
inline constexpr const char* SUMMARY_OUTCOME = "outcome";  // OutcomeName
// ReasonCode, when the upgrade did not complete: the last summary line.
inline constexpr const char* SUMMARY_REASON = "reason";
inline constexpr const char* SUMMARY_BANKS = "banks";      // BanksCount
inline constexpr const char* SUMMARY_BYTES = "bytes";
inline constexpr const char* SUMMARY_TIME = "time";  // "12.3 s"
inline constexpr const char* SUMMARY_RATE = "rate";  // "10.9 KiB/s"
inline constexpr const char* SUMMARY_SHA256 = "sha256";

// "completed", "aborted", "failed" or "refused".
const char* OutcomeName(UpgradeOutcome outcome);
// The outcome so named; none for another text.
std::optional<UpgradeOutcome> OutcomeNamed(std::string_view name);

// A line read back.
struct ConsoleLine {
    LineKind kind = LineKind::Other;
    std::string text;  // what follows the prefix; the whole line for Progress and Other
    int bank = 0;      // Bank: the bank named
    // Summary: the text split at its first space; no value when it has none.
    std::string name;
    std::optional<std::string> value;
    // Progress: its figures; a progress line they cannot be read from is Other.
    long percent = 0;
    long sent = 0;
    long jobBlocks = 0;
};
ConsoleLine ParseConsoleLine(const std::string& line);

}  // namespace kelvane
