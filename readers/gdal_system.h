// Coordinate systems through GDAL and PROJ: whether a DEM's system gives
// metres on the ground, whether two files share one, and how outputs name it.
#ifndef ORVANTIS_GDAL_SYSTEM_H
#define ORVANTIS_GDAL_SYSTEM_H

#include "row_reader.h"

#include <optional>
#include <string>
#include <vector>

class OGRSpatialReference;

namespace gdal_input {

// Checks that the DEM `path` (whose grid and system `info` gives) can be
// measured in metres: refuses a geographic system, a grid without a system
// that looks like degrees, a system whose unit is not the metre, and one
// whose scale at the DEM's centre (that of its projection, heights and shift
// to WGS 84 aside) is more than 1 % from 1 or cannot be computed, each with
// what to do. `pixel_size` (--pixel-size, metres) lets the last three through, with
// a warning in `notices` for the scale. Returns the metres in one unit of
// the system. Throws raster::InputError.
double check_dem_system(const std::string& path, const raster::RasterInfo& info, std::optional<double> pixel_size,
                        std::vector<std::string>& notices);

// A layer's system, or null where it has none: a GeoPackage marks a layer
// without one as "Undefined geographic SRS" or "Undefined Cartesian SRS".
const OGRSpatialReference* known_system(const OGRSpatialReference* system);

// Whether two WKT texts name the same system (false when either is empty or unreadable).
bool same_system(const std::string& wkt_a, const std::string& wkt_b);

// A system as a person reads it: its name, with its authority code when it has one.
std::string system_name(const std::string& wkt);

// A system as outputs give it: "EPSG:32616" when it has an authority code, else its WKT.
std::string system_identifier(const std::string& wkt);

// GDAL's message of the last error, or that it gave none: the reason in the
// readers' refusals.
std::string last_gdal_error();

} // namespace gdal_input

#endif
