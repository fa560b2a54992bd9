// LockedFile on Windows: the file is shared for reading only, so nobody
// writes, renames or deletes it while it is open here, and a byte-range lock
// over all of it, refused at once when another instance holds one, keeps a
// second Kelvane out as flock does on Linux.
#include "job/lockedfile.h"

#include <windows.h>

#include <algorithm>
#include <cerrno>
#include <string>

namespace kelvane {

namespace {

// The whole of any file: LockFileEx takes the length in two halves.
constexpr DWORD WHOLE_FILE_LOW = MAXDWORD;
constexpr DWORD WHOLE_FILE_HIGH = MAXDWORD;
// What the system says when an open would not follow a link (mingw-w64's
// headers lack the name).
constexpr DWORD STOPPED_ON_LINK = 681;  // ERROR_STOPPED_ON_SYMLINK
// ReadFile counts in a DWORD.
constexpr std::size_t MOST_READ_AT_ONCE = 1u << 30;

HANDLE AsHandle(NativeFile file) { return reinterpret_cast<HANDLE>(file); }
NativeFile AsNative(HANDLE handle) { return reinterpret_cast<NativeFile>(handle); }

std::wstring Wide(const std::string& utf8) {
    const int size = ::MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), nullptr, 0);
    std::wstring wide(static_cast<std::size_t>(size), L'\0');
    if (size > 0)
        ::MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), wide.data(), size);
    return wide;
}

// The system's word for `error`, in UTF-8 without the trailing full stop
// and line end, as strerror says it on Linux; empty when it has none.
std::string SystemText(DWORD error) {
    wchar_t* buffer = nullptr;
    const DWORD length = ::FormatMessageW(
        FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, error,
        0, reinterpret_cast<wchar_t*>(&buffer), 0, nullptr);
    std::wstring wide = length ? std::wstring(buffer, length) : std::wstring();
    if (buffer) ::LocalFree(buffer);
    while (!wide.empty() && (wide.back() == L'\r' || wide.back() == L'\n' || wide.back() == L' ' || wide.back() == L'.'))
        wide.pop_back();
    if (wide.empty()) return {};
    const int size = ::WideCharToMultiByte(CP_UTF8, 0, wide.data(), static_cast<int>(wide.size()), nullptr, 0,
                                           nullptr, nullptr);
    std::string text(static_cast<std::size_t>(size), '\0');
    ::WideCharToMultiByte(CP_UTF8, 0, wide.data(), static_cast<int>(wide.size()), text.data(), size, nullptr,
                          nullptr);
    return text;
}

// A file on a disk, not a directory, a pipe, a console or a device.
bool IsRegular(HANDLE file) {
    if (::GetFileType(file) != FILE_TYPE_DISK) return false;
    BY_HANDLE_FILE_INFORMATION info{};
    return ::GetFileInformationByHandle(file, &info) != 0 && (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) == 0;
}

bool IsReparsePoint(HANDLE file) {
    FILE_ATTRIBUTE_TAG_INFO tag{};
    return ::GetFileInformationByHandleEx(file, FileAttributeTagInfo, &tag, sizeof tag) != 0 &&
           (tag.FileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0;
}

bool TakeLock(HANDLE file, DWORD flags) {
    OVERLAPPED at{};
    return ::LockFileEx(file, flags | LOCKFILE_FAIL_IMMEDIATELY, 0, WHOLE_FILE_LOW, WHOLE_FILE_HIGH, &at) != 0;
}

// errno for a failed read, for the callers that name the cause with strerror.
int ErrnoOf(DWORD error) {
    switch (error) {
    case ERROR_ACCESS_DENIED:
    case ERROR_LOCK_VIOLATION:
    case ERROR_SHARING_VIOLATION: return EACCES;
    case ERROR_INVALID_HANDLE: return EBADF;
    case ERROR_NOT_ENOUGH_MEMORY:
    case ERROR_OUTOFMEMORY: return ENOMEM;
    default: return EIO;
    }
}

}  // namespace

Result<Done> LockedFile::Open(const std::string& path, bool followLinks) {
    Close();
    auto fail = [&](const char* what, DWORD err) { return Failure{path + ": " + what, err ? SystemText(err) : ""}; };
    if (path.empty()) return fail("no file name", 0);
    // Backup semantics so that a directory opens and is refused as not a
    // regular file, as on Linux; a reparse point is opened itself, not
    // followed, when links are refused.
    const DWORD flags = FILE_ATTRIBUTE_NORMAL | FILE_FLAG_BACKUP_SEMANTICS |
                        (followLinks ? 0 : FILE_FLAG_OPEN_REPARSE_POINT);
    const HANDLE file =
        ::CreateFileW(Wide(path).c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, flags, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        const DWORD err = ::GetLastError();
        // Open for writing (or deleting) by someone else: as held by another.
        return fail(err == ERROR_SHARING_VIOLATION ? "in use" : "cannot open", err);
    }
    if (!followLinks && IsReparsePoint(file)) {
        ::CloseHandle(file);
        return fail("cannot open", STOPPED_ON_LINK);
    }
    if (!IsRegular(file)) {
        ::CloseHandle(file);
        return fail("not a regular file", 0);
    }
    Lock kind = Lock::Exclusive;
    if (!TakeLock(file, LOCKFILE_EXCLUSIVE_LOCK)) {
        const DWORD err = ::GetLastError();
        if (err == ERROR_LOCK_VIOLATION || err == ERROR_IO_PENDING) {
            ::CloseHandle(file);
            return fail("in use", ERROR_LOCK_VIOLATION);
        }
        // A file system that cannot lock this file exclusively: a shared
        // lock still keeps out an exclusive one, else go without.
        if (TakeLock(file, 0)) {
            kind = Lock::Shared;
        } else if (::GetLastError() == ERROR_LOCK_VIOLATION) {
            ::CloseHandle(file);
            return fail("in use", ERROR_LOCK_VIOLATION);
        } else {
            kind = Lock::None;
        }
    }
    std::lock_guard lock(m_mutex);
    m_fd = AsNative(file);
    m_lock = kind;
    return Done{};
}

Result<Done> LockedFile::Adopt(NativeFile fd) {
    Close();
    const HANDLE handed = AsHandle(fd);
    if (fd == NO_NATIVE_FILE || fd == 0 || !IsRegular(handed))
        return Failure{"the handed file: not a regular file", ""};
    HANDLE own = nullptr;
    if (!::DuplicateHandle(::GetCurrentProcess(), handed, ::GetCurrentProcess(), &own, 0, FALSE,
                           DUPLICATE_SAME_ACCESS))
        return Failure{"the handed file: cannot be kept open", SystemText(::GetLastError())};
    // Every printer's process is handed the same open file, and a byte-range
    // lock is its process's alone: an exclusive one would keep the others
    // from reading. A shared lock lets them all read and keeps writers out;
    // and a handed copy can be opened by nobody else at all, so it is held
    // as exclusively as a file opened here (no weak lock to tell of).
    const Lock kind = TakeLock(own, 0) ? Lock::Exclusive : Lock::None;
    std::lock_guard lock(m_mutex);
    m_fd = AsNative(own);
    m_lock = kind;
    return Done{};
}

void LockedFile::Close() {
    std::lock_guard lock(m_mutex);
    if (m_fd != NO_NATIVE_FILE) ::CloseHandle(AsHandle(m_fd));  // closing drops the lock
    m_fd = NO_NATIVE_FILE;
    m_lock = Lock::None;
}

bool LockedFile::IsFile(NativeFile fd) const {
    std::lock_guard lock(m_mutex);
    BY_HANDLE_FILE_INFORMATION mine{};
    BY_HANDLE_FILE_INFORMATION theirs{};
    if (m_fd == NO_NATIVE_FILE || fd == NO_NATIVE_FILE || !::GetFileInformationByHandle(AsHandle(m_fd), &mine) ||
        !::GetFileInformationByHandle(AsHandle(fd), &theirs))
        return false;
    return mine.dwVolumeSerialNumber == theirs.dwVolumeSerialNumber && mine.nFileIndexHigh == theirs.nFileIndexHigh &&
           mine.nFileIndexLow == theirs.nFileIndexLow;
}

std::int64_t LockedFile::Size() const {
    std::lock_guard lock(m_mutex);
    LARGE_INTEGER size{};
    if (m_fd == NO_NATIVE_FILE || !::GetFileSizeEx(AsHandle(m_fd), &size)) return -1;
    return size.QuadPart;
}

ssize_t LockedFile::ReadAt(std::int64_t offset, void* buffer, std::size_t size) {
    std::lock_guard lock(m_mutex);
    if (m_fd == NO_NATIVE_FILE) return -1;
    std::size_t done = 0;
    while (done < size) {
        // The offset goes with each read: the handle's own position is shared
        // with every process handed the same open file.
        const auto at = static_cast<std::uint64_t>(offset) + done;
        OVERLAPPED where{};
        where.Offset = static_cast<DWORD>(at & 0xFFFFFFFFu);
        where.OffsetHigh = static_cast<DWORD>(at >> 32);
        const auto want = static_cast<DWORD>(std::min(size - done, MOST_READ_AT_ONCE));
        DWORD got = 0;
        if (!::ReadFile(AsHandle(m_fd), static_cast<char*>(buffer) + done, want, &got, &where)) {
            const DWORD err = ::GetLastError();
            if (err == ERROR_HANDLE_EOF) break;
            errno = ErrnoOf(err);
            return -1;
        }
        if (got == 0) break;
        done += got;
    }
    return static_cast<ssize_t>(done);
}

}  // namespace kelvane
