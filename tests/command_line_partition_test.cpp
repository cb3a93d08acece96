// Zones as a partition and the per-pixel grids, through the real program on
// the sample terrain cut into a fishnet: the zones add up to their union,
// the union is the basin's own run, the surface grid adds up to every
// zone, and the ratio grid is the surface over the map area of each pixel.
#include "command_line_run.h"
#include "fsum_reference.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <map>
#include <sstream>
#include <string>
#include <vector>

namespace {

using test_support::ProgramRun;
using test_support::read_bytes;
using test_support::run_command_line;
using test_support::ScratchFolder;
using json = nlohmann::json;

const std::filesystem::path samples = std::filesystem::path(ORVANTIS_SAMPLES) / "images" / "site1";
constexpr int rows = 400;
constexpr int columns = 382;
constexpr double pixel_area = 75.0 * 75.0;

// Cell (i, j) of a grid of the sample's size, in scan order.
std::size_t at(int i, int j)
{
    return static_cast<std::size_t>(i) * columns + static_cast<std::size_t>(j);
}

// The values of an ASCII grid after its header of six lines, as written.
std::vector<std::string> grid_words(const std::string& text)
{
    std::istringstream in(text);
    std::string word;
    for (int k = 0; k < 12; ++k)
        in >> word;
    std::vector<std::string> words;
    while (in >> word)
        words.push_back(word);
    return words;
}

double number(const std::string& word)
{
    return std::strtod(word.c_str(), nullptr);
}

// The sample's basin cut by a fishnet of cells of 20 x 20 pixels (values
// from 1), as a hydrologist cuts a basin into sub-catchments: every cell
// that meets the basin is a zone, zones touch along straight and ragged edges.
std::vector<int> fishnet_of_the_basin()
{
    const std::vector<std::string> basin = grid_words(read_bytes(samples / "zone.asc"));
    std::vector<int> zones(basin.size(), 0);
    for (int i = 0; i < rows; ++i)
        for (int j = 0; j < columns; ++j)
            if (basin[at(i, j)] == "1")
                zones[at(i, j)] = 1 + (i / 20) * 20 + j / 20;
    return zones;
}

std::string ascii_grid(const std::vector<int>& values)
{
    std::string text = "ncols 382\nnrows 400\nxllcorner 732000.0\nyllcorner 4038000.0\ncellsize 75\n"
                       "NODATA_value -9999\n";
    for (int i = 0; i < rows; ++i)
        for (int j = 0; j < columns; ++j)
            text += std::to_string(values[at(i, j)]) + (j + 1 < columns ? " " : "\n");
    return text;
}

// The pixels of each zone with an edge neighbour in another zone, by hand.
std::map<int, long long> boundary_by_hand(const std::vector<int>& zones)
{
    std::map<int, long long> boundary;
    const auto other = [&](int i, int j, int zone) {
        return i >= 0 && j >= 0 && i < rows && j < columns && zones[at(i, j)] != 0 && zones[at(i, j)] != zone;
    };
    for (int i = 0; i < rows; ++i)
        for (int j = 0; j < columns; ++j) {
            const int zone = zones[at(i, j)];
            if (zone != 0 && (other(i - 1, j, zone) || other(i + 1, j, zone) || other(i, j - 1, zone)
                              || other(i, j + 1, zone)))
                ++boundary[zone];
        }
    return boundary;
}

struct Sample {
    ScratchFolder folder;
    std::vector<int> zones = fishnet_of_the_basin();
    Sample()
    {
        for (const char* name : {"dem.asc", "zone.asc"})
            folder.write(name, read_bytes(samples / name));
        folder.write("parts.asc", ascii_grid(zones));
    }
};

ProgramRun run_ok(const ScratchFolder& folder, const std::vector<std::string>& arguments)
{
    const ProgramRun run = run_command_line(folder, arguments);
    EXPECT_EQ(run.exit_code, 0) << run.errors;
    EXPECT_EQ(run.errors, "");
    return run;
}

json run_json(const ScratchFolder& folder, std::vector<std::string> arguments)
{
    arguments.insert(arguments.begin(), {"--format", "json"});
    return json::parse(run_ok(folder, arguments).transcript);
}

// The correctly rounded sum of the grid's values over the pixels of each
// zone, and over every zone's pixels (key 0).
std::map<int, double> grid_sums(const std::vector<std::string>& grid, const std::vector<int>& zones)
{
    std::map<int, std::vector<double>> values;
    for (std::size_t k = 0; k < grid.size(); ++k) {
        if (zones[k] == 0)
            continue;
        values[zones[k]].push_back(number(grid[k]));
        values[0].push_back(number(grid[k]));
    }
    std::map<int, double> sums;
    for (const auto& [zone, terms] : values)
        sums[zone] = test_support::fsum(terms);
    return sums;
}

TEST(CommandLinePartition, ZonesAddUpToTheUnionWhichIsTheBasinsOwnRun)
{
    const Sample sample;
    const ScratchFolder& folder = sample.folder;
    const json parts = run_json(folder, {"--zones", "--partition", "--surface-grid", "surface.asc", "dem.asc",
                                         "parts.asc"});
    const json basin = run_json(folder, {"dem.asc", "zone.asc"})["zones"][0];
    const json& results = parts["zones"];
    ASSERT_GE(results.size(), 20u);

    // The last row is the union: the basin's figures, every double.
    json union_row = results.back();
    EXPECT_EQ(union_row["zone"], "union");
    const long long union_boundary = union_row["boundary_pixels"];
    union_row.erase("boundary_pixels");
    json expected_union = basin;
    expected_union["zone"] = "union";
    EXPECT_EQ(union_row, expected_union);

    // The zones add up: every count and planimetric surface exactly (whole
    // numbers of eighths of a pixel), the boundaries by hand.
    const std::map<int, long long> boundary = boundary_by_hand(sample.zones);
    std::map<std::string, double> added;
    std::vector<double> zone_surfaces;
    long long boundary_added = 0;
    for (std::size_t k = 0; k + 1 < results.size(); ++k) {
        const json& zone = results[k];
        for (const char* field : {"pixels", "perimeter_pixels", "interior_pixels", "classic_m2", "pratt_m2",
                                  "dorvel_m2", "surface_3d_m2"})
            added[field] += zone[field].get<double>();
        zone_surfaces.push_back(zone["surface_3d_m2"]);
        const int value = zone["zone"];
        EXPECT_EQ(zone["boundary_pixels"], boundary.count(value) ? boundary.at(value) : 0) << "zone " << value;
        boundary_added += zone["boundary_pixels"].get<long long>();
    }
    for (const char* field : {"pixels", "perimeter_pixels", "interior_pixels", "classic_m2", "pratt_m2", "dorvel_m2"})
        EXPECT_EQ(added[field], basin[field].get<double>()) << field;
    EXPECT_EQ(union_boundary, boundary_added);
    EXPECT_GT(union_boundary, 1000);

    // The surface grid adds up exactly to every zone's surface and to the
    // union's, so the union is the exact sum of the zones; their rounded
    // figures add up to it within their roundings.
    const std::map<int, double> sums = grid_sums(grid_words(folder.read("surface.asc")), sample.zones);
    for (std::size_t k = 0; k + 1 < results.size(); ++k)
        EXPECT_EQ(results[k]["surface_3d_m2"].get<double>(), sums.at(results[k]["zone"].get<int>()))
            << "zone " << results[k]["zone"];
    const double union_surface = union_row["surface_3d_m2"];
    EXPECT_EQ(union_surface, sums.at(0));
    const double ulp = std::nextafter(union_surface, 2 * union_surface) - union_surface;
    EXPECT_LE(std::fabs(test_support::fsum(zone_surfaces) - union_surface),
              static_cast<double>(zone_surfaces.size()) * ulp);

    // Measured apart, the zones lose the triangles along their shared edges.
    const json apart = run_json(folder, {"--zones", "--surface-grid", "apart.asc", "dem.asc", "parts.asc"})["zones"];
    ASSERT_EQ(apart.size() + 1, results.size());
    double apart_surface = 0.0;
    for (const json& zone : apart)
        apart_surface += zone["surface_3d_m2"].get<double>();
    EXPECT_LT(apart_surface, 0.97 * union_row["surface_3d_m2"].get<double>());
    const std::map<int, double> apart_sums = grid_sums(grid_words(folder.read("apart.asc")), sample.zones);
    for (const json& zone : apart)
        EXPECT_EQ(zone["surface_3d_m2"].get<double>(), apart_sums.at(zone["zone"].get<int>())) << "zone " << zone["zone"];
    EXPECT_FALSE(apart.front().contains("boundary_pixels"));
}

// Text, CSV and report: the union last, as the basin's own run prints it.
TEST(CommandLinePartition, TheUnionIsTheLastRowOfEveryOutput)
{
    const Sample sample;
    const ScratchFolder& folder = sample.folder;
    const ProgramRun text =
        run_ok(folder, {"--zones", "--partition", "--report", "parts.txt", "dem.asc", "parts.asc"});
    const ProgramRun basin_text = run_ok(folder, {"--report", "basin.txt", "dem.asc", "zone.asc"});
    const json parts = run_json(folder, {"--zones", "--partition", "dem.asc", "parts.asc"});
    const std::string union_boundary = std::to_string(parts["zones"].back()["boundary_pixels"].get<long long>());
    const std::string block = basin_text.transcript.substr(0, basin_text.transcript.size() - 1);
    const std::string union_text = "\n\n\tZone union :" + block + "\n\t\tBoundary pixels : " + union_boundary + " \n";
    ASSERT_GT(text.transcript.size(), union_text.size());
    EXPECT_EQ(text.transcript.substr(text.transcript.size() - union_text.size()), union_text);
    EXPECT_EQ(text.transcript.find("\n\n\tZone " + parts["zones"][0]["zone"].dump() + " :"), 0u);

    std::string basin_report = folder.read("basin.txt");
    basin_report.replace(basin_report.find("zone.asc"), 8, "parts.asc");
    const std::string report = folder.read("parts.txt");
    const std::string union_report = "\n\tZone union \n" + basin_report;
    ASSERT_GT(report.size(), union_report.size());
    EXPECT_EQ(report.substr(report.size() - union_report.size()), union_report);

    const std::string csv = run_ok(folder, {"--zones", "--partition", "--format", "csv", "dem.asc", "parts.asc"})
                                .transcript;
    const std::string basin_csv = run_ok(folder, {"--format", "csv", "dem.asc", "zone.asc"}).transcript;
    EXPECT_EQ(csv.substr(0, csv.find('\n')), basin_csv.substr(0, basin_csv.find('\n')) + ",boundary_pixels");
    const std::string basin_line = basin_csv.substr(basin_csv.find('\n') + 1);
    const std::string union_line = "union" + basin_line.substr(1, basin_line.size() - 2) + "," + union_boundary + "\n";
    EXPECT_EQ(csv.substr(csv.size() - union_line.size()), union_line);
    EXPECT_EQ(std::count(csv.begin(), csv.end(), '\n'), static_cast<long>(parts["zones"].size()) + 1);
}

// The ratio grid, from the same pass as the surface grid: the surface over
// the map area of the pixel's triangles (k eighths of the pixel, k from 1 to
// 8), no-data where the surface grid has none or k is 0. Float32 grids hold
// each value rounded to a float, in its shortest form.
TEST(CommandLinePartition, RatioGridIsTheSurfaceOverTheMapAreaOfEachPixel)
{
    const Sample sample;
    const ScratchFolder& folder = sample.folder;
    for (const bool partition : {true, false}) {
        SCOPED_TRACE(partition ? "partition" : "separate");
        std::vector<std::string> arguments = {"--zones", "--surface-grid", "surface.asc", "--ratio-grid",
                                              "ratio.asc", "dem.asc", "parts.asc"};
        if (partition)
            arguments.insert(arguments.begin(), "--partition");
        run_ok(folder, arguments);
        const std::string surface_text = folder.read("surface.asc");
        const std::string ratio_text = folder.read("ratio.asc");
        EXPECT_EQ(ratio_text.substr(0, ratio_text.find("-9999\n")), surface_text.substr(0, surface_text.find("-9999\n")));
        const std::vector<std::string> surfaces = grid_words(surface_text);
        const std::vector<std::string> ratios = grid_words(ratio_text);
        ASSERT_EQ(ratios.size(), surfaces.size());
        long long whole_pixels = 0;
        long long partial_pixels = 0;
        for (std::size_t k = 0; k < ratios.size(); ++k) {
            const std::string where = "cell " + std::to_string(k) + ": " + surfaces[k] + " and " + ratios[k];
            if (ratios[k] == "-9999") {
                EXPECT_TRUE(surfaces[k] == "-9999" || surfaces[k] == "0") << where;
                continue;
            }
            const double surface = number(surfaces[k]);
            const double ratio = number(ratios[k]);
            const double eighths = std::round(surface / ratio / (pixel_area / 8.0));
            ASSERT_GE(eighths, 1.0) << where;
            ASSERT_LE(eighths, 8.0) << where;
            EXPECT_EQ(ratio, surface / (eighths * (pixel_area / 8.0))) << where;
            EXPECT_GE(ratio, 1.0) << where;
            (eighths == 8.0 ? whole_pixels : partial_pixels) += 1;
        }
        EXPECT_GT(whole_pixels, 10000);
        EXPECT_GT(partial_pixels, partition ? 100 : 1000);

        // Float32: each value rounded to a float, written shortest.
        arguments.insert(arguments.begin(), {"--grid-type", "float32"});
        arguments[arguments.size() - 5] = "surface32.asc";
        arguments[arguments.size() - 3] = "ratio32.asc";
        run_ok(folder, arguments);
        for (const auto& [doubles, floats] : {std::pair{surfaces, grid_words(folder.read("surface32.asc"))},
                                              std::pair{ratios, grid_words(folder.read("ratio32.asc"))}}) {
            ASSERT_EQ(floats.size(), doubles.size());
            for (std::size_t k = 0; k < floats.size(); ++k) {
                char shortest[32];
                const float value = static_cast<float>(number(doubles[k]));
                const std::string expected(shortest, std::to_chars(shortest, shortest + sizeof shortest, value).ptr);
                ASSERT_EQ(floats[k], expected) << "cell " << k;
            }
        }
    }
}

// The surface of a pixel that counts all eight triangles, against the
// published per-cell construction of the peers (after Jenness, 2004): the
// eight triangles between the cell's centre and the centres of two
// neighbours next to each other around it, in three dimensions, each cut to
// its quarter within the cell, the areas from cross products. The same
// surface, by another formula, to rounding.
TEST(CommandLinePartition, SurfaceOfAWholePixelIsThePeersEightQuarterTriangles)
{
    const Sample sample;
    const ScratchFolder& folder = sample.folder;
    run_ok(folder, {"--surface-grid", "surface.asc", "--ratio-grid", "ratio.asc", "dem.asc", "zone.asc"});
    const std::vector<std::string> dem = grid_words(folder.read("dem.asc"));
    const std::vector<std::string> surfaces = grid_words(folder.read("surface.asc"));
    const std::vector<std::string> ratios = grid_words(folder.read("ratio.asc"));
    // Neighbours once around the cell: row and column offsets.
    const int around[8][2] = {{-1, -1}, {-1, 0}, {-1, 1}, {0, 1}, {1, 1}, {1, 0}, {1, -1}, {0, -1}};
    const double cell = 75.0;
    long long compared = 0;
    for (int i = 1; i + 1 < rows; ++i)
        for (int j = 1; j + 1 < columns; ++j) {
            const std::size_t k = at(i, j);
            if (ratios[k] == "-9999" || std::round(number(surfaces[k]) / number(ratios[k]) / pixel_area * 8.0) != 8.0)
                continue; // not all eight triangles
            const double z = number(dem[k]);
            double peers = 0.0;
            for (int t = 0; t < 8; ++t) {
                const int* a = around[t];
                const int* b = around[(t + 1) % 8];
                const double ax = a[1] * cell, ay = a[0] * cell, az = number(dem[at(i + a[0], j + a[1])]) - z;
                const double bx = b[1] * cell, by = b[0] * cell, bz = number(dem[at(i + b[0], j + b[1])]) - z;
                const double cx = ay * bz - az * by, cy = az * bx - ax * bz, cz = ax * by - ay * bx;
                peers += 0.5 * std::sqrt(cx * cx + cy * cy + cz * cz) / 4.0;
            }
            EXPECT_NEAR(number(surfaces[k]), peers, 1e-9 * peers) << "row " << i << ", column " << j;
            ++compared;
        }
    EXPECT_GT(compared, 12000);
}

} // namespace
