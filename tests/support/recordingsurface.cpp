/*
 * Writes surface calls down as lines of text, so that tests can check what was called and in which
 * order. The overrides append under m_mutex and then wake the waiters on m_cv; the readers return
 * copies taken under the same mutex. How upgrades ended goes to a list of its own. The mutex is
 * not recursive, so no method may call Record or a reader while holding it.
 */
#include "recordingsurface.h"

#include <algorithm>
#include <chrono>

namespace kelvane::test {

namespace {
const char* Name(ProgressBar bar) { return bar == ProgressBar::Block ? "block" : "bank"; }
}  // namespace

void RecordingSurface::Record(std::string line) {
    {
        std::lock_guard lock(m_mutex);
        m_calls.push_back(std::move(line));
    }
    m_cv.notify_all();
}

std::vector<std::string> RecordingSurface::Calls() const {
    std::lock_guard lock(m_mutex);
    return m_calls;
}

// Filters a copy, so the mutex is free meanwhile. Searching backwards from position 0 can match
// only at the start of a line.
std::vector<std::string> RecordingSurface::Calls(const std::string& prefix) const {
    std::vector<std::string> out;
    for (const auto& c : Calls())
        if (c.rfind(prefix, 0) == 0) out.push_back(c);
    return out;
}

// The 8 characters cut off are the prefix "status: ".
std::string RecordingSurface::LastStatus() const {
    const auto s = Statuses();
    return s.empty() ? std::string() : s.back().substr(8);
}

int RecordingSurface::Position(ProgressBar bar) const {
    std::lock_guard lock(m_mutex);
    return (bar == ProgressBar::Block ? m_block : m_bankBar).Pos();
}

int RecordingSurface::Range(ProgressBar bar) const {
    std::lock_guard lock(m_mutex);
    return (bar == ProgressBar::Block ? m_block : m_bankBar).Range();
}

// The predicate runs with m_mutex held, so it must judge by the list it is given: calling Calls()
// or LastStatus() from it would lock the mutex twice. It is tested before the first wait, so calls
// recorded earlier count too.
bool RecordingSurface::WaitFor(const std::function<bool(const std::vector<std::string>&)>& done,
                               int timeoutMs) const {
    std::unique_lock lock(m_mutex);
    return m_cv.wait_for(lock, std::chrono::milliseconds(timeoutMs),
                         [&] { return done(m_calls); });
}

bool RecordingSurface::WaitForCall(const std::string& line, int timeoutMs) const {
    return WaitFor(
        [&](const std::vector<std::string>& calls) {
            for (const auto& c : calls)
                if (c == line) return true;
            return false;
        },
        timeoutMs);
}

void RecordingSurface::ShowStatus(const std::string& text) {
    Record("status: " + text);
    DisplaySurface::ShowStatus(text);
}

void RecordingSurface::SetBank(std::int32_t bank) {
    Record("bank: " + std::to_string(bank));
    DisplaySurface::SetBank(bank);
}

void RecordingSurface::ShowFields() {
    {
        std::lock_guard lock(m_mutex);
        shownStatus = m_statusText;
        shownBank = m_bank;
        shownProgramFile = m_programFile;
        shownJobFile = m_jobFile;
        // Added here and not through Record, which would lock the mutex again. Whoever sees "show"
        // finds the four fields filled.
        m_calls.push_back("show");
    }
    m_cv.notify_all();
}

void RecordingSurface::RefreshFields() {
    {
        std::lock_guard lock(m_mutex);
        m_statusText = shownStatus;
        m_bank = shownBank;
        m_programFile = shownProgramFile;
        m_jobFile = shownJobFile;
    }
    Record("refresh");
}

void RecordingSurface::AppendLog(const std::string& line) { Record("log: " + line); }

void RecordingSurface::BarChanged(ProgressBar bar, BarCall call, const ProgressBarModel&) {
    std::string line;
    switch (call.kind) {
        case BarCall::Range: line = "range "; break;
        case BarCall::Step: line = "step "; break;
        case BarCall::Pos: line = "pos "; break;
        case BarCall::StepIt: line = "stepit "; break;
    }
    line += Name(bar);
    if (call.kind != BarCall::StepIt) line += " " + std::to_string(call.value);
    {
        // The line has the value asked for, the copy what the bar holds: position 70 in a range of
        // 64 is recorded as "pos block 70", while Position gives 64. Both change under one lock,
        // so a waiter that sees the line never reads an older bar.
        std::lock_guard lock(m_mutex);
        (bar == ProgressBar::Block ? m_block : m_bankBar) = Bar(bar);
        m_calls.push_back(std::move(line));
    }
    m_cv.notify_all();
}

void RecordingSurface::UpgradeEnded(UpgradeOutcome outcome) {
    {
        std::lock_guard lock(m_mutex);
        m_outcomes.push_back(outcome);
    }
    m_cv.notify_all();
}

std::vector<UpgradeOutcome> RecordingSurface::Outcomes() const {
    std::lock_guard lock(m_mutex);
    return m_outcomes;
}

void RecordingSurface::MessageBox(const std::string& text) { Record("message: " + text); }
void RecordingSurface::ErrorBox(const std::string& text) { Record("error: " + text); }

}  // namespace kelvane::test
