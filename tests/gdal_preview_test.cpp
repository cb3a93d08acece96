// --preview on the sample terrain: a PNG of the expected size whose zone is
// coloured by roughness over the grey hillshade, with the ramp's legend; the
// other outputs as without it; refusals that leave no picture.
#include "command_line_run.h"
#include "gdal_tools.h"

#include <gdal_priv.h>

#include <gtest/gtest.h>

#include <array>
#include <cstdlib>
#include <memory>
#include <set>
#include <string>
#include <vector>

namespace {

using test_support::gdal_tool;
using test_support::ProgramRun;
using test_support::ScratchFolder;

using Rgb = std::array<int, 3>;

// The picture as read back through GDAL's PNG driver.
struct Picture {
    int width = 0;
    int height = 0;
    std::vector<unsigned char> bands[3];

    Rgb at(int x, int y) const
    {
        const auto k = static_cast<std::size_t>(y) * static_cast<std::size_t>(width) + static_cast<std::size_t>(x);
        return {bands[0][k], bands[1][k], bands[2][k]};
    }
};

Picture read_picture(const std::string& path)
{
    GDALAllRegister();
    const std::unique_ptr<GDALDataset> png(GDALDataset::Open(path.c_str(), GDAL_OF_RASTER | GDAL_OF_READONLY));
    Picture picture;
    if (!png) {
        ADD_FAILURE() << "GDAL cannot open " << path;
        return picture;
    }
    EXPECT_STREQ(png->GetDriver()->GetDescription(), "PNG");
    picture.width = png->GetRasterXSize();
    picture.height = png->GetRasterYSize();
    EXPECT_GE(png->GetRasterCount(), 3);
    for (int b = 0; b < 3; ++b) {
        picture.bands[b].resize(static_cast<std::size_t>(picture.width) * static_cast<std::size_t>(picture.height));
        EXPECT_EQ(png->GetRasterBand(b + 1)->RasterIO(GF_Read, 0, 0, picture.width, picture.height,
                                                       picture.bands[b].data(), picture.width, picture.height,
                                                       GDT_Byte, 0, 0, nullptr),
                  CE_None);
    }
    return picture;
}

bool grey(const Rgb& colour)
{
    return colour[0] == colour[1] && colour[1] == colour[2];
}

// The sample's mask, 400 rows of 382 values.
std::vector<double> sample_mask()
{
    return test_support::ascii_grid_values(test_support::sample_zone);
}

// The sample drawn at two picture pixels a DEM pixel, below the 58 pixels of
// the title and 16 from the left; the legend's bar 10 pixels below the map.
constexpr int magnify = 2, left = 16, top = 58, rows = 400, columns = 382;

TEST(GdalPreview, ZoneColouredOverTheHillshadeWithTheLegend)
{
    const ScratchFolder folder;
    const ProgramRun run = test_support::run_command_line(
        folder, {"--preview", "site.png", test_support::sample_dem, test_support::sample_zone});
    ASSERT_EQ(run.exit_code, 0) << run.errors;
    const Picture picture = read_picture(folder.path("site.png").string());
    EXPECT_EQ(picture.width, columns * magnify + 2 * left);
    EXPECT_EQ(picture.height, top + rows * magnify + 72);

    // Pixels deep inside the zone are coloured, and not all alike, but for
    // the few under the zone's label; pixels far outside it are the grey of
    // the hillshade, and not all alike either.
    const std::vector<double> mask = sample_mask();
    const auto inside_far = [&](int r, int c, double zone) {
        for (int dr = -3; dr <= 3; ++dr)
            for (int dc = -3; dc <= 3; ++dc) {
                const int rr = r + dr, cc = c + dc;
                if (rr < 1 || cc < 1 || rr >= rows - 1 || cc >= columns - 1
                    || mask[static_cast<std::size_t>(rr * columns + cc)] != zone)
                    return false;
            }
        return true;
    };
    std::set<Rgb> inside_colours, outside_greys;
    int inside = 0, coloured = 0, outside = 0;
    for (int r = 0; r < rows; r += 3)
        for (int c = 0; c < columns; c += 3) {
            const Rgb colour = picture.at(left + c * magnify + 1, top + r * magnify + 1);
            if (inside_far(r, c, 1.0)) {
                ++inside;
                coloured += grey(colour) ? 0 : 1;
                inside_colours.insert(colour);
            } else if (inside_far(r, c, 0.0)) {
                ++outside;
                EXPECT_TRUE(grey(colour)) << "row " << r << ", column " << c;
                outside_greys.insert(colour);
            }
        }
    EXPECT_GT(inside, 500);
    EXPECT_GE(coloured, inside - 5);
    EXPECT_GT(outside, 5000);
    EXPECT_GT(inside_colours.size(), 100u);
    EXPECT_GT(outside_greys.size(), 50u);

    // The legend's bar runs from the ramp's dark violet to its yellow.
    const int bar = top + rows * magnify + 10 + 7;
    const Rgb low = picture.at(left + 3, bar);
    const Rgb high = picture.at(left + 420 - 4, bar);
    EXPECT_LT(low[1], 40) << low[0] << " " << low[1] << " " << low[2];
    EXPECT_GT(low[2], low[1] + 60);
    EXPECT_GT(high[0], 200);
    EXPECT_GT(high[1], 180);
    EXPECT_LT(high[2], 90);
}

// Zones of polygons, with a surface grid beside: the grid is the one of a run
// without the picture, and the picture is there.
TEST(GdalPreview, ZonesOfPolygonsBesideTheSurfaceGrid)
{
    const ScratchFolder folder;
    gdal_tool(folder, "gdal_polygonize.py -q '" + test_support::sample_zone + "' -f GPKG basin.gpkg basin value");
    const std::vector<std::string> run_options{"--zones", "--zone-field", "value", "--format", "json"};
    std::vector<std::string> plain = run_options, with_preview = run_options;
    plain.insert(plain.end(), {"--surface-grid", "plain.asc", test_support::sample_dem, "basin.gpkg"});
    with_preview.insert(with_preview.end(), {"--preview", "zones.png", "--surface-grid", "drawn.asc",
                                             test_support::sample_dem, "basin.gpkg"});
    const ProgramRun without = test_support::run_command_line(folder, plain);
    const ProgramRun with = test_support::run_command_line(folder, with_preview);
    ASSERT_EQ(with.exit_code, 0) << with.errors;
    EXPECT_EQ(with.transcript, without.transcript);
    EXPECT_EQ(folder.read("drawn.asc"), folder.read("plain.asc"));
    const Picture picture = read_picture(folder.path("zones.png").string());
    EXPECT_EQ(picture.width, columns * magnify + 2 * left);
}

TEST(GdalPreview, RefusalsLeaveNoPicture)
{
    struct Case {
        std::vector<std::string> arguments;
        int exit_code;
        std::string reason;
    };
    const std::string dem = test_support::sample_dem;
    const std::string raw_dem = std::string(ORVANTIS_SAMPLES) + "/images/site1/dem_m2.raw";
    const std::vector<Case> cases = {
        {{"--preview", "site.jpg", dem, test_support::sample_zone}, 2, "its name ending in .png"},
        {{"--preview", "site.png", "--unit", "dm", raw_dem, test_support::sample_zone}, 2, "the raw DEM"},
        {{"--preview", "site.png", "--report", "site.png", dem, test_support::sample_zone}, 2, "name the same file"},
        {{"--preview", "site.png", dem, "small.asc"}, 1, "small.asc"},
        {{"--preview", "site.png", "--window", "0", "0", "200", "382", "--format", "partial", dem,
          test_support::sample_zone},
         2, "--format partial writes partial results only: leave out --report, --surface-grid, --ratio-grid, "
            "--zones-out and --preview"},
    };
    for (const Case& c : cases) {
        const ScratchFolder folder;
        folder.write("small.asc", "ncols 2\nnrows 2\nxllcorner 0\nyllcorner 0\ncellsize 75\nNODATA_value -9999\n1 1\n1 1\n");
        folder.write("site.png", "an earlier picture");
        const ProgramRun run = test_support::run_command_line(folder, c.arguments);
        EXPECT_EQ(run.exit_code, c.exit_code) << c.reason << ": " << run.errors;
        EXPECT_NE(run.errors.find(c.reason), std::string::npos) << run.errors;
        EXPECT_EQ(folder.read("site.png"), "an earlier picture");
        EXPECT_FALSE(std::filesystem::exists(folder.path("site.jpg")));
    }
}

} // namespace
