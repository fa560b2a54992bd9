// Stands in for a printer's process on Windows: says what it could do with
// the handles it was told of, then waits for its Abort, a Ctrl-Break.
// Arguments: the job copy's handle, the image copy's, and a handle of the
// parent's it should not have inherited.
#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <string>

namespace {

HANDLE g_break = nullptr;

BOOL WINAPI OnControl(DWORD type) {
    if (type != CTRL_BREAK_EVENT) return FALSE;
    ::SetEvent(g_break);
    return TRUE;
}

HANDLE HandleOf(const char* text) { return reinterpret_cast<HANDLE>(std::strtoull(text, nullptr, 10)); }

std::string ReadFrom(HANDLE file) {
    char buffer[64];
    DWORD got = 0;
    OVERLAPPED at{};
    if (!::ReadFile(file, buffer, sizeof buffer, &got, &at)) return "unreadable";
    return std::string(buffer, got);
}

const char* Done(BOOL ok) { return ok ? "done" : "refused"; }

}  // namespace

int main(int argc, char** argv) {
    if (argc != 4) return 2;
    g_break = ::CreateEventW(nullptr, TRUE, FALSE, nullptr);
    ::SetConsoleCtrlHandler(OnControl, TRUE);
    const HANDLE job = HandleOf(argv[1]);
    const HANDLE image = HandleOf(argv[2]);
    const HANDLE stray = HandleOf(argv[3]);
    std::printf("job: %s\n", ReadFrom(job).c_str());
    std::printf("image: %s\n", ReadFrom(image).c_str());
    DWORD written = 0;
    OVERLAPPED at{};
    std::printf("write: %s\n", Done(::WriteFile(image, "X", 1, &written, &at)));
    LARGE_INTEGER start{};
    ::SetFilePointerEx(image, start, nullptr, FILE_BEGIN);
    std::printf("truncate: %s\n", Done(::SetEndOfFile(image)));
    FILE_DISPOSITION_INFO gone{TRUE};
    std::printf("delete: %s\n", Done(::SetFileInformationByHandle(image, FileDispositionInfo, &gone, sizeof gone)));
    std::printf("image after: %s\n", ReadFrom(image).c_str());
    std::printf("stray: %s\n", ReadFrom(stray) == "stray" ? "inherited" : "not inherited");
    std::printf("ready\n");
    std::fflush(stdout);
    ::WaitForSingleObject(g_break, INFINITE);
    std::printf("aborted\n");
    std::fflush(stdout);
    return 7;
}
