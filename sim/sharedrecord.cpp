/*
 * Each mutator edits through Change, which holds the mutex for the edit and notifies after
 * releasing it, so a counter and the list behind it move together. Getters copy out under the same
 * lock, so a caller's snapshot stays fixed while later changes go on. WaitUntil sleeps on those
 * notifications and tests the status alone.
 */
#include "sim/sharedrecord.h"

#include <algorithm>

namespace kelvane::sim {

void SharedRecord::SetPhase(Phase phase, int bank) {
    Change([&] {
        m_status.phase = phase;
        m_status.bank = bank;
    });
}

void SharedRecord::SetLineBaud(int baud) {
    Change([&] { m_status.lineBaud = baud; });
}

void SharedRecord::SetAdapterHeld(std::size_t bytes) {
    Change([&] { m_status.adapterHeld = bytes; });
}

void SharedRecord::AddReceived(const std::uint8_t* data, std::size_t size, int baud, bool keep) {
    Change([&] {
        m_status.bytesReceived += size;
        // bytesReceived has already grown, so it also counts bytes that are not captured.
        if (!keep) return;
        m_received.reserve(m_received.size() + size);
        for (std::size_t i = 0; i < size; ++i) m_received.push_back({data[i], baud});
    });
}

void SharedRecord::AddWrite(const std::vector<std::uint8_t>& bytes) {
    Change([&] {
        // Stores how many bytes had come in by then, which places the write within the received
        // stream.
        m_writes.push_back({bytes, m_status.bytesReceived});
        m_status.bytesSent += bytes.size();
    });
}

void SharedRecord::CountWakeFrame() {
    Change([&] { ++m_status.wakeFrames; });
}

void SharedRecord::CountBlock() {
    Change([&] { ++m_status.blocks; });
}

void SharedRecord::CountBank() {
    Change([&] { ++m_status.banks; });
}

void SharedRecord::AddFinding(const std::string& text) {
    Change([&] {
        m_findings.push_back(text);
        ++m_status.findings;
    });
}

void SharedRecord::AddResult(UpgradeResult result) {
    Change([&] {
        m_results.push_back(std::move(result));
        // Set under the same lock as the list, so a waiter that sees n upgrades finds n results.
        m_status.upgrades = static_cast<int>(m_results.size());
    });
}

void SharedRecord::EnsureFlash(std::size_t bytes) {
    Change([&] {
        if (m_flash.size() < bytes) m_flash.resize(bytes, 0xFF);
    });
}

void SharedRecord::Program(std::size_t offset, const std::vector<std::uint8_t>& data) {
    Change([&] {
        // 16384 bytes at offset 32768 grow an empty flash to 49152, with the gap below left at
        // 0xFF.
        if (m_flash.size() < offset + data.size()) m_flash.resize(offset + data.size(), 0xFF);
        std::copy(data.begin(), data.end(), m_flash.begin() + static_cast<std::ptrdiff_t>(offset));
    });
}

std::vector<std::uint8_t> SharedRecord::Flash() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_flash;
}

Status SharedRecord::GetStatus() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_status;
}

bool SharedRecord::WaitUntil(const std::function<bool(const Status&)>& condition,
                             std::chrono::milliseconds timeout) const {
    std::unique_lock<std::mutex> lock(m_mutex);
    // The condition runs with the mutex held, so it must not call back into this record. One that
    // already holds returns true at once; on timeout its last value is returned.
    return m_changed.wait_for(lock, timeout, [&] { return condition(m_status); });
}

std::vector<UpgradeResult> SharedRecord::Results() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_results;
}

std::vector<std::string> SharedRecord::Findings() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_findings;
}

std::vector<ReceivedByte> SharedRecord::Received() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_received;
}

std::vector<SentWrite> SharedRecord::Writes() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_writes;
}

}  // namespace kelvane::sim
