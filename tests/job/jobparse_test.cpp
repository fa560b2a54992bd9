/*
 * Pins down the byte rules of the job text parsers. FindKey searches for a key anywhere in the
 * text, with no regard to lines, and returns where its value starts; ParseNumber and ParseFileName
 * read on from that position until a terminator or the end. They take a pointer and a length and
 * do not rely on a closing null. The last test chains them as a lookup.
 */
#include "job/jobparse.h"

#include <gtest/gtest.h>

#include <string>

namespace kelvane {
namespace {

// `count` is the key's length without its null. `expected` is the match's start plus `count` plus
// one, as one byte after the key is skipped whatever it is: "xfrom=5" matches at 1, so 1 + 4 + 1 =
// 6.
struct FindCase {
    std::string text;
    const char* key;
    std::size_t count;
    int expected;  // -1: not found
};

// A byte that breaks a partial match is used up. In "ffrom" the second 'f' fails against 'r' and
// is gone, leaving "rom"; in "fffrom" the third 'f' starts afresh at 2, giving 2 + 4 + 1 = 7.
TEST(FindKey, TableOfCases_FindsValuePositionOrNothing) {
    const FindCase cases[] = {
        {"from=5", "from", 4, 5},
        {"xfrom=5", "from", 4, 6},
        {"ffrom=5", "from", 4, -1},            // second 'f' is not compared again
        {"fffrom=5", "from", 4, 7},            // ...but the third one starts a match
        {"file=photo.bin\r\nto=31", "to", 2, 11},  // found inside "photo"
        {"file=PHOTO.BIN\r\nto=31", "to", 2, 19},  // case-sensitive
        {"FROM=5", "from", 4, -1},
        {"", "from", 4, -1},
        {"fro", "from", 4, -1},
        {"from", "from", 4, 5},                // key ends the text: position past the end
        {"from=", "from", 4, 5},
        {"to", "to", 2, 3},
    };
    for (const auto& c : cases) {
        const auto pos = FindKey(c.text.data(), c.text.size(), c.key, c.count);
        SCOPED_TRACE(c.text);
        if (c.expected < 0) {
            EXPECT_FALSE(pos.has_value());
        } else {
            ASSERT_TRUE(pos.has_value());
            EXPECT_EQ(*pos, static_cast<std::size_t>(c.expected));
        }
    }
}

// The missing 'm' does lie in memory after the seventh byte, so a search that ignored the length
// would find the key and fail the first check.
TEST(FindKey, LengthLimit_NeverLooksPastTheBytesRead) {
    const std::string text = "xxxxfrom=5";
    EXPECT_FALSE(FindKey(text.data(), 7, "from", 4).has_value());  // "xxxxfro"
    EXPECT_TRUE(FindKey(text.data(), 8, "from", 4).has_value());
}

struct NumberCase {
    std::string text;  // parsed from position 0
    std::int32_t expected;
};

// Bytes that are not digits are skipped, so "1a2" goes 1, then 1 * 10 + 2 = 12, and the minus of
// "-5" is lost. A line break or a null byte ends the number. Values wrap modulo 2^32: 4294967301
// is 2^32 + 5 and gives 5.
TEST(ParseNumber, TableOfCases_DigitsOnlyUntilTheEnd) {
    const NumberCase cases[] = {
        {"12", 12},
        {"= 12", 12},
        {"3;x", 3},
        {"1a2", 12},
        {"7\r\n8", 7},
        {"", 0},
        {"-5", 5},
        {"\t4 2\r", 42},
        {std::string("9\0" "9", 3), 9},
        {"4294967295", -1},   // wraps in 32 bits
        {"2147483648", INT32_MIN},
        {"4294967301", 5},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(ParseNumber(c.text.data(), 0, c.text.size()), c.expected);
    }
}

// Position 5 in a text of 4 bytes is what FindKey returns for a key that ends the text. An
// unsigned size minus position would wrap there, so the parser has to compare the two.
TEST(ParseNumber, PositionAtOrPastTheEnd_GivesZero) {
    const std::string text = "from";
    EXPECT_EQ(ParseNumber(text.data(), 4, 4), 0);
    EXPECT_EQ(ParseNumber(text.data(), 5, 4), 0);
}

struct NameCase {
    std::string text;
    std::string expected;
};

// Spaces are dropped wherever they stand, while ';', CR, LF and a null byte end the name. A
// leading '=' is kept, unlike in a number, where it is skipped. Length is not limited at this
// stage; CheckJob refuses long names.
TEST(ParseFileName, TableOfCases_SpacesDroppedTerminatorsEnd) {
    const NameCase cases[] = {
        {"MAIN.ZK7\r\n", "MAIN.ZK7"},
        {"ab cd.bin ; x", "abcd.bin"},
        {"a\tb.bin\n", "a\tb.bin"},          // tabs stay
        {"=MAIN.ZK7", "=MAIN.ZK7"},
        {std::string("ab\0cd", 5), "ab"},
        {"name\rrest", "name"},
        {"", ""},
        {"abcdefghijklmnopqrstuvwxyz", "abcdefghijklmnopqrstuvwxyz"},  // not cut here
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(ParseFileName(c.text.data(), 0, c.text.size()), c.expected);
    }
    EXPECT_EQ(ParseFileName("file", 5, 4), "");
}

// The whole lookup as the Upgrade command does it.
TEST(JobText, EdgeCases_AsTheOperatorWritesThem) {
    auto number = [](const std::string& text, const char* key, std::size_t count) {
        const auto pos = FindKey(text.data(), text.size(), key, count);
        return pos ? ParseNumber(text.data(), *pos, text.size()) : -999;
    };
    auto name = [](const std::string& text) {
        const auto pos = FindKey(text.data(), text.size(), "file", 4);
        return pos ? ParseFileName(text.data(), *pos, text.size()) : std::string("<none>");
    };
    const std::string typical = "file=MAIN.ZK7\r\nfrom=0\r\nto=31\r\nport=0\r\n";
    EXPECT_EQ(name(typical), "MAIN.ZK7");
    EXPECT_EQ(number(typical, "from", 4), 0);
    EXPECT_EQ(number(typical, "to", 2), 31);
    EXPECT_EQ(number(typical, "port", 4), 0);

    // The match inside "photo" puts the position at 11, on "bin"; the line ends before any digit,
    // so the 31 of the real to line is not reached.
    EXPECT_EQ(number("file=photo.bin\r\nto=31\r\n", "to", 2), 0);
    EXPECT_EQ(number("file=PHOTO.BIN\r\nto=31\r\n", "to", 2), 31);
    EXPECT_EQ(number("from=5\r\n", "from", 4), 5);
    EXPECT_EQ(number("from= 5\r\n", "from", 4), 5);
    // The skipped byte is the space here. ParseNumber passes over the '=' that is left, but
    // ParseFileName keeps it, as the next line shows.
    EXPECT_EQ(number("from =5\r\n", "from", 4), 5);
    EXPECT_EQ(name("file =MAIN.ZK7\r\n"), "=MAIN.ZK7");
    EXPECT_EQ(number("to=12;13\r\n", "to", 2), 12);
    EXPECT_EQ(name("file=A.BIN;comment\r\n"), "A.BIN");
    EXPECT_EQ(number("to", "to", 2), 0);
    EXPECT_EQ(number("to=", "to", 2), 0);
    EXPECT_EQ(name("file="), "");
}

}  // namespace
}  // namespace kelvane
