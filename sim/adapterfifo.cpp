#include "sim/adapterfifo.h"

#include <algorithm>
#include <cstdio>

namespace kelvane::sim {
namespace {

// Ten bits a byte: start, eight data bits, stop; rounded up, so that a byte
// never leaves sooner than the wire allows. At a speed we do not know there
// is nothing to go by, and the byte is taken to leave at once.
std::chrono::nanoseconds ByteTime(int baud) {
    if (baud <= 0) return std::chrono::nanoseconds(0);
    return std::chrono::nanoseconds((10'000'000'000LL + baud - 1) / baud);
}

// To 10 microseconds, and never as nothing: it was too early.
std::string Millis(std::chrono::nanoseconds span) {
    const long long tens = std::max<long long>(1, (span.count() + 5000) / 10000);
    char text[32];
    std::snprintf(text, sizeof text, "%lld.%02lld ms", tens / 100, tens % 100);
    return text;
}

std::string Garbled(std::size_t count, const LineSample& from, const LineSample& to,
                    std::chrono::nanoseconds early) {
    const bool one = count == 1;
    return std::to_string(count) + (one ? " byte" : " bytes") + " garbled: the line changed from " +
           from.Describe() + " to " + to.Describe() + " " + Millis(early) + " before " +
           (one ? "it" : "they") + " had left the adapter's FIFO";
}

}  // namespace

AdapterFifo::AdapterFifo(std::size_t capacity)
    // Fed a quarter of the FIFO at a time, as by USB packets, rather than
    // byte by byte: the wire stays busy without a wake-up for every byte.
    : m_capacity(capacity), m_refill(std::max<std::size_t>(1, capacity / 4)) {}

void AdapterFifo::DropLeft(Clock::time_point now) {
    while (!m_leaving.empty() && m_leaving.front() <= now) m_leaving.pop_front();
}

std::optional<std::string> AdapterFifo::Take(std::size_t count, const LineSample& entered,
                                             const LineSample& line, Clock::time_point now) {
    std::size_t garbled = 0;
    Clock::time_point lastOut{};
    LineSample from = entered;
    if (line != m_line) {
        // Whatever had not left by the last look may still have been in the
        // FIFO when the settings changed.
        DropLeft(m_seenAt);
        garbled = m_leaving.size();
        if (garbled > 0) lastOut = m_leaving.back();
        from = m_line;
        m_before = m_line;
        m_changedAt = m_seenAt;
        m_changeCaught = false;
        m_line = line;
        m_leaving.clear();
    } else {
        DropLeft(now);
    }
    m_seenAt = now;

    if (count > 0 && entered == m_line) {
        Clock::time_point out = m_leaving.empty() ? now : std::max(now, m_leaving.back());
        for (std::size_t i = 0; i < count; ++i) {
            out += ByteTime(entered.baud);
            m_leaving.push_back(out);
        }
    } else if (count > 0 && !m_changeCaught) {
        // They went in before the line became what it is now, so the change
        // caught them in the FIFO, behind what it held. Had it already been
        // reported, they came after what it caught: still waiting for room,
        // they were never in the FIFO.
        const Clock::time_point start = garbled > 0 ? std::max(now, lastOut) : now;
        lastOut = start + ByteTime(entered.baud) * static_cast<long long>(count);
        if (garbled == 0) from = entered;
        garbled += count;
    }
    if (garbled == 0) return std::nullopt;
    m_changeCaught = true;
    return Garbled(garbled, from, m_line, lastOut - m_changedAt);
}

std::optional<std::string> AdapterFifo::Look(const LineSample& line, Clock::time_point now) {
    return Take(0, line, line, now);
}

}  // namespace kelvane::sim
