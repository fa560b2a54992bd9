#pragma once
// How the console's writer thread writes a piece to a stream without ever
// being held past the end: each system's own (outputstreams.cpp on Linux,
// winoutputstreams.cpp on Windows). OutputWriter's alone.

#include <memory>
#include <string>

namespace kelvane {

class OutputStreams {
public:
    OutputStreams();
    // Closes what the writes opened.
    ~OutputStreams();
    OutputStreams(const OutputStreams&) = delete;
    OutputStreams& operator=(const OutputStreams&) = delete;

    // Writer thread: writes `text` whole to the stream `fd`, as fast as it
    // takes it; false when the stream failed or Interrupt gave it up.
    bool WriteWhole(int fd, const std::string& text);
    // Any thread, once: a WriteWhole waiting for its stream returns false
    // (soon after on Linux, before this returns on Windows), and so does
    // every one after.
    void Interrupt();
    // Once the writer thread is gone: what the writes opened is closed, so
    // a reader sees the end once the others are closed too.
    void CloseAll();

private:
    struct System;
    std::unique_ptr<System> m_system;
};

}  // namespace kelvane
