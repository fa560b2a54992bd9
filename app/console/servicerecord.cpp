/*
 * Turns a finished record into one line of JSON. RecordLine fills an object field by field,
 * passing optional numbers and USB ids through helpers that yield null when a value is absent,
 * then escapes control characters in the serialized text. RecordTime stands apart: it makes the
 * strings a caller puts in start and end.
 */
#include "app/console/servicerecord.h"

#include "app/console/jsondocument.h"

#include <QJsonDocument>
#include <QJsonObject>

#include <cstdio>
#include <cstdlib>

#include "app/version.h"
#include "surface/printable.h"

namespace kelvane {

namespace {

constexpr int RECORD_SCHEMA = 1;
constexpr int SECONDS_PER_MINUTE = 60;
constexpr int MINUTES_PER_HOUR = 60;

QJsonValue NumberOrNull(const std::optional<std::int32_t>& n) {
    return n ? QJsonValue(*n) : QJsonValue(QJsonValue::Null);
}

// "1a86:7523", as lsusb names a USB device.
QJsonValue UsbId(const std::optional<std::uint16_t>& vendor,
                 const std::optional<std::uint16_t>& product) {
    // Half an id names no device, so either part missing gives null.
    if (!vendor || !product) return QJsonValue(QJsonValue::Null);
    char buf[16];
    std::snprintf(buf, sizeof buf, "%04x:%04x", *vendor, *product);
    return QString::fromLatin1(buf);
}

}  // namespace

std::string RecordTime(const QDateTime& at) {
    // The sign is printed apart from the digits, so the minus survives an hour of zero: -1800 s
    // becomes -30 minutes, then "-00:30".
    const int offset = at.offsetFromUtc() / SECONDS_PER_MINUTE;
    const int minutes = std::abs(offset);
    char zone[16];
    std::snprintf(zone, sizeof zone, "%c%02d:%02d", offset < 0 ? '-' : '+',
                  minutes / MINUTES_PER_HOUR, minutes % MINUTES_PER_HOUR);
    return at.toString(QStringLiteral("yyyy-MM-ddTHH:mm:ss")).toStdString() + zone;
}

// QJsonObject keeps its keys sorted, so the order of these assignments does not show in the line.
std::string RecordLine(const ServiceRecord& r) {
    QJsonObject o;
    o["schema"] = RECORD_SCHEMA;
    o["tool"] = QStringLiteral("kelvane");
    o["version"] = QStringLiteral(KELVANE_PACKAGE_VERSION);
    o["host"] = JsonTextOrNull(r.host);
    o["start"] = QString::fromStdString(r.start);
    o["end"] = QString::fromStdString(r.end);
    o["device"] = JsonTextOrNull(r.device);
    o["usb"] = UsbId(r.vendorId, r.productId);
    o["adapter_serial"] = JsonTextOrNull(r.adapterSerial);
    o["job"] = JsonTextOrNull(r.job);
    o["image"] = JsonTextOrNull(r.image);
    o["from_page"] = NumberOrNull(r.fromPage);
    o["to_page"] = NumberOrNull(r.toPage);
    o["image_sha256"] = JsonTextOrNull(r.imageSha256);
    o["sent_sha256"] = QString::fromStdString(r.sentSha256);
    // QJsonValue has no unsigned 64-bit constructor; without the cast the conversion is ambiguous.
    o["bytes_sent"] = static_cast<qint64>(r.bytesSent);
    o["outcome"] = QString::fromStdString(r.outcome);
    o["reason"] = JsonTextOrNull(r.reason);  // null: completed
    o["status"] = JsonTextOrNull(r.status);
    return EscapeJsonControls(QJsonDocument(o).toJson(QJsonDocument::Compact).toStdString());
}

}  // namespace kelvane
