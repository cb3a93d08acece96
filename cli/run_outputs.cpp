/*
 * Turns the output options of a run into files that appear under their names together or not at
 * all. The constructor lists each output with its side files, checks that list against the input
 * files and against itself, and only then makes the outputs and collects them in `all_`. During
 * the analysis the grids and the preview take their rows through the sinks; `write` then fills the
 * report, the zones layer and the preview. `finish` must come last: it closes everything, delivers
 * the results, and makes all renames and removals as one change.
 */
#include "run_outputs.h"

#include "descriptor.h"
#include "outputs.h"
#include "placement.h"

#include <cstdio>
#include <filesystem>
#include <system_error>

namespace cli {

namespace fs = std::filesystem;

namespace {

// The size test must come first: the subtraction is unsigned and would wrap for a text shorter
// than `end`. For "a.raw" and ".raw" it compares 4 characters from position 1.
bool ends_with(const std::string& text, const std::string& end)
{
    return text.size() >= end.size() && text.compare(text.size() - end.size(), end.size(), end) == 0;
}

// Lists the descriptor only when it is there; a failed existence test counts as absent. The ending
// is matched with its case, so a name in ".RAW" adds nothing here.
void add_raw_descriptor(const std::string& role, const std::string& path, std::vector<RunFile>& files)
{
    if (!ends_with(path, ".raw"))
        return;
    const std::string descriptor = raster::descriptor_path_of(path);
    std::error_code ignored;
    if (fs::exists(descriptor, ignored))
        files.push_back({role, path, descriptor});
}

// The files of the input `path`: itself, and its descriptor or the files GDAL lists.
void add_input(const std::string& role, const std::string& path, bool gis, const Inputs& inputs,
               std::vector<RunFile>& files)
{
    // The input itself goes in with `path` equal to `name`, which is how `described` tells it from
    // the files that belong to it.
    files.push_back({role, path, path});
    if (!gis) {
        add_raw_descriptor(role, path, files);
        return;
    }
    for (const std::string& part : inputs.gis->files_of(path))
        files.push_back({role, path, part});
}

// The place a file of a run stands for: the file its links lead to, where
// an output writes (platform::output_place), also when that file is yet to
// be made, and the place its folder's links lead to.
fs::path place_of(const std::string& path)
{
    // The error-code overloads keep a path that cannot be resolved from throwing here: the
    // comparison then falls back to the absolute path, without the folder's links followed.
    std::error_code error;
    const fs::path absolute = fs::absolute(platform::output_place(path).path, error).lexically_normal();
    const fs::path place = fs::weakly_canonical(absolute, error);
    return error ? absolute : place;
}

// Two files that exist are compared by identity, which also catches hard links and names that
// differ only in spelling. If either is yet to be made, or the identity test fails, the places
// their paths lead to are compared instead.
bool same_file(const std::string& a, const std::string& b)
{
    std::error_code error;
    if (fs::exists(a, error) && fs::exists(b, error)) {
        const bool same = fs::equivalent(a, b, error);
        if (!error)
            return same;
    }
    return place_of(a) == place_of(b);
}

std::string described(const RunFile& file)
{
    if (file.path == file.name)
        return file.role + " " + file.name;
    return file.path + ", a file of " + file.role + " " + file.name;
}

// The rows of the analysis to two sinks: the surface grid and the preview.
class BothSinks final : public zones::SurfaceSink {
public:
    // Keeps references only, so both sinks must outlive this object; `RunOutputs` owns all three.
    BothSinks(zones::SurfaceSink& first, zones::SurfaceSink& second) : first_(first), second_(second) {}
    void zone_row(int row, const double* labels) override
    {
        first_.zone_row(row, labels);
        second_.zone_row(row, labels);
    }
    void surface_row(int row, const double* surfaces, const bool* in_zone) override
    {
        first_.surface_row(row, surfaces, in_zone);
        second_.surface_row(row, surfaces, in_zone);
    }

private:
    zones::SurfaceSink& first_;
    zones::SurfaceSink& second_;
};

} // namespace

std::vector<RunFile> input_files(const Options& options, const Inputs& inputs)
{
    std::vector<RunFile> files;
    add_input("the DEM", options.dem_path, dem_format_of(options.dem_path) == DemFormat::gis, inputs, files);
    add_input("the mask", options.mask_path, mask_format_of(options.mask_path) == MaskFormat::gis, inputs, files);
    return files;
}

// This list serves both the checks before the run and the removal at its end: a file named here is
// refused when it is also an input, and deleted by `finish` when the run did not write it anew.
// Add only names that belong to the output's dataset alone.
std::vector<std::string> side_files_of(const std::string& role, const std::string& name)
{
    if (role == "--report")
        return {};
    // Only the comparison is in lower case; the side names keep the user's spelling. "A.TIF" gives
    // "A.TIF.ovr", "A.TIF.msk" and "A.tfw".
    const std::string extension = extension_in_lower_case(name);
    const auto with_extension = [&](const char* part) { return fs::path(name).replace_extension(part).string(); };
    if (role == "--zones-out") {
        if (extension == ".shp")
            return {with_extension(".shx"), with_extension(".dbf"), with_extension(".prj"), with_extension(".cpg"),
                    with_extension(".qix"), with_extension(".sbn"), with_extension(".sbx")};
        if (extension == ".gpkg" || extension == ".sqlite")
            return {name + "-wal", name + "-shm", name + "-journal"};
        return {};
    }
    // A raster: GDAL's own side file, whose system and figures come before the file's.
    std::vector<std::string> sides = {name + ".aux.xml"};
    if (extension == ".asc" && (role == "--surface-grid" || role == "--ratio-grid"))
        sides.push_back(raster::prj_path_of(name));
    if (extension == ".tif" || extension == ".tiff")
        for (const std::string& side : {name + ".ovr", name + ".msk", with_extension(".tfw")})
            sides.push_back(side);
    return sides;
}

// Each output's own name comes first, with `path` equal to `name`, then its side files. Later
// steps tell the two kinds apart by that equality. Options left empty add nothing.
std::vector<RunFile> output_files(const Options& options)
{
    std::vector<RunFile> files;
    for (const auto& [role, name] : {std::pair<std::string, std::string>{"--report", options.report_path},
                                     {"--surface-grid", options.surface_grid_path},
                                     {"--ratio-grid", options.ratio_grid_path},
                                     {"--zones-out", options.gis.zones_out_path},
                                     {"--preview", options.gis.preview_path}}) {
        if (name.empty())
            continue;
        files.push_back({role, name, name});
        for (std::string& side : side_files_of(role, name))
            files.push_back({role, name, std::move(side)});
    }
    return files;
}

void check_outputs_apart(const std::vector<RunFile>& outputs, const std::vector<RunFile>& inputs)
{
    for (std::size_t k = 0; k < outputs.size(); ++k) {
        const RunFile& output = outputs[k];
        // A file a standard stream writes into, replaced, would take the stream's text with it.
        if (const int stream = platform::standard_stream_of(output.path);
            stream != 0 && !platform::output_place(output.path).in_place)
            throw UsageError("the output " + output.role + " " + output.name + " is the file that standard "
                             + (stream == 1 ? "output" : "error") + " goes to, which an output never replaces: "
                             + (stream == 1 ? "the results" : "the messages") + " would be lost");
        // Side files are compared as well as names, since replacing or removing one could destroy
        // an input just as surely.
        for (const RunFile& input : inputs)
            if (same_file(output.path, input.path))
                throw UsageError("the output " + output.role + " " + output.name + " is also an input: "
                                 + (output.path == output.name ? "" : output.path + " is ") + described(input)
                                 + ", which an output never replaces");
        // Looking only at earlier entries tests each pair once, and files of the same role are
        // skipped because they belong to one output. With --surface-grid a.tif and --ratio-grid
        // a.tif.aux.xml, the second name meets the first one's side file and is refused.
        for (std::size_t j = 0; j < k; ++j)
            if (outputs[j].role != output.role && same_file(output.path, outputs[j].path))
                throw UsageError(outputs[j].role + " " + outputs[j].name + " and " + output.role + " " + output.name
                                 + " name the same file");
    }
}

void check_outputs_replaceable(const std::vector<RunFile>& outputs)
{
    // The names themselves are checked where they lead, as each output is made.
    for (const RunFile& output : outputs)
        if (output.path != output.name)
            if (const std::string refusal = platform::replacement_refusal(output.path); !refusal.empty())
                throw OutputError("cannot write " + output.name + ": " + output.path + " cannot be replaced ("
                                  + refusal + ")");
}

RunOutputs::Grid::Grid(const std::string& option, const std::string& path, const Options& options,
                       const Inputs& inputs)
{
    // An empty path leaves all three members empty, so `sink` and `output` return null and the
    // callers skip this grid.
    if (path.empty())
        return;
    const raster::RasterInfo& dem = inputs.dem->info();
    // GIS formats leave before the orientation test below, which concerns ASCII grids alone: a
    // sixth geotransform number of -30 passes it, +30 is refused.
    if (surface_grid_through_gis(path)) {
        gis = inputs.gis->grid(path, dem, inputs.pixel_size);
        return;
    }
    // An ASCII grid runs north-up, west to east: a DEM's rows in another order would be written flipped.
    if (dem.georeferenced && (dem.geotransform[1] < 0.0 || dem.geotransform[5] > 0.0))
        throw RunError(option + " " + path + ": the DEM " + options.dem_path + " is not north-up (its rows run "
                       + (dem.geotransform[5] > 0.0 ? "south to north" : "east to west")
                       + "), which an ASCII grid cannot hold: name the " + (option == "--ratio-grid" ? "ratio" : "surface")
                       + " grid .tif, a GeoTIFF on the DEM's own grid");
    ascii.emplace(path, GridPlacement{dem.rows, dem.columns, inputs.x_min, inputs.y_min, inputs.pixel_size},
                      options.grid_type.value_or(GridType::float64));
    // The DEM's system beside the grid, as GIS tools read an ASCII grid's.
    if (!dem.projection_wkt.empty()) {
        // The text is complete at once, but the file still waits in `all_` to be closed and named
        // with the others.
        prj.emplace(raster::prj_path_of(path));
        prj->write(dem.projection_wkt + "\n");
    }
}

zones::SurfaceSink* RunOutputs::Grid::sink()
{
    if (ascii)
        return &*ascii;
    return gis.get();
}

// The same object as `sink` returns, seen as a file to close and name rather than as a taker of
// rows.
PendingOutput* RunOutputs::Grid::output()
{
    if (ascii)
        return &*ascii;
    return gis.get();
}

namespace {

// The side files of the outputs, once the checks of every file of them that
// come before any is made are passed.
std::vector<RunFile> checked_side_files(const Options& options, const Inputs& inputs)
{
    std::vector<RunFile> outputs = output_files(options);
    check_outputs_apart(outputs, input_files(options, inputs));
    check_outputs_replaceable(outputs);
    // What stays is the side files alone, for `remove_stale_side_files`; the names themselves are
    // replaced when their outputs are committed.
    std::erase_if(outputs, [](const RunFile& file) { return file.path == file.name; });
    return outputs;
}

} // namespace

// The checks come first (side_files_ is made first): no grid is made before them.
RunOutputs::RunOutputs(const Options& options, const Inputs& inputs)
    : side_files_(checked_side_files(options, inputs)),
      surface_grid_("--surface-grid", options.surface_grid_path, options, inputs),
      ratio_grid_("--ratio-grid", options.ratio_grid_path, options, inputs)
{
    // `all_` holds plain pointers into this object's own members, so the object must stay where it
    // was built. The order of the insertions is the order in which `finish` closes and names the
    // outputs.
    for (Grid* grid : {&surface_grid_, &ratio_grid_}) {
        if (grid->output() != nullptr)
            all_.push_back(grid->output());
        if (grid->prj)
            all_.push_back(&*grid->prj);
    }
    zones_out_ = inputs.gis->zones_output();
    if (zones_out_)
        all_.push_back(zones_out_.get());
    if (!options.report_path.empty())
        all_.push_back(&report_.emplace(options.report_path));
    if (!options.gis.preview_path.empty()) {
        preview_ = inputs.gis->preview(inputs.dem->info(), inputs.pixel_size);
        all_.push_back(preview_.get());
    }
}

zones::SurfaceSink* RunOutputs::surface_sink()
{
    zones::SurfaceSink* const grid = surface_grid_.sink();
    // With at most one taker of rows it is handed out directly, and the result is null when there
    // is neither.
    if (grid == nullptr || preview_ == nullptr)
        return grid != nullptr ? grid : preview_.get();
    // Made on the first call and kept, so later calls return the same sink.
    if (!both_sinks_)
        both_sinks_ = std::make_unique<BothSinks>(*grid, *preview_);
    return both_sinks_.get();
}

// The per-pixel grids are absent here because they received their rows during the analysis.
void RunOutputs::write(const RunResults& results, const zones::Analysis& analysis, double pixel_size,
                       WorkerTeam& team)
{
    if (report_)
        report_->write(report_text(results, &team));
    if (zones_out_)
        zones_out_->write(analysis, pixel_size);
    if (preview_)
        preview_->write(results, analysis);
}

void RunOutputs::finish(const std::function<void(const ResultsDelivery&)>& write_results,
                        const ResultsDelivery& deliver)
{
    // Closing everything first brings out a late write failure while no result is delivered and no
    // name has changed.
    for (PendingOutput* output : all_)
        output->close();
    write_results(deliver);
    // One failure puts back every name taken before it.
    platform::NameChanges changes;
    for (PendingOutput* output : all_)
        output->commit(changes);
    // Must follow the commits: `changes` then knows which side files this run has just named, and
    // those are kept.
    remove_stale_side_files(changes);
    changes.commit();
}

void RunOutputs::remove_stale_side_files(platform::NameChanges& changes) const
{
    // For example, an ASCII grid of a DEM without a coordinate system writes no .prj, so one left
    // by an earlier grid of that name is taken away, lest it be read with the new grid.
    for (const RunFile& side : side_files_) {
        std::string reason;
        if (!changes.named(side.path) && !changes.remove(side.path, reason))
            throw OutputError("cannot write " + side.name + ": " + side.path + ", a file of the " + side.role
                              + " it replaces, cannot be removed (" + reason + ")");
    }
}

} // namespace cli
