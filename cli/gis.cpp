// The GIS side of a command-line run (see gis.h): what the program with GDAL
// and the one without share. Each of them adds its own side, gis_gdal.cpp or
// gis_none.cpp, chosen by the build.
#include "gis.h"

#include "gis_state.h"
#include "inputs.h"
#include "nodata_outside.h"
#include "placement.h"

#include <filesystem>
#include <string>

namespace cli {

// Settles the GIS questions that are the same with and without GDAL: which options fit together,
// whether a run needs the GIS program, and what taking out no-data cells adds to the results. The
// checks go by the options and file names, except for a look on disk for a ".prj". During a run,
// take_nodata_out() wraps the mask and keeps a plain pointer to the wrapper in the shared state;
// complete() and nodata_taken_out() read its counts through that pointer. The counts therefore
// mean something only once the analysis has read the mask's rows, and the wrapper must still exist
// then.
const char* dialogue_formats_list()
{
    return "DEM: ASCII grid (.asc), raw 16-bit unsigned (NAME_m2.raw) and 32-bit signed (NAME_m4.raw) samples\n"
    "mask: ASCII grid (.asc), raw bytes (.raw), BMP (.bmp)\n"
    "surface grid: ASCII grid (.asc)\n";
}

std::string formats_without_gdal()
{
    return "this build reads the dialogue's formats only (it was built without GDAL, -DORVANTIS_WITH_GDAL=OFF)";
}

// The comparison is case-sensitive: "a.asc" stays with the text writer, while "a.ASC" goes through
// GDAL. A name under four characters is answered first, since size() - 4 would wrap around and
// make compare() throw.
bool surface_grid_through_gis(const std::string& path)
{
    return path.size() < 4 || path.compare(path.size() - 4, 4, ".asc") != 0;
}

void check_gis_command_line(const Options& options, bool dem_gis, bool mask_gis)
{
    const GisOptions& gis = options.gis;
    // Band 1 counts as not asked for, so "--band 1" passes even with an ASCII DEM.
    if (!dem_gis && (gis.band != 1 || !gis.z_unit.empty()))
        throw UsageError("--band and --z-unit are for a DEM read through GDAL, and " + options.dem_path
                         + " is of the dialogue's formats");
    if (!mask_gis && (!gis.layer.empty() || !gis.zone_field.empty() || !gis.zones_out_path.empty()))
        throw UsageError("--layer, --zone-field and --zones-out need a vector mask, and " + options.mask_path
                         + " is of the dialogue's formats");
    if (!gis.zone_field.empty() && !options.zones)
        throw UsageError("--zone-field names the zones of --zones: give --zones too");
    // GDAL names a Shapefile's parts in lower case: Z.SHP would be written as Z.shp, Z.shx, Z.dbf.
    const std::filesystem::path zones_out = gis.zones_out_path;
    // Only the spelling is refused: "Z.SHP" and "Z.Shp" fail, while "Z.shp" and names with another
    // extension pass.
    if (zones_out.extension() != ".shp" && extension_in_lower_case(gis.zones_out_path) == ".shp")
        throw UsageError("--zones-out " + gis.zones_out_path + ": GDAL names the files of a Shapefile in lower case ("
                         + zones_out.stem().string() + ".shp, .shx, .dbf): name it so");
    // The same default as in GisRun::grid(), so the type checked here is the type written later.
    const GridType type = options.grid_type.value_or(GridType::float64);
    for (const std::string* grid : {&options.surface_grid_path, &options.ratio_grid_path})
        if (!grid->empty() && surface_grid_through_gis(*grid) && !writes_gis_grid(*grid, type))
            throw UsageError(*grid + ": GDAL writes no " + grid_type_name(type)
                             + " grid of that format row by row (use .tif for a GeoTIFF, or .asc)");
    if (!gis.preview_path.empty()) {
        const std::string& preview = gis.preview_path;
        const std::string extension = std::filesystem::path(preview).extension().string();
        if (extension != ".png" && extension != ".PNG")
            throw UsageError("--preview " + preview + ": the picture is a PNG file, its name ending in .png");
        // An ASCII DEM passes although it is not of a GIS format, so only the raw formats are
        // refused here.
        if (!dem_gis && dem_format_of(options.dem_path) != DemFormat::ascii_grid)
            throw UsageError("--preview draws the DEM's hillshade through GDAL, which does not read the raw DEM "
                             + options.dem_path + ": give it as a GeoTIFF (gdal_translate) or an ASCII grid");
    }
}

// The options are kept by reference and must outlive the run.
GisRun::GisRun(const Options& options, WorkerTeam* team)
    : options_(options), team_(team), state_(std::make_unique<State>())
{
}

// Defined here, where gis_state.h makes State complete; the unique_ptr could not delete it from
// the header, which only declares it.
GisRun::~GisRun() = default;

std::unique_ptr<raster::RowReader> GisRun::take_nodata_out(std::unique_ptr<raster::RowReader> mask,
                                                          std::unique_ptr<raster::RowReader> dem_again)
{
    const zones::ZoneRule rule = options_.zones ? zones::ZoneRule::every_value : zones::ZoneRule::area_of_ones;
    auto outside = std::make_unique<zones::NodataOutsideMask>(std::move(mask), std::move(dem_again), rule);
    // Ownership leaves with the return value, so this pointer is valid only while the caller keeps
    // the reader.
    state_->nodata_outside = outside.get();
    return outside;
}

// The no-data counts go in first because they are looked up by the zone's number in the mask.
// complete_vector_zones() then replaces that number with the zone's value from the layer, after
// which the lookup would miss.
void GisRun::complete(RunResults& results) const
{
    results.crs = state_->dem_system;
    if (state_->nodata_outside != nullptr) {
        const auto& taken = state_->nodata_outside->taken_out();
        for (ZoneFigures& zone : results.results) {
            const auto found = taken.find(zone.zone.as_number());
            // A zone that lost no cell has no entry in the map and gets an explicit 0.
            zone.nodata_outside = found == taken.end() ? 0 : found->second;
        }
    }
    complete_vector_zones(results);
}

bool GisRun::completes_zones() const
{
    return state_->nodata_outside != nullptr || state_->vector_mask != nullptr;
}

const std::string& GisRun::dem_system() const
{
    return state_->dem_system;
}

long long GisRun::nodata_taken_out() const
{
    long long pixels = 0;
    if (state_->nodata_outside != nullptr)
        for (const auto& [zone, count] : state_->nodata_outside->taken_out())
            pixels += count;
    return pixels;
}

namespace {

// An ASCII grid with a ".prj" beside it: its system is checked with GDAL
// when the build has it.
bool has_prj(const std::string& path)
{
    // With an error code, a path that cannot be examined counts as having no ".prj" instead of
    // throwing.
    std::error_code ignored;
    return std::filesystem::is_regular_file(raster::prj_path_of(path), ignored);
}

} // namespace

// A GIS input, a grid not ending in .asc or a preview answers yes even when no GIS program exists;
// the hand-over then reports the usage error. A ".prj" beside an ASCII grid counts only when GDAL
// can be reached, so without it such a run stays in this program.
bool needs_gis_program(const Options& options)
{
    const DemFormat dem = dem_format_of(options.dem_path);
    const MaskFormat mask = mask_format_of(options.mask_path);
    return dem == DemFormat::gis || mask == MaskFormat::gis
        || (!options.surface_grid_path.empty() && surface_grid_through_gis(options.surface_grid_path))
        || (!options.ratio_grid_path.empty() && surface_grid_through_gis(options.ratio_grid_path))
        || !options.gis.preview_path.empty()
        || (reads_gis_formats() && ((dem == DemFormat::ascii_grid && has_prj(options.dem_path))
                                    || (mask == MaskFormat::ascii_grid && has_prj(options.mask_path))));
}

} // namespace cli
