#pragma once
// Checks that refuse a job before an upgrade starts, so that a bad job file
// never flashes the wrong image or reads outside the image's offsets.

#include <cstddef>
#include <cstdint>
#include <string>

#include "surface/result.h"
#include "surface/translate.h"

namespace kelvane {

// Room for the program name in the upgrade state, with its terminating zero.
inline constexpr std::size_t PROGRAM_NAME_SIZE = 20;
// Highest page: the range frame carries one byte a page number, and a page
// above it would reach the printer as another page.
inline constexpr std::int32_t MAX_PAGE = 255;
// Highest job port value: port numbers are 1 to 65535.
inline constexpr std::int32_t MAX_PORT_INDEX = 65534;

// The image is not a file of the job's own folder: its name holds a path, or
// it is a link.
inline constexpr const char* IMAGE_NOT_IN_FOLDER =
    QT_TRANSLATE_NOOP("kelvane", "文件名不能含有路径，请把程序文件放在ini文件所在的文件夹!");

// Done when the job can be run; else a failure whose text is the message to
// show (no cause: the job text itself is what is wrong). Checks, in this
// order: the keys "file", "from", "to" and "port" occur; the file name fits
// and names a file of the job's own folder; both page numbers and the port
// are usable.
Result<Done> CheckJob(const char* text, std::size_t length);

}  // namespace kelvane
