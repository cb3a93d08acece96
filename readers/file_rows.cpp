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

void refuse_unreadable(const std::string& path, int error)
{
    // No error from the system: the file ended before the bytes its size promised.
    refuse(path, std::string("cannot be read: ") + (error != 0 ? std::strerror(error) : "it has become shorter") + ".");
}

void require_readable(std::FILE* file, const std::string& path)
{
    const int first = std::fgetc(file);
    if (first == EOF && std::ferror(file) != 0)
        refuse_unreadable(path, errno);
    if (first != EOF)
        std::ungetc(first, file);
}

void refuse_bmp_layout(const std::string& path)
{
    refuse(path, "cannot be read as a mask: the BMP masks read are uncompressed, 8-bit with a 256-entry palette or "
                 "24-bit.");
}

platform::File open_input(const std::string& path)
{
    platform::File file(std::fopen(path.c_str(), "rb"));
    if (!file)
        refuse(path, std::string("cannot be opened: ") + std::strerror(errno) + ".");
    require_readable(file.get(), path);
    return file;
}

long long size_of(const std::string& path)
{
    std::error_code error;
    const auto size = std::filesystem::file_size(path, error);
    return error ? -1 : static_cast<long long>(size);
}

} // namespace raster
