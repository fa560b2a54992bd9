#include "app/console/outputwriter.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <string>

namespace kelvane {
namespace {

// A pipe of one page, filled to the brim before the writer gets it: the
// writer can write nothing until the test reads.
class FullPipe {
public:
    FullPipe() {
        EXPECT_EQ(::pipe2(m_fds, O_CLOEXEC), 0);
        ::fcntl(m_fds[1], F_SETPIPE_SZ, 4096);
        ::fcntl(m_fds[1], F_SETFL, O_NONBLOCK);
        const std::string chunk(512, 'x');
        for (ssize_t n; (n = ::write(m_fds[1], chunk.data(), chunk.size())) > 0;)
            m_filled += static_cast<std::size_t>(n);
        ::fcntl(m_fds[1], F_SETFL, 0);
    }
    ~FullPipe() {
        for (const int fd : m_fds)
            if (fd >= 0) ::close(fd);
    }
    int WriteEnd() const { return m_fds[1]; }
    // Takes the filling back: the writer's lines can go in.
    void Drain() { EXPECT_EQ(Read(m_filled), std::string(m_filled, 'x')); }
    // What came after the filling, to the end (the write end closed).
    std::string Rest() {
        ::close(m_fds[1]);
        m_fds[1] = -1;
        return Read(std::string::npos);
    }

private:
    std::string Read(std::size_t count) {
        std::string out;
        char buf[256];
        while (out.size() < count) {
            const ssize_t n = ::read(m_fds[0], buf, std::min(sizeof buf, count - out.size()));
            if (n <= 0) break;
            out.append(buf, static_cast<std::size_t>(n));
        }
        return out;
    }
    int m_fds[2] = {-1, -1};
    std::size_t m_filled = 0;
};

using Priority = OutputWriter::Priority;

// Over the bound the trace and the progress are dropped, the rest kept, and
// the dropped lines are counted in a note once the output flows.
TEST(OutputWriter, StreamThatTakesNothing_DropsTheTraceOverTheBoundAndKeepsTheRest) {
    FullPipe pipe;
    {
        OutputWriter writer(40);
        const int fd = pipe.WriteEnd();
        writer.Write(fd, "status: one\n", Priority::Kept);    // 12 bytes waiting
        writer.Write(fd, "trace: 1\n", Priority::Droppable);  // 21
        writer.Write(fd, "trace: 2\n", Priority::Droppable);  // 30
        writer.Write(fd, "trace: 3\n", Priority::Droppable);  // 39
        writer.Write(fd, "trace: 4\n", Priority::Droppable);  // would be 48: dropped
        writer.Write(fd, "error: kept over the bound\n", Priority::Kept);
        writer.Write(fd, "trace: 5\n", Priority::Droppable);
        writer.Write(fd, "progress: 6\n", Priority::Droppable);
        writer.Write(fd, "t\n",
                     Priority::Droppable);  // would fit the bound: dropping goes on below its half
        pipe.Drain();
        EXPECT_TRUE(writer.Close(std::chrono::seconds(20)));
        writer.Write(fd, "summary: after the end\n", Priority::Kept);
    }
    EXPECT_EQ(pipe.Rest(),
              "status: one\n"
              "trace: 1\n"
              "trace: 2\n"
              "trace: 3\n"
              "error: kept over the bound\n"
              "note: 4 lines dropped: the terminal did not take them\n");
}

// One order for all the streams, as a terminal showing both would have it;
// under the bound nothing is dropped.
TEST(OutputWriter, TwoStreams_WrittenInTheOrderQueued) {
    int out[2];
    ASSERT_EQ(::pipe2(out, O_CLOEXEC), 0);
    FullPipe err;
    {
        OutputWriter writer(1000);
        writer.Write(err.WriteEnd(), "trace: a\n", Priority::Droppable);
        writer.Write(out[1], "status: b\n", Priority::Kept);
        writer.Write(err.WriteEnd(), "trace: c\n", Priority::Droppable);
        // The first piece waits for the full stream; the second waits behind it.
        char byte;
        ::fcntl(out[0], F_SETFL, O_NONBLOCK);
        EXPECT_EQ(::read(out[0], &byte, 1), -1);
        err.Drain();
        EXPECT_TRUE(writer.Close(std::chrono::seconds(20)));
    }
    ::close(out[1]);
    std::string text(64, '\0');
    const ssize_t n = ::read(out[0], text.data(), text.size());
    ::close(out[0]);
    EXPECT_EQ(text.substr(0, n > 0 ? static_cast<std::size_t>(n) : 0), "status: b\n");
    EXPECT_EQ(err.Rest(), "trace: a\ntrace: c\n");
}

// A stream that never takes anything again does not hold up the end past its wait.
TEST(OutputWriter, StreamThatNeverTakesAnything_CloseGivesUpAfterItsWait) {
    FullPipe pipe;
    OutputWriter writer;
    writer.Write(pipe.WriteEnd(), "summary: outcome completed\n", Priority::Kept);
    EXPECT_FALSE(writer.Close(std::chrono::milliseconds(100)));
    pipe.Drain();
    EXPECT_EQ(pipe.Rest(), "");
}

}  // namespace
}  // namespace kelvane
