// kelvane: the window by default, the console front end with --console.

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "app/console/console.h"
#include "app/console/consolehost.h"
#include "app/exitstatus.h"
#include "app/reports/jobcheckreport.h"
#include "app/language.h"
#include "app/options.h"
#include "app/windowmodule.h"
#include "app/workingfolder.h"
#include "app/reports/portlist.h"
#include "app/startup.h"
#include "app/station/station.h"
#include "surface/printable.h"

namespace {

int RunKelvane(int argc, char** argv) {
    using namespace kelvane;
    PrepareConsoleOutput();
    const std::vector<std::string> args = ProgramArguments(argc, argv);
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
    const Language language = ChooseLanguage(options.language);
    if (!UseLanguage(language))
        std::fprintf(stderr, "%s: the English texts could not be loaded\n", program.c_str());
    // A relative --device, --log or --record is a path from where the tool was started:
    // make it absolute before FOLDER moves the working directory (a link in
    // it stays a link).
    for (std::string* path : {&options.logFile, &options.recordFile, &options.watchDir}) *path = FileFromStart(*path);
    options.device = DeviceFromStart(options.device);
    for (std::string& device : options.devices) device = DeviceFromStart(device);
    // The job file is looked for in the working directory; FOLDER moves there.
    // A job file given instead (opened from the desktop) names its folder.
    if (!options.folder.empty()) options.folder = JobFolder(options.folder);
    if (!options.folder.empty()) {
        if (const int err = ChangeToFolder(options.folder); err != 0) {
            std::fprintf(stderr, "%s: cannot change to folder '%s': %s\n", program.c_str(),
                         PrintableLine(options.folder).c_str(), std::strerror(err));
            return EXIT_REFUSED;
        }
    }
    // Neither opens a window nor puts a byte on the line.
    if (options.listPorts) return RunPortList(options.json, stdout);
    if (options.check) return RunJobCheck(options.device, options.json, stdout);
    // The bench (--watch) is the station with printers that come and go.
    if (options.Station() || options.watch) return RunStation(argc, argv, options);
    if (options.console) return RunConsole(argc, argv, options);
    LeaveOwnConsole();
    return RunWindowModule(argc, argv, options, language);
}

}  // namespace

int main(int argc, char** argv) { return kelvane::EndProcess(RunKelvane(argc, argv)); }
