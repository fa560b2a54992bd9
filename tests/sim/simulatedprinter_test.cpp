/*
 * Plays an upgrade tool against the simulated printer over its pseudo-terminal, and compares what
 * the tool reads with what the printer recorded: results, findings, flash contents and single
 * writes. Most whole upgrades go through one scripted driver, whose list of expected answers also
 * decides how much the tool reads after each step and where it stops; tests that need an odd
 * moment talk to the port by hand. The printer works on its own thread, so a test waits for a
 * phase, a status or a count of ended upgrades before it looks at the records. Parameterised tests
 * share one fixture that holds the printer and the tool's port.
 */
#include "sim/simulatedprinter.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <future>
#include <memory>
#include <mutex>
#include <ostream>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "sim/protocol.h"
#include "toolside.h"

namespace kelvane::sim::test {
namespace {

using namespace std::chrono_literals;

// Hang guard only: every wait below ends as soon as its event has happened.
constexpr auto GUARD = 5s;
// Bytes in a flash page. A page goes over the line as 16 blocks of 1024, and a full bank is 4
// pages, 65536 bytes.
constexpr std::size_t PAGE = 16384;

// Shortens the pause before the ready answer and leaves the other options at their defaults, so a
// test changes just the option it is about.
Options FastOptions() {
    Options o;
    o.readyDelay = 5ms;
    return o;
}

// How the hand-written tool plays its part; the defaults are a correct tool.
struct Script {
    // The range as the frame carries it. The defaults, 0 to 7, make two full banks, so a test that
    // wants one bank has to lower `to`.
    std::uint8_t from = 0;
    std::uint8_t to = 7;
    int wakeFrames = 1;  // sent in one write
    speed_t wakeSpeed = B9600;
    // Changes the terminal settings of the first open. It holds for the range frame too, because
    // that frame goes out before the port is reopened.
    Tweak wakeTweak;
    bool switchBeforeRange = false;  // the range frame then goes at 115200
    Bytes afterRange;                // sent with the range frame
    // Applied with the switch to 115200, so it affects the ready answer, the data and the
    // checksums, but not the wake-up frame.
    Tweak dataTweak;
    Bytes afterFirstChecksum;  // sent with the first bank's checksum
    // Called with the bytes of one bank just before they are sent. A test replaces it to send a
    // checksum of its choice.
    std::function<Bytes(const Bytes&)> checksum = Checksum;
};

// The answers a correct printer gives: wake-up, ready, then each bank.
std::vector<Bytes> PlainAnswers(std::size_t banks) {
    // The entries line up with the steps of Drive: 0 for the wake-up, 1 for the range frame, 2 and
    // up for the banks. Two banks therefore give four entries.
    std::vector<Bytes> answers = {{0x05}, {0x05}};
    for (std::size_t i = 0; i < banks; ++i) answers.push_back({0x03, 0x05});
    return answers;
}

// Plays the tool: step 0 is the wake-up, step 1 the range frame and the
// reopening at 115200, each further step a bank. After step i it reads as
// many bytes as expected[i] holds, and returns what it read; it stops early
// when a read comes up short.
std::vector<Bytes> Drive(SimulatedPrinter& sim, ToolPort& tool, const Bytes& image, const Script& s,
                         const std::vector<Bytes>& expected) {
    std::vector<Bytes> replies;
    // Reads the answer to step i and says whether to go on. It is false after a short read and
    // also after the last expected entry, so a shorter list ends the play early: with {0x05},
    // {0x05} and an empty third entry, the tool sends the first bank, reads nothing and leaves the
    // second bank unsent.
    auto step = [&](std::size_t i) {
        replies.push_back(tool.Read(expected[i].size(), GUARD));
        return replies.back().size() == expected[i].size() && i + 1 < expected.size();
    };
    // An open that fails is reported here, and the empty list returned makes the caller's
    // comparison fail as well.
    if (!tool.Open(sim.SlavePath(), s.wakeSpeed, s.wakeTweak)) {
        ADD_FAILURE() << "cannot open " << sim.SlavePath();
        return replies;
    }
    // The frames are joined into one write, so three of them reach the printer as 9 bytes in a
    // row, with no wait for an answer in between.
    Bytes wake;
    for (int i = 0; i < s.wakeFrames; ++i) {
        const Bytes frame = WakeFrame();
        wake.insert(wake.end(), frame.begin(), frame.end());
    }
    EXPECT_TRUE(tool.Write(wake));
    if (!step(0)) return replies;

    // The order a correct tool must not use: the speed goes up first, and the range frame follows
    // at 115200. The port stays open here, as the reopening below is skipped.
    if (s.switchBeforeRange) {
        EXPECT_TRUE(tool.Configure(B115200, s.dataTweak));
        // Only a switch the printer has seen can be told apart from one that
        // merely follows the frame closely.
        EXPECT_TRUE(sim.WaitUntil([](const Status& st) { return st.lineBaud == 115200; }, GUARD));
    }
    // Stray bytes travel in the same write as the frame, so they are on the line before the tool
    // switches speed and well before the ready answer.
    Bytes range = RangeFrame(s.from, s.to);
    range.insert(range.end(), s.afterRange.begin(), s.afterRange.end());
    EXPECT_TRUE(tool.Write(range));
    // The usual switch is a close and a new open at 115200, so the printer has to live through a
    // moment in which nobody holds the port.
    if (!s.switchBeforeRange) {
        tool.Close();
        EXPECT_TRUE(tool.Open(sim.SlavePath(), B115200, s.dataTweak));
    }
    if (!step(1)) return replies;

    // The banks come in the order they are sent, highest first. Bank b of this list is answered in
    // expected[2 + b], after the two opening steps.
    const std::vector<ToolBank> banks = BanksToSend(s.from, s.to);
    for (std::size_t b = 0; b < banks.size(); ++b) {
        const Bytes data = BankBytes(image, banks[b]);
        // The checksum is taken over the bank's data alone. Stray bytes are added behind it
        // afterwards, so they leave its value correct and follow it without a gap.
        Bytes tail = s.checksum(data);
        if (b == 0)
            tail.insert(tail.end(), s.afterFirstChecksum.begin(), s.afterFirstChecksum.end());
        EXPECT_TRUE(tool.Write(data));
        EXPECT_TRUE(tool.Write(tail));
        // Without the bank's answer the tool does not send the next one, as a real tool would wait
        // for it too.
        if (!step(2 + b)) break;
    }
    return replies;
}

// Keeps the borders between writes, which the tool's reads cannot show: 0x03 and 0x05 sent apart
// and the same two sent as one write read alike on the line.
std::vector<Bytes> Grouped(const std::vector<SentWrite>& writes) {
    std::vector<Bytes> out;
    for (const SentWrite& w : writes) out.push_back(w.bytes);
    return out;
}

// Copies one page out by its absolute number. The flash must reach to the end of that page, (page
// + 1) * 16384 bytes, as nothing here checks it.
Bytes Page(const Bytes& flash, int page) {
    const auto begin = flash.begin() + static_cast<std::ptrdiff_t>(page * PAGE);
    return Bytes(begin, begin + static_cast<std::ptrdiff_t>(PAGE));
}

// Matches on a part of the text, so a test can name the telling words and leave out the rest. An
// empty list contains nothing.
bool ContainsFinding(const std::vector<std::string>& findings, const std::string& part) {
    return std::any_of(findings.begin(), findings.end(),
                       [&](const std::string& f) { return f.find(part) != std::string::npos; });
}

// Builds the text for a failure message, one entry to a line. An empty list gives an empty text.
std::string Joined(const std::vector<std::string>& lines) {
    std::string text;
    for (const std::string& l : lines) text += "\n  " + l;
    return text;
}

// Base of the printer tests. Members go in reverse order, so the printer is destroyed while the
// tool's port object still exists.
class SimulatedPrinterTest : public ::testing::Test {
protected:
    void StartPrinter(Options options = FastOptions()) {
        m_printer = std::make_unique<SimulatedPrinter>(std::move(options));
        std::string error;
        ASSERT_TRUE(m_printer->Start(&error)) << error;
    }
    // Valid only after StartPrinter, which creates the object.
    SimulatedPrinter& Printer() { return *m_printer; }

    ToolPort m_tool;
    std::unique_ptr<SimulatedPrinter> m_printer;
};

// --- The order of the banks ----------------------------------------------

struct PlanCase {
    std::uint8_t from;
    std::uint8_t to;
    // The banks in the order they must be asked for, with the bank's number, its lowest and its
    // highest page. The order is part of what is compared.
    std::vector<BankPlan> banks;
};

// A page's bank is its number divided by 4. For 255 to 250, bank 63 covers 252 to 255 in full, and
// bank 62, which would start at 248, is cut to 250 and 251. The ends may come in either order: 7
// to 0 plans the same as 0 to 7.
TEST(SimProtocol, PlanBanks_HighestBankFirstWithPagesClippedToTheRange) {
    const std::vector<PlanCase> cases = {
        {0, 7, {{1, 4, 7}, {0, 0, 3}}}, {7, 0, {{1, 4, 7}, {0, 0, 3}}},
        {6, 1, {{1, 4, 6}, {0, 1, 3}}}, {9, 9, {{2, 9, 9}}},
        {3, 4, {{1, 4, 4}, {0, 3, 3}}}, {255, 250, {{63, 252, 255}, {62, 250, 251}}},
    };
    for (const PlanCase& c : cases) {
        // The casts make the message show numbers; a std::uint8_t would be printed as a character.
        EXPECT_EQ(PlanBanks(c.from, c.to), c.banks) << int(c.from) << ".." << int(c.to);
    }
}

// --- Clean upgrades --------------------------------------------------------

struct RangeCase {
    const char* name;
    std::uint8_t from;
    std::uint8_t to;
};

// Test names in ctest show the case, not its bytes.
void PrintTo(const RangeCase& c, std::ostream* os) {
    *os << c.name;
}

// Joins the fixture to the parameter interface, so the parameterised tests keep StartPrinter and
// the tool's port.
class SimulatedPrinterRangeTest : public SimulatedPrinterTest,
                                  public ::testing::WithParamInterface<RangeCase> {};

// Runs a correct upgrade and checks it from four sides: the answers read, the result record, the
// flash page by page, and the capture of received bytes with their speeds and the moments of the
// answers.
TEST_P(SimulatedPrinterRangeTest, CleanUpgrade_FlashHoldsTheImage) {
    const RangeCase& c = GetParam();
    StartPrinter();
    const int low = std::min(c.from, c.to);
    const int high = std::max(c.from, c.to);
    // The image starts at page 0 even when the range does not, so image and flash share one
    // numbering. For pages 9 to 9 it has 10 pages, of which one is sent.
    const Bytes image = MakeImage(high + 1, 7);
    Script s;
    s.from = c.from;
    s.to = c.to;
    const auto banks = BanksToSend(c.from, c.to);
    const auto expected = PlainAnswers(banks.size());

    EXPECT_EQ(Drive(Printer(), m_tool, image, s, expected), expected);
    // The tool can hold the last answer before the printer's thread has filed the result, so the
    // result is waited for.
    ASSERT_TRUE(Printer().WaitForUpgrades(1, GUARD));

    const UpgradeResult r = Printer().Results().at(0);
    EXPECT_TRUE(r.completed) << r.endReason;
    EXPECT_TRUE(r.clean) << Joined(r.findings);
    // The two bytes are kept as they came, while lowPage and highPage are sorted: a range of 6 to
    // 1 is recorded as 6 and 1, and as pages 1 to 6.
    EXPECT_EQ(r.fromByte, c.from);
    EXPECT_EQ(r.toByte, c.to);
    EXPECT_EQ(r.lowPage, low);
    EXPECT_EQ(r.highPage, high);
    EXPECT_EQ(r.banks, static_cast<int>(banks.size()));
    // 16 blocks to a page, so pages 0 to 7 make 128.
    EXPECT_EQ(r.blocks, (high - low + 1) * 16);
    // An ASSERT, because the loop below reads up to the end of page `high`.
    ASSERT_GE(r.flash.size(), (high + 1) * PAGE);
    for (int p = 0; p <= high; ++p) {
        if (p >= low) {
            EXPECT_TRUE(Page(r.flash, p) == Page(image, p)) << "page " << p;
        } else {
            // A page below the range was not sent and must still read as erased, 0xFF throughout.
            // In the range 6 to 1 that is page 0.
            EXPECT_EQ(Page(r.flash, p), Bytes(PAGE, 0xFF)) << "page " << p;
        }
    }

    // The capture holds what the tool sent, each byte with its speed.
    Bytes sent = WakeFrame();
    // Rebuilds the tool's whole stream for comparison. The range bytes go in as given, not sorted,
    // and each bank is followed by its own checksum.
    const Bytes range = RangeFrame(c.from, c.to);
    sent.insert(sent.end(), range.begin(), range.end());
    for (const ToolBank& b : banks) {
        const Bytes data = BankBytes(image, b);
        const Bytes sum = Checksum(data);
        sent.insert(sent.end(), data.begin(), data.end());
        sent.insert(sent.end(), sum.begin(), sum.end());
    }
    const std::vector<ReceivedByte> received = Printer().Received();
    ASSERT_EQ(received.size(), sent.size());
    EXPECT_TRUE(Printer().BytesReceived() == sent);
    for (std::size_t i = 0; i < received.size(); ++i) {
        // The wake-up and the range frame are 3 bytes each, so bytes 0 to 5 belong to the slow
        // line and all later ones to the fast line.
        const int baud = i < 6 ? 9600 : 115200;
        if (received[i].baud != baud) {
            ADD_FAILURE() << "byte " << i << " at " << received[i].baud << ", expected " << baud;
            // One wrong speed tends to mean thousands of them, so the first is enough.
            break;
        }
    }
    // Each answer went out once what it answers had come in full.
    const std::vector<SentWrite> writes = Printer().Writes();
    // One write for the wake-up answer, one for the ready answer, and two for each bank, since
    // 0x03 and 0x05 go out separately. Two banks make 6 writes.
    ASSERT_EQ(writes.size(), 2 + 2 * banks.size());
    EXPECT_EQ(writes[0].afterReceived, 3u);
    EXPECT_EQ(writes[1].afterReceived, 6u);
    std::size_t offset = 6;
    for (std::size_t b = 0; b < banks.size(); ++b) {
        // The 2 is the checksum. For pages 0 to 7 the first 0x03 is due after 6 + 65536 + 2 =
        // 65544 bytes, the second after 131082. An answer sent before the checksum was in would
        // show a smaller count.
        offset += BankBytes(image, banks[b]).size() + 2;
        EXPECT_EQ(writes[2 + 2 * b].afterReceived, offset) << "bank " << banks[b].bank;
    }
    // The printer's own list is checked besides the result's, so a remark made outside the upgrade
    // would also show.
    EXPECT_TRUE(Printer().Findings().empty()) << Joined(Printer().Findings());
}

// The ranges cover two full banks, ends given the wrong way round, a single page in a bank above
// the first two, and one page on either side of a bank border.
INSTANTIATE_TEST_SUITE_P(Ranges, SimulatedPrinterRangeTest,
                         ::testing::Values(RangeCase{"pages_0_to_7", 0, 7},
                                           RangeCase{"from_above_to", 6, 1},
                                           RangeCase{"one_page_high_bank", 9, 9},
                                           RangeCase{"across_a_bank_edge", 3, 4}),
                         [](const auto& info) { return std::string(info.param.name); });

// --- Checksums ---------------------------------------------------------------

struct ChecksumCase {
    const char* name;
    // Sent as it stands, first byte first, in place of the computed checksum.
    Bytes checksum;
    bool accepted;
};

// Test names in ctest show the case, not its bytes.
void PrintTo(const ChecksumCase& c, std::ostream* os) {
    *os << c.name;
}

class SimulatedPrinterChecksumTest : public SimulatedPrinterTest,
                                     public ::testing::WithParamInterface<ChecksumCase> {};

// The right checksum brings the 16-bit sum to zero: 0x10000 - 0x1234 = 0xEDCC, sent low byte first
// as 0xCC, 0xED. The data is the same for all cases, so the two checksum bytes alone decide.
TEST_P(SimulatedPrinterChecksumTest, BankSummingTo0x1234_OnlyCCEDIsAccepted) {
    const ChecksumCase& c = GetParam();
    StartPrinter();
    // One page whose bytes add up to 0x1234: 18 * 0xFF + 0x46.
    Bytes image(PAGE, 0);
    // 18 * 255 = 4590, and 0x46 adds 70: 4660, which is 0x1234. The other bytes are zero and add
    // nothing.
    std::fill_n(image.begin() + 100, 18, 0xFF);
    image[5000] = 0x46;
    Script s;
    s.from = 0;
    s.to = 0;
    // Ignores the bank's data. Holding `c` by reference is fine, as the test parameter outlives
    // the call to Drive.
    s.checksum = [&](const Bytes&) { return c.checksum; };
    // A refused checksum changes the first answer from 0x03 to 0x07. The 0x05 follows either way,
    // so the tool is not left waiting.
    const std::vector<Bytes> expected = {
        {0x05}, {0x05}, {static_cast<std::uint8_t>(c.accepted ? 0x03 : 0x07), 0x05}};

    EXPECT_EQ(Drive(Printer(), m_tool, image, s, expected), expected);
    ASSERT_TRUE(Printer().WaitForUpgrades(1, GUARD));
    const UpgradeResult r = Printer().Results().at(0);
    EXPECT_TRUE(r.completed);
    // A bad checksum spoils `clean` but not `completed`: the upgrade ran to its end, with a
    // finding.
    EXPECT_EQ(r.clean, c.accepted) << Joined(r.findings);
    EXPECT_EQ(ContainsFinding(r.findings, "checksum"), !c.accepted) << Joined(r.findings);
    // A refused bank is not programmed at all, so its page still reads as erased.
    EXPECT_TRUE(Page(r.flash, 0) == (c.accepted ? image : Bytes(PAGE, 0xFF)));
}

// Next to the two near misses, the last two cases stand for mistakes in the method: 0xED, 0xCC is
// the right value high byte first, and 0x34, 0x12 is the sum itself without the subtraction from
// 0x10000.
INSTANTIATE_TEST_SUITE_P(Checksums, SimulatedPrinterChecksumTest,
                         ::testing::Values(ChecksumCase{"low_then_high", {0xCC, 0xED}, true},
                                           ChecksumCase{"low_byte_off_by_one", {0xCD, 0xED}, false},
                                           ChecksumCase{
                                               "high_byte_off_by_one", {0xCC, 0xEE}, false},
                                           ChecksumCase{"bytes_swapped", {0xED, 0xCC}, false},
                                           ChecksumCase{"plain_sum", {0x34, 0x12}, false}),
                         [](const auto& info) { return std::string(info.param.name); });

// --- What a strict printer reports -----------------------------------------

struct DeviationCase {
    const char* name;
    // Changes the script of an otherwise correct one-page upgrade.
    std::function<void(Script&)> deviate;
    std::vector<std::string> findings;  // a part of each finding, in any order
};

// Test names in ctest show the case, not its bytes.
void PrintTo(const DeviationCase& c, std::ostream* os) {
    *os << c.name;
}

class SimulatedPrinterDeviationTest : public SimulatedPrinterTest,
                                      public ::testing::WithParamInterface<DeviationCase> {};

// A deviation is reported, but it costs the tool nothing: the answers are those a correct tool
// gets, and the upgrade completes without being clean.
TEST_P(SimulatedPrinterDeviationTest, Deviation_IsReportedAndTheUpgradeGoesOn) {
    const DeviationCase& c = GetParam();
    StartPrinter();
    const Bytes image = MakeImage(1, 3);
    Script s;
    s.from = 0;
    s.to = 0;
    c.deviate(s);
    const auto expected = PlainAnswers(1);

    EXPECT_EQ(Drive(Printer(), m_tool, image, s, expected), expected);
    ASSERT_TRUE(Printer().WaitForUpgrades(1, GUARD));
    const UpgradeResult r = Printer().Results().at(0);
    EXPECT_TRUE(r.completed) << r.endReason;
    EXPECT_FALSE(r.clean);
    // The count is checked first, so a finding that the case does not list fails the test, and not
    // just a listed one that is absent.
    ASSERT_EQ(r.findings.size(), c.findings.size()) << Joined(r.findings);
    for (const std::string& part : c.findings) {
        EXPECT_TRUE(ContainsFinding(r.findings, part)) << part << " not in" << Joined(r.findings);
    }
    // The findings of the one upgrade are all the printer has, so none was made outside it or lost
    // from it.
    EXPECT_EQ(Printer().Findings(), r.findings);
}

// Settings of the first open spoil two things, the wake-up and the range frame, as both go out
// before the reopening. Settings of the second spoil three: the line at the ready answer, the data
// and the checksum. The page has 16 blocks, yet just block 0 is reported, so a steady deviation
// does not flood the list.
INSTANTIATE_TEST_SUITE_P(
    Deviations, SimulatedPrinterDeviationTest,
    ::testing::Values(
        DeviationCase{
            "wake_up_at_115200",
            [](Script& s) { s.wakeSpeed = B115200; },
            {"wake-up frame 1 came at 115200", "range frame 0x00 0x00 0x56 came at 115200"}},
        DeviationCase{"wake_up_not_raw",
                      [](Script& s) { s.wakeTweak = [](termios& t) { t.c_oflag = OPOST; }; },
                      {"wake-up frame 1 came at 9600 8N1 not raw (OPOST)",
                       "range frame 0x00 0x00 0x56 came at 9600 8N1 not raw (OPOST)"}},
        DeviationCase{"range_frame_at_115200",
                      [](Script& s) { s.switchBeforeRange = true; },
                      {"range frame 0x00 0x00 0x56 came at 115200 8N1 raw"}},
        DeviationCase{
            "data_with_two_stop_bits",
            [](Script& s) { s.dataTweak = [](termios& t) { t.c_cflag |= CSTOPB; }; },
            {"line at the ready answer came at 115200 8N2", "block 0 of page 0 came at 115200 8N2",
             "checksum of bank 0 came at 115200 8N2"}},
        // Output processing alone, without the newline mapping that would
        // also spoil the bytes.
        DeviationCase{"data_not_raw",
                      [](Script& s) { s.dataTweak = [](termios& t) { t.c_oflag = OPOST; }; },
                      {"line at the ready answer came at 115200 8N1 not raw",
                       "block 0 of page 0 came at 115200 8N1 not raw",
                       "checksum of bank 0 came at 115200 8N1 not raw"}},
        DeviationCase{"byte_after_the_range_frame",
                      [](Script& s) { s.afterRange = {0x00}; },
                      {"1 byte between the range frame and the ready answer"}},
        DeviationCase{"bytes_after_a_checksum",
                      [](Script& s) {
                          s.afterFirstChecksum = {0x01, 0x02};
                      },
                      {"2 bytes after the checksum of bank 0, before its 0x05 answer"}}),
    [](const auto& info) { return std::string(info.param.name); });

// The third byte of the range frame has to be 0x56. With 0x57 the printer gives up on the upgrade,
// goes back to waiting for a wake-up frame and sends nothing, so there is no answer here to read.
TEST_F(SimulatedPrinterTest, RangeFrameWithoutItsMark_IsReportedAndNotAnswered) {
    StartPrinter();
    ASSERT_TRUE(m_tool.Open(Printer().SlavePath(), B9600));
    ASSERT_TRUE(m_tool.Write(WakeFrame()));
    ASSERT_EQ(m_tool.Read(1, GUARD), Bytes{0x05});
    ASSERT_TRUE(m_tool.Write(RangeFrame(0, 3, 0x57)));
    // An upgrade that ended badly counts here as well as a completed one.
    ASSERT_TRUE(Printer().WaitForUpgrades(1, GUARD));

    const UpgradeResult r = Printer().Results().at(0);
    EXPECT_FALSE(r.completed);
    EXPECT_TRUE(ContainsFinding(r.findings, "0x00 0x03 0x57 does not end in 0x56"))
        << Joined(r.findings);
    EXPECT_EQ(Printer().CurrentPhase(), Phase::WaitWake);
    // The single 0x05 is the answer to the wake-up frame.
    EXPECT_EQ(Printer().BytesSent(), Bytes{0x05});
}

// Of the 6 bytes sent, the first three are skipped and the last three are the frame. The second
// 0x1B breaks off a frame that had matched two bytes, and the search has to start again at that
// very byte or it would miss the whole frame.
TEST_F(SimulatedPrinterTest, BytesBeforeAWholeWakeUpFrame_AreSkippedWithoutFindings) {
    std::mutex mutex;
    std::vector<std::string> notes;
    Options o = FastOptions();
    // Called on the printer's thread while the test runs on its own, so the notes are shared under
    // a mutex.
    o.onLog = [&](const std::string& text) {
        std::lock_guard<std::mutex> lock(mutex);
        notes.push_back(text);
    };
    StartPrinter(o);
    ASSERT_TRUE(m_tool.Open(Printer().SlavePath(), B9600));
    // Noise and a frame cut short, then a whole frame.
    ASSERT_TRUE(m_tool.Write({0x00, 0x1B, 0x7D, 0x1B, 0x7D, 0x7B}));
    EXPECT_EQ(m_tool.Read(1, GUARD), Bytes{0x05});
    EXPECT_TRUE(Printer().WaitForPhase(Phase::WaitRange, GUARD));
    // The printer is stopped before its records are read, so they no longer change between the
    // checks.
    Printer().Stop();

    EXPECT_EQ(Printer().WakeFramesReceived(), 1);
    ASSERT_EQ(Printer().Writes().size(), 1u);
    // Skipped bytes count as received, so the answer comes after byte 6 and not after byte 3.
    EXPECT_EQ(Printer().Writes()[0].afterReceived, 6u);
    EXPECT_TRUE(Printer().Findings().empty()) << Joined(Printer().Findings());
    std::lock_guard<std::mutex> lock(mutex);
    // Skipping shows up in the log alone. The list of findings stays empty, since noise before a
    // wake-up is no fault of the tool.
    EXPECT_TRUE(ContainsFinding(notes, "ignored 3 bytes")) << Joined(notes);
}

// --- Injected faults -------------------------------------------------------

struct FaultCase {
    const char* name;
    // Sets the options of the fault. Where an option takes a bank number, 1 is the bank sent first
    // and 0 the bank sent last, so 0 is a real target and does not mean switched off.
    std::function<void(Options&)> inject;
    int wakeFrames;
    // These double as the read sizes of Drive, so an extra byte the printer sends must be listed
    // at the step where the tool is to take it.
    std::vector<Bytes> line;    // what the tool reads after each step
    std::vector<Bytes> writes;  // the printer's writes, one by one
    Phase end;                  // where the printer is once the tool has read all
    bool completed;
    // Null leaves the text unchecked; the test then asks just that some fault was recorded.
    const char* fault = nullptr;  // a fault that must be among those recorded
};

// Test names in ctest show the case, not its bytes.
void PrintTo(const FaultCase& c, std::ostream* os) {
    *os << c.name;
}

class SimulatedPrinterFaultTest : public SimulatedPrinterTest,
                                  public ::testing::WithParamInterface<FaultCase> {};

// Compares a fault from both ends: the bytes the tool reads step by step, and the printer's writes
// with their borders.
TEST_P(SimulatedPrinterFaultTest, Fault_ShowsOnTheLine) {
    const FaultCase& c = GetParam();
    Options o = FastOptions();
    c.inject(o);
    StartPrinter(o);
    const Bytes image = MakeImage(8, 11);
    Script s;  // pages 0..7: bank 1 first, then bank 0
    s.wakeFrames = c.wakeFrames;

    EXPECT_EQ(Drive(Printer(), m_tool, image, s, c.line), c.line);
    // The tool can have its last byte while the printer is still on its way to the next phase, so
    // the phase is waited for before the line is checked for leftovers.
    EXPECT_TRUE(Printer().WaitForPhase(c.end, GUARD)) << Printer().State();
    // Whatever the printer was going to send has been sent by now.
    EXPECT_FALSE(m_tool.HasInput());
    Printer().Stop();

    const std::vector<SentWrite> writes = Printer().Writes();
    EXPECT_EQ(Grouped(writes), c.writes);
    ASSERT_FALSE(writes.empty());
    // With wakeAfter at 3 the printer stays silent for two frames, so its first answer comes after
    // 9 bytes instead of 3.
    EXPECT_EQ(writes[0].afterReceived, 3u * c.wakeFrames);
    const std::vector<UpgradeResult> results = Printer().Results();
    // Read after Stop, which files an upgrade still in progress, so a stalled one is in the list
    // as well.
    ASSERT_EQ(results.size(), 1u);
    EXPECT_EQ(results[0].completed, c.completed) << results[0].endReason;
    // Faults the printer was told to make and findings about the tool are separate lists. The tool
    // plays correctly here, so the first must hold something and the second nothing.
    EXPECT_FALSE(results[0].faults.empty());
    if (c.fault) {
        EXPECT_TRUE(ContainsFinding(results[0].faults, c.fault)) << Joined(results[0].faults);
    }
    EXPECT_TRUE(results[0].findings.empty()) << Joined(results[0].findings);
    // A fault in the answers leaves what was programmed alone.
    if (c.completed) {
        // Compares the whole flash at once: all 8 pages hold the image, even where the last answer
        // was 0x07 or an unknown byte.
        EXPECT_TRUE(results[0].flash == image);
    }
}

// The one-byte writes that most cases are built of, 0x05 here and 0x03 below.
const Bytes R = {0x05};
const Bytes P = {0x03};

// A byte "before" is an extra write ahead of 0x03, and the bank's normal answer follows. A byte
// "instead" takes the place of the closing 0x05: for the first bank that leaves the printer
// stalled, for the last bank the upgrade still counts as completed. The silent case sends neither
// byte, so its third entry is empty and Drive ends there.
INSTANTIATE_TEST_SUITE_P(Faults, SimulatedPrinterFaultTest,
                         ::testing::Values(FaultCase{"wake_after_third_frame",
                                                     [](Options& o) { o.wakeAfter = 3; },
                                                     3,
                                                     PlainAnswers(2),
                                                     {R, R, P, R, P, R},
                                                     Phase::WaitWake,
                                                     true},
                                           FaultCase{"flash_bad_before_first_bank",
                                                     [](Options& o) { o.flashBadBefore = 1; },
                                                     1,
                                                     {R, R, {0x07, 0x03, 0x05}, {0x03, 0x05}},
                                                     {R, R, {0x07}, P, R, P, R},
                                                     Phase::WaitWake,
                                                     true},
                                           FaultCase{"unknown_before_last_bank",
                                                     [](Options& o) { o.unknownBefore = 0; },
                                                     1,
                                                     {R, R, {0x03, 0x05}, {0x42, 0x03, 0x05}},
                                                     {R, R, P, R, {0x42}, P, R},
                                                     Phase::WaitWake,
                                                     true},
                                           FaultCase{"flash_bad_instead_first_bank",
                                                     [](Options& o) { o.flashBadInstead = 1; },
                                                     1,
                                                     {R, R, {0x03, 0x07}},
                                                     {R, R, P, {0x07}},
                                                     Phase::Stalled,
                                                     false},
                                           FaultCase{"unknown_instead_first_bank",
                                                     [](Options& o) { o.unknownInstead = 1; },
                                                     1,
                                                     {R, R, {0x03, 0x42}},
                                                     {R, R, P, {0x42}},
                                                     Phase::Stalled,
                                                     false},
                                           FaultCase{"flash_bad_instead_last_bank_ends_the_upgrade",
                                                     [](Options& o) { o.flashBadInstead = 0; },
                                                     1,
                                                     {R, R, {0x03, 0x05}, {0x03, 0x07}},
                                                     {R, R, P, R, P, {0x07}},
                                                     Phase::WaitWake,
                                                     true},
                                           FaultCase{"unknown_byte_of_choice_instead_last_bank",
                                                     [](Options& o) {
                                                         o.unknownInstead = 0;
                                                         // Replaces the 0x42 that the other unknown-byte
                                                         // cases send without setting it.
                                                         o.unknownByte = 0x99;
                                                     },
                                                     1,
                                                     {R, R, {0x03, 0x05}, {0x03, 0x99}},
                                                     {R, R, P, R, P, {0x99}},
                                                     Phase::WaitWake,
                                                     true},
                                           FaultCase{"joined_first_bank",
                                                     [](Options& o) { o.joined = 1; },
                                                     1,
                                                     PlainAnswers(2),
                                                     {R, R, {0x03, 0x05}, P, R},
                                                     Phase::WaitWake,
                                                     true},
                                           FaultCase{"silent_after_first_bank",
                                                     [](Options& o) { o.silentAfter = 1; },
                                                     1,
                                                     {R, R, {}},
                                                     {R, R},
                                                     Phase::Stalled,
                                                     false},
                                           FaultCase{
                                               "multi_ready",
                                               [](Options& o) { o.multiReady = 3; },
                                               1,
                                               {R, {0x05, 0x05, 0x05}, {0x03, 0x05}, {0x03, 0x05}},
                                               {R, {0x05, 0x05, 0x05}, P, R, P, R},
                                               Phase::WaitWake,
                                               true},
                                           FaultCase{"flash_bad_before_and_joined",
                                                     [](Options& o) {
                                                         // The two faults meet in one bank: 0x07 still goes
                                                         // out as a write of its own, and joining affects
                                                         // just the 0x03 and 0x05 behind it.
                                                         o.flashBadBefore = 1;
                                                         o.joined = 1;
                                                     },
                                                     1,
                                                     {R, R, {0x07, 0x03, 0x05}, {0x03, 0x05}},
                                                     {R, R, {0x07}, {0x03, 0x05}, P, R},
                                                     Phase::WaitWake,
                                                     true},
                                           // The tool reads the extra 0x05 with the bank's
                                           // answer and goes on with the next bank.
                                           FaultCase{"ready_twice_first_bank",
                                                     [](Options& o) { o.readyTwice = 1; },
                                                     1,
                                                     {R, R, {0x03, 0x05, 0x05}, {0x03, 0x05}},
                                                     {R, R, P, {0x05, 0x05}, P, R},
                                                     Phase::WaitWake,
                                                     true,
                                                     "0x05 twice for bank 1"},
                                           FaultCase{"ready_twice_last_bank",
                                                     [](Options& o) { o.readyTwice = 0; },
                                                     1,
                                                     {R, R, {0x03, 0x05}, {0x03, 0x05, 0x05}},
                                                     {R, R, P, R, P, {0x05, 0x05}},
                                                     Phase::WaitWake,
                                                     true,
                                                     "0x05 twice for bank 0"},
                                           FaultCase{"ready_twice_and_joined",
                                                     [](Options& o) {
                                                         // The doubled 0x05 is joined too, so all three bytes
                                                         // leave in one write.
                                                         o.readyTwice = 1;
                                                         o.joined = 1;
                                                     },
                                                     1,
                                                     {R, R, {0x03, 0x05, 0x05}, {0x03, 0x05}},
                                                     {R, R, {0x03, 0x05, 0x05}, P, R},
                                                     Phase::WaitWake,
                                                     true,
                                                     "0x05 twice for bank 1"},
                                           FaultCase{"ready_twice_and_joined_last_bank",
                                                     [](Options& o) {
                                                         // The same pair on the bank sent last. The extra
                                                         // 0x05 is part of the closing write, so the printer
                                                         // still ends up waiting for the next wake-up.
                                                         o.readyTwice = 0;
                                                         o.joined = 0;
                                                     },
                                                     1,
                                                     {R, R, {0x03, 0x05}, {0x03, 0x05, 0x05}},
                                                     {R, R, P, R, {0x03, 0x05, 0x05}},
                                                     Phase::WaitWake,
                                                     true,
                                                     "0x05 twice for bank 0"}),
                         [](const auto& info) { return std::string(info.param.name); });

// Done by hand because Drive expects its writes to succeed, and here the last one meets a line
// that goes away.
TEST_F(SimulatedPrinterTest, HangUpAfterBlocks_EndsTheLineInTheMiddleOfABank) {
    Options o = FastOptions();
    // The count runs across banks. Bank 1 is 4 pages of 16 blocks, 64 in all, which leaves 6 for
    // bank 0.
    o.hangupAfterBlocks = 70;  // bank 1 whole, then 6 blocks of bank 0
    StartPrinter(o);
    const Bytes image = MakeImage(8, 5);
    ASSERT_TRUE(m_tool.Open(Printer().SlavePath(), B9600));
    ASSERT_TRUE(m_tool.Write(WakeFrame()));
    ASSERT_EQ(m_tool.Read(1, GUARD), Bytes{0x05});
    ASSERT_TRUE(m_tool.Write(RangeFrame(0, 7)));
    m_tool.Close();
    ASSERT_TRUE(m_tool.Open(Printer().SlavePath(), B115200));
    ASSERT_EQ(m_tool.Read(1, GUARD), Bytes{0x05});
    const auto banks = BanksToSend(0, 7);
    const Bytes bank1 = BankBytes(image, banks[0]);
    ASSERT_TRUE(m_tool.Write(bank1));
    ASSERT_TRUE(m_tool.Write(Checksum(bank1)));
    ASSERT_EQ(m_tool.Read(2, GUARD), (Bytes{0x03, 0x05}));
    // The result is left alone on purpose: how much the system takes before the hang-up depends on
    // timing.
    m_tool.Write(BankBytes(image, banks[1]));  // fails part way: the line goes

    // The tool's side must see the hang-up as well, besides the phase the printer reports.
    EXPECT_TRUE(m_tool.WaitHangUp(GUARD));
    EXPECT_TRUE(Printer().WaitForPhase(Phase::HungUp, GUARD));
    EXPECT_EQ(Printer().BlocksReceived(), 70);
    ASSERT_TRUE(Printer().WaitForUpgrades(1, GUARD));
    const UpgradeResult r = Printer().Results().at(0);
    EXPECT_FALSE(r.completed);
    // Bank 1 alone counts. The 6 blocks of bank 0 make no bank, as its checksum did not arrive.
    EXPECT_EQ(r.banks, 1);
    EXPECT_NE(r.endReason.find("hung up after 70 blocks"), std::string::npos) << r.endReason;
    Printer().Stop();
    // Stopping afterwards leaves the phase as it was, so the reason the line ended can still be
    // read.
    EXPECT_EQ(Printer().CurrentPhase(), Phase::HungUp);
}

// --- The tool closing its port ---------------------------------------------

// Where the tool closes its port and leaves it closed.
enum class CloseAt { WhileWaking, AfterTheRangeFrame, BeforeTheReadyAnswer, AfterTheReadyAnswer, MidBank, MidProgramming };

struct CloseCase {
    const char* name;
    CloseAt at;
    // Compared as a whole, so the phase named in the brackets is part of the check.
    const char* endReason;
};

// Test names in ctest show the case, not its bytes.
void PrintTo(const CloseCase& c, std::ostream* os) {
    *os << c.name;
}

class SimulatedPrinterCloseTest : public SimulatedPrinterTest,
                                  public ::testing::WithParamInterface<CloseCase> {};

// Until the printer has answered at 115200 a close may be the speed switch
// (a tool whose line was at 115200 already closes and reopens it too), so
// only a tool that stays away ends the upgrade; after the answer, the close
// does at once.
TEST_P(SimulatedPrinterCloseTest, ToolClosesAndStaysAway_EndsTheUpgradeNotCompleted) {
    const CloseCase& c = GetParam();
    Options o = FastOptions();
    // Makes the printer finish after one upgrade, which is why the phase checked below is Finished
    // and not a new wait for a wake-up frame.
    o.once = true;
    // How long the tool may stay away before a close counts as giving up. The same 50 ms appears
    // in the expected reasons.
    o.reopenWithin = 50ms;
    // Asking for two frames while the tool sends one keeps the printer waiting for a wake-up when
    // the port closes.
    o.wakeAfter = c.at == CloseAt::WhileWaking ? 2 : 1;
    o.programTime = 60s;  // hang guard only: the close comes first
    // The long pause holds the printer between seeing 115200 and answering, so the close falls
    // into that gap.
    if (c.at == CloseAt::BeforeTheReadyAnswer) o.readyDelay = 60s;
    StartPrinter(o);
    const Bytes image = MakeImage(8, 13);
    const Bytes bank1 = BankBytes(image, BanksToSend(0, 7)[0]);
    // Takes the tool as far as the case needs, then returns with the port still open. It returns a
    // bool because the ASSERT macros cannot be used in a function that returns a value.
    auto play = [&] {
        if (!m_tool.Open(Printer().SlavePath(), B9600) || !m_tool.Write(WakeFrame())) return false;
        // The tool gets no answer to this frame, so the printer's own count shows that it was read
        // before the close.
        if (c.at == CloseAt::WhileWaking) return Printer().WaitUntil(
            [](const Status& st) { return st.wakeFrames == 1; }, GUARD);
        if (m_tool.Read(1, GUARD) != Bytes{0x05} || !m_tool.Write(RangeFrame(0, 7))) return false;
        // The port is still at 9600 here, so the close comes while the printer waits for the new
        // speed.
        if (c.at == CloseAt::AfterTheRangeFrame) return true;
        m_tool.Close();
        if (!m_tool.Open(Printer().SlavePath(), B115200)) return false;
        // Waits for the pause itself. Closing sooner would find the printer still waiting for
        // 115200 and give the reason of the case before.
        if (c.at == CloseAt::BeforeTheReadyAnswer) return Printer().WaitForPhase(Phase::ReadyPause, GUARD);
        if (m_tool.Read(1, GUARD) != Bytes{0x05}) return false;
        if (c.at == CloseAt::AfterTheReadyAnswer) return true;
        // 20000 of the 65536 bytes: one page and part of the next, 19 whole blocks and 544 bytes,
        // so the bank is open in the middle of a block.
        if (c.at == CloseAt::MidBank) return m_tool.Write(Bytes(bank1.begin(), bank1.begin() + 20000));
        // Reads the 0x03 alone. The 0x05 is held back by the programming time, so the close falls
        // between the two.
        return m_tool.Write(bank1) && m_tool.Write(Checksum(bank1)) &&
               m_tool.Read(1, GUARD) == Bytes{0x03};
    };
    ASSERT_TRUE(play()) << Printer().State();
    m_tool.Close();

    ASSERT_TRUE(Printer().WaitForUpgrades(1, GUARD)) << Printer().State();
    EXPECT_EQ(Printer().CurrentPhase(), Phase::Finished);
    const std::vector<UpgradeResult> results = Printer().Results();
    ASSERT_EQ(results.size(), 1u);
    EXPECT_FALSE(results[0].completed);
    EXPECT_EQ(results[0].endReason, c.endReason);
    // A bank counts from the moment its checksum is accepted, so it is 1 in the middle of
    // programming although the 0x05 was not sent.
    EXPECT_EQ(results[0].banks, c.at == CloseAt::MidProgramming ? 1 : 0);
}

// The first three closes come before the ready answer and name the 50 ms allowed for reopening;
// the last three come after it and end at once. A close right after the answer and one in the
// middle of the data give the same reason, since bank 1 is being received from the answer on.
INSTANTIATE_TEST_SUITE_P(
    Closes, SimulatedPrinterCloseTest,
    ::testing::Values(
        CloseCase{"while_waking", CloseAt::WhileWaking,
                  "abandoned: the tool closed the port (waiting for a wake-up frame) and did not "
                  "open it again within 50 ms"},
        CloseCase{"after_the_range_frame", CloseAt::AfterTheRangeFrame,
                  "abandoned: the tool closed the port (waiting for 115200 baud) and did not "
                  "open it again within 50 ms"},
        CloseCase{"before_the_ready_answer", CloseAt::BeforeTheReadyAnswer,
                  "abandoned: the tool closed the port (pausing before the ready answer) and did not "
                  "open it again within 50 ms"},
        CloseCase{"after_the_ready_answer", CloseAt::AfterTheReadyAnswer,
                  "abandoned: the tool closed the port (receiving of bank 1)"},
        CloseCase{"mid_bank", CloseAt::MidBank,
                  "abandoned: the tool closed the port (receiving of bank 1)"},
        CloseCase{"mid_programming", CloseAt::MidProgramming,
                  "abandoned: the tool closed the port (programming of bank 1)"}),
    [](const auto& info) { return std::string(info.param.name); });

// --- Answering the moment the line shows 115200 -----------------------------

struct AtOnceCase {
    const char* name;
    // Applied when the port is opened again at 115200. Empty settings leave the line as the tool's
    // port sets it up.
    Tweak dataTweak;
};

// Test names in ctest show the case, not its bytes.
void PrintTo(const AtOnceCase& c, std::ostream* os) {
    *os << c.name;
}

class SimulatedPrinterAtOnceTest : public SimulatedPrinterTest,
                                   public ::testing::WithParamInterface<AtOnceCase> {};

// The ready answer comes without the ready delay, also for a tool whose
// settings no longer report their changes; a byte the tool sends while the
// printer watches for them arrives as it was sent.
TEST_P(SimulatedPrinterAtOnceTest, ReadyAtOnce_AnswersWithoutTheDelayAndReadsTheLineAsSent) {
    // The frames and the data are sent by hand, since an extra byte has to arrive in the short
    // phase between the range frame and the new speed.
    const AtOnceCase& c = GetParam();
    Options o = FastOptions();
    // Skips the pause altogether. With the delay set to an hour, reading the 0x05 within the guard
    // time proves that the pause was not used.
    o.readyAtOnce = true;
    o.readyDelay = 3600s;  // never waited
    StartPrinter(o);
    const Bytes image = MakeImage(1, 17);
    ASSERT_TRUE(m_tool.Open(Printer().SlavePath(), B9600));
    ASSERT_TRUE(m_tool.Write(WakeFrame()));
    ASSERT_EQ(m_tool.Read(1, GUARD), Bytes{0x05});
    ASSERT_TRUE(m_tool.Write(RangeFrame(0, 0)));
    ASSERT_TRUE(Printer().WaitForPhase(Phase::WaitSpeed, GUARD));
    ASSERT_TRUE(m_tool.Write({0x42}));
    // 3 bytes of wake-up, 3 of range frame and the stray one. Waiting for the seventh makes sure
    // it was read at the old speed, before the port closes.
    ASSERT_TRUE(Printer().WaitUntil([](const Status& st) { return st.bytesReceived == 7; }, GUARD));
    m_tool.Close();
    ASSERT_TRUE(m_tool.Open(Printer().SlavePath(), B115200, c.dataTweak));
    ASSERT_EQ(m_tool.Read(1, GUARD), Bytes{0x05});
    ASSERT_TRUE(m_tool.Write(image));
    ASSERT_TRUE(m_tool.Write(Checksum(image)));
    EXPECT_EQ(m_tool.Read(2, GUARD), (Bytes{0x03, 0x05}));
    ASSERT_TRUE(Printer().WaitForUpgrades(1, GUARD));

    const UpgradeResult r = Printer().Results().at(0);
    EXPECT_TRUE(r.completed) << r.endReason;
    // The stray byte is the one thing reported, so answering at once brings no finding of its own.
    EXPECT_EQ(r.findings, std::vector<std::string>{"1 byte between the range frame and the ready answer"});
    // 0x42 has to be in the capture unchanged and in its place, between the range frame and the
    // data.
    Bytes sent = {0x1B, 0x7D, 0x7B, 0x00, 0x00, 0x56, 0x42};
    sent.insert(sent.end(), image.begin(), image.end());
    const Bytes sum = Checksum(image);
    sent.insert(sent.end(), sum.begin(), sum.end());
    EXPECT_TRUE(Printer().BytesReceived() == sent);
    EXPECT_TRUE(Page(r.flash, 0) == image);
}

// On Linux the master of a pseudo-terminal can be told of changed settings while EXTPROC is set.
// Once a tool clears it, later changes bring no such notice, and the printer has to notice the
// speed without it.
INSTANTIATE_TEST_SUITE_P(
    AtOnce, SimulatedPrinterAtOnceTest,
    ::testing::Values(AtOnceCase{"settings_report_their_changes", {}},
                      AtOnceCase{"tool_clears_extproc",
                                 [](termios& t) { t.c_lflag &= ~static_cast<tcflag_t>(EXTPROC); }}),
    [](const auto& info) { return std::string(info.param.name); });

// --- Serving many upgrades ---------------------------------------------------

TEST_F(SimulatedPrinterTest, ToolStartingOver_EndsTheUpgradeAndIsServedAgain) {
    // An upgrade broken off by the tool must not disturb the next one on the same printer. The
    // first is played by hand up to the middle of bank 1, the second by the script.
    StartPrinter();
    const Bytes image = MakeImage(8, 9);
    ASSERT_TRUE(m_tool.Open(Printer().SlavePath(), B9600));
    ASSERT_TRUE(m_tool.Write(WakeFrame()));
    ASSERT_EQ(m_tool.Read(1, GUARD), Bytes{0x05});
    ASSERT_TRUE(m_tool.Write(RangeFrame(0, 7)));
    m_tool.Close();
    ASSERT_TRUE(m_tool.Open(Printer().SlavePath(), B115200));
    ASSERT_EQ(m_tool.Read(1, GUARD), Bytes{0x05});
    const Bytes bank1 = BankBytes(image, BanksToSend(0, 7)[0]);
    ASSERT_TRUE(m_tool.Write(Bytes(bank1.begin(), bank1.begin() + 20000)));
    // The ready answer has been given, so this close ends the upgrade at once and no waiting time
    // has to pass before the tool comes back.
    m_tool.Close();

    // The same tool, started again on pages 0..3.
    Script s;
    // Pages 0 to 3 lie in bank 0, so one bank's answers are expected.
    s.to = 3;
    const auto expected = PlainAnswers(1);
    EXPECT_EQ(Drive(Printer(), m_tool, image, s, expected), expected);
    // The abandoned upgrade is the first of the two.
    ASSERT_TRUE(Printer().WaitForUpgrades(2, GUARD));

    const auto results = Printer().Results();
    EXPECT_FALSE(results[0].completed);
    EXPECT_NE(results[0].endReason.find("abandoned"), std::string::npos) << results[0].endReason;
    // Clean means that nothing of the 20000 bytes sent before was carried over into the second
    // upgrade's data or findings.
    EXPECT_TRUE(results[1].clean) << results[1].endReason << Joined(results[1].findings);
    EXPECT_TRUE(Page(results[1].flash, 0) == Page(image, 0));
    // Bank 1 never arrived whole, so it was never programmed.
    EXPECT_EQ(Page(results[1].flash, 4), Bytes(PAGE, 0xFF));
}

TEST_F(SimulatedPrinterTest, SecondUpgrade_LeavesPagesItDoesNotSendAsTheFirstWroteThem) {
    // The flash lasts from one upgrade to the next: 8 pages are written from one image, then page
    // 0 alone from another.
    StartPrinter();
    const Bytes first = MakeImage(8, 1);
    const Bytes second = MakeImage(1, 2);
    Script all;
    EXPECT_EQ(Drive(Printer(), m_tool, first, all, PlainAnswers(2)), PlainAnswers(2));
    // Drive opens the port itself, so the first connection is closed before the second play.
    m_tool.Close();
    Script one;
    one.to = 0;
    EXPECT_EQ(Drive(Printer(), m_tool, second, one, PlainAnswers(1)), PlainAnswers(1));
    ASSERT_TRUE(Printer().WaitForUpgrades(2, GUARD));

    const UpgradeResult r = Printer().Results().at(1);
    EXPECT_TRUE(r.clean) << Joined(r.findings);
    EXPECT_TRUE(Page(r.flash, 0) == Page(second, 0));
    // Pages 1 to 7 were outside the second range and keep the first image, so a new upgrade does
    // not erase the whole flash.
    for (int p = 1; p < 8; ++p) EXPECT_TRUE(Page(r.flash, p) == Page(first, p)) << "page " << p;
    // The result holds the flash as it was when that upgrade ended. Nothing has been written
    // since, so the two agree.
    EXPECT_TRUE(Printer().Flash() == r.flash);
    EXPECT_EQ(Printer().WakeFramesReceived(), 2);
}

TEST_F(SimulatedPrinterTest, PacedLine_CarriesACleanUpgrade) {
    Options o = FastOptions();
    // The pace is separate from the speeds the printer judges: the upgrade is clean with the line
    // at 9600 and then 115200, although bytes pass at neither rate. 16392 bytes at 200000 a second
    // take about 82 ms.
    o.baud = 2000000;  // 200 kB/s: one page in about 80 ms
    StartPrinter(o);
    const Bytes image = MakeImage(1, 4);
    Script s;
    s.to = 0;
    EXPECT_EQ(Drive(Printer(), m_tool, image, s, PlainAnswers(1)), PlainAnswers(1));
    ASSERT_TRUE(Printer().WaitForUpgrades(1, GUARD));
    const UpgradeResult r = Printer().Results().at(0);
    EXPECT_TRUE(r.clean) << Joined(r.findings);
    EXPECT_TRUE(Page(r.flash, 0) == image);
}

// --- A USB adapter's FIFO --------------------------------------------------

bool AdapterEmpty(const Status& s) {
    // A speed change catches nothing once this holds, so tests wait for it before a switch that is
    // meant to be harmless.
    return s.adapterHeld == 0;
}

struct SwitchCase {
    const char* name;
    // In bytes; 0 leaves the adapter out, and then an immediate switch brings no finding.
    int adapterFifo;
    std::vector<std::string> findings;  // each a whole finding, as a pattern
};

// Test names in ctest show the case, not its bytes.
void PrintTo(const SwitchCase& c, std::ostream* os) {
    *os << c.name;
}

class SimulatedPrinterSwitchTest : public SimulatedPrinterTest,
                                   public ::testing::WithParamInterface<SwitchCase> {};

// The range frame goes into the adapter and the speed changes before its 3 bytes can have left.
// The printer answers all the same; the loss shows as a finding.
TEST_P(SimulatedPrinterSwitchTest, RangeFrameThen115200AtOnce) {
    const SwitchCase& c = GetParam();
    // Holds the printer's thread once it has read the range frame until the
    // tool has switched, so that the switch is immediate however late this
    // thread gets to make it.
    auto switched = std::make_shared<std::promise<void>>();
    // The callback is stored in a std::function, which must be copyable. A std::future is not, a
    // shared one is.
    std::shared_future<void> done = switched->get_future().share();
    Options o = FastOptions();
    o.adapterFifo = c.adapterFifo;
    o.onLog = [done](const std::string& text) {
        // rfind with position 0 tests for a beginning without searching the whole text. The wait
        // is limited, so the printer's thread goes on even if the test does not get to set the
        // promise.
        if (text.rfind("range frame:", 0) == 0) done.wait_for(GUARD);
    };
    StartPrinter(o);
    ASSERT_TRUE(m_tool.Open(Printer().SlavePath(), B9600));
    ASSERT_TRUE(m_tool.Write(WakeFrame()));
    ASSERT_EQ(m_tool.Read(1, GUARD), Bytes{0x05});
    // The wake-up frame has left the adapter before the range frame goes in.
    ASSERT_TRUE(Printer().WaitUntil(AdapterEmpty, GUARD));

    // Both results are kept and checked after the promise is set. An ASSERT in between would leave
    // the test with the printer's thread still held.
    const bool written = m_tool.Write(RangeFrame(0, 0));
    const bool configured = m_tool.Configure(B115200);
    switched->set_value();
    ASSERT_TRUE(written);
    ASSERT_TRUE(configured);
    // Answered once the printer has seen 115200, and so judged the frame.
    EXPECT_EQ(m_tool.Read(1, GUARD), Bytes{0x05});
    Printer().Stop();

    const std::vector<std::string> findings = Printer().Findings();
    // With no adapter the list is empty, so this line is the whole check and the loop does not
    // run.
    ASSERT_EQ(findings.size(), c.findings.size()) << Joined(findings);
    for (std::size_t i = 0; i < findings.size(); ++i) {
        // regex_match takes the whole finding, not a part. A pattern is needed because the
        // milliseconds depend on when the printer's thread last looked.
        EXPECT_TRUE(std::regex_match(findings[i], std::regex(c.findings[i]))) << findings[i];
    }
}

// The same tool and the same timing in both cases; the adapter alone makes the difference. The 3
// bytes are the range frame, as the wake-up frame had left before.
INSTANTIATE_TEST_SUITE_P(
    Switches, SimulatedPrinterSwitchTest,
    ::testing::Values(SwitchCase{"adapter_fifo_16",
                                 16,
                                 {"3 bytes garbled: the line changed from 9600 8N1 raw to "
                                  "115200 8N1 raw [0-9]+\\.[0-9]{2} ms before they had left "
                                  "the adapter's FIFO"}},
                      SwitchCase{"no_adapter", 0, {}}),
    [](const auto& info) { return std::string(info.param.name); });

// The counterpart of the immediate switch: the tool lets the frame leave first, and the same
// adapter then has nothing to report.
TEST_F(SimulatedPrinterTest, AdapterFifo_ToolWaitingOutTheRangeFrame_UpgradesClean) {
    Options o = FastOptions();
    o.adapterFifo = 16;
    StartPrinter(o);
    const Bytes image = MakeImage(1, 6);
    ASSERT_TRUE(m_tool.Open(Printer().SlavePath(), B9600));
    ASSERT_TRUE(m_tool.Write(WakeFrame()));
    ASSERT_EQ(m_tool.Read(1, GUARD), Bytes{0x05});
    ASSERT_TRUE(Printer().WaitUntil(AdapterEmpty, GUARD));
    ASSERT_TRUE(m_tool.Write(RangeFrame(0, 0)));
    // All 6 bytes have been read from the tool by now, but the last 3 may still sit in the
    // adapter. Received is not the same as gone.
    ASSERT_TRUE(Printer().WaitUntil([](const Status& s) { return s.bytesReceived == 6; }, GUARD));
    // 3 bytes at 9600 baud take 3.125 ms on the wire.
    std::this_thread::sleep_for(20ms);
    // A printer's thread that looks late dates the switch from its last
    // look; on a loaded machine, that can be before the frame had left.
    ASSERT_TRUE(Printer().WaitUntil(AdapterEmpty, GUARD));
    // Changes the speed on the open port, so no close and reopen adds time between the frame and
    // the switch.
    ASSERT_TRUE(m_tool.Configure(B115200));

    ASSERT_EQ(m_tool.Read(1, GUARD), Bytes{0x05});
    ASSERT_TRUE(m_tool.Write(image));
    ASSERT_TRUE(m_tool.Write(Checksum(image)));
    EXPECT_EQ(m_tool.Read(2, GUARD), (Bytes{0x03, 0x05}));
    ASSERT_TRUE(Printer().WaitForUpgrades(1, GUARD));
    const UpgradeResult r = Printer().Results().at(0);
    EXPECT_TRUE(r.clean) << r.endReason << Joined(r.findings);
    EXPECT_TRUE(Page(r.flash, 0) == image);
    // The printer's own list is checked too, since a garbled range frame would be reported there.
    EXPECT_TRUE(Printer().Findings().empty()) << Joined(Printer().Findings());
}

TEST_F(SimulatedPrinterTest, AdapterFifo_SwitchWhileBytesAreStillLeaving_IsReported) {
    Options o = FastOptions();
    // Large enough to take all 200 bytes in one go, so the wait below for 200 received bytes ends
    // long before they have left.
    o.adapterFifo = 4096;
    StartPrinter(o);
    ASSERT_TRUE(m_tool.Open(Printer().SlavePath(), B9600));
    // Skipped while waiting for a wake-up frame; 200 bytes at 9600 baud
    // take 208 ms to leave.
    ASSERT_TRUE(m_tool.Write(Bytes(200, 0x00)));
    ASSERT_TRUE(Printer().WaitUntil([](const Status& s) { return s.bytesReceived == 200; }, GUARD));
    // About 48 bytes leave in 50 ms at 1.042 ms each, which leaves some 150 to be caught. The
    // exact number depends on the machine, so the pattern below accepts any.
    std::this_thread::sleep_for(50ms);
    ASSERT_TRUE(m_tool.Configure(B115200));
    ASSERT_TRUE(Printer().WaitUntil([](const Status& s) { return s.findings > 0; }, GUARD));
    // The garbled bytes are given up with the switch, and the adapter must come back to empty.
    EXPECT_TRUE(Printer().WaitUntil(AdapterEmpty, GUARD));
    Printer().Stop();

    const std::vector<std::string> findings = Printer().Findings();
    // One switch makes one finding, whatever the number of bytes it caught.
    ASSERT_EQ(findings.size(), 1u) << Joined(findings);
    EXPECT_TRUE(std::regex_match(findings[0],
                                 std::regex("[0-9]+ bytes garbled: the line changed from 9600 8N1 "
                                            "raw to 115200 8N1 raw [0-9]+\\.[0-9]{2} ms before "
                                            "they had left the adapter's FIFO")))
        << findings[0];
}

TEST_F(SimulatedPrinterTest, AdapterFifo_HoldsNoMoreThanItsSize) {
    Options o = FastOptions();
    // A quarter of what is sent below, so the printer has to leave bytes on the line and fetch
    // them as the adapter drains.
    o.adapterFifo = 16;
    StartPrinter(o);
    ASSERT_TRUE(m_tool.Open(Printer().SlavePath(), B9600));
    // Skipped while waiting for a wake-up frame; 64 bytes at 9600 baud.
    ASSERT_TRUE(m_tool.Write(Bytes(64, 0x00)));
    std::size_t most = 0;
    EXPECT_TRUE(Printer().WaitUntil(
        [&](const Status& s) {
            // Notes the highest level among the states the condition is shown. It is a sample, so
            // it can miss a peak but not invent one.
            most = std::max(most, s.adapterHeld);
            // Both parts are needed: the adapter can be empty for a moment before all 64 bytes
            // have come, and the last byte is received before it has left.
            return s.bytesReceived == 64 && s.adapterHeld == 0;
        },
        GUARD));
    // Guards the upper limit: if no byte had been seen in the adapter, the check for at most 16
    // would pass without meaning anything.
    EXPECT_GT(most, 0u);
    EXPECT_LE(most, 16u);
    EXPECT_TRUE(Printer().Findings().empty()) << Joined(Printer().Findings());
}

// Stops in the middle of an upgrade, after the wake-up answer, so there is one to record.
TEST_F(SimulatedPrinterTest, Stop_IsIdempotentHangsUpAndRecordsTheUpgradeInProgress) {
    StartPrinter();
    ASSERT_TRUE(m_tool.Open(Printer().SlavePath(), B9600));
    ASSERT_TRUE(m_tool.Write(WakeFrame()));
    ASSERT_EQ(m_tool.Read(1, GUARD), Bytes{0x05});
    Printer().Stop();
    // The second call must change nothing; the single result below shows that it filed the upgrade
    // no second time.
    Printer().Stop();

    EXPECT_TRUE(m_tool.WaitHangUp(GUARD));
    EXPECT_EQ(Printer().CurrentPhase(), Phase::Stopped);
    const auto results = Printer().Results();
    ASSERT_EQ(results.size(), 1u);
    EXPECT_FALSE(results[0].completed);
    EXPECT_EQ(results[0].endReason, "stopped");
    std::string error;
    // A printer that was stopped stays stopped: a new start is refused, so another run needs a new
    // object.
    EXPECT_FALSE(Printer().Start(&error));
}

// One bad option at a time, and Start has to fail with a text that names it.
TEST(SimulatedPrinterOptions, BadValue_IsRefusedByStart) {
    // Bank options go up to 63, as 256 pages make 64 banks, so 64 is the first value too high. For
    // the adapter 4097 is refused, while 4096 is the size another test runs with.
    const std::vector<std::pair<std::string, std::function<void(Options&)>>> cases = {
        {"wakeAfter", [](Options& o) { o.wakeAfter = 0; }},
        {"multiReady", [](Options& o) { o.multiReady = 0; }},
        {"joined", [](Options& o) { o.joined = 64; }},
        {"flashBadBefore", [](Options& o) { o.flashBadBefore = -2; }},
        {"readyDelay", [](Options& o) { o.readyDelay = -1ms; }},
        {"reopenWithin", [](Options& o) { o.reopenWithin = -1ms; }},
        {"baud", [](Options& o) { o.baud = -1; }},
        {"hangupAfterBlocks", [](Options& o) { o.hangupAfterBlocks = -1; }},
        {"readyTwice", [](Options& o) { o.readyTwice = 64; }},
        {"adapterFifo", [](Options& o) { o.adapterFifo = -1; }},
        {"adapterFifo", [](Options& o) { o.adapterFifo = 4097; }},
        {"adapterFifo",
         [](Options& o) {
             // Each value is accepted by itself. The two together are refused, and the text names
             // the adapter.
             o.adapterFifo = 16;
             o.baud = 9600;
         }},
    };
    for (const auto& [name, spoil] : cases) {
        // Fresh defaults for each case, so the spoiled option is the one thing Start can object
        // to.
        Options o;
        spoil(o);
        SimulatedPrinter printer(o);
        std::string error;
        EXPECT_FALSE(printer.Start(&error)) << name;
        // The name alone is looked for, so the rest of the wording may change.
        EXPECT_NE(error.find(name), std::string::npos) << error;
    }
}

}  // namespace
}  // namespace kelvane::sim::test
