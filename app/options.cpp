/*
 * Turns the argument list into an Options value, and makes the help and version texts.
 * ParseOptions builds a fresh CommandLine, lets Qt's parser split the arguments, copies what it
 * found into Options and then checks values and combinations. The small parsers above it only
 * accept or reject a text; the wording of a refusal is left to ParseOptions. Nothing is printed
 * here: a refusal is a text in `error`, which the caller must test before it uses any other field.
 * Calls share no state.
 */
#include "app/options.h"

#include <QByteArray>
#include <QCommandLineOption>
#include <QCommandLineParser>
#include <QStringList>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <utility>

#include "app/language.h"
#include "app/version.h"

namespace kelvane {

namespace {

// The idle timer counts in milliseconds in an int.
constexpr long TIMEOUT_MAX_SECONDS = INT_MAX / 1000;

// Digits only, tested first because strtol alone would also take leading blanks, a sign or
// trailing letters. Zero is refused, leading zeros are not: "007" gives 7. `out` is written only
// on success, and `max` must fit an int for the cast to keep the value.
bool ParsePositive(const std::string& text, long max, int& out) {
    if (text.empty() || text.find_first_not_of("0123456789") != std::string::npos) return false;
    // strtol sets errno on overflow but never clears it, so a stale value would refuse a good
    // number. Where long has 32 bits an overflow returns INT_MAX, which passes `v > max` when max
    // is INT_MAX; errno alone tells then.
    errno = 0;
    const long v = std::strtol(text.c_str(), nullptr, 10);
    if (errno != 0 || v <= 0 || v > max) return false;
    out = static_cast<int>(v);
    return true;
}

// Every option, declared once: the parser reads them and the help lists them.
struct CommandLine {
    QCommandLineOption console{"console", "Run in the terminal: upgrade once, print each step."};
    // Both names reach the same option, and it may be repeated: ParseOptions reads it with
    // values(), which keeps every one in order.
    QCommandLineOption device{{"p", "device"},
                              "Use this serial device whatever the job's port number. Given more "
                              "than once (with --console): one printer on each, all at once.",
                              "PATH"};
    QCommandLineOption allPorts{"all-ports",
                                "(console) Upgrade one printer on each port --list-ports shows, all "
                                "at once."};
    // The limit in the help comes from the constant the check uses, so the two cannot drift apart:
    // INT_MAX / 1000 is 2147483 seconds.
    QCommandLineOption timeout{"timeout",
                               "(console) Abort after that long without progress, 1 to " +
                                   QString::number(TIMEOUT_MAX_SECONDS) + " seconds.",
                               "SECONDS"};
    QCommandLineOption quiet{{"q", "quiet"}, "(console) Print only the summary and what went wrong."};
    QCommandLineOption verbose{{"v", "verbose"}, "(console) Trace every frame sent and byte received on standard error."};
    QCommandLineOption log{"log", "(console) Append the summary and the trace to FILE.", "FILE"};
    QCommandLineOption record{"record",
                              "(console) Append a service record of each upgrade to FILE: one JSON "
                              "line, for every printer.",
                              "FILE"};
    QCommandLineOption check{"check",
                             "Check the job, the image and the port without sending anything, and "
                             "exit: 0 if an upgrade could start, 2 if not."};
    QCommandLineOption listPorts{
        "list-ports", "List the serial ports, numbered as the job's port= counts them, and exit."};
    QCommandLineOption json{"json",
                            "(with --console, --check or --list-ports) Print the result as one JSON "
                            "document on standard output; the lines go to standard error."};
    QCommandLineOption language{"language",
                                "Show the texts in this language: zh (Chinese) or en (English). "
                                "Default: the first of the system's UI languages that is one of "
                                "them, Chinese otherwise.",
                                "zh|en"};
    QCommandLineOption watch{"watch",
                             "(console) A bench: flash every printer plugged in from now on, each "
                             "once, until Ctrl-C; with --all-ports also those plugged in already."};
    QCommandLineOption watchDir{"watch-dir",
                                "(watch) Watch the entries of DIR (e.g. /dev/serial/by-id) instead of "
                                "the system's serial ports.",
                                "DIR"};
    QCommandLineOption watchMatch{"watch-match",
                                  "(watch) Only ports whose file name matches GLOB (e.g. 'ttyUSB*'); "
                                  "given more than once: any of them.",
                                  "GLOB"};
    QCommandLineOption watchUsb{"watch-usb",
                                "(watch) Only ports of this USB vendor and product (hex, e.g. "
                                "1a86:7523); given more than once: any of them.",
                                "VID:PID"};
    QCommandLineOption watchMax{"watch-max", "(watch) End once N printers have ended.", "N"};
    QCommandLineOption bell{"bell", "(watch) Ring the terminal's bell each time a printer ends."};
    QCommandLineOption help{{"h", "help"}, "Show this help and exit."};
    QCommandLineOption version{{"V", "version"}, "Show the version and exit."};
    // Given by the kelvane that starts one process per printer, not by people.
    QCommandLineOption handedJob = [] {
        // The value name is what makes the parser expect a value; the description can stay empty
        // because the help leaves this option out.
        QCommandLineOption o{"handed-job", "", "JOBFD:IMAGEFD:NAME"};
        o.setFlags(QCommandLineOption::HiddenFromHelp);
        return o;
    }();
    // Options whose value is the next argument when not given with '='.
    const QCommandLineOption* withValue[10] = {&device,   &timeout,    &log,      &record,   &language,
                                               &handedJob, &watchDir, &watchMatch, &watchUsb, &watchMax};
    // The parser cannot be copied, so neither can this struct; that keeps the pointers in
    // withValue aimed at the options of their own object.
    QCommandLineParser parser;

    CommandLine() {
        parser.setApplicationDescription(
            "Writes a new firmware image into a ZK7A printer over a serial line.\n"
            "\n"
            "The job file (the first *.ini in FOLDER, or in the working directory) names\n"
            "the image, the pages to send and the serial port.");
        // An option missing from this list is refused as unknown when given. One that takes a
        // value belongs in withValue too, or its missing value is reported in Qt's words instead
        // of the tool's.
        parser.addOptions(
            {console, device, allPorts, timeout, quiet, verbose, log, record, check, listPorts, json, language,
             watch, watchDir, watchMatch, watchUsb, watchMax, bell, help, version, handedJob});
        // This only feeds the help. The parser accepts any number of positional arguments;
        // ParseOptions is what limits them to one.
        parser.addPositionalArgument(
            "FOLDER", "Where the job file is (default: the working directory).", "[FOLDER]");
    }
};

// The parser gives names without dashes; this puts back the form the operator typed: "p" becomes
// "-p", "device" becomes "--device".
std::string Dashed(const QString& name) {
    return (name.size() == 1 ? "-" : "--") + name.toStdString();
}

// Why the parser refused `args`, in the words the tool has always used
// where it has any.
std::string RefusalText(const CommandLine& cl, const std::vector<std::string>& args) {
    // Unknown names are looked at first, so `--bogus -p` is answered with '--bogus' and not with
    // the missing value of -p.
    if (const QStringList unknown = cl.parser.unknownOptionNames(); !unknown.isEmpty())
        return "unknown option '" + Dashed(unknown.first()) + "'";
    // A value option as the last argument is the one without its value.
    for (const QCommandLineOption* option : cl.withValue)
        for (const QString& name : option->names())
            if (!args.empty() && args.back() == Dashed(name))
                return "option " + args.back() + " needs a value";
    // What is left is told by Qt: a value given to a plain switch (`--quiet=1`), or a missing
    // value at the end of joined short options, as in `-qp`, which equals no single dashed name.
    return cl.parser.errorText().toStdString();
}

// "JOBFD:IMAGEFD:NAME"; the name comes last, so it may hold a colon. It is
// percent-encoded: an argument crosses as Unicode, and a name's bytes that
// are not UTF-8 would arrive as U+FFFD.
std::optional<HandedJob> ParseHandedJob(const std::string& text) {
    // A missing first colon is passed on as npos, so the one test below covers both colons;
    // searching from npos + 1 would wrap round to the start. In "5:6:a:b.ini" the colons are at 1
    // and 3, which leaves "5", "6" and the name "a:b.ini". An empty name is refused.
    const std::size_t first = text.find(':');
    const std::size_t second = first == std::string::npos ? first : text.find(':', first + 1);
    if (second == std::string::npos || second + 1 == text.size()) return std::nullopt;
    // A descriptor on Linux; on Windows a handle's value, which the system
    // keeps within 32 bits so that it crosses between 32- and 64-bit programs.
    int jobFd = 0;
    int imageFd = 0;
    if (!ParsePositive(text.substr(0, first), INT_MAX, jobFd) ||
        !ParsePositive(text.substr(first + 1, second - first - 1), INT_MAX, imageFd))
        return std::nullopt;
    HandedJob job;
    job.jobFd = jobFd;
    job.imageFd = imageFd;
    // Decoding yields raw bytes, and they go into the string unchanged: "%E9" becomes the single
    // byte E9, whether or not that is valid UTF-8.
    job.jobName = QByteArray::fromPercentEncoding(QByteArray::fromStdString(text.substr(second + 1)))
                      .toStdString();
    return job;
}

// "VID:PID", each one to four hex digits.
std::optional<Options::UsbId> ParseUsbId(const std::string& text) {
    const std::size_t colon = text.find(':');
    if (colon == std::string::npos) return std::nullopt;
    // Checking the characters before strtoul keeps out blanks, signs and a "0x" prefix, which it
    // would accept. At most four digits means at most FFFF, so the cast to 16 bits loses nothing.
    auto hex = [](const std::string& part, std::uint16_t& out) {
        if (part.empty() || part.size() > 4 || part.find_first_not_of("0123456789abcdefABCDEF") != std::string::npos)
            return false;
        out = static_cast<std::uint16_t>(std::strtoul(part.c_str(), nullptr, 16));
        return true;
    };
    Options::UsbId id;
    // The split is at the first colon, so a second one lands in the product part and is refused
    // there as no hex digit. "1a86:7523" passes; "1a86:" fails on its empty half.
    if (!hex(text.substr(0, colon), id.vendorId) || !hex(text.substr(colon + 1), id.productId)) return std::nullopt;
    return id;
}

}  // namespace

// The checks run in a fixed order: first each value by itself, then the combinations. A refused
// command line still has its other fields filled in, except when the parser itself failed.
Options ParseOptions(const std::vector<std::string>& args) {
    Options o;
    CommandLine cl;
    QStringList arguments{"kelvane"};  // the parser skips the program's name
    for (const std::string& a : args) arguments << QString::fromStdString(a);
    // parse() only reports failure, where process() would print and end the program itself. After
    // a failure the remaining fields keep their defaults, so `--help --bogus` is a refusal and not
    // a request for help.
    if (!cl.parser.parse(arguments)) {
        o.error = RefusalText(cl, args);
        return o;
    }
    const QCommandLineParser& p = cl.parser;
    o.console = p.isSet(cl.console);
    o.help = p.isSet(cl.help);
    o.version = p.isSet(cl.version);
    o.quiet = p.isSet(cl.quiet);
    o.verbose = p.isSet(cl.verbose);
    o.check = p.isSet(cl.check);
    o.listPorts = p.isSet(cl.listPorts);
    o.json = p.isSet(cl.json);
    for (const QString& device : p.values(cl.device)) o.devices.push_back(device.toStdString());
    // The first device, taken from the list because value() would give the last one.
    if (!o.devices.empty()) o.device = o.devices.front();
    o.allPorts = p.isSet(cl.allPorts);
    // For an option given twice value() returns the last, and an empty text when it is absent;
    // isSet below tells absent from empty.
    o.logFile = p.value(cl.log).toStdString();
    o.recordFile = p.value(cl.record).toStdString();
    // Keeps the first reason only, so the order of the checks decides what the operator reads. `-p
    // a -p b --check` is told to add --console; with that added, it is told that --check takes one
    // device.
    auto refuse = [&o](std::string why) {
        if (o.error.empty()) o.error = std::move(why);
    };
    // `--device=` is a device with an empty path. Let through, it would look the same as no device
    // given.
    for (const std::string& device : o.devices)
        if (device.empty()) refuse("option --device needs a path");
    if (p.isSet(cl.log) && o.logFile.empty()) refuse("option --log needs a file name");
    if (p.isSet(cl.record) && o.recordFile.empty()) refuse("option --record needs a file name");
    if (p.isSet(cl.timeout)) {
        const std::string v = p.value(cl.timeout).toStdString();
        int seconds = 0;
        if (ParsePositive(v, TIMEOUT_MAX_SECONDS, seconds))
            o.timeout = seconds;
        else
            refuse("option --timeout needs a whole number of seconds from 1 to " +
                   std::to_string(TIMEOUT_MAX_SECONDS) + ", not '" + v + "'");
    }
    // The text is kept as typed and matched exactly, so "EN" is refused, and so is an empty value.
    // ChooseLanguage looks the code up again later.
    if (p.isSet(cl.language)) {
        o.language = p.value(cl.language).toStdString();
        if (!LanguageNamed(o.language))
            refuse("option --language needs zh or en, not '" + o.language + "'");
    }
    if (p.isSet(cl.handedJob)) {
        o.handedJob = ParseHandedJob(p.value(cl.handedJob).toStdString());
        if (!o.handedJob) refuse("option --handed-job needs JOBFD:IMAGEFD:NAME");
    }
    o.watch = p.isSet(cl.watch);
    o.watchDir = p.value(cl.watchDir).toStdString();
    if (p.isSet(cl.watchDir) && o.watchDir.empty()) refuse("option --watch-dir needs a folder");
    // Only emptiness is checked here, not whether the pattern is well formed.
    for (const QString& glob : p.values(cl.watchMatch)) {
        if (glob.isEmpty()) refuse("option --watch-match needs a pattern, e.g. 'ttyUSB*'");
        o.watchMatch.push_back(glob.toStdString());
    }
    for (const QString& text : p.values(cl.watchUsb)) {
        if (const auto id = ParseUsbId(text.toStdString()))
            o.watchUsb.push_back(*id);
        else
            refuse("option --watch-usb needs VID:PID in hex, e.g. 1a86:7523, not '" + text.toStdString() + "'");
    }
    // watchMax stays without a value when the option is absent, which is how no limit is told from
    // a number.
    if (p.isSet(cl.watchMax)) {
        const std::string v = p.value(cl.watchMax).toStdString();
        int count = 0;
        if (ParsePositive(v, INT_MAX, count))
            o.watchMax = count;
        else
            refuse("option --watch-max needs a whole number of printers from 1, not '" + v + "'");
    }
    o.bell = p.isSet(cl.bell);
    // From here on the checks concern combinations. --watch with --all-ports is allowed, although
    // Station() is then true as well.
    if (o.watch && !o.console) refuse("option --watch flashes printers in the terminal: add --console");
    if (o.watch && !o.devices.empty())
        refuse("options --watch and --device do not go together: --watch takes every port plugged in "
               "(limit them with --watch-match or --watch-usb)");
    if (o.watch && (o.check || o.listPorts)) refuse("--check and --list-ports do not go with --watch");
    // Each of these would otherwise be dropped without a word. The table's order decides which is
    // named: `--bell --watch-dir d` complains about --watch-dir.
    if (!o.watch) {
        const std::pair<const QCommandLineOption*, const char*> watchOnly[] = {
            {&cl.watchDir, "--watch-dir"}, {&cl.watchMatch, "--watch-match"}, {&cl.watchUsb, "--watch-usb"},
            {&cl.watchMax, "--watch-max"}, {&cl.bell, "--bell"}};
        for (const auto& [option, name] : watchOnly)
            if (p.isSet(*option)) refuse(std::string("option ") + name + " goes with --watch");
    }
    if (o.allPorts && !o.devices.empty())
        refuse("options --all-ports and --device do not go together");
    // Station() is true for --all-ports or for two or more devices; a single --device is left to
    // the window or the console.
    if (o.Station() && !o.console)
        refuse("several printers are upgraded in the terminal: add --console");
    if (o.Station() && (o.check || o.listPorts))
        refuse("--check and --list-ports take one device, not several");
    if (o.handedJob && (o.Station() || o.watch || !o.console))
        refuse("option --handed-job goes with --console and one device");
    if (o.json && !o.listPorts && !o.check && !o.console)
        refuse("option --json goes with --console, --check or --list-ports");
    // The caller looks at listPorts before check, so with both accepted the job check would
    // silently not run.
    if (o.check && o.listPorts) refuse("options --check and --list-ports do not go together");
    // What only an upgrade in the terminal uses: the window shows no lines
    // and traces nothing, and --check and --list-ports send nothing.
    const std::pair<const QCommandLineOption*, const char*> upgradeOnly[] = {
        {&cl.timeout, "--timeout"}, {&cl.quiet, "--quiet"}, {&cl.verbose, "--verbose"},
        {&cl.log, "--log"}, {&cl.record, "--record"}};
    // --check and --list-ports are tested before --console, so `--console --check --quiet` is
    // refused too: adding --console does not give --quiet a meaning there.
    for (const auto& [option, name] : upgradeOnly) {
        if (!p.isSet(*option)) continue;
        const std::string given = name;
        if (o.check || o.listPorts)
            refuse("option " + given + " means nothing with " +
                   (o.check ? "--check" : "--list-ports"));
        else if (!o.console)
            refuse("option " + given + " goes with --console");
    }
    // With no FOLDER the field stays empty, and the caller then keeps the working directory. The
    // argument may also be a job file; turning that into its folder is the caller's work.
    const QStringList folders = p.positionalArguments();
    if (folders.size() > 1) refuse("only one FOLDER may be given");
    if (!folders.isEmpty()) o.folder = folders.first().toStdString();
    return o;
}

std::string UsageText(const std::string& program) {
    CommandLine cl;
    // The parser names the program only once an application object exists.
    const std::string options = cl.parser.helpText().toStdString();
    // Qt's help starts with a usage line of its own. Cutting up to its first newline, and keeping
    // that newline, puts the line made here in its place.
    return "Usage: " + program + " [options] [FOLDER]" + options.substr(options.find('\n')) +
           "\n"
           "Exit status, for one printer as for several: 0 every upgrade completed\n"
           "(--check: an upgrade could start), 1 one failed or was aborted, 2 refused\n"
           "before a byte went out: bad command line, the job, or every printer's port\n"
           "(--check: it would be).\n"
           "\n"
           "Example: check a job folder, then run its upgrade in the terminal:\n"
           "  " +
           program + " --check ~/zk7a-job && " + program +
           " --console ~/zk7a-job\n"
           "Example: the same job on three printers at once:\n"
           "  " +
           program +
           " --console -p /dev/ttyUSB0 -p /dev/ttyUSB1 -p /dev/ttyUSB2 ~/zk7a-job\n"
           "Example: a bench, every printer plugged in into a USB adapter flashed:\n"
           "  " +
           program + " --console --watch --watch-match 'ttyUSB*' --bell --record bench.jsonl ~/zk7a-job\n"
           "\n"
           "See kelvane(1) for the job file, the serial ports and the console's lines.\n";
}

// The pieces are joined as adjacent literals, so both macros must be string literals. The newline
// is part of the text because the caller prints it with fputs, which adds none.
std::string VersionText() {
    return "kelvane " KELVANE_PACKAGE_VERSION " (" KELVANE_CAPTION ")\n";
}

}  // namespace kelvane
