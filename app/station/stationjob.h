#pragma once
// The job of several printers flashed at once: opened, checked and locked
// once by the process that watches them, and its two files copied into
// sealed copies, which every printer's process reads. So every printer gets
// the same bytes, whatever happens to the folder meanwhile.

#include <cstdint>
#include <string>

#include "app/station/sealedcopy.h"
#include "surface/logsink.h"
#include "surface/result.h"
#include "upgrade/openjob.h"

namespace kelvane {

class StationJob {
public:
    StationJob() = default;
    StationJob(const StationJob&) = delete;
    StationJob& operator=(const StationJob&) = delete;

    // Opens the job of the working directory as Upgrade would, keeps both
    // files locked and makes the copies. Refused: why not, in the box
    // Upgrade would show.
    Result<Done, JobRefusal> Open(LogSink& log);

    // The job as a printer's process is handed it; the descriptors stay this
    // object's, and are closed on exec unless a child is let inherit them.
    HandedJob Handed() const { return {m_jobName, m_jobCopy.Handed(), m_imageCopy.Handed()}; }
    const std::string& JobName() const { return m_jobName; }
    // The job's two files as they were opened from the working directory.
    const LockedFile& JobFile() const { return m_jobFile; }
    const LockedFile& ImageFile() const { return m_imageFile; }
    const std::string& ImageName() const { return m_imageName; }
    // Blocks the job sends.
    long JobBlocks() const { return m_jobBlocks; }

private:
    LockedFile m_jobFile;
    LockedFile m_imageFile;
    char m_text[JOB_TEXT_SIZE] = {};
    std::int32_t m_length = 0;
    std::string m_jobName;
    std::string m_imageName;
    long m_jobBlocks = 0;
    SealedCopy m_jobCopy;
    SealedCopy m_imageCopy;
};

}  // namespace kelvane
