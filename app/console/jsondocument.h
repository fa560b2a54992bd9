#pragma once
// The JSON documents kelvane prints for scripts (--json): one writer for
// all of them. Every document is an object with "schema" (JSON_SCHEMA, an
// integer raised when a field changes meaning or goes) and "kind"
// ("upgrade", "check" or "ports"). An upgrade's document is the same for one
// printer and for several: a printer an entry.

#include <QJsonObject>

#include <optional>
#include <string>
#include <vector>

namespace kelvane {

inline constexpr int JSON_SCHEMA = 1;

// One printer's upgrade, as its console lines told it.
struct PrinterRecord {
    std::string device;    // empty: the job's port= chose it
    std::string outcome;   // OutcomeName; "failed" for a process that ended without saying
    std::string reason;    // ReasonCode; empty when completed or not told
    std::string text;      // the operator's text: the last box, else the last status
    std::string status;    // the last status
    std::optional<int> banksDone;
    std::optional<int> banks;  // the job's
    long blocks = 0;           // blocks reported sent
    std::optional<long long> bytes;
    std::optional<double> timeSeconds;
    std::string sha256;
    std::string note;  // why a process ended without a summary
};

// The record of the console lines (standard output's) of one upgrade; the
// device, the blocks and the note are the caller's.
PrinterRecord RecordOfLines(const std::vector<std::string>& lines);

// The upgrade's document: the job's names (empty: null) and a printer an entry.
std::string UpgradeJson(const std::string& job, const std::string& image,
                        const std::vector<PrinterRecord>& printers);

// `fields` with "schema" and "kind" in front, indented, its texts made
// UTF-8 and its controls escaped; every "time_s" keeps its decimals.
std::string JsonDocument(const char* kind, QJsonObject fields);

// A text from a device, a file name or a line, as a JSON string.
QJsonValue JsonText(const std::string& text);
// The same, or null when empty.
QJsonValue JsonTextOrNull(const std::string& text);

}  // namespace kelvane
