#pragma once
// What an upgrade sent to be programmed, and how it ended: the figures of
// the console's summary lines, for a service record.


#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "job/sha256.h"
#include "surface/displaysurface.h"
#include "surface/endreason.h"
#include "upgrade/lineview.h"

namespace kelvane {

class UpgradeSummary {
public:
    using Clock = std::chrono::steady_clock;

    // The upgrade starts: its time counts from here.
    void Start(Clock::time_point start) { m_start = start; }

    // Counts and hashes what goes out at 115200 baud (the image; the wake-up
    // and range frames at 9600 are no part of it), and notes when the
    // printer answered last at that speed.
    void Observe(const LineTraceEvent& event);

    // What went out at that speed: its bytes and their SHA-256 (hex).
    std::uint64_t Bytes() const { return m_bytes; }
    std::string Sha256() const;

    // The summary lines, each "summary: NAME VALUE"; the reason's last, when
    // there is one (the upgrade did not complete).
    std::vector<std::string> Lines(UpgradeOutcome outcome, EndReason reason, int banksDone,
                                   int banksInJob, Clock::time_point end) const;

private:
    Clock::time_point m_start{};
    std::optional<Clock::time_point> m_firstSent;  // the first byte at TRANSFER_BAUD
    Clock::time_point m_lastSeen{};                // the last byte either way at TRANSFER_BAUD
    LineClock m_line;                              // when the bytes sent can have left the line
    std::uint64_t m_bytes = 0;
    kelvane::Sha256 m_hash;  // of every byte sent at the transfer speed
};

}  // namespace kelvane
