// The Windows line against simulated printers on pseudo-terminals, run
// under Wine: winline-under-wine.sh starts them on Linux, maps each to a COM
// port and names the ports here through the environment. A test whose
// printer is not named is skipped.

#include <QFile>
#include <QTest>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "serial/cmscomm.h"
#include "serial/lineport.h"
#include "serial/portdevice.h"
#include "serial/portprobe.h"

namespace kelvane {
namespace {

// How long a test waits for the far end at most (a loaded machine, Wine).
constexpr int WAIT_MS = 10000;

std::string Env(const char* name) {
    const char* value = std::getenv(name);
    return value ? value : "";
}

QByteArray Bytes(std::initializer_list<unsigned char> bytes) {
    QByteArray out;
    for (const unsigned char b : bytes) out.append(static_cast<char>(b));
    return out;
}

// A line and what it told: the bytes it announced (read when announced),
// its writes' completions, its failure.
struct Line {
    std::unique_ptr<LinePort> port = MakeLinePort();
    bool readOnAnnounce = true;
    QByteArray received;
    int writesDone = 0;
    std::string failure;

    Line() {
        QObject::connect(port.get(), &LinePort::ReadyRead, port.get(), [this] {
            if (readOnAnnounce) received += port->ReadAll();
        });
        QObject::connect(port.get(), &LinePort::BytesWritten, port.get(), [this] { ++writesDone; });
        QObject::connect(port.get(), &LinePort::Failed, port.get(),
                         [this](const std::string& why) { failure = why; });
    }
    void Write(const QByteArray& bytes) { port->Write(bytes.constData(), bytes.size()); }
    // The far end's next `n` bytes, taken.
    QByteArray Receive(qsizetype n) {
        (void)QTest::qWaitFor([&] { return received.size() >= n; }, WAIT_MS);
        QByteArray out = received.left(n);
        received.remove(0, out.size());
        return out;
    }
    // Waits, as the port control's drain does, until the device has taken
    // and passed on every byte written.
    bool Drain() {
        while (port->BytesToWrite() > 0)
            if (!port->WaitForBytesWritten(WAIT_MS)) return false;
        return QTest::qWaitFor([&] { return port->DeviceQueued() == 0; }, WAIT_MS);
    }
};

const CommSettings SLOW{9600, 'n', 8, 1};
const CommSettings FAST{115200, 'n', 8, 1};

// The printer woken at 9600 baud, given pages 0 to 0, and ready at 115200.
void WakeAndSwitch(Line& line) {
    ASSERT_TRUE(line.port->Apply(SLOW));
    line.Write(Bytes({0x1B, 0x7D, 0x7B}));
    ASSERT_EQ(line.Receive(1), Bytes({0x05}));
    line.Write(Bytes({0x00, 0x00, 0x56}));
    ASSERT_TRUE(line.Drain());
    // The printer answers only once its line shows 115200 baud.
    ASSERT_TRUE(line.port->Apply(FAST));
    ASSERT_EQ(line.Receive(1), Bytes({0x05}));
}

// Page 0, every byte value in it, zero bytes too.
QByteArray PageBytes() {
    QByteArray page(16384, '\0');
    for (int i = 0; i < page.size(); ++i) page[i] = static_cast<char>((i * 37 + i / 1024) & 0xFF);
    return page;
}

TEST(WinLine, OnePageUpgrade_GoesThroughExactlyAtBothSpeeds) {
    const std::string device = Env("KELVANE_WINLINE_PRINTER");
    if (device.empty()) GTEST_SKIP() << "no simulated printer named in KELVANE_WINLINE_PRINTER";
    Line line;
    const auto opened = line.port->Open(device);
    ASSERT_TRUE(opened) << opened.Error().detail;
    EXPECT_EQ(opened.Value(), "");  // no lock file to tell of
    ASSERT_NO_FATAL_FAILURE(WakeAndSwitch(line));

    const QByteArray page = PageBytes();
    unsigned sum = 0;
    for (const char b : page) sum += static_cast<unsigned char>(b);
    const unsigned checksum = (0x10000u - (sum & 0xFFFFu)) & 0xFFFFu;
    for (int block = 0; block < 16; ++block) line.Write(page.mid(block * 1024, 1024));
    line.Write(Bytes(
        {static_cast<unsigned char>(checksum & 0xFF), static_cast<unsigned char>(checksum >> 8)}));
    // Programming, then done: the printer found the checksum its bytes need.
    EXPECT_EQ(line.Receive(2), Bytes({0x03, 0x05}));
    EXPECT_TRUE(line.received.isEmpty());
    EXPECT_GT(line.writesDone, 0);
    EXPECT_EQ(line.port->BytesToWrite(), 0);
    EXPECT_EQ(line.failure, "");
    line.port->Close();
    EXPECT_FALSE(line.port->IsOpen());

    const std::string flash = Env("KELVANE_WINLINE_FLASH");
    if (flash.empty()) return;
    QFile file(QString::fromStdString(flash));
    ASSERT_TRUE(QTest::qWaitFor([&] { return file.size() >= page.size(); }, WAIT_MS)) << flash;
    ASSERT_TRUE(file.open(QIODevice::ReadOnly)) << flash;
    EXPECT_EQ(file.read(page.size()), page);
}

TEST(WinLine, Apply_DropsWhatCameAtTheSettingsBeforeAndKeepsWhatComesAfter) {
    const std::string device = Env("KELVANE_WINLINE_SECOND");
    if (device.empty()) GTEST_SKIP() << "no simulated printer named in KELVANE_WINLINE_SECOND";
    Line line;
    line.readOnAnnounce = false;
    ASSERT_TRUE(line.port->Open(device));
    ASSERT_TRUE(line.port->Apply(SLOW));
    line.Write(Bytes({0x1B, 0x7D, 0x7B}));
    ASSERT_TRUE(QTest::qWaitFor([&] { return line.port->BytesAvailable() >= 1; }, WAIT_MS));
    EXPECT_EQ(line.port->BytesAvailable(), 1);
    ASSERT_TRUE(line.port->Apply(SLOW));
    EXPECT_EQ(line.port->BytesAvailable(), 0);
    EXPECT_EQ(line.port->ReadAll(), QByteArray());

    // The far end's answer to the new settings is kept.
    line.readOnAnnounce = true;
    line.Write(Bytes({0x00, 0x00, 0x56}));
    ASSERT_TRUE(line.Drain());
    ASSERT_TRUE(line.port->Apply(FAST));
    EXPECT_EQ(line.Receive(1), Bytes({0x05}));
    EXPECT_EQ(line.failure, "");
}

TEST(WinLine, FarEndHangsUp_TheLineFailsWithTheSystemsWords) {
    const std::string device = Env("KELVANE_WINLINE_HANGUP");
    if (device.empty()) GTEST_SKIP() << "no simulated printer named in KELVANE_WINLINE_HANGUP";
    Line line;
    ASSERT_TRUE(line.port->Open(device));
    ASSERT_NO_FATAL_FAILURE(WakeAndSwitch(line));
    // It hangs up after the first block.
    const QByteArray page = PageBytes();
    for (int block = 0; block < 16; ++block) line.Write(page.mid(block * 1024, 1024));
    ASSERT_TRUE(QTest::qWaitFor([&] { return !line.failure.empty(); }, WAIT_MS));
    EXPECT_FALSE(line.failure.starts_with("error "));  // the system's text, not the bare code
    // A failed line takes no more.
    line.Write(Bytes({0x01}));
    EXPECT_FALSE(line.port->WaitForBytesWritten(100));
    line.port->Close();
}

// The port control on the Windows line, as the upgrade drives it: the
// device looked at before the open, the printer's answers as receive
// events, a worker's writes, the switch to 115200 after the frames left.
TEST(WinLine, PortControl_WakesThePrinterAndSwitchesSpeed) {
    const std::string device = Env("KELVANE_WINLINE_CONTROL");
    if (device.empty()) GTEST_SKIP() << "no simulated printer named in KELVANE_WINLINE_CONTROL";
    EXPECT_FALSE(DeviceCheck(device).Refusal().has_value());
    const PortProbe probe = ProbePort(device);
    EXPECT_FALSE(probe.refusal.has_value());
    EXPECT_TRUE(probe.mayReadWrite);
    // Listed by their names, in COM order (COM10 after COM9), as a job's
    // port numbers count them; the script gives the ports it mapped in that
    // order.
    const QStringList mapped =
        QString::fromStdString(Env("KELVANE_WINLINE_MAPPED")).split(',', Qt::SkipEmptyParts);
    EXPECT_GE(mapped.size(), 4);
    QStringList listed;
    for (const SerialPortFacts& p : SystemSerialPorts())
        if (mapped.contains(QString::fromStdString(p.device)))
            listed.append(QString::fromStdString(p.device));
    EXPECT_EQ(listed, mapped);

    CMSComm comm;
    std::vector<std::int16_t> events;
    std::vector<std::uint8_t> received;
    QObject::connect(&comm, &CMSComm::OnComm, [&] {
        events.push_back(comm.CommEvent());
        if (comm.CommEvent() == COMM_EV_RECEIVE) {
            const std::vector<std::uint8_t> in = comm.Input();
            received.insert(received.end(), in.begin(), in.end());
        }
    });
    comm.SetDeviceOverride(device);
    comm.SetRThreshold(1);
    comm.SetSThreshold(1);
    comm.SetSettings("9600,n,8,1");
    comm.SetPortOpen(true);
    EXPECT_EQ(comm.Device(), device);
    bool written = false;
    std::thread([&] { written = comm.Output({0x1B, 0x7D, 0x7B}); }).join();
    ASSERT_TRUE(written);
    ASSERT_TRUE(QTest::qWaitFor([&] { return !received.empty(); }, WAIT_MS));
    EXPECT_EQ(received, std::vector<std::uint8_t>({0x05}));
    received.clear();
    ASSERT_TRUE(comm.Output({0x00, 0x00, 0x56}));
    comm.SetSettings("115200,n,8,1");
    ASSERT_TRUE(QTest::qWaitFor([&] { return !received.empty(); }, WAIT_MS));
    EXPECT_EQ(received, std::vector<std::uint8_t>({0x05}));
    EXPECT_NE(std::find(events.begin(), events.end(), COMM_EV_SEND), events.end());
    EXPECT_EQ(std::find(events.begin(), events.end(), COMM_EVENT_LINE_ERROR), events.end())
        << comm.ErrorText();
    comm.SetPortOpen(false);
    EXPECT_FALSE(comm.PortOpen());
}

// No printer needed: what an open meets on names that are no serial port.
TEST(WinLine, OpenOfWhatIsNoSerialPort_IsRefusedForWhatItIs) {
    const struct {
        std::string device;
        OpenRefusal why;
    } cases[] = {
        {"COM251", OpenRefusal::NotFound},
        {"\\\\.\\COM252", OpenRefusal::NotFound},
        {"NUL", OpenRefusal::NotSerial},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.device);
        Line line;
        const auto opened = line.port->Open(c.device);
        ASSERT_FALSE(opened);
        EXPECT_EQ(opened.Error().why, c.why);
        EXPECT_FALSE(line.port->IsOpen());
    }
}

}  // namespace
}  // namespace kelvane
