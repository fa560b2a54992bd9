#pragma once
// Where the log's lines go: the one thing the serial port's set-up has to
// tell the operator.

#include <string>

namespace kelvane {

class LogSink {
public:
    virtual ~LogSink() = default;
    // Adds a line at the end of the log; it is never sorted or cleared.
    virtual void AppendLog(const std::string& line) = 0;
};

}  // namespace kelvane
