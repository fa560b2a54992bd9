#pragma once
// The job's files opened and checked the way Upgrade needs them, so that
// anything that asks whether a job can run refuses it as Upgrade would.

#include <cstddef>
#include <cstdint>
#include <string>

#include "job/jobcheck.h"    // MAX_PAGE
#include "job/jobfile.h"     // JOB_TEXT_SIZE, FindJobFileName
#include "job/lockedfile.h"
#include "surface/logsink.h"
#include "surface/result.h"

namespace kelvane {

// A refused job, and the box that says why. No cause apart: the text is
// all the box and the log show.
struct JobRefusal {
    enum class Box { Message, Error };
    Box box = Box::Message;
    std::string text;
};

// A job another process has opened and checked, handed over as two open
// files (one printer of several flashed at once): both are read from those,
// never from the working directory, so every printer gets the same bytes.
struct HandedJob {
    std::string jobName;  // the job file's name, for the log and the fields
    NativeFile jobFd = NO_NATIVE_FILE;
    NativeFile imageFd = NO_NATIVE_FILE;
};

// A job whose files are both open and which can run.
struct OpenedJob {
    std::string programName;  // the image's name
    std::int32_t fromPage = 0;
    std::int32_t toPage = 0;
    std::int32_t portIndex = 0;
};

// Whether the log hears of the image's name as the job gives it, before the
// image is opened: the upgrade's log does; a report of the job (--check,
// the several printers' view) names the image in lines of its own.
enum class ImageNameLog { Logged, NotLogged };

// The keys of a job text CheckJob has let through; programName is the name
// the image is looked for under.
OpenedJob ReadJobKeys(const char* text, std::size_t length);

// Opens the job file `jobName` of the working directory into `jobFile`,
// reads its text into `text` (JOB_TEXT_SIZE bytes) and `length`, checks it,
// and opens its image into `programFile`; with `handed`, both files are
// those handed over. Stops at the first refusal. The log hears of a file
// its folder cannot lock, and of the image's name as `imageName` says.
Result<OpenedJob, JobRefusal> OpenJob(const std::string& jobName, LockedFile& jobFile,
                                      LockedFile& programFile, char* text, std::int32_t& length,
                                      LogSink& log, ImageNameLog imageName,
                                      const HandedJob* handed = nullptr);

}  // namespace kelvane
