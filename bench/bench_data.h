// Benchmark data: synthetic terrain DEMs and irregular masks in every input
// format of the program, made once and kept in the build folder.
//
// For a size N the folder <root>/images/bench holds
//   demN.asc                    ASCII grid DEM, elevations in metres
//   demN_m2.raw, demN_m2.txt    the same terrain as a raw 16-bit DEM in decimetres
//   zoneN.asc                   ASCII grid mask (1 inside, 0 outside)
//   zoneN.raw, zoneN.txt        raw 8-bit mask and its descriptor
//   zoneN.bmp                   8-bit BMP mask with the grey palette
// and a stamp file that marks the set complete.
#ifndef ORVANTIS_BENCH_DATA_H
#define ORVANTIS_BENCH_DATA_H

#include <filesystem>
#include <string>
#include <vector>

namespace bench {

// Pixel size of every benchmark grid, in metres.
inline constexpr int pixel_size = 25;

// The folder under which the program's c:\ stands during a run (the build
// folder's bench-data, unless ORVANTIS_BENCH_DATA names another).
std::filesystem::path data_root();

// The folder of the images: data_root()/images/bench.
std::filesystem::path image_folder();

std::string dem_name(int size);  // "demN"
std::string mask_name(int size); // "zoneN"

// Decimals of the ASCII DEM of a size: 3 for the smallest grid, 2 otherwise.
int dem_decimals(int size);

// Makes the files of one size unless a complete set is there already.
// Prints what it does; false when a file cannot be written.
bool ensure_data(int size);

// Makes the raw files of one size alone (demN_m2.raw and zoneN.raw with
// their descriptors), row by row, for grids too large for the other formats
// and for the dialogue. Prints what it does; false when a file cannot be written.
bool ensure_raw_data(int size);

// Sizes asked for: 2000 and 4000, and 8000 as well with --large among the
// arguments (removed from them) or ORVANTIS_BENCH_LARGE set to 1.
std::vector<int> requested_sizes(int& argc, char** argv);

} // namespace bench

#endif
