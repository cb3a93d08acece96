// The descriptor file of a raw raster: six whole numbers (lines, columns,
// type code, minimum, maximum, pixel size), one per line, in NAME.txt
// beside NAME.raw.
#ifndef ORVANTIS_DESCRIPTOR_H
#define ORVANTIS_DESCRIPTOR_H

#include "row_reader.h"

#include <cstdio>
#include <string>

namespace raster {

struct Descriptor {
    int lines = 0;
    int columns = 0;
    int type_code = 0;
    int minimum = 0;
    int maximum = 0;
    int pixel = 0;
};

// The descriptor file of a raw raster: its path with ".txt" for ".raw".
std::string descriptor_path_of(const std::string& raw_path);

// Reads the six whole numbers of the descriptor `path`, open as `file`.
// Throws InputError when the file does not hold them or gives no size; its
// message is a sentence naming the file, without line breaks.
Descriptor read_descriptor(std::FILE* file, const std::string& path);

// A descriptor holds its pixel size as a whole number: a size in metres
// truncated, the largest int for one beyond.
int whole_pixel_size(double pixel);

// Whether a descriptor's whole-number pixel size `whole` stands for the size
// `pixel`, being its truncation: the exact size is then meant.
bool stands_for_pixel_size(int whole, double pixel);

// A mask's descriptor must give its pixel size (a DEM's may leave it to be
// asked for): throws InputError for the `pixel` of the descriptor `path`
// when it is not greater than 0.
void require_pixel_size(int pixel, const std::string& path);

} // namespace raster

#endif
