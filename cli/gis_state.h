// What a GisRun keeps between its steps, for gis.cpp and the side of the
// build (gis_gdal.cpp or gis_none.cpp).
#ifndef ORVANTIS_CLI_GIS_STATE_H
#define ORVANTIS_CLI_GIS_STATE_H

#include "gis.h"

#include <string>

namespace gdal_input {
class VectorMaskReader;
}

namespace zones {
class NodataOutsideMask;
}

namespace cli {

struct GisRun::State {
    bool notices_said = false;
    std::string dem_system; // as the outputs name it: an authority code, else WKT; "" for none
    double elevation_metres = 1.0; // metres per unit of a GIS DEM's elevations
    const zones::NodataOutsideMask* nodata_outside = nullptr; // owned by the analysis' mask reader
    const gdal_input::VectorMaskReader* vector_mask = nullptr; // likewise; only with GDAL
};

} // namespace cli

#endif
