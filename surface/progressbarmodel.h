#pragma once
// A progress bar as the operator sees it: a range 0..n, a step, and a
// position that never leaves the range. The window, the console and the
// tests all keep their bars in this one form, so a bar means the same
// everywhere.

#include <algorithm>

namespace kelvane {

class ProgressBarModel {
public:
    int Range() const { return m_range; }
    int Step() const { return m_step; }
    int Pos() const { return m_pos; }

    // A position past a shrunk range is pulled back to its end.
    void SetRange(int n) {
        m_range = std::max(n, 0);
        m_pos = std::min(m_pos, m_range);
    }
    void SetStep(int step) { m_step = step; }
    void SetPos(int pos) { m_pos = std::clamp(pos, 0, m_range); }
    // Stepping stops at either end of the range.
    void StepIt() { SetPos(m_pos + m_step); }

    bool operator==(const ProgressBarModel&) const = default;

private:
    // As a bar that nobody has set up yet.
    int m_range = 100;
    int m_step = 10;
    int m_pos = 0;
};

}  // namespace kelvane
