// zk7a-sim: simulated ZK7A printers on pseudo-terminals, for trying the
// upgrade tool without a printer. Prints the devices to open as the first
// lines of standard output; findings go to standard error.

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/signalfd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <limits>
#include <memory>
#include <mutex>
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
  -v, --verbose             also print low-level notes on standard error
  -h, --help                print this help and exit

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
};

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
        if (arg == "--link" || arg == "--flash-out") {
            if (!takeValue() || value.empty()) return "option " + arg + " needs a path";
            (arg == "--link" ? cl.link : cl.flashOut) = value;
            continue;
        }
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
        options.onEnd = [endWriter](Phase) {
            const char byte = 1;
            while (::write(endWriter, &byte, 1) < 0 && errno == EINTR) {
            }
        };

        printer.sim = std::make_unique<SimulatedPrinter>(options);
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
        char bytes[MAX_COUNT];
        const ssize_t n = ::read(endPipe[0], bytes, sizeof bytes);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        ended += static_cast<int>(n);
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
