#pragma once
// Windows only: the tool's texts and names are UTF-8, the system's wide
// calls take UTF-16. Plain Win32, so job/ needs no Qt for it.

#include <string>
#include <string_view>

namespace kelvane {

// `utf8` as UTF-16; bytes that are not UTF-8 become U+FFFD.
std::wstring WideText(std::string_view utf8);
// `wide` as UTF-8; a lone surrogate becomes U+FFFD.
std::string Utf8OfWide(std::wstring_view wide);

}  // namespace kelvane
