// zk7a-sim: simulated ZK7A printers on pseudo-terminals, for trying the
// upgrade tool without a printer. Prints the devices to open as the first
// lines of standard output; findings go to standard error.

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/signalfd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <limits>
#include <memory>
#include <mutex>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "sim/protocol.h"
#include "sim/simulatedprinter.h"

namespace {

using kelvane::sim::Options;
using kelvane::sim::Phase;
using kelvane::sim::SimulatedPrinter;
using kelvane::sim::UpgradeResult;

// Each printer holds a pseudo-terminal and a thread: a mistyped count must
// not take all the system has.
constexpr int MAX_COUNT = 64;

constexpr const char* HELP = R"(Usage: zk7a-sim [OPTION]...
Simulates a ZK7A printer on a pseudo-terminal. The first line of standard
output is the device for the upgrade tool to open; findings (what the printer
objects to on the line) are written to standard error.

  --count N                 simulate N independent printers at once (1 to 64,
                            default 1), all with the same options, each on its
                            own pseudo-terminal: the first N lines of standard
                            output are their devices; with N > 1 every later
                            line of a printer (upgrade, finding, note) starts
                            with its device and ": "
  --link PATH               also make PATH a symbolic link to the device
                            (removed on exit); with --count N > 1, PATH.1 to
                            PATH.N, in the order of the devices
  --flash-out FILE          write the flash image to FILE after each completed
                            upgrade (pages never programmed are 0xFF); with
                            --count N > 1, printer i writes FILE.i
  --once                    exit after one upgrade: status 0 if it was clean,
                            1 otherwise; with --count, once every printer has
                            ended, status 0 only if each one's upgrade was clean.
                            An upgrade ends, not completed, when the tool closes
                            the port after the line reached 115200 baud, or
                            before that and does not open it again within 5 s
  --baud N                  read no faster than N/10 bytes a second, as a line
                            of N baud would deliver them, and answer at that
                            pace too (default: unpaced)
  --adapter-fifo N          model a USB adapter with an N-byte transmit FIFO
                            (1 to 4096): bytes that had not yet left it (their
                            line time after they arrived) when the tool changed
                            the line's settings (also by a close and reopen)
                            are garbled, a finding; not with --baud
  --ready-delay MS          pause between 115200 baud on the line and the
                            ready answer (default 100)
  --ready-at-once           answer ready the moment the line shows 115200
                            baud, without the pause: while waiting for it the
                            printer is woken by each change of the settings,
                            which the pseudo-terminal reports (packet mode,
                            EXTPROC set on the line), not by polling; should
                            the tool clear EXTPROC, only its look every 2 ms
                            sees the change
  --program-ms MS           programming time of a bank (default 0)
  --control                 read commands on standard input, one a line:
                            'plug [I]' and 'unplug [I]' (I: the printer's
                            number, from 1, default 1); needs --plug-link
  -v, --verbose             also print low-level notes on standard error
  -h, --help                print this help and exit

Printers that come and go (the others here need --plug-link):
  --plug-link PATH          the printer is plugged in while PATH is a symbolic
                            link to its pseudo-terminal: made when it plugs in,
                            removed when it is unplugged, and the line hung up
                            then; each plug is a new printer on a new
                            pseudo-terminal, told on standard output as
                            'plugged: DEVICE', an unplug as
                            'unplugged: DEVICE'; no device lines at the start.
                            With --count N > 1, PATH.1 to PATH.N. Not with
                            --link
  --plug-after S            plug in S seconds after the start (decimals
                            allowed, default 0)
  --plug-every S            with --count: printer I plugs in at
                            plug-after + (I-1)*S seconds (default 0)
  --unplug-after-done       unplug once an upgrade has ended, completed or not,
                            after the tool has read the last answers
  --unplug-after-blocks N   unplug after N blocks of an upgrade (pulled out
                            mid-flash); not with --hangup-after-blocks
  With --once, exit once every printer has had its upgrade and (with an
  --unplug option) been unplugged; status 0 only if every upgrade was clean.

Faults (K is a bank number: bank K holds pages 4K to 4K+3):
  --wake-after N            answer only the N-th wake-up frame (default 1)
  --flash-bad-before K      send 0x07 before the 0x03 of bank K
  --unknown-before K        send an unknown byte before the 0x03 of bank K
  --flash-bad-instead K     send 0x07 instead of the 0x05 of bank K
  --unknown-instead K       send an unknown byte instead of the 0x05 of bank K
  --unknown-byte B          the unknown byte (default 0x42)
  --joined K                send the 0x03 and 0x05 of bank K in one write
  --ready-twice K           send the 0x05 of bank K twice, in one write
  --silent-after K          do not answer bank K at all
  --multi-ready N           send N 0x05 bytes in one write as the ready answer
  --hangup-after-blocks N   hang up the line after N blocks of an upgrade

Exit status: 0 normally, 1 when the simulator could not run or (with --once)
an upgrade was not clean, 2 for a bad command line.
)";

struct CommandLine {
    Options sim;
    int count = 1;
    std::string link;
    std::string flashOut;
    bool verbose = false;
    bool help = false;
    // Printers that come and go; the first option given of them, for the
    // error when --plug-link is missing.
    std::string plugLink;
    std::string firstPlugOption;
    double plugAfter = 0;  // seconds
    double plugEvery = 0;
    bool unplugAfterDone = false;
    int unplugAfterBlocks = 0;
    bool control = false;
};

// Longest plug delay taken, in seconds (some 24 days): a mistyped one is refused.
constexpr double MAX_PLUG_SECONDS = 2147483;

// Seconds from 0 to MAX_PLUG_SECONDS, decimals allowed, all of the text.
bool ParseSeconds(const std::string& text, double& out) {
    if (text.empty() || std::isspace(static_cast<unsigned char>(text.front()))) return false;
    errno = 0;
    char* end = nullptr;
    const double value = std::strtod(text.c_str(), &end);
    if (errno != 0 || *end != '\0' || !std::isfinite(value) || value < 0 ||
        value > MAX_PLUG_SECONDS) {
        return false;
    }
    out = value;
    return true;
}

// An integer from `min` to `max`, all of the text; base 0 takes 0x42 too.
bool ParseInt(const std::string& text, long min, long max, int base, long& out) {
    if (text.empty()) return false;
    errno = 0;
    char* end = nullptr;
    const long value = std::strtol(text.c_str(), &end, base);
    if (errno != 0 || *end != '\0' || value < min || value > max) return false;
    out = value;
    return true;
}

// An empty string on success, else what was wrong.
std::string Parse(int argc, char** argv, CommandLine& cl) {
    constexpr long INT_LIMIT = std::numeric_limits<int>::max();
    struct Valued {
        const char* name;
        long min;
        long max;
        int base;
        std::function<void(long)> set;
    };
    // Most options set an int; a bank is one from 0 to MAX_BANK.
    auto number = [](const char* name, long min, long max, int& field) {
        return Valued{name, min, max, 10, [&field](long v) { field = static_cast<int>(v); }};
    };
    auto bank = [&](const char* name, int& field) {
        return number(name, 0, kelvane::sim::MAX_BANK, field);
    };
    const std::vector<Valued> valued = {
        number("--count", 1, MAX_COUNT, cl.count),
        number("--baud", 1, INT_LIMIT, cl.sim.baud),
        number("--adapter-fifo", 1, kelvane::sim::MAX_ADAPTER_FIFO, cl.sim.adapterFifo),
        {"--ready-delay", 0, INT_LIMIT, 10,
         [&](long v) { cl.sim.readyDelay = std::chrono::milliseconds(v); }},
        {"--program-ms", 0, INT_LIMIT, 10,
         [&](long v) { cl.sim.programTime = std::chrono::milliseconds(v); }},
        number("--wake-after", 1, INT_LIMIT, cl.sim.wakeAfter),
        bank("--flash-bad-before", cl.sim.flashBadBefore),
        bank("--unknown-before", cl.sim.unknownBefore),
        bank("--flash-bad-instead", cl.sim.flashBadInstead),
        bank("--unknown-instead", cl.sim.unknownInstead),
        {"--unknown-byte", 0, 255, 0,
         [&](long v) { cl.sim.unknownByte = static_cast<std::uint8_t>(v); }},
        bank("--joined", cl.sim.joined),
        bank("--ready-twice", cl.sim.readyTwice),
        bank("--silent-after", cl.sim.silentAfter),
        number("--multi-ready", 1, 4096, cl.sim.multiReady),
        number("--hangup-after-blocks", 1, INT_LIMIT, cl.sim.hangupAfterBlocks),
        number("--unplug-after-blocks", 1, INT_LIMIT, cl.unplugAfterBlocks),
    };

    for (int i = 1; i < argc; ++i) {
        std::string arg = argv[i];
        if (arg == "-h" || arg == "--help") {
            cl.help = true;
            continue;
        }
        if (arg == "-v" || arg == "--verbose") {
            cl.verbose = true;
            continue;
        }
        if (arg == "--once") {
            cl.sim.once = true;
            continue;
        }
        if (arg == "--ready-at-once") {
            cl.sim.readyAtOnce = true;
            continue;
        }
        auto plugOption = [&] {
            if (cl.firstPlugOption.empty()) cl.firstPlugOption = arg;
        };
        if (arg == "--unplug-after-done" || arg == "--control") {
            plugOption();
            (arg == "--control" ? cl.control : cl.unplugAfterDone) = true;
            continue;
        }
        std::string value;
        bool hasValue = false;
        if (const auto eq = arg.find('='); arg.rfind("--", 0) == 0 && eq != std::string::npos) {
            value = arg.substr(eq + 1);
            arg = arg.substr(0, eq);
            hasValue = true;
        }
        auto takeValue = [&]() -> bool {
            if (hasValue) return true;
            if (i + 1 >= argc) return false;
            value = argv[++i];
            return true;
        };
        if (arg == "--link" || arg == "--flash-out" || arg == "--plug-link") {
            if (!takeValue() || value.empty()) return "option " + arg + " needs a path";
            (arg == "--link" ? cl.link : arg == "--flash-out" ? cl.flashOut : cl.plugLink) = value;
            continue;
        }
        if (arg == "--plug-after" || arg == "--plug-every") {
            plugOption();
            if (!takeValue()) return "option " + arg + " needs a value";
            if (!ParseSeconds(value, arg == "--plug-after" ? cl.plugAfter : cl.plugEvery)) {
                return "bad value '" + value + "' for " + arg + " (seconds from 0 to " +
                       std::to_string(static_cast<long>(MAX_PLUG_SECONDS)) +
                       ", decimals allowed)";
            }
            continue;
        }
        if (arg == "--unplug-after-blocks") plugOption();
        bool known = false;
        for (const Valued& v : valued) {
            if (arg != v.name) continue;
            known = true;
            long number = 0;
            if (!takeValue()) return "option " + arg + " needs a value";
            if (!ParseInt(value, v.min, v.max, v.base, number)) {
                return "bad value '" + value + "' for " + arg + " (from " + std::to_string(v.min) +
                       " to " + std::to_string(v.max) + ")";
            }
            v.set(number);
        }
        if (!known) {
            return arg.rfind("-", 0) == 0 ? "unknown option '" + arg + "'"
                                          : "unexpected argument '" + arg + "'";
        }
    }
    if (cl.sim.adapterFifo > 0 && cl.sim.baud > 0) {
        return "--adapter-fifo cannot be combined with --baud";
    }
    if (!cl.firstPlugOption.empty() && cl.plugLink.empty()) {
        return cl.firstPlugOption +
               " needs --plug-link PATH (the link that is there while the printer is plugged in)";
    }
    if (!cl.plugLink.empty() && !cl.link.empty()) {
        return "--link cannot be combined with --plug-link (which makes the links itself)";
    }
    if (cl.unplugAfterBlocks > 0 && cl.sim.hangupAfterBlocks > 0) {
        return "--unplug-after-blocks cannot be combined with --hangup-after-blocks";
    }
    return {};
}

bool WriteFile(const std::string& path, const std::vector<std::uint8_t>& bytes,
               std::string& error) {
    // Written aside and renamed, so a reader never sees half an image.
    const std::string temp = path + ".tmp";
    std::FILE* f = std::fopen(temp.c_str(), "wb");
    if (!f) {
        error = temp + ": " + std::strerror(errno);
        return false;
    }
    const bool written = std::fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
    const bool closed = std::fclose(f) == 0;
    if (!written || !closed || std::rename(temp.c_str(), path.c_str()) != 0) {
        error = path + ": " + std::strerror(errno);
        std::remove(temp.c_str());
        return false;
    }
    return true;
}

std::string Summary(int number, const UpgradeResult& r) {
    std::string text = "upgrade " + std::to_string(number) + ": ";
    if (r.rangeReceived) {
        text += "pages " + std::to_string(r.lowPage) + " to " + std::to_string(r.highPage) + ", ";
    }
    text += std::to_string(r.banks) + (r.banks == 1 ? " bank" : " banks") + ", ";
    if (r.clean) {
        text += "clean";
    } else if (r.completed) {
        const std::size_t n = r.findings.size();
        text += "completed with " + std::to_string(n) + (n == 1 ? " finding" : " findings");
    } else {
        text += "not completed (" + r.endReason + ")";
    }
    return text;
}

// Removes the link only while it still points at our device.
void RemoveLink(const std::string& link, const std::string& target) {
    char buffer[4096];
    const ssize_t n = ::readlink(link.c_str(), buffer, sizeof buffer - 1);
    if (n < 0) return;
    buffer[n] = '\0';
    if (target == buffer) ::unlink(link.c_str());
}

bool MakeLink(const std::string& link, const std::string& target, std::string& error) {
    struct stat st {};
    // A link left by an earlier run that was killed is replaced; anything else is not ours.
    if (::lstat(link.c_str(), &st) == 0) {
        if (!S_ISLNK(st.st_mode)) {
            error = link + " exists and is not a symbolic link";
            return false;
        }
        ::unlink(link.c_str());
    }
    if (::symlink(target.c_str(), link.c_str()) != 0) {
        error = link + ": " + std::strerror(errno);
        return false;
    }
    return true;
}

// One printer of the process. Its callbacks run on its own thread.
struct Printer {
    std::unique_ptr<SimulatedPrinter> sim;
    std::string link;      // set before the thread starts
    std::string flashOut;  // set before the thread starts
    // Set under the output lock before the lock is first released, so each
    // printer's lines carry their device from the first on.
    std::string device;
    std::string prefix;  // empty for a single printer, else "DEVICE: "
    int upgrades = 0;    // touched only by the printer's thread
    bool linked = false;  // main thread only

    // With --plug-link, main thread only. Each plug is a new SimulatedPrinter;
    // `generation` tells its end from that of one unplugged before.
    int generation = 0;
    bool ended = false;  // the plugged-in one's thread ended by itself
    std::optional<std::chrono::steady_clock::time_point> plugAt;
    int pastUpgrades = 0;  // of the printers unplugged before
    bool pastUnclean = false;
};

// What a printer's thread writes to the main thread when it ends by itself.
struct EndNote {
    int index = 0;
    int generation = 0;
    Phase phase = Phase::Stopped;
};

// Printers print from their own threads: each line goes out whole.
class Output {
public:
    std::unique_lock<std::mutex> Hold() { return std::unique_lock<std::mutex>(m_mutex); }

    // `head`, the printer's prefix, `text`, a newline.
    void Line(std::FILE* stream, const char* head, const Printer& printer,
              const std::string& text) {
        std::lock_guard<std::mutex> lock(m_mutex);
        std::fprintf(stream, "%s%s%s\n", head, printer.prefix.c_str(), text.c_str());
        std::fflush(stream);
    }

    void Plain(std::FILE* stream, const std::string& text) {
        std::lock_guard<std::mutex> lock(m_mutex);
        std::fprintf(stream, "%s\n", text.c_str());
        std::fflush(stream);
    }

private:
    std::mutex m_mutex;
};

// The i-th (from 0) of `count` printers uses PATH.i+1; a single one PATH.
std::string Numbered(const std::string& path, int index, int count) {
    if (path.empty() || count == 1) return path;
    return path + "." + std::to_string(index + 1);
}

void StopAll(std::vector<Printer>& printers) {
    for (Printer& p : printers) {
        if (p.sim) p.sim->Stop();
        if (p.linked) RemoveLink(p.link, p.device);
        p.linked = false;
    }
}

// The options of the printer `index`, its callbacks printing through `output`.
Options PrinterOptions(const CommandLine& cl, Output& output, std::vector<Printer>& printers,
                       int index, int endWriter) {
    Printer& printer = printers[static_cast<std::size_t>(index)];
    Options options = cl.sim;
    options.capture = false;  // nobody reads it here, and it grows with every upgrade
    options.onFinding = [&output, &printer](const std::string& text) {
        output.Line(stderr, "zk7a-sim: ", printer, "finding: " + text);
    };
    if (cl.verbose) {
        options.onLog = [&output, &printer](const std::string& text) {
            output.Line(stderr, "zk7a-sim: ", printer, text);
        };
    }
    options.onUpgrade = [&output, &printer](const UpgradeResult& r) {
        output.Line(stdout, "", printer, Summary(++printer.upgrades, r));
        std::string error;
        if (!printer.flashOut.empty() && r.completed &&
            !WriteFile(printer.flashOut, r.flash, error)) {
            output.Line(stderr, "zk7a-sim: ", printer, error);
        }
    };
    options.onEnd = [endWriter, index, generation = printer.generation](Phase phase) {
        // Smaller than PIPE_BUF: written whole, read whole.
        const EndNote note{index, generation, phase};
        while (::write(endWriter, &note, sizeof note) < 0 && errno == EINTR) {
        }
    };
    return options;
}

// The printers of --plug-link, plugged in and unplugged by the main thread.
class PlugBoard {
public:
    PlugBoard(const CommandLine& cl, Output& output, std::vector<Printer>& printers,
              int endWriter)
        : m_cl(cl), m_output(output), m_printers(printers), m_endWriter(endWriter) {
        // An upgrade's end is known to the printer only with `once`.
        if (cl.unplugAfterDone) m_cl.sim.once = true;
        if (cl.unplugAfterBlocks > 0) m_cl.sim.hangupAfterBlocks = cl.unplugAfterBlocks;
        const auto start = std::chrono::steady_clock::now();
        for (int i = 0; i < cl.count; ++i) {
            Printer& p = m_printers[static_cast<std::size_t>(i)];
            p.link = Numbered(cl.plugLink, i, cl.count);
            p.flashOut = Numbered(cl.flashOut, i, cl.count);
            p.plugAt = start + std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                                   std::chrono::duration<double>(cl.plugAfter + i * cl.plugEvery));
        }
    }

    // Plugs in printer `index` (from 0) if it is not; false with `error`.
    bool Plug(int index, std::string& error) {
        Printer& p = m_printers[static_cast<std::size_t>(index)];
        p.plugAt.reset();
        if (p.sim) return true;
        ++p.generation;
        p.upgrades = 0;
        p.ended = false;
        p.sim = std::make_unique<SimulatedPrinter>(
            PrinterOptions(m_cl, m_output, m_printers, index, m_endWriter));
        // Held until the device is out, so that no line of the printer comes first.
        std::unique_lock<std::mutex> held = m_output.Hold();
        auto failed = [&] {
            held.unlock();  // a printer waiting to print would never let Stop() join it
            p.sim->Stop();
            p.sim.reset();
            return false;
        };
        if (!p.sim->Start(&error)) return failed();
        p.device = p.sim->SlavePath();
        if (m_cl.count > 1) p.prefix = p.device + ": ";
        if (!MakeLink(p.link, p.device, error)) return failed();
        p.linked = true;
        std::printf("plugged: %s\n", p.device.c_str());
        std::fflush(stdout);
        return true;
    }

    // Unplugs printer `index` if it is plugged in: its link goes, then its line.
    void Unplug(int index) {
        Printer& p = m_printers[static_cast<std::size_t>(index)];
        if (!p.sim) return;
        if (p.linked) RemoveLink(p.link, p.device);
        p.linked = false;
        p.sim->Stop();
        Tally(p);
        p.sim.reset();
        m_output.Plain(stdout, "unplugged: " + p.device);
    }

    void UnplugAll() {
        for (int i = 0; i < m_cl.count; ++i) Unplug(i);
    }

    // A printer's thread ended by itself: an unplug when asked for one then.
    void Ended(const EndNote& note) {
        if (note.index < 0 || note.index >= m_cl.count) return;
        Printer& p = m_printers[static_cast<std::size_t>(note.index)];
        if (!p.sim || note.generation != p.generation) return;  // already unplugged
        p.ended = true;
        if ((m_cl.unplugAfterDone && note.phase == Phase::Finished) ||
            (m_cl.unplugAfterBlocks > 0 && note.phase == Phase::HungUp)) {
            Unplug(note.index);
        }
    }

    // With --once: every printer has had an upgrade and is unplugged, or
    // (when no unplug was asked for) its thread has ended.
    bool AllDone() const {
        for (const Printer& p : m_printers) {
            const int upgrades =
                p.pastUpgrades + (p.sim ? static_cast<int>(p.sim->Results().size()) : 0);
            if (upgrades == 0 || (p.sim && !p.ended)) return false;
        }
        return true;
    }

    // Once all are unplugged: whether every printer had an upgrade, each clean.
    bool AllClean() const {
        for (const Printer& p : m_printers) {
            if (p.pastUpgrades == 0 || p.pastUnclean) return false;
        }
        return true;
    }

    // Plugs in those whose time has come; the next time one is due.
    std::optional<std::chrono::steady_clock::time_point> PlugDue(std::string& error) {
        std::optional<std::chrono::steady_clock::time_point> next;
        const auto now = std::chrono::steady_clock::now();
        for (int i = 0; i < m_cl.count; ++i) {
            const auto& at = m_printers[static_cast<std::size_t>(i)].plugAt;
            if (!at) continue;
            if (*at <= now) {
                if (!Plug(i, error)) return std::nullopt;
            } else if (!next || *at < *next) {
                next = *at;
            }
        }
        return next;
    }

    // One line of --control; an empty string, or what was wrong with it.
    std::string Command(const std::string& line, std::string& error) {
        std::istringstream in(line);
        std::string word;
        std::string number;
        std::string rest;
        in >> word >> number >> rest;
        if (word.empty()) return {};
        long index = 1;
        const std::string usage = "(plug [I] or unplug [I], I from 1 to " +
                                  std::to_string(m_cl.count) + ")";
        if ((word != "plug" && word != "unplug") || !rest.empty()) {
            return "unknown command '" + line + "' " + usage;
        }
        if (!number.empty() && !ParseInt(number, 1, m_cl.count, 10, index)) {
            return "bad printer '" + number + "' " + usage;
        }
        const int i = static_cast<int>(index - 1);
        if (word == "plug") {
            if (m_printers[static_cast<std::size_t>(i)].sim) {
                return "printer " + std::to_string(index) + " is plugged in already";
            }
            if (!Plug(i, error)) return {};
        } else {
            if (!m_printers[static_cast<std::size_t>(i)].sim) {
                return "printer " + std::to_string(index) + " is not plugged in";
            }
            Unplug(i);
        }
        return {};
    }

private:
    static void Tally(Printer& p) {
        for (const UpgradeResult& r : p.sim->Results()) {
            ++p.pastUpgrades;
            if (!r.clean) p.pastUnclean = true;
        }
    }

    CommandLine m_cl;
    Output& m_output;
    std::vector<Printer>& m_printers;
    int m_endWriter;
};

// With --plug-link: until a signal, or (--once) until every printer is done.
int RunPlugged(const CommandLine& cl, int signalFd, const int endPipe[2]) {
    Output output;
    std::vector<Printer> printers(static_cast<std::size_t>(cl.count));
    PlugBoard board(cl, output, printers, endPipe[1]);
    auto fail = [&](const std::string& error) {
        board.UnplugAll();
        std::fprintf(stderr, "zk7a-sim: %s\n", error.c_str());
        return 1;
    };
    bool controlOpen = cl.control;
    if (controlOpen) {
        const int flags = ::fcntl(STDIN_FILENO, F_GETFL);
        controlOpen = flags >= 0 && ::fcntl(STDIN_FILENO, F_SETFL, flags | O_NONBLOCK) == 0;
    }
    std::string commands;
    for (;;) {
        std::string error;
        const auto next = board.PlugDue(error);
        if (!error.empty()) return fail(error);
        if (cl.sim.once && board.AllDone()) break;
        int timeout = -1;
        if (next) {
            // Rounded up: woken early, nothing would be due yet. A later
            // printer of --plug-every may be due after more than poll(2)
            // waits at once; it is then waited for again.
            const auto left = std::chrono::ceil<std::chrono::milliseconds>(
                *next - std::chrono::steady_clock::now());
            timeout = static_cast<int>(std::clamp<long long>(
                left.count(), 0, std::numeric_limits<int>::max()));
        }
        pollfd fds[3] = {{signalFd, POLLIN, 0}, {endPipe[0], POLLIN, 0}, {STDIN_FILENO, POLLIN, 0}};
        if (::poll(fds, controlOpen ? 3 : 2, timeout) < 0) {
            if (errno == EINTR) continue;
            break;
        }
        if (fds[0].revents) break;
        if (fds[1].revents) {
            EndNote notes[MAX_COUNT];
            const ssize_t n = ::read(endPipe[0], notes, sizeof notes);
            if (n < 0 && errno != EINTR) break;
            for (ssize_t i = 0; i < n / static_cast<ssize_t>(sizeof(EndNote)); ++i) {
                board.Ended(notes[i]);
            }
        }
        if (controlOpen && fds[2].revents) {
            char buffer[4096];
            const ssize_t n = ::read(STDIN_FILENO, buffer, sizeof buffer);
            if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
            if (n <= 0) {
                controlOpen = false;  // no more commands; the printers stay as they are
            } else {
                commands.append(buffer, static_cast<std::size_t>(n));
            }
            for (auto end = commands.find('\n'); end != std::string::npos;
                 end = commands.find('\n')) {
                std::string line = commands.substr(0, end);
                commands.erase(0, end + 1);
                if (!line.empty() && line.back() == '\r') line.pop_back();
                const std::string wrong = board.Command(line, error);
                if (!error.empty()) return fail(error);
                if (!wrong.empty()) output.Plain(stderr, "zk7a-sim: control: " + wrong);
            }
        }
    }
    board.UnplugAll();
    if (cl.sim.once && !board.AllClean()) return 1;
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    CommandLine cl;
    if (const std::string error = Parse(argc, argv, cl); !error.empty()) {
        std::fprintf(stderr, "zk7a-sim: %s\nTry 'zk7a-sim --help'.\n", error.c_str());
        return 2;
    }
    if (cl.help) {
        std::fputs(HELP, stdout);
        return 0;
    }

    ::signal(SIGPIPE, SIG_IGN);
    // Blocked before any thread starts, so only the signalfd sees them.
    sigset_t signals;
    sigemptyset(&signals);
    sigaddset(&signals, SIGINT);
    sigaddset(&signals, SIGTERM);
    sigaddset(&signals, SIGHUP);
    ::pthread_sigmask(SIG_BLOCK, &signals, nullptr);
    const int signalFd = ::signalfd(-1, &signals, SFD_CLOEXEC);
    int endPipe[2] = {-1, -1};
    if (signalFd < 0 || ::pipe2(endPipe, O_CLOEXEC) != 0) {
        std::fprintf(stderr, "zk7a-sim: %s\n", std::strerror(errno));
        return 1;
    }
    if (!cl.plugLink.empty()) return RunPlugged(cl, signalFd, endPipe);

    Output output;
    std::vector<Printer> printers(static_cast<std::size_t>(cl.count));
    const int endWriter = endPipe[1];
    // Held until the devices are out, so that no printer's line comes first.
    std::unique_lock<std::mutex> startup = output.Hold();
    auto fail = [&](const std::string& error) {
        startup.unlock();  // a printer waiting to print would never let Stop() join it
        StopAll(printers);
        std::fprintf(stderr, "zk7a-sim: %s\n", error.c_str());
        return 1;
    };
    for (int i = 0; i < cl.count; ++i) {
        Printer& printer = printers[static_cast<std::size_t>(i)];
        printer.link = Numbered(cl.link, i, cl.count);
        printer.flashOut = Numbered(cl.flashOut, i, cl.count);
        printer.sim = std::make_unique<SimulatedPrinter>(
            PrinterOptions(cl, output, printers, i, endWriter));
        std::string error;
        if (!printer.sim->Start(&error)) return fail(error);
        printer.device = printer.sim->SlavePath();
        if (cl.count > 1) printer.prefix = printer.device + ": ";
        if (!printer.link.empty()) {
            if (!MakeLink(printer.link, printer.device, error)) return fail(error);
            printer.linked = true;
        }
    }
    for (const Printer& printer : printers) std::printf("%s\n", printer.device.c_str());
    std::fflush(stdout);
    startup.unlock();

    // Until a signal, or until every printer has ended by itself.
    int ended = 0;
    while (ended < cl.count) {
        pollfd fds[2] = {{signalFd, POLLIN, 0}, {endPipe[0], POLLIN, 0}};
        if (::poll(fds, 2, -1) < 0) {
            if (errno == EINTR) continue;
            break;
        }
        if (fds[0].revents) break;
        EndNote notes[MAX_COUNT];
        const ssize_t n = ::read(endPipe[0], notes, sizeof notes);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        ended += static_cast<int>(n / static_cast<ssize_t>(sizeof(EndNote)));
    }

    StopAll(printers);
    if (cl.sim.once) {
        for (const Printer& printer : printers) {
            const auto results = printer.sim->Results();
            if (results.empty() || !results.front().clean) return 1;
        }
    }
    return 0;
}
