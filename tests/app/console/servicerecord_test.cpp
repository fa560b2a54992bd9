#include "app/console/servicerecord.h"

#include <QJsonDocument>
#include <QJsonObject>

#include <gtest/gtest.h>

namespace kelvane {
namespace {

// The time of a record carries its offset from UTC, "+00:00" included.
TEST(ServiceRecord, Time_InIsoFormWithItsOffset) {
    const struct {
        int offsetSeconds;
        const char* shown;
    } cases[] = {
        {0, "2026-12-25T15:20:01+00:00"},
        {8 * 3600, "2026-12-25T15:20:01+08:00"},
        {-(5 * 3600 + 30 * 60), "2026-12-25T15:20:01-05:30"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.shown);
        const QDateTime at(QDate(2026, 12, 25), QTime(15, 20, 1), Qt::OffsetFromUTC,
                           c.offsetSeconds);
        EXPECT_EQ(RecordTime(at), c.shown);
    }
}

// An upgrade refused before its image was opened: what is not known is null,
// and the line holds no newline of its own.
TEST(ServiceRecord, Line_UnknownValuesAreNull) {
    ServiceRecord r;
    r.start = "2026-12-25T15:20:01+00:00";
    r.end = "2026-12-25T15:20:02+00:00";
    r.job = "job.ini";
    r.sentSha256 = "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855";
    r.outcome = "refused";
    r.reason = "job-refused";
    r.status = "line one\nline two";
    const std::string line = RecordLine(r);
    EXPECT_EQ(line.find('\n'), std::string::npos) << line;
    const QJsonObject o = QJsonDocument::fromJson(QByteArray::fromStdString(line)).object();
    for (const char* key : {"host", "device", "usb", "adapter_serial", "image", "from_page",
                            "to_page", "image_sha256"})
        EXPECT_TRUE(o[key].isNull()) << key;
    EXPECT_EQ(o["job"].toString(), "job.ini");
    EXPECT_EQ(o["bytes_sent"].toInteger(-1), 0);
    EXPECT_EQ(o["reason"].toString(), "job-refused");
    EXPECT_EQ(o["status"].toString(), "line one\nline two");
}

// A USB adapter is named by its vendor and product ids, as lsusb names it.
TEST(ServiceRecord, Line_UsbIdsInHex) {
    ServiceRecord r;
    r.vendorId = 0x1a86;
    r.productId = 0x7523;
    r.adapterSerial = "A10KX9";
    const QJsonObject o =
        QJsonDocument::fromJson(QByteArray::fromStdString(RecordLine(r))).object();
    EXPECT_EQ(o["usb"].toString(), "1a86:7523");
    EXPECT_EQ(o["adapter_serial"].toString(), "A10KX9");
}

}  // namespace
}  // namespace kelvane
