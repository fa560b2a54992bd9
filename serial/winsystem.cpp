/*
 * Carries device names into the UTF-16 that Win32 takes and error texts back into UTF-8. A name is
 * stripped to its bare form before one fixed prefix is added, so prefixed and bare spellings lead
 * to the same path. No state is kept between calls.
 */
#include "serial/winsystem.h"

#include <windows.h>

#include <QString>

#include <array>

namespace kelvane {
namespace {

// The spellings of the device namespace in front of a DOS device name.
constexpr std::array<std::string_view, 4> DEVICE_PREFIXES = {"\\\\.\\", "\\\\?\\", "//./", "//?/"};
constexpr std::wstring_view DEVICE_NAMESPACE = L"\\\\.\\";

}  // namespace

std::string DosDeviceName(std::string_view device) {
    // One prefix at most is removed.
    for (const std::string_view prefix : DEVICE_PREFIXES) {
        if (device.starts_with(prefix)) {
            device.remove_prefix(prefix.size());
            break;
        }
    }
    // The size test leaves a lone ":" as it is.
    if (device.size() > 1 && device.back() == ':') device.remove_suffix(1);
    return std::string(device);
}

std::wstring DevicePath(std::string_view device) {
    // "//./COM12:" is cut to "COM12", then becomes "\\.\COM12"; without the cut the prefix would
    // be doubled.
    return std::wstring(DEVICE_NAMESPACE) + ToWide(DosDeviceName(device));
}

std::wstring ToWide(std::string_view utf8) {
    return QString::fromUtf8(utf8.data(), static_cast<qsizetype>(utf8.size())).toStdWString();
}

std::string ToUtf8(std::wstring_view wide) {
    return QString::fromWCharArray(wide.data(), static_cast<qsizetype>(wide.size())).toStdString();
}

std::string SystemMessage(unsigned long error) {
    wchar_t* text = nullptr;
    // The system allocates the buffer and stores its address in text, hence the cast and the
    // LocalFree. Inserts such as %1 stay unexpanded, as no arguments are passed.
    const DWORD length = ::FormatMessageW(
        FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
        nullptr, error, 0, reinterpret_cast<wchar_t*>(&text), 0, nullptr);
    std::wstring message = length > 0 && text ? std::wstring(text, length) : std::wstring();
    if (text) ::LocalFree(text);
    // Trimming comes before the empty test, so a text of line ends alone also falls back to the
    // number, as in "error 5".
    while (!message.empty() && (message.back() == L'\r' || message.back() == L'\n' ||
                                message.back() == L' ' || message.back() == L'.'))
        message.pop_back();
    if (message.empty()) return "error " + std::to_string(error);
    return ToUtf8(message);
}

}  // namespace kelvane
