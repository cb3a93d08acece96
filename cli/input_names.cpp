// The formats of the inputs from their names, and the checks of the command
// line that need no file.
#include "inputs.h"

#include "gis.h"
#include "run_outputs.h"

#include <cctype>
#include <filesystem>
#include <string_view>
#include <vector>

namespace cli {

namespace {

// Settles what can be known of a run or a merge from its command line alone, before an input is
// opened. A name's ending picks the format of a DEM or a mask, and the same functions serve the
// checks here and the opening of the inputs, so both see one answer. The checks stop at the first
// broken rule by throwing UsageError. Their order matters: names are tested first, then formats,
// then the options whose meaning depends on those formats.
bool ends_with(std::string_view text, std::string_view end)
{
    // The text must be longer than the ending, which also keeps the subtraction from wrapping
    // around: "a.asc" matches, ".asc" alone does not. Case counts, so "a.ASC" does not match
    // either.
    return text.size() > end.size() && text.substr(text.size() - end.size()) == end;
}

// --format partial writes the partial and nothing else: a report, a grid or
// a layer is of the whole grid's figures, which a merge gives in the other
// formats. `leave_out`: the options that name them.
void require_partial_alone(OutputFormat format, bool other_outputs, const std::string& leave_out)
{
    // `leave_out` is only wording for the message. A caller that adds an output to its
    // `other_outputs` condition must add the option's name to this text too.
    if (format == OutputFormat::partial && other_outputs)
        throw UsageError("--format partial writes partial results only: leave out " + leave_out
                         + " (orvantis_gauge merge --report writes the report of the merged figures)");
}

} // namespace

std::string extension_in_lower_case(const std::string& path)
{
    // Only the last extension is taken, with its dot: "a.tar.GZ" gives ".gz". A name without one,
    // or a file named just ".shp", gives an empty string.
    std::string extension = std::filesystem::path(path).extension().string();
    // tolower is undefined for negative values other than EOF, which a plain char can hold for
    // bytes above 127; hence the cast through unsigned char.
    for (char& c : extension)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return extension;
}

DemFormat dem_format_of(const std::string& path)
{
    if (ends_with(path, ".asc"))
        return DemFormat::ascii_grid;
    if (ends_with(path, "_m2.raw"))
        return DemFormat::raw16;
    if (ends_with(path, "_m4.raw"))
        return DemFormat::raw32;
    // A .raw name that lacks _m2 or _m4 does not say its sample size, so it is refused even when
    // GDAL is there: "height.raw" throws, "height.tif" goes to GDAL.
    if (reads_gis_formats() && !ends_with(path, ".raw"))
        return DemFormat::gis;
    // With GDAL only .raw names get this far, so the sentence about the dialogue's formats is
    // added only in a build without it.
    throw UsageError("the DEM " + path
                     + " is of no format read here: its name must end in .asc (ASCII grid), _m2.raw (raw 16-bit) "
                       "or _m4.raw (raw 32-bit)"
                     + (reads_gis_formats() ? std::string() : std::string("; ") + dialogue_formats_only()));
}

MaskFormat mask_format_of(const std::string& path)
{
    if (ends_with(path, ".asc"))
        return MaskFormat::ascii_grid;
    // Any .raw name will do for a mask, whose samples are single bytes: "a_m2.raw" is raw 16-bit
    // as a DEM but raw bytes as a mask.
    if (ends_with(path, ".raw"))
        return MaskFormat::raw;
    if (ends_with(path, ".bmp"))
        return MaskFormat::bmp;
    if (reads_gis_formats())
        return MaskFormat::gis;
    throw UsageError("the mask " + path
                     + " is of no format read here: its name must end in .asc (ASCII grid), .raw (raw bytes) or "
                       ".bmp (BMP image); "
                     + dialogue_formats_only());
}

void check_command_line(const Options& options)
{
    // This comes before the formats because, in a build with GDAL, an empty name or "-" matches no
    // ending and would pass as a GIS format.
    for (const auto& [role, path] : {std::pair{"DEM", &options.dem_path}, std::pair{"MASK", &options.mask_path}}) {
        if (path->empty())
            throw UsageError(std::string("the ") + role + " is an empty name: give the path of a file");
        if (*path == "-")
            throw UsageError(std::string("the ") + role + " is \"-\": standard input is not read, give the path of a file");
    }
    // Called for their exceptions, with the results dropped. Once both have returned, the later
    // calls on the same names cannot throw for an unknown format.
    dem_format_of(options.dem_path);
    mask_format_of(options.mask_path);
    if (options.unit != SampleUnit::metres && dem_format_of(options.dem_path) == DemFormat::ascii_grid)
        throw UsageError("--unit gives the unit of a raw DEM's samples: the ASCII grid " + options.dem_path
                         + " holds elevations in metres");
    if (options.unit != SampleUnit::metres && dem_format_of(options.dem_path) == DemFormat::gis)
        throw UsageError("--unit gives the unit of a raw DEM's samples, and " + options.dem_path
                         + " is read through GDAL: give the unit of its elevations with --z-unit");
    // raw_size and descriptor_size test only `lines` before they read both values, so they rely on
    // this rule.
    if (options.lines.has_value() != options.columns.has_value())
        throw UsageError("--lines and --columns go together: give both or neither");
    // One raw raster is enough to give the size a use: a raw mask beside an .asc DEM may need
    // --lines and --columns.
    const bool raw_input = dem_format_of(options.dem_path) == DemFormat::raw16
                        || dem_format_of(options.dem_path) == DemFormat::raw32
                        || mask_format_of(options.mask_path) == MaskFormat::raw;
    if (options.lines && !raw_input)
        throw UsageError("--lines and --columns give the size of a raw raster, and neither " + options.dem_path
                         + " nor " + options.mask_path + " is one: their sizes come from the files");
    if (options.partition && !options.zones)
        throw UsageError("--partition takes the zones of --zones as the parts of their union: give --zones too");
    // Only a build without GDAL insists on .asc here; with it, another name passes this check.
    for (const auto& [option, path] : {std::pair{"--surface-grid", &options.surface_grid_path},
                                       std::pair{"--ratio-grid", &options.ratio_grid_path}})
        if (!path->empty() && !ends_with(*path, ".asc") && !reads_gis_formats())
            throw UsageError(std::string(option) + " " + *path
                             + ": the grid is written as an ASCII grid, its name must end in .asc");
    if (options.grid_type && options.surface_grid_path.empty() && options.ratio_grid_path.empty())
        throw UsageError("--grid-type gives the type of --surface-grid and --ratio-grid: give one of them");
    // The GIS checks are told which inputs go through GDAL, as decided by the names above.
    check_gis_command_line(options, dem_format_of(options.dem_path) == DemFormat::gis,
                           mask_format_of(options.mask_path) == MaskFormat::gis);
    // Before any file is opened, by their names; once the inputs are open, with every file they consist of.
    check_outputs_apart(output_files(options), {{"the DEM", options.dem_path, options.dem_path},
                                                {"the mask", options.mask_path, options.mask_path}});
    // The window holds row, column, lines and columns in that order: "5 0 10 20" starts at row 5
    // and has 10 lines and 20 columns. Only an empty window can be refused here, since the size of
    // the grid is not known until the inputs are open.
    if (options.window && ((*options.window)[2] == 0 || (*options.window)[3] == 0))
        throw UsageError("--window ROW COLUMN LINES COLUMNS: a window has at least one line and one column");
    if (options.window && (!options.surface_grid_path.empty() || !options.ratio_grid_path.empty()))
        throw UsageError("--surface-grid and --ratio-grid are written for the whole grid: leave out --window");
    // One of these outputs is enough to refuse the run. The condition and the list of names in the
    // message must stay in step.
    require_partial_alone(options.format,
                          !options.report_path.empty() || !options.surface_grid_path.empty()
                              || !options.ratio_grid_path.empty() || !options.gis.zones_out_path.empty()
                              || !options.gis.preview_path.empty(),
                          "--report, --surface-grid, --ratio-grid, --zones-out and --preview");
    if (options.format == OutputFormat::partial && options.partition)
        throw UsageError("--format partial keeps the zones' figures, not the union and the boundaries of "
                         "--partition: measure a partition in one run");
}

void check_merge_command_line(const MergeOptions& options)
{
    // Tested before the names are compared with the report's, so that an empty name gets its own
    // message.
    for (const std::string& path : options.partial_paths)
        if (path.empty())
            throw UsageError("a PARTIAL is an empty name: give the path of a file");
    require_partial_alone(options.format, !options.report_path.empty(), "--report");
    // The report, by any name, never replaces one of the partials.
    std::vector<RunFile> partials;
    // Each partial is listed under the same role, so it is the path that tells them apart in the
    // list.
    for (const std::string& path : options.partial_paths)
        partials.push_back({"the partial", path, path});
    if (!options.report_path.empty())
        check_outputs_apart({{"--report", options.report_path, options.report_path}}, partials);
}

} // namespace cli
