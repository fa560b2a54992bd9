#include "app/station/stationview.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <algorithm>
#include <cstdio>
#include <cstdlib>

#include "app/console/consolesurface.h"
#include "app/console/progressline.h"
#include "surface/printable.h"
#include "upgrade/upgradestate.h"

namespace kelvane {

namespace {

constexpr double BLOCK_BYTES = BLOCK_SIZE;
constexpr const char* UNKNOWN = "-";
bool StartsWith(const std::string& text, const std::string& prefix) {
    return text.compare(0, prefix.size(), prefix) == 0;
}

std::string SummaryValue(const PrinterView& view, const std::string& name) {
    const auto found = view.summary.find(name);
    return found == view.summary.end() ? UNKNOWN : found->second;
}

}  // namespace

void PrinterView::Take(const std::string& line, bool fromErr, Clock::time_point now) {
    if (fromErr) {
        const std::optional<ProgressCount> count = ParseProgressLine(line);
        if (!count) return;
        const long sent = count->sent;
        blocksSent = sent;
        jobBlocks = count->jobBlocks;
        rate.Count(sent, now);
        lastBlockAt = now;
        return;
    }
    if (StartsWith(line, "status: ")) {
        status = line.substr(8);
    } else if (StartsWith(line, "bank: ")) {
        bank = std::atoi(line.c_str() + 6);
        // The first bank is named as the printer is ready: the blocks, and
        // their rate, start here, after the wake-up.
        if (!rate.Started()) rate.Start(now, blocksSent);
    } else if (StartsWith(line, "banks: ")) {
        banks = line.substr(7);
    } else if (StartsWith(line, "summary: ")) {
        const std::string rest = line.substr(9);
        const std::size_t space = rest.find(' ');
        if (space != std::string::npos) summary[rest.substr(0, space)] = rest.substr(space + 1);
    }
}

std::string PrinterView::Outcome() const {
    const auto found = summary.find("outcome");
    if (found != summary.end()) return found->second;
    return ended ? "failed" : "";
}

std::string PrinterView::Banks() const {
    if (summary.count("banks") == 0 && !banks.empty()) return banks;
    return SummaryValue(*this, "banks");
}

std::string LiveLine(const PrinterView& view, PrinterView::Clock::time_point now, int width) {
    std::string line = view.device;
    auto field = [&line](const std::string& text) { line += "  " + text; };
    if (!view.Outcome().empty()) {
        field(view.Outcome());
        field("banks " + view.Banks());
        field(SummaryValue(view, "time"));
        if (!view.endNote.empty()) field(view.endNote);
        if (!view.Completed() && !view.status.empty()) field(view.status);  // why
        return FitToWidth(PrintableLine(line), width);
    }
    char text[64];
    if (view.bank >= 0) field("bank " + std::to_string(view.bank));
    if (view.jobBlocks > 0) {  // not before the process has said how many
        std::snprintf(text, sizeof text, "block %ld/%ld", view.blocksSent, view.jobBlocks);
        field(text);
    }
    const double rate = view.rate.BytesPerSecond(view.lastBlockAt);
    std::snprintf(text, sizeof text, "%.1f KiB/s", rate / BLOCK_BYTES);
    field(text);
    if (rate > 0) {
        // From the latest block counted, so a printer that stalls shows it.
        const double since = std::chrono::duration<double>(now - view.lastBlockAt).count();
        const double rest =
            static_cast<double>(std::max(0L, view.jobBlocks - view.blocksSent)) * BLOCK_BYTES / rate;
        std::snprintf(text, sizeof text, "%.0f s left", std::max(0.0, rest - since));
    } else {
        std::snprintf(text, sizeof text, "-- left");
    }
    field(text);
    if (!view.status.empty()) field(view.status);
    // Escaped before it is fitted: the escapes take columns too.
    return FitToWidth(PrintableLine(line), width);
}

std::optional<std::string> NextProgressStep(PrinterView& view) {
    if (view.jobBlocks <= 0) return std::nullopt;
    const long sent = std::min(view.blocksSent, view.jobBlocks);
    const int reached = ProgressStep(sent, view.jobBlocks);
    if (view.stepsShown > reached) return std::nullopt;
    view.stepsShown = reached + 1;
    return ProgressStepLine(sent, view.jobBlocks);
}

bool KeptWhenQuiet(const std::string& line) {
    for (const char* kept : {"message: ", "error: ", "timeout: ", "summary: "})
        if (StartsWith(line, kept)) return true;
    return false;
}

std::vector<std::string> StationTable(const std::vector<PrinterView>& printers) {
    std::vector<std::vector<std::string>> rows = {{"device", "outcome", "banks", "time", "sha256"}};
    // Escaped before the columns are measured, so that they line up as shown.
    for (const PrinterView& p : printers)
        rows.push_back({PrintableLine(p.device), PrintableLine(p.Outcome()),
                        PrintableLine(p.Banks()), PrintableLine(SummaryValue(p, "time")),
                        PrintableLine(SummaryValue(p, "sha256"))});
    std::vector<std::size_t> widths(rows.front().size(), 0);
    for (const auto& row : rows)
        for (std::size_t i = 0; i < row.size(); ++i) widths[i] = std::max(widths[i], row[i].size());
    std::vector<std::string> lines;
    for (const auto& row : rows) {
        std::string line;
        for (std::size_t i = 0; i < row.size(); ++i) {
            line += row[i];
            if (i + 1 < row.size()) line += std::string(widths[i] - row[i].size() + 2, ' ');
        }
        lines.push_back(line);
    }
    return lines;
}

std::string StationJson(const std::string& job, const std::string& image,
                        const std::vector<PrinterView>& printers) {
    auto text = [](const std::string& s) { return QString::fromStdString(Utf8Text(s)); };
    auto orNull = [&](const std::string& s) {
        return s == UNKNOWN ? QJsonValue(QJsonValue::Null) : QJsonValue(text(s));
    };
    QJsonArray rows;
    for (const PrinterView& p : printers) {
        QJsonObject row;
        row["device"] = text(p.device);
        row["outcome"] = text(p.Outcome());
        row["banks"] = orNull(p.Banks());
        row["blocks"] = static_cast<qint64>(p.blocksSent);
        const std::string bytes = SummaryValue(p, "bytes");
        row["bytes"] = bytes == UNKNOWN ? QJsonValue(QJsonValue::Null) : QJsonValue(std::atoll(bytes.c_str()));
        const std::string time = SummaryValue(p, "time");  // "12.3 s"
        row["time_s"] = time == UNKNOWN ? QJsonValue(QJsonValue::Null) : QJsonValue(std::atof(time.c_str()));
        row["sha256"] = orNull(SummaryValue(p, "sha256"));
        row["status"] = p.status.empty() ? QJsonValue(QJsonValue::Null) : QJsonValue(text(p.status));
        if (!p.endNote.empty()) row["note"] = text(p.endNote);
        rows.append(row);
    }
    QJsonObject all;
    all["job"] = text(job);
    all["image"] = text(image);
    all["printers"] = rows;
    return EscapeJsonControls(QJsonDocument(all).toJson(QJsonDocument::Indented).toStdString());
}

}  // namespace kelvane
