#pragma once
// The control's Settings property, parsed: "<baud>,<parity>,<data>,<stop>",
// e.g. "9600,n,8,1". Parity is n, e or o; data bits 5 to 8; stop bits 1 or 2.

#include <cstdint>
#include <optional>
#include <string_view>

namespace kelvane {

struct CommSettings {
    std::int32_t baud = 9600;
    char parity = 'n';  // 'n', 'e' or 'o'
    int dataBits = 8;
    int stopBits = 1;

    bool operator==(const CommSettings&) const = default;
};

// Empty when the text is malformed; nothing is guessed.
std::optional<CommSettings> ParseCommSettings(std::string_view text);

}  // namespace kelvane
