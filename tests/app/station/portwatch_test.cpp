/*
 * Drives a folder watch with real symlinks to pseudo-terminals, and checks with plain tables the
 * functions that compare two port lists, read USB ids and pick out serial ttys. A watch test
 * changes the folder on disk, then lets Heard run the event loop until the expected notice has
 * come. Heard records only what is signalled after it is connected, so it has to be made before
 * the change it waits for. The list of present ports is compared too, so the signals and the
 * current state must agree.
 */
#include "app/station/portwatch.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "eventpump.h"
#include "../../serial/pty.h"
#include "tempdir.h"

namespace kelvane {
namespace {

using namespace std::chrono_literals;

// Gives ids as four lower-case hex digits, padded with zeros, so 0x0403 and 0x6001 become "
// 0403:6001". An unknown id adds nothing: with the vendor alone the text ends after it, as in
// "/dev/ttyACM0 2341".
std::string Describe(const WatchedPort& p) {
    std::string s = p.device;
    char ids[32];
    if (p.vendorId) {
        std::snprintf(ids, sizeof ids, " %04x", *p.vendorId);
        s += ids;
    }
    if (p.productId) {
        std::snprintf(ids, sizeof ids, ":%04x", *p.productId);
        s += ids;
    }
    return s;
}

// What a watch told, in order: "+device" and "-device".
struct Heard {
    // Both slots hold this object's address and are not disconnected here, so it must stay where
    // it was made, and the watch must not signal once it is gone.
    explicit Heard(PortWatch& watch) {
        QObject::connect(&watch, &PortWatch::Appeared, [this](const WatchedPort& p) { told.push_back("+" + p.device); });
        QObject::connect(&watch, &PortWatch::Gone, [this](const std::string& d) { told.push_back("-" + d); });
    }
    // Runs the event loop until `line` is told after what the last wait
    // found (the bound is no timing, only against a hang).
    bool WaitFor(const std::string& line) {
        return test::Pump(
            [&] {
                // The search starts at `next`, so an earlier notice with the same text cannot
                // satisfy a later wait. With "+x", "-x", "+x" told and the first two already
                // waited for, `next` is 2 and only the third entry can match. Until a match is
                // found `next` stays put, and the same tail is searched again.
                const auto it = std::find(told.begin() + static_cast<std::ptrdiff_t>(next), told.end(), line);
                if (it == told.end()) return false;
                next = static_cast<std::size_t>(it - told.begin()) + 1;
                return true;
            },
            10s);
    }
    std::vector<std::string> told;
    std::size_t next = 0;
};

std::vector<std::string> Devices(const std::vector<WatchedPort>& ports) {
    std::vector<std::string> out;
    for (const WatchedPort& p : ports) out.push_back(p.device);
    return out;
}

// symlink() does not look at its target, so this makes dangling links as well; a link name already
// taken fails. A failed ASSERT leaves only this helper, and the calling test runs on.
void Link(const std::string& target, const std::string& link) {
    ASSERT_EQ(::symlink(target.c_str(), link.c_str()), 0) << link;
}

class FolderWatch : public ::testing::Test {
protected:
    void SetUp() override {
        // Both folders lie in one temporary folder, so rename() can move a link between them
        // without crossing file systems.
        std::filesystem::create_directory(folder);
        std::filesystem::create_directory(elsewhere);
    }
    // ASSERT cannot be used in a function that returns a value, so a failure is only recorded here
    // and null comes back. Callers must check the pointer before using it.
    std::unique_ptr<PortWatch> Make() {
        std::string error;
        std::unique_ptr<PortWatch> watch = MakePortWatch(folder, &error);
        EXPECT_TRUE(watch) << error;
        return watch;
    }

    // Must stay declared before `folder` and `elsewhere`, whose initialisers call it.
    test::TempDir dir;
    test::Pty pty1, pty2, pty3;
    const std::string folder = dir.File("by-id");
    const std::string elsewhere = dir.File("elsewhere");
};

TEST_F(FolderWatch, EntriesThereAtTheStart_ArePresentAndNotAnnounced) {
    Link(pty1.SlavePath(), folder + "/usb-FTDI_A-if00-port0");
    Link(pty2.SlavePath(), folder + "/usb-FTDI_B-if00-port0");
    Link(elsewhere + "/nothing-yet", folder + "/usb-dangling");
    std::unique_ptr<PortWatch> watch = Make();
    ASSERT_TRUE(watch);
    EXPECT_EQ(watch->Source(), "folder");
    EXPECT_EQ(Devices(watch->Present()),
              (std::vector<std::string>{folder + "/usb-FTDI_A-if00-port0", folder + "/usb-FTDI_B-if00-port0"}));
    Heard heard(*watch);
    Link(pty3.SlavePath(), folder + "/usb-FTDI_C-if00-port0");
    ASSERT_TRUE(heard.WaitFor("+" + folder + "/usb-FTDI_C-if00-port0"));
    // Comparing the whole record shows that neither starting port was announced late, ahead of the
    // new one.
    EXPECT_EQ(heard.told, (std::vector<std::string>{"+" + folder + "/usb-FTDI_C-if00-port0"}));
    // The new port is third because the list is in name order. A port found through a folder has
    // no USB ids, so its description is the bare path.
    EXPECT_EQ(Describe(watch->Present()[2]), folder + "/usb-FTDI_C-if00-port0");
}

TEST_F(FolderWatch, LinksMadeAndRemoved_AppearAndGo) {
    std::unique_ptr<PortWatch> watch = Make();
    ASSERT_TRUE(watch);
    EXPECT_TRUE(watch->Present().empty());
    Heard heard(*watch);
    const std::string a = folder + "/usb-1a86_USB_Serial-if00-port0";
    const std::string b = folder + "/usb-Prolific_2303-if00-port0";
    Link(pty1.SlavePath(), a);
    ASSERT_TRUE(heard.WaitFor("+" + a));
    Link(pty2.SlavePath(), b);
    ASSERT_TRUE(heard.WaitFor("+" + b));
    // Waiting after each single change fixes the order of the notices, which the full comparison
    // at the end relies on.
    EXPECT_EQ(Devices(watch->Present()), (std::vector<std::string>{a, b}));
    ASSERT_EQ(::unlink(a.c_str()), 0);
    ASSERT_TRUE(heard.WaitFor("-" + a));
    EXPECT_EQ(Devices(watch->Present()), (std::vector<std::string>{b}));
    ASSERT_EQ(::unlink(b.c_str()), 0);
    ASSERT_TRUE(heard.WaitFor("-" + b));
    EXPECT_EQ(heard.told, (std::vector<std::string>{"+" + a, "+" + b, "-" + a, "-" + b}));
    EXPECT_TRUE(watch->Present().empty());
}

TEST_F(FolderWatch, DanglingLink_AppearsOnlyOnceItsTargetExists) {
    std::unique_ptr<PortWatch> watch = Make();
    ASSERT_TRUE(watch);
    Heard heard(*watch);
    const std::string dangling = folder + "/usb-later";
    const std::string marker = folder + "/usb-marker";
    Link(elsewhere + "/deeper/tty-later", dangling);
    // The marker's notice comes after the dangling link's: once it is told,
    // the dangling link has been looked at and not taken.
    Link(pty1.SlavePath(), marker);
    ASSERT_TRUE(heard.WaitFor("+" + marker));
    EXPECT_EQ(heard.told, (std::vector<std::string>{"+" + marker}));
    EXPECT_EQ(Devices(watch->Present()), (std::vector<std::string>{marker}));
    // Its target's folder too is missing yet: the nearest one is watched.
    std::filesystem::create_directory(elsewhere + "/deeper");
    // The event loop does not run between making the folder and the link in it. The watch may
    // therefore first hear of the folder when the target already exists, and has to look inside
    // instead of waiting for another change.
    Link(pty2.SlavePath(), elsewhere + "/deeper/tty-later");
    ASSERT_TRUE(heard.WaitFor("+" + dangling));
    EXPECT_EQ(heard.told, (std::vector<std::string>{"+" + marker, "+" + dangling}));
    // Name order again: "usb-later" stands before "usb-marker" although it was announced second.
    EXPECT_EQ(Devices(watch->Present()), (std::vector<std::string>{dangling, marker}));
}

TEST_F(FolderWatch, RenamedIntoTheFolder_AppearsAndOutOfIt_Goes) {
    std::unique_ptr<PortWatch> watch = Make();
    ASSERT_TRUE(watch);
    Heard heard(*watch);
    // As udev makes its links: under a dot name, then renamed.
    const std::string temporary = folder + "/.#usb-FTDI-if00-port0";
    const std::string final = folder + "/usb-FTDI-if00-port0";
    Link(pty1.SlavePath(), temporary);
    ASSERT_EQ(std::rename(temporary.c_str(), final.c_str()), 0);
    ASSERT_TRUE(heard.WaitFor("+" + final));
    const std::string outside = elsewhere + "/usb-FTDI-if00-port0";
    ASSERT_EQ(std::rename(final.c_str(), outside.c_str()), 0);
    ASSERT_TRUE(heard.WaitFor("-" + final));
    ASSERT_EQ(std::rename(outside.c_str(), final.c_str()), 0);
    // Two notices so far means the dot name was never announced, and that the wait below can be
    // met only by a third.
    ASSERT_EQ(heard.told.size(), 2u);
    ASSERT_TRUE(heard.WaitFor("+" + final));
    EXPECT_EQ(heard.told, (std::vector<std::string>{"+" + final, "-" + final, "+" + final}));
}

TEST_F(FolderWatch, FolderMadeAfterTheStartAndRemoved_IsWatchedEachTime) {
    // /dev/serial/by-id goes with the last adapter and comes with the next.
    const std::string later = dir.File("serial") + "/by-id";
    std::string error;
    // Neither the folder nor its parent exists yet, and that is no error: the watch is made and
    // waits for them.
    std::unique_ptr<PortWatch> watch = MakePortWatch(later, &error);
    ASSERT_TRUE(watch) << error;
    Heard heard(*watch);
    std::filesystem::create_directories(later);
    Link(pty1.SlavePath(), later + "/usb-first");
    ASSERT_TRUE(heard.WaitFor("+" + later + "/usb-first"));
    // This takes the parent away too, so the watch must report the port gone and then notice the
    // whole path being made afresh. The link is removed, not the terminal it points to.
    std::filesystem::remove_all(dir.File("serial"));
    ASSERT_TRUE(heard.WaitFor("-" + later + "/usb-first"));
    std::filesystem::create_directories(later);
    Link(pty2.SlavePath(), later + "/usb-second");
    ASSERT_TRUE(heard.WaitFor("+" + later + "/usb-second"));
    EXPECT_EQ(heard.told, (std::vector<std::string>{"+" + later + "/usb-first", "-" + later + "/usb-first",
                                                    "+" + later + "/usb-second"}));
}

TEST(FolderWatchRefused, AFileForAFolder_SaysWhatToGive) {
    test::TempDir dir;
    dir.Write("ports", "");
    std::string error;
    // A path that exists but is no folder is refused at once with null and a message, unlike a
    // missing one.
    EXPECT_EQ(MakePortWatch(dir.File("ports"), &error), nullptr);
    EXPECT_EQ(error, dir.File("ports") +
                         " is no folder: give the folder whose entries are the ports, as /dev/serial/by-id");
}

WatchedPort P(const char* device, std::optional<std::uint16_t> vid = {}, std::optional<std::uint16_t> pid = {}) {
    return WatchedPort{device, vid, pid};
}

// A port counts as the same only if its name and both ids match; its place in the list does not
// matter. Changed or newly learnt ids under one name therefore give both a going and an appearing.
TEST(PortListDiff, TableOfLooks_SaysWhatWentAndCame) {
    const struct {
        const char* what;
        std::vector<WatchedPort> before, after;
        std::vector<std::string> gone, appeared;
    } cases[] = {
        {"nothing either time", {}, {}, {}, {}},
        {"the same", {P("/dev/ttyS0"), P("/dev/ttyUSB0", 0x0403, 0x6001)},
         {P("/dev/ttyS0"), P("/dev/ttyUSB0", 0x0403, 0x6001)}, {}, {}},
        {"one plugged in", {P("/dev/ttyS0")}, {P("/dev/ttyUSB0", 0x0403, 0x6001), P("/dev/ttyS0")}, {},
         {"/dev/ttyUSB0 0403:6001"}},
        {"one pulled out", {P("/dev/ttyUSB0", 0x0403, 0x6001), P("/dev/ttyUSB1", 0x1a86, 0x7523)},
         {P("/dev/ttyUSB1", 0x1a86, 0x7523)}, {"/dev/ttyUSB0"}, {}},
        {"all swapped", {P("COM3"), P("COM4")}, {P("COM5"), P("COM6")}, {"COM3", "COM4"}, {"COM5", "COM6"}},
        {"another adapter under the same name", {P("/dev/ttyUSB0", 0x0403, 0x6001)},
         {P("/dev/ttyUSB0", 0x067b, 0x2303)}, {"/dev/ttyUSB0"}, {"/dev/ttyUSB0 067b:2303"}},
        {"ids learnt later", {P("/dev/ttyACM0")}, {P("/dev/ttyACM0", 0x2341, 0x0043)}, {"/dev/ttyACM0"},
         {"/dev/ttyACM0 2341:0043"}},
    };
    for (const auto& c : cases) {
        // What went is told by name alone, while what came carries its ids, hence the different
        // comparisons below.
        const PortListChange change = DiffPorts(c.before, c.after);
        std::vector<std::string> appeared;
        for (const WatchedPort& p : change.appeared) appeared.push_back(Describe(p));
        EXPECT_EQ(change.gone, c.gone) << c.what;
        EXPECT_EQ(appeared, c.appeared) << c.what;
    }
}

TEST(UdevProperties, TableOfIds_ParsedAsFourHexDigits) {
    const struct {
        const char* text;
        std::optional<std::uint16_t> want;
    } cases[] = {
        {"0403", 0x0403}, {"6001", 0x6001}, {"1A86", 0x1a86}, {"ffff", 0xffff}, {"0000", 0x0000},
        {nullptr, std::nullopt}, {"", std::nullopt}, {"403", std::nullopt}, {"04030", std::nullopt},
        {"0x40", std::nullopt}, {"12g4", std::nullopt}, {" 403", std::nullopt},
    };
    // Exactly four hex digits of either case are taken. "0x40" and " 403" also have four
    // characters, so checking the length alone would not do. "0000" is a known id of zero, not a
    // missing one.
    for (const auto& c : cases) EXPECT_EQ(ParseUsbId(c.text), c.want) << (c.text ? c.text : "(none)");
    EXPECT_EQ(Describe(PortFromUdev("/dev/ttyUSB0", "0403", "6001")), "/dev/ttyUSB0 0403:6001");
    EXPECT_EQ(Describe(PortFromUdev("/dev/ttyS0", nullptr, nullptr)), "/dev/ttyS0");
    // Each id is parsed by itself: an unreadable product leaves the vendor known.
    EXPECT_EQ(Describe(PortFromUdev("/dev/ttyACM0", "2341", "zz")), "/dev/ttyACM0 2341");
}

TEST(UdevProperties, TableOfTtys_OnlyThoseOfADriverAreSerialPorts) {
    const struct {
        const char* sysname;
        bool hasParent;
        bool want;
    } cases[] = {
        {"ttyUSB0", true, true}, {"ttyACM3", true, true}, {"ttyS0", true, true}, {"ttyAMA0", true, true},
        {"ttyUSB0", false, false}, {"tty0", true, false}, {"tty63", true, false}, {"tty7", false, false},
        {"ptmx", true, false}, {"console", true, false}, {"tty", true, false},
    };
    // Both conditions must hold: "ttyUSB0" fails without a parent, and the console "tty0" fails
    // even with one.
    for (const auto& c : cases) EXPECT_EQ(IsSerialTty(c.sysname, c.hasParent), c.want) << c.sysname;
}

}  // namespace
}  // namespace kelvane
