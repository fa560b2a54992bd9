/*
 * Drives ConfigurePort and OnCommEvent over a pseudo-terminal, with the test or a simulated
 * printer on the far end. ConfigurePort opens, reopens or closes the control; the control's OnComm
 * signal leads to OnCommEvent, which hands text to a hook, releases a waiting sender or reports a
 * line error. The fixture records an event before passing it on, so tests wait in Qt's event loop
 * until a count is reached and then compare bytes, texts or log lines. Bytes written before a
 * reconfigure must still go out, while input that arrived before it is dropped.
 */
#include "serial/commevent.h"
#include "serial/configureport.h"

#include <QTest>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <string>
#include <thread>
#include <vector>

#include "pty.h"
#include "recordingsurface.h"
#include "serial/portdevice.h"
#include "sim/simulatedprinter.h"

namespace kelvane {
namespace {

using namespace std::chrono_literals;
using test::Pty;

std::vector<std::uint8_t> Bytes(const std::string& s) {
    return {s.begin(), s.end()};
}

// Repeats 26 consecutive characters starting at from. Two patterns whose starts differ by less
// than 26 differ at every position, so a swapped or shifted block shows up in a comparison.
std::string Pattern(std::size_t n, int from = 'A') {
    std::string s;
    for (std::size_t i = 0; i < n; ++i)
        s.push_back(static_cast<char>(from + static_cast<int>(i % 26)));
    return s;
}

class ConfiguredPort : public ::testing::Test {
protected:
    // receivedText stays unset here, so received text is dropped until a test calls CollectText.
    // The event is recorded in the same slot that runs OnCommEvent, so once a wait in the event
    // loop sees the new count, the hooks for that event have run too.
    void SetUp() override {
        comm.SetDeviceOverride(pty.SlavePath());
        targets.sendWait = &sendWait;
        targets.sendDone = &sendDone;
        targets.lineError = [this](const std::string& why) { lineErrors.push_back(why); };
        QObject::connect(&comm, &CMSComm::OnComm, [this] {
            events.push_back(comm.CommEvent());
            OnCommEvent(comm, targets);
        });
    }

    void CollectText() {
        targets.receivedText = [this](const char* text) { texts.emplace_back(text); };
    }

    int Count(std::int16_t event) const {
        return static_cast<int>(std::count(events.begin(), events.end(), event));
    }

    std::string Joined() const {
        std::string all;
        for (const auto& t : texts) all += t;
        return all;
    }

    // Declared before comm and so destroyed after it: the far end outlives the control that has
    // the line open.
    Pty pty;
    CMSComm comm;
    test::RecordingSurface surface;
    std::atomic<std::int32_t> sendWait{0};
    AutoResetEvent sendDone;
    CommEventTargets targets;
    std::vector<std::int16_t> events;
    std::vector<std::string> texts;
    std::vector<std::string> lineErrors;
};

// Speed 1 gives 9600 baud; 2 and 0 both give 115200. From the second case on the port is already
// open, so these cases also cover switching an open port.
TEST_F(ConfiguredPort, EachSpeed_OpensRawEightNoneOneLogsAndRaisesEvents) {
    const struct {
        int speed;
        speed_t expected;
        std::string log;
    } cases[] = {
        {1, B9600, "log: COMini 9600opened"},
        {2, B115200, "log: COMini 115200opened"},
        {1, B9600, "log: COMini 9600opened"},  // and back, on an open port
        {0, B115200, "log: COMini 115200opened"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.log);
        // The log grows over the whole loop, so each case looks only at the two lines added after
        // this point.
        const std::size_t logLines = surface.Log().size();
        ConfigurePort(comm, surface, 1, 1, c.speed);
        ASSERT_TRUE(comm.PortOpen());
        const termios t = pty.Line();
        EXPECT_EQ(cfgetospeed(&t), c.expected);
        EXPECT_EQ(cfgetispeed(&t), c.expected);
        // CSIZE is a field of several bits, so it is masked out and compared as a whole instead of
        // testing for CS8 alone.
        EXPECT_EQ(t.c_cflag & CSIZE, static_cast<tcflag_t>(CS8));
        EXPECT_EQ(t.c_cflag & (PARENB | CSTOPB), 0u);
        test::ExpectRawWithoutFlowControl(t);
        // The speed, then the device it was opened on.
        const auto log = surface.Log();
        ASSERT_EQ(log.size(), logLines + 2);
        EXPECT_EQ(log[logLines], c.log);
        EXPECT_EQ(log[logLines + 1], "log: 串口：" + pty.SlavePath() + "（由 --device 指定）");

        // Both events are on.
        const int sends = Count(COMM_EV_SEND), receives = Count(COMM_EV_RECEIVE);
        ASSERT_TRUE(comm.Output(Bytes("w")));
        EXPECT_EQ(pty.Receive(1), "w");
        EXPECT_TRUE(QTest::qWaitFor([&] { return Count(COMM_EV_SEND) == sends + 1; }, 10000));
        pty.Send("z");
        EXPECT_TRUE(QTest::qWaitFor([&] { return Count(COMM_EV_RECEIVE) == receives + 1; }, 10000));
    }
}

TEST_F(ConfiguredPort, OpenNotOne_OnlyCloses) {
    ConfigurePort(comm, surface, 1, 1, 1);
    // Zero in the open argument closes the port and logs nothing, which is why the log at the end
    // still holds just the two lines of the first call.
    ConfigurePort(comm, surface, 1, 0, 1);
    EXPECT_FALSE(comm.PortOpen());
    EXPECT_FALSE(comm.Output(Bytes("x")));
    ConfigurePort(comm, surface, 1, 0, 2);  // already closed: nothing to do
    EXPECT_FALSE(comm.PortOpen());
    EXPECT_EQ(surface.Log(), (std::vector<std::string>{"log: COMini 9600opened",
                                                       "log: 串口：" + pty.SlavePath() + "（由 --device 指定）"}));
}

// Without --device the line gives the number as the job writes it (port=0
// for the control's port 1) and the device it resolved to. Which device that
// is depends on the machine's ports, so the texts are checked on their own.
TEST(ConfigurePort, DeviceLine_TellsTheNumberOrThatTheDeviceWasGiven) {
    EXPECT_EQ(DescribeOpenedDevice(1, "/dev/ttyUSB0", false), "串口（port=0）：/dev/ttyUSB0");
    EXPECT_EQ(DescribeOpenedDevice(12, "/dev/ttyS3", false), "串口（port=11）：/dev/ttyS3");
    // Same number 12 as above, but with the device given by hand the text leaves the port number
    // out.
    EXPECT_EQ(DescribeOpenedDevice(12, "/dev/pts/5", true), "串口：/dev/pts/5（由 --device 指定）");
}

TEST(ConfigurePort, UnknownPortNumber_ThrowsAndLogsNothing) {
    CMSComm comm;
    test::RecordingSurface surface;
    try {
        // The message counts from zero, so 30000 is reported as port=29999. The throw comes before
        // either log line is written and leaves the port closed.
        ConfigurePort(comm, surface, 30000, 1, 1);
        FAIL() << "opened";
    } catch (const DispatchError& e) {
        EXPECT_NE(std::string(e.what()).find("找不到 port=29999 的串口"), std::string::npos)
            << e.what();
    }
    EXPECT_FALSE(comm.PortOpen());
    EXPECT_TRUE(surface.Log().empty());
}

enum class Writer { WindowThread, Worker };

TEST_F(ConfiguredPort, FrameWrittenJustBeforeAReconfigure_ArrivesWholeAndFirst) {
    // Three bytes; the single byte sent after the switch makes four, which must arrive in exactly
    // that order.
    const std::string frame = "\x1B\x51\x03";
    for (Writer writer : {Writer::WindowThread, Writer::Worker}) {
        SCOPED_TRACE(writer == Writer::WindowThread ? "window thread" : "worker");
        ConfigurePort(comm, surface, 1, 1, 1);
        if (writer == Writer::WindowThread) {
            ASSERT_TRUE(comm.Output(Bytes(frame)));
        } else {
            std::atomic<bool> ok{false};
            // Joining at once means the worker's Output has returned before the port is
            // reconfigured, so the order of the two is fixed.
            std::thread([&] { ok = comm.Output(Bytes(frame)); }).join();
            ASSERT_TRUE(ok.load());
        }
        // No event loop in between: the frame is still in the control.
        ConfigurePort(comm, surface, 1, 1, 2);
        ASSERT_TRUE(comm.Output(Bytes("\x06")));
        EXPECT_EQ(pty.Receive(4), frame + "\x06");
        const termios t = pty.Line();
        EXPECT_EQ(cfgetospeed(&t), static_cast<speed_t>(B115200));
    }
}

TEST_F(ConfiguredPort, InputThatArrivedBeforeAReconfigure_IsDropped) {
    CollectText();
    ConfigurePort(comm, surface, 1, 1, 1);
    pty.Send("stale");
    ASSERT_TRUE(pty.WaitQueuedForControl(5));  // arrived, not yet read by the control
    ConfigurePort(comm, surface, 1, 1, 2);
    pty.Send("fresh");
    // Both words have five letters, so a stale byte that slipped through would come first and
    // spoil the comparison below.
    ASSERT_TRUE(QTest::qWaitFor([&] { return Joined().size() >= 5; }, 10000));
    EXPECT_EQ(Joined(), "fresh");
}

// A printer that answers the moment the line shows 115200 baud: its 0x05
// comes while the reopening is still under way, and is the printer's answer
// to the new speed, not a stale byte. The race is lost in most switches
// when that answer is dropped, so the switch is made many times.
TEST(ConfigurePort, AnswerRightAfterTheSwitchTo115200_IsReceived) {
    constexpr int SWITCHES = 30;
    sim::Options options;
    options.readyAtOnce = true;
    sim::SimulatedPrinter printer(options);
    std::string error;
    ASSERT_TRUE(printer.Start(&error)) << error;
    CMSComm comm;
    comm.SetDeviceOverride(printer.SlavePath());
    test::RecordingSurface surface;
    CommEventTargets targets;
    std::string received;
    targets.receivedText = [&](const char* text) { received += text; };
    QObject::connect(&comm, &CMSComm::OnComm, [&] { OnCommEvent(comm, targets); });
    // Waits for the first text, then empties the buffer so that the next call cannot return an old
    // answer. A timeout yields "nothing", which makes the failure message readable.
    auto answered = [&] {
        const bool got = QTest::qWaitFor([&] { return !received.empty(); }, 10000);
        const std::string answer = received;
        received.clear();
        return got ? answer : std::string("nothing");
    };
    for (int i = 0; i < SWITCHES; ++i) {
        SCOPED_TRACE(i);
        // Each wake-up at 9600 baud starts the printer over.
        ConfigurePort(comm, surface, 1, 1, 1);
        ASSERT_TRUE(comm.Output({0x1B, 0x7D, 0x7B}));
        ASSERT_EQ(answered(), "\x05");
        // No event loop runs between this write and the switch, so it relies on written bytes
        // still going out before the port is reopened.
        ASSERT_TRUE(comm.Output({0x00, 0x00, 0x56}));
        ConfigurePort(comm, surface, 1, 1, 2);
        ASSERT_EQ(answered(), "\x05");
    }
}

TEST_F(ConfiguredPort, ReceivedText_HandedOnInPiecesWithoutItsZeroBytes) {
    using Pieces = std::vector<std::string>;
    // Values 1 to 255 include control characters that a terminal not in raw mode would act on or
    // change. They split into 1 to 199 and 200 to 255.
    std::string allValues;
    for (int i = 1; i < 256; ++i) allValues.push_back(static_cast<char>(i));
    std::string zeroAt250 = Pattern(300);
    // Pieces hold at most 199 bytes, and the zero does not count towards them: 300 bytes less the
    // zero leave 299, handed on as 199 and then 51 + 49 = 100.
    zeroAt250[250] = '\0';
    const struct {
        std::string name;
        std::string sent;
        Pieces expected;
    } cases[] = {
        {"several bytes", "abc", {"abc"}},
        {"one full piece", Pattern(199), {Pattern(199)}},
        {"one more than a piece", Pattern(250), {Pattern(199), Pattern(250).substr(199)}},
        // A zero byte (a glitch on the line) is skipped; what follows it counts.
        {"zero after a piece", zeroAt250,
         {Pattern(199), Pattern(250).substr(199) + Pattern(300).substr(251)}},
        {"zero inside", std::string("ab\0cd", 5), {"abcd"}},
        {"zero first", std::string("\0\x05", 2), {"\x05"}},
        {"zeros only", std::string(3, '\0'), {}},
        {"every non-zero value", allValues, {allValues.substr(0, 199), allValues.substr(199)}},
    };
    CollectText();
    ConfigurePort(comm, surface, 1, 1, 2);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        texts.clear();
        const int receives = Count(COMM_EV_RECEIVE);
        pty.Send(c.sent);
        // All of it waits in the kernel, so the control reads it as one event.
        ASSERT_TRUE(pty.WaitQueuedForControl(c.sent.size()));
        // Waits for the event and not for text, because a case of zeros only raises the event but
        // never calls the hook.
        ASSERT_TRUE(QTest::qWaitFor([&] { return Count(COMM_EV_RECEIVE) > receives; }, 10000));
        EXPECT_EQ(Count(COMM_EV_RECEIVE), receives + 1);
        EXPECT_EQ(texts, c.expected);
    }
}

TEST_F(ConfiguredPort, ReceivedText_BeforeTheHookIsSet_IsDropped) {
    ConfigurePort(comm, surface, 1, 1, 2);
    pty.Send("early");
    // The event is raised even without a hook. Waiting for it makes sure "early" has been handled
    // before the hook is set, and it is not kept for later.
    ASSERT_TRUE(QTest::qWaitFor([&] { return Count(COMM_EV_RECEIVE) == 1; }, 10000));
    CollectText();
    pty.Send("late");
    ASSERT_TRUE(QTest::qWaitFor([&] { return Joined().size() >= 4; }, 10000));
    EXPECT_EQ(Joined(), "late");
}

TEST_F(ConfiguredPort, PacedBlocks_OneSendEventEachReleasesTheSender) {
    constexpr int kBlocks = 12;
    ConfigurePort(comm, surface, 1, 1, 2);
    std::atomic<int> released{0};
    std::atomic<int> refused{0};
    std::atomic<bool> done{false};
    std::thread sender([&] {
        for (int i = 0; i < kBlocks; ++i) {
            // Must be set before Output: a send event that finds it at 0 does not signal sendDone,
            // and the wait below would run its full 20 seconds.
            sendWait = SEND_WAIT_BLOCK;
            if (!comm.Output(Bytes(Pattern(1024, 'A' + i)))) ++refused;
            if (sendDone.WaitFor(20s)) ++released;
            sendWait = 0;
        }
        done = true;
    });
    std::string wire = pty.Receive(kBlocks * 1024, 60000);
    // Keeps the event loop running while the sender may still be waiting for its last send event.
    // Joining straight away would block this thread, and with it the handling of that event.
    EXPECT_TRUE(QTest::qWaitFor([&] { return done.load(); }, 60000));
    sender.join();

    EXPECT_EQ(refused.load(), 0);
    EXPECT_EQ(released.load(), kBlocks);
    // One event for each 1024-byte block, however the bytes were split on the way out.
    EXPECT_EQ(Count(COMM_EV_SEND), kBlocks);
    ASSERT_EQ(wire.size(), static_cast<std::size_t>(kBlocks * 1024));
    for (int i = 0; i < kBlocks; ++i)
        EXPECT_EQ(wire.substr(i * 1024, 1024), Pattern(1024, 'A' + i)) << i;
}

TEST_F(ConfiguredPort, SendEventWhileNoBlockIsAwaited_LeavesTheSenderAlone) {
    ConfigurePort(comm, surface, 1, 1, 2);
    sendWait = 0;
    ASSERT_TRUE(comm.Output(Bytes("reply")));
    ASSERT_TRUE(QTest::qWaitFor([&] { return Count(COMM_EV_SEND) == 1; }, 10000));
    // A zero timeout only polls: the event was handled, yet sendDone was not signalled because no
    // block was awaited.
    EXPECT_FALSE(sendDone.WaitFor(0ms));

    sendWait = SEND_WAIT_BLOCK;
    ASSERT_TRUE(comm.Output(Bytes("block")));
    // The count still includes the event for "reply", hence 2.
    ASSERT_TRUE(QTest::qWaitFor([&] { return Count(COMM_EV_SEND) == 2; }, 10000));
    EXPECT_TRUE(sendDone.WaitFor(0ms));
    EXPECT_EQ(pty.Receive(10), "replyblock");
}

TEST_F(ConfiguredPort, FarEndHangsUp_ReportedOnceNotFatal) {
    ConfigurePort(comm, surface, 1, 1, 2);
    ASSERT_TRUE(comm.Output(Bytes("before")));
    EXPECT_EQ(pty.Receive(6), "before");
    pty.HangUp();
    // The result is ignored because the write may come before the control has noticed the hang-up.
    std::thread([&] { (void)comm.Output(Bytes("after")); }).join();  // may still be taken
    ASSERT_TRUE(QTest::qWaitFor([&] { return lineErrors.size() == 1; }, 10000));
    EXPECT_EQ(lineErrors[0], "串口 " + pty.SlavePath() + " 连接中断：the line hung up");
    EXPECT_EQ(comm.ErrorText(), lineErrors[0]);

    // From now on writes are refused, on either thread, and the process goes on.
    EXPECT_FALSE(comm.Output(Bytes("x")));
    std::atomic<bool> workerOk{true};
    std::thread([&] { workerOk = comm.Output(Bytes("y")); }).join();
    EXPECT_FALSE(workerOk.load());
    // Gives a second report the time to appear: the refused writes above must not raise another
    // line error.
    QTest::qWait(100);
    EXPECT_EQ(lineErrors.size(), 1u);
    EXPECT_EQ(Count(COMM_EVENT_LINE_ERROR), 1);

    // Closing after a line error must work normally; only opening again fails.
    EXPECT_NO_THROW(comm.SetPortOpen(false));
    EXPECT_FALSE(comm.PortOpen());
    EXPECT_THROW(comm.SetPortOpen(true), DispatchError);  // the line is gone
}

}  // namespace
}  // namespace kelvane
