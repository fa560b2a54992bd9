#pragma once
// The three routines that read the job text. They never look at or past
// `length`: a position at or beyond it yields an empty value.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

namespace kelvane {

// Position where the value of `key` begins (two characters after the key's
// last character), or nothing when the key does not occur. `count` is the
// number of key characters to match.
std::optional<std::size_t> FindKey(const char* text, std::size_t length, const char* key,
                                   std::size_t count);

// Decimal digits from `pos`, every other character skipped; NUL, ';', LF or
// the end of the text end the value. Wraps in 32 bits without any check.
std::int32_t ParseNumber(const char* text, std::size_t pos, std::size_t length);

// The name from `pos`, spaces dropped; NUL, ';', LF, CR or the end of the
// text end it. The whole name is returned: the caller refuses one that does
// not fit.
std::string ParseFileName(const char* text, std::size_t pos, std::size_t length);

}  // namespace kelvane
