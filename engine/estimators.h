// The figures of an area from its pixel counts and sums: the three
// planimetric estimators, the three-dimensional surface and the roughness
// index. Every front end takes its figures from here, so they are the same
// doubles, computed in the same order.
#ifndef ORVANTIS_ESTIMATORS_H
#define ORVANTIS_ESTIMATORS_H

#include <cmath>

// What the passes over the grid count and add up for one area.
struct AreaSums {
    long long inside = 0;          // inside pixels
    long long perimeter = 0;       // perimeter pixels
    long long dorvel_eighths = 0;  // sum of the perimeter pixels' Dorvel weights, in eighths of a pixel
    double surface_3d = 0.0;       // sum of the inside pixels' surfaces, m2: in scan order (dialogue), correctly rounded (command line)
    long long border = 0;          // inside pixels on the image's outermost rows and columns (no 3-D surface)
};

struct AreaFigures {
    double pixel_area = 0.0;   // m2
    double classic = 0.0;      // inside pixels, m2
    double pratt = 0.0;        // interior pixels and half the perimeter pixels, m2
    double dorvel = 0.0;       // interior pixels and the perimeter pixels' weights, m2
    double surface_3d = 0.0;   // m2
    bool index_defined = false; // the Dorvel surface is not 0
    double index = 0.0;        // (3-D - Dorvel) / Dorvel x 100, when defined
};

// The figures of an area of pixels of side `pixel_size` metres.
inline AreaFigures figures_of(const AreaSums& sums, double pixel_size)
{
    AreaFigures f;
    const long long interior = sums.inside - sums.perimeter;
    f.pixel_area = pixel_size * pixel_size;
    // The Dorvel weights are multiples of 1/8: their sum in eighths is exact.
    const double suma_perim = static_cast<double>(sums.dorvel_eighths) * 0.125;
    const double surface_value = static_cast<double>(interior) * f.pixel_area;
    const double perim_value = suma_perim * f.pixel_area;
    f.dorvel = surface_value + perim_value;
    const double pratt = static_cast<double>(interior) + static_cast<double>(sums.perimeter) * 0.5;
    f.pratt = pratt * f.pixel_area;
    f.classic = static_cast<double>(sums.inside) * f.pixel_area;
    f.surface_3d = sums.surface_3d;
    f.index_defined = f.dorvel != 0.0;
    f.index = f.index_defined ? (f.surface_3d - f.dorvel) / f.dorvel * 100 : 0.0;
    return f;
}

// Every figure is a number: relief or a pixel size beyond the range of
// doubles gives none.
inline bool figures_are_finite(const AreaFigures& f)
{
    return std::isfinite(f.classic) && std::isfinite(f.pratt) && std::isfinite(f.dorvel)
        && std::isfinite(f.surface_3d);
}

#endif
