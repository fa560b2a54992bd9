#include "app/console/consolesurface.h"

#include <algorithm>

#include "app/console/consolelines.h"
#include "app/console/progressline.h"
#include "surface/translate.h"
#include "upgrade/upgradestate.h"

namespace kelvane {

namespace {

// A program drawing the progress itself redraws at most this often (the
// watching kelvane, five times a second); a line for every block would wake
// it eleven times a second a printer for nothing.
constexpr std::chrono::milliseconds PROGRESS_LINE_INTERVAL{200};
constexpr double BLOCK_BYTES = BLOCK_SIZE;
constexpr const char* FIELD_GAP = "  ";

}  // namespace

std::string FitToWidth(const std::string& line, int width) {
    const std::size_t room = static_cast<std::size_t>(std::max(width - 1, 0));
    if (line.size() <= room) return line;
    // Whole fields only: a number cut short would read as another number.
    const std::size_t end = line.rfind(FIELD_GAP, room);
    if (end == std::string::npos || end == 0) return line.substr(0, room);
    return line.substr(0, end);
}

ConsoleSurface::ConsoleSurface(std::FILE* out, std::FILE* err, bool liveProgress)
    : ConsoleSurface(out, err, [liveProgress] {
          ConsoleForm form;
          form.progress = liveProgress ? ProgressForm::Live : ProgressForm::None;
          return form;
      }()) {}

ConsoleSurface::ConsoleSurface(std::FILE* out, std::FILE* err, ConsoleForm form)
    : m_out(out), m_err(err), m_form(std::move(form)) {
    if (m_form.quiet) m_form.progress = ProgressForm::None;
}

void ConsoleSurface::SetJobBlocks(long blocks) {
    std::lock_guard lock(m_mutex);
    m_jobBlocks = blocks;
    m_blocksSent = 0;
    m_stepsShown = 0;
    m_reportedBlocks = -1;
    m_reportedAt = {};
    m_banksDone = 0;
    m_transferStarted = false;
    m_rate = BlockRate{};
    if (m_form.progress == ProgressForm::Steps || m_form.progress == ProgressForm::EveryBlock)
        PrintProgressStep();
}

// Under m_mutex. A terminal that takes nothing must not hold up the caller:
// with a writer, the text waits in its queue.
void ConsoleSurface::Emit(std::FILE* stream, std::string text, OutputWriter::Priority priority) {
    if (m_form.writer) {
        m_form.writer->Write(fileno(stream), std::move(text), priority);
        return;
    }
    std::fputs(text.c_str(), stream);
    std::fflush(stream);
}

// Under m_mutex: what takes the live line away.
std::string ConsoleSurface::ClearLiveLine() {
    if (!m_liveShown) return {};
    m_liveShown = false;
    return "\r\033[K";
}

// The live line steps aside for the line and comes back under it, so that
// it stays in sight while the printer programs a bank or the trace runs;
// the three go as one piece, so a dropped line leaves the terminal as it was.
void ConsoleSurface::Print(std::FILE* stream, const std::string& line, OutputWriter::Priority priority) {
    std::lock_guard lock(m_mutex);
    const bool live = m_liveShown;
    std::string clear = ClearLiveLine();
    if (stream == m_err) {
        Emit(m_err, clear + line + "\n" + (live ? LiveLine() : ""), priority);
        return;
    }
    if (!clear.empty()) Emit(m_err, std::move(clear), priority);
    Emit(stream, line + "\n", priority);
    if (live) Emit(m_err, LiveLine(), priority);
}

void ConsoleSurface::Line(const std::string& line) {
    if (m_onLine) m_onLine(line);
    if (m_form.quiet) return;
    Print(m_out, line, OutputWriter::Priority::Kept);
}

void ConsoleSurface::Out(const std::string& line) {
    if (m_onLine) m_onLine(line);
    Print(m_out, line, OutputWriter::Priority::Kept);
}

void ConsoleSurface::Report(const std::string& line) { Out(PrintableLine(line)); }
void ConsoleSurface::ErrorLine(const std::string& line) {
    Print(m_err, PrintableLine(line), OutputWriter::Priority::Droppable);
}

void ConsoleSurface::FinishLiveLine() {
    std::lock_guard lock(m_mutex);
    Emit(m_err, ClearLiveLine(), OutputWriter::Priority::Kept);
    if (m_form.progress == ProgressForm::Live) m_form.progress = ProgressForm::None;
}

void ConsoleSurface::ShowStatus(const std::string& text) {
    DisplaySurface::ShowStatus(text);
    Line(StatusLine(Translate(text)));
}

void ConsoleSurface::SetBank(std::int32_t bank) {
    DisplaySurface::SetBank(bank);
    {
        std::lock_guard lock(m_mutex);
        m_shownBank = bank;
    }
    Line(BankLine(bank));
}

void ConsoleSurface::AppendLog(const std::string& line) { Line(LogLine(Translate(line))); }
// The texts are translated after their keys, which scripts read.
// The boxes say why an upgrade did not start or go on: shown also when quiet.
void ConsoleSurface::MessageBox(const std::string& text) {
    Out(MessageBoxLine(Translate(text)));
}
void ConsoleSurface::ErrorBox(const std::string& text) {
    Out(ErrorBoxLine(Translate(text)));
}

void ConsoleSurface::UpgradeEnded(UpgradeOutcome outcome) {
    if (m_onEnd) m_onEnd(outcome);
}

void ConsoleSurface::BarChanged(ProgressBar bar, BarCall call, const ProgressBarModel& before) {
    const ProgressBarModel& now = Bar(bar);
    if (bar == ProgressBar::Bank) {
        if (call.kind == BarCall::Range) m_banksInJob = now.Range();
        if (now.Pos() > before.Pos()) m_banksDone += now.Pos() - before.Pos();
        if (now.Pos() != before.Pos() || now.Range() != before.Range())
            Line(BanksLine(now.Pos(), now.Range()));
        return;
    }
    std::lock_guard lock(m_mutex);
    if (call.kind == BarCall::Range && !m_transferStarted) {
        // The block sender sets it first: the rate counts from here, not
        // from the wake-up.
        m_transferStarted = true;
        m_rate.Start(Now(), m_blocksSent);
    }
    if (call.kind != BarCall::Pos && call.kind != BarCall::StepIt) return;
    if (now.Pos() > before.Pos()) m_blocksSent += now.Pos() - before.Pos();
    m_rate.Count(m_blocksSent, Now());
    if (m_form.progress == ProgressForm::Live) Emit(m_err, LiveLine(), OutputWriter::Priority::Droppable);
    if (m_form.progress == ProgressForm::Steps || m_form.progress == ProgressForm::EveryBlock)
        PrintProgressStep();
}

int ConsoleSurface::Width() const { return m_form.width ? m_form.width() : TerminalSizeOf(m_err).columns; }

std::chrono::steady_clock::time_point ConsoleSurface::Now() const {
    return m_form.clock ? m_form.clock() : std::chrono::steady_clock::now();
}

// Under m_mutex: the live line drawn anew. The bank and its blocks once they
// are being sent; while the printer is woken the bar is not yet the bank's.
std::string ConsoleSurface::LiveLine() {
    const double bytes = static_cast<double>(m_blocksSent) * BLOCK_BYTES;
    const double rate = m_rate.BytesPerSecond(Now());
    char left[32] = "--";
    if (rate > 0 && m_jobBlocks > 0) {
        const double rest =
            static_cast<double>(std::max(0L, m_jobBlocks - m_blocksSent)) * BLOCK_BYTES;
        std::snprintf(left, sizeof left, "%.0f s", rest / rate);
    }
    char line[160];
    int at = 0;
    if (m_transferStarted)
        at = std::snprintf(line, sizeof line, "bank %d  block %d/%d%s", m_shownBank,
                           Bar(ProgressBar::Block).Pos(), Bar(ProgressBar::Block).Range(), FIELD_GAP);
    std::snprintf(line + at, sizeof line - at, "%.0f KiB sent  %.1f KiB/s  %s left", bytes / BLOCK_BYTES,
                  rate / BLOCK_BYTES, left);
    m_liveShown = true;
    return "\r\033[K" + FitToWidth(line, Width());
}

// Under m_mutex: the steps the blocks sent have reached, each once; or, with
// EveryBlock, also where the blocks are when a line is due.
void ConsoleSurface::PrintProgressStep() {
    if (m_jobBlocks <= 0) return;
    const long sent = std::min(m_blocksSent, m_jobBlocks);
    const int reached = ProgressStep(sent, m_jobBlocks);
    const bool everyBlock = m_form.progress == ProgressForm::EveryBlock;
    if (everyBlock) {
        if (sent == m_reportedBlocks) return;
        const auto now = Now();
        const bool due = m_stepsShown <= reached || sent == m_jobBlocks || m_reportedBlocks < 0 ||
                         now - m_reportedAt >= PROGRESS_LINE_INTERVAL;
        if (!due) return;
        m_reportedBlocks = sent;
        m_reportedAt = now;
    } else if (m_stepsShown > reached) {
        return;
    }
    const std::string line =
        everyBlock ? ProgressLine(sent * 100 / m_jobBlocks, sent, m_jobBlocks) : ProgressStepLine(sent, m_jobBlocks);
    Emit(m_err, line + "\n", OutputWriter::Priority::Droppable);
    m_stepsShown = reached + 1;
}

}  // namespace kelvane
