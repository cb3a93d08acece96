// The options of the command line and their parsing.
//
// Each group of options is added by its own function, so that a new option
// is one line in one of them and one field here.
#ifndef ORVANTIS_CLI_OPTIONS_H
#define ORVANTIS_CLI_OPTIONS_H

#include "gis_options.h"
#include "grid_type.h"
#include "raw_samples.h"

#include <array>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

namespace CLI {
class Validator;
}

namespace cli {

// The check of an option that names an output: an empty name, as a script's
// unset variable gives, would otherwise write nothing without a word.
const CLI::Validator& output_name();

// `partial`: the exact partial results of a window, for `merge` (partials.h).
enum class OutputFormat { text, json, csv, partial };

// How the progress of a run is shown on standard error.
enum class ProgressForm {
    bar,  // a bar, when standard error is a terminal
    json, // JSON lines, always
    none,
};

// The unit of a raw DEM's samples.
using raster::SampleUnit; // raw_samples.h

struct Options {
    // Inputs.
    std::string dem_path;
    std::string mask_path;
    std::optional<double> pixel_size; // metres
    SampleUnit unit = SampleUnit::metres;
    std::optional<int> lines;         // size of a raw raster without a descriptor
    std::optional<int> columns;
    // --window ROW COLUMN LINES COLUMNS: only these pixels are measured.
    std::optional<std::array<int, 4>> window;

    // What is measured and what is written.
    bool zones = false;
    bool partition = false;           // with zones: the zones as the parts of their union
    OutputFormat format = OutputFormat::text;
    std::string report_path;          // empty: no report
    std::string surface_grid_path;    // empty: no surface grid
    std::string ratio_grid_path;      // empty: no ratio grid
    std::optional<GridType> grid_type; // of both grids; unset: Float64

    // How the run goes.
    int threads = 0;                  // 0: one per hardware thread
    ProgressForm progress = ProgressForm::bar; // --quiet: none

    // The GIS formats.
    GisOptions gis;
};

// What parsing gave: options to run, or an exit code (0 after --help or
// --version, 2 after a usage error) once the message has been written.
struct ParsedCommandLine {
    std::optional<Options> options;
    int exit_code = 0;
};

ParsedCommandLine parse_command_line(int argc, const char* const* argv, std::ostream& out, std::ostream& err);

// `orvantis_gauge merge PARTIAL...`: partial results added into the figures.
struct MergeOptions {
    std::vector<std::string> partial_paths;
    OutputFormat format = OutputFormat::text;
    std::string report_path;
};

struct ParsedMergeCommandLine {
    std::optional<MergeOptions> options;
    int exit_code = 0;
};

// Whether `argv` is a merge: its first word `merge` (or `--merge`).
bool is_merge_command_line(int argc, const char* const* argv);

ParsedMergeCommandLine parse_merge_command_line(int argc, const char* const* argv, std::ostream& out,
                                                std::ostream& err);

// Writes a usage error and the hint to --help.
void write_usage_error(std::ostream& err, const std::string& message);

// `text` for a message on standard error: control bytes (a file name may
// hold a line break or an escape sequence) as \n, \r, \t or \xHH, so that
// a message is one line that changes nothing on the terminal.
std::string printable(std::string_view text);

// Writes "orvantis_gauge: " and `message`, printable, as one line.
void write_message(std::ostream& err, std::string_view message);

inline constexpr int exit_success = 0;
inline constexpr int exit_run_failed = 1;
inline constexpr int exit_usage = 2;

} // namespace cli

#endif
