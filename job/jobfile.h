#pragma once
// Finding and reading the job file.

#include <cstddef>
#include <string>

#include "job/lockedfile.h"

namespace kelvane {

// The job file holds at most this many bytes that are read.
inline constexpr std::size_t JOB_TEXT_SIZE = 1024;

// Bare name of the first regular file in `directory` whose name ends in
// ".ini" (any case), in the file system's enumeration order; empty if none.
std::string FindJobFileName(const std::string& directory = ".");

// Reads the job file from its start into `text` (at most JOB_TEXT_SIZE
// bytes) and returns the count, or -1 on a read error. Nothing past the
// count is touched.
int ReadJobText(LockedFile& file, char* text);

}  // namespace kelvane
