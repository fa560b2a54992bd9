#include "app/options.h"

#include <cerrno>
#include <climits>
#include <cstdlib>

#include "app/version.h"

namespace kelvane {

namespace {

// The idle timer counts in milliseconds in an int.
constexpr long TIMEOUT_MAX_SECONDS = INT_MAX / 1000;

bool ParsePositive(const std::string& text, long max, int& out) {
    if (text.empty() || text.find_first_not_of("0123456789") != std::string::npos) return false;
    errno = 0;
    const long v = std::strtol(text.c_str(), nullptr, 10);
    if (errno != 0 || v <= 0 || v > max) return false;
    out = static_cast<int>(v);
    return true;
}

}  // namespace

Options ParseOptions(const std::vector<std::string>& args) {
    Options o;
    auto refuse = [&o](std::string why) {
        if (o.error.empty()) o.error = std::move(why);
    };
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string& a = args[i];
        // Accepts "--name value" and "--name=value".
        auto value = [&](const std::string& name, std::string& out) {
            if (a == name) {
                if (i + 1 >= args.size()) {
                    refuse("option " + name + " needs a value");
                    return true;
                }
                out = args[++i];
                return true;
            }
            if (a.rfind(name + "=", 0) == 0) {
                out = a.substr(name.size() + 1);
                return true;
            }
            return false;
        };
        std::string v;
        if (a == "--console") {
            o.console = true;
        } else if (a == "--help" || a == "-h") {
            o.help = true;
        } else if (a == "--version" || a == "-V") {
            o.version = true;
        } else if (value("--device", v)) {
            if (v.empty() && o.error.empty()) refuse("option --device needs a path");
            o.device = v;
        } else if (a == "--quiet" || a == "-q") {
            o.quiet = true;
        } else if (a == "--verbose" || a == "-v") {
            o.verbose = true;
        } else if (value("--log", v)) {
            if (v.empty() && o.error.empty()) refuse("option --log needs a file");
            o.logFile = v;
        } else if (value("--timeout", v)) {
            int seconds = 0;
            if (!o.error.empty()) continue;
            if (!ParsePositive(v, TIMEOUT_MAX_SECONDS, seconds))
                refuse("option --timeout needs a whole number of seconds from 1 to " +
                       std::to_string(TIMEOUT_MAX_SECONDS) + ", not '" + v + "'");
            else
                o.timeout = seconds;
        } else if (a == "--") {
            for (++i; i < args.size(); ++i) {
                if (!o.folder.empty()) refuse("only one FOLDER may be given");
                o.folder = args[i];
            }
        } else if (!a.empty() && a[0] == '-') {
            refuse("unknown option '" + a + "'");
        } else {
            if (!o.folder.empty()) refuse("only one FOLDER may be given");
            o.folder = a;
        }
    }
    return o;
}

std::string UsageText(const std::string& program) {
    return "Usage: " + program +
           " [--console] [--device PATH] [--timeout SECONDS] [-q] [-v] [--log FILE] [FOLDER]\n"
           "Writes a new firmware image into a ZK7A printer over a serial line.\n"
           "\n"
           "The job file (the first *.ini in FOLDER, or in the working directory) names\n"
           "the image, the pages to send and the serial port.\n"
           "\n"
           "  --console          run in the terminal: upgrade once, print each step\n"
           "  --device PATH      use this serial device whatever the job's port number\n"
           "  --timeout SECONDS  (console) abort after that long without progress\n"
           "  -q, --quiet        (console) print only the summary and what went wrong\n"
           "  -v, --verbose      (console) trace every byte on the line to standard error\n"
           "  --log FILE         (console) append the summary and the trace to FILE\n"
           "  -h, --help         show this help and exit\n"
           "  -V, --version      show the version and exit\n"
           "\n"
           "Exit status (console): 0 upgrade complete, 1 upgrade started but did not\n"
           "complete, 2 upgrade refused to start or bad command line.\n";
}

std::string VersionText() { return "kelvane " KELVANE_VERSION_TEXT " (" KELVANE_CAPTION ")\n"; }

}  // namespace kelvane
