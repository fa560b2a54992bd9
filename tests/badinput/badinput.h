#pragma once
// Bad inputs, one table row at a time: what the operator sees, and that the
// tool is still ready for the next Upgrade afterwards.

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "../soak/soaksupport.h"
#include "../upgrade/upgradefixture.h"
#include "job/lockedfile.h"

namespace kelvane::test {

inline std::string Box(const char* text) { return std::string("message: ") + text; }
inline std::string MissingKey(const char* key) {
    return std::string("message: ini文件缺少") + key + "项，请检查ini文件!";
}

// Public: the rows of the tables arrange their input through it.
class BadInput : public UpgradeFixture {
public:
    BadInput() {
        s.m_completionPause = 1ms;
    }

    // Empties the working directory (which itself stays) and lets go of
    // anything a row held.
    void ClearDir() {
        held.clear();
        for (const auto& entry : std::filesystem::directory_iterator(dir.Path())) {
            ::chmod(entry.path().c_str(), 0700);
            std::filesystem::remove_all(entry.path());
        }
    }

    // Upgrade must return at once whatever it is given: a FIFO or a device
    // that blocked on open would hang the window.
    void GuardedUpgrade(const std::string& row) {
        Watchdog guard(20s);
        guard.Arm("Upgrade with " + row, nullptr);
        OnUpgrade(s, comm, surface);
        guard.Disarm();
    }

    // The message and error boxes shown since call number `from`.
    std::vector<std::string> BoxesSince(std::size_t from) const {
        const auto calls = surface.Calls();
        std::vector<std::string> out;
        for (std::size_t i = from; i < calls.size(); ++i)
            if (calls[i].rfind("message: ", 0) == 0 || calls[i].rfind("error: ", 0) == 0)
                out.push_back(calls[i]);
        return out;
    }

    bool Completed() const { return surface.EndedComplete(comm); }

    // The last upgrade the printer saw completed cleanly with pages low..high
    // of `image` in its flash.
    void ExpectFlashed(sim::SimulatedPrinter& printer, const std::vector<std::uint8_t>& image,
                       int low, int high) {
        ASSERT_TRUE(printer.WaitForUpgrades(1, 5s)) << Describe(printer);
        const auto result = printer.Results().back();
        EXPECT_TRUE(result.clean) << Describe(printer);
        EXPECT_EQ(CompareFlash(result.flash, image, low, high), "");
    }

    // Ends whatever still runs the way the operator would (Abort), then checks
    // that nothing is left running and that a clean upgrade completes.
    void ExpectReadyForNextUpgrade() {
        if (s.g_busy || s.g_phase != PHASE_IDLE) OnAbort(s, surface);
        EXPECT_FALSE(s.g_busy);
        EXPECT_TRUE(Pump([&] { return LiveSenders(s) == 0; }, 10s)) << "a sender did not end";
        EXPECT_TRUE(WaitForSenders(s, 10s));

        ClearDir();
        const auto image = MakeImage(2 * PAGE_SIZE);
        WriteImage(image, "CLEAN.BIN");
        WriteJob(0, 1, "CLEAN.BIN");
        auto& printer = StartPrinter();
        const std::size_t mark = surface.Calls().size();
        OnUpgrade(s, comm, surface);
        EXPECT_EQ(BoxesSince(mark), std::vector<std::string>{});
        ASSERT_TRUE(Pump([&] { return Completed(); }, 20s))
            << "the next upgrade did not complete; " << Describe(printer);
        ExpectFlashed(printer, image, 0, 1);
    }

    // One row of a table: `arrange` fills the emptied working directory, then
    // the Upgrade runs. With a `box`, that one box is shown and nothing is left
    // running or open; without, a printer takes a clean run that puts pages
    // low..high of `image` in its flash. Either way the tool is then ready for
    // the next Upgrade. Callers wrap it in ASSERT_NO_FATAL_FAILURE.
    void RunRow(const std::string& what, const std::string& box,
                const std::function<void()>& arrange, const std::vector<std::uint8_t>& image,
                int low, int high) {
        ClearDir();
        arrange();
        sim::SimulatedPrinter* printer = box.empty() ? &StartPrinter() : nullptr;

        const std::size_t mark = surface.Calls().size();
        GuardedUpgrade(what);
        const auto boxes = BoxesSince(mark);
        if (!box.empty()) {
            ASSERT_EQ(boxes.size(), 1u);
            EXPECT_EQ(boxes[0], box);
            EXPECT_FALSE(s.g_busy);
            EXPECT_EQ(LiveSenders(s), 0);
            EXPECT_FALSE(s.g_programFile.IsOpen());
            EXPECT_EQ(std::string(ReasonCode(s.m_endReason)), "job-refused");
        } else {
            EXPECT_EQ(boxes, std::vector<std::string>{});
            ASSERT_TRUE(Pump([&] { return Completed(); }, 20s)) << Describe(*printer);
            ExpectFlashed(*printer, image, low, high);
        }
        ExpectReadyForNextUpgrade();
    }

    // Files a row keeps open (locked) while the Upgrade runs.
    std::vector<std::unique_ptr<LockedFile>> held;
};

}  // namespace kelvane::test
