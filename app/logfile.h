#pragma once
// The --log file: the summary and the trace of every run appended to it.

#include <string>

namespace kelvane {

class LogFile {
public:
    LogFile() = default;
    ~LogFile();
    LogFile(const LogFile&) = delete;
    LogFile& operator=(const LogFile&) = delete;

    // Opens `path` for appending, created readable by its owner alone when
    // missing. False, with Error() saying why, when it cannot be.
    bool Open(const std::string& path);
    bool IsOpen() const { return m_fd >= 0; }
    const std::string& Error() const { return m_error; }

    // One line, in the form the console shows (PrintableLine), written in
    // one piece so that two runs appending to the same file never mix their
    // lines. A failed write is dropped: the log must
    // not stop an upgrade.
    void Append(const std::string& line);

private:
    int m_fd = -1;
    std::string m_error;
};

}  // namespace kelvane
