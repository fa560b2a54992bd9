// Feeds the printer reply handler arbitrary receive events in every phase,
// through a real control on a pseudo-terminal (nobody answers on it).
//
// Input: byte 0 picks the phase, byte 1 the job's top page; then events,
// each a length byte and that many bytes. Each event is copied into a buffer
// of exactly its size plus the terminating zero, so a read past it is caught
// by AddressSanitizer. After every event at most one block sender may live.
#include <fcntl.h>
#include <pty.h>
#include <unistd.h>

#include <QCoreApplication>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>

#include "tests/support/quietsurface.h"
#include "serial/cmscomm.h"
#include "upgrade/upgrade.h"
#include "upgrade/upgradestate.h"

namespace {

using namespace std::chrono_literals;
using namespace kelvane;

// Counts what matters; the progress bar calls come from the block sender.
class CountingSurface : public test::QuietSurface {
public:
    void AppendLog(const std::string& line) override {
        if (line == "115200 connected") ++connected;
    }

    std::atomic<int> connected{0};
};

int g_argc = 1;
char g_name[] = "fuzz_reply";
char* g_argv[] = {g_name, nullptr};

struct World {
    World() {
        char slave[128] = {};
        int slaveFd = -1;
        if (::openpty(&master, &slaveFd, slave, nullptr, nullptr) != 0) __builtin_trap();
        ::close(slaveFd);
        ::fcntl(master, F_SETFL, ::fcntl(master, F_GETFL) | O_NONBLOCK);
        comm.SetDeviceOverride(slave);
        s.m_completionPause = 0ms;
        s.g_comm = &comm;
        s.g_surface = &surface;
    }
    // What the tool wrote is thrown away, so the pseudo-terminal never fills.
    void Drain() {
        char sink[4096];
        while (::read(master, sink, sizeof sink) > 0) {
        }
    }

    // First: the port's and the surface's notifiers need its event loop.
    QCoreApplication app{g_argc, g_argv};
    int master = -1;
    CMSComm comm;
    CountingSurface surface;
    UpgradeState s;
};

World& TheWorld() {
    static World* world = new World;  // lives to the end of the process
    return *world;
}

// The senders' progress calls run on this thread, so it keeps handling
// events while it waits for them to end.
void Settle(World& w) {
    const auto until = std::chrono::steady_clock::now() + 10s;
    QCoreApplication::processEvents();
    while (!WaitForSenders(w.s, 1ms)) {
        if (std::chrono::steady_clock::now() > until) __builtin_trap();  // a sender that never ends
        QCoreApplication::processEvents();
    }
    QCoreApplication::processEvents();
    w.Drain();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 2) return 0;
    World& w = TheWorld();
    UpgradeState& s = w.s;
    s.g_phase = data[0] % (PHASE_LAST_PROGRAMMING + 1);
    s.g_highPage = data[1] % 32;
    s.g_lowPage = s.g_highPage / 2;
    s.g_fromPage = s.g_highPage;
    s.g_toPage = s.g_lowPage;
    s.m_plan = SendPlan(s.g_fromPage, s.g_toPage);
    s.g_busy = s.g_phase != PHASE_IDLE;
    s.g_pagesDone = 0;
    s.g_blockInBank = 0;

    std::size_t at = 2;
    while (at < size) {
        const std::size_t length = std::min<std::size_t>(data[at], size - at - 1);
        ++at;
        std::unique_ptr<char[]> text(new char[length + 1]);
        std::memcpy(text.get(), data + at, length);
        text[length] = '\0';
        at += length;

        const int before = w.surface.connected;
        try {
            OnPrinterReply(s, text.get());
        } catch (const DispatchError&) {
            // The port could not be switched; the handler ends there, as in
            // the product.
        }
        if (w.surface.connected - before > 1) __builtin_trap();  // a second block sender
        if (LiveSenders(s) > 1) __builtin_trap();
        // The block sender finds no image open and ends at once.
        Settle(w);
    }

    StopSenders(s);
    s.g_sending = 0;
    s.g_busy = false;
    Settle(w);
    if (w.comm.PortOpen()) w.comm.SetPortOpen(false);
    return 0;
}
