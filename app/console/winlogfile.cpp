#include "app/console/logfile.h"

#include <windows.h>
// (after windows.h, which it needs)
#include <sddl.h>

#include "app/console/logrefusal.h"
#include "surface/winwide.h"

namespace kelvane {

namespace {

// A service log may name the device and the image: a new one is its
// owner's alone (a protected list that grants the owner everything).
constexpr wchar_t LOG_FILE_SECURITY[] = L"D:P(A;;FA;;;OW)";

// What the system says of `error`, in one line.
std::string SystemText(DWORD error) {
    wchar_t* text = nullptr;
    const DWORD length = ::FormatMessageW(
        FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
        nullptr, error, 0, reinterpret_cast<wchar_t*>(&text), 0, nullptr);
    std::wstring said =
        length && text ? std::wstring(text, length) : L"error " + std::to_wstring(error);
    if (text) ::LocalFree(text);
    while (!said.empty() && (said.back() == L'\n' || said.back() == L'\r' || said.back() == L'.' ||
                             said.back() == L' '))
        said.pop_back();
    return Utf8OfWide(said);
}

}  // namespace

void LogFile::Close() {
    if (m_file != NO_FILE) ::CloseHandle(reinterpret_cast<HANDLE>(m_file));
    m_file = NO_FILE;
}

// Windows has no sticky folders, and whether another user may put a file in
// this one's place is a question of its access list: the refusals here are
// those that hold in any folder. A link (any reparse point) would have the
// lines go to whatever it names, and a second name (a hard link) is a file
// that somewhere else is someone else's.
Result<Done> LogFile::Open(const std::string& path) {
    const std::wstring wide = WideText(path);
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    SECURITY_ATTRIBUTES security{sizeof security, nullptr, FALSE};
    if (::ConvertStringSecurityDescriptorToSecurityDescriptorW(LOG_FILE_SECURITY, SDDL_REVISION_1,
                                                               &descriptor, nullptr))
        security.lpSecurityDescriptor = descriptor;
    // Append only; others may read it and append too (several printers'
    // processes write one record file), none may delete or rename it
    // meanwhile. The link itself is opened, never what it names.
    const HANDLE file = ::CreateFileW(
        wide.c_str(), FILE_APPEND_DATA | SYNCHRONIZE, FILE_SHARE_READ | FILE_SHARE_WRITE, &security,
        OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    const DWORD openError = ::GetLastError();
    if (descriptor) ::LocalFree(descriptor);
    if (file == INVALID_HANDLE_VALUE) {
        const DWORD attributes = ::GetFileAttributesW(wide.c_str());
        if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0)
            return LogRefusal(m_what, path, "not a regular file");
        return LogSystemRefusal(m_what, path, SystemText(openError));
    }
    FILE_ATTRIBUTE_TAG_INFO tag{};
    BY_HANDLE_FILE_INFORMATION info{};
    std::string why;
    if (::GetFileType(file) != FILE_TYPE_DISK)
        why = "not a regular file";
    else if (!::GetFileInformationByHandleEx(file, FileAttributeTagInfo, &tag, sizeof tag) ||
             !::GetFileInformationByHandle(file, &info))
        why = "not a regular file";
    else if ((tag.FileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0)
        why = "it is a symbolic link";
    else if ((info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0)
        why = "not a regular file";
    else if (info.nNumberOfLinks > 1)
        why = "it has another name too (a hard link)";
    if (!why.empty()) {
        ::CloseHandle(file);
        return LogRefusal(m_what, path, why);
    }
    Close();
    m_file = reinterpret_cast<std::intptr_t>(file);
    m_path = path;
    return Done{};
}

// One WriteFile for the whole line: opened for appending alone, each write
// goes to the end as one piece, and two runs never mix their lines.
bool LogFile::WriteWhole(const std::string& text) {
    const auto file = reinterpret_cast<HANDLE>(m_file);
    std::size_t at = 0;
    while (at < text.size()) {
        DWORD written = 0;
        if (!::WriteFile(file, text.data() + at, static_cast<DWORD>(text.size() - at), &written,
                         nullptr) ||
            written == 0)
            return false;
        at += written;
    }
    return true;
}

}  // namespace kelvane
