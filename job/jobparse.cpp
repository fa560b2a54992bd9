#include "job/jobparse.h"

namespace kelvane {

std::optional<std::size_t> FindKey(const char* text, std::size_t length, const char* key,
                                   std::size_t count) {
    std::size_t matched = 0;
    const char* next = key;
    for (std::size_t i = 0; i < length;) {
        if (text[i] == *next) {
            ++matched;
            ++next;
        } else {
            // The character is not compared again with the key's first one:
            // in "ffrom" the key is not found at the second letter.
            matched = 0;
            next = key;
        }
        ++i;
        if (matched == count) return i + 1;  // skips the one character after the key
    }
    return std::nullopt;
}

std::int32_t ParseNumber(const char* text, std::size_t pos, std::size_t length) {
    std::uint32_t value = 0;  // unsigned, so the wrap is defined
    for (std::size_t i = pos; i < length; ++i) {
        const char c = text[i];
        if (c == '\0' || c == ';' || c == '\n') break;
        if (c >= '0' && c <= '9') value = value * 10u + static_cast<std::uint32_t>(c - '0');
    }
    return static_cast<std::int32_t>(value);
}

std::string ParseFileName(const char* text, std::size_t pos, std::size_t length) {
    std::string name;
    for (std::size_t i = pos; i < length; ++i) {
        const char c = text[i];
        if (c == '\0' || c == ';' || c == '\n' || c == '\r') break;
        if (c != ' ') name.push_back(c);
    }
    return name;
}

}  // namespace kelvane
