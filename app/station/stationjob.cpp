#include "app/station/stationjob.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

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
constexpr unsigned int SEALS = F_SEAL_SHRINK | F_SEAL_GROW | F_SEAL_WRITE | F_SEAL_SEAL;

bool WriteAll(int fd, const char* data, std::size_t size) {
    while (size > 0) {
        const ssize_t n = ::write(fd, data, size);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        data += n;
        size -= static_cast<std::size_t>(n);
    }
    return true;
}

// A file in memory that nobody can change once `fill` has written it, or -1
// with errno set. Closed on exec: a printer's process is let inherit it.
template <typename Fill>
int SealedCopy(const char* name, Fill fill) {
    const int fd = ::memfd_create(name, MFD_CLOEXEC | MFD_ALLOW_SEALING);
    if (fd < 0) return -1;
    if (!fill(fd) || ::fcntl(fd, F_ADD_SEALS, SEALS) != 0 || ::lseek(fd, 0, SEEK_SET) != 0) {
        const int err = errno;
        ::close(fd);
        errno = err;
        return -1;
    }
    return fd;
}

}  // namespace

StationJob::~StationJob() {
    for (const int fd : {m_jobCopy, m_imageCopy})
        if (fd >= 0) ::close(fd);
}

Result<Done, JobRefusal> StationJob::Open(LogSink& log) {
    m_jobName = FindJobFileName(".");
    const Result<OpenedJob, JobRefusal> opened =
        OpenJob(m_jobName, m_jobFile, m_imageFile, m_text, m_length, log, ImageNameLog::NotLogged);
    if (!opened) return opened.Error();
    const OpenedJob& job = opened.Value();
    m_imageName = job.programName;
    m_jobBlocks = static_cast<long>(SendPlan(job.fromPage, job.toPage).Blocks());

    m_jobCopy = SealedCopy("kelvane-job", [this](int fd) {
        return WriteAll(fd, m_text, static_cast<std::size_t>(m_length));
    });
    if (m_jobCopy >= 0) {
        m_imageCopy = SealedCopy("kelvane-image", [this](int fd) {
            std::vector<char> chunk(COPY_CHUNK);
            for (std::int64_t at = 0; at < IMAGE_READ_LIMIT;) {
                const auto want = static_cast<std::size_t>(
                    std::min<std::int64_t>(COPY_CHUNK, IMAGE_READ_LIMIT - at));
                const ssize_t got = m_imageFile.ReadAt(at, chunk.data(), want);
                if (got < 0) return false;
                if (got == 0) return true;
                if (!WriteAll(fd, chunk.data(), static_cast<std::size_t>(got))) return false;
                at += got;
            }
            return true;
        });
    }
    if (m_jobCopy < 0)
        return JobRefusal{JobRefusal::Box::Error,
                          Compose(text::JOB_READ_FAILED, m_jobName, std::strerror(errno))};
    if (m_imageCopy < 0) return JobRefusal{JobRefusal::Box::Error, text::READ_FAILED};
    return Done{};
}

}  // namespace kelvane
