#pragma once
// What the printer's thread publishes to the others: counters, captures,
// findings, results and the flash, under one lock, with a condition
// variable that wakes waiters on every change.

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "sim/simulatedprinter.h"

namespace kelvane::sim {

class SharedRecord {
public:
    void SetPhase(Phase phase, int bank);
    void SetLineBaud(int baud);
    void SetAdapterHeld(std::size_t bytes);
    void AddReceived(const std::uint8_t* data, std::size_t size, int baud, bool keep);
    void AddWrite(const std::vector<std::uint8_t>& bytes);
    void CountWakeFrame();
    void CountBlock();
    void CountBank();
    void AddFinding(const std::string& text);
    void AddResult(UpgradeResult result);

    // The flash grows to `bytes` (erased, 0xFF) when smaller.
    void EnsureFlash(std::size_t bytes);
    void Program(std::size_t offset, const std::vector<std::uint8_t>& data);
    std::vector<std::uint8_t> Flash() const;

    Status GetStatus() const;
    bool WaitUntil(const std::function<bool(const Status&)>& condition,
                   std::chrono::milliseconds timeout) const;
    std::vector<UpgradeResult> Results() const;
    std::vector<std::string> Findings() const;
    std::vector<ReceivedByte> Received() const;
    std::vector<SentWrite> Writes() const;

private:
    template <class F>
    void Change(F&& change) {
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            change();
        }
        m_changed.notify_all();
    }

    mutable std::mutex m_mutex;
    mutable std::condition_variable m_changed;
    Status m_status;
    std::vector<ReceivedByte> m_received;
    std::vector<SentWrite> m_writes;
    std::vector<std::string> m_findings;
    std::vector<UpgradeResult> m_results;
    std::vector<std::uint8_t> m_flash;
};

}  // namespace kelvane::sim
