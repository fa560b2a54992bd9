#include "upgrade/openjob.h"

#include "job/jobcheck.h"
#include "job/jobfile.h"
#include "job/jobfolder.h"
#include "job/jobparse.h"
#include "serial/tooltexts.h"
#include "upgrade/upgrade.h"

namespace kelvane {

namespace {

// A folder on a file system that cannot lock a file exclusively (NFS on a
// read-only file, a mount without a lock service) keeps no second Kelvane
// out of it: the operator is told, and the upgrade goes on.
void LogWeakLock(LogSink& log, const LockedFile& file, const std::string& name) {
    if (file.HeldAs() == LockedFile::Lock::Exclusive) return;
    log.AppendLog(tooltext::WeakFileLock(name));
}

std::int32_t JobNumber(const char* text, std::size_t length, const char* key, std::size_t count) {
    const auto pos = FindKey(text, length, key, count);
    return pos ? ParseNumber(text, *pos, length) : 0;
}

}  // namespace

OpenedJob ReadJobKeys(const char* text, std::size_t length) {
    OpenedJob job;
    job.programName = ParseFileName(text, *FindKey(text, length, "file", 4), length);
    job.fromPage = JobNumber(text, length, "from", 4);
    job.toPage = JobNumber(text, length, "to", 2);
    job.portIndex = JobNumber(text, length, "port", 4);
    return job;
}

Result<OpenedJob, JobRefusal> OpenJob(const std::string& jobName, LockedFile& jobFile,
                                      LockedFile& programFile, char* text, std::int32_t& length,
                                      LogSink& log, ImageNameLog imageName,
                                      const HandedJob* handed) {
    auto refuse = [](JobRefusal::Box box, std::string why) {
        return JobRefusal{box, std::move(why)};
    };
    const Result<Done> jobOpened = handed ? jobFile.Adopt(handed->jobFd) : jobFile.Open(jobName);
    if (!jobOpened) return refuse(JobRefusal::Box::Message, text::JOB_MISSING);
    LogWeakLock(log, jobFile, jobName);
    const Result<std::size_t> read = ReadJobText(jobFile, text);
    if (!read)
        return refuse(JobRefusal::Box::Error,
                      Compose(text::JOB_READ_FAILED, jobName, read.Error().cause));
    const std::size_t textLength = read.Value();
    length = static_cast<std::int32_t>(textLength);

    // A job that cannot run is refused before anything is changed.
    if (const Result<Done> checked = CheckJob(text, textLength); !checked)
        return refuse(JobRefusal::Box::Message, checked.Error().text);
    const OpenedJob job = ReadJobKeys(text, textLength);
    const std::string& name = job.programName;
    if (imageName == ImageNameLog::Logged) log.AppendLog(name);

    // The image is a file of the job's folder itself, not a link to some
    // other file of the user's; the open refuses a link put in its place
    // after this look.
    if (handed) {
        if (!programFile.Adopt(handed->imageFd))
            return refuse(JobRefusal::Box::Message, text::IMAGE_MISSING);
    } else {
        if (IsLink(name))
            return refuse(JobRefusal::Box::Message, IMAGE_NOT_IN_FOLDER);
        if (!programFile.Open(name, false))
            return refuse(JobRefusal::Box::Message, text::IMAGE_MISSING);
    }
    LogWeakLock(log, programFile, name);
    return job;
}

}  // namespace kelvane
