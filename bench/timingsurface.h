#pragma once
// A display surface that only takes the time: each block bar position the
// block sender sets, and each status. Cheap enough to leave the tool's own
// cost visible. The sender's positions reach it on the window thread, as
// every surface's do; what it took may be read from any thread.

#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/quietsurface.h"
#include "support.h"

namespace kelvane::bench {

struct BlockMark {
    Clock::time_point at;
    int pos = 0;
};

// Block bar positions read as block times: the time from position k to k+1
// is block k (read, summed, written, handed over); from a bank's last
// position back to 0 is the bank's turnaround (checksum out, 0x03 and 0x05
// in). A repeated position (the sender sets it again at each page, the
// reply handler and the end once more) keeps its first time. The times are
// those the positions reach the surface at, on the window thread: how the
// sender's calls get there is the surface's business, so the process runs
// (processruns.h) time blocks from the printer's side instead.
struct BlockTimes {
    std::vector<double> blockUs;
    std::vector<double> turnaroundUs;
};
inline void AddBlockTimes(const std::vector<BlockMark>& marks, BlockTimes& out) {
    bool started = false;
    int lastPos = 0;
    Clock::time_point lastAt;
    for (const BlockMark& m : marks) {
        const double us = std::chrono::duration<double, std::micro>(m.at - lastAt).count();
        if (started && m.pos == lastPos) continue;
        if (started && m.pos == lastPos + 1) out.blockUs.push_back(us);
        if (started && m.pos == 0 && lastPos > 0) out.turnaroundUs.push_back(us);
        started = true;
        lastPos = m.pos;
        lastAt = m.at;
    }
}

class TimingSurface : public test::QuietSurface {
public:
    TimingSurface() { m_marks.reserve(4096); }

    // Called on the window thread after each status, and for boxes (a box
    // means the upgrade was refused).
    std::function<void(const std::string&)> onStatus;

    std::vector<BlockMark> Marks() const {
        std::lock_guard lock(m_mutex);
        return m_marks;
    }
    std::string LastStatus() const {
        std::lock_guard lock(m_mutex);
        return m_last;
    }
    std::vector<std::string> Boxes() const {
        std::lock_guard lock(m_mutex);
        return m_boxes;
    }

    void ShowStatus(const std::string& text) override {
        m_statusText = text;
        {
            std::lock_guard lock(m_mutex);
            m_last = text;
        }
        if (onStatus) onStatus(text);
    }
    void SetBank(std::int32_t bank) override { m_bank = bank; }
    void MessageBox(const std::string& text) override { Box(text); }
    void ErrorBox(const std::string& text) override { Box(text); }

protected:
    // Runs on the window thread.
    void BarChanged(ProgressBar bar, BarCall call, const ProgressBarModel&) override {
        if (bar != ProgressBar::Block || call.kind != BarCall::Pos) return;
        const auto now = Clock::now();
        std::lock_guard lock(m_mutex);
        m_marks.push_back({now, call.value});
    }

private:
    void Box(const std::string& text) {
        {
            std::lock_guard lock(m_mutex);
            m_boxes.push_back(text);
        }
        if (onStatus) onStatus(text);
    }

    mutable std::mutex m_mutex;
    std::vector<BlockMark> m_marks;
    std::string m_last;
    std::vector<std::string> m_boxes;
};

}  // namespace kelvane::bench
