#pragma once
// The display surface: everything the upgrade logic shows goes through these
// operations. The Qt dialog and the console front end implement it.
//
// Threading: the progress bar operations (SetRange, SetStep, SetPos, StepIt)
// may be called from any thread; they take effect synchronously on the window
// thread before they return. Every other operation is called on the window
// thread only.

#include <cstdint>
#include <string>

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
    virtual void SetRange(ProgressBar bar, std::uint16_t n) = 0;
    virtual void SetStep(ProgressBar bar, int step) = 0;
    virtual void SetPos(ProgressBar bar, int pos) = 0;
    virtual void StepIt(ProgressBar bar) = 0;

    // Modal boxes with one OK button: a warning, and a failure that ends a
    // command. They return when the operator confirms.
    virtual void MessageBox(const std::string& text) = 0;
    virtual void ErrorBox(const std::string& text) = 0;
};

}  // namespace kelvane
