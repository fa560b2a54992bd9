/*
 * Runs tables of settings texts through ParseCommSettings: a well-formed text must give exactly
 * the expected fields, and a malformed one an empty optional rather than an exception. CMSComm
 * takes the same kind of text, but there a refusal comes out as a DispatchError that quotes it.
 */
#include "serial/commsettings.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "serial/cmscomm.h"

namespace kelvane {
namespace {

// An upper-case parity letter is stored in lower case: "4800,O,6,2" gives 'o'.
TEST(ParseCommSettings, WellFormedText_GivesEveryField) {
    const struct {
        std::string text;
        CommSettings expected;
    } cases[] = {
        {"9600,n,8,1", {9600, 'n', 8, 1}},   {"115200,n,8,1", {115200, 'n', 8, 1}},
        {"19200,e,7,2", {19200, 'e', 7, 2}}, {"300,o,5,1", {300, 'o', 5, 1}},
        {"4800,O,6,2", {4800, 'o', 6, 2}},   {"57600,N,8,1", {57600, 'n', 8, 1}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(ParseCommSettings(c.text), std::optional<CommSettings>(c.expected));
    }
}

TEST(ParseCommSettings, MalformedText_IsRefused) {
    // Nothing is trimmed or rounded: "9600 " with its space, "08" and "1.5" are refused, as is
    // 99999999999, which is beyond a 32-bit int.
    const std::string cases[] = {
        "",
        "9600",
        "9600,n,8",
        "9600,n,8,1,",
        "9600,n,8,1,1",
        ",n,8,1",
        "9600,,8,1",
        "9600,n,,1",
        "9600,n,8,",
        "abc,n,8,1",
        "0,n,8,1",
        "-9600,n,8,1",
        "+9600,n,8,1",
        " 9600,n,8,1",
        "9600 ,n,8,1",
        "9600,n,8,1 ",
        "96x0,n,8,1",
        "99999999999,n,8,1",
        "9600,x,8,1",
        "9600,m,8,1",
        "9600,no,8,1",
        "9600,n,9,1",
        "9600,n,4,1",
        "9600,n,08,1",
        "9600,n,8,0",
        "9600,n,8,3",
        "9600,n,8,1.5",
        "9600;n;8;1",
    };
    for (const auto& text : cases) {
        SCOPED_TRACE("'" + text + "'");
        EXPECT_EQ(ParseCommSettings(text), std::nullopt);
    }
}

TEST(CMSComm, SetSettingsMalformed_ThrowsNamingTheText) {
    CMSComm comm;
    // Outside the try block, so a throw for this valid text fails the test.
    comm.SetSettings("19200,e,7,2");
    try {
        comm.SetSettings("9600,n,9,1");
        FAIL() << "no DispatchError";
    } catch (const DispatchError& e) {
        EXPECT_NE(std::string(e.what()).find("9600,n,9,1"), std::string::npos) << e.what();
    }
}

}  // namespace
}  // namespace kelvane
