/*
 * Reads six whole numbers that describe a raw raster from a text file beside it, and converts
 * between real and whole pixel sizes. Reading checks only the two dimensions; the pixel size is
 * left to a separate call.
 */
#include "descriptor.h"

#include "WORDS.h"
#include "row_reader.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <string_view>

namespace raster {

std::string descriptor_path_of(const std::string& raw_path)
{
    // Cuts the last four characters unseen, so the path must end in a three-letter extension:
    // "dem.raw" gives "dem.txt".
    return raw_path.substr(0, raw_path.size() - 4) + ".txt";
}

Descriptor read_descriptor(std::FILE* file, const std::string& path)
{
    static constexpr const char* meaning[6] = {"the number of lines", "the number of columns", "the type code",
                                               "the minimum",         "the maximum",           "the pixel size"};
    int values[6] = {};
    WordReader words(file);
    for (int k = 0; k < 6; ++k) {
        const std::string value_name = "value " + std::to_string(k + 1) + " (" + meaning[k] + ")";
        std::string_view word;
        if (!words.next(word))
            throw InputError("Descriptor file " + path + " ends before " + value_name
                             + ": it must hold six whole numbers.");
        if (!parse_whole(word, values[k]))
            throw InputError("Descriptor file " + path + ": " + value_name + " must be a whole number, found \""
                             + shown(word) + "\".");
    }
    // Only the line and column counts are checked here, so a pixel size of 0 or less is still
    // returned.
    for (int k = 0; k < 2; ++k)
        if (values[k] <= 0)
            throw InputError("Descriptor file " + path + ": value " + std::to_string(k + 1) + " (" + meaning[k]
                             + ") must be greater than 0, found " + std::to_string(values[k]) + ".");
    return {values[0], values[1], values[2], values[3], values[4], values[5]};
}

void require_pixel_size(int pixel, const std::string& path)
{
    if (pixel <= 0)
        throw InputError("Descriptor file " + path + ": value 6 (the pixel size) must be greater than 0, found "
                         + std::to_string(pixel) + ".");
}

int whole_pixel_size(double pixel)
{
    // Capped before the cast, since converting a double beyond int's range is undefined; 30.9
    // gives 30.
    return static_cast<int>(std::min(std::trunc(pixel), static_cast<double>(INT_MAX)));
}

bool stands_for_pixel_size(int whole, double pixel)
{
    // Compared as doubles, so 30 stands for 30.9, but a capped INT_MAX does not stand for 3e9.
    return static_cast<double>(whole) == std::trunc(pixel);
}

} // namespace raster
