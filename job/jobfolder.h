#pragma once
// The look into a folder the job file is found by, each system's in a file
// of its own (jobfolder.cpp on Linux, winjobfolder.cpp on Windows).

#include <functional>
#include <string>

namespace kelvane {

// Bare name (UTF-8 on Windows) of the first entry of `directory`, in the file
// system's enumeration order, that `wanted` takes and that is a regular file:
// a link counts when what it names is one. Empty if none, or if the folder
// cannot be read.
std::string FirstRegularFile(const std::string& directory,
                             const std::function<bool(const std::string& name)>& wanted);

// Whether `path` itself is a link, looked at without following it: a
// symbolic link (on Windows any reparse point: a symbolic link, a junction).
bool IsLink(const std::string& path);

}  // namespace kelvane
