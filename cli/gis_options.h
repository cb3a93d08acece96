// The options of the GIS formats read and written through GDAL: the band
// of a raster DEM, its elevation unit, the rule for its no-data cells, the
// layer and zone field of a vector mask, and the layer of zones written back.
#ifndef ORVANTIS_CLI_GIS_OPTIONS_H
#define ORVANTIS_CLI_GIS_OPTIONS_H

#include <string>

namespace CLI {
class App;
}

namespace cli {

// What a DEM cell without an elevation does to a run.
enum class NodataRule {
    stop,    // the run stops when a selected triangle needs it
    outside, // the pixel is taken out of the area
};

// What a zone's pixels on the image's outermost rows and columns do.
enum class BorderRule {
    inside,  // they count in the planimetric surfaces, with no 3-D surface (a warning says so)
    outside, // they are taken out of every zone
};

struct GisOptions {
    int band = 1;               // band of a DEM read through GDAL
    std::string z_unit;         // empty: the band's unit type, else metres
    NodataRule nodata = NodataRule::stop;
    BorderRule border = BorderRule::inside;
    std::string layer;          // layer of a vector mask; empty for the first
    std::string zone_field;     // field naming the zones of a vector mask; empty for the feature id
    std::string zones_out_path; // the vector mask's features with their figures; empty for none
    std::string preview_path;   // --preview FILE.png; empty for none
};

void add_gis_options(CLI::App& app, GisOptions& options);

} // namespace cli

#endif
