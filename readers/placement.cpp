// Placement of rasters on the map (see placement.h).
#include "placement.h"

#include "number_text.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <sstream>

namespace raster {

namespace {

// Two grids are one when their corners differ by less than this fraction of a pixel.
constexpr double grid_tolerance = 1e-3;

// A ".prj" is a line of text; anything longer is no coordinate system.
constexpr std::uintmax_t largest_prj = 1 << 20;

// Which way a grid's columns and rows run on the map.
std::string order_text(const Geotransform& grid)
{
    // A step of exactly zero reads as west to east or north to south. The wording also serves as
    // the comparison key in require_same_grid, so two grids agree in direction exactly when these
    // texts are equal.
    return std::string("columns run ") + (grid[1] < 0.0 ? "east to west" : "west to east") + " and rows "
         + (grid[5] > 0.0 ? "south to north" : "north to south");
}

} // namespace

// A geotransform of the raster's own wins. Otherwise one is built from the lower-left corner and
// the cell size, and with neither the result is empty, which callers take as "cannot be compared".
std::optional<Geotransform> placement_of(const RasterInfo& info)
{
    if (info.georeferenced)
        return info.geotransform;
    if (!info.has_cell_size)
        return std::nullopt;
    // The header gives the lower-left corner but a geotransform starts at the top-left, so y is
    // raised by the grid's height: y_min 100 with 50 rows of 2 gives 200, with rows then stepping
    // by -2.
    return Geotransform{info.x_min, info.cell_size, 0.0, info.y_min + info.rows * info.cell_size, 0.0,
                        -info.cell_size};
}

// Not symmetric: the tolerance comes from the pixel of `b`, so the reference grid belongs there,
// with its rows and columns.
bool same_grid(const Geotransform& a, const Geotransform& b, int rows, int columns)
{
    const double pixel = std::max(std::fabs(b[1]), std::fabs(b[5]));
    for (std::size_t k = 0; k < 6; ++k) {
        // An error in a step adds up across the grid, so steps are held tighter than the origin.
        // With 10 m pixels and 5000 columns the origin may differ by 0.01 m, a step by 0.000002 m.
        // The 1 keeps an empty grid from dividing by zero.
        const double allowed = (k == 0 || k == 3) ? grid_tolerance * pixel
                                                 : grid_tolerance * pixel / std::max({rows, columns, 1});
        // Written as a negated <= so that a NaN coefficient counts as a difference.
        if (!(std::fabs(a[k] - b[k]) <= allowed))
            return false;
    }
    return true;
}

void require_same_grid(const std::string& mask_path, const RasterInfo& mask, const std::string& dem_path,
                       const RasterInfo& dem, bool compare_steps)
{
    const std::optional<Geotransform> mask_grid = placement_of(mask);
    const std::optional<Geotransform> dem_grid = placement_of(dem);
    // A raster without a placement passes unchecked, as there is nothing to compare.
    if (!mask_grid || !dem_grid)
        return;
    // Whatever settles the pixel size, the rows and the columns must run the
    // same way on the map: else the mask would be laid on the DEM mirrored.
    const std::string mask_order = order_text(*mask_grid);
    const std::string dem_order = order_text(*dem_grid);
    // Pixels of other sizes: the lower-left corners, where an ASCII header places a grid.
    const double pixel = std::max(std::fabs((*dem_grid)[1]), std::fabs((*dem_grid)[5]));
    // Direction is tested first in both modes, since matching corners alone would not reveal a
    // flipped grid. Without compare_steps the tolerance is still a fraction of the DEM's pixel:
    // 0.03 for a pixel of 30.
    const bool same = mask_order == dem_order
                   && (compare_steps ? same_grid(*mask_grid, *dem_grid, dem.rows, dem.columns)
                                     : std::fabs(mask.x_min - dem.x_min) <= grid_tolerance * pixel
                                           && std::fabs(mask.y_min - dem.y_min) <= grid_tolerance * pixel);
    if (!same)
        throw InputError(mask_path + ": does not lie on the DEM's grid: "
                         + (mask_order == dem_order ? std::string()
                                                    : "its " + mask_order + ", the DEM's " + dem_order + "; ")
                         + "its geotransform is " + geotransform_text(*mask_grid) + ", the DEM " + dem_path + " has "
                         + geotransform_text(*dem_grid) + " (resample one onto the other with gdalwarp -te and -tr)");
}

std::string geotransform_text(const Geotransform& grid)
{
    std::string text;
    for (std::size_t k = 0; k < grid.size(); ++k) {
        if (k > 0)
            text.push_back(' ');
        text.append(number_text(grid[k]));
    }
    return text;
}

bool same_pixel_size(double a, double b)
{
    // Relative to the larger size: 30 and 30.00002 match, 30 and 30.0001 do not. Two zeros match.
    return std::fabs(a - b) <= 1e-6 * std::max(std::fabs(a), std::fabs(b));
}

bool looks_geographic(double cell_size, double x_min, double y_min)
{
    return cell_size < 0.01 && x_min >= -180.0 && x_min <= 180.0 && y_min >= -90.0 && y_min <= 90.0;
}

std::string geographic_refusal(const std::string& path, const std::string& system, double longitude,
                               double latitude)
{
    // The suggestion is either an EPSG code or a plain phrase. The prefix tells which, so that the
    // phrase never ends up inside the gdalwarp command.
    const std::string target = utm_suggestion(longitude, latitude);
    return path + ": is in a geographic coordinate system (" + system
         + "): its pixels are in degrees, not metres. Reproject it to a projected system in metres first, for "
           "instance: gdalwarp -t_srs "
         + (target.rfind("EPSG:", 0) == 0 ? target : "EPSG:CODE") + " -r bilinear '" + path + "' projected.tif"
         + (target.rfind("EPSG:", 0) == 0 ? std::string() : " (its grid lies beyond the longitudes and latitudes: "
                                                             "is the .prj the grid's?)");
}

std::string looks_geographic_refusal(const std::string& path, const RasterInfo& info)
{
    return path + ": has no coordinate system and looks geographic (pixel size " + number_text(info.cell_size)
         + ", corner " + number_text(info.x_min) + ", " + number_text(info.y_min)
         + "): its pixels are most likely degrees, not metres. Reproject it to a projected system in metres "
           "first, for instance: gdalwarp -s_srs EPSG:4326 -t_srs "
         + utm_suggestion(info.x_min, info.y_min) + " -r bilinear '" + path
         + "' projected.tif (or give the pixel size in metres with --pixel-size)";
}

std::string utm_suggestion(double longitude, double latitude)
{
    if (!std::isfinite(longitude) || !std::isfinite(latitude) || std::fabs(latitude) > 84.0)
        return "a projected system in metres";
    // fmod keeps the sign of its argument, hence the second pass: longitude -190 gives -10, then
    // 350, which is zone 59, the same as 170 east.
    const double wrapped = std::fmod(std::fmod(longitude + 180.0, 360.0) + 360.0, 360.0);
    const int zone = std::clamp(static_cast<int>(wrapped / 6.0) + 1, 1, 60);
    // Longitude 10, latitude 45 gives zone 32 and EPSG:32632; the equator counts as north.
    return "EPSG:" + std::to_string((latitude >= 0 ? 32600 : 32700) + zone);
}

std::string prj_path_of(const std::string& path)
{
    return std::filesystem::path(path).replace_extension(".prj").string();
}

std::string read_prj(const std::string& path)
{
    const std::string prj = prj_path_of(path);
    std::error_code error;
    // A missing .prj is no error: the empty text means that no system is given.
    if (!std::filesystem::is_regular_file(prj, error))
        return {};
    // The size is checked before reading, so an oversized file is never loaded into memory.
    const std::uintmax_t size = std::filesystem::file_size(prj, error);
    if (error || size > largest_prj)
        throw InputError(prj + ": is no coordinate system (" + (error ? error.message() : "over 1 MiB") + ")");
    std::ifstream in(prj, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    // A file that fails to open is caught here too, as its stream is failed without being at the
    // end. An empty file passes and yields empty text.
    if (!in && !in.eof())
        throw InputError(prj + ": cannot be read");
    std::string wkt = text.str();
    while (!wkt.empty() && std::isspace(static_cast<unsigned char>(wkt.back())) != 0)
        wkt.pop_back();
    return wkt;
}

// Only the outermost keyword counts: a projected system holds a GEOGCS inside its PROJCS and must
// not be taken for geographic.
bool wkt_is_geographic(const std::string& wkt)
{
    const std::size_t start = wkt.find_first_not_of(" \t\r\n");
    if (start == std::string::npos)
        return false;
    std::string keyword;
    for (std::size_t k = start; k < wkt.size() && std::isalpha(static_cast<unsigned char>(wkt[k])) != 0; ++k)
        keyword.push_back(static_cast<char>(std::toupper(static_cast<unsigned char>(wkt[k]))));
    return keyword == "GEOGCS" || keyword == "GEOGCRS" || keyword == "GEOGRAPHICCRS";
}

// The first quoted text is the outermost system's name, as in PROJCS["name", ...; without a closed
// pair of quotes the result is empty.
std::string wkt_name(const std::string& wkt)
{
    const std::size_t open = wkt.find('"');
    const std::size_t close = open == std::string::npos ? open : wkt.find('"', open + 1);
    return close == std::string::npos ? std::string() : wkt.substr(open + 1, close - open - 1);
}

} // namespace raster
