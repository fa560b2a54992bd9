/*
 * Escapes text in three ways that share one loop: NextPiece decodes a character or a single bad
 * byte, the caller copies or escapes it, then moves on by its length. That length is at least 1,
 * so the loops end and no byte is skipped. ShownAsEscape picks the characters to escape; bytes
 * that are not UTF-8 are judged by the utf8 flag instead.
 */
#include "surface/printable.h"

#include <cstdint>
#include <cstdio>

namespace kelvane {

namespace {

// One character of the text, or one byte that starts no UTF-8 character.
struct Piece {
    std::uint32_t code = 0;  // the character, or the byte
    std::size_t length = 1;  // bytes taken
    bool utf8 = true;
};

bool Continuation(unsigned char b, unsigned char low = 0x80, unsigned char high = 0xBF) {
    return b >= low && b <= high;
}

// Strict UTF-8: no overlong forms, no surrogates, nothing past U+10FFFF.
Piece NextPiece(std::string_view text, std::size_t at) {
    const auto byte = [&](std::size_t i) {
        // Past the end this reads as 0, which is no continuation byte, so a sequence cut off by
        // the end of the text is rejected without reading beyond it.
        return at + i < text.size() ? static_cast<unsigned char>(text[at + i]) : 0;
    };
    const unsigned char b0 = byte(0);
    Piece p{b0, 1, true};
    if (b0 < 0x80) return p;
    int more = 0;
    unsigned char low = 0x80, high = 0xBF;
    std::uint32_t code = 0;
    if (b0 >= 0xC2 && b0 <= 0xDF) {
        more = 1;
        code = b0 & 0x1F;
    } else if (b0 >= 0xE0 && b0 <= 0xEF) {
        more = 2;
        code = b0 & 0x0F;
        // The second byte's limits do the strict part: E0 80 would encode a value below 0x800, and
        // ED A0 would begin the surrogates at U+D800.
        if (b0 == 0xE0) low = 0xA0;
        if (b0 == 0xED) high = 0x9F;
    } else if (b0 >= 0xF0 && b0 <= 0xF4) {
        more = 3;
        code = b0 & 0x07;
        if (b0 == 0xF0) low = 0x90;
        if (b0 == 0xF4) high = 0x8F;
    } else {
        p.utf8 = false;
        return p;
    }
    for (int i = 1; i <= more; ++i) {
        const unsigned char b = byte(static_cast<std::size_t>(i));
        if (!(i == 1 ? Continuation(b, low, high) : Continuation(b))) {
            // Length stays 1, so only the lead byte is given up and the next is decoded afresh: E2
            // 82 41 comes out as \xE2, \x82 and A.
            p.utf8 = false;
            return p;
        }
        code = (code << 6) | (b & 0x3F);
    }
    return {code, static_cast<std::size_t>(more) + 1, true};
}

bool ShownAsEscape(std::uint32_t code) {
    return code < 0x20 || (code >= 0x7F && code <= 0x9F) || code == 0x2028 || code == 0x2029 ||
           (code >= 0x202A && code <= 0x202E) || (code >= 0x2066 && code <= 0x2069);
}

std::string ByteEscape(std::uint32_t byte) {
    char text[8];
    std::snprintf(text, sizeof text, "\\x%02X", static_cast<unsigned>(byte));
    return text;
}

// Four digits are enough because the callers pass only codes accepted by ShownAsEscape, at most
// 0x2069.
std::string CharacterEscape(std::uint32_t code, bool lowerCase) {
    char text[8];
    std::snprintf(text, sizeof text, lowerCase ? "\\u%04x" : "\\u%04X",
                  static_cast<unsigned>(code));
    return text;
}

}  // namespace

std::string PrintableLine(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t at = 0; at < text.size();) {
        const Piece p = NextPiece(text, at);
        if (!p.utf8 || (ShownAsEscape(p.code) && p.code < 0x80))
            out += ByteEscape(p.code);
        else if (ShownAsEscape(p.code))
            out += CharacterEscape(p.code, false);
        else
            out.append(text, at, p.length);
        at += p.length;
    }
    return out;
}

std::string Utf8Text(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t at = 0; at < text.size();) {
        const Piece p = NextPiece(text, at);
        if (p.utf8)
            out.append(text, at, p.length);
        else
            out += ByteEscape(p.code);
        at += p.length;
    }
    return out;
}

std::string EscapeJsonControls(std::string_view json) {
    std::string out;
    out.reserve(json.size());
    for (std::size_t at = 0; at < json.size();) {
        const Piece p = NextPiece(json, at);
        // Codes below 0x7F stay, since line breaks between JSON tokens are legal.
        if (p.utf8 && p.code >= 0x7F && ShownAsEscape(p.code))
            out += CharacterEscape(p.code, true);
        else
            out.append(json, at, p.length);
        at += p.length;
    }
    return out;
}

}  // namespace kelvane
