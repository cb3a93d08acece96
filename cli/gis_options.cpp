// The options of the GIS formats (see gis_options.h).
#include "gis_options.h"

#include "options.h"

#include <CLI/CLI.hpp>

namespace cli {

// Binds command-line options to the fields of a GisOptions through CLI11. Nothing is parsed here:
// the parser keeps references to the fields and fills them when it later parses, so `options` must
// outlive that parse. An option that is not given leaves the default of its field. The checks
// attached here look at one word by itself, before it is stored; rules that join several options
// belong to check_command_line.
void add_gis_options(CLI::App& app, GisOptions& options)
{
    // Shown apart in the help: what names other than the dialogue's formats bring.
    const std::string group = "GIS formats: a DEM or mask of another name is read through GDAL (GeoTIFF, VRT, ... "
                              "rasters; GeoPackage, Shapefile, GeoJSON, ... polygons), as is a surface grid not "
                              "named .asc (.tif: a tiled, compressed GeoTIFF)";
    app.add_option("--band", options.band, "band of a DEM read through GDAL (default 1)")
        ->check(CLI::Validator(
            [](const std::string& word) {
                // CLI11 takes an empty string as acceptance and any other text as the error. The
                // word must hold digits only, and one of them other than 0: "12" passes, while
                // "0", "00", "-1" and "1.5" are refused.
                return word.find_first_not_of("0123456789") == std::string::npos && word.find_first_not_of('0') != std::string::npos
                           ? std::string()
                           : "bands are counted from 1, found " + word;
            },
            "N"))
        ->option_text("N")
        ->group(group);
    // Without the option z_unit stays empty, which is not the same as "m": empty leaves the choice
    // to the band's own unit type.
    app.add_option("--z-unit", options.z_unit,
                   "unit of the elevations of a DEM read through GDAL (default the band's unit type when it names "
                   "feet or metres, else metres; feet are converted by 0.3048)")
        ->check(CLI::IsMember({"m", "dm", "cm", "mm", "ft", "us-ft"}))
        ->option_text("m|dm|cm|mm|ft|us-ft")
        ->group(group);
    app.add_option_function<std::string>(
           "--nodata",
           [&options](const std::string& word) {
               // The membership check has run by now, so a word other than "outside" can only be
               // "stop". A third rule would need its own case here as well as its word in the list
               // below.
               options.nodata = word == "outside" ? NodataRule::outside : NodataRule::stop;
           },
           "a DEM cell without an elevation stops the run where the area needs it (stop, the default) or is "
           "taken out of the area with the pixels next to it (outside; the results say how many pixels)")
        ->check(CLI::IsMember({"stop", "outside"}))
        ->option_text("stop|outside")
        ->group(group);
    // Left out of the GIS group, because open_inputs applies the rule to a mask of any format, not
    // only to those read through GDAL.
    app.add_option_function<std::string>(
           "--border",
           [&options](const std::string& word) {
               options.border = word == "outside" ? BorderRule::outside : BorderRule::inside;
           },
           "pixels of a zone on the image's outermost rows and columns, which have no three-dimensional surface, "
           "count in its planimetric surfaces (inside, the default, with a warning) or are taken out of every zone "
           "(outside)")
        ->check(CLI::IsMember({"inside", "outside"}))
        ->option_text("inside|outside");
    app.add_option("--layer", options.layer, "layer of a vector mask (default the first)")
        ->option_text("NAME")
        ->group(group);
    app.add_option("--zone-field", options.zone_field,
                   "with --zones and a vector mask: the field whose values name the zones (default the feature id); "
                   "features that share a value form one zone")
        ->option_text("NAME")
        ->group(group);
    // An empty path stands for no layer, and check_command_line tests for it when it refuses other
    // outputs beside --format partial. The same holds for --preview.
    app.add_option("--zones-out", options.zones_out_path,
                   "with a vector mask: write its features with their zone's figures to FILE (GeoPackage, "
                   "Shapefile or GeoJSON, from the extension)")
        ->check(output_name())
        ->option_text("FILE")
        ->group(group);
    app.add_option("--preview", options.preview_path,
                   "draw a quick-look map of the run to FILE.png: the DEM's hillshade, the roughness of each pixel "
                   "(its three-dimensional surface over its map area) with a legend, the zones' outlines and names, "
                   "and the figures of the area or of the largest zones")
        ->check(output_name())
        ->option_text("FILE.png")
        ->group(group);
}

} // namespace cli
