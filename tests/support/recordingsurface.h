#pragma once
// A display surface that records every call, in order, for tests to assert
// on. The block sender's progress bar calls reach it on the window thread;
// what it recorded may be read from any thread.

#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "protocolfacts.h"
#include "serial/cmscomm.h"
#include "surface/displaysurface.h"

namespace kelvane::test {

class RecordingSurface : public DisplaySurface {
public:
    // One line per call, e.g. "status: 编程中...", "bank: 1", "log: printer opened",
    // "range block 64", "step bank 1", "pos block 16", "stepit bank",
    // "message: ...", "error: ...", "show", "refresh" (a bar call as it was
    // asked for; Position and Range say what the bar shows).
    std::vector<std::string> Calls() const;
    // Only the calls that start with `prefix`.
    std::vector<std::string> Calls(const std::string& prefix) const;
    std::vector<std::string> Log() const { return Calls("log: "); }
    std::vector<std::string> Statuses() const { return Calls("status: "); }
    std::string LastStatus() const;
    int Position(ProgressBar bar) const;
    int Range(ProgressBar bar) const;
    // How the upgrades ended, in order; not among Calls().
    std::vector<UpgradeOutcome> Outcomes() const;
    // The last upgrade ended as completed, and the status and the port show it.
    bool EndedComplete(const CMSComm& comm) const {
        const auto outcomes = Outcomes();
        return !outcomes.empty() && outcomes.back() == UpgradeOutcome::Completed &&
               LastStatus() == facts::text::COMPLETE && !comm.PortOpen();
    }

    // Waits until `done` holds over the recorded calls or the timeout passes.
    bool WaitFor(const std::function<bool(const std::vector<std::string>&)>& done,
                 int timeoutMs = 10000) const;
    // Waits until a call equal to `line` has been recorded.
    bool WaitForCall(const std::string& line, int timeoutMs = 10000) const;

    void ShowStatus(const std::string& text) override;
    void SetBank(std::int32_t bank) override;
    void ShowFields() override;
    void RefreshFields() override;
    void AppendLog(const std::string& line) override;
    void MessageBox(const std::string& text) override;
    void ErrorBox(const std::string& text) override;
    void UpgradeEnded(UpgradeOutcome outcome) override;

    // Controls as the dialog's would hold them.
    std::string shownStatus;
    int shownBank = 0;
    std::string shownProgramFile, shownJobFile;

protected:
    void BarChanged(ProgressBar bar, BarCall call, const ProgressBarModel& before) override;

private:
    void Record(std::string line);

    mutable std::mutex m_mutex;
    mutable std::condition_variable m_cv;
    std::vector<std::string> m_calls;
    std::vector<UpgradeOutcome> m_outcomes;
    // Copies of the bars, for readers on other threads.
    ProgressBarModel m_block, m_bankBar;
};

}  // namespace kelvane::test
