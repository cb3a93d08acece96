// The type of the values of the per-pixel grids (surface and ratio).
#ifndef ORVANTIS_CLI_GRID_TYPE_H
#define ORVANTIS_CLI_GRID_TYPE_H

#include <cmath>
#include <limits>

namespace cli {

// The value of the pixels outside every zone in every per-pixel grid, ASCII
// or GDAL's formats.
inline constexpr double grid_nodata = -9999.0;

// Float64 keeps every digit of a double; Float32, for viewers that read
// grids as single floats, rounds each value to a float.
enum class GridType { float64, float32 };

// Whether a value is written as the number it is, to the precision of the
// type: a finite double beyond the range of floats would come out infinite.
inline bool grid_type_holds(GridType type, double value)
{
    return type == GridType::float64 || !std::isfinite(value)
        || std::fabs(value) <= static_cast<double>(std::numeric_limits<float>::max());
}

inline const char* grid_type_name(GridType type)
{
    return type == GridType::float32 ? "float32" : "float64";
}

} // namespace cli

#endif
