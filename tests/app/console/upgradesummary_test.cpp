#include "app/console/upgradesummary.h"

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
    for (const auto& e : line)
        summary.Observe({e.direction, e.baud, t0 + milliseconds(e.ms), e.bytes});

    std::vector<std::uint8_t> sent = block;
    sent.insert(sent.end(), block.begin(), block.end());
    sent.insert(sent.end(), checksum.begin(), checksum.end());
    // 2050 bytes in 1.000 s; 5 s from the start to the end.
    EXPECT_EQ(summary.Lines(UpgradeOutcome::Completed, EndReason::None, 1, 1, t0 + milliseconds(5000)),
              (std::vector<std::string>{"summary: outcome completed", "summary: banks 1/1",
                                        "summary: bytes 2050", "summary: time 5.0 s",
                                        "summary: rate 2.0 KiB/s", "summary: sha256 " + Sha256(sent)}));
}

// An upgrade that ends while the port still holds blocks it has taken: the
// rate counts until they can have left the line, so it never goes past
// what 115200 baud carries (11.25 KiB/s).
TEST(UpgradeSummary, EndedWithBlocksInThePortsBuffers_RateIsThatOfTheLine) {
    const std::vector<std::uint8_t> ready = {0x05}, flashBad = {0x07}, block(1024, 0xA5);
    const struct {
        const char* what;
        UpgradeOutcome outcome;
        std::vector<std::uint8_t> answer;  // at 3100 ms
        const char* outcomeLine;
        EndReason reason;
        const char* reasonLine;
    } cases[] = {
        {"aborted, nothing answered", UpgradeOutcome::Aborted, {}, "summary: outcome aborted",
         EndReason::NoAnswer, "summary: reason no-answer"},
        {"failed, answered while the line still carried them", UpgradeOutcome::Failed, flashBad,
         "summary: outcome failed", EndReason::FlashFault, "summary: reason flash-fault"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const Clock::time_point t0{};
        UpgradeSummary summary;
        summary.Start(t0);
        summary.Observe({D::Received, 115200, t0 + milliseconds(2100), ready});
        // The port takes 8 blocks in 7 ms; the line needs 88.9 ms for each:
        // they have left by 3711 ms.
        std::vector<std::uint8_t> sent;
        for (int i = 0; i < 8; ++i) {
            summary.Observe({D::Sent, 115200, t0 + milliseconds(3000 + i), block});
            sent.insert(sent.end(), block.begin(), block.end());
        }
        if (!c.answer.empty()) summary.Observe({D::Received, 115200, t0 + milliseconds(3100), c.answer});
        // 8 KiB over 0.711 s: 11.25 KiB/s, shown cut to 11.2.
        EXPECT_EQ(summary.Lines(c.outcome, c.reason, 0, 2, t0 + milliseconds(3200)),
                  (std::vector<std::string>{c.outcomeLine, "summary: banks 0/2", "summary: bytes 8192",
                                            "summary: time 3.2 s", "summary: rate 11.2 KiB/s",
                                            "summary: sha256 " + Sha256(sent), c.reasonLine}));
    }
}

TEST(UpgradeSummary, NothingSent_ZeroBytesAndTheHashOfNothing) {
    const struct {
        UpgradeOutcome outcome;
        const char* name;
        EndReason reason;
        const char* reasonLine;
    } cases[] = {{UpgradeOutcome::Refused, "refused", EndReason::PortNotFound, "summary: reason port-not-found"},
                 {UpgradeOutcome::Aborted, "aborted", EndReason::Interrupted, "summary: reason interrupted"},
                 {UpgradeOutcome::Failed, "failed", EndReason::LineLost, "summary: reason line-lost"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const Clock::time_point t0{};
        UpgradeSummary summary;
        summary.Start(t0);
        EXPECT_EQ(summary.Lines(c.outcome, c.reason, 0, 2, t0 + milliseconds(300)),
                  (std::vector<std::string>{
                      std::string("summary: outcome ") + c.name, "summary: banks 0/2", "summary: bytes 0",
                      "summary: time 0.3 s", "summary: rate 0.0 KiB/s",
                      "summary: sha256 e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855",
                      c.reasonLine}));
    }
}

}  // namespace
}  // namespace kelvane
