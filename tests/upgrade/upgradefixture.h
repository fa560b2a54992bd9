#pragma once
// An upgrade as it runs: a fresh upgrade state, the recording surface, a
// real port and the simulated printer on a pseudo-terminal, in a temporary
// working directory with a job file and an image.

#include <QTest>

#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "eventpump.h"
#include "protocolfacts.h"
#include "recordingsurface.h"
#include "serial/cmscomm.h"
#include "sim/simulatedprinter.h"
#include "stalelock.h"
#include "tempdir.h"
#include "upgrade/upgrade.h"

namespace kelvane::test {

using namespace std::chrono_literals;

// A distinct byte pattern per block, so order and offsets show.
inline std::vector<std::uint8_t> MakeImage(std::size_t bytes) {
    std::vector<std::uint8_t> image(bytes);
    for (std::size_t i = 0; i < bytes; ++i)
        image[i] = static_cast<std::uint8_t>((i / BLOCK_SIZE) * 37 + (i % BLOCK_SIZE) * 3 + 1);
    return image;
}

// The bytes the tool must send at 115200 for pages low..high.
inline std::vector<std::uint8_t> ExpectedTransfer(const std::vector<std::uint8_t>& image, int low,
                                                  int high) {
    return facts::Transfer(image, low, high);
}

inline constexpr std::chrono::milliseconds TEST_WAKE_INTERVAL{100};

class UpgradeFixture : public ::testing::Test {
public:
    UpgradeFixture() : m_cwd(dir.Path()) {
        // Shorter than the product's, yet long enough under a sanitizer on a
        // loaded machine that the tool has read the printer's answer before
        // the next wake-up frame is due (the printer would take that frame for
        // the range frame). The printer's ready byte comes 100 ms after the
        // switch to 115200, well clear of it.
        s.m_wakeInterval = TEST_WAKE_INTERVAL;
        s.m_completionPause = 10ms;
        ConnectUpgrade(s, comm);
    }

    ~UpgradeFixture() override {
        StopSenders(s);
        surface.BeginClose();  // a sender in a progress call must not wait for this thread
        EXPECT_TRUE(WaitForSenders(s, 10s)) << "a sender did not end";
        for (const int fd : m_handedFds) ::close(fd);
    }

    // A sealed file in memory holding `bytes`, as the process that starts
    // one upgrade per printer hands the job over; -1 if none could be made.
    int HandedFile(const std::string& bytes) {
        const int fd = ::memfd_create("handed", MFD_CLOEXEC | MFD_ALLOW_SEALING);
        if (fd < 0) return -1;
        m_handedFds.push_back(fd);
        if (::write(fd, bytes.data(), bytes.size()) != static_cast<ssize_t>(bytes.size())) return -1;
        ::fcntl(fd, F_ADD_SEALS, F_SEAL_SHRINK | F_SEAL_GROW | F_SEAL_WRITE | F_SEAL_SEAL);
        return fd;
    }
    // A descriptor that is no file: the read end of a pipe.
    int HandedPipe() {
        int ends[2];
        if (::pipe2(ends, O_CLOEXEC) != 0) return -1;
        m_handedFds.push_back(ends[0]);
        m_handedFds.push_back(ends[1]);
        return ends[0];
    }

    void WriteJob(int from, int to, const std::string& name = "IMG.BIN") {
        dir.Write("job.ini", "file=" + name + "\r\nfrom=" + std::to_string(from) +
                                 "\r\nto=" + std::to_string(to) + "\r\nport=0\r\n");
    }
    void WriteImage(const std::vector<std::uint8_t>& image, const std::string& name = "IMG.BIN") {
        dir.Write(name, std::string(image.begin(), image.end()));
    }

    sim::SimulatedPrinter& StartPrinter(sim::Options options = {}) {
        printers.push_back(std::make_unique<sim::SimulatedPrinter>(options));
        std::string error;
        EXPECT_TRUE(printers.back()->Start(&error)) << error;
        test::RemoveStaleLock(printers.back()->SlavePath());
        comm.SetDeviceOverride(printers.back()->SlavePath());
        return *printers.back();
    }

    // Runs the event loop until `done` holds.
    static bool RunUntil(const std::function<bool()>& done, std::chrono::milliseconds timeout = 20s) {
        return Pump(done, timeout);
    }
    bool RunUntilStatus(const char* status, std::chrono::milliseconds timeout = 20s) {
        return RunUntil([&] { return surface.LastStatus() == status; }, timeout);
    }
    // Completed: told so, the status shown and the port closed.
    bool RunToCompletion(std::chrono::milliseconds timeout = 20s) {
        return RunUntil([&] { return surface.EndedComplete(comm); }, timeout);
    }

    // Bytes the printer received at one speed.
    static std::vector<std::uint8_t> At(const sim::SimulatedPrinter& p, int baud) {
        std::vector<std::uint8_t> out;
        for (const auto& r : p.Received())
            if (r.baud == baud) out.push_back(r.value);
        return out;
    }

    // What went on, for a failure message.
    std::string Describe(const sim::SimulatedPrinter& p) const {
        std::string out = "printer: " + p.State() + "\nreceived:";
        for (const auto& r : p.Received()) {
            char buf[24];
            std::snprintf(buf, sizeof buf, " %02X@%d", r.value, r.baud);
            out += buf;
            if (out.size() > 600) break;
        }
        out += "\nfindings:";
        for (const auto& f : p.Findings()) out += "\n  " + f;
        out += "\nsurface:";
        const auto calls = surface.Calls();
        for (std::size_t i = calls.size() > 40 ? calls.size() - 40 : 0; i < calls.size(); ++i)
            if (calls[i] != "show") out += "\n  " + calls[i];
        return out;
    }

    TempDir dir;
    ScopedCwd m_cwd;
    UpgradeState s;
    RecordingSurface surface;
    std::vector<std::unique_ptr<sim::SimulatedPrinter>> printers;
    CMSComm comm;
    std::vector<int> m_handedFds;
};

}  // namespace kelvane::test
