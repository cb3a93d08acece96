// The GIS side of the program built without GDAL (see gis.h). Where the
// build made the GIS program beside it (ORVANTIS_GIS_PROGRAM names it), a run
// that needs a GIS format is handed to that program; otherwise such a run is
// a usage error naming the dialogue's formats.
#include "gis.h"

#include "gis_state.h"
#include "inputs.h"
#include "placement.h"
#include "platform.h"

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <ostream>
#include <string_view>
#include <vector>

namespace cli {

namespace {

// The GIS program's file name and its GDAL's version; empty in a build without it.
constexpr std::string_view gis_program = ORVANTIS_GIS_PROGRAM;
constexpr std::string_view gis_gdal_version = ORVANTIS_GDAL_VERSION;

// The GIS program beside this one (never a name from the command line).
std::string gis_program_path()
{
    const std::string self = platform::own_program_path();
    return self.empty() ? std::string() : (std::filesystem::path(self).parent_path() / gis_program).string();
}

} // namespace

std::string dialogue_formats_only()
{
    if (gis_program.empty())
        return formats_without_gdal();
    return "the other formats are read by " + std::string(gis_program)
         + ", which is not beside this program: build it (cmake --build) or reinstall both";
}

bool is_gis_program()
{
    return false;
}

bool writes_gis_grid(const std::string&, GridType)
{
    return true;
}

bool reads_gis_formats()
{
    static const bool found = [] {
        if (gis_program.empty())
            return false;
        const std::string path = gis_program_path();
        return !path.empty() && platform::is_executable(path);
    }();
    return found;
}

std::string gis_formats_version()
{
    if (!reads_gis_formats())
        return dialogue_formats_only();
    return "GIS formats read and written through GDAL " + std::string(gis_gdal_version) + ", by "
         + std::string(gis_program);
}

int list_formats(int argc, const char* const* argv, std::ostream& out)
{
    if (reads_gis_formats())
        return hand_over_to_gis_program(argc, argv);
    out << dialogue_formats_list() << dialogue_formats_only() << '\n';
    return 0;
}

int hand_over_to_gis_program(int argc, const char* const* argv)
{
    if (gis_program.empty())
        throw UsageError(dialogue_formats_only());
    const std::string path = gis_program_path();
    std::vector<const char*> arguments(argv, argv + argc);
    arguments.push_back(nullptr);
    platform::replace_process(path, arguments.data());
    throw RunError("the GIS formats are read by " + path + ", which cannot be started (" + std::strerror(errno) + ")");
}

void GisRun::note_dem_system(const std::string& wkt)
{
    state_->dem_system = wkt;
}

void GisRun::complete_vector_zones(RunResults&) const {}

std::string GisRun::no_pixel_reason() const
{
    return {};
}

std::unique_ptr<raster::RowReader> GisRun::open_dem(double&)
{
    throw UsageError("the DEM " + options_.dem_path + " is of no format read here: " + dialogue_formats_only());
}

void GisRun::check_ascii_dem(const raster::RasterInfo& dem) const
{
    // Without GDAL only a geographic ".prj" can be told; other systems are taken as metres.
    if (raster::wkt_is_geographic(dem.projection_wkt)) {
        const std::optional<raster::Geotransform> grid = raster::placement_of(dem);
        throw RunError(raster::geographic_refusal(options_.dem_path, raster::wkt_name(dem.projection_wkt),
                                                  (*grid)[0] + (*grid)[1] * dem.columns / 2.0,
                                                  (*grid)[3] + (*grid)[5] * dem.rows / 2.0));
    }
    if (dem.projection_wkt.empty() && !options_.pixel_size
        && raster::looks_geographic(dem.cell_size, dem.x_min, dem.y_min))
        throw RunError(raster::looks_geographic_refusal(options_.dem_path, dem));
}

void GisRun::check_mask_system(const raster::RasterInfo&, const raster::RasterInfo&) const {}

std::unique_ptr<raster::RowReader> GisRun::open_mask(const raster::RasterInfo&, double)
{
    throw UsageError("the mask " + options_.mask_path + " is of no format read here: " + dialogue_formats_only());
}

std::unique_ptr<SurfaceOutput> GisRun::grid(const std::string& path, const raster::RasterInfo&, double)
{
    throw UsageError(path + ": " + dialogue_formats_only() + ", so a grid is an ASCII grid, its name ending in .asc");
}

std::unique_ptr<ZonesOutput> GisRun::zones_output() const
{
    return nullptr;
}

std::vector<std::string> GisRun::files_of(const std::string& path) const
{
    return {path};
}

std::unique_ptr<PictureOutput> GisRun::preview(const raster::RasterInfo&, double)
{
    throw UsageError("--preview " + options_.gis.preview_path + ": " + dialogue_formats_only()
                     + ", and the picture is drawn through GDAL");
}

} // namespace cli
