// The command line's figures against the dialogue's, through the real
// program on the sample terrain: every input format pair gives the same
// doubles, zones give the figures of binary masks, and the surface grid adds
// up to the three-dimensional surface.
#include "command_line_run.h"
#include "fsum_reference.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <sstream>
#include <string>
#include <tuple>
#include <vector>

namespace {

using test_support::ProgramRun;
using test_support::read_bytes;
using test_support::run_command_line;
using test_support::run_program;
using test_support::ScratchFolder;
using json = nlohmann::json;

const std::filesystem::path samples = std::filesystem::path(ORVANTIS_SAMPLES) / "images" / "site1";
const std::string site = "images/site1/";

// The sample terrain in images/site1/, with a 32-bit DEM made from the
// 16-bit one (the same decimetres) and its descriptor.
void lay_samples(const ScratchFolder& folder)
{
    for (const char* name : {"dem.asc", "dem_m2.raw", "dem_m2.txt", "zone.asc", "zone.raw", "zone.txt", "zone.bmp"})
        folder.write(site + name, read_bytes(samples / name));
    const std::string samples16 = read_bytes(samples / "dem_m2.raw");
    std::string samples32;
    for (std::size_t k = 0; k + 1 < samples16.size(); k += 2)
        samples32 += samples16.substr(k, 2) + std::string(2, '\0');
    folder.write(site + "dem_m4.raw", samples32);
    folder.write(site + "dem_m4.txt", "400\n382\n4\n2426\n10721\n75\n");
}

// The number printed after `label` in a transcript or a report.
std::string printed_after(const std::string& text, const std::string& label)
{
    const std::size_t at = text.find(label);
    if (at == std::string::npos)
        return "(no " + label + ")";
    const std::size_t start = at + label.size();
    return text.substr(start, text.find_first_of(" \n", start) - start);
}

std::string six_decimals(double value)
{
    char digits[64];
    std::snprintf(digits, sizeof digits, "%.6f", value);
    return digits;
}

// The JSON of a successful command line. Zones may touch the image's
// border, and the zones' mask holds a value that is no whole number: the
// warnings that say so are all it may write to standard error.
json run_json(const ScratchFolder& folder, std::vector<std::string> arguments)
{
    arguments.insert(arguments.begin(), {"--format", "json"});
    const ProgramRun run = run_command_line(folder, arguments);
    EXPECT_EQ(run.exit_code, 0) << run.errors;
    std::istringstream lines(run.errors);
    for (std::string line; std::getline(lines, line);) {
        const bool expected_warning =
            line.rfind("orvantis_gauge: warning: ", 0) == 0
            && (line.find("on the image's outermost rows and columns") != std::string::npos
                || line.find("has 1 pixel whose values are no whole number, the first 2.5 at row 151, column 151")
                       != std::string::npos);
        EXPECT_TRUE(expected_warning) << run.errors;
    }
    return json::parse(run.transcript);
}

struct FormatPair {
    std::string dem;            // file name
    std::vector<std::string> dem_options;
    std::string dem_dialogue;   // the dialogue's answers up to the mask
    std::string mask;
    std::string mask_dialogue;
};

TEST(CommandLineFigures, EveryFormatPairGivesTheDialoguesFiguresAndReport)
{
    const std::vector<std::pair<std::string, std::vector<std::string>>> dems = {
        {"dem.asc", {}}, {"dem_m2.raw", {"--unit", "dm"}}, {"dem_m4.raw", {"--unit", "dm"}}};
    const std::map<std::string, std::string> dem_dialogues = {
        {"dem.asc", "site1\ndem\n0\n"}, {"dem_m2.raw", "site1\ndem\n1\n0\n\n1\n75\n"}, {"dem_m4.raw", "site1\ndem\n1\n1\n1\n75\n"}};
    const std::map<std::string, std::string> mask_dialogues = {
        {"zone.asc", "zone\n2\n"}, {"zone.raw", "zone\n0\n"}, {"zone.bmp", "zone\n1\n"}};
    const ScratchFolder folder;
    lay_samples(folder);
    for (const auto& [dem, dem_options] : dems) {
        for (const auto& [mask, mask_dialogue] : mask_dialogues) {
            SCOPED_TRACE(dem + " with " + mask);
            const ProgramRun dialogue = run_program(folder, dem_dialogues.at(dem) + mask_dialogue);
            ASSERT_EQ(dialogue.exit_code, 0) << dialogue.transcript;
            const std::string dialogue_report = folder.read(site + "dem_surf_info.txt");

            std::vector<std::string> arguments = dem_options;
            arguments.insert(arguments.end(), {"--report", "report.txt", site + dem, site + mask});
            const json results = run_json(folder, arguments);
            ASSERT_EQ(results["zones"].size(), 1u);
            const json& zone = results["zones"][0];
            EXPECT_EQ(zone["zone"], 1);
            EXPECT_EQ(results["lines"], 400);
            EXPECT_EQ(results["columns"], 382);
            EXPECT_EQ(results["pixel_size_m"].get<double>(), 75.0);

            const std::string& shown = dialogue.transcript;
            EXPECT_EQ(printed_after(shown, "pix_tot "), zone["pixels"].dump());
            EXPECT_EQ(printed_after(shown, "nb_pix_perim = "), zone["perimeter_pixels"].dump());
            EXPECT_EQ(printed_after(shown, "pix_surf "), zone["interior_pixels"].dump());
            EXPECT_EQ(printed_after(shown, "(pix*surf_pix) = "), six_decimals(zone["classic_m2"]));
            EXPECT_EQ(printed_after(shown, "(Pratt formula)  = "), six_decimals(zone["pratt_m2"]));
            EXPECT_EQ(printed_after(shown, "(Dorvel formula) = "), six_decimals(zone["dorvel_m2"]));
            EXPECT_EQ(printed_after(shown, "Tridimensional surface : "), six_decimals(zone["surface_3d_m2"]));
            EXPECT_EQ(printed_after(shown, "Index = "), six_decimals(zone["roughness_index_percent"]));

            // The report: the dialogue's, the paths as given.
            std::string expected_report = dialogue_report;
            for (const std::string& name : {dem, mask}) {
                const std::string dialogue_path = "c:\\images\\site1\\" + name;
                expected_report.replace(expected_report.find(dialogue_path), dialogue_path.size(), site + name);
            }
            EXPECT_EQ(folder.read("report.txt"), expected_report);

            // The text output is the dialogue's results block.
            std::vector<std::string> text_arguments = dem_options;
            text_arguments.insert(text_arguments.end(), {site + dem, site + mask});
            const ProgramRun text = run_command_line(folder, text_arguments);
            ASSERT_EQ(text.exit_code, 0) << text.errors;
            ASSERT_FALSE(text.transcript.empty());
            const std::string block = text.transcript.substr(0, text.transcript.size() - 1);
            EXPECT_NE(shown.find(block + "\n\n\tHit any key"), std::string::npos) << text.transcript;
            EXPECT_EQ(text.transcript.back(), '\n');
        }
    }
    EXPECT_FALSE(folder.exists(site + "dem_m2.txt.tmp"));
}

// The sample's mask turned into zones: rectangles of values 2 and 3 that
// touch each other and cross the basin (value 1), a one-pixel zone 200, a
// zone 7 on the image's border, and values that make no zone (2.5, the
// no-data value).
std::vector<std::vector<double>> zone_values()
{
    std::vector<std::vector<double>> values(400, std::vector<double>(382, 0.0));
    std::istringstream grid(read_bytes(samples / "zone.asc"));
    std::string word;
    for (int k = 0; k < 12; ++k)
        grid >> word;
    for (auto& row : values)
        for (double& value : row)
            grid >> value;
    for (int i = 180; i < 260; ++i) {
        for (int j = 60; j < 110; ++j)
            values[static_cast<std::size_t>(i)][static_cast<std::size_t>(j)] = 2;
        for (int j = 110; j < 150; ++j)
            values[static_cast<std::size_t>(i)][static_cast<std::size_t>(j)] = 3;
    }
    values[100][300] = 200;
    for (int i = 0; i < 30; ++i)
        for (int j = 0; j < 20; ++j)
            values[static_cast<std::size_t>(i)][static_cast<std::size_t>(j)] = 7;
    values[150][150] = 2.5;
    values[151][151] = -9999;
    return values;
}

std::string ascii_grid(const std::vector<std::vector<double>>& values)
{
    std::string text = "ncols 382\nnrows 400\nxllcorner 732000.0\nyllcorner 4038000.0\ncellsize 75\n"
                       "NODATA_value -9999\n";
    for (const auto& row : values) {
        for (std::size_t j = 0; j < row.size(); ++j) {
            std::ostringstream value;
            value << row[j];
            text += (j ? " " : "") + value.str();
        }
        text += '\n';
    }
    return text;
}

TEST(CommandLineFigures, EachZoneHasTheFiguresOfItsOwnBinaryMask)
{
    const ScratchFolder folder;
    lay_samples(folder);
    const auto values = zone_values();
    folder.write(site + "zones.asc", ascii_grid(values));
    // The same zones as bytes, without the values that make no zone.
    std::string bytes;
    for (const auto& row : values)
        for (const double value : row)
            bytes += static_cast<char>(value == 2.5 || value < 0 ? 0 : static_cast<int>(value));
    folder.write(site + "zones.raw", bytes);
    folder.write(site + "zones.txt", "400\n382\n1\n0\n255\n75\n");

    const json zones = run_json(folder, {"--zones", site + "dem.asc", site + "zones.asc"});
    const ProgramRun zones_text =
        run_command_line(folder, {"--zones", "--report", "zones.txt", site + "dem.asc", site + "zones.asc"});
    ASSERT_EQ(zones_text.exit_code, 0) << zones_text.errors;
    const std::vector<int> expected_zones = {1, 2, 3, 7, 200};
    ASSERT_EQ(zones["zones"].size(), expected_zones.size()) << zones.dump(1);
    std::string expected_text;
    std::string expected_report;
    for (std::size_t k = 0; k < expected_zones.size(); ++k) {
        const int value = expected_zones[k];
        SCOPED_TRACE("zone " + std::to_string(value));
        auto binary = values;
        for (auto& row : binary)
            for (double& cell : row)
                cell = cell == value ? 1 : 0;
        folder.write(site + "binary.asc", ascii_grid(binary));
        json alone = run_json(folder, {site + "dem.asc", site + "binary.asc"})["zones"][0];
        alone["zone"] = value;
        EXPECT_EQ(zones["zones"][k], alone); // every double read back equal, bit for bit

        // Text and report: the zone named, then the block of its binary mask.
        const ProgramRun binary_text =
            run_command_line(folder, {"--report", "binary.txt", site + "dem.asc", site + "binary.asc"});
        ASSERT_EQ(binary_text.exit_code, 0) << binary_text.errors;
        const std::string zone_name = std::to_string(value);
        expected_text += "\n\n\tZone " + zone_name + " :" + binary_text.transcript.substr(0, binary_text.transcript.size() - 1);
        std::string block = folder.read("binary.txt");
        block.replace(block.find("binary.asc"), 10, "zones.asc");
        expected_report += "\n\tZone " + zone_name + " \n" + block;
    }
    EXPECT_EQ(zones_text.transcript, expected_text + "\n");
    EXPECT_EQ(folder.read("zones.txt"), expected_report);
    // Byte zones, and any number of threads: the same figures.
    for (const char* threads : {"1", "3", "8"}) {
        const json from_bytes =
            run_json(folder, {"--zones", "--threads", threads, site + "dem.asc", site + "zones.raw"});
        EXPECT_EQ(from_bytes["zones"], zones["zones"]) << "threads " << threads;
    }
}

// The values of an ASCII grid written by the program, after its header.
struct WrittenGrid {
    std::map<std::string, std::string> header;
    std::vector<std::string> values;
};

WrittenGrid read_grid(const std::string& text)
{
    WrittenGrid grid;
    std::istringstream in(text);
    std::string key;
    std::string value;
    for (int k = 0; k < 6 && in >> key >> value; ++k)
        grid.header[key] = value;
    while (in >> value)
        grid.values.push_back(value);
    return grid;
}

// Python's math.fsum of each zone's values of a surface grid, read as
// doubles, in hexadecimal; empty without Python.
std::map<int, std::string> python_fsums(const ScratchFolder& folder, const std::string& grid, const std::string& zones)
{
    folder.write("fsum.py", "import math, sys\n"
                            "def cells(name):\n"
                            "    words = open(name).read().split()\n"
                            "    return words[12:]\n"
                            "sums = {}\n"
                            "for surface, zone in zip(cells(sys.argv[1]), cells(sys.argv[2])):\n"
                            "    if surface != '-9999':\n"
                            "        sums.setdefault(int(float(zone)), []).append(float(surface))\n"
                            "for zone, terms in sorted(sums.items()):\n"
                            "    print(zone, math.fsum(terms).hex())\n");
    const std::string command = "cd '" + folder.root().string() + "' && python3 fsum.py '" + grid + "' '" + zones
                              + "' > fsums.txt 2>/dev/null";
    std::map<int, std::string> sums;
    if (std::system(command.c_str()) != 0)
        return sums;
    std::istringstream lines(folder.read("fsums.txt"));
    int zone = 0;
    std::string sum;
    while (lines >> zone >> sum)
        sums[zone] = sum;
    return sums;
}

// Each zone's surface is the correctly rounded sum of its surface grid's
// values, bit for bit, Python's math.fsum of them, on the sample terrain
// with hundreds of zones, and the same for every thread count.
TEST(CommandLineFigures, SurfaceOfEachZoneIsTheCorrectlyRoundedSumOfItsSurfaceGrid)
{
    const ScratchFolder folder;
    lay_samples(folder);
    auto values = zone_values();
    for (int i = 260; i < 400; ++i)
        for (int j = 150; j < 382; ++j)
            values[static_cast<std::size_t>(i)][static_cast<std::size_t>(j)] = 1000 + (i / 9) * 100 + j / 11;
    folder.write(site + "zones.asc", ascii_grid(values));
    const json zones = run_json(folder, {"--zones", "--surface-grid", "surface.asc", site + "dem.asc",
                                         site + "zones.asc"});
    ASSERT_GT(zones["zones"].size(), 300u);
    for (const char* threads : {"1", "2", "7"})
        EXPECT_EQ(run_json(folder, {"--zones", "--threads", threads, site + "dem.asc", site + "zones.asc"}), zones)
            << threads << " threads";
    const WrittenGrid grid = read_grid(folder.read("surface.asc"));
    const std::map<std::string, std::string> header = {{"ncols", "382"},         {"nrows", "400"},
                                                       {"xllcorner", "732000"},  {"yllcorner", "4038000"},
                                                       {"cellsize", "75"},       {"NODATA_value", "-9999"}};
    EXPECT_EQ(grid.header, header);
    ASSERT_EQ(grid.values.size(), 400u * 382u);
    std::map<int, std::vector<double>> surfaces;
    for (std::size_t k = 0; k < grid.values.size(); ++k) {
        const double zone = values[k / 382][k % 382];
        const bool in_zone = zone > 0 && zone != 2.5;
        EXPECT_EQ(grid.values[k] == "-9999", !in_zone) << "cell " << k;
        if (in_zone)
            surfaces[static_cast<int>(zone)].push_back(std::strtod(grid.values[k].c_str(), nullptr));
    }
    const std::map<int, std::string> fsums = python_fsums(folder, "surface.asc", site + "zones.asc");
    if (fsums.empty())
        std::fprintf(stderr, "python3 not found: the sums are checked against the C++ reference only\n");
    for (const json& zone : zones["zones"]) {
        const int value = zone["zone"];
        const double surface = zone["surface_3d_m2"].get<double>();
        EXPECT_EQ(surface, test_support::fsum(surfaces[value])) << "zone " << value;
        if (!fsums.empty()) {
            char hex[64];
            std::snprintf(hex, sizeof hex, "%a", surface);
            EXPECT_EQ(std::strtod(hex, nullptr), std::strtod(fsums.at(value).c_str(), nullptr)) << "zone " << value;
        }
        EXPECT_EQ(zone["pixels"].get<std::size_t>(), surfaces[value].size()) << "zone " << value;
    }

    // A raw DEM has no corner: 0 0, and the pixel size of the run.
    run_json(folder, {"--unit", "dm", "--pixel-size", "12.5", "--surface-grid", "raw.asc", site + "dem_m2.raw",
                      site + "zone.bmp"});
    const WrittenGrid raw = read_grid(folder.read("raw.asc"));
    EXPECT_EQ(raw.header.at("xllcorner"), "0");
    EXPECT_EQ(raw.header.at("yllcorner"), "0");
    EXPECT_EQ(raw.header.at("cellsize"), "12.5");
}

} // namespace

namespace {

// Standard output and error of a run on a terminal (a pseudo-terminal made
// by script(1)), as the terminal shows them.
std::string terminal_run(const ScratchFolder& folder, const std::string& arguments)
{
    const std::string command = "cd '" + folder.root().string() + "' && script -qec \"'" + ORVANTIS_GAUGE_PATH + "' "
                              + arguments + "\" /dev/null < /dev/null > .terminal";
    EXPECT_EQ(std::system(command.c_str()), 0) << command;
    return folder.read(".terminal");
}

TEST(CommandLineFigures, ProgressBarOnlyOnATerminalAndClearedBeforeTheResults)
{
    const ScratchFolder folder;
    lay_samples(folder);
    const std::string files = "--format csv " + site + "dem.asc " + site + "zone.asc";
    const std::string shown = terminal_run(folder, files);
    const std::size_t bar = shown.find("\rMeasuring dem.asc [");
    ASSERT_NE(bar, std::string::npos) << shown;
    const std::size_t full = shown.find("] 100%", bar);
    ASSERT_NE(full, std::string::npos) << shown;
    const std::size_t cleared = shown.find("\r" + std::string(full + 6 - bar - 1, ' ') + "\rzone,", full);
    EXPECT_NE(cleared, std::string::npos) << shown;
    EXPECT_EQ(terminal_run(folder, "--quiet " + files).find("Measuring"), std::string::npos);
}

// What a program running this one reads: on a pipe, every line of standard
// error one JSON object, the percentages rising to 100 with the rows of the
// DEM, and the results as without it.
TEST(CommandLineFigures, JsonProgressLinesOnAPipe)
{
    const ScratchFolder folder;
    lay_samples(folder);
    const std::vector<std::string> files = {"--format", "csv", site + "dem.asc", site + "zone.asc"};
    const ProgramRun plain = run_command_line(folder, files);
    std::vector<std::string> with_progress = files;
    with_progress.insert(with_progress.begin(), "--progress=json");
    const ProgramRun run = run_command_line(folder, with_progress);
    ASSERT_EQ(run.exit_code, 0) << run.errors;
    EXPECT_EQ(run.transcript, plain.transcript);
    std::istringstream lines(run.errors);
    std::string line;
    int last_percent = -1;
    json last;
    while (std::getline(lines, line)) {
        last = json::parse(line);
        EXPECT_EQ(last.at("event"), "progress") << line;
        EXPECT_GT(last.at("percent").get<int>(), last_percent) << line;
        last_percent = last.at("percent").get<int>();
    }
    EXPECT_EQ(last, json::parse(R"({"event":"progress","percent":100,"rows_done":400,"rows_total":400})"));
    EXPECT_TRUE(run_command_line(folder, {"--progress", "none", site + "dem.asc", site + "zone.asc"}).errors.empty());
}

} // namespace

namespace {

// Raw samples written big-endian or signed: the dialogue's warning, on the
// command line too, before any result.
TEST(CommandLineFigures, RawSamplesThatLookMisreadAreWarnedOf)
{
    const ScratchFolder folder;
    lay_samples(folder);
    const std::string little = folder.read(site + "dem_m2.raw");
    std::string big = little;
    std::string centred = little; // the samples less their middle value, stored as unsigned
    for (std::size_t k = 0; k + 1 < little.size(); k += 2) {
        std::swap(big[k], big[k + 1]);
        const int sample = static_cast<unsigned char>(little[k]) | static_cast<unsigned char>(little[k + 1]) << 8;
        const auto stored = static_cast<std::uint16_t>(sample - 6573);
        centred[k] = static_cast<char>(stored & 0xFF);
        centred[k + 1] = static_cast<char>(stored >> 8);
    }
    const std::string descriptor = folder.read(site + "dem_m2.txt");
    for (const auto& [name, bytes, said] :
         {std::tuple{"big_m2.raw", big, "read in the other byte order they vary far less between neighbours"},
          std::tuple{"centred_m2.raw", centred, "read as signed they vary far less between neighbours"}}) {
        folder.write(name, bytes);
        folder.write(std::string(name).replace(std::string(name).size() - 3, 3, "txt"), descriptor);
        const ProgramRun run = run_command_line(folder, {"--format", "csv", "--unit", "dm", name, site + "zone.raw"});
        EXPECT_EQ(run.exit_code, 0) << run.errors;
        EXPECT_EQ(run.errors.rfind(std::string("orvantis_gauge: warning: the elevations of ") + name + " look misread (", 0),
                  0u)
            << run.errors;
        EXPECT_NE(run.errors.find(said), std::string::npos) << run.errors;
        EXPECT_NE(run.errors.find("in its first 400 rows): the file may have another byte order, signed or "
                                  "floating-point samples, or another unit\n"),
                  std::string::npos)
            << run.errors;
        // The rows looked at are added up in pieces on the threads: the same warning for any count of them.
        for (const char* threads : {"1", "3"})
            EXPECT_EQ(run_command_line(folder, {"--threads", threads, "--format", "csv", "--unit", "dm", name,
                                                site + "zone.raw"})
                          .errors,
                      run.errors)
                << threads << " threads";
    }
}

TEST(CommandLineFigures, WarningsGoToStandardErrorAndTheRunGoesOn)
{
    const ScratchFolder folder;
    lay_samples(folder);
    const json plain = run_json(folder, {"--unit", "dm", site + "dem_m2.raw", site + "zone.raw"});
    // Two bytes too many in the DEM, one in the mask: read as their size says.
    folder.write(site + "dem_m2.raw", folder.read(site + "dem_m2.raw") + "xx");
    folder.write(site + "zone.raw", folder.read(site + "zone.raw") + "x");
    const ProgramRun longer =
        run_command_line(folder, {"--format", "json", "--unit", "dm", site + "dem_m2.raw", site + "zone.raw"});
    EXPECT_EQ(longer.exit_code, 0);
    EXPECT_EQ(json::parse(longer.transcript), plain);
    EXPECT_EQ(longer.errors,
              "orvantis_gauge: warning: the file " + site + "dem_m2.raw has 305602 bytes, 400 lines of 382 columns "
              "take 305600: the bytes after them are not read\n"
              "orvantis_gauge: warning: the file " + site + "zone.raw has 152801 bytes, 400 lines of 382 columns "
              "take 152800: the bytes after them are not read\n");

    // A grid in degrees, as a GIS exports a geographic DEM.
    std::string degrees = read_bytes(samples / "dem.asc");
    const std::string projected = "xllcorner 732000.0\nyllcorner 4038000.0\ncellsize 75";
    degrees.replace(degrees.find(projected), projected.size(), "xllcorner -84.414\nyllcorner 36.446\ncellsize 0.00083333");
    folder.write("geo.asc", degrees);
    const ProgramRun geographic = run_command_line(folder, {"--pixel-size", "75", "geo.asc", site + "zone.bmp"});
    EXPECT_EQ(geographic.exit_code, 0);
    EXPECT_EQ(geographic.errors, ""); // --pixel-size: the user has said what a cell is
    // Without it the run is refused: a surface in square degrees would mean nothing.
    const ProgramRun unsaid = run_command_line(folder, {"geo.asc", site + "zone.bmp"});
    EXPECT_EQ(unsaid.exit_code, 1);
    EXPECT_EQ(unsaid.transcript, "");
    EXPECT_EQ(unsaid.errors.rfind("orvantis_gauge: geo.asc: has no coordinate system and looks geographic (pixel "
                                  "size 0.00083333, corner -84.414, 36.446): its pixels are most likely degrees",
                                  0),
              0u)
        << unsaid.errors;
}

} // namespace

// A zone of every interior pixel, about 150000, and six zones of one border
// pixel each lying far apart among them in order of value: the warning names
// the first five and counts the last, for every number of threads.
TEST(CommandLineFigures, BorderWarningNamesTheFirstZonesAmongAHundredThousand)
{
    const ScratchFolder folder;
    lay_samples(folder);
    const std::vector<long long> border_after = {1000, 30000, 60000, 90000, 120000, 150000};
    std::string grid = "ncols 382\nnrows 400\nxllcorner 732000.0\nyllcorner 4038000.0\ncellsize 75\n"
                       "NODATA_value -9999\n";
    for (long long i = 0; i < 400; ++i) {
        for (long long j = 0; j < 382; ++j) {
            const bool border = i == 0 || i == 399 || j == 0 || j == 381;
            const bool named = i == 0 && j >= 1 && j <= 6;
            const long long value = named    ? 10 * border_after[static_cast<std::size_t>(j - 1)] + 5
                                  : border ? 0
                                           : 10 * (i * 382 + j);
            grid += (j ? " " : "") + std::to_string(value);
        }
        grid += '\n';
    }
    folder.write(site + "pixels.asc", grid);
    for (const char* threads : {"1", "3", "8"}) {
        const ProgramRun run = run_command_line(
            folder, {"--zones", "--format", "csv", "--threads", threads, site + "dem.asc", site + "pixels.asc"});
        ASSERT_EQ(run.exit_code, 0) << run.errors;
        EXPECT_EQ(run.errors, "orvantis_gauge: warning: zones 10005 (1 pixel), 300005 (1 pixel), 600005 (1 pixel), "
                              "900005 (1 pixel), 1200005 (1 pixel) and 1 more on the image's outermost rows and "
                              "columns, whose pixels have no three-dimensional surface: the roughness index comes out "
                              "too low there (--border outside takes those pixels out)\n")
            << threads << " threads";
    }
}
