// Where a raster lies on the map, as far as the file says, and the rules
// that both the DEM and the mask are held to: the grid of each, whether two
// grids are one, whether a grid looks like degrees, the coordinate system
// an ASCII grid's ".prj" names.
#ifndef ORVANTIS_PLACEMENT_H
#define ORVANTIS_PLACEMENT_H

#include "row_reader.h"

#include <array>
#include <optional>
#include <string>

namespace raster {

using Geotransform = std::array<double, 6>; // GDAL's order

// The grid a raster lies on: its geotransform, or an ASCII grid's corner and
// cell size; none for the formats that carry no position (raw, BMP).
std::optional<Geotransform> placement_of(const RasterInfo& info);

// Whether grid `b` lies on grid `a` (of `rows` x `columns` pixels): corners
// within a thousandth of a pixel, steps within a thousandth of a pixel over
// the whole grid.
bool same_grid(const Geotransform& a, const Geotransform& b, int rows, int columns);

// Refuses the mask when it and the DEM both carry a position and do not lie
// on one grid (with `compare_steps` false, the pixel size being settled
// otherwise, only the lower-left corners and the order of the rows and of the
// columns count). Throws InputError naming both.
void require_same_grid(const std::string& mask_path, const RasterInfo& mask, const std::string& dem_path,
                       const RasterInfo& dem, bool compare_steps = true);

// Whether two pixel sizes are one: equal to a millionth of the larger (two
// files of one grid written with other last digits).
bool same_pixel_size(double a, double b);

// The six terms, each in its shortest round-trip form.
std::string geotransform_text(const Geotransform& grid);

// A grid whose cells are below a hundredth and whose corner lies among the
// longitudes and latitudes is most likely in degrees.
bool looks_geographic(double cell_size, double x_min, double y_min);

// The refusals of a DEM in degrees: one whose system is geographic (named
// `system`, its centre at `longitude`, `latitude`), and one without a system
// whose grid looks geographic. Each says what to do.
std::string geographic_refusal(const std::string& path, const std::string& system, double longitude,
                               double latitude);
std::string looks_geographic_refusal(const std::string& path, const RasterInfo& info);

// The system of a UTM zone that holds (longitude, latitude), as a target for
// gdalwarp ("EPSG:32616"); a general hint beyond the zones.
std::string utm_suggestion(double longitude, double latitude);

// The ".prj" file beside the grid `path` (NAME.prj), or "" when there is none.
std::string prj_path_of(const std::string& path);

// The coordinate system in `path`'s ".prj", as its text (WKT); "" when there
// is no such file. Throws InputError when it cannot be read.
std::string read_prj(const std::string& path);

// Whether a WKT text (WKT 1 or 2, Esri's too) describes a geographic system.
bool wkt_is_geographic(const std::string& wkt);

// The name a WKT gives its system (the first quoted text), or "".
std::string wkt_name(const std::string& wkt);

} // namespace raster

#endif
