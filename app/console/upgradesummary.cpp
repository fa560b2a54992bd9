#include "app/console/upgradesummary.h"

#include <algorithm>
#include <cstdio>

#include "app/console/consolelines.h"

namespace kelvane {

namespace {

constexpr double BYTES_PER_KIB = 1024.0;

std::string Formatted(const char* format, double value) {
    char buf[64];
    std::snprintf(buf, sizeof buf, format, value);
    return buf;
}

double Seconds(UpgradeSummary::Clock::duration d) {
    return std::chrono::duration<double>(d).count();
}

}  // namespace

void UpgradeSummary::Observe(const LineTraceEvent& event) {
    if (event.baud != TRANSFER_BAUD) return;
    const bool sent = event.direction == LineTraceEvent::Direction::Sent;
    if (!sent && !m_firstSent) return;  // the ready byte before the first block
    m_lastSeen = event.at;
    if (!sent) return;
    if (!m_firstSent) m_firstSent = event.at;
    m_line.Written(static_cast<std::int64_t>(event.bytes.size()), event.baud, event.at);
    m_bytes += event.bytes.size();
    m_hash.Add(event.bytes.data(), event.bytes.size());
}

std::string UpgradeSummary::Sha256() const {
    // The digest of what was sent so far: a copy finishes, the sum goes on.
    kelvane::Sha256 copy = m_hash;
    return copy.Hex();
}

std::vector<std::string> UpgradeSummary::Lines(UpgradeOutcome outcome, EndReason reason,
                                               int banksDone, int banksInJob,
                                               Clock::time_point end) const {
    // The rate counts from the first block to the printer's last answer, so
    // neither the wake-up nor the pause after the end lowers it; the
    // printer's programming time is in it, as it is in every upgrade. An
    // upgrade that ended before its last bytes had left the line (they were
    // in the port's buffers) counts until they can have: a write is traced
    // when the port takes it, not when the line has carried it.
    const double sending =
        m_firstSent ? Seconds(std::max(m_lastSeen, m_line.Free()) - *m_firstSent) : 0.0;
    const double rate = sending > 0 ? static_cast<double>(m_bytes) / BYTES_PER_KIB / sending : 0.0;
    std::vector<std::string> lines = {
        SummaryLine(SUMMARY_OUTCOME, OutcomeName(outcome)),
        SummaryLine(SUMMARY_BANKS, BanksCount(banksDone, banksInJob)),
        SummaryLine(SUMMARY_BYTES, std::to_string(m_bytes)),
        SummaryLine(SUMMARY_TIME, Formatted("%.1f s", Seconds(end - m_start))),
        SummaryLine(SUMMARY_RATE, Formatted("%.1f KiB/s", rate)),
        SummaryLine(SUMMARY_SHA256, Sha256()),
    };
    if (const std::string code = ReasonCode(reason); !code.empty())
        lines.push_back(SummaryLine(SUMMARY_REASON, code));
    return lines;
}

}  // namespace kelvane
