#include "serial/lineport.h"

#include <unistd.h>

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>

#include "pty.h"

namespace kelvane {
namespace {

using test::Pty;

// The line's own refusals, met with no look at the device before the open.
TEST(LinePort, TableOfDevices_OpenGivesTheNoteOrWhyNot) {
    Pty pty;
    const std::unique_ptr<LinePort> holder = MakeLinePort();
    ASSERT_TRUE(holder->Open(pty.SlavePath()).Ok());
    Pty other;
    struct Case {
        std::string device;
        std::optional<OpenRefusal> refusal;  // nothing: opened
        std::string detail;                  // how the refusal's detail starts; empty: it is empty
    };
    const Case cases[] = {
        {other.SlavePath(), std::nullopt, ""},
        {"/dev/null", OpenRefusal::NotSerial, ""},
        {"/kelvane-no-such-dir/ttyUSB0", OpenRefusal::NotFound, ""},
        {pty.SlavePath(), OpenRefusal::InUse, "process " + std::to_string(::getpid()) + ", "},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.device);
        const std::unique_ptr<LinePort> line = MakeLinePort();
        const Result<std::string, DeviceRefusal> opened = line->Open(c.device);
        EXPECT_EQ(opened.Ok(), !c.refusal);
        EXPECT_EQ(line->IsOpen(), !c.refusal);
        if (!c.refusal) {
            EXPECT_EQ(opened.Value(), "");  // no stale lock to tell of
            continue;
        }
        if (opened.Ok()) continue;
        EXPECT_EQ(opened.Error().why, *c.refusal);
        const std::string& detail = opened.Error().detail;
        EXPECT_EQ(c.detail.empty() ? detail : detail.substr(0, c.detail.size()), c.detail);
    }
}

// What a device does not take is said in the failure's text, for the
// operator's sentence around it.
TEST(LinePort, TableOfSettings_ApplyTakesThemOrSaysWhyNot) {
    Pty pty;
    const std::unique_ptr<LinePort> line = MakeLinePort();
    ASSERT_TRUE(line->Open(pty.SlavePath()).Ok());
    struct Case {
        CommSettings settings;
        std::string why;  // empty: taken
    };
    const Case cases[] = {
        {{9600, 'n', 8, 1}, ""},
        {{115200, 'n', 8, 2}, ""},
        {{12345, 'n', 8, 1}, "12345 baud is not a speed the system offers"},
        {{9600, 'e', 7, 1}, "the device does not take these settings"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.settings.baud);
        const Result<Done> applied = line->Apply(c.settings);
        EXPECT_EQ(applied.Ok(), c.why.empty());
        if (!applied.Ok()) {
            EXPECT_EQ(applied.Error().text, c.why);
        }
    }
}

}  // namespace
}  // namespace kelvane
