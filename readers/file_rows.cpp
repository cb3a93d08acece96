// What the row readers share (see file_rows.h).
#include "file_rows.h"

#include <cerrno>
#include <cstring>
#include <filesystem>

namespace raster {

void refuse(const std::string& path, const std::string& what)
{
    throw InputError("File " + path + " " + what);
}

platform::File open_input(const std::string& path)
{
    platform::File file(std::fopen(path.c_str(), "rb"));
    if (!file)
        refuse(path, std::string("cannot be opened: ") + std::strerror(errno) + ".");
    // Opening a folder can succeed on POSIX systems and fail at the first read, so one byte is
    // read here to bring that failure out early.
    const int first = std::fgetc(file.get());
    if (first == EOF && std::ferror(file.get()) != 0)
        refuse(path, std::string("cannot be read: ") + std::strerror(errno) + ".");
    // The byte goes back so that the caller reads from the start; an empty file has none and is
    // accepted.
    if (first != EOF)
        std::ungetc(first, file.get());
    return file;
}

long long size_of(const std::string& path)
{
    std::error_code error;
    const auto size = std::filesystem::file_size(path, error);
    return error ? -1 : static_cast<long long>(size);
}

} // namespace raster
