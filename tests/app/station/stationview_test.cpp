/*
 * Checks the texts made from what each printer's process reports: the live line, the table, the
 * JSON and the choice of lines kept when quiet. The live line's cases replay output through
 * PrinterView::Take with made-up times and then ask LiveLine for the text at a chosen moment, so
 * speeds and remaining times come out the same on every run. The table tests skip that path and
 * fill the summary map directly, which keeps them apart from how lines are parsed. Nearly all
 * expectations are exact strings, so a change of spacing or rounding shows up here.
 */
#include "app/station/stationview.h"
#include "app/console/jsondocument.h"

#include <gtest/gtest.h>

#include <algorithm>

namespace kelvane {
namespace {

using namespace std::chrono_literals;
using Clock = PrinterView::Clock;

// A printer's process as it prints, line by line, at the times given.
PrinterView Fed(const std::vector<std::pair<std::chrono::milliseconds, std::string>>& lines,
                Clock::time_point t0) {
    // The lines are taken in the order given, also where several share one time, so a later
    // status, bank or count is seen after an earlier one.
    PrinterView view;
    view.device = "/dev/ttyUSB0";
    for (const auto& [at, line] : lines) {
        // rfind with position 0 can match only at the start, so a status that merely contains
        // "progress: " still counts as standard output.
        const bool err = line.rfind("progress: ", 0) == 0 || line.rfind("trace: ", 0) == 0;
        view.Take(line, err, t0 + at);
    }
    return view;
}

TEST(StationLiveLine, TableOfStages_ShowWhereEachPrinterIs) {
    // One fixed origin serves both the feeding and the reading: a line at 500ms is exactly 1 s old
    // when the live line is asked for at 1500ms.
    const Clock::time_point t0{};
    const struct {
        const char* what;
        std::vector<std::pair<std::chrono::milliseconds, std::string>> lines;
        bool ended;
        // At 200 columns every field fits. At 40, device, bank and block take 12 + 2 + 6 + 2 + 11
        // = 33 columns; the speed would bring that to 44, so it is left out whole, not cut in the
        // middle, and so is what follows it.
        int width;
        // Fields stand two spaces apart, and one with nothing to show is left out: the waking
        // printer has no bank, the one that has only a status has no block count either. Speed and
        // time left are shown even then, as 0.0 and "--". Once ended, a completed printer drops
        // its last status, while a failed one with a summary keeps it.
        std::string want;
    } cases[] = {
        {"waking", {{0ms, "status: 文件已打开，等待打印机响应..."}, {0ms, "progress: 0% (0/128 blocks)"}}, false, 200,
         "/dev/ttyUSB0  block 0/128  0.0 KiB/s  -- left  文件已打开，等待打印机响应..."},
        {"started, nothing said yet", {{0ms, "status: 文件已打开，等待打印机响应..."}}, false, 200,
         "/dev/ttyUSB0  0.0 KiB/s  -- left  文件已打开，等待打印机响应..."},
        // 19 blocks 1.5 s after the first bank was named, more than the line
        // carries: they can have left by 1.689 s, 11.25 KiB/s (cut to 11.2);
        // 109 blocks to go at that rate take 9.7 s.
        {"sending",
         {{0ms, "bank: 1"},
          {0ms, "progress: 3% (4/128 blocks)"},
          {500ms, "progress: 6% (8/128 blocks)"},
          {1500ms, "progress: 14% (19/128 blocks)"},
          {1500ms, "status: 115200bps连接成功，程序下载中..."},
          {1500ms, "trace: +1.0 ms 115200 > 05"}},
         false, 200, "/dev/ttyUSB0  bank 1  block 19/128  11.2 KiB/s  10 s left  115200bps连接成功，程序下载中..."},
        // 26 blocks taken by the port in 10 ms take 2.31 s on the line:
        // 11.25 KiB/s (cut to 11.2); 102 blocks at that rate take 9.07 s,
        // 1.49 s of them gone since the last count.
        {"the port takes blocks faster than the line carries them",
         {{0ms, "bank: 1"}, {0ms, "progress: 6% (8/128 blocks)"}, {10ms, "progress: 20% (26/128 blocks)"}},
         false, 200, "/dev/ttyUSB0  bank 1  block 26/128  11.2 KiB/s  8 s left"},
        {"narrow terminal", {{0ms, "bank: 1"}, {0ms, "progress: 0% (0/128 blocks)"}}, false, 40,
         "/dev/ttyUSB0  bank 1  block 0/128"},
        {"completed",
         {{0ms, "status: 升级完毕!"}, {0ms, "summary: outcome completed"}, {0ms, "summary: banks 2/2"}, {0ms, "summary: time 12.3 s"}},
         true, 200, "/dev/ttyUSB0  completed  banks 2/2  12.3 s"},
        {"ended without a summary", {{0ms, "bank: 1"}}, true, 200, "/dev/ttyUSB0  failed  banks -  -"},
        // Killed after a bank was programmed: the banks it had reported stay.
        {"killed after a bank",
         {{0ms, "banks: 0/2"}, {0ms, "bank: 1"}, {0ms, "banks: 1/2"}, {0ms, "bank: 0"}, {0ms, "banks: 1/2"}},
         true, 200, "/dev/ttyUSB0  failed  banks 1/2  -"},
        {"a summary's banks over those reported",
         {{0ms, "banks: 1/2"}, {0ms, "summary: outcome aborted"}, {0ms, "summary: banks 0/2"}, {0ms, "summary: time 3.0 s"}},
         true, 200, "/dev/ttyUSB0  aborted  banks 0/2  3.0 s"},
        {"failed: the last status says why",
         {{0ms, "status: 编程中,闪存坏，从试。"}, {0ms, "summary: outcome failed"}, {0ms, "summary: banks 1/2"},
          {0ms, "summary: time 9.0 s"}},
         true, 200, "/dev/ttyUSB0  failed  banks 1/2  9.0 s  编程中,闪存坏，从试。"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        PrinterView view = Fed(c.lines, t0);
        // Set by hand after the feeding, since the lines alone do not say that the process is
        // gone. With no summary outcome, this flag is what turns the line into "failed".
        view.ended = c.ended;
        // Reading at 1.5 s matters for the time left: it counts down from the last progress line,
        // so a case whose last count came at 10 ms has 1.49 s taken off, and one counted at 1500
        // ms has none.
        EXPECT_EQ(LiveLine(view, t0 + 1500ms, c.width), c.want);
    }
}

TEST(StationTable, RowsLineUpUnderTheHeading) {
    std::vector<PrinterView> printers(2);
    printers[0].device = "/dev/ttyUSB0";
    // The keys stand without the "summary: " that the process prints before them. A hash of four
    // digits is below the twelve that Shortened keeps, so it gets no "…".
    printers[0].summary = {{"outcome", "completed"}, {"banks", "3/3"}, {"time", "20.2 s"}, {"sha256", "0f2f"}};
    printers[1].device = "/dev/ttyUSB10";
    printers[1].ended = true;  // no summary: it crashed
    // Each column is as wide as its longest cell or heading, plus two spaces: "/dev/ttyUSB10" has
    // 13 characters, so the outcomes begin after 15.
    EXPECT_EQ(StationTable(printers, TableHash::Shortened), (std::vector<std::string>{
                                          "device         outcome    banks  time    sha256",
                                          "/dev/ttyUSB0   completed  3/3    20.2 s  0f2f",
                                          "/dev/ttyUSB10  failed     -      -       -",
                                      }));
}

// A typical run's table fits a terminal of 60 columns: the hash shortened
// to its first 12 digits and "…"; the --log file's copy keeps it whole.
TEST(StationTable, ShortenedHashFitsSixtyColumnsTheWholeOneStaysWhole) {
    // The two hashes differ from the first digit on, so a hash put in the wrong row would show
    // even when shortened.
    const std::string sent = "f8f0a235d1938b0a03530ba2eca3261ee68a88e1e5ac3029991cdb749de3342a";
    const std::string none = "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855";
    std::vector<PrinterView> printers(4);
    printers[0].device = "/dev/ttyUSB0";
    printers[0].summary = {{"outcome", "completed"}, {"banks", "16/16"}, {"time", "163.8 s"}, {"sha256", sent}};
    printers[1].device = "/dev/ttyUSB10";
    printers[1].summary = {{"outcome", "aborted"}, {"banks", "0/16"}, {"time", "30.1 s"}, {"sha256", none}};
    printers[2].device = "/dev/pts/12";
    printers[2].summary = {{"outcome", "failed"}, {"banks", "2/16"}, {"time", "18.9 s"}, {"sha256", sent}};
    printers[3].device = "/dev/ttyACM0";
    printers[3].ended = true;  // no summary: it crashed
    const std::vector<std::string> shortened = StationTable(printers, TableHash::Shortened);
    EXPECT_EQ(shortened, (std::vector<std::string>{
                             "device         outcome    banks  time     sha256",
                             "/dev/ttyUSB0   completed  16/16  163.8 s  f8f0a235d193…",
                             "/dev/ttyUSB10  aborted    0/16   30.1 s   e3b0c44298fc…",
                             "/dev/pts/12    failed     2/16   18.9 s   f8f0a235d193…",
                             "/dev/ttyACM0   failed     -      -        -",
                         }));
    for (const std::string& row : shortened) {
        // Columns: the characters, not the bytes of "…".
        const auto columns = std::count_if(row.begin(), row.end(), [](char c) { return (c & 0xC0) != 0x80; });
        // The widest row takes 15 + 11 + 7 + 9 columns before the hash and 13 for it, 55 in all.
        // Counted in bytes it would be 57, as "…" is three bytes in UTF-8.
        EXPECT_LE(columns, 60) << row;
    }
    // Same printers, only the last column changes: a whole hash of 64 digits makes a row of 106
    // columns, so the limit of 60 is checked for the shortened table alone.
    EXPECT_EQ(StationTable(printers, TableHash::Whole), (std::vector<std::string>{
                                                            "device         outcome    banks  time     sha256",
                                                            "/dev/ttyUSB0   completed  16/16  163.8 s  " + sent,
                                                            "/dev/ttyUSB10  aborted    0/16   30.1 s   " + none,
                                                            "/dev/pts/12    failed     2/16   18.9 s   " + sent,
                                                            "/dev/ttyACM0   failed     -      -        -",
                                                        }));
}

// The devices are the operator's, the rest is what each printer's process
// said: the table shows them escaped, its columns measured as shown; the
// JSON as JSON escapes controls.
TEST(StationTable, OutsideTexts_EscapedAndLinedUpAsShown) {
    std::vector<PrinterView> printers(2);
    // The literal is split because a hex escape takes every hex digit that follows: unsplit, the 2
    // would be read as part of \x9B.
    printers[0].device = "/dev/p\xC2\x9B" "2J";
    printers[0].summary = {
        {"outcome", "completed"}, {"banks", "1/1"}, {"time", "1.0 s"}, {"sha256", "\x9D\xFF"}};
    printers[1].device = "/dev/ttyUSB1";
    printers[1].summary = {
        {"outcome", "\x1B]2;X\x07"}, {"banks", "0/1"}, {"time", "0.0 s"}, {"sha256", "-"}};
    printers[1].status = "\xE2\x80\xAE\xC2\x9D\xFF";
    EXPECT_EQ(StationTable(printers, TableHash::Shortened), (std::vector<std::string>{
                                          "device          outcome       banks  time   sha256",
                                          "/dev/p\\u009B2J  completed     1/1    1.0 s  \\x9D\\xFF",
                                          "/dev/ttyUSB1    \\x1B]2;X\\x07  0/1    0.0 s  -",
                                      }));
    std::vector<PrinterRecord> records(2);
    records[0].device = printers[0].device;
    records[0].outcome = "completed";
    records[0].sha256 = "\x9D\xFF";
    records[1].device = printers[1].device;
    records[1].outcome = "\x1B]2;X\x07";
    // The table has no column for the status, so its escaping is checked only through the JSON.
    records[1].status = printers[1].status;
    const std::string json = UpgradeJson("j\xC2\x9D.ini", "A\xFF.BIN", records);
    // JSON itself demands escapes only for controls below U+0020; this asks for more, that U+009B,
    // U+009D and the direction mark U+202E do not appear raw either.
    for (const char* raw : {"\x1B", "\x07", "\xC2\x9B", "\xC2\x9D", "\xFF", "\xE2\x80\xAE"})
        EXPECT_EQ(json.find(raw), std::string::npos) << json;
    // A stray byte has no JSON escape of its own, so it is first written out as the text \xFF,
    // whose backslash JSON then doubles. A reader of the JSON gets those four characters back, not
    // the byte.
    for (const char* escaped : {R"("job": "j\u009d.ini")", R"("image": "A\\xFF.BIN")",
                                R"("device": "/dev/p\u009b2J")", R"("outcome": "\u001b]2;X\u0007")",
                                R"("status": "\u202e\u009d\\xFF")"})
        EXPECT_NE(json.find(escaped), std::string::npos) << escaped << "\n" << json;
}

// The line's prefix decides, whatever follows it: "error: x" stays and "status: x" goes with the
// same text.
TEST(StationQuiet, KeepsWhatWentWrongAndTheSummary) {
    for (const char* kept : {"message: x", "error: x", "timeout: no progress for 3 s", "summary: outcome failed"})
        EXPECT_TRUE(KeptWhenQuiet(kept)) << kept;
    for (const char* dropped : {"status: x", "log: x", "bank: 1", "banks: 1/2"})
        EXPECT_FALSE(KeptWhenQuiet(dropped)) << dropped;
}

}  // namespace
}  // namespace kelvane
