// The zk7a-sim executable, run as a child process.

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <array>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <ostream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "tempdir.h"
#include "toolside.h"

// posix_spawn() takes the child's environment as an argument; this hands the simulator the test's
// own. POSIX leaves the declaration to the program.
extern char** environ;

namespace kelvane::sim::test {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

constexpr auto GUARD = 10s;  // hang guard only

struct Ended {
    int status = -1;  // exit status, or -1 when it did not exit by itself
    std::string out;
    std::string err;
};

// Owns one simulator process and the test's ends of its pipes. Pump() gathers output into two
// buffers; NextLine() takes lines off the front of the standard output buffer, and Finish()
// returns what is left. A test that has read lines therefore finds only the remainder in
// Ended::out. A positive m_pid means the process was started and has not been reaped.
class Child {
public:
    // With `input`, its standard input is a pipe that Send() writes to.
    explicit Child(const std::vector<std::string>& args, bool input = false) {
        int out[2];
        int err[2];
        int in[2] = {-1, -1};
        // Close-on-exec on both ends, so the child keeps only the copies made by dup2 below, which
        // do not carry the flag. If it kept the write end of its own input, or another child kept
        // a write end of these pipes, end of file would not arrive when expected.
        if (::pipe2(out, O_CLOEXEC) != 0 || ::pipe2(err, O_CLOEXEC) != 0) return;
        if (input && ::pipe2(in, O_CLOEXEC) != 0) return;
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        // Without `input` the child simply inherits the test's standard input.
        if (input) posix_spawn_file_actions_adddup2(&actions, in[0], 0);
        posix_spawn_file_actions_adddup2(&actions, out[1], 1);
        posix_spawn_file_actions_adddup2(&actions, err[1], 2);
        std::vector<std::string> all = {ZK7A_SIM_PATH};
        all.insert(all.end(), args.begin(), args.end());
        std::vector<char*> argv;
        // These pointers go into the strings of `all`, so `all` must be complete before this loop
        // and stay unchanged until the spawn. The list has to end with a null pointer.
        for (std::string& a : all) argv.push_back(a.data());
        argv.push_back(nullptr);
        if (::posix_spawn(&m_pid, ZK7A_SIM_PATH, &actions, nullptr, argv.data(), environ) != 0) {
            // The value of the pid is unspecified after a failed spawn; -1 makes Running() report
            // the failure.
            m_pid = -1;
        }
        posix_spawn_file_actions_destroy(&actions);
        ::close(out[1]);
        ::close(err[1]);
        // With the test's copies of the write ends closed, the read ends reach end of file once
        // the child is gone. Finish() depends on that to know that the output is complete.
        m_out = out[0];
        m_err = err[0];
        if (input) {
            ::close(in[0]);
            m_in = in[1];
        }
    }

    // Covers tests that leave early through a failed ASSERT: the child is killed and reaped, so no
    // process outlives its test. After a normal Finish() m_pid is -1 and the kill is skipped,
    // since the system may have given the old process id to another process.
    ~Child() {
        if (m_pid > 0) {
            ::kill(m_pid, SIGKILL);
            ::waitpid(m_pid, nullptr, 0);
        }
        if (m_out >= 0) ::close(m_out);
        if (m_err >= 0) ::close(m_err);
        if (m_in >= 0) ::close(m_in);
    }

    bool Running() const { return m_pid > 0; }
    // Needs a child made with `input`. A short write counts as failure; commands as short as those
    // used here go into a pipe in one piece.
    bool Send(const std::string& text) {
        return ::write(m_in, text.data(), text.size()) == static_cast<ssize_t>(text.size());
    }
    // Call it only while Running() is true: kill() takes a pid of -1 as a whole group of
    // processes, not as none.
    void Signal(int sig) { ::kill(m_pid, sig); }

    // The next line of standard output.
    std::optional<std::string> NextLine() {
        // One read can bring part of a line or several lines at once, so the buffer is searched
        // before the pipes are, and what follows the newline stays for the next call. If the child
        // ends without another line, the result is nullopt once the guard time is over.
        const auto until = Clock::now() + GUARD;
        while (m_outText.find('\n') == std::string::npos) {
            if (!Pump(until)) return std::nullopt;
        }
        const auto end = m_outText.find('\n');
        std::string line = m_outText.substr(0, end);
        m_outText.erase(0, end + 1);
        return line;
    }

    // Everything until both pipes close, then the exit status.
    Ended Finish() {
        // Both pipes are read to their end before waitpid(), because a child blocked on a full
        // pipe would never exit. If the guard time runs out first, waitpid() is skipped so that a
        // hung child cannot hang the test too; the status stays -1 and the destructor kills the
        // process.
        const auto until = Clock::now() + GUARD;
        while (m_out >= 0 || m_err >= 0) {
            if (!Pump(until)) break;
        }
        Ended e;
        if (m_out < 0 && m_err < 0) {
            int status = 0;
            if (::waitpid(m_pid, &status, 0) == m_pid) {
                m_pid = -1;
                // A child ended by a signal has no exit status and leaves -1, so tests can tell
                // being killed from exiting after a signal.
                if (WIFEXITED(status)) e.status = WEXITSTATUS(status);
            }
        }
        e.out = m_outText;
        e.err = m_errText;
        return e;
    }

private:
    // Reads what has come on either pipe; false when the time ran out.
    bool Pump(Clock::time_point until) {
        // A pipe that has been closed is -1 here. poll() ignores negative descriptors and sets
        // their revents to 0, so the other pipe can still be waited for.
        pollfd fds[2] = {{m_out, POLLIN, 0}, {m_err, POLLIN, 0}};
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(until - Clock::now());
        // Must be checked before poll(), which would take a negative timeout as no limit.
        if (left.count() <= 0) return false;
        if (::poll(fds, 2, static_cast<int>(left.count())) <= 0) return false;
        Drain(fds[0], m_out, m_outText);
        Drain(fds[1], m_err, m_errText);
        return true;
    }

    // Makes a single read, which cannot block because poll() has just reported the descriptor.
    // POLLHUP has to count as readable: a pipe whose writer is gone may report it without POLLIN,
    // and only the read that returns 0 leads to the close. `fd` is a reference, so setting it to
    // -1 updates the member that Finish() loops on.
    static void Drain(const pollfd& p, int& fd, std::string& text) {
        if (fd < 0 || !(p.revents & (POLLIN | POLLHUP | POLLERR))) return;
        char buffer[4096];
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n > 0) {
            text.append(buffer, static_cast<std::size_t>(n));
        } else {
            ::close(fd);
            fd = -1;
        }
    }

    pid_t m_pid = -1;
    int m_out = -1;
    int m_err = -1;
    int m_in = -1;
    std::string m_outText;
    std::string m_errText;
};

// How the tool plays a one-page upgrade of page 0.
struct PageZero {
    int wakeFrames = 1;                   // in one write
    std::chrono::milliseconds settle{0};  // between the range frame and reopening at 115200
    std::size_t lastAnswer = 2;           // bytes read after the checksum
    // Must not be more than the size of the page, since that many bytes are copied from its start.
    std::size_t giveUpAfter = 0;          // >0: close after that many bytes of the page
    std::chrono::milliseconds beforeLastRead{0};  // a tool held up on a loaded machine
};

// A one-page upgrade of page 0, the tool's part; returns what it read.
Bytes UpgradePageZero(const std::string& device, const Bytes& page, const Bytes& checksum,
                      const PageZero& how = {}) {
    // The exchange in order: wake-up at 9600 and one byte back, the range frame, the port reopened
    // at 115200 and one more byte back, then the page, its checksum and the last answer. A step
    // that fails ends it, so the caller, comparing the replies with what it expects, sees how far
    // things got. The port closes on each return through the destructor of `tool`.
    ToolPort tool;
    Bytes replies;
    auto take = [&](std::size_t n) {
        const Bytes got = tool.Read(n, GUARD);
        // Kept even when the read came up short, so that a partial answer still shows in the
        // comparison.
        replies.insert(replies.end(), got.begin(), got.end());
        return got.size() == n;
    };
    Bytes wake;
    for (int i = 0; i < how.wakeFrames; ++i) {
        const Bytes frame = WakeFrame();
        wake.insert(wake.end(), frame.begin(), frame.end());
    }
    if (!tool.Open(device, B9600) || !tool.Write(wake) || !take(1)) return replies;
    if (!tool.Write(RangeFrame(0, 0))) return replies;
    // The wait comes before Close(), while the line still has its 9600 settings, so that a slow
    // adapter can send the range frame at the old speed.
    if (how.settle.count() > 0) std::this_thread::sleep_for(how.settle);
    tool.Close();
    if (!tool.Open(device, B115200) || !take(1)) return replies;
    if (how.giveUpAfter > 0) {
        tool.Write(Bytes(page.begin(), page.begin() + static_cast<std::ptrdiff_t>(how.giveUpAfter)));
        // Returning closes the port with the rest of the page unsent, which is the hang-up the
        // simulator is meant to see.
        return replies;
    }
    if (tool.Write(page) && tool.Write(checksum)) {
        std::this_thread::sleep_for(how.beforeLastRead);
        take(how.lastAnswer);
    }
    return replies;
}

// A file that cannot be opened reads as an empty string, so a flash image that was not written
// fails the comparison instead of throwing.
std::string ReadText(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// For output of several printers, whose lines may come in any order. The expected lines must be
// sorted as well before comparing.
std::vector<std::string> SortedLines(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    std::sort(lines.begin(), lines.end());
    return lines;
}

TEST(Zk7aSimTool, Help_ExitsZeroAndListsEveryOption) {
    Child child({"--help"});
    ASSERT_TRUE(child.Running());
    const Ended e = child.Finish();
    EXPECT_EQ(e.status, 0) << e.err;
    // The names are looked up as text, so the wording and order of the help can change without
    // breaking the test.
    for (const char* option :
         {"--link", "--flash-out", "--once", "--baud", "--ready-delay", "--program-ms",
          "--wake-after", "--flash-bad-before", "--unknown-before", "--flash-bad-instead",
          "--unknown-instead", "--joined", "--silent-after", "--multi-ready",
          "--hangup-after-blocks", "--ready-twice", "--adapter-fifo", "--count",
          "--ready-at-once", "--plug-link", "--plug-after", "--plug-every",
          "--unplug-after-done", "--unplug-after-blocks", "--control"}) {
        EXPECT_NE(e.out.find(option), std::string::npos) << option;
    }
}

TEST(Zk7aSimTool, BadCommandLine_ExitsWithStatusTwoAndSaysWhy) {
    // Missing values, words in place of numbers, values out of range and options that clash. The
    // rows with --plug-link supply the link so that the other option is what gets refused.
    // --adapter-fifo 16 passes by itself in a later test, so here its pairing with --baud is at
    // fault. 2147484 seconds is one above the limit that the message for --plug-after states; as
    // milliseconds it would exceed 2147483647, the largest signed 32-bit value.
    const std::vector<std::vector<std::string>> cases = {
        {"--bogus"},
        {"--baud"},
        {"--baud", "fast"},
        {"--baud", "0"},
        {"--wake-after", "0"},
        {"--ready-delay", "-5"},
        {"--joined", "64"},
        {"--ready-twice", "64"},
        {"--ready-twice", "-1"},
        {"--adapter-fifo", "0"},
        {"--adapter-fifo", "4097"},
        {"--adapter-fifo", "16", "--baud", "9600"},
        {"--unknown-byte", "0x100"},
        {"--multi-ready=two"},
        {"--link"},
        {"stray"},
        {"--plug-link"},
        {"--plug-link", "zk7a", "--plug-after", "-1"},
        {"--plug-link", "zk7a", "--plug-every", "soon"},
        {"--plug-link", "zk7a", "--plug-after", "2147484"},
        {"--plug-link", "zk7a", "--unplug-after-blocks", "0"},
    };
    for (const auto& args : cases) {
        Child child(args);
        ASSERT_TRUE(child.Running());
        const Ended e = child.Finish();
        EXPECT_EQ(e.status, 2) << args[0];
        // Only the program's prefix is checked for these; tests further down compare whole
        // messages for some options.
        EXPECT_NE(e.err.find("zk7a-sim: "), std::string::npos) << args[0] << ": " << e.err;
        EXPECT_TRUE(e.out.empty()) << args[0] << ": " << e.out;
    }
}

TEST(Zk7aSimTool, BadCount_IsRejectedWithTheRangeItMustBeIn) {
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"0", "zk7a-sim: bad value '0' for --count (from 1 to 64)\n"},
        {"65", "zk7a-sim: bad value '65' for --count (from 1 to 64)\n"},
        {"x", "zk7a-sim: bad value 'x' for --count (from 1 to 64)\n"},
    };
    for (const auto& [value, message] : cases) {
        Child child({"--count", value});
        ASSERT_TRUE(child.Running());
        const Ended e = child.Finish();
        EXPECT_EQ(e.status, 2) << value;
        // rfind() from position 0 can match only at the start, so this means "begins with" and
        // lets further text follow the message.
        EXPECT_EQ(e.err.rfind(message, 0), 0u) << value << ": " << e.err;
        EXPECT_TRUE(e.out.empty()) << value << ": " << e.out;
    }
}

// One row of the test below: how the simulator is started, how the tool behaves and what must come
// of it. The length of lastAnswer also sets how many bytes the tool reads after the checksum,
// replacing the value in `tool`.
struct OnceCase {
    const char* name;
    std::vector<std::string> options;  // besides --once and the rest every case has
    PageZero tool;
    bool goodChecksum;
    Bytes lastAnswer;  // after the checksum
    int status;
    const char* finding;  // text of the one finding expected on standard error, or none
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of
// OnceCase. Without it a failure would show the parameter as raw bytes.
void PrintTo(const OnceCase& c, std::ostream* os) {
    *os << c.name;
}

class Zk7aSimOnceTest : public ::testing::TestWithParam<OnceCase> {};

TEST_P(Zk7aSimOnceTest, OneUpgrade_ExitStatusTellsWhetherItWasClean) {
    const OnceCase& c = GetParam();
    kelvane::test::TempDir dir;
    const std::string link = dir.File("zk7a");
    const std::string flash = dir.File("flash.bin");
    std::vector<std::string> args = {"--once", "--ready-delay", "5",  "--link",
                                     link,     "--flash-out",   flash};
    args.insert(args.end(), c.options.begin(), c.options.end());
    Child child(args);
    ASSERT_TRUE(child.Running());
    // Has to come before the link is read: the printed device line is the sign that the simulator
    // has finished setting up.
    const auto device = child.NextLine();
    ASSERT_TRUE(device.has_value());
    EXPECT_EQ(std::filesystem::read_symlink(link).string(), *device);

    const Bytes page = MakeImage(1, 21);
    Bytes checksum = Checksum(page);
    // Flips the lowest bit of the high byte, which moves the checksum by 256 and so makes it wrong
    // for whatever page is sent.
    if (!c.goodChecksum) checksum[1] ^= 0x01;
    // The first 0x05 answers the wake-up at 9600, the second is read after reopening at 115200.
    Bytes expected = {0x05, 0x05};
    expected.insert(expected.end(), c.lastAnswer.begin(), c.lastAnswer.end());
    PageZero how = c.tool;
    how.lastAnswer = c.lastAnswer.size();
    EXPECT_EQ(UpgradePageZero(link, page, checksum, how), expected);

    const Ended e = child.Finish();
    EXPECT_EQ(e.status, c.status) << e.err;
    // is_symlink() looks at the link itself. exists() would follow it and call a link left behind
    // to a vanished device absent.
    EXPECT_FALSE(std::filesystem::is_symlink(link));
    // A single printer's lines carry no device.
    EXPECT_EQ(e.out.rfind("upgrade 1: pages 0 to 0, 1 bank, ", 0), 0u) << e.out;
    // Completed either way, so the image is written; a bad bank stays erased.
    const std::string written = ReadText(flash);
    // Compared inside EXPECT_TRUE, because EXPECT_EQ would print both 16384-byte strings on a
    // mismatch.
    EXPECT_TRUE(written == (c.goodChecksum ? std::string(page.begin(), page.end())
                                           : std::string(page.size(), '\xFF')));
    const auto first = e.err.find("zk7a-sim: finding: ");
    if (c.finding) {
        EXPECT_NE(first, std::string::npos) << e.err;
        EXPECT_NE(e.err.find(c.finding, first), std::string::npos) << e.err;
        // Searching on from the first finding makes sure that there is no second. If there was no
        // first, npos + 1 wraps to 0 and the search just covers the whole text again.
        EXPECT_EQ(e.err.find("zk7a-sim: finding: ", first + 1), std::string::npos) << e.err;
    } else {
        EXPECT_EQ(first, std::string::npos) << e.err;
    }
}

// The inner braces fill PageZero in the order of its members, so moving a member changes these
// cases. Twenty wake frames of 3 bytes make the 60 bytes, and at ten bits a byte 600 / 9600 s is
// 62.5 ms. With a 100 ms settle, the 3-byte range frame needs only about 3.1 ms and gets out at
// the old speed. The garbled case gets the same answers as a clean one; only the finding and the
// status of 1 tell them apart.
INSTANTIATE_TEST_SUITE_P(
    Once, Zk7aSimOnceTest,
    ::testing::Values(
        OnceCase{"clean", {}, {}, true, {0x03, 0x05}, 0, nullptr},
        OnceCase{"bad_checksum", {}, {}, false, {0x07, 0x05}, 1, "bank 0: checksum"},
        OnceCase{"ready_twice", {"--ready-twice", "0"}, {}, true, {0x03, 0x05, 0x05}, 0, nullptr},
        OnceCase{"ready_at_once", {"--ready-at-once"}, {}, true, {0x03, 0x05}, 0, nullptr},
        // The answers wait for the tool, however long it takes to read them.
        OnceCase{"last_answer_read_late",
                 {},
                 {1, std::chrono::milliseconds(0), 2, 0, std::chrono::milliseconds(4000)},
                 true,
                 {0x03, 0x05},
                 0,
                 nullptr},
        // 60 bytes at 9600 baud take 62.5 ms to leave the adapter: the
        // reopening comes well before.
        OnceCase{"adapter_fifo_reopened_at_once",
                 {"--adapter-fifo", "64", "--wake-after", "20"},
                 {20, std::chrono::milliseconds(0)},
                 true,
                 {0x03, 0x05},
                 1,
                 "bytes garbled: the line changed from 9600 8N1 raw to 115200 8N1 raw "},
        OnceCase{"adapter_fifo_reopened_once_it_has_emptied",
                 {"--adapter-fifo", "16"},
                 {1, std::chrono::milliseconds(100)},
                 true,
                 {0x03, 0x05},
                 0,
                 nullptr}),
    [](const auto& info) { return std::string(info.param.name); });

// Three printers, each served its own one-page upgrade at the same time.
constexpr int PRINTERS = 3;

// One row of the test below; the status is that of the whole process, not of a single printer.
struct CountCase {
    const char* name;
    int badChecksumOf;  // 1-based printer whose checksum the tool spoils, 0 for none
    int status;
};

void PrintTo(const CountCase& c, std::ostream* os) {
    *os << c.name;
}

class Zk7aSimCountTest : public ::testing::TestWithParam<CountCase> {};

TEST_P(Zk7aSimCountTest, OncePerPrinter_EachAnswersOnItsOwnLineAndWritesItsOwnFlash) {
    const CountCase& c = GetParam();
    kelvane::test::TempDir dir;
    const std::string link = dir.File("zk7a");
    const std::string flash = dir.File("flash.bin");
    // The 3 is written out here and must agree with PRINTERS, which sizes the arrays and loops.
    Child child({"--count", "3", "--once", "--ready-delay", "5", "--link", link, "--flash-out",
                 flash});
    ASSERT_TRUE(child.Running());
    std::array<std::string, PRINTERS> devices;
    // The lines are expected in printer order: line i must name the device that link number i + 1
    // points to.
    for (int i = 0; i < PRINTERS; ++i) {
        const auto device = child.NextLine();
        ASSERT_TRUE(device.has_value()) << i;
        devices[i] = *device;
        const std::string numbered = link + "." + std::to_string(i + 1);
        EXPECT_EQ(std::filesystem::read_symlink(numbered).string(), devices[i]) << numbered;
    }
    EXPECT_NE(devices[0], devices[1]);
    EXPECT_NE(devices[1], devices[2]);
    EXPECT_NE(devices[0], devices[2]);
    EXPECT_FALSE(std::filesystem::exists(link));

    std::array<Bytes, PRINTERS> pages;
    std::array<Bytes, PRINTERS> replies;
    std::vector<std::thread> tools;
    for (int i = 0; i < PRINTERS; ++i) {
        // Seeds 31, 32 and 33 give the printers different pages, so a flash file written from
        // another printer's upgrade would not match.
        pages[i] = MakeImage(1, 31 + static_cast<std::uint32_t>(i));
        Bytes checksum = Checksum(pages[i]);
        if (i + 1 == c.badChecksumOf) checksum[1] ^= 0x01;
        // `i` and `checksum` are copied because they change or go away before the thread has to
        // use them. The arrays are taken by reference: they outlive the threads, and each thread
        // writes only its own element of `replies`, so no lock is needed.
        tools.emplace_back([&, i, checksum] {
            replies[i] = UpgradePageZero(link + "." + std::to_string(i + 1), pages[i], checksum);
        });
    }
    // Joined before `replies` is read. An ASSERT must not be put between starting and joining,
    // since it would return from the test and destroy joinable threads, which calls
    // std::terminate().
    for (std::thread& t : tools) t.join();

    const Ended e = child.Finish();
    EXPECT_EQ(e.status, c.status) << e.err;
    std::vector<std::string> summaries;
    for (int i = 0; i < PRINTERS; ++i) {
        const bool bad = i + 1 == c.badChecksumOf;
        EXPECT_EQ(replies[i], (bad ? Bytes{0x05, 0x05, 0x07, 0x05} : Bytes{0x05, 0x05, 0x03, 0x05}))
            << i;
        // With more than one printer a summary line starts with its device, which is what ties the
        // line to the right upgrade here.
        summaries.push_back(devices[i] + ": upgrade 1: pages 0 to 0, 1 bank, " +
                            (bad ? "completed with 1 finding" : "clean"));
        const std::string numbered = link + "." + std::to_string(i + 1);
        EXPECT_FALSE(std::filesystem::is_symlink(numbered)) << numbered;
        // A bad bank stays erased.
        const std::string written = ReadText(flash + "." + std::to_string(i + 1));
        EXPECT_TRUE(written == (bad ? std::string(pages[i].size(), '\xFF')
                                    : std::string(pages[i].begin(), pages[i].end())))
            << i;
    }
    std::sort(summaries.begin(), summaries.end());
    // Whole lines only, whatever order the printers ended in.
    EXPECT_EQ(SortedLines(e.out), summaries) << e.out;
    EXPECT_FALSE(std::filesystem::exists(flash));

    if (c.badChecksumOf > 0) {
        const std::string finding = "zk7a-sim: " + devices[c.badChecksumOf - 1] +
                                    ": finding: bank 0: checksum";
        const auto first = e.err.find(finding);
        EXPECT_NE(first, std::string::npos) << e.err;
        EXPECT_EQ(e.err.find("finding: ", first + finding.size()), std::string::npos) << e.err;
        // The first "finding: " in the whole text must be the one inside the expected message, so
        // none came before it, while the check above rules out one after it. With /dev/pts/5 at
        // the very start of the text, both sides are 22.
        EXPECT_EQ(e.err.find("finding: "), first + finding.find("finding: ")) << e.err;
    } else {
        EXPECT_EQ(e.err.find("finding: "), std::string::npos) << e.err;
    }
}

// One spoiled checksum out of three is enough to turn the exit status to 1, though the other two
// upgrades stay clean.
INSTANTIATE_TEST_SUITE_P(Count, Zk7aSimCountTest,
                         ::testing::Values(CountCase{"all_clean", 0, 0},
                                           CountCase{"second_unclean", 2, 1}),
                         [](const auto& info) { return std::string(info.param.name); });

// A tool that gives up part way through a bank (aborted, or killed) closes
// the port; the printer waits for the rest of the bank no longer, and with
// --once the simulator exits, not clean, as soon as every printer has.
TEST(Zk7aSimTool, Once_ToolClosesThePortMidBank_ExitsWithStatusOne) {
    // Runs with one and with two printers, as only the second form puts the device in front of the
    // summary. No --link is given, so the tools open the printed devices directly.
    for (const int count : {1, 2}) {
        SCOPED_TRACE(count);
        Child child({"--once", "--ready-delay", "5", "--count", std::to_string(count)});
        ASSERT_TRUE(child.Running());
        std::vector<std::string> devices;
        for (int i = 0; i < count; ++i) {
            const auto device = child.NextLine();
            ASSERT_TRUE(device.has_value()) << i;
            devices.push_back(*device);
        }
        const Bytes page = MakeImage(1, 41);
        PageZero how;
        // 5000 of the page's 16384 bytes, so bank 0 is begun but cannot be complete.
        how.giveUpAfter = 5000;
        std::vector<std::string> summaries;
        // The tools take turns, so the second printer has yet to be served when the first is
        // abandoned. Its two answers show that the simulator did not exit after the first.
        for (const std::string& device : devices) {
            EXPECT_EQ(UpgradePageZero(device, page, Checksum(page), how), (Bytes{0x05, 0x05}));
            summaries.push_back((count > 1 ? device + ": " : std::string()) +
                                "upgrade 1: pages 0 to 0, 0 banks, not completed (abandoned: the "
                                "tool closed the port (receiving of bank 0))");
        }
        const Ended e = child.Finish();
        EXPECT_EQ(e.status, 1) << e.err;
        std::sort(summaries.begin(), summaries.end());
        EXPECT_EQ(SortedLines(e.out), summaries) << e.out;
    }
}

TEST(Zk7aSimTool, Terminate_RemovesTheLinksAndExitsAtOnce) {
    struct Case {
        std::vector<std::string> options;  // besides --link
        std::vector<std::string> links;    // names the link takes
        int status;
    };
    // With --once no printer has had its upgrade: not clean.
    const std::vector<Case> cases = {
        {{}, {"zk7a"}, 0},
        {{"--count", "2", "--once"}, {"zk7a.1", "zk7a.2"}, 1},
    };
    for (const Case& c : cases) {
        kelvane::test::TempDir dir;
        std::vector<std::string> args = {"--link", dir.File("zk7a")};
        args.insert(args.end(), c.options.begin(), c.options.end());
        Child child(args);
        ASSERT_TRUE(child.Running());
        // A line is read for each link before the signal is sent, so that SIGTERM arrives after
        // the links have been made and there is something to remove.
        for (const std::string& name : c.links) {
            ASSERT_TRUE(child.NextLine().has_value()) << name;
            EXPECT_TRUE(std::filesystem::is_symlink(dir.File(name))) << name;
        }
        child.Signal(SIGTERM);
        // Ended::status would be -1 if the signal itself had ended the process, so a status of 0
        // or 1 also shows that the simulator handled SIGTERM and exited by itself.
        const Ended e = child.Finish();
        EXPECT_EQ(e.status, c.status) << c.links.size() << ": " << e.err;
        for (const std::string& name : c.links) {
            EXPECT_FALSE(std::filesystem::is_symlink(dir.File(name))) << name;
        }
    }
}

// The plug options without the link they need, and the options they
// cannot go with.
TEST(Zk7aSimPlug, BadCommandLine_SaysWhatIsMissingAndExitsWithStatusTwo) {
    // In the second row both plug options lack their link, but the message names just
    // --plug-every. The last row shows that a number with text after it is refused as a whole, not
    // cut down to 1.5.
    const std::vector<std::pair<std::vector<std::string>, std::string>> cases = {
        {{"--control"},
         "zk7a-sim: --control needs --plug-link PATH (the link that is there while the printer "
         "is plugged in)\n"},
        {{"--count", "2", "--plug-every", "1", "--plug-after", "0.5"},
         "zk7a-sim: --plug-every needs --plug-link PATH (the link that is there while the "
         "printer is plugged in)\n"},
        {{"--unplug-after-done"},
         "zk7a-sim: --unplug-after-done needs --plug-link PATH (the link that is there while "
         "the printer is plugged in)\n"},
        {{"--unplug-after-blocks", "3"},
         "zk7a-sim: --unplug-after-blocks needs --plug-link PATH (the link that is there while "
         "the printer is plugged in)\n"},
        {{"--plug-link", "zk7a", "--link", "other"},
         "zk7a-sim: --link cannot be combined with --plug-link (which makes the links itself)\n"},
        {{"--plug-link", "zk7a", "--unplug-after-blocks", "3", "--hangup-after-blocks", "3"},
         "zk7a-sim: --unplug-after-blocks cannot be combined with --hangup-after-blocks\n"},
        {{"--plug-link", "zk7a", "--plug-after", "1.5s"},
         "zk7a-sim: bad value '1.5s' for --plug-after (seconds from 0 to 2147483, decimals "
         "allowed)\n"},
    };
    for (const auto& [args, message] : cases) {
        Child child(args);
        ASSERT_TRUE(child.Running());
        const Ended e = child.Finish();
        EXPECT_EQ(e.status, 2) << args[0];
        // The whole of standard error is compared, so one message and the hint are all that may
        // appear.
        EXPECT_EQ(e.err, message + "Try 'zk7a-sim --help'.\n") << args[0];
        EXPECT_TRUE(e.out.empty()) << args[0] << ": " << e.out;
    }
}

// "plugged: DEVICE", the rest of the line.
std::string PluggedDevice(const std::optional<std::string>& line) {
    // A missing line and a line of another kind both give an empty string, which IsPty() then
    // rejects, so callers need no check of their own.
    const std::string head = "plugged: ";
    if (!line || line->rfind(head, 0) != 0) return {};
    return line->substr(head.size());
}

bool IsPty(const std::string& path) {
    // The prefix is tested first, so an empty or unrelated path is turned down without asking the
    // file system.
    return path.rfind("/dev/pts/", 0) == 0 && std::filesystem::is_character_file(path);
}

// A plug comes after --plug-after, with its link to a pseudo-terminal; each
// printer of --count in its turn. --unplug-after-done takes each out once
// its whole upgrade is over, and with --once the simulator then exits.
TEST(Zk7aSimPlug, UnplugAfterDone_EachPrinterPlugsInThenGoesOnceItsUpgradeEnded) {
    for (const int count : {1, 2}) {
        SCOPED_TRACE(count);
        kelvane::test::TempDir dir;
        const std::string link = dir.File("zk7a");
        std::vector<std::string> links;
        for (int i = 1; i <= count; ++i) {
            // A single printer gets the link name as it is; with --count 2 the links are zk7a.1
            // and zk7a.2.
            links.push_back(count == 1 ? link : link + "." + std::to_string(i));
        }
        Child child({"--plug-link", link, "--plug-after", "0.3", "--count", std::to_string(count),
                     "--plug-every", "0.2", "--once", "--unplug-after-done", "--ready-delay", "5"});
        ASSERT_TRUE(child.Running());
        std::vector<std::string> devices;
        for (int i = 0; i < count; ++i) {
            const std::string device = PluggedDevice(child.NextLine());
            ASSERT_TRUE(IsPty(device)) << i << ": " << device;
            devices.push_back(device);
            EXPECT_EQ(std::filesystem::read_symlink(links[i]).string(), device) << links[i];
        }
        // No printer beyond the count may appear; the highest number used here is 2.
        EXPECT_FALSE(std::filesystem::is_symlink(link + ".3"));

        // The upgrades run one after the other once all the printers are in, which fixes the order
        // of the output lines and lets them be compared one by one without sorting.
        for (int i = 0; i < count; ++i) {
            const Bytes page = MakeImage(1, 51 + static_cast<std::uint32_t>(i));
            EXPECT_EQ(UpgradePageZero(links[i], page, Checksum(page)),
                      (Bytes{0x05, 0x05, 0x03, 0x05}))
                << i;
            const std::string prefix = count == 1 ? "" : devices[i] + ": ";
            // NextLine() gives nullopt on a timeout, which does not equal any string, so a missing
            // line fails here too.
            EXPECT_EQ(child.NextLine(), prefix + "upgrade 1: pages 0 to 0, 1 bank, clean") << i;
            EXPECT_EQ(child.NextLine(), "unplugged: " + devices[i]) << i;
            // The link must be gone by the time the "unplugged" line can be read, so a program
            // that waits for that line can rely on it.
            EXPECT_FALSE(std::filesystem::is_symlink(links[i])) << links[i];
            // The next one is still in.
            if (i + 1 < count) {
                EXPECT_TRUE(std::filesystem::is_symlink(links[i + 1]));
            }
        }
        const Ended e = child.Finish();
        EXPECT_EQ(e.status, 0) << e.err;
        // The loops above have already taken the plug, summary and unplug lines, so anything left
        // here would be an extra line.
        EXPECT_EQ(e.out, "") << e.out;
        EXPECT_EQ(e.err, "") << e.err;
    }
}

// Pulled out mid-flash: the tool's line goes, and the upgrade is not clean.
TEST(Zk7aSimPlug, UnplugAfterBlocks_HangsUpMidBankAndRemovesTheLink) {
    kelvane::test::TempDir dir;
    const std::string link = dir.File("zk7a");
    Child child({"--plug-link", link, "--once", "--unplug-after-blocks", "2", "--ready-delay",
                 "5"});
    ASSERT_TRUE(child.Running());
    const std::string device = PluggedDevice(child.NextLine());
    ASSERT_TRUE(IsPty(device)) << device;
    const Bytes page = MakeImage(1, 61);
    // Whether the hang-up makes a write fail or ends the last read, the tool gets no third answer,
    // so the result does not depend on timing.
    EXPECT_EQ(UpgradePageZero(link, page, Checksum(page)), (Bytes{0x05, 0x05}));
    const Ended e = child.Finish();
    EXPECT_EQ(e.status, 1) << e.err;
    // Only the "plugged" line has been taken so far; the summary has to come before the
    // "unplugged" line.
    EXPECT_EQ(e.out,
              "upgrade 1: pages 0 to 0, 0 banks, not completed (hung up after 2 blocks)\n"
              "unplugged: " +
                  device + "\n");
    EXPECT_FALSE(std::filesystem::is_symlink(link));
}

#ifdef KELVANE_PATH
// The tool itself, on the link: a printer pulled out mid-flash is a lost
// line to it (or a write that fails, when the tool meets the hang-up there
// first).
TEST(Zk7aSimPlug, UnplugAfterBlocks_TheToolEndsItsUpgradeAsTheLineLost) {
    kelvane::test::TempDir dir;
    const std::string link = dir.File("zk7a");
    dir.Write("job.ini", "file=MAIN.ZK7\r\nfrom=0\r\nto=7\r\nport=0\r\n");
    // Eight pages to match from=0 and to=7 in the job, which makes two banks of four. Three blocks
    // complete neither, hence the "0 banks" expected below.
    const Bytes image = MakeImage(8, 71);
    dir.Write("MAIN.ZK7", std::string(image.begin(), image.end()));
    Child sim({"--plug-link", link, "--once", "--unplug-after-blocks", "3", "--ready-delay", "5"});
    ASSERT_TRUE(sim.Running());
    const std::string device = PluggedDevice(sim.NextLine());
    ASSERT_TRUE(IsPty(device)) << device;

    const std::string out = dir.File("kelvane.out");
    const std::string command = std::string(KELVANE_PATH) +
                                " --console --language en --timeout 20 --device " + link + " " +
                                dir.Path() + " >" + out + " 2>&1";
    // Blocks until the tool has ended, so its output file is complete when it is read. The result
    // is a wait status and has to be decoded; a shell that cannot find the program gives 127,
    // which the check for 1 does not accept.
    const int status = std::system(command.c_str());
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 1);
    const std::string lines = ReadText(out);
    EXPECT_NE(lines.find("summary: outcome failed\n"), std::string::npos) << lines;
    // Which of the two reasons appears depends on whether the tool is reading or writing when the
    // line goes, so either is accepted.
    const bool lost = lines.find("summary: reason line-lost\n") != std::string::npos;
    const bool write = lines.find("summary: reason write-failed\n") != std::string::npos;
    EXPECT_TRUE(lost || write) << lines;

    const Ended e = sim.Finish();
    EXPECT_EQ(e.status, 1) << e.err;
    EXPECT_EQ(e.out,
              "upgrade 1: pages 0 to 7, 0 banks, not completed (hung up after 3 blocks)\n"
              "unplugged: " +
                  device + "\n");
    EXPECT_FALSE(std::filesystem::is_symlink(link));
}
#endif

// Plug and unplug by command; a printer not plugged in has no link, and a
// plug after an unplug is a new printer on a new line.
TEST(Zk7aSimPlug, Control_PlugsAndUnplugsOnCommand) {
    kelvane::test::TempDir dir;
    const std::string link = dir.File("zk7a");
    // Not due before the test is over: only the commands plug in.
    Child child({"--plug-link", link, "--control", "--plug-after", "100000", "--ready-delay", "5"},
                true);
    ASSERT_TRUE(child.Running());
    // Nothing is plugged in yet, so this is refused; the message is the first one expected on
    // standard error at the end of the test.
    ASSERT_TRUE(child.Send("unplug\n"));
    ASSERT_TRUE(child.Send("plug\n"));
    const std::string first = PluggedDevice(child.NextLine());
    ASSERT_TRUE(IsPty(first)) << first;
    EXPECT_EQ(std::filesystem::read_symlink(link).string(), first);

    ToolPort tool;
    // Held open across the unplug, so that the hang-up can be seen from the tool's side and not
    // only by the link going away.
    ASSERT_TRUE(tool.Open(link, B9600));
    // Refused, as printer 1 is already in. It must not print a second "plugged" line, or the next
    // line read would not be the "unplugged" one.
    ASSERT_TRUE(child.Send("plug 1\n"));
    ASSERT_TRUE(child.Send("unplug 1\n"));
    EXPECT_EQ(child.NextLine(), "unplugged: " + first);
    EXPECT_FALSE(std::filesystem::is_symlink(link));
    // The open descriptor no longer depends on the link, so this checks the line itself after the
    // link has been removed.
    EXPECT_TRUE(tool.WaitHangUp(GUARD));
    tool.Close();

    // Three commands in one write: the simulator has to split them at the newlines, and the two it
    // refuses must not keep it from carrying out the last.
    ASSERT_TRUE(child.Send("unplug 2\nwiggle\nplug\n"));
    const std::string second = PluggedDevice(child.NextLine());
    ASSERT_TRUE(IsPty(second)) << second;
    EXPECT_EQ(std::filesystem::read_symlink(link).string(), second);
    // A printer that answers its wake-up from the start.
    ToolPort fresh;
    // Opened through the same link name, which now leads to the second device.
    ASSERT_TRUE(fresh.Open(link, B9600));
    ASSERT_TRUE(fresh.Write(WakeFrame()));
    EXPECT_EQ(fresh.Read(1, GUARD), (Bytes{0x05}));
    fresh.Close();

    // Sent after the wake-up was answered but before a range frame, so the simulator stops with an
    // upgrade begun and no pages known; the summary below therefore names none.
    child.Signal(SIGTERM);
    const Ended e = child.Finish();
    // Without --once an upgrade cut short does not count against the exit status; compare the
    // Terminate test, where --once gives 1.
    EXPECT_EQ(e.status, 0) << e.err;
    // The wake-up began an upgrade, which the unplug ended.
    EXPECT_EQ(e.out, "upgrade 1: 0 banks, not completed (stopped)\nunplugged: " + second + "\n");
    // The messages are compared as one text, so they must also come in the order in which the
    // refused commands were sent.
    EXPECT_EQ(e.err,
              "zk7a-sim: control: printer 1 is not plugged in\n"
              "zk7a-sim: control: printer 1 is plugged in already\n"
              "zk7a-sim: control: bad printer '2' (plug [I] or unplug [I], I from 1 to 1)\n"
              "zk7a-sim: control: unknown command 'wiggle' (plug [I] or unplug [I], I from 1 to "
              "1)\n");
    EXPECT_FALSE(std::filesystem::is_symlink(link));
}

}  // namespace
}  // namespace kelvane::sim::test
