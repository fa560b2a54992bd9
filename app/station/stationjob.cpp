/*
 * Opens the job through OpenJob, then streams its text and its image into two sealed copies, in
 * that order. The image copy is started only once the job's copy is made and sealed, and a failure
 * of either becomes the refusal that names its cause. The opened files stay in the object's
 * members after the copying.
 */
#include "app/station/stationjob.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <vector>

#include "upgrade/sendplan.h"
#include "upgrade/upgrade.h"

namespace kelvane {

namespace {

// No page of a job lies past this offset, so nothing of the image beyond it
// is ever read.
constexpr std::int64_t IMAGE_READ_LIMIT = std::int64_t{MAX_PAGE + 1} * PAGE_SIZE;
constexpr std::size_t COPY_CHUNK = 64 * 1024;

// Makes `copy` out of what `fill` appends to it; false with errno set.
template <typename Fill>
bool MakeCopy(SealedCopy& copy, const char* name, Fill fill) {
    // The order matters: the bytes need a created copy, and sealing comes after the last of them.
    // The first step to fail stops the chain.
    return copy.Create(name) && fill(copy) && copy.Seal();
}

}  // namespace

Result<Done, JobRefusal> StationJob::Open(LogSink& log) {
    m_jobName = FindJobFileName(".");
    const Result<OpenedJob, JobRefusal> opened =
        OpenJob(m_jobName, m_jobFile, m_imageFile, m_text, m_length, log, ImageNameLog::NotLogged);
    if (!opened) return opened.Error();
    const OpenedJob& job = opened.Value();
    m_imageName = job.programName;
    m_jobBlocks = static_cast<long>(SendPlan(job.fromPage, job.toPage).Blocks());

    const bool jobCopied = MakeCopy(m_jobCopy, "kelvane-job", [this](SealedCopy& copy) {
        return copy.Append(m_text, static_cast<std::size_t>(m_length));
    });
    const bool imageCopied = jobCopied && MakeCopy(m_imageCopy, "kelvane-image", [this](SealedCopy& copy) {
        std::vector<char> chunk(COPY_CHUNK);
        // A read may bring fewer bytes than wanted, so the offset moves on by what came. An image
        // shorter than the limit ends at the read that gives 0.
        for (std::int64_t at = 0; at < IMAGE_READ_LIMIT;) {
            const auto want = static_cast<std::size_t>(
                std::min<std::int64_t>(COPY_CHUNK, IMAGE_READ_LIMIT - at));
            const ssize_t got = m_imageFile.ReadAt(at, chunk.data(), want);
            if (got < 0) return false;
            if (got == 0) return true;
            if (!copy.Append(chunk.data(), static_cast<std::size_t>(got))) return false;
            at += got;
        }
        return true;
    });
    // Tested first, because a failed job copy leaves imageCopied false as well.
    if (!jobCopied)
        return JobRefusal{JobRefusal::Box::Error,
                          Compose(text::JOB_READ_FAILED, m_jobName, std::strerror(errno))};
    if (!imageCopied) return JobRefusal{JobRefusal::Box::Error, text::READ_FAILED};
    return Done{};
}

}  // namespace kelvane
