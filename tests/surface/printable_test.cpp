/*
 * Pins down, byte for byte, four text functions that differ in how much they escape. PrintableLine
 * has the widest reach, for text about to be shown; Utf8Text and the parts given to Compose lose
 * only what is not UTF-8; EscapeJsonControls works on a finished JSON document. The tests share no
 * state, and the tables name or print the failing row.
 */
#include "surface/printable.h"
#include "surface/translate.h"

#include <gtest/gtest.h>

#include <string>

namespace kelvane {
namespace {

// Names as another user, a device or the system may give them, and how
// every front end shows them.
TEST(PrintableLine, TableOfNames_ControlsDirectionMarksAndBrokenUtf8BecomeEscapes) {
    const struct {
        const char* what;
        std::string in;
        std::string shown;
    } rows[] = {
        {"plain", "IMG.BIN", "IMG.BIN"},
        {"Chinese", "固件升级.BIN", "固件升级.BIN"},
        {"accents, a no-break space, an emoji", "caf\xC3\xA9\xC2\xA0\xF0\x9F\x98\x80",
         "caf\xC3\xA9\xC2\xA0\xF0\x9F\x98\x80"},
        {"a backslash", "a\\b", "a\\b"},
        {"newline and tab", "a\nb\tc", "a\\x0Ab\\x09c"},
        {"clear screen, window title", "\x1B[2J\x1B]2;PWNED\x07", "\\x1B[2J\\x1B]2;PWNED\\x07"},
        {"NUL", std::string("a\0b", 3), "a\\x00b"},
        {"DEL", "a\x7F", "a\\x7F"},
        {"raw C1 bytes CSI, OSC", "\x9B" "2J\x9D" "2;X", "\\x9B2J\\x9D2;X"},
        {"C1 in UTF-8: CSI, OSC, the first and last", "\xC2\x9B" "2J\xC2\x9D\xC2\x80\xC2\x9F",
         "\\u009B2J\\u009D\\u0080\\u009F"},
        {"a byte that is no UTF-8", "A\xFF.BIN", "A\\xFF.BIN"},
        {"升级 in GBK", "\xC9\xFD\xBC\xB6", "\\xC9\\xFD\\xBC\\xB6"},
        {"a character cut short", "\xE5\x9B", "\\xE5\\x9B"},
        {"a character cut short before ASCII", "\xE5\x9B" "A", "\\xE5\\x9BA"},
        {"overlong slash", "\xC0\xAF", "\\xC0\\xAF"},
        {"overlong three bytes", "\xE0\x80\xAF", "\\xE0\\x80\\xAF"},
        {"a surrogate", "\xED\xA0\x80", "\\xED\\xA0\\x80"},
        {"past U+10FFFF", "\xF4\x90\x80\x80", "\\xF4\\x90\\x80\\x80"},
        {"right-to-left override", "evil\xE2\x80\xAEnib.ini", "evil\\u202Enib.ini"},
        {"embeddings and overrides", "\xE2\x80\xAA\xE2\x80\xAB\xE2\x80\xAC\xE2\x80\xAD",
         "\\u202A\\u202B\\u202C\\u202D"},
        {"isolates", "\xE2\x81\xA6\xE2\x81\xA7\xE2\x81\xA8\xE2\x81\xA9",
         "\\u2066\\u2067\\u2068\\u2069"},
        {"line and paragraph separators", "a\xE2\x80\xA8" "b\xE2\x80\xA9", "a\\u2028b\\u2029"},
        {"the neighbours stay", "\xE2\x80\xA7\xE2\x80\xAF\xE2\x81\xA5\xE2\x81\xAA",
         "\xE2\x80\xA7\xE2\x80\xAF\xE2\x81\xA5\xE2\x81\xAA"},
        {"shown once, shown again", "\\x1B[2J\\u009B\\xFF", "\\x1B[2J\\u009B\\xFF"},
    };
    // The last row feeds in text that is already escaped: backslashes are left alone, so a second
    // pass changes nothing.
    for (const auto& row : rows) EXPECT_EQ(PrintableLine(row.in), row.shown) << row.what;
}

// A JSON string or a QString keeps its characters (for the JSON writer to
// escape, for PrintableLine); only bytes that no Unicode string can hold
// become text.
TEST(Utf8Text, BytesThatAreNoUtf8BecomeTextTheRestStays) {
    // C2 9B and E2 80 AE are valid UTF-8 and stay raw here, unlike in PrintableLine; the lone FF
    // and 9D do not.
    const struct {
        std::string in;
        std::string text;
    } rows[] = {
        {"固件.BIN", "固件.BIN"},
        {"\x1B]2;X\x07\x7F", "\x1B]2;X\x07\x7F"},
        {"\xC2\x9B" "2J\xE2\x80\xAE", "\xC2\x9B" "2J\xE2\x80\xAE"},
        {"A\xFF\x9D.BIN", "A\\xFF\\x9D.BIN"},
        {"\xE5\x9B", "\\xE5\\x9B"},
    };
    for (const auto& row : rows) EXPECT_EQ(Utf8Text(row.in), row.text) << row.in;
}

// The parts of a composed text keep their bytes: U+FFFD would hide them.
TEST(Compose, PartsThatAreNoUtf8_KeptAsEscapes) {
    // The inserted part follows the rule of Utf8Text: FF is spelled out, while the valid C2 9B
    // passes through unescaped.
    EXPECT_EQ(Compose("串口设备 %1 不存在", "/dev/A\xFF\xC2\x9B"),
              "串口设备 /dev/A\\xFF\xC2\x9B 不存在");
}

TEST(EscapeJsonControls, WhatAWriterLeavesRawBecomesUnicodeEscapes) {
    EXPECT_EQ(EscapeJsonControls(
                  "[\n    \"a\x7F\xC2\x9B\xC2\x9D\xE2\x80\xAE\xE2\x80\xA8\xE2\x81\xA6固\\u001b\"\n]\n"),
              "[\n    \"a\\u007f\\u009b\\u009d\\u202e\\u2028\\u2066固\\u001b\"\n]\n");
}

}  // namespace
}  // namespace kelvane
