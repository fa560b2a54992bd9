#include "serial/cmscomm.h"

#include <QTest>

#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "pty.h"
#include "tempdir.h"

namespace kelvane {
namespace {

using test::Pty;

std::vector<std::uint8_t> Bytes(const std::string& s) {
    return {s.begin(), s.end()};
}
std::string Text(const std::vector<std::uint8_t>& v) {
    return {v.begin(), v.end()};
}

std::string AllByteValues() {
    std::string s;
    for (int i = 0; i < 256; ++i) s.push_back(static_cast<char>(i));
    return s;
}

// A pty keeps speed and stop bits but forces 8 data bits without parity.
struct LineCase {
    std::string settings;
    speed_t speed;
    bool twoStop;
};

const LineCase kLineCases[] = {
    {"9600,n,8,1", B9600, false},
    {"115200,n,8,1", B115200, false},
    {"19200,n,8,2", B19200, true},
    {"4800,N,8,1", B4800, false},
};

// What the far end sees must be exactly the case, on a raw line without flow control.
void ExpectLine(const termios& t, const LineCase& c) {
    EXPECT_EQ(cfgetospeed(&t), c.speed);
    EXPECT_EQ(cfgetispeed(&t), c.speed);
    EXPECT_EQ(t.c_cflag & CSIZE, static_cast<tcflag_t>(CS8));
    EXPECT_EQ(t.c_cflag & PARENB, 0u);
    EXPECT_EQ((t.c_cflag & CSTOPB) != 0, c.twoStop);
    test::ExpectRawWithoutFlowControl(t);
}

enum class Writer { WindowThread, Worker };

void WriteFrom(Writer writer, CMSComm& comm, const std::vector<std::uint8_t>& bytes) {
    if (writer == Writer::WindowThread) {
        ASSERT_TRUE(comm.Output(bytes));
        return;
    }
    bool ok = false;
    std::thread([&] { ok = comm.Output(bytes); }).join();
    ASSERT_TRUE(ok);
}

class CMSCommLine : public ::testing::Test {
protected:
    void SetUp() override {
        comm.SetDeviceOverride(pty.SlavePath());
        QObject::connect(&comm, &CMSComm::OnComm, [this] { events.push_back(comm.CommEvent()); });
    }

    int Count(std::int16_t event) const {
        return static_cast<int>(std::count(events.begin(), events.end(), event));
    }

    Pty pty;  // outlives the control: the line is there until the control is gone
    CMSComm comm;
    std::vector<std::int16_t> events;
};

TEST_F(CMSCommLine, SettingsBeforeOpen_AppliedAtOpen) {
    for (const auto& c : kLineCases) {
        SCOPED_TRACE(c.settings);
        CMSComm other;
        other.SetDeviceOverride(pty.SlavePath());
        other.SetSettings(c.settings);
        other.SetPortOpen(true);
        ExpectLine(pty.Line(), c);
    }
}

TEST_F(CMSCommLine, SettingsWhileOpen_AppliedAtOnce) {
    comm.SetPortOpen(true);
    for (const auto& c : kLineCases) {
        SCOPED_TRACE(c.settings);
        comm.SetSettings(c.settings);
        ExpectLine(pty.Line(), c);
    }
    // A refused text leaves the line as it was.
    EXPECT_THROW(comm.SetSettings("9600,x,8,1"), DispatchError);
    ExpectLine(pty.Line(), kLineCases[std::size(kLineCases) - 1]);
    // A line that cannot take the settings says so.
    try {
        comm.SetSettings("9600,e,7,1");
        FAIL() << "a pty took parity";
    } catch (const DispatchError& e) {
        EXPECT_EQ(std::string(e.what()), "串口设备 " + pty.SlavePath() +
                                             " 不接受设置 9600,e,7,1（the device does not take these "
                                             "settings），请检查适配器是否支持该设置。");
    }
    ExpectLine(pty.Line(), kLineCases[std::size(kLineCases) - 1]);  // and keeps what worked
}

TEST_F(CMSCommLine, SettingsChangeAfterAWrite_HandsTheBytesOverFirst) {
    comm.SetPortOpen(true);
    comm.SetSThreshold(1);
    const std::string frame = "\x1B\x51\x03";
    for (Writer writer : {Writer::WindowThread, Writer::Worker}) {
        SCOPED_TRACE(writer == Writer::WindowThread ? "window thread" : "worker");
        const int sends = Count(COMM_EV_SEND);
        WriteFrom(writer, comm, Bytes(frame));
        comm.SetSettings(writer == Writer::WindowThread ? "115200,n,8,1" : "9600,n,8,1");
        EXPECT_EQ(pty.ReceiveWithoutEventLoop(frame.size()), frame);
        // The bytes have left, and the send event says so once.
        EXPECT_TRUE(QTest::qWaitFor([&] { return Count(COMM_EV_SEND) == sends + 1; }, 10000));
        QTest::qWait(20);
        EXPECT_EQ(Count(COMM_EV_SEND), sends + 1);
    }
}

// A line that stops taking bytes must not hold a close for ever: past the
// line time of what was queued (and a margin) the close gives up and says
// the line failed.
TEST_F(CMSCommLine, CloseWhileTheLineTakesNothing_EndsAsALineFailure) {
    comm.SetPortOpen(true);
    comm.SetSettings("115200,n,8,1");
    pty.StopTaking();
    // More than a pseudo-terminal holds unread (about 18 KiB).
    ASSERT_TRUE(comm.Output(std::vector<std::uint8_t>(32 * 1024, 0x55)));
    try {
        comm.SetPortOpen(false);
        FAIL() << "the close reported nothing";
    } catch (const LineFailure& e) {
        EXPECT_NE(std::string(e.what()).find(pty.SlavePath()), std::string::npos) << e.what();
    }
    EXPECT_FALSE(comm.PortOpen());
}

TEST_F(CMSCommLine, EveryByteValue_PassesUnchangedBothWays) {
    comm.SetPortOpen(true);
    comm.SetRThreshold(1);
    std::string got;
    QObject::connect(&comm, &CMSComm::OnComm, [&] {
        if (comm.CommEvent() == COMM_EV_RECEIVE) got += Text(comm.Input());
    });

    const std::string all = AllByteValues();
    pty.Send(all);
    ASSERT_TRUE(QTest::qWaitFor([&] { return got.size() >= all.size(); }, 10000)) << got.size();
    EXPECT_EQ(got, all);

    ASSERT_TRUE(comm.Output(Bytes(all)));
    EXPECT_EQ(pty.Receive(all.size()), all);
    // Nothing echoed or added on either side.
    QTest::qWait(50);
    EXPECT_EQ(pty.TakeReceived(), "");
    EXPECT_EQ(got, all);
}

// Frames of several writers: tag, writer, sequence, length (2 bytes), payload.
std::vector<std::uint8_t> Frame(int writer, int seq) {
    const std::size_t length =
        seq == 0 ? 1024 - 5 : static_cast<std::size_t>(1 + (seq * 37 + writer * 11) % 700);
    std::vector<std::uint8_t> f = {
        0xA5, static_cast<std::uint8_t>(writer), static_cast<std::uint8_t>(seq),
        static_cast<std::uint8_t>(length & 0xFF), static_cast<std::uint8_t>(length >> 8)};
    for (std::size_t i = 0; i < length; ++i)
        f.push_back(static_cast<std::uint8_t>(writer * 31 + seq + i));
    return f;
}

TEST_F(CMSCommLine, WritesFromWorkers_ArriveWholeAndInCallOrder) {
    constexpr int kWriters = 3;
    constexpr int kFrames = 40;
    comm.SetSettings("115200,n,8,1");
    comm.SetPortOpen(true);
    comm.SetRThreshold(1);
    std::string received;
    QObject::connect(&comm, &CMSComm::OnComm, [&] {
        if (comm.CommEvent() == COMM_EV_RECEIVE) received += Text(comm.Input());
    });

    std::size_t total = 0;
    for (int w = 0; w < kWriters; ++w)
        for (int s = 0; s < kFrames; ++s) total += Frame(w, s).size();

    std::atomic<int> refused{0};
    std::vector<std::thread> writers;
    for (int w = 0; w < kWriters; ++w)
        writers.emplace_back([&, w] {
            for (int s = 0; s < kFrames; ++s)
                if (!comm.Output(Frame(w, s))) ++refused;
        });
    // Meanwhile the printer talks, and the window thread handles it.
    std::thread talker([&] {
        for (int i = 0; i < 50; ++i) pty.Send("r");
    });

    const std::string wire = pty.Receive(total, 30000);
    talker.join();
    for (auto& t : writers) t.join();
    EXPECT_EQ(refused.load(), 0);
    ASSERT_EQ(wire.size(), total);

    std::map<int, int> nextSeq;
    std::size_t at = 0;
    while (at < wire.size()) {
        ASSERT_LE(at + 5, wire.size());
        ASSERT_EQ(static_cast<std::uint8_t>(wire[at]), 0xA5) << "frame cut at byte " << at;
        const int writer = static_cast<std::uint8_t>(wire[at + 1]);
        const int seq = static_cast<std::uint8_t>(wire[at + 2]);
        ASSERT_LT(writer, kWriters);
        EXPECT_EQ(seq, nextSeq[writer]++) << "writer " << writer;
        const std::vector<std::uint8_t> expected = Frame(writer, seq);
        ASSERT_LE(at + expected.size(), wire.size());
        ASSERT_EQ(wire.compare(at, expected.size(), Text(expected)), 0)
            << "frame " << writer << "/" << seq;
        at += expected.size();
    }
    for (int w = 0; w < kWriters; ++w) EXPECT_EQ(nextSeq[w], kFrames);
    EXPECT_TRUE(QTest::qWaitFor([&] { return received.size() >= 50; }, 10000));
    EXPECT_EQ(received, std::string(50, 'r'));
}

// What the device did not take of a worker's write waits for the window
// thread. While the window thread hands it to the line, another worker's
// write, made after, must not go to the device first. The batched trace is
// told in that hand-over, so the second write is made from it.
TEST_F(CMSCommLine, WorkerWriteWhileTheWindowThreadHandsOverTheRest_StaysBehindIt) {
    std::string big(64 * 1024, '\0');  // more than a pty holds while nobody reads (20 KiB)
    for (std::size_t i = 0; i < big.size(); ++i) big[i] = static_cast<char>('a' + i % 26);
    bool secondMade = false;
    comm.SetTrace(
        [&](const LineTraceEvent& e) {
            if (secondMade || e.direction != LineTraceEvent::Direction::Sent) return;
            secondMade = true;
            pty.ResumeTaking();
            ASSERT_TRUE(pty.WaitRoomForControl());
            bool ok = false;
            std::thread([&] { ok = comm.Output(Bytes("MARK")); }).join();
            EXPECT_TRUE(ok);
        },
        CMSComm::TraceTiming::Batched);
    comm.SetSettings("921600,n,8,1");  // the close lets the last write leave at this speed
    comm.SetPortOpen(true);
    pty.PauseTaking();
    bool ok = false;
    std::thread([&] { ok = comm.Output(Bytes(big)); }).join();
    ASSERT_TRUE(ok);
    const std::string wire = pty.Receive(big.size() + 4, 30000);
    EXPECT_TRUE(secondMade);
    ASSERT_EQ(wire.size(), big.size() + 4);
    EXPECT_EQ(wire.find("MARK"), big.size());
    EXPECT_TRUE(wire == big + "MARK");
}

TEST_F(CMSCommLine, WorkerWriteThenWindowThreadWrite_ArriveInCallOrder) {
    comm.SetPortOpen(true);
    for (int round = 0; round < 20; ++round) {
        SCOPED_TRACE(round);
        std::atomic<bool> ok{false};
        std::thread([&] { ok = comm.Output(Bytes("first.")); }).join();
        ASSERT_TRUE(ok.load());
        ASSERT_TRUE(comm.Output(Bytes("second.")));  // before the worker's wake-up is handled
        EXPECT_EQ(pty.Receive(13), "first.second.");
    }
}

// A worker's write goes to the device from the worker's own thread: the far
// end has it while the window thread handles nothing. Its send event comes
// at the window thread's next turn, once; a quiet write brings none.
TEST_F(CMSCommLine, WorkerWrite_ReachesTheDeviceWithoutTheWindowThread_EventOnlyWhenWanted) {
    comm.SetSettings("115200,n,8,1");
    comm.SetSThreshold(1);
    comm.SetPortOpen(true);
    const struct {
        const char* what;
        SendEvent event;
        int sendEvents;
    } rows[] = {
        {"a block whose send event is awaited", SendEvent::Wanted, 1},
        {"a wake-up frame nobody waits on", SendEvent::Quiet, 0},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.what);
        events.clear();
        const std::string block(1024, 'b');
        bool ok = false;
        std::thread([&] { ok = comm.Output(Bytes(block), row.event); }).join();
        ASSERT_TRUE(ok);
        EXPECT_EQ(pty.ReceiveWithoutEventLoop(1024), block);
        EXPECT_TRUE(events.empty());  // the window thread has not run yet
        QTest::qWait(50);
        EXPECT_EQ(Count(COMM_EV_SEND), row.sendEvents);
    }
}

// A trace that need not see writes as they are made gets a worker's write
// at the window thread's next turn, with the time it was made, before
// anything read after it.
TEST_F(CMSCommLine, BatchedTrace_TellsAWorkersWriteBeforeWhatCameAfterIt) {
    struct Seen {
        LineTraceEvent::Direction direction;
        std::string bytes;
        bool onWindowThread;
        std::chrono::steady_clock::time_point at;
    };
    std::vector<Seen> seen;
    const auto windowThread = std::this_thread::get_id();
    comm.SetTrace(
        [&](const LineTraceEvent& e) {
            seen.push_back({e.direction, std::string(e.bytes.begin(), e.bytes.end()),
                            std::this_thread::get_id() == windowThread, e.at});
        },
        CMSComm::TraceTiming::Batched);
    comm.SetPortOpen(true);
    std::chrono::steady_clock::time_point before, after;
    std::thread([&] {
        before = std::chrono::steady_clock::now();
        EXPECT_TRUE(comm.Output(Bytes("wake"), SendEvent::Quiet));
        after = std::chrono::steady_clock::now();
    }).join();
    EXPECT_EQ(pty.ReceiveWithoutEventLoop(4), "wake");
    EXPECT_TRUE(seen.empty());
    pty.Send("\x05");
    ASSERT_TRUE(pty.WaitQueuedForControl(1));
    EXPECT_EQ(Text(comm.Input()), "\x05");

    using D = LineTraceEvent::Direction;
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_EQ(seen[0].direction, D::Sent);
    EXPECT_EQ(seen[0].bytes, "wake");
    EXPECT_TRUE(seen[0].onWindowThread);
    EXPECT_GE(seen[0].at, before);
    EXPECT_LE(seen[0].at, after);
    EXPECT_EQ(seen[1].direction, D::Received);
    EXPECT_EQ(seen[1].bytes, "\x05");
}

// A live trace sees each write as it goes: a worker's write then waits for
// the window thread.
TEST_F(CMSCommLine, LiveTrace_KeepsAWorkersWriteForTheWindowThread) {
    int writes = 0;
    comm.SetTrace([&](const LineTraceEvent& e) {
        if (e.direction == LineTraceEvent::Direction::Sent) ++writes;
    });
    comm.SetPortOpen(true);
    std::thread([&] { EXPECT_TRUE(comm.Output(Bytes("wake"), SendEvent::Quiet)); }).join();
    EXPECT_EQ(pty.ReceiveWithoutEventLoop(4, 100), "");
    EXPECT_EQ(pty.Receive(4), "wake");
    EXPECT_EQ(writes, 1);
}

TEST_F(CMSCommLine, ReceiveEventsOff_KeepDataForInput) {
    comm.SetPortOpen(true);
    comm.SetRThreshold(0);
    pty.Send("held");
    ASSERT_TRUE(pty.WaitQueuedForControl(4));
    ASSERT_TRUE(
        QTest::qWaitFor([&] { return pty.QueuedForControl() == 0; }, 10000));  // now in the control
    EXPECT_EQ(Count(COMM_EV_RECEIVE), 0);
    EXPECT_EQ(Text(comm.Input()), "held");
    EXPECT_EQ(Text(comm.Input()), "");

    comm.SetInputLen(2);
    pty.Send("abcd");
    ASSERT_TRUE(pty.WaitQueuedForControl(4));
    ASSERT_TRUE(QTest::qWaitFor([&] { return pty.QueuedForControl() == 0; }, 10000));
    EXPECT_EQ(Text(comm.Input()), "ab");
    EXPECT_EQ(Text(comm.Input()), "cd");
    comm.SetInputLen(0);

    comm.SetRThreshold(1);
    pty.Send("x");
    ASSERT_TRUE(QTest::qWaitFor([&] { return Count(COMM_EV_RECEIVE) == 1; }, 10000));
    EXPECT_EQ(Text(comm.Input()), "x");
}

TEST_F(CMSCommLine, SecondControl_OnTheSameDevice_IsRefusedNamingIt) {
    comm.SetPortOpen(true);
    CMSComm second;
    second.SetDeviceOverride(pty.SlavePath());
    try {
        second.SetPortOpen(true);
        FAIL() << "the second control opened the device too";
    } catch (const DispatchError& e) {
        // The lock is this process's own: the holder named is this process.
        const std::string text = e.what();
        const std::string start =
            "串口设备 " + pty.SlavePath() + " 正被其他程序使用（process " + std::to_string(::getpid()) + ", ";
        EXPECT_EQ(text.substr(0, start.size()), start) << text;
        EXPECT_TRUE(text.ends_with("）。请关闭该程序后重试。")) << text;
    }
    EXPECT_FALSE(second.PortOpen());
    EXPECT_FALSE(second.Output(Bytes("no")));

    // The first still owns the line, and gives it up on close.
    ASSERT_TRUE(comm.Output(Bytes("first")));
    EXPECT_EQ(pty.Receive(5), "first");
    comm.SetPortOpen(false);
    ASSERT_NO_THROW(second.SetPortOpen(true));
    ASSERT_TRUE(second.Output(Bytes("second")));
    EXPECT_EQ(pty.Receive(6), "second");
}

TEST(CMSComm, OpenRefused_NamesTheDeviceOrTheNumber) {
    test::TempDir dir;
    dir.Write("not-a-tty", "x");
    const std::string plainFile = dir.File("not-a-tty");
    const struct {
        std::string device;
        int port;
        std::vector<std::string> mustSay;
    } cases[] = {
        {"/dev/kelvane-no-such-device", 1, {"串口设备 /dev/kelvane-no-such-device 不存在"}},
        {plainFile, 1, {plainFile + " 不是串口设备"}},
        {"/dev/null", 1, {"/dev/null"}},
        {"", 30000, {"找不到 port=29999 的串口", "--device"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.device + " #" + std::to_string(c.port));
        CMSComm comm;
        comm.SetDeviceOverride(c.device);
        comm.SetCommPort(static_cast<std::uint16_t>(c.port));
        try {
            comm.SetPortOpen(true);
            ADD_FAILURE() << "opened";
        } catch (const DispatchError& e) {
            for (const auto& part : c.mustSay)
                EXPECT_NE(std::string(e.what()).find(part), std::string::npos) << e.what();
        }
        EXPECT_FALSE(comm.PortOpen());
        EXPECT_FALSE(comm.Output(Bytes("x")));
    }
}

TEST(CMSComm, Destroyed_RightAfterAWrite_StillSendsIt) {
    std::string payload;
    for (int i = 0; i < 3000; ++i) payload.push_back(static_cast<char>('a' + i % 26));
    for (Writer writer : {Writer::WindowThread, Writer::Worker}) {
        SCOPED_TRACE(writer == Writer::WindowThread ? "window thread" : "worker");
        Pty pty;
        auto comm = std::make_unique<CMSComm>();
        comm->SetDeviceOverride(pty.SlavePath());
        comm->SetSettings("115200,n,8,1");
        comm->SetPortOpen(true);
        WriteFrom(writer, *comm, Bytes(payload));
        comm.reset();  // before the event loop ever ran for the write
        EXPECT_EQ(pty.Receive(payload.size()), payload);
    }
}

TEST_F(CMSCommLine, CloseWhileAWorkerWrites_LosesNothingAccepted) {
    comm.SetSettings("115200,n,8,1");
    comm.SetPortOpen(true);
    const std::vector<std::uint8_t> frame = Bytes("<0123456789abcdef>");
    std::atomic<int> accepted{0};
    std::atomic<bool> refused{false};
    std::thread worker([&] {
        for (int i = 0; i < 100000; ++i) {
            if (!comm.Output(frame)) {
                refused = true;
                return;
            }
            ++accepted;
            std::this_thread::sleep_for(std::chrono::microseconds(200));  // a sender's pace
        }
    });
    EXPECT_EQ(pty.Receive(frame.size() * 5).size(), frame.size() * 5);
    comm.SetPortOpen(false);
    worker.join();
    EXPECT_TRUE(refused.load());
    EXPECT_FALSE(comm.Output(frame));

    std::string expected;
    for (int i = 0; i < accepted.load(); ++i) expected += Text(frame);
    const std::string rest = pty.Receive(expected.size() - frame.size() * 5);
    EXPECT_EQ(std::string(expected.substr(0, frame.size() * 5)) + rest, expected);
    QTest::qWait(50);
    EXPECT_EQ(pty.TakeReceived(), "");  // and nothing refused went out
}

// The trace sees each write as it goes to the port, with the speed it goes
// at, and each read, on the window thread, in the order they happened.
TEST_F(CMSCommLine, Trace_SeesEveryWriteAndReadWithItsSpeed) {
    struct Seen {
        LineTraceEvent::Direction direction;
        std::int32_t baud;
        std::string bytes;
        bool onWindowThread;
        std::chrono::steady_clock::time_point at;
    };
    std::vector<Seen> seen;
    const auto windowThread = std::this_thread::get_id();
    comm.SetTrace([&](const LineTraceEvent& e) {
        seen.push_back({e.direction, e.baud, std::string(e.bytes.begin(), e.bytes.end()),
                        std::this_thread::get_id() == windowThread, e.at});
    });
    comm.SetSettings("9600,n,8,1");
    comm.SetPortOpen(true);
    WriteFrom(Writer::Worker, comm, Bytes("\x1B\x7D\x7B"));
    EXPECT_EQ(pty.Receive(3), "\x1B\x7D\x7B");
    pty.Send(std::string("\x05", 1));
    ASSERT_TRUE(pty.WaitQueuedForControl(1));
    EXPECT_EQ(Text(comm.Input()), "\x05");
    comm.SetSettings("115200,n,8,1");
    WriteFrom(Writer::WindowThread, comm, Bytes("block"));
    EXPECT_EQ(pty.Receive(5), "block");
    EXPECT_EQ(Text(comm.Input()), "");  // an empty read is no event

    using D = LineTraceEvent::Direction;
    ASSERT_EQ(seen.size(), 3u);
    const struct {
        D direction;
        std::int32_t baud;
        std::string bytes;
    } expected[] = {{D::Sent, 9600, "\x1B\x7D\x7B"}, {D::Received, 9600, "\x05"}, {D::Sent, 115200, "block"}};
    for (std::size_t i = 0; i < seen.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(seen[i].direction, expected[i].direction);
        EXPECT_EQ(seen[i].baud, expected[i].baud);
        EXPECT_EQ(seen[i].bytes, expected[i].bytes);
        EXPECT_TRUE(seen[i].onWindowThread);
        if (i > 0) {
            EXPECT_GE(seen[i].at, seen[i - 1].at);
        }
    }
}

}  // namespace
}  // namespace kelvane
