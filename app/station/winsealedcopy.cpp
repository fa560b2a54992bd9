// The copy on Windows: a temporary file written through this process's one
// writing handle, which shares it for reading alone, then opened again for
// reading only; the writing handle closed, the file is deleted once the
// last reader goes and nobody can open it any more. The printers' processes
// get that reading open: no writing, no change of size, no deleting (a
// duplicate of the writing handle would do on Windows, but Wine lets any
// handle of an open file change its size).
#include "app/station/sealedcopy.h"

#include <windows.h>

#include <cerrno>
#include <string>

namespace kelvane {

namespace {

// WriteFile counts in a DWORD.
constexpr std::size_t MOST_WRITTEN_AT_ONCE = 1u << 30;
constexpr wchar_t TEMP_PREFIX[] = L"kvn";

HANDLE AsHandle(NativeFile file) { return reinterpret_cast<HANDLE>(file); }
NativeFile AsNative(HANDLE handle) { return reinterpret_cast<NativeFile>(handle); }

int ErrnoOf(DWORD error) {
    switch (error) {
    case ERROR_DISK_FULL:
    case ERROR_HANDLE_DISK_FULL: return ENOSPC;
    case ERROR_ACCESS_DENIED:
    case ERROR_SHARING_VIOLATION: return EACCES;
    case ERROR_NOT_ENOUGH_MEMORY:
    case ERROR_OUTOFMEMORY: return ENOMEM;
    case ERROR_TOO_MANY_OPEN_FILES: return EMFILE;
    default: return EIO;
    }
}

bool Failed() {
    errno = ErrnoOf(::GetLastError());
    return false;
}

}  // namespace

SealedCopy::~SealedCopy() { Close(); }

void SealedCopy::Close() {
    for (const NativeFile file : {m_handed, m_file})
        if (file != NO_NATIVE_FILE) ::CloseHandle(AsHandle(file));
    m_file = NO_NATIVE_FILE;
    m_handed = NO_NATIVE_FILE;
}

// (The name of a temporary file says nothing of what it holds.)
bool SealedCopy::Create(const char*) {
    Close();
    wchar_t folder[MAX_PATH + 1] = {};
    const DWORD length = ::GetTempPathW(MAX_PATH + 1, folder);
    if (length == 0 || length > MAX_PATH || ::GetTempFileNameW(folder, TEMP_PREFIX, 0, m_path) == 0) return Failed();
    // GetTempFileNameW made the file, closed; opened again, it is shared
    // only with a reader, and whoever opened it meanwhile to write makes
    // this open fail.
    const HANDLE file =
        ::CreateFileW(m_path, GENERIC_READ | GENERIC_WRITE | DELETE, FILE_SHARE_READ | FILE_SHARE_DELETE, nullptr,
                      TRUNCATE_EXISTING, FILE_ATTRIBUTE_TEMPORARY | FILE_FLAG_DELETE_ON_CLOSE, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        const DWORD err = ::GetLastError();
        ::DeleteFileW(m_path);
        ::SetLastError(err);
        return Failed();
    }
    m_file = AsNative(file);
    return true;
}

bool SealedCopy::Append(const char* data, std::size_t size) {
    if (m_file == NO_NATIVE_FILE || m_handed != NO_NATIVE_FILE) {
        errno = EBADF;
        return false;
    }
    while (size > 0) {
        DWORD written = 0;
        const auto chunk = static_cast<DWORD>(size < MOST_WRITTEN_AT_ONCE ? size : MOST_WRITTEN_AT_ONCE);
        if (!::WriteFile(AsHandle(m_file), data, chunk, &written, nullptr)) return Failed();
        if (written == 0) {
            errno = EIO;
            return false;
        }
        data += written;
        size -= written;
    }
    return true;
}

bool SealedCopy::Seal() {
    if (m_file == NO_NATIVE_FILE) {
        errno = EBADF;
        return false;
    }
    const HANDLE reader = ::CreateFileW(m_path, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                        nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_TEMPORARY, nullptr);
    if (reader == INVALID_HANDLE_VALUE) return Failed();
    // From here on the file is being deleted: no open of it succeeds.
    ::CloseHandle(AsHandle(m_file));
    m_file = NO_NATIVE_FILE;
    m_handed = AsNative(reader);
    return true;
}

}  // namespace kelvane
