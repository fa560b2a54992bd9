/*
 * Turns the console lines of an upgrade into a record, and records into indented JSON text.
 * RecordOfLines parses the lines in order, later values replacing earlier ones, and leaves the
 * caller to fill in what the lines do not give. UpgradeJson makes a row of each record and hands
 * the object to JsonDocument, which adds the common keys and returns the finished text.
 */
#include "app/console/jsondocument.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QRegularExpression>

#include <cstdlib>

#include "app/console/consolelines.h"
#include "surface/printable.h"

namespace kelvane {

namespace {

// "DONE/ALL".
void ReadBanks(const std::string& text, PrinterRecord& record) {
    // "3/8" gives banksDone 3 and banks 8; a text without a slash leaves both as they were.
    const std::size_t slash = text.find('/');
    if (slash == std::string::npos) return;
    record.banksDone = std::atoi(text.substr(0, slash).c_str());
    record.banks = std::atoi(text.substr(slash + 1).c_str());
}

// An unset value becomes null while a zero stays 0, so a script can tell the two apart.
template <typename T>
QJsonValue OrNull(const std::optional<T>& value) {
    return value ? QJsonValue(*value) : QJsonValue(QJsonValue::Null);
}

}  // namespace

QJsonValue JsonText(const std::string& text) { return QString::fromStdString(Utf8Text(text)); }

QJsonValue JsonTextOrNull(const std::string& text) {
    return text.empty() ? QJsonValue(QJsonValue::Null) : JsonText(text);
}

PrinterRecord RecordOfLines(const std::vector<std::string>& lines) {
    PrinterRecord record;
    std::string box;
    for (const std::string& line : lines) {
        const ConsoleLine parsed = ParseConsoleLine(line);
        switch (parsed.kind) {
            case LineKind::Status: record.status = parsed.text; break;
            case LineKind::Message:
            case LineKind::Error: box = parsed.text; break;
            case LineKind::Banks:
                if (!record.bytes) ReadBanks(parsed.text, record);  // before the summary
                break;
            case LineKind::Summary: {
                if (!parsed.value) break;
                const std::string& value = *parsed.value;
                if (parsed.name == SUMMARY_OUTCOME) record.outcome = value;
                if (parsed.name == SUMMARY_REASON) record.reason = value;
                if (parsed.name == SUMMARY_BANKS) ReadBanks(value, record);
                if (parsed.name == SUMMARY_BYTES) record.bytes = std::atoll(value.c_str());
                if (parsed.name == SUMMARY_TIME) record.timeSeconds = std::atof(value.c_str());  // "12.3 s"
                if (parsed.name == SUMMARY_SHA256) record.sha256 = value;
                break;
            }
            default: break;
        }
    }
    // The last message or error wins over the status, even when the status line came later.
    record.text = box.empty() ? record.status : box;
    return record;
}

std::string UpgradeJson(const std::string& job, const std::string& image,
                        const std::vector<PrinterRecord>& printers) {
    QJsonArray rows;
    for (const PrinterRecord& p : printers) {
        QJsonObject row;
        row["device"] = JsonTextOrNull(p.device);
        // Stays a string when empty, unlike the nullable texts around it.
        row["outcome"] = JsonText(p.outcome);
        row["reason"] = JsonTextOrNull(p.reason);
        row["text"] = JsonTextOrNull(p.text);
        row["status"] = JsonTextOrNull(p.status);
        row["banks_done"] = OrNull(p.banksDone);
        row["banks"] = OrNull(p.banks);
        // A plain long would be ambiguous between QJsonValue's constructors, hence the cast.
        row["blocks"] = static_cast<qint64>(p.blocks);
        row["bytes"] = p.bytes ? QJsonValue(static_cast<qint64>(*p.bytes)) : QJsonValue(QJsonValue::Null);
        row["time_s"] = OrNull(p.timeSeconds);
        row["sha256"] = JsonTextOrNull(p.sha256);
        // The only key that may be absent; the rest are in every row, null or not.
        if (!p.note.empty()) row["note"] = JsonText(p.note);
        rows.append(row);
    }
    QJsonObject fields;
    fields["job"] = JsonTextOrNull(job);
    fields["image"] = JsonTextOrNull(image);
    fields["printers"] = rows;
    return JsonDocument("upgrade", std::move(fields));
}

std::string JsonDocument(const char* kind, QJsonObject fields) {
    fields["schema"] = JSON_SCHEMA;
    fields["kind"] = kind;
    // The pattern below relies on the indented form: one space after the colon, and a comma or a
    // line end after the number.
    QString text = QString::fromUtf8(QJsonDocument(fields).toJson(QJsonDocument::Indented));
    // A whole number of seconds is written "12": it keeps its ".0", so that
    // the seconds read the same however many they are. A key inside a
    // string has its quotes escaped, so this finds keys only.
    static const QRegularExpression wholeSeconds(R"(("time_s": -?[0-9]+)(?=[,\n]))");
    // "12," becomes "12.0,"; 12.3 is left alone, because a point follows its whole digits.
    text.replace(wholeSeconds, R"(\1.0)");
    return EscapeJsonControls(text.toStdString());
}

}  // namespace kelvane
