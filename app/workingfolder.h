#pragma once
// The working directory, where Upgrade looks for the job file: moved to by
// the folder argument and by the window's Open job folder. Each system's part
// in a file of its own (workingfolder.cpp on Linux, winworkingfolder.cpp on
// Windows, which takes the UTF-8 name as wide characters).

#include <string>

namespace kelvane {

// Makes `folder` (UTF-8) the working directory: 0, or the errno of the
// failure.
int ChangeToFolder(const std::string& folder);

}  // namespace kelvane
