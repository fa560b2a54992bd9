/*
 * Feeds made-up port facts to ListPorts and compares what PortListText and PortListJson make of
 * the resulting entries, so no serial hardware is needed. For a port in use, a test starts a real
 * process, writes its pid to a lock file in the shared lock directory and closes the file before
 * calling ListPorts. The lock and the process must both last until that call returns. The entries
 * then carry the holder's pid and name, and both renderings work from them after the lock file is
 * gone.
 */
#include "app/reports/portlist.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>

#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>

#include "namedprocess.h"
#include "tempdir.h"

namespace kelvane {
namespace {

// Ports in a folder of the test's own, so their lock files meet nobody
// else's; a lock file's name is the path with '/' turned into '_'.
class PortListTest : public ::testing::Test {
protected:
    // Only builds a path in the temporary folder; no device file is created there.
    std::string Device(const char* name) const { return m_dir.Path() + "/" + name; }
    // The leading '/' is replaced too: a device /tmp/x/ttyS0 gives /run/lock/LCK.._tmp_x_ttyS0.
    std::string LockFile(const char* name) const {
        std::string path = Device(name);
        for (char& c : path)
            if (c == '/') c = '_';
        return "/run/lock/LCK.." + path;
    }

private:
    // GoogleTest builds a new fixture for each test, so each one gets its own folder and thus its
    // own lock names.
    test::TempDir m_dir;
};

// The serial number comes last here so that calls can leave it out, but the initializer puts it
// before vid and pid, in the order of the struct's fields. Left-out strings are empty and left-out
// ids hold no value, which stands for unknown.
SerialPortFacts Port(std::string device, std::string description = {}, std::string maker = {},
                     std::optional<std::uint16_t> vid = {}, std::optional<std::uint16_t> pid = {},
                     std::string serial = {}) {
    return {
        std::move(device), std::move(description), std::move(maker), std::move(serial), vid, pid};
}

// Numbered in the order the job's port= counts: USB adapters first, then
// by name with numbers as numbers; a live lock names its process.
TEST_F(PortListTest, FakePorts_NumberedInPortOrderWithWhatIsKnownAndWhoHoldsThem) {
    if (::access("/run/lock", W_OK) != 0) GTEST_SKIP() << "the lock directory is not writable here";
    // The sleep only has to outlive the ListPorts call; its pid and its name are what the report
    // must show.
    QProcess holder;
    holder.start("sleep", {"600"});
    ASSERT_TRUE(holder.waitForStarted(10000));
    const qint64 holderPid = holder.processId();
    const std::string lock = LockFile("ttyUSB10");
    std::FILE* f = std::fopen(lock.c_str(), "w");
    ASSERT_NE(f, nullptr) << lock;
    // The pid is right-aligned in ten columns: 1234 is written as six spaces, the digits and a
    // newline. The fclose below flushes it to the file before ListPorts runs.
    std::fprintf(f, "%10lld\n", static_cast<long long>(holderPid));
    std::fclose(f);

    // Given out of order on purpose. The three ports with USB ids must come before the two
    // without, and ttyUSB2 before ttyUSB10, since 2 is less than 10 although the character '1'
    // sorts before '2'.
    const std::vector<PortListEntry> entries = ListPorts({
        Port(Device("ttyS1")),
        Port(Device("ttyUSB10"), "USB-Serial Controller", "Prolific Technology Inc.", 0x067b,
             0x2303),
        Port(Device("ttyS0")),
        Port(Device("ttyUSB2"), "FT232R USB UART", "FTDI", 0x0403, 0x6001, "A50285BI"),
        Port(Device("ttyACM0"), "", "", 0x2341, 0x0043),
    });
    ::unlink(lock.c_str());
    holder.kill();
    holder.waitForFinished();

    const std::string pid = std::to_string(holderPid);
    // Unknown parts leave no gap or stray comma: ttyACM0 goes straight to its USB ids, and ttyS0,
    // of which nothing is known, has not even the colon.
    EXPECT_EQ(
        PortListText(entries),
        "0 " + Device("ttyACM0") + ": USB 2341:0043; free\n" + "1 " + Device("ttyUSB2") +
            ": FT232R USB UART, FTDI, USB 0403:6001, serial number A50285BI; free\n" + "2 " +
            Device("ttyUSB10") +
            ": USB-Serial Controller, Prolific Technology Inc., USB 067b:2303; in use by process " +
            pid + ", sleep\n" + "3 " + Device("ttyS0") + "; free\n" + "4 " + Device("ttyS1") +
            "; free\n");

    const QJsonDocument json =
        QJsonDocument::fromJson(QByteArray::fromStdString(PortListJson(entries)));
    ASSERT_TRUE(json.isObject());
    const QJsonArray ports = json.object()["ports"].toArray();
    ASSERT_EQ(ports.size(), 5);
    const QJsonObject ftdi = ports[1].toObject();
    EXPECT_EQ(ftdi["port"].toInt(), 1);
    EXPECT_EQ(ftdi["device"].toString().toStdString(), Device("ttyUSB2"));
    EXPECT_EQ(ftdi["description"].toString(), "FT232R USB UART");
    EXPECT_EQ(ftdi["manufacturer"].toString(), "FTDI");
    // Ids are strings of four hex digits, which keeps the leading zero of 0403.
    EXPECT_EQ(ftdi["vendorId"].toString(), "0403");
    EXPECT_EQ(ftdi["productId"].toString(), "6001");
    EXPECT_EQ(ftdi["serialNumber"].toString(), "A50285BI");
    // The default is the opposite of the expected value, so a missing key fails; the same holds
    // for the held port below.
    EXPECT_EQ(ftdi["inUse"].toBool(true), false);
    // A missing key reads as undefined, not null, so this also requires the key to be present.
    EXPECT_TRUE(ftdi["holder"].isNull());
    const QJsonObject held = ports[2].toObject();
    EXPECT_EQ(held["inUse"].toBool(false), true);
    EXPECT_EQ(held["holder"]["pid"].toInteger(), holderPid);
    EXPECT_EQ(held["holder"]["command"].toString(), "sleep");
    const QJsonObject plain = ports[4].toObject();
    EXPECT_EQ(plain["port"].toInt(), 4);
    for (const char* unknown :
         {"description", "manufacturer", "vendorId", "productId", "serialNumber"})
        EXPECT_TRUE(plain[unknown].isNull()) << unknown;
}

// What a USB adapter's descriptors say and what another user's process is
// named reach the operator escaped: in the text as every front end shows
// it, in the JSON as JSON escapes controls (the bytes that are no UTF-8 as
// the text \xNN); nothing a terminal obeys is written raw.
TEST_F(PortListTest, HostileDescriptorsAndHolderName_ShownEscapedInTextAndJson) {
    if (::access("/run/lock", W_OK) != 0) GTEST_SKIP() << "the lock directory is not writable here";
    // The destructor kills and reaps this process when the test ends, also when an ASSERT returns
    // early.
    const test::NamedProcess holder(test::HOSTILE_NAME);
    ASSERT_GT(holder.Pid(), 0);
    const std::string lock = LockFile("ttyUSB0");
    std::FILE* f = std::fopen(lock.c_str(), "w");
    ASSERT_NE(f, nullptr) << lock;
    std::fprintf(f, "%10lld\n", static_cast<long long>(holder.Pid()));
    std::fclose(f);
    // The maker's literal is in two pieces because a hex escape would otherwise take the following
    // 2 as another digit. The inputs mix valid UTF-8, such as U+202E and U+009D, with the lone
    // bytes FF and 9B, which are not.
    const std::vector<PortListEntry> entries = ListPorts({
        Port(Device("ttyUSB0"), "UART\x1B[2J\xE2\x80\xAE", "\xC2\x9D" "2;T\x07", 0x0403, 0x6001,
             "A5\xFF\x9B"),
    });
    ::unlink(lock.c_str());
    const std::string pid = std::to_string(holder.Pid());

    const std::string text = PortListText(entries);
    EXPECT_EQ(text, "0 " + Device("ttyUSB0") +
                        ": UART\\x1B[2J\\u202E, \\u009D2;T\\x07, USB 0403:6001, serial number "
                        "A5\\xFF\\x9B; in use by process " +
                        pid + ", \\x1B[2J\\x1B]2;X\\x07\\u009B\\u009D\\xFF\n");

    const std::string json = PortListJson(entries);
    // Looks at the JSON before parsing, since parsing turns the escapes back into the characters
    // themselves.
    for (const char* raw : {"\x1B", "\x07", "\xC2\x9B", "\xC2\x9D", "\xFF", "\xE2\x80\xAE"})
        EXPECT_EQ(json.find(raw), std::string::npos) << json;
    EXPECT_NE(json.find(R"("command": "\u001b[2J\u001b]2;X\u0007\u009b\u009d\\xFF")"),
              std::string::npos)
        << json;
    const QJsonObject port =
        QJsonDocument::fromJson(QByteArray::fromStdString(json)).object()["ports"].toArray()[0].toObject();
    // Valid characters survive the round trip unchanged; the serial number's two invalid bytes
    // come back as four characters each, because a JSON string cannot hold them.
    EXPECT_EQ(port["description"].toString(), QString::fromUtf8("UART\x1B[2J\xE2\x80\xAE"));
    EXPECT_EQ(port["manufacturer"].toString(), QString::fromUtf8("\xC2\x9D" "2;T\x07"));
    EXPECT_EQ(port["serialNumber"].toString(), "A5\\xFF\\x9B");
    EXPECT_EQ(port["holder"]["command"].toString(),
              QString::fromUtf8("\x1B[2J\x1B]2;X\x07\xC2\x9B\xC2\x9D\\xFF"));
}

TEST(PortList, NoPorts_SaysSoAndGivesAnEmptyArray) {
    const std::vector<PortListEntry> none = ListPorts({});
    EXPECT_EQ(PortListText(none), "no serial ports found\n");
    const QJsonDocument json =
        QJsonDocument::fromJson(QByteArray::fromStdString(PortListJson(none)));
    ASSERT_TRUE(json.isObject());
    EXPECT_EQ(json.object()["schema"], 1);
    EXPECT_TRUE(json.object()["ports"].toArray().isEmpty());
}

}  // namespace
}  // namespace kelvane
