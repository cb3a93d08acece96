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

namespace {

// What keeps a file that starts as a BMP from being read, where the layout
// itself is one the readers take: a later version's header (ImageMagick and
// image editors write one by default); else empty.
std::string bmp_layout_reason(const std::string& path)
{
    unsigned char start[18] = {};
    const platform::File file(platform::open_file(path, "rb"));
    if (!file || std::fread(start, 1, sizeof start, file.get()) != sizeof start || start[0] != 'B' || start[1] != 'M')
        return "";
    unsigned header_bytes = 0;
    for (int k = 17; k >= 14; --k)
        header_bytes = header_bytes << 8U | static_cast<unsigned>(start[k]);
    if (header_bytes == 40)
        return "";
    return " Its header is of " + std::to_string(header_bytes)
         + " bytes, where the readers take the 40 bytes of version 3 (ImageMagick writes it as BMP3:NAME.bmp).";
}

} // namespace

void refuse_bmp_layout(const std::string& path)
{
    refuse(path, "cannot be read as a mask: the BMP masks read are uncompressed, 8-bit with a 256-entry palette or "
                 "24-bit." + bmp_layout_reason(path));
}

platform::File open_input(const std::string& path)
{
    platform::File file(std::fopen(path.c_str(), "rb"));
    if (!file)
        refuse(path, std::string("cannot be opened: ") + std::strerror(errno) + ".");
    require_readable(file.get(), path);
    return file;
}

platform::File open_regular_input(const std::string& path)
{
    bool regular = true;
    platform::File file(platform::open_input(path, "rb", regular));
    if (!regular)
        refuse(path, "is not a regular file: its rows are read at their places, which its size must hold.");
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
