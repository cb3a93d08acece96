// The inputs of a command-line run: the format of each file from its name,
// the sizes of raw rasters, the pixel size, and the row readers opened on
// them.
#ifndef ORVANTIS_CLI_INPUTS_H
#define ORVANTIS_CLI_INPUTS_H

#include "errors.h"
#include "gis.h"
#include "options.h"
#include "row_reader.h"

#include <memory>
#include <stdexcept>
#include <string>

namespace cli {

// `gis`: any other name, read through GDAL in a build that has it.
enum class DemFormat { ascii_grid, raw16, raw32, gis };
enum class MaskFormat { ascii_grid, raw, bmp, gis };

// The format a name gives; throws UsageError for a name that fits none.
DemFormat dem_format_of(const std::string& path);
MaskFormat mask_format_of(const std::string& path);

// The extension of `path` in lower case (".SHP" gives ".shp"), by which GDAL
// tells the formats whatever their case.
std::string extension_in_lower_case(const std::string& path);

// The checks of the names and options that need no file: throws UsageError.
void check_command_line(const Options& options);
void check_merge_command_line(const MergeOptions& options);

struct Inputs {
    std::unique_ptr<raster::RowReader> dem;
    std::unique_ptr<raster::RowReader> mask;
    double pixel_size = 0.0; // metres
    double x_min = 0.0;      // the DEM's lower-left corner (0 0 for raw DEMs)
    double y_min = 0.0;
    std::unique_ptr<GisRun> gis; // the GIS formats' part of the run
};

// Opens both inputs and settles the pixel size; the readers that read
// with several threads take `team`, the run's, when given (it outlives
// them). Throws UsageError, RunError or raster::InputError.
Inputs open_inputs(const Options& options, WorkerTeam* team = nullptr);

} // namespace cli

#endif
