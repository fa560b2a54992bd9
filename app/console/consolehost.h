#pragma once
// What main settles with the system before and after a front end runs:
// the arguments, the paths given from where the tool was started, the
// folder it moves to, the console the window leaves, and the exit. Each
// system's part in a file of its own (consolehost.cpp on Linux,
// winconsolehost.cpp on Windows).

#include <string>
#include <vector>

namespace kelvane {

// The program's arguments after its name, in UTF-8.
std::vector<std::string> ProgramArguments(int argc, char** argv);

// A --log or --record FILE as an absolute path, a relative one from the
// working directory (a link in it stays a link); as it is when it cannot be
// made absolute.
std::string FileFromStart(const std::string& path);
// A --device, likewise where devices are files (Linux); a Windows port's
// name (COM7, \\.\COM7) is no path and stays as it is.
std::string DeviceFromStart(const std::string& device);

// Before a text goes out: the console (Windows) takes UTF-8 and the
// terminal controls the live lines use. A terminal on Linux does already.
void PrepareConsoleOutput();

// The window runs instead of the console: a console that was made for this
// process alone (Windows, started from the desktop) is let go, so no empty
// black window stays beside it; the console of a prompt it was started
// from stays as it is.
void LeaveOwnConsole();

// What main returns: `status`, the process's exit status (Windows: the
// process ends here, its streams flushed).
int EndProcess(int status);

}  // namespace kelvane
