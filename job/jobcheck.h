#pragma once
// Checks that refuse a job before an upgrade starts, so that a bad job file
// never flashes the wrong image or reads outside the image's offsets.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

namespace kelvane {

// Room for the program name in the upgrade state, with its terminating zero.
inline constexpr std::size_t PROGRAM_NAME_SIZE = 20;
// Highest page whose blocks all have offsets that fit a signed 32-bit value.
inline constexpr std::int32_t MAX_PAGE = 131071;

// The message to show when the job must be refused, or nothing when it can
// be run. Checks, in this order: the keys "file", "from", "to" and "port"
// occur; the file name fits; both page numbers are usable.
std::optional<std::string> CheckJob(const char* text, std::size_t length);

}  // namespace kelvane
