#pragma once
// What the Windows files of serial/ share: the spellings of a COM device's
// name, the path it is opened by, and the system's own words for an error.

#include <string>
#include <string_view>

namespace kelvane {

// The device's DOS name as given, without the prefixes that name the device
// namespace ("\\.\", "\\?\", "//./") or DOS's trailing colon ("COM5:"):
// "\\.\COM12" is "COM12". Case is kept; Windows compares these names
// without it.
std::string DosDeviceName(std::string_view device);

// The path CreateFileW opens the device by: "\\.\COM12" (COM10 and above
// open only so, and the lower ones as well).
std::wstring DevicePath(std::string_view device);

std::wstring ToWide(std::string_view utf8);
std::string ToUtf8(std::wstring_view wide);

// What the system says of an error code (FormatMessageW), in UTF-8, without
// the line end and the full stop it ends with; the code itself where the
// system has no text for it.
std::string SystemMessage(unsigned long error);

}  // namespace kelvane
