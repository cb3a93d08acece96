// What the readers of both front ends share: opening an input, checking
// that it can be read, and naming it in their messages.
#ifndef ORVANTIS_FILE_ROWS_H
#define ORVANTIS_FILE_ROWS_H

#include "platform.h"
#include "row_reader.h"

#include <cstdio>
#include <string>

namespace raster {

// Opens `path` for reading; throws InputError naming it when it cannot be
// opened or read (a folder of that name, for one).
platform::File open_input(const std::string& path);

// The same for a file read at the places of its rows, whose size is checked
// against them (a raw raster, a BMP): one that is no regular file (a FIFO,
// a device) is refused without waiting on it.
platform::File open_regular_input(const std::string& path);

// Size of the file `path` in bytes, -1 when unknown.
long long size_of(const std::string& path);

// An InputError "File PATH WHAT".
[[noreturn]] void refuse(const std::string& path, const std::string& what);

// An InputError "File PATH cannot be read: REASON.", the reason the
// system's for `error` (an errno value), or for 0 that the file has become
// shorter than its size when opened.
[[noreturn]] void refuse_unreadable(const std::string& path, int error);

// Makes sure that `file`, open as `path`, can be read before its reader
// takes missing bytes for an empty file (a folder of that name opens but
// cannot be read); throws InputError when it cannot.
void require_readable(std::FILE* file, const std::string& path);

// The refusal of a BMP file whose layout the mask readers do not read.
[[noreturn]] void refuse_bmp_layout(const std::string& path);

} // namespace raster

#endif
