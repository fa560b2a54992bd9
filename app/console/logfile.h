#pragma once
// The --log file: the summary and the trace of every run appended to it.

#include <optional>
#include <string>

namespace kelvane {

class LockedFile;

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

    // Why the open log may not be written beside this job (it is the job
    // file or the image, by whatever name): the trace would go into the
    // bytes sent to the printer. Nothing when it may, or when it is closed.
    std::optional<std::string> Overlaps(const LockedFile& jobFile, const LockedFile& image) const;
    // Closes the log; nothing more is written to it.
    void Close();

    // One line, in the form the console shows (PrintableLine), written in
    // one piece so that two runs appending to the same file never mix their
    // lines. A failed write is dropped: the log must
    // not stop an upgrade.
    void Append(const std::string& line);

private:
    int m_fd = -1;
    std::string m_path;
    std::string m_error;
};

}  // namespace kelvane
