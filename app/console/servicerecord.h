#pragma once
// The --record file's line: one upgrade, standing alone, as one JSON object
// (JSON Lines: a person greps it, a script parses each line).

#include <QDateTime>

#include <cstdint>
#include <optional>
#include <string>

namespace kelvane {

struct ServiceRecord {
    std::string start;  // RecordTime
    std::string end;
    std::string host;
    std::string device;                     // the device opened; empty: none was
    std::optional<std::uint16_t> vendorId;  // a USB adapter's, when the system says
    std::optional<std::uint16_t> productId;
    std::string adapterSerial;  // empty: the system knows none
    std::string job;
    std::string image;  // empty: the job's image was never opened
    std::optional<std::int32_t> fromPage;
    std::optional<std::int32_t> toPage;
    std::string imageSha256;  // empty: unknown
    std::string sentSha256;
    std::uint64_t bytesSent = 0;
    std::string outcome;  // OutcomeName
    std::string reason;   // ReasonCode; empty for a completed upgrade
    std::string status;   // the last status shown; empty: none
};

// `at` in ISO 8601 to the second, with its offset from UTC:
// "2026-12-25T15:20:01+00:00".
std::string RecordTime(const QDateTime& at);

// The record as one line of compact JSON, without its newline. Unknown
// values are null; "schema" (1) changes only when a field changes meaning.
std::string RecordLine(const ServiceRecord& record);

}  // namespace kelvane
