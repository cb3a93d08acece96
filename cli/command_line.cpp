// The command-line program: parse, open the inputs, measure every zone in
// one pass, write the outputs. Every failure ends here, in one place, with
// its exit code and its message on standard error.
#include "command_line.h"

#include "WORKERS.h"
#include "in_process.h"
#include "inputs.h"
#include "options.h"
#include "output_file.h"
#include "outputs.h"
#include "progress.h"
#include "results.h"
#include "surface_grid.h"
#include "zone_analysis.h"

#include <cstdio>
#include <filesystem>
#include <iostream>
#include <new>
#include <optional>
#include <sstream>

namespace cli {

namespace {

void write_run_error(std::ostream& err, const std::string& message)
{
    err << "orvantis_gauge: " << message << '\n';
}

std::string position_text(int row, int column)
{
    return "row " + std::to_string(row + 1) + ", column " + std::to_string(column + 1);
}

// The figures of every zone, in ascending order of value.
RunResults results_of(const Options& options, const Inputs& inputs, const zones::Analysis& analysis)
{
    RunResults run;
    run.dem_path = options.dem_path;
    run.mask_path = options.mask_path;
    run.lines = inputs.dem->info().rows;
    run.columns = inputs.dem->info().columns;
    run.pixel_size = inputs.pixel_size;
    run.zones = options.zones;
    for (const zones::ZoneResult& zone : analysis.zones)
        run.results.push_back({ZoneValue::number(zone.value), zone.sums, figures_of(zone.sums, inputs.pixel_size), {}, {}});
    inputs.gis->complete(run);
    return run;
}

void require_usable(const Options& options, const Inputs& inputs, const zones::Analysis& analysis,
                    const RunResults& run)
{
    const zones::MissingElevations& missing = analysis.missing;
    if (missing.count > 0) {
        const raster::RasterInfo& dem = inputs.dem->info();
        throw RunError("the DEM " + options.dem_path + " has no elevation at " + std::to_string(missing.count)
                       + " pixels that the surface needs (no-data value "
                       + (dem.has_nodata && !std::isnan(dem.nodata) ? shortest(dem.nodata) : std::string("NaN"))
                       + "), the first at " + position_text(missing.first_row, missing.first_column)
                       + ": fill the DEM's gaps or leave those pixels and their neighbours out of the mask");
    }
    // A mask without its area is most often one whose area has another value
    // (255, as image editors paint it): no figure of it would mean anything.
    if (run.results.empty())
        throw RunError(options.zones ? "the mask " + options.mask_path
                                           + " holds no zone: every pixel is 0 or no whole number"
                                     : "the mask " + options.mask_path
                                           + " has no pixel of value 1, which marks the area (--zones measures "
                                             "every value other than 0)");
    const zones::PrecisionLoss& loss = analysis.precision_loss;
    if (loss.found)
        throw RunError("the surfaces cannot be computed: the elevations of " + options.dem_path + " around "
                       + position_text(loss.first_row, loss.first_column)
                       + " give a three-dimensional surface below its planimetric area, beyond the precision of "
                         "numbers");
    for (const ZoneFigures& zone : run.results)
        if (!figures_are_finite(zone.figures))
            throw RunError("the surfaces cannot be computed: the elevations of " + options.dem_path
                           + " with a pixel size of " + shortest(inputs.pixel_size)
                           + " m give results beyond the range of numbers");
}

std::string progress_label(const Options& options)
{
    return "Measuring " + std::filesystem::path(options.dem_path).filename().string();
}

// Measures and writes the files; returns the results for standard output,
// throws on any failure.
std::string run(const Options& options)
{
    set_worker_count(options.threads);
    const Inputs inputs = open_inputs(options);

    std::optional<SurfaceGridWriter> surface_grid;
    std::unique_ptr<SurfaceOutput> gis_surface_grid;
    if (!options.surface_grid_path.empty()) {
        const raster::RasterInfo& dem = inputs.dem->info();
        if (surface_grid_through_gis(options.surface_grid_path))
            gis_surface_grid = inputs.gis->surface_grid(dem, inputs.pixel_size);
        else
            surface_grid.emplace(options.surface_grid_path,
                                 GridPlacement{dem.rows, dem.columns, inputs.x_min, inputs.y_min, inputs.pixel_size});
    }

    zones::Options analysis_options;
    analysis_options.rule = options.zones ? zones::ZoneRule::every_value : zones::ZoneRule::area_of_ones;
    analysis_options.pixel_size = inputs.pixel_size;
    analysis_options.threads = options.threads;
    analysis_options.surface_sink = surface_grid ? static_cast<zones::SurfaceSink*>(&*surface_grid)
                                                 : gis_surface_grid.get();
    zones::Analysis analysis;
    {
        std::optional<ProgressBar> bar;
        std::optional<JsonProgress> json;
        if (options.progress == ProgressForm::json)
            analysis_options.progress = &json.emplace(stderr);
        else if (options.progress == ProgressForm::bar && is_terminal(stderr))
            analysis_options.progress = &bar.emplace(stderr, progress_label(options));
        analysis = zones::analyse(*inputs.dem, *inputs.mask, analysis_options);
    }
    const RunResults results = checked_results(options, inputs, analysis);

    std::optional<OutputFile> report;
    if (!options.report_path.empty()) {
        report.emplace(options.report_path);
        report->write(report_text(results));
    }
    inputs.gis->write_outputs(analysis, inputs.pixel_size);
    if (surface_grid)
        surface_grid->close();
    if (report)
        report->close();
    if (surface_grid)
        surface_grid->commit();
    if (gis_surface_grid)
        gis_surface_grid->commit();
    if (report)
        report->commit();

    return results_in(options.format, results);
}

// Runs `argv` with its messages to `out` and `err`; the results go to
// `results`. Without GDAL, a run of the GIS formats goes to the GIS program,
// which replaces this process, when `may_hand_over`.
int run_command_line(int argc, const char* const* argv, std::ostream& out, std::ostream& err, std::string& results,
                     [[maybe_unused]] bool may_hand_over)
{
    const ParsedCommandLine parsed = parse_command_line(argc, argv, out, err);
    if (!parsed.options)
        return parsed.exit_code;
    const Options& options = *parsed.options;
    try {
        check_command_line(options);
#ifndef ORVANTIS_WITH_GDAL
        if (may_hand_over && needs_gis_program(options))
            return hand_over_to_gis_program(argc, argv);
#endif
        results = run(options);
        return exit_success;
    } catch (const UsageError& error) {
        write_usage_error(err, error.what());
        return exit_usage;
    } catch (const std::bad_alloc&) {
        write_run_error(err, "not enough memory for the run on " + options.dem_path + " and " + options.mask_path);
    } catch (const std::exception& error) {
        // RunError, OutputError and the readers' InputError: the message names the file.
        write_run_error(err, error.what());
    }
    return exit_run_failed;
}

} // namespace

RunResults checked_results(const Options& options, const Inputs& inputs, const zones::Analysis& analysis)
{
    RunResults results = results_of(options, inputs, analysis);
    require_usable(options, inputs, analysis, results);
    return results;
}

int run_command_line(int argc, const char* const* argv)
{
    std::string results;
    const int code = run_command_line(argc, argv, std::cout, std::cerr, results, true);
    if (code != exit_success)
        return code;
    if (std::fwrite(results.data(), 1, results.size(), stdout) != results.size() || std::fflush(stdout) != 0) {
        write_run_error(std::cerr, "cannot write the results to standard output");
        return exit_run_failed;
    }
    return exit_success;
}

std::string command_line_results(const std::vector<std::string>& arguments)
{
    std::vector<const char*> argv{"orvantis_gauge"};
    for (const std::string& argument : arguments)
        argv.push_back(argument.c_str());
    std::ostringstream out;
    std::ostringstream err;
    std::string results;
    const int code = run_command_line(static_cast<int>(argv.size()), argv.data(), out, err, results, false);
    if (code != exit_success)
        throw CommandLineFailure(code, err.str());
    return results;
}

} // namespace cli
