// Cells of a DEM without an elevation: NaN, the infinities and the DEM's
// no-data value when it gives one that is a number. The one rule of both
// front ends, and the text that names it in their messages.
#ifndef ORVANTIS_ELEVATION_GAPS_H
#define ORVANTIS_ELEVATION_GAPS_H

#include "number_text.h"

#include <cmath>
#include <string>

struct ElevationGaps {
    bool has_nodata = false; // the DEM gives a no-data value that is a number
    double nodata = 0.0;

    ElevationGaps() = default;
    ElevationGaps(bool gives_nodata, double value) : has_nodata(gives_nodata && !std::isnan(value)), nodata(value) {}

    bool is_gap(double elevation) const { return !std::isfinite(elevation) || (has_nodata && elevation == nodata); }

    // The no-data value as the messages name it: the DEM's, else NaN.
    std::string nodata_text() const { return has_nodata ? shortest(nodata) : std::string("NaN"); }
};

#endif
