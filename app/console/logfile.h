#pragma once
// The --log file: the summary and the trace of every run appended to it.
// The --record file is opened the same way, its lines its own.

#include <cstdint>
#include <string>
#include <utility>

#include "surface/result.h"

namespace kelvane {

class LockedFile;

class LogFile {
public:
    // `what` names the file in a refusal: "log file", "record file".
    explicit LogFile(std::string what = "log file") : m_what(std::move(what)) {}
    ~LogFile();
    LogFile(const LogFile&) = delete;
    LogFile& operator=(const LogFile&) = delete;

    // Opens `path` for appending, created readable by its owner alone when
    // missing. Refused: the text says why (the console shows it whole),
    // the cause is what the system said, if it said anything.
    Result<Done> Open(const std::string& path);
    bool IsOpen() const { return m_file != NO_FILE; }

    // Whether the open log may be written beside this job: refused when it
    // is the job file or the image, by whatever name, since the trace would
    // go into the bytes sent to the printer. A closed log may.
    Result<Done> CheckBesideJob(const LockedFile& jobFile, const LockedFile& image) const;
    // Closes the log; nothing more is written to it.
    void Close();

    // One line, in the form the console shows (PrintableLine), written in
    // one piece so that two runs appending to the same file never mix their
    // lines. A failed write is dropped: the log must
    // not stop an upgrade.
    void Append(const std::string& line);

private:
    // The open file as the system names it: a descriptor on Linux, a
    // handle's value on Windows; NO_FILE when closed.
    static constexpr std::intptr_t NO_FILE = -1;
    // Writes `text` whole; false when the system would not. The system's
    // part (posixlogfile.cpp, winlogfile.cpp), with Open and Close.
    bool WriteWhole(const std::string& text);

    std::string m_what;
    std::intptr_t m_file = NO_FILE;
    std::string m_path;
};

// Opens the --log (or --record) file `path` unless it is empty. False, when it cannot be
// opened, after saying why on standard error: nothing is to start then.
bool OpenLogOption(LogFile& log, const std::string& path);

}  // namespace kelvane
