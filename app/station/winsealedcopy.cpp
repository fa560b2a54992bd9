// The copy on Windows: a temporary file that no one else can open by name
// (no sharing at all), deleted when its last handle closes, written through
// this process's handle and handed over as a duplicate that may only read.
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
    wchar_t path[MAX_PATH + 1] = {};
    const DWORD length = ::GetTempPathW(MAX_PATH + 1, folder);
    if (length == 0 || length > MAX_PATH || ::GetTempFileNameW(folder, TEMP_PREFIX, 0, path) == 0) return Failed();
    // GetTempFileNameW made the file, closed: opened again without sharing,
    // so that nobody else can open it from now on; whoever opened it
    // meanwhile makes this open fail.
    const HANDLE file = ::CreateFileW(path, GENERIC_READ | GENERIC_WRITE | DELETE, 0, nullptr, TRUNCATE_EXISTING,
                                      FILE_ATTRIBUTE_TEMPORARY | FILE_FLAG_DELETE_ON_CLOSE, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        const DWORD err = ::GetLastError();
        ::DeleteFileW(path);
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

// The printers' processes get a handle that may read and nothing else: no
// writing, no change of size, no deleting; and the file has no other way in.
bool SealedCopy::Seal() {
    if (m_file == NO_NATIVE_FILE) {
        errno = EBADF;
        return false;
    }
    HANDLE reader = nullptr;
    if (!::DuplicateHandle(::GetCurrentProcess(), AsHandle(m_file), ::GetCurrentProcess(), &reader, GENERIC_READ,
                           FALSE, 0))
        return Failed();
    m_handed = AsNative(reader);
    return true;
}

}  // namespace kelvane
