#include "app/consolesurface.h"

#include <algorithm>

namespace kelvane {

std::string PrintableLine(const std::string& text) {
    std::string out;
    for (const char c : text) {
        const auto u = static_cast<unsigned char>(c);
        if (u < 0x20 || u == 0x7F) {
            char buf[8];
            std::snprintf(buf, sizeof buf, "\\x%02X", u);
            out += buf;
        } else {
            out.push_back(c);
        }
    }
    return out;
}

ConsoleSurface::ConsoleSurface(std::FILE* out, std::FILE* err, bool liveProgress)
    : m_out(out), m_err(err), m_live(liveProgress) {}

void ConsoleSurface::SetJobBlocks(long blocks) {
    std::lock_guard lock(m_mutex);
    m_jobBlocks = blocks;
    m_blocksSent = 0;
    m_start = std::chrono::steady_clock::now();
}

void ConsoleSurface::Line(const std::string& prefix, const std::string& text) {
    std::lock_guard lock(m_mutex);
    if (m_liveShown) {
        std::fputs("\r\033[K", m_err);
        m_liveShown = false;
    }
    std::fprintf(m_out, "%s%s\n", prefix.c_str(), PrintableLine(text).c_str());
    std::fflush(m_out);
}

void ConsoleSurface::FinishLiveLine() {
    std::lock_guard lock(m_mutex);
    if (m_liveShown) std::fputs("\n", m_err);
    m_liveShown = false;
}

void ConsoleSurface::ShowStatus(const std::string& text) {
    DisplaySurface::ShowStatus(text);
    Line("status: ", text);
    if (m_onStatus) m_onStatus();
}

void ConsoleSurface::SetBank(std::int32_t bank) {
    DisplaySurface::SetBank(bank);
    {
        std::lock_guard lock(m_mutex);
        m_shownBank = bank;
    }
    Line("bank: ", std::to_string(bank));
}

void ConsoleSurface::AppendLog(const std::string& line) { Line("log: ", line); }
void ConsoleSurface::MessageBox(const std::string& text) { Line("message: ", text); }
void ConsoleSurface::ErrorBox(const std::string& text) { Line("error: ", text); }

void ConsoleSurface::DoSetRange(ProgressBar bar, std::uint16_t n) {
    if (bar == ProgressBar::Bank) {
        int oldPos, oldRange;
        {
            std::lock_guard lock(m_mutex);
            oldPos = m_bankBar.pos;
            oldRange = m_bankBar.range;
            m_bankBar.range = n;
            m_bankBar.pos = std::min(m_bankBar.pos, static_cast<int>(n));
        }
        BankBarChanged(oldPos, oldRange);
        return;
    }
    std::lock_guard lock(m_mutex);
    m_block.range = n;
}

void ConsoleSurface::DoSetStep(ProgressBar bar, int step) {
    std::lock_guard lock(m_mutex);
    (bar == ProgressBar::Bank ? m_bankBar : m_block).step = step;
}

void ConsoleSurface::DoSetPos(ProgressBar bar, int pos) {
    if (bar == ProgressBar::Bank) {
        int oldPos, oldRange;
        {
            std::lock_guard lock(m_mutex);
            oldPos = m_bankBar.pos;
            oldRange = m_bankBar.range;
            m_bankBar.pos = std::clamp(pos, 0, m_bankBar.range);
        }
        BankBarChanged(oldPos, oldRange);
        return;
    }
    std::lock_guard lock(m_mutex);
    const int old = m_block.pos;
    m_block.pos = std::clamp(pos, 0, m_block.range);
    BlockMoved(old);
}

void ConsoleSurface::DoStepIt(ProgressBar bar) {
    if (bar == ProgressBar::Bank) {
        int oldPos, oldRange;
        {
            std::lock_guard lock(m_mutex);
            oldPos = m_bankBar.pos;
            oldRange = m_bankBar.range;
            m_bankBar.pos = std::min(m_bankBar.range, m_bankBar.pos + m_bankBar.step);
        }
        BankBarChanged(oldPos, oldRange);
        return;
    }
    std::lock_guard lock(m_mutex);
    const int old = m_block.pos;
    m_block.pos = std::min(m_block.range, m_block.pos + m_block.step);
    BlockMoved(old);
}

void ConsoleSurface::BankBarChanged(int oldPos, int oldRange) {
    int pos, range;
    {
        std::lock_guard lock(m_mutex);
        pos = m_bankBar.pos;
        range = m_bankBar.range;
    }
    if (pos != oldPos || range != oldRange)
        Line("banks: ", std::to_string(pos) + "/" + std::to_string(range));
}

// Under m_mutex.
void ConsoleSurface::BlockMoved(int oldPos) {
    if (m_block.pos > oldPos) m_blocksSent += m_block.pos - oldPos;
    if (m_live) DrawLiveLine();
}

// Under m_mutex.
void ConsoleSurface::DrawLiveLine() {
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - m_start).count();
    const double bytes = static_cast<double>(m_blocksSent) * 1024.0;
    const double rate = seconds > 0 ? bytes / seconds : 0.0;
    char left[32] = "--";
    if (rate > 0 && m_jobBlocks > 0) {
        const double rest = static_cast<double>(std::max(0L, m_jobBlocks - m_blocksSent)) * 1024.0;
        std::snprintf(left, sizeof left, "%.0f s", rest / rate);
    }
    std::fprintf(m_err, "\r\033[Kbank %d  block %d/%d  %.0f KiB sent  %.1f KiB/s  %s left",
                 m_shownBank, m_block.pos, m_block.range, bytes / 1024.0, rate / 1024.0, left);
    std::fflush(m_err);
    m_liveShown = true;
}

}  // namespace kelvane
