/*
 * Writes display operations as prefixed lines to m_out and redraws a progress line on m_err. Texts
 * pass through Line, which first erases a live line; moves of the block bar reach DrawLiveLine
 * through BarChanged. m_mutex covers both streams and the counters, and m_liveShown records
 * whether a live line is there to erase or end. SetJobBlocks has to come before the first block,
 * since it zeroes the count and starts the clock behind the rate.
 */
#include "app/consolesurface.h"

#include <algorithm>

namespace kelvane {

std::string PrintableLine(const std::string& text) {
    std::string out;
    for (const char c : text) {
        // Where char is signed, UTF-8 bytes from 0x80 up would compare below 0x20 and be escaped;
        // unsigned, they pass unchanged, while a tab becomes \x09.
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
}

void ConsoleSurface::SetBank(std::int32_t bank) {
    DisplaySurface::SetBank(bank);
    {
        // The lock ends with this block because Line takes the same non-recursive mutex.
        std::lock_guard lock(m_mutex);
        m_shownBank = bank;
    }
    Line("bank: ", std::to_string(bank));
}

void ConsoleSurface::AppendLog(const std::string& line) { Line("log: ", line); }
void ConsoleSurface::MessageBox(const std::string& text) { Line("message: ", text); }
void ConsoleSurface::ErrorBox(const std::string& text) { Line("error: ", text); }

void ConsoleSurface::UpgradeEnded(UpgradeOutcome outcome) {
    if (m_onEnd) m_onEnd(outcome);
}

void ConsoleSurface::BarChanged(ProgressBar bar, BarCall call, const ProgressBarModel& before) {
    const ProgressBarModel& now = Bar(bar);
    if (bar == ProgressBar::Bank) {
        if (now.Pos() != before.Pos() || now.Range() != before.Range())
            Line("banks: ", std::to_string(now.Pos()) + "/" + std::to_string(now.Range()));
        return;
    }
    if (call.kind != BarCall::Pos && call.kind != BarCall::StepIt) return;
    std::lock_guard lock(m_mutex);
    // Only forward moves add up, so a bar set back to 0 for the next bank keeps the job's total.
    if (now.Pos() > before.Pos()) m_blocksSent += now.Pos() - before.Pos();
    if (m_live) DrawLiveLine();
}

// Under m_mutex.
void ConsoleSurface::DrawLiveLine() {
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - m_start).count();
    const double bytes = static_cast<double>(m_blocksSent) * 1024.0;
    const double rate = seconds > 0 ? bytes / seconds : 0.0;
    char left[32] = "--";
    // With 100 of 300 blocks sent in 50 s, the rate is 2048 bytes/s and the remaining 204800 bytes
    // give "100 s".
    if (rate > 0 && m_jobBlocks > 0) {
        const double rest = static_cast<double>(std::max(0L, m_jobBlocks - m_blocksSent)) * 1024.0;
        std::snprintf(left, sizeof left, "%.0f s", rest / rate);
    }
    std::fprintf(m_err, "\r\033[Kbank %d  block %d/%d  %.0f KiB sent  %.1f KiB/s  %s left",
                 m_shownBank, Bar(ProgressBar::Block).Pos(), Bar(ProgressBar::Block).Range(),
                 bytes / 1024.0, rate / 1024.0, left);
    std::fflush(m_err);
    m_liveShown = true;
}

}  // namespace kelvane
