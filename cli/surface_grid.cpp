/*
 * Turns rows of per-pixel values into the text of an ASCII grid: construction opens the file and
 * writes the header, then each surface_row call formats one row in a reused buffer and appends it.
 * Rows land in call order, because `row` serves the error message alone, so the caller must hand
 * them over from the top down.
 */
#include "surface_grid.h"
#include "number_text.h"

#include "results.h"

#include <charconv>
#include <cstring>

namespace cli {

namespace {

// The longest text of a double in shortest round-trip form, and a blank.
constexpr std::size_t longest_value = 25;

const std::string nodata_text = number_text(grid_nodata); // "-9999"

} // namespace

SurfaceGridWriter::SurfaceGridWriter(const std::string& path, const GridPlacement& placement, GridType type)
    : file_(path),
      columns_(placement.columns),
      type_(type),
      line_(std::make_unique_for_overwrite<char[]>(static_cast<std::size_t>(placement.columns) * longest_value + 1))
{
    const std::string header = "ncols " + std::to_string(placement.columns) + "\nnrows "
                             + std::to_string(placement.rows) + "\nxllcorner " + number_text(placement.x_min)
                             + "\nyllcorner " + number_text(placement.y_min) + "\ncellsize "
                             + number_text(placement.cell_size) + "\nNODATA_value " + nodata_text + "\n";
    file_.write(header);
}

void SurfaceGridWriter::surface_row(int row, const double* surfaces, const bool* in_zone)
{
    // A value takes at most 24 characters and a blank one more, so the value of column j starts at
    // or before 25 x j and the limit given to to_chars stays inside the buffer.
    char* const start = line_.get();
    char* end = start;
    for (int j = 0; j < columns_; ++j) {
        if (j > 0)
            *end++ = ' ';
        if (!in_zone[j]) {
            std::memcpy(end, nodata_text.data(), nodata_text.size());
            end += nodata_text.size();
        } else if (type_ == GridType::float64) {
            end = std::to_chars(end, end + longest_value, surfaces[j]).ptr;
        } else if (grid_type_holds(type_, surfaces[j])) {
            // The range is tested first because casting a double beyond float's range is
            // undefined. The cast picks the float overload: 0.1 gives "0.1", not the digits of the
            // widened float.
            end = std::to_chars(end, end + longest_value, static_cast<float>(surfaces[j])).ptr;
        } else {
            throw OutputError(file_.path() + ": the value at row " + std::to_string(row + 1) + ", column "
                              + std::to_string(j + 1) + " is beyond the range of " + grid_type_name(type_)
                              + ": use --grid-type float64");
        }
    }
    *end++ = '\n';
    file_.write(std::string_view(start, static_cast<std::size_t>(end - start)));
}

} // namespace cli
