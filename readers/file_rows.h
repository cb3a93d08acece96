// What the row readers share: opening an input and naming it in messages.
#ifndef ORVANTIS_FILE_ROWS_H
#define ORVANTIS_FILE_ROWS_H

#include "platform.h"
#include "row_reader.h"

#include <string>

namespace raster {

// Opens `path` for reading; throws InputError naming it when it cannot be
// opened or read (a folder of that name, for one).
platform::File open_input(const std::string& path);

// Size of the file `path` in bytes, -1 when unknown.
long long size_of(const std::string& path);

// An InputError "File PATH WHAT".
[[noreturn]] void refuse(const std::string& path, const std::string& what);

} // namespace raster

#endif
