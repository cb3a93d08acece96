// The command-line program: parse, open the inputs, measure every zone in
// one pass, write the outputs. Every failure ends here, in one place, with
// its exit code and its message on standard error.
#include "command_line.h"
#include "number_text.h"

#include "WORKERS.h"
#include "elevation_gaps.h"
#include "gis.h"
#include "in_process.h"
#include "inputs.h"
#include "options.h"
#include "output_file.h"
#include "platform.h"
#include "outputs.h"
#include "partials.h"
#include "progress.h"
#include "results.h"
#include "results_text.h"
#include "run_outputs.h"
#include "shared_work.h"
#include "window_rows.h"
#include "zone_analysis.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <iostream>
#include <new>
#include <optional>
#include <string_view>
#include <sstream>

namespace cli {

namespace {

void write_run_error(std::ostream& err, const std::string& message)
{
    write_message(err, message);
}

// What the results say of the run, without the zones.
RunResults results_without_zones(const Options& options, const MeasuredGrid& grid)
{
    RunResults run;
    run.dem_path = options.dem_path;
    run.mask_path = options.mask_path;
    run.lines = grid.lines;
    run.columns = grid.columns;
    run.pixel_size = grid.pixel_size;
    run.zones = options.zones;
    return run;
}

// The figures of every zone, in ascending order of value; `team` maps the
// pages of many.
RunResults results_of(const Options& options, const MeasuredGrid& grid, const zones::Analysis& analysis,
                      WorkerTeam& team)
{
    RunResults run = results_without_zones(options, grid);
    // A partition: each zone's boundary, and the union after the zones.
    // The pages of a million zones are mapped on the team first; then each
    // zone is made and moved into its place, rather than made empty and filled.
    const std::vector<zones::ZoneResult>& measured = analysis.zones;
    run.results.reserve(measured.size() + (analysis.zone_union ? 1 : 0));
    map_pages_on(team, run.results.data(), run.results.capacity() * sizeof(ZoneFigures));
    for (const zones::ZoneResult& zone : measured)
        run.results.push_back({ZoneValue::number(zone.value), zone.sums, figures_of(zone.sums, grid.pixel_size),
                               std::nullopt, std::nullopt,
                               analysis.zone_union ? std::optional<long long>(zone.boundary_pixels) : std::nullopt,
                               std::nullopt});
    if (grid.gis != nullptr)
        grid.gis->complete(run);
    if (analysis.zone_union && !run.results.empty()) {
        const zones::ZoneResult& zone_union = *analysis.zone_union;
        run.results.push_back({ZoneValue::label("union"), zone_union.sums,
                               figures_of(zone_union.sums, grid.pixel_size), {}, {},
                               zone_union.boundary_pixels, {}});
    }
    return run;
}

// The no-data value as the messages name it: the band's own when its
// converted elevations hold NaN in its place.
std::string nodata_text(const MeasuredGrid& grid)
{
    if (!grid.nodata && grid.stored_nodata)
        return number_text(*grid.stored_nodata);
    return ElevationGaps(grid.nodata.has_value(), grid.nodata.value_or(0.0)).nodata_text();
}

// The map coordinates of a cell's centre, after its row and column, when
// the grid lies on the map: where to look for it in a GIS.
std::string cell_centre_text(const MeasuredGrid& grid, long long row, long long column)
{
    if (!grid.placement)
        return "";
    const raster::Geotransform& g = *grid.placement;
    const double across = static_cast<double>(column) + 0.5;
    const double down = static_cast<double>(row) + 0.5;
    const double x = g[0] + across * g[1] + down * g[2];
    const double y = g[3] + across * g[4] + down * g[5];
    if (!std::isfinite(x) || !std::isfinite(y))
        return "";
    return " (its centre at x " + number_text(x) + ", y " + number_text(y) + ")";
}

// What the mask covers, for the messages: "the area" or "every zone".
std::string mask_part(const Options& options)
{
    return options.zones ? "every zone of the mask " + options.mask_path : "the area of the mask " + options.mask_path;
}

// The pixels of the area, every zone's together.
long long area_pixels(const zones::Analysis& analysis)
{
    long long pixels = 0;
    for (const zones::ZoneResult& zone : analysis.zones)
        pixels += zone.sums.inside;
    return pixels;
}

// A mask that lies wholly on the DEM's gaps is most often the mask of
// another DEM, or of another part of it: say so rather than name one cell.
void require_elevations_in_area(const Options& options, const MeasuredGrid& grid, const zones::Analysis& analysis)
{
    const long long pixels = area_pixels(analysis);
    if (pixels == 0 || analysis.missing.in_area < pixels)
        return;
    throw RunError("the DEM " + options.dem_path + " has no elevation at any of the " + pixel_count(pixels) + " of "
                   + mask_part(options) + " (no-data value " + nodata_text(grid)
                   + "): the mask lies wholly on the DEM's gaps; check that it is the mask of this DEM");
}

// --nodata outside took out every pixel of the mask.
void require_pixels_left(const Options& options, const MeasuredGrid& grid)
{
    const long long taken = grid.gis != nullptr ? grid.gis->nodata_taken_out() : 0;
    if (taken == 0)
        return;
    const std::string all_taken = taken == 1 ? "the one pixel" : "every one of the " + pixel_count(taken);
    throw RunError("--nodata outside took out " + all_taken + " of " + mask_part(options)
                   + ", all on or next to cells of the DEM " + options.dem_path
                   + " without an elevation (no-data value " + nodata_text(grid) + "): nothing is left to measure");
}

// What the checks after a run read of every zone: whether its figures are
// within the range of doubles, and whether it has pixels on the image's
// border. Looked through once, in pieces on the team, a million zones being
// hundreds of megabytes. `zones` is a run's list or the MeasuredZones that
// make it.
struct ZonesSurvey {
    bool all_finite = true;
    std::size_t on_border = 0;              // zones with border pixels
    std::vector<std::size_t> first_on_border; // the first five of them, in order
};

constexpr std::size_t border_zones_named = 5;

template <typename Zones>
ZonesSurvey survey_of(const Zones& zones, WorkerTeam& team)
{
    // The first zones on the border of each piece kept: the first five of
    // all are among them, in order.
    const std::size_t pieces = pieces_of(zones.size());
    std::vector<char> finite(pieces, 1);
    std::vector<std::size_t> count_of(pieces, 0);
    std::vector<std::vector<std::size_t>> first_of(pieces);
    in_pieces(team, zones.size(), [&](std::size_t piece, std::size_t first, std::size_t end) {
        // Counted here and stored once: the pieces' flags share cache lines.
        bool all_finite = true;
        std::size_t on_border = 0;
        for (std::size_t k = first; k < end; ++k) {
            const auto& zone = zones[k]; // a MeasuredZones makes it
            all_finite = all_finite && figures_are_finite(zone.figures);
            if (zone.sums.border > 0 && ++on_border <= border_zones_named)
                first_of[piece].push_back(k);
        }
        finite[piece] = all_finite ? 1 : 0;
        count_of[piece] = on_border;
    });
    ZonesSurvey survey;
    survey.all_finite = std::all_of(finite.begin(), finite.end(), [](char piece) { return piece != 0; });
    for (std::size_t piece = 0; piece < pieces; ++piece) {
        survey.on_border += count_of[piece];
        for (const std::size_t k : first_of[piece])
            if (survey.first_on_border.size() < border_zones_named)
                survey.first_on_border.push_back(k);
    }
    return survey;
}

template <typename Zones>
void require_usable(const Options& options, const MeasuredGrid& grid, const zones::Analysis& analysis,
                    const Zones& zones, const ZonesSurvey& survey)
{
    const zones::MissingElevations& missing = analysis.missing;
    if (missing.count > 0) {
        require_elevations_in_area(options, grid, analysis);
        throw RunError(missing_elevations_stop(options.dem_path, missing.count, nodata_text(grid), missing.first_row,
                                               missing.first_column,
                                               cell_centre_text(grid, missing.first_row, missing.first_column)));
    }
    // A mask without its area is most often one whose area has another value
    // (255, as image editors paint it): no figure of it would mean anything.
    bool no_pixel = true;
    for (std::size_t k = 0; k < zones.size() && no_pixel; ++k)
        no_pixel = zones[k].sums.inside == 0;
    if (no_pixel)
        require_pixels_left(options, grid);
    if (no_pixel && grid.gis != nullptr && !grid.gis->no_pixel_reason().empty())
        throw RunError(grid.gis->no_pixel_reason());
    if (no_pixel)
        throw RunError(options.zones ? "the mask " + options.mask_path
                                           + " holds no zone: every pixel is 0 or no whole number"
                                     : no_area_stop(options.mask_path)
                                           + " (--zones measures every value other than 0)");
    const zones::PrecisionLoss& loss = analysis.precision_loss;
    if (loss.found)
        throw RunError(surface_below_map_area_stop(options.dem_path, loss.first_row, loss.first_column));
    if (!survey.all_finite)
        throw RunError(figures_beyond_range_stop(options.dem_path, number_text(grid.pixel_size)));
}

// Pixels of a zone on the image's border count in its planimetric surfaces
// but add no three-dimensional surface: its index comes out too low.
template <typename Zones>
void warn_of_border_pixels(const RunResults& results, const Zones& all, const ZonesSurvey& survey)
{
    const std::size_t zones = survey.on_border;
    std::string named;
    std::size_t named_zones = 0;
    for (const std::size_t k : survey.first_on_border)
        named += (++named_zones > 1 ? ", " : "") + all[k].zone.text() + " (" + pixel_count(all[k].sums.border) + ")";
    if (zones == 0)
        return;
    if (zones > border_zones_named)
        named += " and " + std::to_string(zones - border_zones_named) + " more";
    const std::string which = results.zones ? (zones == 1 ? "zone " : "zones ") + named
                                            : "the area (" + pixel_count(all[0].sums.border) + ")";
    std::fprintf(stderr,
                 "orvantis_gauge: warning: %s on the image's outermost rows and columns, whose pixels have no "
                 "three-dimensional surface: the roughness index comes out too low there (--border outside takes "
                 "those pixels out)\n",
                 which.c_str());
}

std::string progress_label(const Options& options)
{
    return "Measuring " + std::filesystem::path(options.dem_path).filename().string();
}

// The DEM's no-data value, when it is a number.
std::optional<double> nodata_of(const raster::RasterInfo& dem)
{
    const ElevationGaps gaps(dem.has_nodata, dem.nodata);
    return gaps.has_nodata ? std::optional<double>(gaps.nodata) : std::nullopt;
}

// Where the DEM lies on the map: its geotransform, or an ASCII grid's corner
// and a usable cell size.
std::optional<raster::Geotransform> placement_for_messages(const raster::RasterInfo& dem)
{
    const std::optional<raster::Geotransform> grid = raster::placement_of(dem);
    if (!grid || !std::isfinite((*grid)[1]) || !std::isfinite((*grid)[5]) || (*grid)[1] == 0.0 || (*grid)[5] == 0.0)
        return std::nullopt;
    return grid;
}

// Where the grid of partials lies: its geotransform, or an ASCII DEM's
// corner with the pixel size, as the whole run places it.
std::optional<raster::Geotransform> placement_of_partial(const Partial& total)
{
    const PartialGrid& grid = total.grid;
    if (grid.geotransform || dem_format_of(total.dem_path) != DemFormat::ascii_grid)
        return grid.geotransform;
    raster::RasterInfo info;
    info.rows = grid.lines;
    info.columns = grid.columns;
    info.has_cell_size = true;
    info.cell_size = grid.pixel_size;
    info.x_min = grid.corner[0];
    info.y_min = grid.corner[1];
    return placement_for_messages(info);
}

MeasuredGrid measured_grid(const raster::RasterInfo& dem, double pixel_size, const GisRun* gis)
{
    MeasuredGrid grid{dem.rows, dem.columns, pixel_size, nodata_of(dem), gis, {}, {}};
    if (dem.has_stored_nodata && !std::isnan(dem.stored_nodata))
        grid.stored_nodata = dem.stored_nodata;
    grid.placement = placement_for_messages(dem);
    return grid;
}

// A --window of the grid `dem`: the pixels that count, and the rectangle
// read, which holds them and two rows and columns of halo on each side
// where the grid goes on.
struct ReadWindow {
    zones::Rectangle counted; // in pixels of the grid
    zones::Rectangle read;
};

ReadWindow read_window(const Options& options, const raster::RasterInfo& dem)
{
    if (!options.window)
        return {{0, 0, dem.rows, dem.columns}, {0, 0, dem.rows, dem.columns}};
    const auto [row, column, lines, columns] = *options.window;
    if (static_cast<long long>(row) + lines > dem.rows || static_cast<long long>(column) + columns > dem.columns)
        throw RunError("--window " + std::to_string(row) + " " + std::to_string(column) + " " + std::to_string(lines)
                       + " " + std::to_string(columns) + " reaches beyond the DEM " + options.dem_path + ", of "
                       + std::to_string(dem.rows) + " lines and " + std::to_string(dem.columns)
                       + " columns (rows and columns are counted from 0)");
    constexpr int halo = 2;
    const int first_row = std::max(0, row - halo);
    const int first_column = std::max(0, column - halo);
    const int end_row = std::min(dem.rows, row + lines + halo);
    const int end_column = std::min(dem.columns, column + columns + halo);
    return {{row, column, lines, columns}, {first_row, first_column, end_row - first_row, end_column - first_column}};
}

// Positions found in the window read, in pixels of the grid.
void to_grid_positions(zones::Analysis& analysis, const zones::Rectangle& read)
{
    if (analysis.missing.count > 0) {
        analysis.missing.first_row += read.first_row;
        analysis.missing.first_column += read.first_column;
    }
    if (analysis.precision_loss.found) {
        analysis.precision_loss.first_row += read.first_row;
        analysis.precision_loss.first_column += read.first_column;
    }
    if (analysis.not_whole.count > 0) {
        analysis.not_whole.first_row += read.first_row;
        analysis.not_whole.first_column += read.first_column;
    }
}

// Mask values that --zones leaves out, said: a floating-point mask's 1.5 is in no zone.
void warn_of_values_in_no_zone(const Options& options, const zones::NotWholeValues& not_whole)
{
    if (not_whole.count == 0)
        return;
    write_message(std::cerr, "warning: the mask " + options.mask_path + " has " + pixel_count(not_whole.count)
                                 + " whose values are no whole number, the first " + number_text(not_whole.first_value)
                                 + " at row " + std::to_string(not_whole.first_row + 1) + ", column "
                                 + std::to_string(not_whole.first_column + 1)
                                 + ": they are in no zone (--zones takes whole numbers as zones)");
}

// The partial results of a window, refused when the mask's figures need
// more than a partial keeps.
std::string partial_of(const Options& options, const Inputs& inputs, const MeasuredGrid& grid,
                       const raster::RasterInfo& dem, const ReadWindow& window, zones::Analysis&& analysis,
                       WorkerTeam& team)
{
    const RunResults probe = results_of(options, grid, analysis, team);
    for (const ZoneFigures& zone : probe.results)
        if (!zone.zone.is_number() || zone.taken_by_later || zone.nodata_outside)
            throw RunError("--format partial keeps the mask's values and the figures only: the zones of a vector "
                           "mask and the counts of --nodata outside are not kept. Burn the polygons into a raster "
                           "mask first (gdal_rasterize), and fill the DEM's gaps, to measure by windows");
    Partial partial;
    partial.dem_path = options.dem_path;
    partial.mask_path = options.mask_path;
    partial.grid = {grid.lines, grid.columns, grid.pixel_size, {inputs.x_min, inputs.y_min},
                    dem.georeferenced ? std::optional(dem.geotransform) : std::nullopt, grid.nodata, options.zones,
                    probe.crs};
    partial.windows.push_back({window.counted, options.dem_path});
    partial.analysis = std::move(analysis);
    return partial_json(partial);
}

// Measures, writes the files, hands the results for standard output to
// `deliver` and then names the files; throws on any failure.
void run(const Options& options, const ResultsDelivery& deliver)
{
    set_worker_count(options.threads);
    // One team for the run, shared by the readers and the analysis; made
    // first, so that it outlives both.
    WorkerTeam team(worker_count());
    Inputs inputs = open_inputs(options, &team);
    RunOutputs outputs(options, inputs);
    const raster::RasterInfo dem_info = inputs.dem->info();
    const MeasuredGrid grid = measured_grid(dem_info, inputs.pixel_size, inputs.gis.get());
    const ReadWindow window = read_window(options, dem_info);
    if (options.window) {
        const zones::Rectangle& read = window.read;
        inputs.dem = raster::window_rows(std::move(inputs.dem), read.first_row, read.first_column, read.rows,
                                         read.columns);
        inputs.mask = raster::window_rows(std::move(inputs.mask), read.first_row, read.first_column, read.rows,
                                          read.columns);
    }

    zones::Options analysis_options;
    analysis_options.rule = options.zones ? zones::ZoneRule::every_value : zones::ZoneRule::area_of_ones;
    analysis_options.partition = options.partition;
    analysis_options.pixel_size = inputs.pixel_size;
    analysis_options.threads = options.threads;
    analysis_options.team = &team;
    if (options.window)
        analysis_options.counted = zones::Rectangle{window.counted.first_row - window.read.first_row,
                                                    window.counted.first_column - window.read.first_column,
                                                    window.counted.rows, window.counted.columns};
    // Only the results on standard output read the zones' figures: they are
    // made from the analysis as they are written, without a list, and the
    // threads' totals are freed meanwhile (a zones layer, written first,
    // would hold them while it is written).
    const bool zones_as_measured = grid.gis == nullptr || !grid.gis->completes_zones();
    const bool results_as_measured = options.format != OutputFormat::partial && !outputs.reads_results()
                                  && zones_as_measured && !options.partition;
    analysis_options.keep_spent_totals = results_as_measured && options.gis.zones_out_path.empty();
    analysis_options.surface_sink = outputs.surface_sink();
    analysis_options.ratio_sink = outputs.ratio_sink();
    zones::Analysis analysis;
    {
        std::optional<ProgressBar> bar;
        std::optional<JsonProgress> json;
        if (options.progress == ProgressForm::json)
            analysis_options.progress = &json.emplace(stderr);
        else if (options.progress == ProgressForm::bar && platform::is_terminal(stderr))
            analysis_options.progress = &bar.emplace(stderr, progress_label(options));
        analysis = zones::analyse(*inputs.dem, *inputs.mask, analysis_options);
    }
    to_grid_positions(analysis, window.read);
    warn_of_values_in_no_zone(options, analysis.not_whole);
    if (options.format == OutputFormat::partial) {
        outputs.finish(partial_of(options, inputs, grid, dem_info, window, std::move(analysis), team), deliver);
        return;
    }
    if (results_as_measured) {
        RunResults results = results_without_zones(options, grid);
        if (grid.gis != nullptr)
            results.crs = grid.gis->dem_system();
        const MeasuredZones zones(analysis.zones, grid.pixel_size);
        const ZonesSurvey survey = survey_of(zones, team);
        require_usable(options, grid, analysis, zones, survey);
        warn_of_border_pixels(results, zones, survey);
        outputs.write(results, analysis, inputs.pixel_size, team);
        // The threads' totals freed as the text is begun, the zones once it is made.
        const WhileWriting meanwhile{[&analysis] { analysis.spent.reset(); },
                                     [&analysis] { analysis.zones = {}; }};
        outputs.finish(
            [&](const ResultsDelivery& to) { deliver_results_in(options.format, results, zones, &team, to, meanwhile); },
            deliver);
        return;
    }
    const RunResults results = checked_results(options, grid, analysis, &team);
    outputs.write(results, analysis, inputs.pixel_size, team);
    analysis = zones::Analysis{}; // the results hold its figures: not kept while they are written
    outputs.finish(results_in(options.format, results, &team), deliver);
}

// Adds the partial files up, writes the report and hands the results to
// `deliver` before the report takes its name; throws on any failure.
void run_merge(const MergeOptions& options, const ResultsDelivery& deliver)
{
    std::vector<Partial> partials;
    for (const std::string& path : options.partial_paths)
        partials.push_back(read_partial_file(path));
    const Partial total = merged_partial(std::move(partials));
    if (options.format == OutputFormat::partial) {
        deliver(partial_json(total));
        return;
    }
    const RunResults results = merged_results(total);
    std::optional<OutputFile> report;
    if (!options.report_path.empty()) {
        report.emplace(options.report_path);
        report->write(report_text(results));
        report->close();
    }
    deliver(results_in(options.format, results));
    if (report) {
        platform::NameChanges changes;
        report->commit(changes);
        changes.commit();
    }
}

// The one failure path of a run, called in a catch: a UsageError exits with
// 2; a RunError (an OutputError is one), the readers' InputError and memory
// running out exit with 1. Their messages name the file; `out_of_memory` is
// said for memory.
int exit_code_of_failure(std::ostream& err, const std::string& out_of_memory)
{
    try {
        throw;
    } catch (const UsageError& error) {
        write_usage_error(err, error.what());
        return exit_usage;
    } catch (const std::bad_alloc&) {
        write_run_error(err, out_of_memory);
    } catch (const std::exception& error) {
        // RunError, the readers' InputError, and a failure of a library the
        // run calls (the file system's, a JSON parser's).
        write_run_error(err, error.what());
    }
    return exit_run_failed;
}

int run_merge_command_line(int argc, const char* const* argv, std::ostream& out, std::ostream& err,
                           const ResultsDelivery& deliver)
{
    const ParsedMergeCommandLine parsed = parse_merge_command_line(argc, argv, out, err);
    if (!parsed.options)
        return parsed.exit_code;
    try {
        check_merge_command_line(*parsed.options);
        run_merge(*parsed.options, deliver);
        return exit_success;
    } catch (...) {
        return exit_code_of_failure(err, "not enough memory to merge the partials");
    }
}

// With standard output closed the results need another place.
void require_place_for_results(const Options& options)
{
    if (platform::standard_output_was_closed() && options.report_path.empty())
        throw RunError("standard output is closed, so the results have nowhere to go: give --report FILE, or run "
                       "with standard output open");
}

// Runs `argv` with its messages to `out` and `err`; the results go to
// `deliver` once every output is complete, before any takes its name.
// `program`: this is the program, not a library call: standard output must
// be open for the results (unless they go to a report), a file size limit
// is a write error, and without GDAL a run of the GIS formats goes to the GIS
// program, which replaces this process.
int run_command_line(int argc, const char* const* argv, std::ostream& out, std::ostream& err,
                     const ResultsDelivery& deliver, bool program)
{
    if (is_merge_command_line(argc, argv))
        return run_merge_command_line(argc, argv, out, err, deliver);
    if (argc == 2 && std::string_view(argv[1]) == "--formats")
        return list_formats(argc, argv, out);
    const ParsedCommandLine parsed = parse_command_line(argc, argv, out, err);
    if (!parsed.options)
        return parsed.exit_code;
    const Options& options = *parsed.options;
    try {
        check_command_line(options);
        if (program) {
            require_place_for_results(options);
            platform::report_file_size_limit();
            platform::share_heaps();
            if (!is_gis_program() && needs_gis_program(options))
                return hand_over_to_gis_program(argc, argv);
        }
        run(options, deliver);
        return exit_success;
    } catch (...) {
        return exit_code_of_failure(err, "not enough memory for the run on " + options.dem_path + " and "
                                             + options.mask_path);
    }
}

} // namespace

RunResults checked_results(const Options& options, const MeasuredGrid& grid, const zones::Analysis& analysis,
                           WorkerTeam* team)
{
    const TeamFor team_for(team, analysis.zones.size());
    RunResults results = results_of(options, grid, analysis, *team_for);
    const ZonesSurvey survey = survey_of(results.results, *team_for);
    require_usable(options, grid, analysis, results.results, survey);
    warn_of_border_pixels(results, results.results, survey);
    return results;
}

RunResults checked_results(const Options& options, const Inputs& inputs, const zones::Analysis& analysis)
{
    const raster::RasterInfo& dem = inputs.dem->info();
    return checked_results(options, measured_grid(dem, inputs.pixel_size, inputs.gis.get()), analysis);
}

Partial merged_partial(std::vector<Partial>&& partials)
{
    if (partials.empty())
        throw RunError("no partial results to merge");
    Partial total = std::move(partials.front());
    for (std::size_t k = 1; k < partials.size(); ++k)
        merge_partial(total, std::move(partials[k]));
    return total;
}

RunResults merged_results(const Partial& total)
{
    require_whole_grid(total);
    Options options;
    options.dem_path = total.dem_path;
    options.mask_path = total.mask_path;
    options.zones = total.grid.zones;
    MeasuredGrid grid{total.grid.lines, total.grid.columns, total.grid.pixel_size, total.grid.nodata, nullptr, {}, {}};
    grid.placement = placement_of_partial(total);
    RunResults results = checked_results(options, grid, total.analysis);
    results.crs = total.grid.crs;
    return results;
}

int run_command_line(int argc, const char* const* argv)
{
    const auto to_standard_output = [](ResultsDelivery::Pieces results) {
        if (!platform::write_all(stdout, results))
            throw OutputError("cannot write the results to standard output: " + platform::error_text(errno));
    };
    return run_command_line(argc, argv, std::cout, std::cerr, to_standard_output, true);
}

std::string command_line_results(const std::vector<std::string>& arguments)
{
    std::vector<const char*> argv{"orvantis_gauge"};
    for (const std::string& argument : arguments)
        argv.push_back(argument.c_str());
    std::ostringstream out;
    std::ostringstream err;
    std::string results;
    const int code = run_command_line(static_cast<int>(argv.size()), argv.data(), out, err,
                                      [&results](ResultsDelivery::Pieces pieces) {
                                          for (const std::string_view piece : pieces)
                                              results += piece;
                                      }, false);
    if (code != exit_success)
        throw CommandLineFailure(code, err.str());
    return results;
}

} // namespace cli
