// The command-line program: parse, open the inputs, measure every zone in
// one pass, write the outputs. Every failure ends here, in one place, with
// its exit code and its message on standard error.
#include "command_line.h"

#include "WORKERS.h"
#include "elevation_gaps.h"
#include "in_process.h"
#include "inputs.h"
#include "options.h"
#include "output_file.h"
#include "platform.h"
#include "outputs.h"
#include "progress.h"
#include "results.h"
#include "results_text.h"
#include "run_outputs.h"
#include "zone_analysis.h"

#include <cerrno>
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
    write_message(err, message);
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
        run.results.push_back({ZoneValue::number(zone.value), zone.sums, figures_of(zone.sums, inputs.pixel_size), {}, {}, {}});
    inputs.gis->complete(run);
    // A partition: each zone's boundary, and the union after the zones.
    if (analysis.zone_union && !run.results.empty()) {
        for (std::size_t k = 0; k < analysis.zones.size(); ++k)
            run.results[k].boundary_pixels = analysis.zones[k].boundary_pixels;
        const zones::ZoneResult& zone_union = *analysis.zone_union;
        run.results.push_back({ZoneValue::label("union"), zone_union.sums,
                               figures_of(zone_union.sums, inputs.pixel_size), {}, {},
                               zone_union.boundary_pixels});
    }
    return run;
}

void require_usable(const Options& options, const Inputs& inputs, const zones::Analysis& analysis,
                    const RunResults& run)
{
    const zones::MissingElevations& missing = analysis.missing;
    if (missing.count > 0) {
        const raster::RasterInfo& dem = inputs.dem->info();
        throw RunError(missing_elevations_stop(options.dem_path, missing.count,
                                               ElevationGaps(dem.has_nodata, dem.nodata).nodata_text(),
                                               missing.first_row, missing.first_column));
    }
    // A mask without its area is most often one whose area has another value
    // (255, as image editors paint it): no figure of it would mean anything.
    if (run.results.empty())
        throw RunError(options.zones ? "the mask " + options.mask_path
                                           + " holds no zone: every pixel is 0 or no whole number"
                                     : no_area_stop(options.mask_path)
                                           + " (--zones measures every value other than 0)");
    const zones::PrecisionLoss& loss = analysis.precision_loss;
    if (loss.found)
        throw RunError(surface_below_map_area_stop(options.dem_path, loss.first_row, loss.first_column));
    for (const ZoneFigures& zone : run.results)
        if (!figures_are_finite(zone.figures))
            throw RunError(figures_beyond_range_stop(options.dem_path, shortest(inputs.pixel_size)));
}

// Pixels of a zone on the image's border count in its planimetric surfaces
// but add no three-dimensional surface: its index comes out too low.
void warn_of_border_pixels(const RunResults& results)
{
    constexpr std::size_t named_at_most = 5;
    std::string named;
    std::size_t zones = 0;
    for (const ZoneFigures& zone : results.results) {
        if (zone.sums.border == 0)
            continue;
        if (++zones <= named_at_most)
            named += (zones > 1 ? ", " : "") + zone.zone.text() + " (" + std::to_string(zone.sums.border) + " pixels)";
    }
    if (zones == 0)
        return;
    if (zones > named_at_most)
        named += " and " + std::to_string(zones - named_at_most) + " more";
    const std::string which = results.zones ? (zones == 1 ? "zone " : "zones ") + named
                                            : "the area (" + std::to_string(results.results.front().sums.border)
                                                  + " pixels)";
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

// Measures, writes the files, hands the results for standard output to
// `deliver` and then names the files; throws on any failure.
void run(const Options& options, const ResultsDelivery& deliver)
{
    set_worker_count(options.threads);
    const Inputs inputs = open_inputs(options);
    RunOutputs outputs(options, inputs);

    zones::Options analysis_options;
    analysis_options.rule = options.zones ? zones::ZoneRule::every_value : zones::ZoneRule::area_of_ones;
    analysis_options.partition = options.partition;
    analysis_options.pixel_size = inputs.pixel_size;
    analysis_options.threads = options.threads;
    analysis_options.surface_sink = outputs.surface_sink();
    analysis_options.ratio_sink = outputs.ratio_sink();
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
    outputs.write(results, analysis, inputs.pixel_size);
    outputs.finish(results_in(options.format, results), deliver);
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
    const ParsedCommandLine parsed = parse_command_line(argc, argv, out, err);
    if (!parsed.options)
        return parsed.exit_code;
    const Options& options = *parsed.options;
    try {
        check_command_line(options);
        if (program) {
            require_place_for_results(options);
            platform::report_file_size_limit();
#ifndef ORVANTIS_WITH_GDAL
            if (needs_gis_program(options))
                return hand_over_to_gis_program(argc, argv);
#endif
        }
        run(options, deliver);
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
    warn_of_border_pixels(results);
    return results;
}

int run_command_line(int argc, const char* const* argv)
{
    const auto to_standard_output = [](const std::string& results) {
        if (std::fwrite(results.data(), 1, results.size(), stdout) != results.size() || std::fflush(stdout) != 0)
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
                                      [&results](const std::string& text) { results = text; }, false);
    if (code != exit_success)
        throw CommandLineFailure(code, err.str());
    return results;
}

} // namespace cli
