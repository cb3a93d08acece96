// The options of the command line, parsed with CLI11.
#include "options.h"

#include "gis.h"

#include <CLI/CLI.hpp>

#include <cmath>
#include <limits>
#include <utility>
#include <vector>

#ifndef ORVANTIS_VERSION
// Stands in when the build defines no version, so that --version still has a line to print:
// "orvantis_gauge unknown".
#define ORVANTIS_VERSION "unknown"
#endif

namespace cli {

namespace {

// Names the program in the help, the version text and every message. The texts of `example` and of
// the --format help spell the name out themselves, so a new name has to be changed there too.
const char* const program_name = "orvantis_gauge";

// A length in metres: a number above 0 that is finite, whose pixel area (and
// its sixteenth, the smallest square the triangles take) is a normal double,
// and whose areas stay finite for any count of pixels (2^64).
const CLI::Validator positive_length(
    [](const std::string& word) {
        double value = 0.0;
        // The conversion comes first, so `value` is judged only once the word has been read as a
        // number. CLI11 takes a returned text that is not empty as the refusal.
        if (!CLI::detail::lexical_cast(word, value) || !std::isfinite(value) || !(value > 0.0))
            return "must be a positive number of metres, found " + word;
        const double area = value * value;
        // A side of 1e-160 gives an area of 1e-320, below the normal doubles, and is refused by
        // the first test. A side of 1e150 gives 1e300, finite but above the largest double divided
        // by 2^64 (about 9.7e288), and is refused by the second. A square that overflows to
        // infinity is not normal either.
        if (!std::isnormal(area / 16.0) || area > std::numeric_limits<double>::max() / 0x1p64)
            return "must be a pixel side whose area the surfaces can hold (from 1e-153 to 1e144 m), found " + word;
        return std::string();
    },
    "METRES");

// The values an option takes, by name.
template <typename Value>
using Names = std::vector<std::pair<std::string, Value>>;

// Each of these tables serves both the check of its option and the lookup in named_value. The
// words shown by option_text are separate literals, so a name added here must be added there as
// well.
const Names<SampleUnit> sample_units{{"m", SampleUnit::metres},
                                     {"dm", SampleUnit::decimetres},
                                     {"cm", SampleUnit::centimetres},
                                     {"mm", SampleUnit::millimetres}};
// Shared by a run and a merge through add_results_options, so a format added here is accepted by
// both.
const Names<OutputFormat> output_formats{{"text", OutputFormat::text},
                                         {"json", OutputFormat::json},
                                         {"csv", OutputFormat::csv},
                                         {"partial", OutputFormat::partial}};
const Names<GridType> grid_types{{"float64", GridType::float64}, {"float32", GridType::float32}};
const Names<ProgressForm> progress_forms{
    {"bar", ProgressForm::bar}, {"json", ProgressForm::json}, {"none", ProgressForm::none}};

template <typename Value>
std::vector<std::string> names_of(const Names<Value>& names)
{
    // The names keep the order of the table; the values are dropped, since the check compares
    // words alone.
    std::vector<std::string> words;
    for (const auto& [word, value] : names)
        words.push_back(word);
    return words;
}

// The value of a name that the option's check has accepted.
template <typename Value>
Value named_value(const Names<Value>& names, const std::string& word)
{
    for (const auto& [name, value] : names)
        if (name == word)
            return value;
    // CLI11 runs an option's check before its callback, so a word from the command line has
    // matched above. The first entry only gives the function a result on every path, and needs a
    // table that is not empty.
    return names.front().second;
}

// The app keeps references to the fields of `options`, and the callbacks hold a reference to
// `options` itself, so the caller's object must outlive the parsing.
void add_input_options(CLI::App& app, Options& options)
{
    // CLI11 fills positional arguments in the order they were added: DEM has to come before MASK
    // for "dem.asc zone.asc" to put dem.asc in dem_path.
    app.add_option("DEM", options.dem_path,
                   "the DEM: NAME.asc (ASCII grid), NAME_m2.raw or NAME_m4.raw (raw 16-bit unsigned or 32-bit "
                   "signed samples, little-endian, with the descriptor NAME_m2.txt or NAME_m4.txt beside it), or any "
                   "raster GDAL reads (GeoTIFF .tif, VRT, Erdas .img, ...; --formats lists them)")
        ->required();
    app.add_option("MASK", options.mask_path,
                   "the mask, of the DEM's size: NAME.asc (ASCII grid), NAME.raw (bytes, with the descriptor NAME.txt "
                   "beside it) or NAME.bmp (8-bit or 24-bit BMP), or any raster or polygon layer GDAL reads "
                   "(GeoTIFF, GeoPackage, Shapefile, GeoJSON, ...)")
        ->required();
    // The field is an optional that stays empty when the option is absent, which keeps "not given"
    // apart from any length.
    app.add_option("--pixel-size", options.pixel_size,
                   "side of a pixel in metres; needed by a raw DEM whose descriptor gives none, and overrides "
                   "the pixel size of the files")
        ->check(positive_length)
        ->option_text("METRES");
    // The callback runs only when --unit is given; otherwise the default of the field, metres,
    // stands. For "dm" the check finds the word in sample_units, then named_value turns it into
    // SampleUnit::decimetres.
    app.add_option_function<std::string>(
           "--unit", [&options](const std::string& word) { options.unit = named_value(sample_units, word); },
           "unit of the samples of a raw DEM (default m)")
        ->check(CLI::IsMember(names_of(sample_units)))
        ->option_text("m|dm|cm|mm");
    app.add_option("--lines", options.lines, "number of lines of a raw raster without a descriptor")
        ->check(CLI::PositiveNumber)
        ->option_text("N");
    app.add_option("--columns", options.columns, "number of columns of a raw raster without a descriptor")
        ->check(CLI::PositiveNumber)
        ->option_text("N");
}

// --format and --report, of a run and of a merge.
void add_results_options(CLI::App& app, OutputFormat& format, std::string& report_path, const char* format_help)
{
    // The callback keeps a reference to the caller's `format`, which must still exist when the app
    // parses. The help text is a parameter because "partial" means a window's results in a run and
    // the merged ones in a merge.
    app.add_option_function<std::string>(
           "--format", [&format](const std::string& word) { format = named_value(output_formats, word); }, format_help)
        ->check(CLI::IsMember(names_of(output_formats)))
        ->option_text("text|json|csv|partial");
    app.add_option("--report", report_path, "also write the results as a report to FILE")
        ->check(output_name())
        ->option_text("FILE");
}

void add_output_options(CLI::App& app, Options& options)
{
    app.add_flag("--zones", options.zones,
                 "measure every distinct mask value other than 0 as a zone of its own, one result per zone in "
                 "ascending order of value (without it the area is the pixels of value 1)");
    app.add_flag("--partition", options.partition,
                 "with --zones: measure the zones as the parts of their union, every pixel classified and its "
                 "triangles selected as a pixel of the union, so that the zones add up to the union, given last "
                 "as zone \"union\"; each zone also counts its boundary_pixels");
    add_results_options(app, options.format, options.report_path,
                        "format of the results on standard output (default text; partial: the exact partial "
                        "results, for orvantis_gauge merge)");
    // expected(4) makes CLI11 refuse any other count before the callback runs, which is what lets
    // it index numbers[0] to numbers[3]. It also ends the list, so a DEM named after the four
    // numbers is not taken for a fifth. Both "0,0,200,382" and "0 0 200 382" give row 0, column 0,
    // 200 lines and 382 columns.
    app.add_option_function<std::vector<int>>(
           "--window",
           [&options](const std::vector<int>& numbers) {
               options.window = std::array<int, 4>{numbers[0], numbers[1], numbers[2], numbers[3]};
           },
           "measure only the pixels of this window of the DEM: its first row and column (counted from 0), lines "
           "and columns, four numbers after commas or spaces (the rows and columns around it that the rules need "
           "are read too); with --format partial, for orvantis_gauge merge")
        ->expected(4)
        ->delimiter(',')
        ->check(CLI::NonNegativeNumber)
        ->option_text("ROW,COLUMN,LINES,COLUMNS");
    // An empty path in Options means that no grid is wanted, so output_name() refuses an empty
    // name given on purpose or by accident instead of letting it pass for an absent option.
    app.add_option("--surface-grid", options.surface_grid_path,
                   "write the three-dimensional surface of every pixel (m2) to FILE.asc, an ASCII grid of the "
                   "DEM's size, NODATA_value -9999 outside every zone, or FILE.tif, a GeoTIFF on the DEM's grid")
        ->check(output_name())
        ->option_text("FILE.asc|FILE.tif");
    app.add_option("--ratio-grid", options.ratio_grid_path,
                   "write the surface ratio of every pixel (its three-dimensional surface / the map area of its "
                   "triangles) to FILE, as --surface-grid, NODATA_value -9999 where a pixel has no triangle")
        ->check(output_name())
        ->option_text("FILE.asc");
    // grid_type is set only here, so an unset field tells that the user asked for no type, which
    // is not the same as asking for float64.
    app.add_option_function<std::string>(
           "--grid-type", [&options](const std::string& word) { options.grid_type = named_value(grid_types, word); },
           "type of the values of --surface-grid and --ratio-grid: float64 (the default, every digit) or "
           "float32 (for viewers that read grids as single floats)")
        ->check(CLI::IsMember(names_of(grid_types)))
        ->option_text("TYPE");
}

void add_run_options(CLI::App& app, Options& options)
{
    // The range starts at 1 because 0 is the field's own default, one thread per processor, and is
    // reached by leaving the option out.
    app.add_option("--threads", options.threads, "number of threads (default one per processor the run may use)")
        ->check(CLI::Range(1, 1024))
        ->option_text("N");
    app.add_option_function<std::string>(
           "--progress", [&options](const std::string& word) { options.progress = named_value(progress_forms, word); },
           "progress on standard error: a bar when it is a terminal (bar, the default), one JSON line per percent "
           "reached, {\"event\":\"progress\",\"percent\":P,\"rows_done\":R,\"rows_total\":T} (json), or none")
        ->check(CLI::IsMember(names_of(progress_forms)))
        ->option_text("bar|json|none");
    // Writes the same field as --progress; parse_command_line refuses the two together.
    app.add_flag_callback(
        "--quiet", [&options] { options.progress = ProgressForm::none; },
        "no progress on standard error (--progress none)");
    // The text is put together while the options are being added, so gis_formats_version() runs on
    // every parse, not just for --version.
    app.set_version_flag("--version", std::string(program_name) + " " + ORVANTIS_VERSION + "\n" + gis_formats_version());
}

const char* const description =
    "Measures the surface of the masked area of a DEM: planimetric surfaces (classic, Pratt, Dorvel), the "
    "three-dimensional surface (eight triangles per pixel) and the roughness index. Without arguments the program "
    "asks for its inputs in a dialogue instead. The three-dimensional surfaces of the command line are correctly "
    "rounded sums of the pixels' surfaces, the same for every number of threads.";

// Printed below the options by --help. The exit codes listed at its end must agree with the exit_
// constants of options.h.
const char* const example =
    "Examples:\n"
    "  orvantis_gauge dem.asc zone.asc\n"
    "  orvantis_gauge --zones --format csv --surface-grid surface.asc dem.asc zones.asc > zones.csv\n"
    "  orvantis_gauge --zones --partition --format csv --ratio-grid ratio.asc dem.asc catchments.asc\n"
    "  orvantis_gauge --pixel-size 75 --unit dm --format json dem_m2.raw zone.bmp\n"
    "  orvantis_gauge --window 0 0 200 382 --format partial dem.asc zone.asc > top.json\n"
    "  orvantis_gauge merge --format json top.json bottom.json\n\n"
    "  orvantis_gauge --formats                 (the GIS formats this build reads and writes)\n\n"
    "Exit codes: 0 success, 1 the run could not be done, 2 a usage error.";

const char* const merge_description =
    "Adds partial results (--window ... --format partial) into the figures of the whole grid, the same to the last "
    "bit as one run over it. The partials must be of one grid and their windows must cover it without overlapping.";

} // namespace

const CLI::Validator& output_name()
{
    // Built on the first call and kept until the program ends, so the returned reference stays
    // valid for every option that uses it.
    static const CLI::Validator check(
        [](const std::string& word) {
            return word.empty() ? std::string("needs a file name, found an empty one") : std::string();
        },
        "");
    return check;
}

std::string printable(std::string_view text)
{
    std::string shown;
    // A lower bound: an escaped byte takes two or four characters, and the string then grows by
    // itself.
    shown.reserve(text.size());
    for (const char c : text) {
        // Where char is signed, the bytes of a UTF-8 name from 0x80 up would be negative and be
        // taken for control bytes. As unsigned they pass the test below and are kept unchanged.
        const auto byte = static_cast<unsigned char>(c);
        if (byte >= 0x20 && byte != 0x7F) {
            shown += c;
        } else if (c == '\n') {
            shown += "\\n";
        } else if (c == '\r') {
            shown += "\\r";
        } else if (c == '\t') {
            shown += "\\t";
        } else {
            static constexpr char hex[] = "0123456789abcdef";
            shown += "\\x";
            // The high four bits, then the low four: an escape byte, 0x1B, gives digits 1 and 11
            // and is shown as \x1b.
            shown += hex[byte >> 4];
            shown += hex[byte & 0xF];
        }
    }
    return shown;
}

void write_message(std::ostream& err, std::string_view message)
{
    // The line end is added after printable(), which would otherwise turn it into a visible \n.
    err << program_name << ": " << printable(message) << '\n';
}

void write_usage_error(std::ostream& err, const std::string& message)
{
    write_message(err, message);
    err << "Run '" << program_name << " --help' for the options.\n";
}

ParsedCommandLine parse_command_line(int argc, const char* const* argv, std::ostream& out, std::ostream& err)
{
    // Declared before `app`, which refers to it, so that it is destroyed after it.
    Options options;
    CLI::App app(description, program_name);
    app.footer(example);
    app.get_formatter()->column_width(30);
    add_input_options(app, options);
    add_output_options(app, options);
    add_run_options(app, options);
    add_gis_options(app, options.gis);
    try {
        // CLI11 reports --help and --version by throwing too. Both types derive from ParseError,
        // so their handlers must come before its own, or a request for help would end as a usage
        // error.
        app.parse(argc, argv);
    } catch (const CLI::CallForHelp&) {
        out << app.help();
        return {std::nullopt, exit_success};
    } catch (const CLI::CallForVersion& version) {
        out << version.what() << '\n';
        return {std::nullopt, exit_success};
    } catch (const CLI::ParseError& error) {
        write_usage_error(err, error.what());
        return {std::nullopt, exit_usage};
    }
    // Checked after the parse because each option is valid alone. Both set options.progress, and
    // without this test one would silently override the other.
    if (app.count("--quiet") > 0 && app.count("--progress") > 0) {
        write_usage_error(err, "--quiet and --progress say different things: give one of them");
        return {std::nullopt, exit_usage};
    }
    // The result holds a copy, independent of the local object that the app and its callbacks
    // refer to.
    return {options, exit_success};
}

bool is_merge_command_line(int argc, const char* const* argv)
{
    // Only the first word counts, and argc is tested before argv[1] is read. A DEM called "merge"
    // given first would start a merge; written "./merge" it is read as a file.
    return argc >= 2 && (std::string(argv[1]) == "merge" || std::string(argv[1]) == "--merge");
}

ParsedMergeCommandLine parse_merge_command_line(int argc, const char* const* argv, std::ostream& out,
                                                std::ostream& err)
{
    MergeOptions options;
    CLI::App app(merge_description, std::string(program_name) + " merge");
    app.add_option("PARTIAL", options.partial_paths, "partial results, each written by --format partial")
        ->required();
    add_results_options(app, options.format, options.report_path,
                        "format of the results on standard output (default text; partial: the merged partial)");
    try {
        // Skips the program's name, so that "merge" stands in the place CLI11 passes over:
        // "orvantis_gauge merge a.json b.json" has argc 4 and is parsed as 3 words, leaving two
        // partials. Needs argc of at least 2, which is_merge_command_line() makes sure of.
        app.parse(argc - 1, argv + 1);
    } catch (const CLI::CallForHelp&) {
        out << app.help();
        return {std::nullopt, exit_success};
    } catch (const CLI::ParseError& error) {
        write_usage_error(err, error.what());
        return {std::nullopt, exit_usage};
    }
    return {options, exit_success};
}

} // namespace cli
