// Coordinate systems through GDAL and PROJ (see gdal_system.h).
#include "gdal_system.h"

#include "gdal_raster.h"
#include "placement.h"
#include "number_text.h"

#include <cpl_error.h>
#include <ogr_spatialref.h>
#include <proj.h>
#include <proj_experimental.h> // altering a system's unit, as GDAL does

#include <charconv>
#include <cmath>
#include <cstdio>
#include <memory>

namespace gdal_input {

namespace {

// A system whose scale at the DEM's centre is further than this from 1
// gives map metres that are not metres on the ground.
constexpr double scale_tolerance = 0.01;

// Never returns, and check_scale and check_dem_system rely on that: the code after a call to it
// assumes that the test before it passed.
[[noreturn]] void refuse(const std::string& path, const std::string& what)
{
    throw raster::InputError(path + ": " + what);
}

// Four significant digits, for scales and percentages.
std::string rounded(double value)
{
    // The longest results, such as "-1.235e-308", fit well within 32 characters. 0.99957 gives
    // "0.9996" and -123.456 gives "-123.5".
    char text[32];
    std::snprintf(text, sizeof text, "%.4g", value);
    return text;
}

// False for an empty or unreadable text, and `system` must not be used then. The axis order puts
// longitude or easting first, as centre_of needs when it passes x before y.
bool read_system(const std::string& wkt, OGRSpatialReference& system)
{
    system.SetAxisMappingStrategy(OAMS_TRADITIONAL_GIS_ORDER);
    return !wkt.empty() && system.importFromWkt(wkt.c_str()) == OGRERR_NONE;
}

struct LonLat {
    double longitude = 0.0;
    double latitude = 0.0;
    bool found = false;
};

// The DEM's centre in its system's own longitudes and latitudes.
LonLat centre_of(const raster::RasterInfo& info, const OGRSpatialReference& system)
{
    // Without a placement on the ground there is no centre, so `found` stays false.
    const std::optional<raster::Geotransform> grid = raster::placement_of(info);
    LonLat centre;
    if (!grid)
        return centre;
    // Half the grid's size from its top-left corner, using only the north-up terms. With an origin
    // of 500000, 30 m pixels and 1000 columns, x is 515000; the row term is normally negative, so
    // y goes down from the top edge.
    centre.longitude = (*grid)[0] + (*grid)[1] * info.columns / 2.0;
    centre.latitude = (*grid)[3] + (*grid)[5] * info.rows / 2.0;
    if (system.IsGeographic() != 0) {
        centre.found = true;
        return centre;
    }
    // The geographic system underlying the projected one, so that the result is on the same datum,
    // as scale_at expects of its point.
    std::unique_ptr<OGRSpatialReference> geographic(system.CloneGeogCS());
    if (!geographic)
        return centre;
    // Without this, a system that defines latitude first would put the latitude into
    // centre.longitude.
    geographic->SetAxisMappingStrategy(OAMS_TRADITIONAL_GIS_ORDER);
    const std::unique_ptr<OGRCoordinateTransformation> to_degrees(
        OGRCreateCoordinateTransformation(&system, geographic.get()));
    // Transform works in place: the two fields hold map coordinates until it succeeds, and mean
    // nothing as degrees when `found` is false.
    centre.found = to_degrees && to_degrees->Transform(1, &centre.longitude, &centre.latitude) != 0
                && std::isfinite(centre.longitude) && std::isfinite(centre.latitude);
    return centre;
}

// PROJ through a context of its own, whose messages are kept from standard
// error: a failure is said in the program's own words, with PROJ's reason.
struct ProjContextDeleter {
    void operator()(PJ_CONTEXT* context) const { proj_context_destroy(context); }
};
struct ProjObjectDeleter {
    void operator()(PJ* object) const { proj_destroy(object); }
};
using ProjContext = std::unique_ptr<PJ_CONTEXT, ProjContextDeleter>;
using ProjObject = std::unique_ptr<PJ, ProjObjectDeleter>;

ProjContext quiet_proj_context()
{
    ProjContext context(proj_context_create());
    if (context)
        proj_log_func(context.get(), nullptr, [](void*, int, const char*) {});
    return context;
}

// The projected system that gives a map its metres: the horizontal part of a
// compound system (one with heights), the source of a bound one (one with
// its shift to WGS 84), nested either way. Null when there is none.
ProjObject projected_part(PJ_CONTEXT* context, const std::string& wkt)
{
    ProjObject system(proj_create(context, wkt.c_str()));
    while (system) {
        const PJ_TYPE type = proj_get_type(system.get());
        if (type == PJ_TYPE_COMPOUND_CRS)
            system.reset(proj_crs_get_sub_crs(context, system.get(), 0));
        else if (type == PJ_TYPE_BOUND_CRS)
            system.reset(proj_get_source_crs(context, system.get()));
        else
            break;
    }
    return system && proj_get_type(system.get()) == PJ_TYPE_PROJECTED_CRS ? std::move(system) : nullptr;
}

// The same projection in metres: PROJ 9.1 gives wrong factors for a system
// in feet.
ProjObject in_metres(PJ_CONTEXT* context, const PJ* projected)
{
    const ProjObject parameters(
        proj_crs_alter_parameters_linear_unit(context, projected, "metre", 1.0, "EPSG", "9001", 1));
    if (!parameters)
        return nullptr;
    return ProjObject(proj_crs_alter_cs_linear_unit(context, parameters.get(), "metre", 1.0, "EPSG", "9001"));
}

struct Scale {
    double meridional = 1.0;
    double parallel = 1.0;
    bool found = false;
    std::string failure; // PROJ's reason when not found
};

std::string proj_failure(PJ_CONTEXT* context, int error)
{
    const char* said = error != 0 ? proj_context_errno_string(context, error) : nullptr;
    return said != nullptr && *said != '\0' ? said : "PROJ gave no reason";
}

// PROJ's scale factors of a projected system at a point of its own geographic system.
Scale scale_at(const std::string& wkt, const LonLat& centre)
{
    Scale scale;
    const ProjContext context = quiet_proj_context();
    if (!context) {
        scale.failure = "no PROJ context";
        return scale;
    }
    const ProjObject projected = projected_part(context.get(), wkt);
    const ProjObject projection = projected ? in_metres(context.get(), projected.get()) : nullptr;
    if (!projection) {
        scale.failure = projected ? proj_failure(context.get(), proj_context_errno(context.get()))
                                  : "PROJ finds no projection in it";
        return scale;
    }
    const PJ_COORD point = proj_coord(proj_torad(centre.longitude), proj_torad(centre.latitude), 0.0, 0.0);
    const PJ_FACTORS factors = proj_factors(projection.get(), point);
    const int error = proj_errno(projection.get());
    if (error == 0 && std::isfinite(factors.meridional_scale) && std::isfinite(factors.parallel_scale)
        && factors.meridional_scale > 0.0 && factors.parallel_scale > 0.0) {
        scale.meridional = factors.meridional_scale;
        scale.parallel = factors.parallel_scale;
        scale.found = true;
    } else {
        scale.failure = error != 0 ? proj_failure(context.get(), error) : "factors out of range";
    }
    return scale;
}

std::string name_of(const OGRSpatialReference& system)
{
    const char* name = system.GetName();
    return name != nullptr ? name : "unnamed";
}

// A system whose metres may not be metres on the ground is refused, with
// what to do; --pixel-size, the size on the ground, lets it through with a
// warning.
void refuse_unless_pixel_size(const std::string& path, const std::string& said, const std::string& consequence,
                              const LonLat& centre, std::optional<double> pixel_size, std::vector<std::string>& notices)
{
    if (pixel_size) {
        notices.push_back("warning: " + path + ": " + said + "; the pixel size " + number_text(*pixel_size)
                          + " m of --pixel-size is taken as the size on the ground");
        return;
    }
    const std::string target = raster::utm_suggestion(centre.longitude, centre.latitude);
    refuse(path, said + consequence + " Reproject it to a system true to scale there, for instance: gdalwarp -t_srs "
                     + (target.rfind("EPSG:", 0) == 0 ? target : "EPSG:CODE") + " -r bilinear '" + path
                     + "' projected.tif (or give the pixel size on the ground with --pixel-size)");
}

void check_scale(const std::string& path, const raster::RasterInfo& info, const OGRSpatialReference& system,
                 std::optional<double> pixel_size, std::vector<std::string>& notices)
{
    if (!raster::placement_of(info))
        return; // no grid on the map: its pixel size is --pixel-size's
    const LonLat centre = centre_of(info, system);
    const std::string where = centre.found ? " at the DEM's centre (longitude " + rounded(centre.longitude)
                                                 + ", latitude " + rounded(centre.latitude) + ")"
                                           : " at the DEM's centre";
    const Scale scale = centre.found ? scale_at(info.projection_wkt, centre) : Scale{};
    if (!scale.found) {
        // A scale unknown is no scale of 1: Web Mercator's areas are half as large again.
        const std::string reason = centre.found ? scale.failure : "it cannot be converted to longitude and latitude";
        refuse_unless_pixel_size(path,
                                 "its coordinate system (" + name_of(system) + ") has no scale that PROJ can compute"
                                     + where + " (" + reason
                                     + "), so whether its metres are metres on the ground cannot be checked",
                                 ".", centre, pixel_size, notices);
        return;
    }
    if (std::fabs(scale.meridional - 1.0) <= scale_tolerance && std::fabs(scale.parallel - 1.0) <= scale_tolerance)
        return;
    const double area_scale = scale.meridional * scale.parallel;
    refuse_unless_pixel_size(path,
                             "its coordinate system (" + name_of(system) + ") has a scale of "
                                 + rounded(scale.meridional) + " along the meridian and " + rounded(scale.parallel)
                                 + " along the parallel" + where + ": its metres are not metres on the ground",
                             ", and areas would come out " + rounded(std::fabs(area_scale - 1.0) * 100.0)
                                 + (area_scale > 1.0 ? " % too large." : " % too small."),
                             centre, pixel_size, notices);
}

} // namespace

double check_dem_system(const std::string& path, const raster::RasterInfo& info, std::optional<double> pixel_size,
                        std::vector<std::string>& notices)
{
    start_gdal();
    // With no system, only the size of the numbers can hint at degrees. A given pixel size skips
    // that test, and the grid's unit then counts as one metre.
    if (info.projection_wkt.empty()) {
        if (!pixel_size && raster::looks_geographic(info.cell_size, info.x_min, info.y_min))
            throw raster::InputError(raster::looks_geographic_refusal(path, info));
        return 1.0;
    }
    OGRSpatialReference system;
    if (!read_system(info.projection_wkt, system))
        refuse(path, "has a coordinate system that GDAL cannot read");
    // Comes before the linear unit is asked for, since degrees have none. A given pixel size does
    // not lift this refusal.
    if (system.IsGeographic() != 0) {
        const LonLat centre = centre_of(info, system);
        throw raster::InputError(raster::geographic_refusal(path, name_of(system), centre.longitude, centre.latitude));
    }
    const char* unit = nullptr;
    const double metres_per_unit = system.GetLinearUnits(&unit);
    // The pixel size to suggest: 10 units of 0.3048 m give 3.048.
    const double file_size = info.cell_size * metres_per_unit;
    if (metres_per_unit != 1.0 && !pixel_size)
        refuse(path, "has a coordinate system whose unit is the " + std::string(unit != nullptr ? unit : "unnamed")
                         + " (" + number_text(metres_per_unit)
                         + " m), not the metre: give the pixel size in metres with --pixel-size (here "
                         + number_text(file_size) + "), or reproject it with gdalwarp -t_srs");
    // A system that is neither geographic nor projected, such as a local one, has no projection to
    // take a scale from: its unit alone decides.
    if (system.IsProjected() != 0)
        check_scale(path, info, system, pixel_size, notices);
    return metres_per_unit;
}

const OGRSpatialReference* known_system(const OGRSpatialReference* system)
{
    const bool undefined = system != nullptr && system->GetName() != nullptr
                        && std::string_view(system->GetName()).starts_with("Undefined ");
    return undefined ? nullptr : system;
}

bool same_system(const std::string& wkt_a, const std::string& wkt_b)
{
    start_gdal();
    OGRSpatialReference a;
    OGRSpatialReference b;
    // IsSame also compares axis mappings by default, so both systems are read through read_system,
    // which sets the same order on each.
    return read_system(wkt_a, a) && read_system(wkt_b, b) && a.IsSame(&b) != 0;
}

std::string system_name(const std::string& wkt)
{
    start_gdal();
    OGRSpatialReference system;
    if (!read_system(wkt, system))
        return "an unreadable system";
    std::string name = name_of(system);
    // A null key asks for the code of the whole system, not of a part such as its datum.
    const char* authority = system.GetAuthorityName(nullptr);
    const char* code = system.GetAuthorityCode(nullptr);
    if (authority != nullptr && code != nullptr)
        name += " (" + std::string(authority) + ":" + code + ")";
    return name;
}

std::string system_identifier(const std::string& wkt)
{
    start_gdal();
    OGRSpatialReference system;
    // An empty or unreadable text comes back unchanged.
    if (!read_system(wkt, system))
        return wkt;
    const char* authority = system.GetAuthorityName(nullptr);
    const char* code = system.GetAuthorityCode(nullptr);
    if (authority != nullptr && code != nullptr)
        return std::string(authority) + ":" + code;
    return wkt;
}

std::string last_gdal_error()
{
    // GDAL keeps its last error until another replaces it or it is reset. Callers should reset it
    // before the operation they report on, and call this before any further GDAL call.
    const char* message = CPLGetLastErrorMsg();
    const std::string said = message != nullptr && *message != '\0' ? std::string(message) : std::string("GDAL gave no reason");
    // A failed allocation inside GDAL says so in words of its own (a tile that cannot be decoded).
    return CPLGetLastErrorNo() == CPLE_OutOfMemory ? "not enough memory: " + said : said;
}

} // namespace gdal_input
