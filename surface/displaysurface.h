#pragma once
// The display surface: everything the upgrade shows goes through these
// operations, and each upgrade ends with one report of how it ended. The
// window and the console front end implement it.
//
// Threading: the progress bar operations (SetRange, SetStep, SetPos, StepIt)
// may be called from any thread, and take effect on the window thread (the
// thread that made the surface) in the order they were made. From another
// thread they are handed over without waiting and without waking the window
// thread: they take effect at its next RunHandedOver() (the upgrade runs it
// with each event of the port, and each of the block sender's writes brings
// one) or when something posted wakes it. On the window thread they take
// effect at once, after those handed over before. Every other operation is
// called on the window thread only.

#include <cstdint>
#include <functional>
#include <string>
#include <utility>

#include "surface/logsink.h"
#include "surface/progressbarmodel.h"
#include "surface/windowthreadcalls.h"

namespace kelvane {

enum class ProgressBar { Block, Bank };

// A progress bar operation, as it was asked for.
struct BarCall {
    enum Kind { Range, Step, Pos, StepIt };
    Kind kind;
    int value = 0;  // the range, step or position; 0 for StepIt
};

// How an upgrade ended.
enum class UpgradeOutcome {
    Completed,  // every bank programmed and the port closed
    Aborted,    // the operator (or a signal, or a timeout) stopped it
    Failed,     // it started and did not complete; the status says why
    Refused,    // it never started: a box (and for a port, the status) says why
};

class DisplaySurface : public LogSink {
public:

    // The four field values; the controls show them only when shown.
    std::string m_statusText;
    std::int32_t m_bank = 0;
    std::string m_programFile;
    std::string m_jobFile;

    // Copy the four fields to their controls, and back.
    virtual void ShowFields() = 0;
    virtual void RefreshFields() = 0;

    // Every status change goes through here.
    virtual void ShowStatus(const std::string& text) {
        m_statusText = text;
        ShowFields();
    }
    virtual void SetBank(std::int32_t bank) {
        m_bank = bank;
        ShowFields();
    }

    // Progress bar messages: range 0..n, step, position, step once.
    void SetRange(ProgressBar bar, std::uint16_t n) { Apply(bar, {BarCall::Range, n}); }
    void SetStep(ProgressBar bar, int step) { Apply(bar, {BarCall::Step, step}); }
    void SetPos(ProgressBar bar, int pos) { Apply(bar, {BarCall::Pos, pos}); }
    void StepIt(ProgressBar bar) { Apply(bar, {BarCall::StepIt}); }

    // What a bar shows now. Window thread only.
    const ProgressBarModel& Bar(ProgressBar bar) const { return m_bars[Index(bar)]; }

    // Any thread: runs `op` on the window thread once its event loop gets to
    // it (see WindowThreadCalls::Post); dropped once closing.
    void Post(std::function<void()> op) { m_windowThread.Post(std::move(op)); }

    // Window thread: the progress calls and posted operations handed over
    // by other threads until now take effect, in their order.
    void RunHandedOver() { m_windowThread.RunDeferred(); }

    // From now on progress calls from other threads are dropped, and so is
    // what they handed over and what was posted. Window thread only, before
    // it ends the senders.
    void BeginClose() { m_windowThread.Close(); }

    // Modal boxes with one OK button: a warning, and a failure that ends a
    // command. They return when the operator confirms.
    virtual void MessageBox(const std::string& text) = 0;
    virtual void ErrorBox(const std::string& text) = 0;

    // The upgrade has ended, on the window thread. A fault byte in the same
    // answer as the completion tells it again, as failed: the last one holds.
    virtual void UpgradeEnded(UpgradeOutcome outcome) = 0;

protected:
    // A bar has taken `call`, on the window thread: Bar(bar) shows the result,
    // `before` what it showed until now.
    virtual void BarChanged(ProgressBar bar, BarCall call, const ProgressBarModel& before) = 0;

    // Whether the progress bar message running now came from another thread.
    static bool FromWorker() { return WindowThreadCalls::InHandOver(); }

private:
    static int Index(ProgressBar bar) { return bar == ProgressBar::Block ? 0 : 1; }

    void Apply(ProgressBar bar, BarCall call) {
        m_windowThread.Defer([this, bar, call] {
            ProgressBarModel& model = m_bars[Index(bar)];
            const ProgressBarModel before = model;
            switch (call.kind) {
                case BarCall::Range: model.SetRange(call.value); break;
                case BarCall::Step: model.SetStep(call.value); break;
                case BarCall::Pos: model.SetPos(call.value); break;
                case BarCall::StepIt: model.StepIt(); break;
            }
            BarChanged(bar, call, before);
        });
    }

    ProgressBarModel m_bars[2];
    WindowThreadCalls m_windowThread;
};

}  // namespace kelvane
