/*
 * Searches a folder with the Windows find calls, giving the caller's test UTF-8 names while paths
 * stay wide for the system. The attributes delivered with an entry settle folders, devices and
 * plain files; only a remaining reparse point is opened to see what it leads to.
 */
#include "job/jobfolder.h"

#include <windows.h>

#include "surface/winwide.h"

namespace kelvane {

namespace {

// A reparse point (a symbolic link) is looked at through: what it names
// decides, as stat decides on Linux. A device or a folder is no job file.
bool NamesRegularFile(const std::wstring& path) {
    // Access 0 is enough to query attributes and avoids needing read permission. Backup semantics
    // let a directory open too, so that its attribute can refuse it below.
    const HANDLE file =
        ::CreateFileW(path.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                      nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (file == INVALID_HANDLE_VALUE) return false;
    BY_HANDLE_FILE_INFORMATION info{};
    const bool regular = ::GetFileType(file) == FILE_TYPE_DISK &&
                         ::GetFileInformationByHandle(file, &info) &&
                         (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) == 0;
    ::CloseHandle(file);
    return regular;
}

bool IsRegularFile(const std::wstring& directory, const WIN32_FIND_DATAW& entry) {
    const DWORD attributes = entry.dwFileAttributes;
    // A link to a directory carries the directory attribute itself and is refused here without
    // being opened.
    if ((attributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_DEVICE)) != 0) return false;
    if ((attributes & FILE_ATTRIBUTE_REPARSE_POINT) == 0) return true;
    return NamesRegularFile(directory + L"\\" + entry.cFileName);
}

}  // namespace

std::string FirstRegularFile(const std::string& directory,
                             const std::function<bool(const std::string& name)>& wanted) {
    const std::wstring folder = WideText(directory);
    WIN32_FIND_DATAW entry{};
    // The pattern also yields "." and "..", which IsRegularFile drops as directories.
    const HANDLE search = ::FindFirstFileExW((folder + L"\\*").c_str(), FindExInfoBasic, &entry,
                                             FindExSearchNameMatch, nullptr, 0);
    if (search == INVALID_HANDLE_VALUE) return {};
    std::string found;
    // The first entry is already filled in by the opening call, so it is tested before the next is
    // fetched.
    do {
        const std::string name = Utf8OfWide(entry.cFileName);
        if (wanted(name) && IsRegularFile(folder, entry)) {
            found = name;
            break;
        }
    } while (::FindNextFileW(search, &entry));
    ::FindClose(search);
    return found;
}

bool IsLink(const std::string& path) {
    const DWORD attributes = ::GetFileAttributesW(WideText(path).c_str());
    // INVALID_FILE_ATTRIBUTES has every bit set, so without this comparison a missing path would
    // count as a link.
    return attributes != INVALID_FILE_ATTRIBUTES &&
           (attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0;
}

}  // namespace kelvane
