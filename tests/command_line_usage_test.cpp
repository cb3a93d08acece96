// The command line's usage: help, version and usage errors, through the real
// program.
#include "command_line_run.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using test_support::run_command_line;
using test_support::ScratchFolder;

// Each spelling runs the program on its own, and each must exit with 0 and print the text on
// standard output, with nothing on standard error. The words looked for include the two positional
// names, DEM and MASK, so a renamed option or argument has to be changed here as well.
TEST(CommandLineUsage, HelpListsEveryOptionWithAnExample)
{
    const ScratchFolder folder;
    for (const char* flag : {"-h", "--help"}) {
        const auto run = run_command_line(folder, {flag});
        EXPECT_EQ(run.exit_code, 0) << flag;
        EXPECT_TRUE(run.errors.empty()) << run.errors;
        for (const char* option : {"DEM", "MASK", "--pixel-size", "--unit", "--lines", "--columns", "--zones",
                                   "--format", "--report", "--surface-grid", "--threads", "--quiet", "--progress", "--version"})
            EXPECT_NE(run.transcript.find(option), std::string::npos) << option;
        // The heading, the line break, the indent of two spaces and the program's name are matched
        // as one string, so a change in the layout of the help fails here even when the examples
        // are still there.
        EXPECT_NE(run.transcript.find("Examples:\n  orvantis_gauge "), std::string::npos);
    }
}

TEST(CommandLineUsage, VersionNamesTheProgram)
{
    const ScratchFolder folder;
    const auto run = run_command_line(folder, {"--version"});
    EXPECT_EQ(run.exit_code, 0);
    // Searching backwards from position 0 can only match at the very start, which makes this a
    // test of the prefix: the result is 0 or npos. The version after the space is left unchecked,
    // so a new release needs no change here.
    EXPECT_EQ(run.transcript.rfind("orvantis_gauge ", 0), 0u) << run.transcript;
}

// Each usage error: exit code 2, nothing on standard output, the reason and
// the hint to --help on standard error, and no file left in the folder.
TEST(CommandLineUsage, UsageErrorsExitWithTwoAndAHint)
{
    // The arguments are the words as the program gets them: each is quoted for the shell, so an
    // empty string arrives as an empty argument and does not vanish. The reason is a part of the
    // message, not the whole of it.
    struct Case {
        std::vector<std::string> arguments;
        std::string reason;
    };
    // None of the files named here exist, because every case runs in an empty folder. The reasons
    // must therefore come from the words alone, before an input is opened: a complaint about a
    // missing file would lack the expected text. The last cases depend on ORVANTIS_WITH_GDAL, so
    // the tests must be compiled with the same setting as the program they run. A case needs at
    // least one argument, since the label below takes the first.
    const std::vector<Case> cases = {
        {{"--bogus", "dem.asc", "zone.asc"}, "--bogus"},
        {{"dem.asc"}, "MASK is required"},
        {{"dem.asc", "zone.asc", "extra.asc"}, "extra.asc"},
        {{"--pixel-size", "0", "dem.asc", "zone.asc"}, "--pixel-size"},
        {{"--pixel-size", "-75", "dem.asc", "zone.asc"}, "--pixel-size"},
        {{"--pixel-size", "inf", "dem.asc", "zone.asc"}, "--pixel-size"},
        {{"--pixel-size", "75m", "dem.asc", "zone.asc"}, "--pixel-size"},
        {{"--pixel-size"}, "--pixel-size"},
        {{"--unit", "km", "dem_m2.raw", "zone.asc"}, "--unit"},
        {{"--format", "xml", "dem.asc", "zone.asc"}, "--format"},
        {{"--lines", "0", "--columns", "3", "dem_m2.raw", "zone.raw"}, "--lines"},
        {{"--lines", "2.5", "--columns", "3", "dem_m2.raw", "zone.raw"}, "--lines"},
        {{"--lines", "4", "dem_m2.raw", "zone.raw"}, "--lines and --columns"},
        {{"--threads", "0", "dem.asc", "zone.asc"}, "--threads"},
        {{"--threads", "many", "dem.asc", "zone.asc"}, "--threads"},
        {{"dem.raw", "zone.asc"}, "_m2.raw"},
        {{"--report", "dem.asc", "dem.asc", "zone.asc"}, "also an input"},
        {{"--report", "out.asc", "--surface-grid", "out.asc", "dem.asc", "zone.asc"}, "same file"},
        {{"--zone-field", "name", "dem.asc", "zone.asc"}, "--zone-field"},
        {{"--band", "2", "dem.asc", "zone.asc"}, "--band"},
        {{"--nodata", "skip", "dem.asc", "zone.asc"}, "--nodata"},
        {{"--progress", "xml", "dem.asc", "zone.asc"}, "--progress"},
        {{"--quiet", "--progress=json", "dem.asc", "zone.asc"}, "--quiet and --progress"},
        {{"--partition", "dem.asc", "zone.asc"}, "--partition takes the zones of --zones"},
        {{"--ratio-grid", "dem.asc", "dem.asc", "zone.asc"}, "also an input"},
        {{"--zones", "--ratio-grid", "zone.asc", "dem.asc", "zone.asc"}, "also an input"},
        {{"--surface-grid", "grid.asc", "--ratio-grid", "grid.asc", "dem.asc", "zone.asc"}, "name the same file"},
        {{"--report", "grid.asc", "--ratio-grid", "grid.asc", "dem.asc", "zone.asc"}, "name the same file"},
        {{"--grid-type", "float32", "dem.asc", "zone.asc"}, "--grid-type gives the type"},
        {{"--grid-type", "int16", "--surface-grid", "s.asc", "dem.asc", "zone.asc"}, "--grid-type"},
        // Pixel sizes whose area underflows or whose surfaces would overflow.
        {{"--pixel-size", "1e-200", "dem.asc", "zone.asc"}, "--pixel-size: must be a pixel side whose area"},
        {{"--pixel-size", "1e150", "dem.asc", "zone.asc"}, "--pixel-size: must be a pixel side whose area"},
        {{"-", "zone.asc"}, "the DEM is \"-\": standard input is not read"},
        {{"--band", "0", "dem.tif", "zone.asc"}, "--band: bands are counted from 1, found 0"},
        {{"dem.asc", ""}, "the MASK is an empty name"},
        // An empty output name, as a script's unset variable gives it.
        {{"--report", "", "dem.asc", "zone.asc"}, "--report: needs a file name"},
        {{"--surface-grid", "", "dem.asc", "zone.asc"}, "--surface-grid: needs a file name"},
        {{"--ratio-grid", "", "dem.asc", "zone.asc"}, "--ratio-grid: needs a file name"},
        {{"--zones-out", "", "dem.asc", "zone.asc"}, "--zones-out: needs a file name"},
        {{"--preview", "", "dem.asc", "zone.asc"}, "--preview: needs a file name"},
        // Options that would do nothing.
        {{"--lines", "4", "--columns", "5", "dem.asc", "zone.asc"}, "neither dem.asc nor zone.asc is one"},
#ifndef ORVANTIS_WITH_GDAL
        // Names of other formats are read through GDAL when the build has it.
        {{"dem.tif", "zone.asc"}, "the DEM dem.tif"},
        {{"dem.asc", "zone.png"}, "the mask zone.png"},
        {{"--surface-grid", "surface.txt", "dem.asc", "zone.asc"}, "surface.txt"},
        {{"--zones-out", "zones.gpkg", "dem.asc", "zone.asc"}, "--zones-out"},
        {{"--ratio-grid", "ratio.tif", "dem.asc", "zone.asc"}, "ratio.tif"},
#else
        // Formats that GDAL writes only whole, or with bytes in every cell.
        {{"--ratio-grid", "ratio.png", "dem.asc", "zone.asc"}, "ratio.png: GDAL writes no float64 grid"},
        {{"--grid-type", "float32", "--surface-grid", "surface.bmp", "dem.asc", "zone.asc"},
         "surface.bmp: GDAL writes no float32 grid"},
        {{"--zones-out", "zones.gpkg", "dem.asc", "zone.asc"}, "need a vector mask"},
        {{"--unit", "dm", "dem.tif", "zone.asc"}, "is read through GDAL: give the unit of its elevations with --z-unit"},
        {{"--lines", "4", "--columns", "5", "dem.tif", "zone.bmp"}, "neither dem.tif nor zone.bmp is one"},
#endif
    };
    for (const Case& c : cases) {
        // A new folder for each case keeps a file written by one case from failing the next one's
        // check for emptiness.
        const ScratchFolder folder;
        const auto run = run_command_line(folder, c.arguments);
        // The label for failure messages, such as "--pixel-size ... (4 words)". Several cases
        // share the same label, which is why the program's own errors are printed beside it in the
        // checks of the exit code and the reason.
        const std::string shown = c.arguments.front() + " ... (" + std::to_string(c.arguments.size()) + " words)";
        // These are expectations and not assertions, so a failing case still shows its other
        // results and the cases after it still run.
        EXPECT_EQ(run.exit_code, 2) << shown << "\n" << run.errors;
        EXPECT_TRUE(run.transcript.empty()) << shown;
        EXPECT_NE(run.errors.find(c.reason), std::string::npos) << shown << "\n" << run.errors;
        EXPECT_NE(run.errors.find("--help"), std::string::npos) << shown;
        // This can hold only because run_command_line deletes its captures of standard output and
        // standard error from the same folder before it returns. Anything left was made by the
        // program, for instance an output opened before the arguments were fully checked.
        EXPECT_TRUE(std::filesystem::is_empty(folder.root())) << shown;
    }
}

} // namespace
