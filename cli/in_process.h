// The command line run from within another program (the Python module):
// its results returned instead of written, and the checks of its figures
// applied to an analysis of inputs that the caller opened.
#ifndef ORVANTIS_CLI_IN_PROCESS_H
#define ORVANTIS_CLI_IN_PROCESS_H

#include "gis.h"
#include "inputs.h"
#include "options.h"
#include "partials.h"
#include "placement.h"
#include "results.h"
#include "zone_analysis.h"

#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace cli {

// A command line that failed in command_line_results: its exit code, and
// the messages it wrote on standard error.
struct CommandLineFailure : std::runtime_error {
    CommandLineFailure(int code, const std::string& messages) : std::runtime_error(messages), exit_code(code) {}
    int exit_code;
};

// Runs the command line `arguments` (without the program's name) in this
// process and returns what it would write on standard output; throws
// CommandLineFailure. Its warnings still go to standard error.
std::string command_line_results(const std::vector<std::string>& arguments);

// The figures of every zone of `analysis` of `inputs`, checked as the
// command line checks them: throws RunError when they must not be used
// (cells without an elevation that the surface needs, no zone, elevations
// beyond the precision or the range of numbers).
RunResults checked_results(const Options& options, const Inputs& inputs, const zones::Analysis& analysis);

// What the results and their checks say of the grid measured.
struct MeasuredGrid {
    int lines = 0;
    int columns = 0;
    double pixel_size = 0.0;     // metres
    std::optional<double> nodata; // the DEM's no-data value
    const GisRun* gis = nullptr; // what GIS inputs add to the results, when there are any
    // The band's no-data value when converted elevations hold NaN in its place.
    std::optional<double> stored_nodata;
    // Where the grid lies on the map, for the map coordinates of the messages.
    std::optional<raster::Geotransform> placement;
};

// The same for a grid of which only these numbers are known; `team`, a
// run's team, shares out the work over many zones (null for a team of its
// own).
RunResults checked_results(const Options& options, const MeasuredGrid& grid, const zones::Analysis& analysis,
                           WorkerTeam* team = nullptr);

// Partials added into one; throws RunError, naming the partials at fault,
// when they are of different grids or windows of theirs overlap.
Partial merged_partial(std::vector<Partial>&& partials);

// The figures of merged partials, checked as a run's are, once the windows
// are checked to cover the grid; throws RunError.
RunResults merged_results(const Partial& total);

} // namespace cli

#endif
