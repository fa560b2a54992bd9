#pragma once
// The display surface: everything the upgrade logic shows goes through these
// operations. The Qt dialog and the console front end implement it.
//
// Threading: the progress bar operations (SetRange, SetStep, SetPos, StepIt)
// may be called from any thread; they take effect synchronously on the window
// thread (the thread that made the surface) before they return. Every surface
// keeps that promise the same way: its DoSetRange and the others run on the
// window thread, handed over when the caller is elsewhere. Every other
// operation is called on the window thread only.

#include <cstdint>
#include <string>

#include "app/windowthreadcalls.h"

namespace kelvane {

enum class ProgressBar { Block, Bank };

class DisplaySurface {
public:
    virtual ~DisplaySurface() = default;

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

    // Adds a line at the end of the log; it is never sorted or cleared.
    virtual void AppendLog(const std::string& line) = 0;

    // Progress bar messages: range 0..n, step, position, step once.
    void SetRange(ProgressBar bar, std::uint16_t n) {
        m_windowThread.Run([&] { DoSetRange(bar, n); });
    }
    void SetStep(ProgressBar bar, int step) {
        m_windowThread.Run([&] { DoSetStep(bar, step); });
    }
    void SetPos(ProgressBar bar, int pos) {
        m_windowThread.Run([&] { DoSetPos(bar, pos); });
    }
    void StepIt(ProgressBar bar) {
        m_windowThread.Run([&] { DoStepIt(bar); });
    }

    // From now on progress calls from other threads return at once without
    // effect, and those waiting are let go. Call on the window thread before
    // it waits for a sender that may be making such a call.
    void BeginClose() { m_windowThread.Close(); }

    // Modal boxes with one OK button: a warning, and a failure that ends a
    // command. They return when the operator confirms.
    virtual void MessageBox(const std::string& text) = 0;
    virtual void ErrorBox(const std::string& text) = 0;

protected:
    // The progress bar messages, on the window thread.
    virtual void DoSetRange(ProgressBar bar, std::uint16_t n) = 0;
    virtual void DoSetStep(ProgressBar bar, int step) = 0;
    virtual void DoSetPos(ProgressBar bar, int pos) = 0;
    virtual void DoStepIt(ProgressBar bar) = 0;

    // Whether the progress bar message running now came from another thread.
    static bool FromWorker() { return WindowThreadCalls::InHandOver(); }

private:
    WindowThreadCalls m_windowThread;
};

}  // namespace kelvane
