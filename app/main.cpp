// kelvane: the window by default, the console front end with --console.

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <unistd.h>
#include <vector>

#include "app/console/console.h"
#include "app/exitstatus.h"
#include "app/reports/jobcheckreport.h"
#include "app/language.h"
#include "app/options.h"
#include "app/reports/portlist.h"
#include "app/startup.h"
#include "app/station/station.h"
#include "app/window/window.h"
#include "surface/printable.h"

int main(int argc, char** argv) {
    using namespace kelvane;
    const std::vector<std::string> args(argv + 1, argv + argc);
    Options options = ParseOptions(args);
    const std::string program = "kelvane";
    if (!options.error.empty()) {
        std::fprintf(stderr, "%s: %s\nTry '%s --help'.\n", program.c_str(),
                     PrintableLine(options.error).c_str(), program.c_str());
        return EXIT_REFUSED;
    }
    if (options.help) {
        std::fputs(UsageText(program).c_str(), stdout);
        return 0;
    }
    if (options.version) {
        std::fputs(VersionText().c_str(), stdout);
        return 0;
    }
    // Before any text is made: the job check and the console show them too.
    if (!UseLanguage(ChooseLanguage(options.language)))
        std::fprintf(stderr, "%s: the English texts could not be loaded\n", program.c_str());
    // A relative --device, --log or --record is a path from where the tool was started:
    // make it absolute before FOLDER moves the working directory (a link in
    // it stays a link).
    std::vector<std::string*> paths{&options.device, &options.logFile, &options.recordFile};
    for (std::string& device : options.devices) paths.push_back(&device);
    for (std::string* path : paths) {
        if (path->empty() || path->front() == '/') continue;
        std::error_code ec;
        const auto absolute = std::filesystem::absolute(*path, ec);
        if (!ec) *path = absolute.lexically_normal().string();
    }
    // The job file is looked for in the working directory; FOLDER moves there.
    // A job file given instead (opened from the desktop) names its folder.
    if (!options.folder.empty()) options.folder = JobFolder(options.folder);
    if (!options.folder.empty() && ::chdir(options.folder.c_str()) != 0) {
        std::fprintf(stderr, "%s: cannot change to folder '%s': %s\n", program.c_str(),
                     PrintableLine(options.folder).c_str(), std::strerror(errno));
        return EXIT_REFUSED;
    }
    // Neither opens a window nor puts a byte on the line.
    if (options.listPorts) return RunPortList(options.json, stdout);
    if (options.check) return RunJobCheck(options.device, options.json, stdout);
    if (options.Station()) return RunStation(argc, argv, options);
    return options.console ? RunConsole(argc, argv, options) : RunWindow(argc, argv, options);
}
