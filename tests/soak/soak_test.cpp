// Upgrades back to back against the simulated printer, with seeded faults and
// aborts. Each must either complete with the exact flash or leave the tool
// ready for the next one; a watchdog ends a hung run with its seed.
//
// KELVANE_SOAK_SEED replays a run, KELVANE_SOAK_COUNT sets how many upgrades
// (200), KELVANE_SOAK_START starts at one upgrade of a run.
#include <QCoreApplication>

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "quietsurface.h"
#include "serial/cmscomm.h"
#include "sim/simulatedprinter.h"
#include "stalelock.h"
#include "soaksupport.h"
#include "tempdir.h"
#include "upgrade/upgrade.h"

namespace kelvane::test {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// Sets the size of the random image Soak builds once; a plan's image is a prefix of it, so no plan
// may ask for more than this many pages.
constexpr int IMAGE_PAGES = 12;
constexpr auto UPGRADE_LIMIT = 60s;  // the watchdog's, per upgrade
// Bounds the waits for an upgrade to end. Running out records a test failure and the run goes on
// to its cleanup checks, while the watchdog is there for a thread that no longer returns at all.
constexpr auto STEP_LIMIT = 20s;     // a step that takes longer has hung
constexpr auto SETTLE_LIMIT = 10s;

// Unset and empty both give the fallback. Base 0 lets strtoul take prefixes, so "0x10" is 16 and
// "010" is 8; text that does not start with a number gives 0, not the fallback.
unsigned long EnvNumber(const char* name, unsigned long fallback) {
    const char* value = std::getenv(name);
    if (!value || !*value) return fallback;
    return std::strtoul(value, nullptr, 0);
}

// The "Before" faults come ahead of the 0x03 and the upgrade still completes; the "Instead" faults
// replace the 0x05 and it must not complete. A new value also needs an entry in ALL_FAULTS, a name
// in FaultName, its draw in MakePlan and its option in OptionsFor.
enum class Fault {
    None,
    FlashBadBefore,
    UnknownBefore,
    FlashBadInstead,
    UnknownInstead,
    Joined,
    LateWake,
    MultiReady,
    HangUp,
    ReadyTwice,
};
// MakePlan draws evenly from these ten when no abort is planned, so about one such upgrade in ten
// runs with no fault at all.
constexpr std::array ALL_FAULTS = {Fault::None,           Fault::FlashBadBefore, Fault::UnknownBefore,
                                   Fault::FlashBadInstead, Fault::UnknownInstead, Fault::Joined,
                                   Fault::LateWake,        Fault::MultiReady,     Fault::HangUp,
                                   Fault::ReadyTwice};
// Faults after which the printer still completes: the ones an abort is mixed with.
constexpr std::array GENTLE_FAULTS = {Fault::None,       Fault::FlashBadBefore, Fault::UnknownBefore,
                                      Fault::Joined,     Fault::LateWake,       Fault::MultiReady,
                                      Fault::ReadyTwice};

// These texts are also the keys of Figures::faults, so two faults with the same text would be
// counted as one.
const char* FaultName(Fault f) {
    switch (f) {
        case Fault::None: return "none";
        case Fault::FlashBadBefore: return "0x07 before 0x03";
        case Fault::UnknownBefore: return "unknown byte before 0x03";
        case Fault::FlashBadInstead: return "0x07 instead of 0x05";
        case Fault::UnknownInstead: return "unknown byte instead of 0x05";
        case Fault::Joined: return "0x03 and 0x05 in one event";
        case Fault::LateWake: return "wake-up answered late";
        case Fault::MultiReady: return "several ready bytes";
        case Fault::HangUp: return "printer hangs up mid-bank";
        case Fault::ReadyTwice: return "0x05 twice for a bank";
    }
    return "?";
}

enum class AbortAt { Never, Waking, AfterDelay, MidBank, MidBlock, Programming, AfterReady };
// Never is left out because MakePlan draws from here only after it has decided that there will be
// an abort.
constexpr std::array ABORT_MOMENTS = {AbortAt::Waking,      AbortAt::AfterDelay,
                                      AbortAt::MidBank,     AbortAt::MidBlock,
                                      AbortAt::Programming, AbortAt::AfterReady};

const char* AbortName(AbortAt a) {
    switch (a) {
        case AbortAt::Never: return "never";
        case AbortAt::Waking: return "while waking";
        case AbortAt::AfterDelay: return "at a random moment";
        case AbortAt::MidBank: return "mid-bank";
        case AbortAt::MidBlock: return "mid-block (slow line)";
        case AbortAt::Programming: return "while a bank is programmed";
        case AbortAt::AfterReady: return "between the ready byte and the first block";
    }
    return "?";
}

// The mask keeps the output at two digits even for a negative int: -1 gives "0xFF", five bytes
// with the terminator.
std::string Hex(int byte) {
    char text[8];
    std::snprintf(text, sizeof text, "0x%02X", byte & 0xFF);
    return text;
}

// English names of the statuses an upgrade can end with, for the figures.
std::string StatusName(const std::string& status) {
    static const std::map<std::string, std::string> names = {
        {facts::text::COMPLETE, "complete"},
        {facts::text::ABORTED, "aborted"},
        {facts::text::PROGRAMMED_FLASH_BAD, "flash bad after programming (tool waits)"},
        {facts::text::PROGRAMMED_UNKNOWN, "unknown byte after programming (tool waits)"},
        {facts::text::PROGRAMMING_FLASH_BAD, "flash bad"},
        {facts::text::PROGRAMMING_UNKNOWN, "unknown printer state"},
        {facts::text::LINE_FAILED, "line lost"},
        {facts::text::WRITE_FAILED, "write failed"},
        {facts::text::READ_FAILED, "image read failed"},
        {facts::text::REOPEN_FAILED, "port reopen failed"},
    };
    // A status missing from the table is shown in quotes as it stands, so it still gets its own
    // line in the figures.
    const auto it = names.find(status);
    return it == names.end() ? "'" + status + "'" : it->second;
}

// Holds all the random choices of one upgrade, drawn before it starts, so that the label can
// describe it in full and the seed can bring it back. The defaults stand for "not in play". Timing
// is not part of it: a replay repeats the choices, not the thread schedule.
struct Plan {
    int from = 0, to = 0;
    std::size_t imageBytes = 0;
    Fault fault = Fault::None;
    // -1 means no bank; OptionsFor passes the same value for the faults that were not chosen.
    int faultBank = -1;
    std::uint8_t unknownByte = 0x42;
    int wakeAfter = 1;
    int multiReady = 1;
    int hangupAfterBlocks = 0;
    // 0 leaves the line unslowed; a value above 0 counts as a slow line in the figures.
    int baud = 0;
    int programTimeMs = 0;
    AbortAt abortAt = AbortAt::Never;
    int abortAfter = 0;  // wake-up frames or blocks, by moment
    int abortDelayMs = 0;
    int abortAtBank = 1;  // the n-th bank's programming
    bool restart = false;
    int restartFrom = 0, restartTo = 0;

    // from may be larger than to, so whatever needs the range's bounds goes through Low() and
    // High().
    int Low() const { return std::min(from, to); }
    int High() const { return std::max(from, to); }
    // Both end pages belong to the range, hence the + 1: pages 3 to 5 are three pages.
    int Blocks() const { return (High() - Low() + 1) * BLOCKS_PER_PAGE; }
    // Counts the banks the range touches, not its pages divided by the bank size. Were a bank 4
    // pages, pages 3 and 4 would give 4/4 - 3/4 + 1 = 2 banks for two pages.
    int Banks() const { return High() / PAGES_PER_BANK - Low() / PAGES_PER_BANK + 1; }
    int LastBank() const { return Low() / PAGES_PER_BANK; }  // sent last

    // Prints just the settings that are in play. The text ends up in the gtest trace and in the
    // watchdog's label, so a setting added to Plan should be added here too.
    std::string Describe() const {
        std::ostringstream out;
        out << "from " << from << " to " << to << ", image " << imageBytes << " bytes";
        if (fault != Fault::None) {
            out << "; fault: " << FaultName(fault);
            if (faultBank >= 0) out << " on bank " << faultBank;
            if (fault == Fault::UnknownBefore || fault == Fault::UnknownInstead)
                out << " (" << Hex(unknownByte) << ")";
            if (fault == Fault::LateWake) out << " (frame " << wakeAfter << ")";
            if (fault == Fault::MultiReady) out << " (" << multiReady << ")";
            if (fault == Fault::HangUp) out << " after " << hangupAfterBlocks << " blocks";
        }
        if (baud) out << "; line " << baud << " baud";
        if (programTimeMs) out << "; programming " << programTimeMs << " ms";
        if (abortAt != AbortAt::Never) {
            out << "; abort " << AbortName(abortAt);
            if (abortAt == AbortAt::Waking) out << " after " << abortAfter << " frames";
            if (abortAt == AbortAt::AfterDelay) out << " after " << abortDelayMs << " ms";
            if (abortAt == AbortAt::MidBank || abortAt == AbortAt::MidBlock)
                out << " after " << abortAfter << " blocks";
            if (abortAt == AbortAt::MidBlock) out << " + " << abortDelayMs << " ms";
            if (abortAt == AbortAt::Programming) out << " of bank #" << abortAtBank;
            if (restart) out << ", then Upgrade at once from " << restartFrom << " to " << restartTo;
        }
        return out.str();
    }
};

// The order and number of draws are part of what a seed means: adding, removing or moving one
// changes the plans that existing seeds give. The standard leaves the algorithm of
// uniform_int_distribution to the library, so a seed is also tied to the standard library it ran
// with.
Plan MakePlan(std::mt19937& rng) {
    auto pick = [&](int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng); };
    auto chance = [&](int percent) { return pick(1, 100) <= percent; };
    auto range = [&](int maxPages, int& from, int& to, int imagePages) {
        // Pages count from 0, so a 3-page image has pages 0 to 2 and low runs from 0 to 4; 3 and 4
        // lie past the end.
        const int low = pick(0, imagePages + 1);  // now and then wholly past the end
        // The range has 1 to maxPages pages: with low 2 and maxPages 4, high is 2 to 5.
        const int high = low + pick(1, maxPages) - 1;
        const bool reversed = chance(30);
        from = reversed ? high : low;
        to = reversed ? low : high;
    };

    Plan p;
    // The size is drawn in bytes, not pages, so an image can end in the middle of a page or a
    // block.
    p.imageBytes = static_cast<std::size_t>(pick(BLOCK_SIZE, IMAGE_PAGES * PAGE_SIZE));
    // Rounds up, so a page that is only partly filled counts as a page of the image.
    const int imagePages = static_cast<int>((p.imageBytes + PAGE_SIZE - 1) / PAGE_SIZE);
    // A slow line only now and then, and then a short range, so it stays fast.
    const bool slow = chance(10);
    if (slow) p.baud = std::array{230400, 460800, 921600}[static_cast<std::size_t>(pick(0, 2))];
    range(slow ? 2 : 8, p.from, p.to, imagePages);

    // About a third of the plans abort. They draw from the gentle faults, so an upgrade that ends
    // before its abort comes can be judged as one that has to complete.
    if (chance(35)) {
        p.abortAt = ABORT_MOMENTS[static_cast<std::size_t>(pick(0, ABORT_MOMENTS.size() - 1))];
        p.fault = GENTLE_FAULTS[static_cast<std::size_t>(pick(0, GENTLE_FAULTS.size() - 1))];
        p.restart = chance(50);
        // The second range is drawn against the same image, as the restart uses the same IMG.BIN.
        if (p.restart) range(4, p.restartFrom, p.restartTo, imagePages);
    } else {
        p.fault = ALL_FAULTS[static_cast<std::size_t>(pick(0, ALL_FAULTS.size() - 1))];
    }

    switch (p.fault) {
        case Fault::FlashBadBefore:
        case Fault::UnknownBefore:
        case Fault::FlashBadInstead:
        case Fault::UnknownInstead:
        case Fault::Joined:
        case Fault::ReadyTwice:
            // Drawn from the banks the range touches; a fault set on a bank that is not sent would
            // never take effect.
            p.faultBank = pick(p.Low() / PAGES_PER_BANK, p.High() / PAGES_PER_BANK);
            break;
        case Fault::LateWake: p.wakeAfter = pick(2, 3); break;
        case Fault::MultiReady: p.multiReady = pick(2, 8); break;
        // Starts at 1 because 0 is the value that plans without a hang-up pass on.
        case Fault::HangUp: p.hangupAfterBlocks = pick(1, p.Blocks()); break;
        case Fault::None: break;
    }
    // Any byte that means nothing to the tool; a zero would end the text.
    do {
        p.unknownByte = static_cast<std::uint8_t>(pick(1, 255));
    } while (p.unknownByte == REPLY_READY || p.unknownByte == REPLY_PROGRAMMING ||
             p.unknownByte == REPLY_FLASH_BAD);

    // Has to come after the fault's switch, since some moments override what it drew: an abort
    // while waking sets wakeAfter to 3 even if LateWake had picked 2.
    switch (p.abortAt) {
        case AbortAt::Waking:
            p.wakeAfter = 3;  // not answered before the abort
            // With 0 the abort is due at the first check, with 1 after the first frame; both come
            // before the third frame, the one that is answered.
            p.abortAfter = pick(0, 1);
            break;
        case AbortAt::AfterDelay: p.abortDelayMs = pick(0, 150); break;
        // Stops one short of the total so that a block is still to come when the abort falls. The
        // inner max keeps the bounds in order for a range of a single block, as the distribution
        // needs lo <= hi.
        case AbortAt::MidBank: p.abortAfter = pick(1, std::max(1, p.Blocks() - 1)); break;
        case AbortAt::MidBlock:
            // On a line without a speed limit there would be no line time to land in, so this
            // moment brings its own when the plan has none.
            if (!p.baud) p.baud = 460800;
            p.abortAfter = pick(1, std::min(BLOCKS_PER_PAGE, std::max(1, p.Blocks() - 1)));
            // 1024 bytes at 10 bits each, in milliseconds: 10240000 / 460800 gives 22, 230400
            // gives 44 and 921600 gives 11. The product still fits a 32-bit int.
            p.abortDelayMs = pick(1, 1024 * 10 * 1000 / p.baud);  // within a block's line time
            break;
        case AbortAt::Programming:
            // Stretches the programming so that the polling in RunOne can catch the tool in that
            // phase.
            p.programTimeMs = pick(100, 200);
            p.abortAtBank = pick(1, p.Banks());
            break;
        // Nothing to draw: RunOne takes this moment from a log line.
        case AbortAt::AfterReady:
        case AbortAt::Never: break;
    }
    return p;
}

// The printer's ready byte comes this long after the line is at 115200: well
// clear of the tool's own switch, which drops what came before it, even in a
// sanitized build on a loaded machine.
constexpr auto READY_DELAY = 100ms;

sim::Options OptionsFor(const Plan& p) {
    sim::Options o;
    o.readyDelay = READY_DELAY;
    o.capture = false;
    o.programTime = std::chrono::milliseconds(p.programTimeMs);
    o.baud = p.baud;
    // This and the next few values are copied whatever the fault is, because their defaults do
    // nothing and an abort while waking changes wakeAfter without any fault.
    o.wakeAfter = p.wakeAfter;
    o.multiReady = p.multiReady;
    o.hangupAfterBlocks = p.hangupAfterBlocks;
    o.unknownByte = p.unknownByte;
    // A plan has one fault, so at most one of the options below gets a bank and the others get -1.
    auto bankIf = [&](Fault f) { return p.fault == f ? p.faultBank : -1; };
    o.flashBadBefore = bankIf(Fault::FlashBadBefore);
    o.unknownBefore = bankIf(Fault::UnknownBefore);
    o.flashBadInstead = bankIf(Fault::FlashBadInstead);
    o.unknownInstead = bankIf(Fault::UnknownInstead);
    o.joined = bankIf(Fault::Joined);
    o.readyTwice = bankIf(Fault::ReadyTwice);
    return o;
}

// Records what the operator would see, in a form the watchdog can read
// without waiting on a stuck thread.
class SoakSurface : public test::QuietSurface {
public:
    void ShowStatus(const std::string& text) override {
        // Called before the lock is taken. The mutex is not recursive, so holding it here would
        // deadlock if the base class came back into one of the overrides that lock it.
        DisplaySurface::ShowStatus(text);
        std::lock_guard lock(m_mutex);
        m_statuses.push_back(text);
    }
    void AppendLog(const std::string& line) override {
        // Runs the callback without the lock, so that it may call back into this surface. Log
        // lines are not stored.
        if (onLog) onLog(line);
    }
    // Boxes are recorded rather than shown. RunOne takes any box after an Upgrade command as a
    // refusal.
    void MessageBox(const std::string& text) override { Box("message: " + text); }
    void ErrorBox(const std::string& text) override { Box("error: " + text); }

    // Has to run before each OnUpgrade. Otherwise the outcome, statuses and bank steps of the
    // upgrade before would be taken for those of the new one.
    void Begin() {
        std::lock_guard lock(m_mutex);
        m_statuses.clear();
        m_boxes.clear();
        m_bankSteps = 0;
        m_outcome.reset();
    }
    void UpgradeEnded(UpgradeOutcome outcome) override {
        std::lock_guard lock(m_mutex);
        m_outcome = outcome;
    }
    // How the upgrade since Begin() ended, if it has.
    std::optional<UpgradeOutcome> Outcome() const {
        std::lock_guard lock(m_mutex);
        return m_outcome;
    }
    // Steps of the bank bar since Begin(): one a bank the printer programmed.
    int BankSteps() const {
        std::lock_guard lock(m_mutex);
        return m_bankSteps;
    }
    std::string LastStatus() const {
        std::lock_guard lock(m_mutex);
        return m_statuses.empty() ? std::string() : m_statuses.back();
    }
    bool Saw(const std::string& status) const {
        std::lock_guard lock(m_mutex);
        return std::find(m_statuses.begin(), m_statuses.end(), status) != m_statuses.end();
    }
    std::vector<std::string> Boxes() const {
        std::lock_guard lock(m_mutex);
        // Returns a copy, so the caller reads it after the lock is gone while other threads may
        // add to the list.
        return m_boxes;
    }
    // The last statuses, or nothing if the lock is held elsewhere.
    std::string Recent(bool mayWait = true) const {
        // The lock is created open so that the next lines can choose between waiting and trying.
        // The watchdog only tries, since the thread it reports on may be the one holding the
        // mutex.
        std::unique_lock lock(m_mutex, std::defer_lock);
        if (mayWait) {
            lock.lock();
        } else if (!lock.try_lock()) {
            return "(surface busy)";
        }
        std::string out;
        // Shows the last eight: with 11 statuses it starts at index 3. The comparison comes first
        // because the unsigned subtraction would wrap for a shorter list.
        const std::size_t from = m_statuses.size() > 8 ? m_statuses.size() - 8 : 0;
        for (std::size_t i = from; i < m_statuses.size(); ++i) out += " | " + m_statuses[i];
        for (const auto& b : m_boxes) out += " | " + b;
        return out;
    }

    // Called on the window thread for each log line.
    std::function<void(const std::string&)> onLog;

protected:
    void BarChanged(ProgressBar bar, BarCall call, const ProgressBarModel&) override {
        std::lock_guard lock(m_mutex);
        // Other calls on the bank bar, and the other bars, are ignored; RunOne compares this count
        // with Plan::Banks().
        if (bar == ProgressBar::Bank && call.kind == BarCall::StepIt) ++m_bankSteps;
    }

private:
    void Box(std::string text) {
        std::lock_guard lock(m_mutex);
        m_boxes.push_back(std::move(text));
    }

    // Mutable because the const readers lock it too.
    mutable std::mutex m_mutex;
    std::vector<std::string> m_statuses;
    std::vector<std::string> m_boxes;
    std::optional<UpgradeOutcome> m_outcome;
    int m_bankSteps = 0;
};

// Totals over the whole test. iterations and upgrades differ by the restarts: 200 runs with 30
// restarts make 230 Upgrade commands.
struct Figures {
    int iterations = 0;
    int upgrades = 0;  // Upgrade commands given
    int slowLines = 0;
    int reversed = 0;
    int pastEnd = 0;  // ranges reaching past the image's end
    long pagesAsked = 0;
    std::map<std::string, int> faults;
    int faultsTookEffect = 0;  // as the printer reported them
    std::map<std::string, int> aborts;
    int abortsTooLate = 0;  // the upgrade had ended before the moment came
    int restarts = 0;
    std::map<std::string, int> results;
};

// Keeps one tool state, surface and port for all upgrades, so that something one upgrade leaves
// behind can disturb the next and be noticed. The printers, by contrast, last for a single RunOne.
// Members are destroyed in reverse order, so the watchdog goes before anything its report reads.
class Soak {
public:
    explicit Soak(unsigned seed) : m_seed(seed), m_watchdog(UPGRADE_LIMIT) {
        s.m_wakeInterval = 100ms;  // the tool reads each answer before the next frame is due
        s.m_completionPause = 1ms;
        ConnectUpgrade(s, comm);
        // This generator fills the image and nothing else. Upgrades have their own, so the image
        // depends on the seed alone and is the same wherever a replay starts.
        std::mt19937 rng(seed);
        m_image.resize(static_cast<std::size_t>(IMAGE_PAGES) * PAGE_SIZE);
        for (auto& b : m_image) b = static_cast<std::uint8_t>(rng());
        // Both baselines are taken once all members exist and before the first upgrade, so what
        // the fixture itself holds is not reported as a leak later.
        m_baseThreads = ThreadCount();
        m_baseFds = TakeFdCensus(m_dir.Path());
    }
    ~Soak() {
        // The order matters: ask the senders to stop, release one that is inside a progress call,
        // then wait. This body runs before any member is destroyed, and the senders still use
        // those members until they have ended.
        StopSenders(s);
        surface.BeginClose();  // a sender in a progress call must not wait for this thread
        WaitForSenders(s, SETTLE_LIMIT);
    }

    void RunOne(int index, std::mt19937& rng);
    void PrintFigures(double seconds) const;
    const Figures& Counts() const { return m_figures; }

private:
    sim::SimulatedPrinter& AddPrinter(const sim::Options& options);
    // OnUpgrade is given no range, so the range reaches the tool through this file and it has to
    // be written before the command. The device really opened is the one AddPrinter sets as
    // override.
    void WriteJob(int from, int to) {
        m_dir.Write("job.ini", "file=IMG.BIN\r\nfrom=" + std::to_string(from) +
                                   "\r\nto=" + std::to_string(to) + "\r\nport=0\r\n");
    }
    bool Completed() const { return surface.Outcome() == UpgradeOutcome::Completed; }
    // The tool has stopped by itself and said why. (A worker that fails
    // clears g_busy before its status reaches the window thread.)
    bool EndedWithFailure() {
        const std::string st = surface.LastStatus();
        // The status alone does not prove an end: the two "programming" statuses also appear when
        // a stray byte comes before the 0x03, and that upgrade goes on. Hence the checks of the
        // busy flag, the phase and the senders as well.
        const bool says = st == facts::text::LINE_FAILED || st == facts::text::WRITE_FAILED || st == facts::text::READ_FAILED ||
                          st == facts::text::REOPEN_FAILED || st == facts::text::PROGRAMMING_FLASH_BAD ||
                          st == facts::text::PROGRAMMING_UNKNOWN;
        return says && !s.g_busy && s.g_phase == PHASE_IDLE && LiveSenders(s) == 0;
    }
    // A fault the tool waits on for ever: the operator has to abort.
    bool WaitsOnFault() const {
        // Here g_busy stays set, so EndedWithFailure() is false for this case and a wait for the
        // end has to ask for it separately.
        const std::string st = surface.LastStatus();
        return st == facts::text::PROGRAMMED_FLASH_BAD || st == facts::text::PROGRAMMED_UNKNOWN;
    }
    void ExpectCompletedOn(const sim::SimulatedPrinter& printer, const std::vector<std::uint8_t>& image,
                           int low, int high);
    std::string State(bool fromWatchdog = false);

    TempDir m_dir;
    // Declared after m_dir because it is built from m_dir's path, and members are built in the
    // order of declaration.
    ScopedCwd m_cwd{m_dir.Path()};
    const unsigned m_seed;
    std::vector<std::uint8_t> m_image;
    Figures m_figures;
    int m_baseThreads = 0;
    FdCensus m_baseFds;
    std::mutex m_printersMutex;  // the watchdog reads the printers
    // Held by pointer so that the reference AddPrinter returned for the first printer stays valid
    // when the restart adds a second and the vector moves its elements.
    std::vector<std::unique_ptr<sim::SimulatedPrinter>> m_printers;

public:
    UpgradeState s;
    SoakSurface surface;
    CMSComm comm;

private:
    Watchdog m_watchdog;  // last: its thread may look at everything above
};

// Starts a printer and points the port at it; a second call redirects the port while the first
// printer stays in the list. It uses EXPECT because gtest's ASSERT macros need a function that
// returns void.
sim::SimulatedPrinter& Soak::AddPrinter(const sim::Options& options) {
    auto printer = std::make_unique<sim::SimulatedPrinter>(options);
    std::string error;
    EXPECT_TRUE(printer->Start(&error)) << error;
    // The system hands out pseudo-terminal names again, so a lock file from an earlier port may
    // still exist under this one.
    test::RemoveStaleLock(printer->SlavePath());
    comm.SetDeviceOverride(printer->SlavePath());
    // Taken just for the list, after the printer has started, so the watchdog's report is not kept
    // out during the start.
    std::lock_guard lock(m_printersMutex);
    m_printers.push_back(std::move(printer));
    return *m_printers.back();
}

std::string Soak::State(bool fromWatchdog) {
    std::ostringstream out;
    out << "tool: phase " << s.g_phase.load() << ", busy " << s.g_busy.load() << ", waking "
        << s.g_wakeRunning.load() << ", sending " << s.g_sending.load() << ", senders ";
    std::unique_lock workers(s.m_workerMutex, std::defer_lock);
    // The comma expression locks and then yields true, so the test thread waits for the mutex and
    // goes in, while the watchdog goes in only if it gets the mutex at once.
    if (fromWatchdog ? workers.try_lock() : (workers.lock(), true)) {
        out << s.m_workers << " (" << s.m_blockSenders << " block)";
        workers.unlock();
    } else {
        out << "? (lock held)";
    }
    out << "; statuses" << surface.Recent(!fromWatchdog);
    std::unique_lock printers(m_printersMutex, std::defer_lock);
    // If the watchdog cannot get this mutex, the report simply has no printer lines.
    if (fromWatchdog ? printers.try_lock() : (printers.lock(), true)) {
        for (const auto& p : m_printers) {
            const sim::Status st = p->GetStatus();
            out << "\nprinter " << p->SlavePath() << ": " << p->State() << ", " << st.wakeFrames
                << " wake-up frames, " << st.blocks << " blocks, " << st.banks << " banks";
        }
    }
    return out.str();
}

void Soak::ExpectCompletedOn(const sim::SimulatedPrinter& printer,
                             const std::vector<std::uint8_t>& image, int low, int high) {
    const auto results = printer.Results();
    // Searches from the newest result back, so the latest completed upgrade is the one compared.
    const auto done = std::find_if(results.rbegin(), results.rend(),
                                   [](const sim::UpgradeResult& r) { return r.completed; });
    // Leaves just this helper on failure; RunOne carries on with its cleanup checks.
    ASSERT_NE(done, results.rend()) << "the tool completed, the printer did not; " << State();
    std::string findings;
    for (const auto& f : done->findings) findings += "\n  " + f;
    EXPECT_TRUE(done->findings.empty()) << "printer findings:" << findings;
    EXPECT_EQ(CompareFlash(done->flash, image, low, high), "");
}

// Draws the plan, sets up the files and the printer, gives the command, waits for an end or the
// abort's moment, judges the result and then checks that nothing is left over. It has no early
// return, so the cleanup at the end also runs after a failed expectation.
void Soak::RunOne(int index, std::mt19937& rng) {
    const Plan plan = MakePlan(rng);
    const std::string label = "seed " + std::to_string(m_seed) + ", upgrade " +
                              std::to_string(index) + ": " + plan.Describe();
    SCOPED_TRACE(label);
    // Armed before the printer and the tool start. The report runs on the watchdog's thread, hence
    // State(true), which does not wait for a mutex.
    m_watchdog.Arm(label, [this] { return State(true); });

    Figures& f = m_figures;
    ++f.iterations;
    ++f.faults[FaultName(plan.fault)];
    f.slowLines += plan.baud > 0;
    f.reversed += plan.from > plan.to;
    // Compares the end of the highest page with the image: for an image of 2.5 pages, High() 2
    // ends at 3 pages and counts, although page 2 is partly in the image.
    f.pastEnd += static_cast<std::size_t>(plan.High() + 1) * PAGE_SIZE > plan.imageBytes;
    f.pagesAsked += plan.High() - plan.Low() + 1;

    const std::vector<std::uint8_t> image(m_image.begin(),
                                          m_image.begin() + static_cast<std::ptrdiff_t>(plan.imageBytes));
    m_dir.Write("IMG.BIN", std::string(image.begin(), image.end()));
    WriteJob(plan.from, plan.to);
    sim::SimulatedPrinter& printer = AddPrinter(OptionsFor(plan));
    sim::SimulatedPrinter* restartPrinter = nullptr;
    surface.Begin();

    bool aborted = false;
    bool abortQueued = false;
    // This and the status are noted inside the abort, because a restart sets both anew before the
    // checks further down are reached.
    bool busyAfterAbort = false;
    std::string statusAfterAbort;
    // Called directly once the moment has come, or as a queued event within Pump. No events are
    // processed between OnAbort and the second OnUpgrade, so the new upgrade can start while the
    // old senders are still ending.
    auto abort = [&] {
        OnAbort(s, surface);
        aborted = true;
        busyAfterAbort = s.g_busy;
        statusAfterAbort = surface.LastStatus();
        if (!plan.restart) return;
        // A fresh printer: a real one hears the old upgrade's late answers at
        // the wrong line speed, a pseudo-terminal would pass them on intact.
        WriteJob(plan.restartFrom, plan.restartTo);
        // None of the plan's faults or line settings are carried over, which is why the restarted
        // upgrade is required to complete.
        sim::Options fresh;
        fresh.readyDelay = READY_DELAY;
        fresh.capture = false;
        restartPrinter = &AddPrinter(fresh);
        surface.Begin();
        ++f.upgrades;
        ++f.restarts;
        OnUpgrade(s, comm, surface);
    };
    if (plan.abortAt == AbortAt::AfterReady) {
        // The callback refers to locals of this call, so it has to be cleared before RunOne
        // returns.
        surface.onLog = [&](const std::string& line) {
            // Only the first such line counts. The restarted upgrade can log it again, and without
            // the flag that would queue a second abort.
            if (line != "115200 connected" || abortQueued) return;
            abortQueued = true;
            // Right after the event that started the block sender.
            QMetaObject::invokeMethod(&comm, abort, Qt::QueuedConnection);
        };
    }

    ++f.upgrades;
    const auto started = Clock::now();
    OnUpgrade(s, comm, surface);
    EXPECT_EQ(surface.Boxes(), std::vector<std::string>{}) << "the job was refused";
    // The flag has to be set by the time OnUpgrade returns, before any event is processed.
    EXPECT_TRUE(s.g_busy);

    std::optional<Clock::time_point> midBlockAt;
    auto momentCame = [&] {
        const auto now = Clock::now();
        switch (plan.abortAt) {
            case AbortAt::Waking: return printer.WakeFramesReceived() >= plan.abortAfter;
            case AbortAt::AfterDelay: return now - started >= std::chrono::milliseconds(plan.abortDelayMs);
            case AbortAt::MidBank: return printer.BlocksReceived() >= plan.abortAfter;
            case AbortAt::MidBlock:
                // Remembers the first time the block count is seen as reached and adds the delay:
                // 5 blocks seen at time t with a delay of 12 ms makes the moment t + 12 ms,
                // however many blocks follow.
                if (!midBlockAt && printer.BlocksReceived() >= plan.abortAfter)
                    midBlockAt = now + std::chrono::milliseconds(plan.abortDelayMs);
                return midBlockAt && now >= *midBlockAt;
            case AbortAt::Programming: {
                // Read once, so both comparisons below see the same phase even if another thread
                // changes it in between.
                const int phase = s.g_phase;
                // Both conditions are needed: the phase alone would match the first bank when the
                // second is planned, and the bank count alone would still hold after the
                // programming is over.
                return (phase == PHASE_BANK_PROGRAMMING || phase == PHASE_LAST_PROGRAMMING) &&
                       printer.GetStatus().banks >= plan.abortAtBank;
            }
            case AbortAt::AfterReady:
            case AbortAt::Never: return false;
        }
        return false;
    };
    // Includes the fault the tool waits on, since that state never ends by itself and the wait
    // would otherwise run into STEP_LIMIT.
    auto ended = [&] { return Completed() || EndedWithFailure() || WaitsOnFault(); };

    const bool moved = Pump(
        [&] {
            // If the end of the upgrade stopped the wait here, the abort would still be queued and
            // would run during a later Pump, after the result had been judged.
            if (abortQueued && !aborted) return false;  // the queued abort must run first
            return aborted || ended() || momentCame();
        },
        STEP_LIMIT);
    // An end takes precedence: if the upgrade is over when the moment comes, no abort is given and
    // it is counted as too late below.
    if (!moved) {
        ADD_FAILURE() << "no end and no abort within " << STEP_LIMIT.count() << " s; " << State();
    } else if (!aborted && !ended() && momentCame()) {
        abort();
    }
    if (moved && plan.abortAt != AbortAt::Never && !aborted) ++f.abortsTooLate;

    // The test for aborted is needed because after a restart the surface's outcome belongs to the
    // second upgrade.
    const bool completed = !aborted && Completed();
    if (!moved) {
        // reported above
    } else if (aborted) {
        ++f.aborts[AbortName(plan.abortAt)];
        ++f.results["aborted"];
        EXPECT_FALSE(busyAfterAbort) << "g_busy still set right after Abort";
        EXPECT_TRUE(statusAfterAbort == facts::text::ABORTED) << statusAfterAbort;
        if (plan.restart) {
            EXPECT_EQ(surface.Boxes(), std::vector<std::string>{}) << "Upgrade right after Abort refused";
            if (Pump([&] { return Completed() || EndedWithFailure(); }, STEP_LIMIT) && Completed()) {
                ++f.results["completed (Upgrade right after an abort)"];
                ExpectCompletedOn(*restartPrinter, image, std::min(plan.restartFrom, plan.restartTo),
                                  std::max(plan.restartFrom, plan.restartTo));
            } else {
                ADD_FAILURE() << "the Upgrade right after the abort did not complete; " << State();
            }
        } else {
            // Abort alone ends every sender, and what the printer still answers
            // changes nothing the operator sees.
            EXPECT_TRUE(Pump([&] { return LiveSenders(s) == 0; }, SETTLE_LIMIT))
                << "a sender outlived the abort; " << State();
            // The condition is never true, so this processes events for the full 50 ms and gives
            // late answers time to arrive.
            Pump([] { return false; }, 50ms);
            EXPECT_EQ(surface.LastStatus(), facts::text::ABORTED) << "a late answer changed the status";
            EXPECT_FALSE(s.g_busy);
        }
    } else if (completed) {
        ++f.results["completed"];
        EXPECT_TRUE(plan.fault != Fault::FlashBadInstead && plan.fault != Fault::UnknownInstead &&
                    plan.fault != Fault::HangUp)
            << "completed despite the fault; " << State();
        // The upgrade goes on after the stray byte, but the operator must have been told about it,
        // so the status is looked for among all those shown and not just the last.
        if (plan.fault == Fault::FlashBadBefore) {
            EXPECT_TRUE(surface.Saw(facts::text::PROGRAMMING_FLASH_BAD));
        }
        if (plan.fault == Fault::UnknownBefore) {
            EXPECT_TRUE(surface.Saw(facts::text::PROGRAMMING_UNKNOWN));
        }
        // A second 0x05 for a bank must not move the bar again: a range of 2 banks has to give 2
        // steps with that fault as without it.
        EXPECT_EQ(surface.BankSteps(), plan.Banks()) << "a bank counted twice or not at all";
        ExpectCompletedOn(printer, image, plan.Low(), plan.High());
    } else {
        const std::string status = surface.LastStatus();
        ++f.results["failed: " + StatusName(status)];
        // Banks go out from the highest down, so the last is the one holding Low(). A wrong byte
        // in place of its 0x05 ends the upgrade, while on an earlier bank the tool stays waiting;
        // the expected status differs accordingly.
        const bool lastBank = plan.faultBank == plan.LastBank();
        switch (plan.fault) {
            case Fault::FlashBadInstead:
                EXPECT_EQ(status, lastBank ? facts::text::PROGRAMMING_FLASH_BAD : facts::text::PROGRAMMED_FLASH_BAD);
                break;
            case Fault::UnknownInstead:
                EXPECT_EQ(status, lastBank ? facts::text::PROGRAMMING_UNKNOWN : facts::text::PROGRAMMED_UNKNOWN);
                break;
            case Fault::HangUp:
                // The loss can show up on the line or in a write, so either status is right.
                EXPECT_TRUE(status == facts::text::LINE_FAILED || status == facts::text::WRITE_FAILED) << status;
                break;
            // No fault, or a gentle one, has to end in completion, so reaching this point is a
            // failure in itself.
            default: ADD_FAILURE() << "failed without a fault that explains it; " << State(); break;
        }
        // This abort belongs to the handling of the fault and is not counted in the figures'
        // aborts.
        if (WaitsOnFault()) {
            EXPECT_TRUE(s.g_busy) << "waits on the printer but says it is not busy";
            OnAbort(s, surface);  // what the operator does
            EXPECT_FALSE(s.g_busy);
            EXPECT_TRUE(Pump([&] { return LiveSenders(s) == 0; }, SETTLE_LIMIT))
                << "a sender outlived the abort; " << State();
        }
    }

    // The tool is ready for the next Upgrade: nothing running, nothing held
    // but its port and the two files it keeps open by design.
    surface.onLog = nullptr;
    int tookEffect = 0;
    {
        std::lock_guard lock(m_printersMutex);
        for (const auto& p : m_printers) {
            p->Stop();
            // Adds up the faults of both printers when there was a restart.
            for (const auto& r : p->Results()) tookEffect += static_cast<int>(r.faults.size());
        }
    }
    f.faultsTookEffect += tookEffect;
    EXPECT_TRUE(Pump([&] { return LiveSenders(s) == 0; }, SETTLE_LIMIT)) << State();
    EXPECT_FALSE(s.g_busy) << State();
    EXPECT_TRUE(WaitForSenders(s, SETTLE_LIMIT)) << State();
    {
        // The sender counts belong under this mutex, as in State().
        std::lock_guard lock(s.m_workerMutex);
        EXPECT_EQ(s.m_blockSenders, 0);
    }
    {
        std::lock_guard lock(m_printersMutex);
        // Must come before the thread and descriptor counts below, which would otherwise include
        // the printers' own.
        m_printers.clear();
    }
    // At most, not exactly: fewer threads than at the start is no leak.
    EXPECT_LE(WaitForThreadsAtMost(m_baseThreads, SETTLE_LIMIT), m_baseThreads) << "a thread leaked";
    const FdCensus fds = TakeFdCensus(m_dir.Path());
    EXPECT_EQ(fds.ptmx, 0) << "a printer's line is still open";
    // After a completed upgrade the port has to be closed. After an abort or a failure the tool
    // may still hold its one port, and that includes a run whose restart completed, as completed
    // is false there.
    EXPECT_LE(fds.pts, completed ? 0 : 1) << "descriptors on pseudo-terminals";
    EXPECT_EQ(fds.portLocks, fds.pts) << "a port's lock file outlived the port";
    // Each of the two files counts as one descriptor while open, so the sum is 0, 1 or 2.
    EXPECT_EQ(fds.inDir, int{s.g_jobFile.IsOpen()} + int{s.g_programFile.IsOpen()})
        << "descriptors on the job's files";
    EXPECT_EQ(fds.other, m_baseFds.other) << [&] {
        std::string t;
        for (const auto& x : fds.otherTargets) t += " " + x;
        std::string b;
        for (const auto& x : m_baseFds.otherTargets) b += " " + x;
        return "descriptors now:" + t + "; at the start:" + b;
    }();
    // Comes last so that the waits and checks of the cleanup are still watched.
    m_watchdog.Disarm();
}

void Soak::PrintFigures(double seconds) const {
    const Figures& f = m_figures;
    std::printf("soak figures (seed %u): %d runs, %d Upgrade commands, %.1f s\n", m_seed,
                f.iterations, f.upgrades, seconds);
    std::printf("  ranges: %ld pages asked, %d from > to, %d past the image's end, %d on a slow line\n",
                f.pagesAsked, f.reversed, f.pastEnd, f.slowLines);
    std::printf("  faults planned:\n");
    for (const auto& [name, n] : f.faults) std::printf("    %-32s %d\n", name.c_str(), n);
    std::printf("  faults the printer reports as taken effect: %d\n", f.faultsTookEffect);
    // Sums the aborts that were really given; those that came too late are printed apart from
    // them.
    int aborts = 0;
    for (const auto& [name, n] : f.aborts) aborts += n;
    std::printf("  aborts: %d (%d followed by an Upgrade at once; %d planned came too late)\n", aborts,
                f.restarts, f.abortsTooLate);
    for (const auto& [name, n] : f.aborts) std::printf("    %-44s %d\n", name.c_str(), n);
    std::printf("  results:\n");
    for (const auto& [name, n] : f.results) std::printf("    %-48s %d\n", name.c_str(), n);
    std::fflush(stdout);
}

TEST(Soak, SeededFaultsAndAborts_EachUpgradeEndsExactOrLeavesTheToolReady) {
    // The fallback is an argument and so is drawn even when the variable is set. Whichever seed
    // applies is printed first, so that a run cut short can still be replayed.
    const auto seed = static_cast<unsigned>(EnvNumber("KELVANE_SOAK_SEED", std::random_device{}()));
    const auto count = static_cast<int>(EnvNumber("KELVANE_SOAK_COUNT", 200));
    const auto first = static_cast<int>(EnvNumber("KELVANE_SOAK_START", 0));
    std::printf("soak: seed %u, upgrades %d to %d (replay: KELVANE_SOAK_SEED=%u)\n", seed, first,
                first + count - 1, seed);
    std::fflush(stdout);

    const auto started = Clock::now();
    Soak soak(seed);
    // The plan depends on the seed and i alone, so starting at 57 with a count of 1 gives the same
    // plan for upgrade 57 as a run from 0. What earlier upgrades left in the shared tool state is
    // not replayed.
    for (int i = first; i < first + count; ++i) {
        // Each upgrade's own generator, so that one can be replayed alone.
        std::seed_seq seq{seed, static_cast<unsigned>(i)};
        std::mt19937 rng(seq);
        soak.RunOne(i, rng);
        // HasFailure() stays true once something has failed, and later upgrades would run on the
        // same tool state, so the loop stops at the first. The figures are still printed.
        if (HasFailure()) {
            std::printf("soak: failed at upgrade %d; replay it with KELVANE_SOAK_SEED=%u "
                        "KELVANE_SOAK_START=%d KELVANE_SOAK_COUNT=1\n",
                        i, seed, i);
            break;
        }
        if ((i - first + 1) % 100 == 0) {
            std::printf("soak: %d done\n", i - first + 1);
            std::fflush(stdout);
        }
    }
    soak.PrintFigures(std::chrono::duration<double>(Clock::now() - started).count());
    // Makes a run with a count of 0 fail instead of passing without having tested anything.
    EXPECT_GT(soak.Counts().iterations, 0);
}

}  // namespace
}  // namespace kelvane::test
