// Windows, partial results and their merge, through the real program on the
// sample terrain: any tiling merges into the whole run's output byte for
// byte, and partials that do not make up one grid are refused, naming them.
#include "command_line_run.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

namespace {

using test_support::ProgramRun;
using test_support::read_bytes;
using test_support::run_command_line;
using test_support::ScratchFolder;

const std::filesystem::path samples = std::filesystem::path(ORVANTIS_SAMPLES) / "images" / "site1";

// The sample's rows of values, header apart.
struct Grid {
    // The lines of the header with their line breaks, put back here because getline drops them, so
    // grid_text can write them out as they were.
    std::string header;
    // Values stay text, not numbers, so a cell no test changes goes back with the same digits. The
    // first index is the row from the top, the second the column, both from 0.
    std::vector<std::vector<std::string>> cells;
};

// Takes the first six lines as the header whatever they say, so a file with a five-line header
// would lose its first row of values to it.
Grid read_grid(const std::filesystem::path& path)
{
    std::istringstream text(read_bytes(path));
    Grid grid;
    std::string line;
    // The count is tested before getline runs: the other way round, the seventh line, which is the
    // first row of values, would be read and dropped.
    for (int k = 0; k < 6 && std::getline(text, line); ++k)
        grid.header += line + "\n";
    while (std::getline(text, line)) {
        std::istringstream words(line);
        grid.cells.emplace_back();
        for (std::string word; words >> word;)
            grid.cells.back().push_back(word);
    }
    return grid;
}

// The inverse of read_grid up to spacing: values are joined by one space and each row ends in a
// line break, whatever blanks the source had.
std::string grid_text(const Grid& grid)
{
    std::string text = grid.header;
    for (const auto& row : grid.cells) {
        for (std::size_t j = 0; j < row.size(); ++j)
            text += (j ? " " : "") + row[j];
        text += "\n";
    }
    return text;
}

// The sample DEM, and zones: the basin in four quarters that meet at
// (296, 170), and a zone 7 in the grid's corner.
void lay_inputs(const ScratchFolder& folder)
{
    folder.write("dem.asc", read_bytes(samples / "dem.asc"));
    Grid zones = read_grid(samples / "zone.asc");
    for (std::size_t i = 0; i < zones.cells.size(); ++i)
        for (std::size_t j = 0; j < zones.cells[i].size(); ++j) {
            std::string& cell = zones.cells[i][j];
            // Cells of the basin are those that read exactly "1"; others keep their value. The row
            // adds 2 and the column 1, so (295, 169) becomes zone 1, (295, 170) zone 2, (296, 169)
            // zone 3 and (296, 170) zone 4.
            if (cell == "1")
                cell = std::to_string(1 + (i >= 296 ? 2 : 0) + (j >= 170 ? 1 : 0));
            // Rows 0 to 29 by columns 0 to 19, 600 pixels, become zone 7 whatever they held
            // before.
            if (i < 30 && j < 20)
                cell = "7";
        }
    folder.write("zones.asc", grid_text(zones));
}

// The members stand in the order of the four numbers of --window: first row and column, counted
// from 0, then how many lines and columns. The sample grid as a whole is {0, 0, 400, 382}.
struct Window {
    int row, column, lines, columns;
};

// The partial files of `windows`, written by the program, and their merge.
ProgramRun merged(const ScratchFolder& folder, const std::vector<Window>& windows,
                  const std::vector<std::string>& inputs, const std::string& format)
{
    std::vector<std::string> merge{"merge", "--format", format};
    for (std::size_t k = 0; k < windows.size(); ++k) {
        const Window& w = windows[k];
        // Threads go 1, 2, 3, 1 and so on over the windows, so a figure that depended on the
        // number of threads would show up as a difference from the whole run.
        std::vector<std::string> arguments{"--threads", std::to_string(1 + k % 3), "--window", std::to_string(w.row),
                                           std::to_string(w.column), std::to_string(w.lines),
                                           std::to_string(w.columns), "--format", "partial"};
        arguments.insert(arguments.end(), inputs.begin(), inputs.end());
        const ProgramRun run = run_command_line(folder, arguments);
        // ASSERT_EQ returns without a value and so cannot be used in a function that returns a
        // ProgramRun. After a failed window the merge still runs, and the failure is already
        // recorded.
        EXPECT_EQ(run.exit_code, 0) << run.errors;
        // A later call in the same folder writes over part0.json and those after it. Files left by
        // a longer tiling do no harm, since the merge is given the names of this call's windows.
        const std::string name = "part" + std::to_string(k) + ".json";
        folder.write(name, run.transcript);
        merge.push_back(name);
    }
    return run_command_line(folder, merge);
}

// Windows of a grid cut at these rows and columns.
std::vector<Window> tiles(const std::vector<int>& row_cuts, const std::vector<int>& column_cuts)
{
    // Cuts must ascend, and to cover the grid they start at 0 and end at its size; n cuts make n -
    // 1 bands. Rows {0, 200, 400} with columns {0, 382} give {0, 0, 200, 382} and {200, 0, 200,
    // 382}.
    std::vector<Window> windows;
    // Written as i + 1 < size() because size() - 1 would wrap round for an empty list of cuts.
    for (std::size_t i = 0; i + 1 < row_cuts.size(); ++i)
        for (std::size_t j = 0; j + 1 < column_cuts.size(); ++j)
            windows.push_back({row_cuts[i], column_cuts[j], row_cuts[i + 1] - row_cuts[i],
                               column_cuts[j + 1] - column_cuts[j]});
    return windows;
}

TEST(Partials, EveryTilingMergesIntoTheWholeRunByteForByte)
{
    const ScratchFolder folder;
    lay_inputs(folder);
    const std::vector<std::string> inputs{"--zones", "dem.asc", "zones.asc"};
    // Each tiling must cover the 400 by 382 pixels once, as the merge refuses gaps and overlaps.
    // The last one does so with 30000 + 42300 + 70500 + 10000 = 152800 pixels, though its row cuts
    // differ on either side of column 100.
    const struct {
        const char* name;
        std::vector<Window> windows;
    } tilings[] = {
        {"one window", {{0, 0, 400, 382}}},
        {"two bands", tiles({0, 200, 400}, {0, 382})},
        // Windows of one line and one column, cuts through the basin's zones and their meeting point.
        {"uneven", tiles({0, 1, 210, 296, 297, 400}, {0, 1, 171, 380, 382})},
        {"not a grid", {{0, 0, 300, 100}, {0, 100, 150, 282}, {150, 100, 250, 282}, {300, 0, 100, 100}}},
    };
    // The format applies to the whole run and to the merge; the windows are measured anew each
    // time as partials.
    for (const char* format : {"json", "text", "csv"}) {
        std::vector<std::string> whole_arguments{"--format", format};
        whole_arguments.insert(whole_arguments.end(), inputs.begin(), inputs.end());
        const ProgramRun whole = run_command_line(folder, whole_arguments);
        ASSERT_EQ(whole.exit_code, 0) << whole.errors;
        for (const auto& tiling : tilings) {
            SCOPED_TRACE(std::string(tiling.name) + ", " + format);
            const ProgramRun run = merged(folder, tiling.windows, inputs, format);
            EXPECT_EQ(run.exit_code, 0) << run.errors;
            EXPECT_EQ(run.transcript, whole.transcript);
        }
    }
}

TEST(Partials, MergedPartialsMergeAgainAndReportAsTheWholeRun)
{
    const ScratchFolder folder;
    lay_inputs(folder);
    const std::vector<std::string> inputs{"--zones", "dem.asc", "zones.asc"};
    // With the format "partial" the merge itself prints a partial, which the next merge takes as
    // its one input, already covering the whole grid.
    const ProgramRun halves = merged(folder, tiles({0, 123, 400}, {0, 382}), inputs, "partial");
    ASSERT_EQ(halves.exit_code, 0) << halves.errors;
    folder.write("halves.json", halves.transcript);
    // No --zones here, although the whole run below has it: the partial has to carry that choice
    // for the two outputs to agree.
    const ProgramRun merge = run_command_line(folder, {"merge", "--report", "merged.txt", "halves.json"});
    ASSERT_EQ(merge.exit_code, 0) << merge.errors;
    const ProgramRun whole = run_command_line(folder, {"--zones", "--report", "whole.txt", "dem.asc", "zones.asc"});
    EXPECT_EQ(merge.transcript, whole.transcript);
    EXPECT_EQ(folder.read("merged.txt"), folder.read("whole.txt"));
}

// The windows' own runs must succeed, which merged() checks, so missing elevations are carried in
// the partials and refused at the merge, in the same words as the whole run uses.
TEST(Partials, CellsWithoutElevationStopTheMergeAsTheyStopTheWholeRun)
{
    const ScratchFolder folder;
    lay_inputs(folder);
    Grid dem = read_grid(samples / "dem.asc");
    // Gaps inside zones, and a row of them at a cut of the tiles, whose
    // outside cells some pixels of the row above need.
    dem.cells[300][150] = "-9999";
    dem.cells[250][200] = "-9999";
    for (std::string& cell : dem.cells[280])
        cell = "-9999";
    folder.write("gaps.asc", grid_text(dem));
    const ProgramRun whole = run_command_line(folder, {"--zones", "gaps.asc", "zones.asc"});
    // Checked first, so that the comparison below is between two refusals and not two good runs.
    ASSERT_EQ(whole.exit_code, 1);
    // Row 280 is the first of the lower tiles. The single gaps fall in different tiles: (300, 150)
    // in the lower left, (250, 200) in the upper right.
    const ProgramRun merge = merged(folder, tiles({0, 280, 400}, {0, 190, 382}), {"--zones", "gaps.asc", "zones.asc"},
                                    "json");
    EXPECT_EQ(merge.exit_code, 1);
    EXPECT_EQ(merge.errors, whole.errors);
    EXPECT_EQ(merge.transcript, "");
}

TEST(Partials, PartialsThatMakeNoGridAreRefusedByName)
{
    const ScratchFolder folder;
    lay_inputs(folder);
    // Takes the arguments by value since it adds to both ends. A failed ASSERT_EQ leaves this
    // lambda, not the test, so the cases below would then run without that file.
    const auto partial = [&](const std::string& name, std::vector<std::string> arguments) {
        arguments.insert(arguments.begin(), {"--format", "partial"});
        arguments.insert(arguments.end(), {"dem.asc", "zones.asc"});
        const ProgramRun run = run_command_line(folder, arguments);
        ASSERT_EQ(run.exit_code, 0) << run.errors;
        folder.write(name, run.transcript);
    };
    // top.json and bottom.json together make the whole grid, so a case that swaps one of them for
    // another file has that file as its cause of refusal.
    partial("top.json", {"--window", "0", "0", "200", "382"});
    partial("bottom.json", {"--window", "200", "0", "200", "382"});
    partial("lower.json", {"--window", "150", "0", "250", "382"});
    partial("left.json", {"--window", "200", "0", "200", "100"});
    partial("top_zones.json", {"--zones", "--window", "0", "0", "200", "382"});
    partial("top_50m.json", {"--pixel-size", "50", "--window", "0", "0", "200", "382"});
    std::string version_2 = folder.read("top.json");
    // 12 is the length of the text searched for, quotes included, so the one digit changes and the
    // rest of the partial stays valid.
    version_2.replace(version_2.find("\"version\": 1"), 12, "\"version\": 2");
    folder.write("version_2.json", version_2);
    folder.write("results.json", run_command_line(folder, {"--format", "json", "dem.asc", "zones.asc"}).transcript);
    std::string exact = folder.read("bottom.json");
    const std::size_t at = exact.find("\"0x");
    // Starts after the opening quote and replaces "0x" and the character after it, so the JSON
    // still parses and the refusal comes from the value itself.
    exact.replace(at + 1, 3, "zz");
    folder.write("broken.json", exact);
    folder.write("empty.json", "");
    std::filesystem::create_directories(folder.path("folder.json"));

    // Messages are fragments to be found in the error text. Code 2 is for arguments wrong in
    // themselves, such as a window of no lines; code 1 for what shows against the files, such as
    // rows 390 to 409 of a grid of 400. The window proposed for the gap beside left.json has 381 -
    // 100 + 1 = 282 columns.
    const struct {
        std::vector<std::string> arguments;
        int exit_code;
        std::string message;
    } cases[] = {
        {{"merge", "top.json", "lower.json"}, 1,
         "the window rows 0 to 199, columns 0 to 381 of top.json and the window rows 150 to 399, columns 0 to 381 of "
         "lower.json share pixels"},
        {{"merge", "top.json", "left.json"}, 1,
         "no window holds rows 200 to 399, columns 100 to 381; measure that window too (--window 200 100 200 282"},
        {{"merge", "top_zones.json", "bottom.json"}, 1, "bottom.json of 400 x 382 pixels of 75 m"},
        {{"merge", "top_50m.json", "bottom.json"}, 1, "bottom.json of 400 x 382 pixels of 75 m"},
        {{"merge", "top.json", "version_2.json"}, 1, "version_2.json cannot be merged: it is of version 2"},
        {{"merge", "top.json", "results.json"}, 1, "results.json cannot be merged: it is not a partial"},
        {{"merge", "top.json", "broken.json"}, 1, "broken.json cannot be merged: \"surface_3d_exact\" is not"},
        {{"merge", "top.json", "missing.json"}, 1, "missing.json cannot be read: No such file or directory"},
        {{"merge", "top.json", "empty.json"}, 1, "the partial file empty.json is empty: it holds no partial results"},
        {{"merge", "top.json", "folder.json"}, 1, "the partial file folder.json cannot be read: it is a folder"},
        {{"merge", "--report", "merged.txt", "top.json"}, 1, "no window holds rows 200 to 399"},
        {{"merge", "--format", "partial", "--report", "merged.txt", "top.json", "bottom.json"}, 2,
         "--format partial writes partial results only: leave out --report"},
        {{"merge", "--report", "", "top.json", "bottom.json"}, 2, "--report: needs a file name"},
        {{"merge", "top.json", ""}, 2, "a PARTIAL is an empty name: give the path of a file"},
        {{"merge"}, 2, "PARTIAL is required"},
        {{"--window", "390", "0", "20", "5", "dem.asc", "zones.asc"}, 1,
         "--window 390 0 20 5 reaches beyond the DEM dem.asc, of 400 lines and 382 columns"},
        {{"--window", "0", "0", "0", "5", "dem.asc", "zones.asc"}, 2, "a window has at least one line and one column"},
        {{"--window", "0", "0", "5", "dem.asc", "zones.asc"}, 2, "--window"},
        {{"--window", "0", "0", "5", "5", "--surface-grid", "s.asc", "dem.asc", "zones.asc"}, 2,
         "--surface-grid and --ratio-grid are written for the whole grid"},
        {{"--format", "partial", "--report", "r.txt", "dem.asc", "zones.asc"}, 2,
         "--format partial writes partial results only"},
        {{"--format", "partial", "--zones", "--partition", "dem.asc", "zones.asc"}, 2,
         "--format partial keeps the zones' figures, not the union"},
    };
    for (const auto& c : cases) {
        std::string line;
        for (const std::string& word : c.arguments)
            line += word + " ";
        SCOPED_TRACE(line);
        const ProgramRun run = run_command_line(folder, c.arguments);
        EXPECT_EQ(run.exit_code, c.exit_code);
        EXPECT_NE(run.errors.find(c.message), std::string::npos) << run.errors;
        EXPECT_EQ(run.transcript, "");
    }
    // The outputs that refused cases asked for: none may exist once all have run in this one
    // folder.
    EXPECT_FALSE(folder.exists("merged.txt"));
    EXPECT_FALSE(folder.exists("r.txt"));
    EXPECT_FALSE(folder.exists("s.asc"));
}

} // namespace
