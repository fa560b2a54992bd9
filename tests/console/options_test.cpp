/*
 * Runs ParseOptions over a table of command lines and compares the returned Options with what each
 * row expects. A row either names a piece of the error text or lists the values of an accepted
 * parse. Rows with an error are judged by that text alone, so the loop leaves them before the
 * field checks.
 */
#include "app/options.h"

#include <gtest/gtest.h>

namespace kelvane {
namespace {

// Rows fill this by position. The last three members have defaults, so most rows stop after
// `error`; a new member belongs at the end with a default, or the values of existing rows shift.
struct OptionCase {
    std::vector<std::string> args;
    bool console;
    std::string device;
    int timeout;  // 0: none
    std::string folder;
    std::string error;  // part of the error text; empty: accepted
    bool quiet = false;
    bool verbose = false;
    std::string logFile{};
};

TEST(ParseOptions, TableOfCommandLines_ParsedOrRefused) {
    const OptionCase cases[] = {
        {{}, false, "", 0, "", ""},
        {{"--console"}, true, "", 0, "", ""},
        {{"--console", "--device", "/dev/pts/3", "--timeout", "5", "jobs"}, true, "/dev/pts/3", 5,
         "jobs", ""},
        {{"--device=/dev/ttyUSB0", "--timeout=30"}, false, "/dev/ttyUSB0", 30, "", ""},
        {{"--device"}, false, "", 0, "", "needs a value"},
        {{"--timeout", "0"}, false, "", 0, "", "--timeout"},
        {{"--timeout", "-3"}, false, "", 0, "", "--timeout"},
        {{"--timeout", "9999999999"}, false, "", 0, "", "--timeout"},
        // The longest the idle timer holds, and one past it (4294968 s wrapped
        // to under a second).
        {{"--timeout", "2147483"}, false, "", 2147483, "", ""},
        {{"--timeout", "2147484"}, false, "", 0, "", "from 1 to 2147483"},
        {{"--timeout", "4294968"}, false, "", 0, "", "from 1 to 2147483"},
        {{"--frobnicate"}, false, "", 0, "", "unknown option '--frobnicate'"},
        {{"a", "b"}, false, "", 0, "a", "only one FOLDER"},
        {{"--", "-odd-folder"}, false, "", 0, "-odd-folder", ""},
        {{"-q"}, false, "", 0, "", "", true, false, ""},
        {{"--console", "--quiet", "--verbose"}, true, "", 0, "", "", true, true, ""},
        {{"-v", "--log", "service.log"}, false, "", 0, "", "", false, true, "service.log"},
        {{"--log=/var/tmp/a b.log"}, false, "", 0, "", "", false, false, "/var/tmp/a b.log"},
        {{"--log"}, false, "", 0, "", "needs a value"},
        {{"--log="}, false, "", 0, "", "--log needs a file"},
        {{"-qv"}, false, "", 0, "", "unknown option '-qv'"},
    };
    for (const auto& c : cases) {
        std::string joined;
        for (const auto& a : c.args) joined += a + " ";
        SCOPED_TRACE(joined);
        const Options o = ParseOptions(c.args);
        if (!c.error.empty()) {
            // A substring is enough, so the wording around it may change. The row for "a" "b"
            // lists folder "a", yet that value is not compared.
            EXPECT_NE(o.error.find(c.error), std::string::npos) << o.error;
            continue;
        }
        EXPECT_EQ(o.error, "");
        EXPECT_EQ(o.console, c.console);
        EXPECT_EQ(o.device, c.device);
        // An absent timeout reads as 0 here. That cannot hide a parsed 0, since the `--timeout 0`
        // row requires an error.
        EXPECT_EQ(o.timeout.value_or(0), c.timeout);
        EXPECT_EQ(o.folder, c.folder);
        EXPECT_EQ(o.quiet, c.quiet);
        EXPECT_EQ(o.verbose, c.verbose);
        EXPECT_EQ(o.logFile, c.logFile);
    }
}

}  // namespace
}  // namespace kelvane
