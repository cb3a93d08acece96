// Partial results: the counts and the exact sums of the zones of some
// windows of a grid, written as JSON by `--window ... --format partial`,
// read back and merged by `orvantis_gauge merge`. The sums are the exact
// state of the accumulators (ExactSum's text), so that partials of any
// tiling merge into the whole run's figures bit for bit.
//
// The JSON form, version 1 (every key is always there):
//   "format": "orvantis_gauge partial", "version": 1,
//   "dem", "mask": the paths as given (the first partial's are the merged run's),
//   "grid": what partials must share to merge: "lines", "columns",
//       "pixel_size_m", "corner" [x, y] (the lower-left corner),
//       "geotransform" (GDAL's six numbers, null when the DEM has none),
//       "nodata" (the DEM's no-data value, null when none), "crs" (the DEM's
//       coordinate system as the results name it, null when none), "zones" (--zones),
//   "windows": [[row, column, lines, columns], ...], 0-based pixels of the grid,
//   "missing_elevations": {"count", "first": [row, column] or null},
//   "precision_loss": [row, column] or null (the first in scan order),
//   "results": [{"zone", "pixels", "perimeter_pixels", "dorvel_eighths",
//       "border_pixels", "surface_3d_exact"}, ...] in ascending order of zone.
// Numbers are written so that they read back as the same doubles.
#ifndef ORVANTIS_CLI_PARTIALS_H
#define ORVANTIS_CLI_PARTIALS_H

#include "zone_analysis.h"

#include <array>
#include <optional>
#include <string>
#include <vector>

namespace cli {

inline constexpr int partial_format_version = 1;

// What partials must share to merge: equal numbers, compared exactly.
struct PartialGrid {
    int lines = 0;
    int columns = 0;
    double pixel_size = 0.0; // metres
    std::array<double, 2> corner{0.0, 0.0};
    std::optional<std::array<double, 6>> geotransform;
    std::optional<double> nodata;
    bool zones = false;
    std::string crs; // "" for none
    bool operator==(const PartialGrid&) const = default;
};

// A window of the grid and the partial that holds it, for messages.
struct PartialWindow {
    zones::Rectangle pixels;
    std::string source;
};

struct Partial {
    std::string dem_path;
    std::string mask_path;
    PartialGrid grid;
    std::vector<PartialWindow> windows;
    zones::Analysis analysis; // positions in pixels of the grid; the exact sums are what counts
};

// The JSON form.
std::string partial_json(const Partial& partial);

// A partial's JSON form read back; `name` names it in messages. Throws
// RunError when the text is not a partial of this version.
Partial read_partial(const std::string& text, const std::string& name);

// The partial file `path`; throws RunError or raster::InputError.
Partial read_partial_file(const std::string& path);

// Adds `more` into `total`: throws RunError, naming both, when they are of
// different grids or when windows of theirs overlap.
void merge_partial(Partial& total, Partial&& more);

// Throws RunError naming the first pixels, in scan order, that no window
// holds.
void require_whole_grid(const Partial& partial);

} // namespace cli

#endif
