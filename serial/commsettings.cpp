/*
 * Cuts a settings text at its commas into exactly four fields, then checks each field in turn. The
 * first bad one ends the parse with an empty optional, so a caller gets a complete CommSettings or
 * nothing.
 */
#include "serial/commsettings.h"

#include <array>
#include <charconv>

namespace kelvane {
namespace {

bool IsDigits(std::string_view s) {
    if (s.empty()) return false;
    for (char c : s)
        if (c < '0' || c > '9') return false;
    return true;
}

}  // namespace

std::optional<CommSettings> ParseCommSettings(std::string_view text) {
    std::array<std::string_view, 4> fields;
    std::size_t count = 0;
    while (true) {
        const std::size_t comma = text.find(',');
        // Tested before the store below, so the array is never overrun. A trailing comma, as in
        // "9600,n,8,1,", ends here too, with an empty fifth field.
        if (count == fields.size()) return std::nullopt;  // a fifth field
        fields[count++] = text.substr(0, comma);
        if (comma == std::string_view::npos) break;
        text.remove_prefix(comma + 1);
    }
    if (count != fields.size()) return std::nullopt;

    CommSettings s;
    const std::string_view baud = fields[0];
    // Digits only: from_chars alone would take a sign or stop at a blank.
    if (!IsDigits(baud)) return std::nullopt;
    const auto [end, ec] = std::from_chars(baud.data(), baud.data() + baud.size(), s.baud);
    // A number too big for 32 bits, such as "9999999999", is reported through ec; "0" passes the
    // digit test and is stopped by the range test.
    if (ec != std::errc() || end != baud.data() + baud.size() || s.baud <= 0) return std::nullopt;

    if (fields[1].size() != 1) return std::nullopt;
    switch (fields[1][0]) {
        case 'n':
        case 'N':
            s.parity = 'n';
            break;
        case 'e':
        case 'E':
            s.parity = 'e';
            break;
        case 'o':
        case 'O':
            s.parity = 'o';
            break;
        default:
            return std::nullopt;
    }

    if (fields[2].size() != 1 || fields[2][0] < '5' || fields[2][0] > '8') return std::nullopt;
    s.dataBits = fields[2][0] - '0';

    if (fields[3] == "1")
        s.stopBits = 1;
    else if (fields[3] == "2")
        s.stopBits = 2;
    else
        return std::nullopt;
    return s;
}

}  // namespace kelvane
