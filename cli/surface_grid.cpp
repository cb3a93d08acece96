#include "surface_grid.h"

#include "results.h"

#include <charconv>
#include <cstring>

namespace cli {

namespace {

// The longest text of a double in shortest round-trip form, and a blank.
constexpr std::size_t longest_value = 25;

constexpr char nodata_text[] = "-9999";

} // namespace

SurfaceGridWriter::SurfaceGridWriter(const std::string& path, const GridPlacement& placement)
    : file_(path),
      columns_(placement.columns),
      line_(std::make_unique_for_overwrite<char[]>(static_cast<std::size_t>(placement.columns) * longest_value + 1))
{
    const std::string header = "ncols " + std::to_string(placement.columns) + "\nnrows "
                             + std::to_string(placement.rows) + "\nxllcorner " + shortest(placement.x_min)
                             + "\nyllcorner " + shortest(placement.y_min) + "\ncellsize "
                             + shortest(placement.cell_size) + "\nNODATA_value " + nodata_text + "\n";
    file_.write(header);
}

void SurfaceGridWriter::surface_row(int, const double* surfaces, const bool* in_zone)
{
    char* const start = line_.get();
    char* end = start;
    for (int j = 0; j < columns_; ++j) {
        if (j > 0)
            *end++ = ' ';
        if (in_zone[j]) {
            end = std::to_chars(end, end + longest_value, surfaces[j]).ptr;
        } else {
            std::memcpy(end, nodata_text, sizeof nodata_text - 1);
            end += sizeof nodata_text - 1;
        }
    }
    *end++ = '\n';
    file_.write(std::string_view(start, static_cast<std::size_t>(end - start)));
}

} // namespace cli
