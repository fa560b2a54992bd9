#pragma once
// Finding and reading the job file.

#include <cstddef>
#include <string>

#include "job/lockedfile.h"
#include "surface/result.h"

namespace kelvane {

// The job file holds at most this many bytes that are read.
inline constexpr std::size_t JOB_TEXT_SIZE = 1024;

// Bare name of the first regular file in `directory` whose name ends in
// ".ini" (any case), in the file system's enumeration order; empty if none.
std::string FindJobFileName(const std::string& directory = ".");

// Reads the job file from its start into `text` (at most JOB_TEXT_SIZE
// bytes) and gives back the count; a read error (or a closed file) is a
// failure whose cause is the system's word for it. Nothing past the count
// is touched.
Result<std::size_t> ReadJobText(LockedFile& file, char* text);

}  // namespace kelvane
