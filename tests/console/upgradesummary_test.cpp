/*
 * Feeds an UpgradeSummary a hand-made serial trace and compares the report lines it returns, word
 * for word. Start fixes time zero, Observe takes the events in time order, and Lines gets the
 * outcome, the bank counts and the end time. The times are fixed points built from an offset in
 * milliseconds, with no clock read, so the printed seconds and rate come out the same on each run.
 */
#include "app/upgradesummary.h"

#include <QCryptographicHash>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

namespace kelvane {
namespace {

using Clock = std::chrono::steady_clock;
using D = LineTraceEvent::Direction;
using std::chrono::milliseconds;

// Gives lower-case hex, the form the sha256 line is compared in. The view does not copy the bytes
// and takes a signed size, hence the cast.
std::string Sha256(const std::vector<std::uint8_t>& bytes) {
    return QCryptographicHash::hash(QByteArrayView(bytes.data(), static_cast<qsizetype>(bytes.size())),
                                    QCryptographicHash::Sha256)
        .toHex()
        .toStdString();
}

// Only what goes out at 115200 baud counts: the wake-up and range frames at
// 9600 and every answer are no part of the image; the rate runs from the
// first block to the printer's last answer.
TEST(UpgradeSummary, CountsAndHashesOnlyWhatIsSentAt115200) {
    const Clock::time_point t0{};
    UpgradeSummary summary;
    summary.Start(t0);
    const std::vector<std::uint8_t> wake = {0x1B, 0x7D, 0x7B}, ready = {0x05}, range = {0x00, 0x07, 0x56};
    const std::vector<std::uint8_t> block(1024, 0xA5), checksum = {0x00, 0x5B};
    // Each row holds a reference to one of the vectors above, so they have to outlive the table.
    const struct {
        D direction;
        std::int32_t baud;
        int ms;
        const std::vector<std::uint8_t>& bytes;
    } line[] = {
        {D::Sent, 9600, 2000, wake},      {D::Received, 9600, 2010, ready},
        {D::Sent, 9600, 2011, range},     {D::Received, 115200, 2100, ready},
        {D::Sent, 115200, 3000, block},   {D::Sent, 115200, 3500, block},
        {D::Sent, 115200, 3900, checksum}, {D::Received, 115200, 4000, ready},
    };
    // The sent events at 115200 add up to 1024 + 1024 + 2 = 2050 bytes. The rate's span is 3000 to
    // 4000 ms: 2050 / 1024 / 1.0 s prints as 2.0. Stopping at the checksum, 3900 ms, would give
    // 2.2, and the whole 5 s would give 0.4.
    for (const auto& e : line)
        summary.Observe({e.direction, e.baud, t0 + milliseconds(e.ms), e.bytes});

    // The hash depends on order, so the expected image is joined in the order of sending.
    std::vector<std::uint8_t> sent = block;
    sent.insert(sent.end(), block.begin(), block.end());
    sent.insert(sent.end(), checksum.begin(), checksum.end());
    // 2050 bytes in 1.000 s; 5 s from the start to the end.
    EXPECT_EQ(summary.Lines(UpgradeOutcome::Completed, 1, 1, t0 + milliseconds(5000)),
              (std::vector<std::string>{"summary: outcome completed", "summary: banks 1/1",
                                        "summary: bytes 2050", "summary: time 5.0 s",
                                        "summary: rate 2.0 KiB/s", "summary: sha256 " + Sha256(sent)}));
}

// With no Observe call there is no first block and no span to divide by, yet the rate line still
// has to read 0.0. The time line does not depend on traffic: 300 ms prints as 0.3 s.
TEST(UpgradeSummary, NothingSent_ZeroBytesAndTheHashOfNothing) {
    const struct {
        UpgradeOutcome outcome;
        const char* name;
    } cases[] = {{UpgradeOutcome::Refused, "refused"},
                 {UpgradeOutcome::Aborted, "aborted"},
                 {UpgradeOutcome::Failed, "failed"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const Clock::time_point t0{};
        UpgradeSummary summary;
        summary.Start(t0);
        EXPECT_EQ(summary.Lines(c.outcome, 0, 2, t0 + milliseconds(300)),
                  (std::vector<std::string>{
                      std::string("summary: outcome ") + c.name, "summary: banks 0/2", "summary: bytes 0",
                      "summary: time 0.3 s", "summary: rate 0.0 KiB/s",
                      "summary: sha256 e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"}));
    }
}

}  // namespace
}  // namespace kelvane
