// Feeds arbitrary bytes to the form every front end shows outside texts in:
// what comes out is UTF-8 that Qt reads back byte for byte, holds no
// control, C1, separator or direction character, and comes out the same
// when shown again.
#include <QString>

#include <cstdint>
#include <string>

#include "surface/printable.h"

namespace {

bool ValidUtf8(const std::string& text) {
    return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size())).toStdString() == text;
}

bool Hidden(char32_t c) {
    return c < 0x20 || (c >= 0x7F && c <= 0x9F) || c == 0x2028 || c == 0x2029 ||
           (c >= 0x202A && c <= 0x202E) || (c >= 0x2066 && c <= 0x2069);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string in(reinterpret_cast<const char*>(data), size);
    const std::string shown = kelvane::PrintableLine(in);
    if (!ValidUtf8(shown)) __builtin_trap();
    for (const char32_t c : QString::fromStdString(shown).toStdU32String())
        if (Hidden(c)) __builtin_trap();
    if (kelvane::PrintableLine(shown) != shown) __builtin_trap();
    const std::string text = kelvane::Utf8Text(in);
    if (!ValidUtf8(text)) __builtin_trap();
    if (ValidUtf8(in) && text != in) __builtin_trap();
    return 0;
}
