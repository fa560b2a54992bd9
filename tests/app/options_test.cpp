/*
 * Runs ParseOptions over argument lists and compares the Options it returns, then checks the help
 * and version texts. A refused command line comes back with a non-empty error and an accepted one
 * with an empty error, so success is judged from that field. The first table looks for part of an
 * error and compares the parsed fields of accepted lines; the second compares whole messages and
 * nothing else. No test creates the files, folders or devices its rows name, so parsing has to
 * accept them unseen.
 */
#include "app/options.h"

#include <gtest/gtest.h>

namespace kelvane {
namespace {

// One row of the parsing table. A lambda converts to the plain function pointer only while it
// captures nothing, so each sets its values as literals. An empty {} in the second place gives a
// null pointer, which leaves the defaults standing.
struct OptionCase {
    std::vector<std::string> args;
    void (*want)(Options&);  // sets the fields expected beside the defaults; nullptr: none
    std::string error;       // part of the error text; empty: accepted
};

// Each row is parsed once. For an accepted row a second Options starts from the defaults, is
// changed by the row's function and is then compared field by field, so an option that also
// disturbs some other field fails the row.
TEST(ParseOptions, TableOfCommandLines_ParsedOrRefused) {
    const OptionCase cases[] = {
        {{}, {}, ""},
        {{"--console"}, [](Options& o) { o.console = true; }, ""},
        {{"--console", "--device", "/dev/pts/3", "--timeout", "5", "jobs"},
         [](Options& o) {
             o.console = true;
             o.device = "/dev/pts/3";
             o.timeout = 5;
             // The one argument that is neither an option nor an option's value becomes the
             // folder.
             o.folder = "jobs";
         },
         ""},
        {{"--console", "--device=/dev/ttyUSB0", "--timeout=30"},
         [](Options& o) {
             // The --name=value spelling must give the same fields as name and value in two
             // arguments.
             o.console = true;
             o.device = "/dev/ttyUSB0";
             o.timeout = 30;
         },
         ""},
        {{"--device"}, {}, "needs a value"},
        {{"--timeout", "0"}, {}, "--timeout"},
        {{"--timeout", "-3"}, {}, "--timeout"},
        {{"--timeout", "9999999999"}, {}, "--timeout"},
        // The longest the idle timer holds, and one past it (4294968 s wrapped
        // to under a second).
        {{"--console", "--timeout", "2147483"},
         [](Options& o) {
             o.console = true;
             // In milliseconds this is 2147483000, just under the 2147483647 a signed 32-bit count
             // holds; 2147484 s would be 2147484000 and too large. The 4294968 s refused below
             // would be 4294968000, which is 704 ms after wrapping at 2^32.
             o.timeout = 2147483;
         },
         ""},
        {{"--timeout", "2147484"}, {}, "from 1 to 2147483"},
        {{"--timeout", "4294968"}, {}, "from 1 to 2147483"},
        {{"--frobnicate"}, {}, "unknown option '--frobnicate'"},
        {{"a", "b"}, [](Options& o) { o.folder = "a"; }, "only one FOLDER"},
        {{"--", "-odd-folder"}, [](Options& o) { o.folder = "-odd-folder"; }, ""},
        // Short forms, alone and run together, and values in both spellings.
        {{"-h"}, [](Options& o) { o.help = true; }, ""},
        {{"--help"}, [](Options& o) { o.help = true; }, ""},
        {{"-V"}, [](Options& o) { o.version = true; }, ""},
        {{"--version"}, [](Options& o) { o.version = true; }, ""},
        {{"-p", "/dev/ttyACM1", "--console"},
         [](Options& o) {
             o.console = true;
             // The short -p fills the same field as --device, and its place before --console makes
             // no difference.
             o.device = "/dev/ttyACM1";
         },
         ""},
        {{"-p/dev/ttyACM1"}, [](Options& o) { o.device = "/dev/ttyACM1"; }, ""},
        {{"-p"}, {}, "option -p needs a value"},
        {{"--device="}, {}, "option --device needs a path"},
        {{"--console", "-q", "--log", "run.log"},
         [](Options& o) {
             o.console = true;
             o.quiet = true;
             o.logFile = "run.log";
         },
         ""},
        {{"--console", "-qv", "--log=run.log"},
         [](Options& o) {
             o.console = true;
             // -qv is read as -q and -v. Quiet and verbose are separate flags: neither clears the
             // other, and giving both is no error.
             o.quiet = true;
             o.verbose = true;
             o.logFile = "run.log";
         },
         ""},
        {{"--console", "--quiet", "--verbose"},
         [](Options& o) {
             o.console = true;
             o.quiet = true;
             o.verbose = true;
         },
         ""},
        {{"--log"}, {}, "option --log needs a value"},
        {{"--console", "--record", "service.jsonl", "--log=run.log"},
         [](Options& o) {
             o.console = true;
             // The record and the log are independent files, so one command line may name both.
             o.recordFile = "service.jsonl";
             o.logFile = "run.log";
         },
         ""},
        {{"--console", "--record"}, {}, "option --record needs a value"},
        {{"--console", "--record="}, {}, "option --record needs a file name"},
        {{"--list-ports"}, [](Options& o) { o.listPorts = true; }, ""},
        {{"--list-ports", "--json"},
         [](Options& o) {
             // Listing ports needs no --console, and --json is allowed with it; --json alone is
             // refused in the row after this one.
             o.listPorts = true;
             o.json = true;
         },
         ""},
        {{"--json"}, {}, "option --json goes with --console, --check or --list-ports"},
        // One machine-readable form: one printer as several, and the check.
        {{"--console", "-p", "/dev/ttyUSB0", "--json"},
         [](Options& o) {
             o.console = true;
             // Only device is set here although the parser fills devices as well; the comparison
             // below derives the one-element list from it.
             o.device = "/dev/ttyUSB0";
             o.json = true;
         },
         ""},
        {{"--check", "--json"},
         [](Options& o) {
             o.check = true;
             o.json = true;
         },
         ""},
        {{"--check", "jobs"},
         [](Options& o) {
             o.check = true;
             o.folder = "jobs";
         },
         ""},
        {{"--console", "--check", "-p", "/dev/pts/4"},
         [](Options& o) {
             // Check does not clear console: both flags stay set, and code that reads them has to
             // decide which one leads.
             o.console = true;
             o.check = true;
             o.device = "/dev/pts/4";
         },
         ""},
        {{"--check", "--list-ports"}, {}, "do not go together"},
        {{"-x"}, {}, "unknown option '-x'"},
        {{"--console=yes"}, {}, "--console"},
        // Several printers at once.
        {{"--console", "-p", "/dev/ttyUSB0", "--device", "/dev/ttyUSB1", "--json"},
         [](Options& o) {
             o.console = true;
             // With several printers, device holds the first one given and devices holds them all
             // in command-line order, the first included.
             o.device = "/dev/ttyUSB0";
             o.devices = {"/dev/ttyUSB0", "/dev/ttyUSB1"};
             o.json = true;
         },
         ""},
        {{"--console", "--all-ports"},
         [](Options& o) {
             o.console = true;
             // The ports are not looked up while parsing: only the flag is set, and device and
             // devices stay empty.
             o.allPorts = true;
         },
         ""},
        {{"-p", "/dev/ttyUSB0", "-p", "/dev/ttyUSB1"}, {}, "add --console"},
        {{"--all-ports"}, {}, "add --console"},
        {{"--console", "--all-ports", "-p", "/dev/ttyUSB0"}, {}, "--all-ports and --device"},
        {{"--console", "--check", "-p", "a", "-p", "b"}, {}, "take one device"},
        {{"--console", "-p", "a", "-p", ""}, {}, "option --device needs a path"},
        {{"--console", "--handed-job", "7:8:job.ini"},
         [](Options& o) {
             o.console = true;
             // The text puts the name last but HandedJob has it first: in 7:8:job.ini, 7 is jobFd
             // and 8 is imageFd.
             o.handedJob = HandedJob{"job.ini", 7, 8};
         },
         ""},
        {{"--console", "--handed-job", "7:8:a:b.ini"},
         [](Options& o) {
             o.console = true;
             // Only the first two colons separate fields, so a later one belongs to the name:
             // 7:8:a:b.ini gives 7, 8 and "a:b.ini".
             o.handedJob = HandedJob{"a:b.ini", 7, 8};
         },
         ""},
        // The name percent-encoded: its bytes, UTF-8 or not, cross as they are.
        {{"--console", "--handed-job", "7:8:j%C2%9D%9B%25.ini"},
         [](Options& o) {
             o.console = true;
             // %C2%9D%9B becomes the three bytes C2 9D 9B, of which the last is not valid UTF-8 by
             // itself, and %25 becomes a plain percent sign. In the C++ literal the \x9B escape
             // ends at the '%', which is no hex digit.
             o.handedJob = HandedJob{"j\xC2\x9D\x9B%.ini", 7, 8};
         },
         ""},
        {{"--console", "--handed-job", "7:job.ini"}, {}, "JOBFD:IMAGEFD:NAME"},
        {{"--console", "--handed-job", "7:x:job.ini"}, {}, "JOBFD:IMAGEFD:NAME"},
        {{"--console", "--handed-job", "7:8:"}, {}, "JOBFD:IMAGEFD:NAME"},
        {{"--handed-job", "7:8:job.ini"}, {}, "goes with --console and one device"},
        // The bench.
        {{"--console", "--watch", "jobs"},
         [](Options& o) {
             o.console = true;
             o.watch = true;
             // The folder argument keeps its meaning under --watch: it is the job folder, while
             // the folder of devices has an option of its own.
             o.folder = "jobs";
         },
         ""},
        {{"--console", "--watch", "--all-ports", "--watch-dir", "/dev/serial/by-id", "--watch-match", "ttyUSB*",
          "--watch-match=ttyACM?", "--watch-usb", "1a86:7523", "--watch-usb=0403:6001", "--watch-max", "12",
          "--bell"},
         [](Options& o) {
             o.console = true;
             o.watch = true;
             o.allPorts = true;
             o.watchDir = "/dev/serial/by-id";
             // A repeated --watch-match adds a pattern instead of replacing the last one, and the
             // order given is kept. The patterns are stored as written, with the * and ?
             // unexpanded.
             o.watchMatch = {"ttyUSB*", "ttyACM?"};
             // Both halves are hexadecimal without a prefix: "0403" is 0x0403, or 1027, and must
             // not be taken as octal or decimal. Repeats add up here too.
             o.watchUsb = {{0x1a86, 0x7523}, {0x0403, 0x6001}};
             o.watchMax = 12;
             o.bell = true;
         },
         ""},
        {{"--console", "--watch", "--watch-usb", "FFFF:0"},
         [](Options& o) {
             o.console = true;
             o.watch = true;
             // Upper-case digits are accepted, and so are fewer than four: "0" is 0x0000. FFFF is
             // the top of the range; the five digits of 12345 are refused further down.
             o.watchUsb = {{0xffff, 0x0000}};
         },
         ""},
        {{"--watch"}, {}, "option --watch flashes printers in the terminal: add --console"},
        {{"--console", "--watch", "-p", "/dev/ttyUSB0"}, {}, "options --watch and --device do not go together"},
        {{"--console", "--watch", "--check"}, {}, "do not go with --watch"},
        {{"--console", "--watch", "--list-ports"}, {}, "do not go with --watch"},
        {{"--console", "--watch", "--handed-job", "7:8:job.ini"}, {}, "goes with --console and one device"},
        {{"--console", "--watch-dir", "/dev/serial/by-id"}, {}, "option --watch-dir goes with --watch"},
        {{"--console", "--watch-match", "ttyUSB*"}, {}, "option --watch-match goes with --watch"},
        {{"--console", "--watch-usb", "1a86:7523"}, {}, "option --watch-usb goes with --watch"},
        {{"--console", "--watch-max", "3"}, {}, "option --watch-max goes with --watch"},
        {{"--console", "--bell"}, {}, "option --bell goes with --watch"},
        {{"--console", "--watch", "--watch-dir="}, {}, "option --watch-dir needs a folder"},
        {{"--console", "--watch", "--watch-dir"}, {}, "option --watch-dir needs a value"},
        {{"--console", "--watch", "--watch-match="}, {}, "option --watch-match needs a pattern"},
        {{"--console", "--watch", "--watch-usb", "1a86"}, {}, "needs VID:PID in hex, e.g. 1a86:7523, not '1a86'"},
        {{"--console", "--watch", "--watch-usb", "1a86:75g3"}, {}, "not '1a86:75g3'"},
        {{"--console", "--watch", "--watch-usb", "12345:1"}, {}, "not '12345:1'"},
        {{"--console", "--watch", "--watch-usb", ":1"}, {}, "not ':1'"},
        {{"--console", "--watch", "--watch-max", "0"}, {}, "option --watch-max needs a whole number"},
        {{"--console", "--watch", "--watch-max", "two"}, {}, "not 'two'"},
    };
    for (const auto& c : cases) {
        // The arguments are joined only to name the row in a failure message; the parser gets them
        // as separate strings.
        std::string joined;
        for (const auto& a : c.args) joined += a + " ";
        SCOPED_TRACE(joined);
        const Options o = ParseOptions(c.args);
        if (!c.error.empty()) {
            // Part of the message is enough here, so a row can pin down the option or value that
            // matters and leave the rest of the wording open. The fields of a refused line are not
            // compared.
            EXPECT_NE(o.error.find(c.error), std::string::npos) << o.error;
            continue;
        }
        // The defaults come from Options itself, so changing one needs no change to rows that
        // don't set it. A new field needs its own comparison below, or a wrong value in it goes
        // unnoticed.
        Options w;
        if (c.want) c.want(w);
        EXPECT_EQ(o.error, "");
        EXPECT_EQ(o.console, w.console);
        EXPECT_EQ(o.help, w.help);
        EXPECT_EQ(o.version, w.version);
        EXPECT_EQ(o.quiet, w.quiet);
        EXPECT_EQ(o.verbose, w.verbose);
        EXPECT_EQ(o.logFile, w.logFile);
        EXPECT_EQ(o.recordFile, w.recordFile);
        EXPECT_EQ(o.listPorts, w.listPorts);
        EXPECT_EQ(o.json, w.json);
        EXPECT_EQ(o.check, w.check);
        EXPECT_EQ(o.device, w.device);
        // A single device is also expected as a list of one: "--device /dev/pts/3" gives devices
        // {"/dev/pts/3"}. Rows with several printers set w.devices themselves, and with no device
        // at all both lists are empty.
        EXPECT_EQ(o.devices, w.devices.empty() && !w.device.empty() ? std::vector{w.device} : w.devices);
        EXPECT_EQ(o.allPorts, w.allPorts);
        EXPECT_EQ(o.handedJob.has_value(), w.handedJob.has_value());
        // The comparison above does not stop the test when only one side has a job, so both are
        // checked before they are dereferenced.
        if (o.handedJob && w.handedJob) {
            EXPECT_EQ(o.handedJob->jobName, w.handedJob->jobName);
            EXPECT_EQ(o.handedJob->jobFd, w.handedJob->jobFd);
            EXPECT_EQ(o.handedJob->imageFd, w.handedJob->imageFd);
        }
        EXPECT_EQ(o.timeout, w.timeout);
        EXPECT_EQ(o.folder, w.folder);
        EXPECT_EQ(o.watch, w.watch);
        EXPECT_EQ(o.watchDir, w.watchDir);
        EXPECT_EQ(o.watchMatch, w.watchMatch);
        EXPECT_EQ(o.watchUsb, w.watchUsb);
        EXPECT_EQ(o.watchMax, w.watchMax);
        EXPECT_EQ(o.bell, w.bell);
    }
}

// What only an upgrade in the terminal uses is refused where nothing uses
// it, with the whole message; several printers at once use all of it.
TEST(ParseOptions, UpgradeOnlyOptionsWhereNothingUsesThem_RefusedSayingWhy) {
    // Which wording applies depends on the mode: without a mode that uses it, an option "goes with
    // --console"; under --check or --list-ports it "means nothing", even when --console is given
    // too. The name in the message is the long one, so -q is reported as --quiet.
    const struct {
        std::vector<std::string> args;
        std::string error;  // empty: accepted
    } rows[] = {
        {{"--timeout", "5"}, "option --timeout goes with --console"},
        {{"-q"}, "option --quiet goes with --console"},
        {{"--quiet", "jobs"}, "option --quiet goes with --console"},
        {{"-v"}, "option --verbose goes with --console"},
        {{"--log", "run.log"}, "option --log goes with --console"},
        {{"-p", "/dev/ttyUSB0", "--log=run.log"}, "option --log goes with --console"},
        {{"--check", "--timeout", "5"}, "option --timeout means nothing with --check"},
        {{"--check", "-v"}, "option --verbose means nothing with --check"},
        {{"--console", "--check", "-q"}, "option --quiet means nothing with --check"},
        {{"--check", "--log", "run.log"}, "option --log means nothing with --check"},
        {{"--list-ports", "-q"}, "option --quiet means nothing with --list-ports"},
        {{"--list-ports", "--json", "--timeout=9"}, "option --timeout means nothing with --list-ports"},
        {{"--console", "--list-ports", "-v"}, "option --verbose means nothing with --list-ports"},
        {{"--list-ports", "--log", "ports.log"}, "option --log means nothing with --list-ports"},
        {{"--record", "service.jsonl"}, "option --record goes with --console"},
        {{"--check", "--record", "service.jsonl"}, "option --record means nothing with --check"},
        {{"--console", "--record", "service.jsonl"}, ""},
        {{"--json"}, "option --json goes with --console, --check or --list-ports"},
        {{"-p", "/dev/ttyUSB0", "--json"}, "option --json goes with --console, --check or --list-ports"},
        {{"--console", "--json"}, ""},
        {{"--check", "--json"}, ""},
        {{"--console", "-q", "-v", "--timeout", "9", "--log", "run.log"}, ""},
        {{"--console", "--all-ports", "-q", "-v", "--timeout", "9", "--log", "run.log"}, ""},
        {{"--console", "-p", "a", "-p", "b", "--json", "--quiet"}, ""},
        // The bench uses all of it too.
        {{"--console", "--watch", "-q", "-v", "--timeout", "9", "--log", "run.log", "--record", "r.jsonl"}, ""},
        {{"--console", "--watch", "-p", "/dev/ttyUSB0"},
         "options --watch and --device do not go together: --watch takes every port plugged in (limit them "
         "with --watch-match or --watch-usb)"},
    };
    for (const auto& row : rows) {
        std::string joined;
        for (const auto& a : row.args) joined += a + " ";
        SCOPED_TRACE(joined);
        // Equality over the whole text serves both kinds of row: an accepted line must have an
        // empty error, and a refused one must match to the last character.
        EXPECT_EQ(ParseOptions(row.args).error, row.error);
    }
}

// The help lists every option with its short form, ends with an example
// and a pointer to the manual; the version line is the one scripts parse.
TEST(UsageText, HelpAndVersion_NameEveryOptionAndTheProgram) {
    const std::string help = UsageText("kelvane");
    // rfind from position 0 can match only at the very start, so nothing may be printed before the
    // usage line.
    EXPECT_EQ(help.rfind("Usage: kelvane [options] [FOLDER]\n", 0), 0u) << help;
    for (const char* option :
         {"--console", "-p, --device <PATH>", "--timeout <SECONDS>", "-q, --quiet", "-v, --verbose",
          "--log <FILE>", "--check", "--list-ports", "--json", "--all-ports", "-h, --help",
          "-V, --version", "--watch", "--watch-dir <DIR>", "--watch-match <GLOB>", "--watch-usb <VID:PID>",
          "--watch-max <N>", "--bell"})
        EXPECT_NE(help.find(option), std::string::npos) << option;
    // The trailing space asks for --check followed by an argument, as in an example; the option's
    // own entry in the list need not satisfy it.
    EXPECT_NE(help.find("kelvane --check "), std::string::npos);
    EXPECT_NE(help.find("kelvane --console -p /dev/ttyUSB0 -p /dev/ttyUSB1"), std::string::npos);
    EXPECT_NE(help.find("kelvane --console --watch --watch-match 'ttyUSB*'"), std::string::npos);
    // --handed-job is parsed like the other options but has to stay out of the help.
    EXPECT_EQ(help.find("handed-job"), std::string::npos);  // not for people
    const std::string manual = "See kelvane(1)";
    // Finds the start of the last line. The text ends in a newline at size - 1, so the search
    // begins one character earlier, at size - 2, and stops at the newline before the last line; at
    // + 1 is that line's first character. Without the final newline being skipped, the last line
    // would come out empty.
    const std::size_t at = help.rfind('\n', help.size() - 2);
    // Only the beginning of the last line is compared, so the words after the manual's name may
    // change.
    EXPECT_EQ(help.substr(at + 1, manual.size()), manual) << help;
    // The package's version; the caption keeps its own.
    EXPECT_EQ(VersionText(), "kelvane 2.0.1 (Programing tool for ZK7A  V2.0)\n");
}

}  // namespace
}  // namespace kelvane
