// The command line's streamed analysis through the real program: per zone,
// the figures of the dialogue's whole-grid run on that zone's binary mask,
// for several thread counts (whose windows of rows do not divide the row
// count), masks on the grid's borders, BMP masks stored either way up, and a
// long DEM under an address-space limit that whole grids could not fit in.
#include "command_line_run.h"
#include "program_run.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <random>
#include <sstream>
#include <string>
#include <vector>

using test_support::ProgramRun;
using test_support::run_command_line;
using test_support::run_program;
using test_support::ScratchFolder;

namespace {

// What the dialogue prints of an area, as printed.
struct PrintedFigures {
    std::string pixels, perimeter, interior, classic, pratt, dorvel, surface_3d, index;
    bool operator==(const PrintedFigures&) const = default;
};

std::ostream& operator<<(std::ostream& out, const PrintedFigures& f)
{
    return out << f.pixels << " " << f.perimeter << " " << f.interior << " " << f.classic << " " << f.pratt << " "
               << f.dorvel << " " << f.surface_3d << " " << f.index;
}

// The text after `label` up to the next blank.
std::string printed_after(const std::string& transcript, const std::string& label)
{
    const std::size_t at = transcript.find(label);
    if (at == std::string::npos)
        return "(missing " + label + ")";
    const std::size_t start = at + label.size();
    return transcript.substr(start, transcript.find_first_of(" \n", start) - start);
}

PrintedFigures dialogue_figures(const std::string& transcript)
{
    PrintedFigures f;
    f.pixels = printed_after(transcript, "pix_tot ");
    f.perimeter = printed_after(transcript, "nb_pix_perim = ");
    f.interior = printed_after(transcript, "pix_surf ");
    f.classic = printed_after(transcript, "Classic calculation (pix*surf_pix) = ");
    f.pratt = printed_after(transcript, "Surface (Pratt formula)  = ");
    f.dorvel = printed_after(transcript, "Surface (Dorvel formula) = ");
    f.surface_3d = printed_after(transcript, "Tridimensional surface : ");
    f.index = transcript.find("Index = undefined") != std::string::npos ? "undefined"
                                                                          : printed_after(transcript, "Index = ");
    return f;
}

std::string six_decimals(const std::string& number)
{
    char text[64];
    std::snprintf(text, sizeof text, "%.6f", std::strtod(number.c_str(), nullptr));
    return text;
}

// The zones of a CSV result, by value, printed as the dialogue prints them.
std::map<std::string, PrintedFigures> csv_figures(const std::string& csv)
{
    std::map<std::string, PrintedFigures> zones;
    std::istringstream lines(csv);
    std::string line;
    std::getline(lines, line); // the header
    while (std::getline(lines, line)) {
        std::vector<std::string> cells;
        std::istringstream fields(line);
        for (std::string cell; std::getline(fields, cell, ',');)
            cells.push_back(cell);
        if (cells.size() == 8)
            cells.emplace_back();
        if (cells.size() < 9)
            continue;
        PrintedFigures f{cells[1], cells[2], cells[3], six_decimals(cells[4]), six_decimals(cells[5]),
                         six_decimals(cells[6]), six_decimals(cells[7]),
                         cells[8].empty() ? "undefined" : six_decimals(cells[8])};
        zones[cells[0]] = f;
    }
    return zones;
}

std::string ascii_grid(int rows, int columns, double cell_size, const std::vector<std::string>& values)
{
    std::string text = "ncols " + std::to_string(columns) + "\nnrows " + std::to_string(rows)
                     + "\nxllcorner 0\nyllcorner 0\ncellsize " + std::to_string(cell_size) + "\nNODATA_value -9999\n";
    for (int i = 0; i < rows; ++i) {
        for (int j = 0; j < columns; ++j) {
            text += values[static_cast<std::size_t>(i) * static_cast<std::size_t>(columns) + static_cast<std::size_t>(j)];
            text += j + 1 < columns ? ' ' : '\n';
        }
    }
    return text;
}

// The dialogue on images/<folder>/<dem>.asc and <mask>.asc.
PrintedFigures dialogue_run(const ScratchFolder& folder, const std::string& dem, const std::string& mask)
{
    const ProgramRun run = run_program(folder, "grid\n" + dem + "\n0\n" + mask + "\n2\n\n");
    EXPECT_EQ(run.exit_code, 0) << run.transcript << run.errors;
    return dialogue_figures(run.transcript);
}

std::map<std::string, PrintedFigures> command_line_run(const ScratchFolder& folder, std::vector<std::string> arguments)
{
    arguments.insert(arguments.begin(), {"--format", "csv", "--quiet"});
    const ProgramRun run = run_command_line(folder, arguments);
    EXPECT_EQ(run.exit_code, 0) << run.errors;
    return csv_figures(run.transcript);
}

// Rough terrain with two decimals.
std::vector<std::string> rough_elevations(int rows, int columns, unsigned seed)
{
    std::mt19937 random(seed);
    std::uniform_int_distribution<int> noise(-300, 300);
    std::vector<std::string> values;
    for (int i = 0; i < rows; ++i)
        for (int j = 0; j < columns; ++j) {
            const int centimetres = 20000 + 37 * i - 21 * j + noise(random);
            char text[32];
            std::snprintf(text, sizeof text, "%d.%02d", centimetres / 100, centimetres % 100);
            values.emplace_back(text);
        }
    return values;
}

// The ASCII mask of zone labels in scan order: all of them when `only` is 0,
// else 1 on zone `only` and 0 elsewhere.
std::string zone_mask(int rows, int columns, const std::vector<int>& labels, int only)
{
    std::vector<std::string> values;
    for (const int label : labels)
        values.push_back(std::to_string(only == 0 ? label : (label == only ? 1 : 0)));
    return ascii_grid(rows, columns, 2.5, values);
}

} // namespace

// A DEM of a few thousand rows with irregular zones that touch each other:
// per zone, the dialogue's figures on that zone alone, with 1, 2, 3 and 8
// threads. With 700 columns the bands hold 70 rows and the windows 140, 280,
// 420 and 1120: none divides the 3001 rows.
TEST(StreamedRun, ZonesOfALongDemEqualTheDialoguesRunsForAnyThreadCount)
{
    const int rows = 3001;
    const int columns = 700;
    ScratchFolder folder;
    folder.write("images/grid/dem.asc", ascii_grid(rows, columns, 2.5, rough_elevations(rows, columns, 3)));
    // Zones 1 to 4 as random walks over the grid, 0 elsewhere.
    std::vector<int> labels(static_cast<std::size_t>(rows) * columns, 0);
    std::mt19937 random(7);
    std::uniform_int_distribution<int> step(-1, 1);
    for (int walk = 0; walk < 24; ++walk) {
        const int zone = 1 + walk % 4;
        int i = std::uniform_int_distribution<int>(0, rows - 1)(random);
        int j = std::uniform_int_distribution<int>(0, columns - 1)(random);
        for (int k = 0; k < 40000; ++k) {
            for (int di = -2; di <= 2; ++di)
                for (int dj = -2; dj <= 2; ++dj)
                    if (i + di >= 0 && i + di < rows && j + dj >= 0 && j + dj < columns)
                        labels[static_cast<std::size_t>(i + di) * columns + static_cast<std::size_t>(j + dj)] = zone;
            i = std::clamp(i + 2 * step(random), 0, rows - 1);
            j = std::clamp(j + 2 * step(random), 0, columns - 1);
        }
    }
    const auto mask_of = [&](int only) { return zone_mask(rows, columns, labels, only); };
    folder.write("images/grid/zones.asc", mask_of(0));
    std::map<std::string, PrintedFigures> expected;
    for (int zone = 1; zone <= 4; ++zone) {
        folder.write("images/grid/zone" + std::to_string(zone) + ".asc", mask_of(zone));
        expected[std::to_string(zone)] = dialogue_run(folder, "dem", "zone" + std::to_string(zone));
    }
    for (const int threads : {1, 2, 3, 8}) {
        const auto zones = command_line_run(folder, {"--zones", "--threads", std::to_string(threads),
                                                     "images/grid/dem.asc", "images/grid/zones.asc"});
        EXPECT_EQ(zones, expected) << threads << " threads";
    }
}

// Ten thousand zones of 2 x 2 pixels, whose values come in no order over
// the rows, merged and written in pieces on the threads: every format the
// same bytes with 1 and 15 threads, and zones far apart in the order the
// dialogue's figures on each alone.
TEST(StreamedRun, TenThousandZonesTheSameForEveryThreadCount)
{
    const int rows = 200;
    const int columns = 200;
    ScratchFolder folder;
    folder.write("images/grid/dem.asc", ascii_grid(rows, columns, 2.5, rough_elevations(rows, columns, 5)));
    std::vector<int> labels;
    for (int i = 0; i < rows; ++i)
        for (int j = 0; j < columns; ++j)
            labels.push_back(((i / 2) * (columns / 2) + j / 2) * 7919 % 10007 + 1); // each tile its own value
    const auto mask_of = [&](int only) { return zone_mask(rows, columns, labels, only); };
    folder.write("images/grid/zones.asc", mask_of(0));
    for (const std::string format : {"csv", "json", "text"}) {
        std::string outputs[2];
        for (const int threads : {1, 15}) {
            const ProgramRun run = run_command_line(folder, {"--zones", "--quiet", "--format", format, "--threads",
                                                             std::to_string(threads), "images/grid/dem.asc",
                                                             "images/grid/zones.asc"});
            ASSERT_EQ(run.exit_code, 0) << run.errors;
            outputs[threads == 1 ? 0 : 1] = run.transcript;
        }
        EXPECT_TRUE(outputs[0] == outputs[1]) << format << ": not the same with 1 and 15 threads";
    }
    const auto zones = command_line_run(folder, {"--zones", "images/grid/dem.asc", "images/grid/zones.asc"});
    ASSERT_EQ(zones.size(), 10000u);
    for (const int zone : {labels.front(), 2, 5000, 10007}) {
        folder.write("images/grid/alone.asc", mask_of(zone));
        EXPECT_EQ(zones.at(std::to_string(zone)), dialogue_run(folder, "dem", "alone")) << "zone " << zone;
    }
}

// The sample terrain, ASCII DEM and mask, with any number of threads.
TEST(StreamedRun, SampleDataForAnyThreadCount)
{
    const std::string samples = std::string(ORVANTIS_SAMPLES) + "/images/site1/";
    ScratchFolder folder;
    for (const std::string name : {"dem.asc", "zone.asc"})
        folder.write("images/grid/" + name, test_support::read_bytes(samples + name));
    const PrintedFigures expected = dialogue_run(folder, "dem", "zone");
    for (const int threads : {1, 2, 3, 8}) {
        const auto zones = command_line_run(
            folder, {"--threads", std::to_string(threads), "images/grid/dem.asc", "images/grid/zone.asc"});
        ASSERT_EQ(zones.size(), 1u);
        EXPECT_EQ(zones.begin()->second, expected) << threads << " threads";
    }
}

// Areas that reach the first and last rows and columns: the border pixels
// count as inside but never as perimeter, and take no surface.
TEST(StreamedRun, AreasOnTheBordersOfTheGrid)
{
    const int rows = 9;
    const int columns = 7;
    ScratchFolder folder;
    folder.write("images/grid/dem.asc", ascii_grid(rows, columns, 10.0, rough_elevations(rows, columns, 5)));
    struct Case {
        const char* name;
        bool (*inside)(int, int);
    };
    const Case cases[] = {
        {"all", [](int, int) { return true; }},
        {"holed", [](int i, int j) { return !(i == 4 && j == 3) && !(i == 1 && j == 1); }},
        {"frame", [](int i, int j) { return i == 0 || j == 0 || i == rows - 1 || j == columns - 1; }},
        {"corners", [](int i, int j) { return (i < 2 || i >= rows - 2) && (j < 2 || j >= columns - 2); }},
    };
    for (const Case& c : cases) {
        std::vector<std::string> values;
        for (int i = 0; i < rows; ++i)
            for (int j = 0; j < columns; ++j)
                values.emplace_back(c.inside(i, j) ? "1" : "0");
        folder.write(std::string("images/grid/") + c.name + ".asc", ascii_grid(rows, columns, 10.0, values));
        const PrintedFigures expected = dialogue_run(folder, "dem", c.name);
        for (const int threads : {1, 3}) {
            const auto zones = command_line_run(folder, {"--threads", std::to_string(threads), "images/grid/dem.asc",
                                                         std::string("images/grid/") + c.name + ".asc"});
            ASSERT_EQ(zones.size(), 1u) << c.name;
            EXPECT_EQ(zones.begin()->second, expected) << c.name << ", " << threads << " threads";
        }
    }
}

namespace {

// The same BMP stored top-down: the height negated, the rows in reverse.
std::string top_down_twin(const std::string& bmp)
{
    const auto field = [&](std::size_t at) {
        std::uint32_t value = 0;
        for (std::size_t k = 0; k < 4; ++k)
            value |= static_cast<std::uint32_t>(static_cast<unsigned char>(bmp[at + k])) << (8 * k);
        return value;
    };
    const std::uint32_t offset = field(10);
    const std::size_t width = field(18);
    const std::size_t height = field(22);
    const std::size_t stride = (width * (field(28) / 8) + 3) & ~std::size_t{3};
    std::string twin = bmp.substr(0, offset);
    const auto negative = static_cast<std::uint32_t>(-static_cast<std::int64_t>(height));
    for (std::size_t k = 0; k < 4; ++k)
        twin[22 + k] = static_cast<char>((negative >> (8 * k)) & 0xFF);
    for (std::size_t k = height; k-- > 0;)
        twin += bmp.substr(offset + k * stride, stride);
    return twin;
}

} // namespace

// The sample's BMP mask (stored bottom-up, as BMP files usually are) and the
// same image stored top-down: the figures of the ASCII mask.
TEST(StreamedRun, BmpMasksStoredBottomUpAndTopDown)
{
    const std::string samples = std::string(ORVANTIS_SAMPLES) + "/images/site1/";
    ScratchFolder folder;
    for (const std::string name : {"dem.asc", "zone.asc", "zone.bmp"})
        folder.write(name, test_support::read_bytes(samples + name));
    folder.write("zone_top_down.bmp", top_down_twin(folder.read("zone.bmp")));
    const auto expected = command_line_run(folder, {"dem.asc", "zone.asc"});
    ASSERT_EQ(expected.size(), 1u);
    for (const std::string mask : {"zone.bmp", "zone_top_down.bmp"})
        EXPECT_EQ(command_line_run(folder, {"--threads", "3", "dem.asc", mask}), expected) << mask;
}

// 20000 rows of 50 columns: the whole grids of the dialogue (26 bytes a
// pixel, 26 MB) cannot be had under a limit that the streamed run, whose
// memory follows the columns, stays well within.
TEST(StreamedRun, LongDemUnderAnAddressSpaceLimit)
{
    if (test_support::address_sanitizer)
        GTEST_SKIP() << "AddressSanitizer reserves far more address space than the limit";
    const int rows = 20000;
    const int columns = 50;
    ScratchFolder folder;
    folder.write("images/grid/dem.asc", ascii_grid(rows, columns, 2.0, rough_elevations(rows, columns, 9)));
    std::vector<std::string> values;
    for (int i = 0; i < rows; ++i)
        for (int j = 0; j < columns; ++j)
            values.emplace_back((i / 100) % 3 != 0 && j > 4 && j < 45 ? "1" : "0");
    folder.write("images/grid/zone.asc", ascii_grid(rows, columns, 2.0, values));
    // The streamed run needs about 56 MiB of address space here, the dialogue
    // over 80 MiB.
    const std::string limit = "ulimit -v 73728; ";

    const ProgramRun whole = run_program(folder, "grid\ndem\n0\nzone\n2\n\n", ORVANTIS_GAUGE_PATH, limit);
    EXPECT_EQ(whole.exit_code, 1) << whole.transcript;
    EXPECT_NE(whole.transcript.find("Not enough memory"), std::string::npos) << whole.transcript;

    const ProgramRun streamed = run_command_line(
        folder, {"--threads", "1", "--format", "csv", "images/grid/dem.asc", "images/grid/zone.asc"}, limit);
    ASSERT_EQ(streamed.exit_code, 0) << streamed.errors;
    const auto zones = csv_figures(streamed.transcript);
    ASSERT_EQ(zones.size(), 1u);
    EXPECT_EQ(zones.begin()->second, dialogue_run(folder, "dem", "zone"));
}
