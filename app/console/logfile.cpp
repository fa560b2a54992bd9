/*
 * Words the refusals of a log file, checks the open log against the job's own files and appends
 * lines to it. Append does nothing on a log that is not open, so a caller can log without asking
 * whether a path was given.
 */
#include "app/console/logfile.h"

#include <cstdio>

#include "app/console/logrefusal.h"
#include "surface/printable.h"
#include "upgrade/upgrade.h"  // LockedFile, of the job-file check

namespace kelvane {

Failure LogRefusal(const std::string& what, const std::string& path, const std::string& why, std::string cause) {
    return Failure{"cannot open the " + what + " '" + path + "': " + why, std::move(cause)};
}

Failure LogSystemRefusal(const std::string& what, const std::string& path, const std::string& said) {
    return LogRefusal(what, path, said, said);
}

LogFile::~LogFile() { Close(); }

Result<Done> LogFile::CheckBesideJob(const LockedFile& jobFile, const LockedFile& image) const {
    // The job file is asked first, so it is the one named if both match.
    const char* why = jobFile.IsFile(m_file)  ? "it is the job file"
                      : image.IsFile(m_file) ? "it is the job's image"
                                             : nullptr;
    if (!why) return Done{};
    return LogRefusal(m_what, m_path, why);
}

void LogFile::Append(const std::string& line) {
    if (!IsOpen()) return;
    // Read later on a terminal, as the lines were shown. A failed write is
    // dropped.
    (void)WriteWhole(PrintableLine(line) + "\n");
}

bool OpenLogOption(LogFile& log, const std::string& path) {
    // No path means no log was asked for: that counts as success and leaves the log as it is.
    if (path.empty()) return true;
    const Result<Done> opened = log.Open(path);
    if (!opened) std::fprintf(stderr, "kelvane: %s\n", PrintableLine(opened.Error().text).c_str());
    return opened.Ok();
}

}  // namespace kelvane
