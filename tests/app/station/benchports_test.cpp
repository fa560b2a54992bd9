// The bench's rules for its ports: which it may open, when a port gets the
// job, and the operator's lines.
#include "app/station/benchports.h"

#include <gtest/gtest.h>

namespace kelvane {
namespace {

TEST(PortFilter, GlobsOnTheFileNameAndUsbIds_EachKindGivenLimitsThePorts) {
    using Id = std::optional<std::uint16_t>;
    const PortFilter none({}, {});
    const PortFilter named({"ttyUSB*", "ttyACM?"}, {});
    const PortFilter usb({}, {{0x1a86, 0x7523}, {0x0403, 0x6001}});
    const PortFilter both({"ttyUSB*"}, {{0x1a86, 0x7523}});
    const struct {
        const PortFilter* filter;
        const char* device;
        Id vendor, product;
        bool allowed;
    } rows[] = {
        {&none, "/dev/ttyS0", {}, {}, true},
        {&named, "/dev/ttyUSB0", {}, {}, true},
        {&named, "/dev/ttyACM3", {}, {}, true},
        {&named, "/dev/ttyACM12", {}, {}, false},
        {&named, "/dev/ttyS0", {}, {}, false},
        // The file name alone: the folder's name matches nothing.
        {&named, "/tmp/ttyUSB-bench/port", {}, {}, false},
        {&named, "ttyUSB1", {}, {}, true},
        {&usb, "/dev/ttyUSB0", 0x1a86, 0x7523, true},
        {&usb, "/dev/ttyUSB0", 0x0403, 0x6001, true},
        {&usb, "/dev/ttyUSB0", 0x1a86, 0x6001, false},
        {&usb, "/dev/ttyUSB0", {}, {}, false},  // ids unknown: not one of them
        {&both, "/dev/ttyUSB0", 0x1a86, 0x7523, true},
        {&both, "/dev/ttyACM0", 0x1a86, 0x7523, false},
        {&both, "/dev/ttyUSB0", 0x0403, 0x6001, false},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.device);
        EXPECT_EQ(r.filter->Allows(r.device, r.vendor, r.product), r.allowed);
    }
}

TEST(BenchPorts, APortGetsTheJobOnceAPlug_NeverWhileItsProcessRuns) {
    BenchPorts ports;
    ports.LeaveAlone("/dev/ttyUSB0");
    // Present at the start: left alone until unplugged and plugged again.
    EXPECT_FALSE(ports.Appeared("/dev/ttyUSB0"));
    ports.Gone("/dev/ttyUSB0");
    EXPECT_TRUE(ports.Appeared("/dev/ttyUSB0"));
    EXPECT_TRUE(ports.Running("/dev/ttyUSB0"));
    // Its process runs: a notice again starts nothing.
    EXPECT_FALSE(ports.Appeared("/dev/ttyUSB0"));
    // Ended and left plugged: not again until unplugged.
    ports.Ended("/dev/ttyUSB0");
    EXPECT_FALSE(ports.Running("/dev/ttyUSB0"));
    EXPECT_FALSE(ports.Appeared("/dev/ttyUSB0"));
    ports.Gone("/dev/ttyUSB0");
    EXPECT_TRUE(ports.Appeared("/dev/ttyUSB0"));

    // Unplugged mid-flash: the process ends on its own, and the port is then
    // free for the next printer.
    EXPECT_TRUE(ports.Appeared("/dev/ttyUSB1"));
    ports.Gone("/dev/ttyUSB1");
    EXPECT_TRUE(ports.Running("/dev/ttyUSB1"));
    EXPECT_FALSE(ports.Appeared("/dev/ttyUSB1")) << "plugged again while the old process runs";
    ports.Gone("/dev/ttyUSB1");
    ports.Ended("/dev/ttyUSB1");
    EXPECT_TRUE(ports.Appeared("/dev/ttyUSB1"));

    // Plugged again before the old process ended: that one must be unplugged first.
    EXPECT_TRUE(ports.Appeared("/dev/ttyUSB2"));
    ports.Gone("/dev/ttyUSB2");
    EXPECT_FALSE(ports.Appeared("/dev/ttyUSB2"));
    ports.Ended("/dev/ttyUSB2");
    EXPECT_FALSE(ports.Appeared("/dev/ttyUSB2"));
    ports.Gone("/dev/ttyUSB2");
    EXPECT_TRUE(ports.Appeared("/dev/ttyUSB2"));
}

TEST(BenchLines, TallyAndDone_TheOperatorsWords) {
    EXPECT_EQ(TallyLine(2, 1, 1, "17:50:02"), "tally: 2 completed, 1 failed, 1 in progress since 17:50:02");
    EXPECT_EQ(TallyLine(0, 0, 0, "08:00:00"), "tally: 0 completed, 0 failed, 0 in progress since 08:00:00");
    EXPECT_EQ(DoneLine("/dev/ttyUSB0", "completed", ""), "/dev/ttyUSB0: done: completed — unplug it");
    EXPECT_EQ(DoneLine("/dev/ttyUSB1", "failed", "flash-fault"),
              "/dev/ttyUSB1: done: failed: flash-fault — unplug it");
}

}  // namespace
}  // namespace kelvane
