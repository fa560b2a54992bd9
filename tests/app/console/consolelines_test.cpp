#include "app/console/consolelines.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace kelvane {
namespace {

// Each kind as written, and read back into what was written: the text after
// the prefix, escaped as it was printed, and the figures of the line.
TEST(ConsoleLines, TableOfLines_ReadBackAsWritten) {
    const struct {
        std::string written;
        const char* want;
        LineKind kind;
        const char* text;  // what follows the prefix; the whole line for progress
        int bank = 0;
        const char* name = "";
        std::optional<std::string> value = std::nullopt;
        long percent = 0, sent = 0, jobBlocks = 0;
    } cases[] = {
        {StatusLine("编程中,闪存坏，从试。"), "status: 编程中,闪存坏，从试。", LineKind::Status,
         "编程中,闪存坏，从试。"},
        {LogLine("COMini\x1B[2J 9600\ropened\x7F"), "log: COMini\\x1B[2J 9600\\x0Dopened\\x7F",
         LineKind::Log, "COMini\\x1B[2J 9600\\x0Dopened\\x7F"},
        {BankLine(1), "bank: 1", LineKind::Bank, "1", 1},
        {BanksLine(1, 2), "banks: 1/2", LineKind::Banks, "1/2"},
        {TimeoutLine(3), "timeout: no progress for 3 s", LineKind::Timeout, "no progress for 3 s"},
        {ErrorBoxLine("打开端口失败"), "error: 打开端口失败", LineKind::Error, "打开端口失败"},
        {SummaryLine("outcome", "failed"), "summary: outcome failed", LineKind::Summary,
         "outcome failed", 0, "outcome", "failed"},
        {ProgressLine(40, 52, 128), "progress: 40% (52/128 blocks)", LineKind::Progress,
         "progress: 40% (52/128 blocks)", 0, "", std::nullopt, 40, 52, 128},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.want);
        EXPECT_EQ(c.written, c.want);
        const ConsoleLine read = ParseConsoleLine(c.want);
        EXPECT_EQ(read.kind, c.kind);
        EXPECT_EQ(read.text, c.text);
        EXPECT_EQ(read.bank, c.bank);
        EXPECT_EQ(read.name, c.name);
        EXPECT_EQ(read.value, c.value);
        EXPECT_EQ(read.percent, c.percent);
        EXPECT_EQ(read.sent, c.sent);
        EXPECT_EQ(read.jobBlocks, c.jobBlocks);
    }
}

}  // namespace
}  // namespace kelvane
