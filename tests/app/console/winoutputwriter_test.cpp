#include "app/console/outputwriter.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <io.h>
#include <windows.h>

#include <chrono>
#include <string>
#include <thread>

// The console's writer on Windows: WriteFile on its own thread, a write
// that the stream never takes cancelled at the end.
namespace kelvane {
namespace {

using Priority = OutputWriter::Priority;

// An anonymous pipe of one page; the writer gets its write end as a C
// runtime descriptor, as the standard streams are.
class Pipe {
public:
    Pipe() {
        EXPECT_TRUE(::CreatePipe(&m_read, &m_write, nullptr, 4096));
        m_fd = ::_open_osfhandle(reinterpret_cast<intptr_t>(m_write), _O_WRONLY | _O_BINARY);
        EXPECT_GE(m_fd, 0);
    }
    ~Pipe() {
        CloseWriteEnd();
        CloseReadEnd();
    }
    int WriteFd() const { return m_fd; }
    void CloseWriteEnd() {
        if (m_fd >= 0) ::_close(m_fd);  // closes m_write too
        m_fd = -1;
    }
    void CloseReadEnd() {
        if (m_read) ::CloseHandle(m_read);
        m_read = nullptr;
    }
    // Everything to the end (the write end closed).
    std::string ReadAll() {
        std::string out;
        char buf[4096];
        DWORD n = 0;
        while (::ReadFile(m_read, buf, sizeof buf, &n, nullptr) && n > 0) out.append(buf, n);
        return out;
    }

private:
    HANDLE m_read = nullptr;
    HANDLE m_write = nullptr;
    int m_fd = -1;
};

TEST(WinOutputWriter, PiecesLargerThanThePipe_ArriveWholeAndInOrder) {
    Pipe pipe;
    std::string read;
    std::thread reader;
    const std::string big(20000, 'b');
    {
        OutputWriter writer;
        writer.Write(pipe.WriteFd(), "status: 升级完毕!\n", Priority::Kept);
        writer.Write(pipe.WriteFd(), big, Priority::Kept);
        writer.Write(pipe.WriteFd(), "summary: outcome completed\n", Priority::Kept);
        reader = std::thread([&] { read = pipe.ReadAll(); });
        EXPECT_TRUE(writer.Close(std::chrono::seconds(20)));
    }
    pipe.CloseWriteEnd();
    reader.join();
    EXPECT_EQ(read, "status: \xE5\x8D\x87\xE7\xBA\xA7\xE5\xAE\x8C\xE6\xAF\x95!\n" + big +
                        "summary: outcome completed\n");
}

// Nobody reads: the write of more than the pipe holds never ends by
// itself; the end gives it up after its wait and the writer thread is joined.
TEST(WinOutputWriter, StreamThatNeverTakesAnything_CloseGivesUpAfterItsWait) {
    Pipe pipe;
    OutputWriter writer;
    writer.Write(pipe.WriteFd(), std::string(64 * 1024, 'x'), Priority::Kept);
    writer.Write(pipe.WriteFd(), "summary: outcome completed\n", Priority::Kept);
    EXPECT_FALSE(writer.Close(std::chrono::milliseconds(100)));
    writer.Write(pipe.WriteFd(), "after the end\n", Priority::Kept);  // dropped, no wait
}

// A reader that went away: the stream fails, nothing more is tried on it,
// and the end does not wait for it.
TEST(WinOutputWriter, ClosedReadEnd_StreamDroppedAndTheEndDoesNotWait) {
    Pipe pipe;
    pipe.CloseReadEnd();
    OutputWriter writer;
    writer.Write(pipe.WriteFd(), "status: one\n", Priority::Kept);
    writer.Write(pipe.WriteFd(), "status: two\n", Priority::Kept);
    EXPECT_TRUE(writer.Close(std::chrono::seconds(20)));
}

}  // namespace
}  // namespace kelvane
