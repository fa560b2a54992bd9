#include "app/station/sealedcopy.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cerrno>

namespace kelvane {

namespace {

constexpr unsigned int SEALS = F_SEAL_SHRINK | F_SEAL_GROW | F_SEAL_WRITE | F_SEAL_SEAL;

}  // namespace

SealedCopy::~SealedCopy() { Close(); }

void SealedCopy::Close() {
    if (m_file >= 0) ::close(m_file);
    m_file = NO_NATIVE_FILE;
    m_handed = NO_NATIVE_FILE;
}

// Closed on exec: a printer's process is let inherit it.
bool SealedCopy::Create(const char* name) {
    Close();
    m_file = ::memfd_create(name, MFD_CLOEXEC | MFD_ALLOW_SEALING);
    return m_file >= 0;
}

bool SealedCopy::Append(const char* data, std::size_t size) {
    if (m_file < 0 || m_handed >= 0) {
        errno = EBADF;
        return false;
    }
    while (size > 0) {
        const ssize_t n = ::write(m_file, data, size);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        data += n;
        size -= static_cast<std::size_t>(n);
    }
    return true;
}

// The seals hold for every descriptor of the file, the ones handed over too.
bool SealedCopy::Seal() {
    if (m_file < 0) {
        errno = EBADF;
        return false;
    }
    if (::fcntl(m_file, F_ADD_SEALS, SEALS) != 0 || ::lseek(m_file, 0, SEEK_SET) != 0) return false;
    m_handed = m_file;
    return true;
}

}  // namespace kelvane
