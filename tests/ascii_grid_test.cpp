// ASCII grid readers: layout, values, progress lines, and files that break the format.
#include "orvantis_gauge.h"
#include "program_run.h"
#include "transcript.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <vector>

using test_support::ProgramRun;
using test_support::run_program;
using test_support::ScratchFolder;

namespace {

// Reads `contents` as an ASCII DEM in this process; returns the console output.
std::string read_dem(const ScratchFolder& folder, const std::string& contents)
{
    // ascii_lecture takes no arguments: it finds its input through the globals nomim1 (the path)
    // and f1 (the open stream), so both must be set before the call. What it reads also ends up in
    // globals, which the tests look at afterwards: nb_col, nb_lig, X_min, Y_min, dpix_size, nodata
    // and dtab.
    folder.write("dem.asc", contents);
    nomim1 = folder.path("dem.asc").string();
    f1.reset(platform::open_file(nomim1, "r"));
    testing::internal::CaptureStdout();
    ascii_lecture();
    // Text still held in stdio's buffer is pushed out before the capture is collected, so that the
    // returned string has the progress lines to the last one.
    std::fflush(stdout);
    return testing::internal::GetCapturedStdout();
}

// The mask goes through its own pair of globals, nomim2 and f2, and its values land in tab rather
// than dtab; the cell size is left in dpix_size, as for a DEM. The console output is not captured
// here.
void read_mask(const ScratchFolder& folder, const std::string& contents)
{
    folder.write("zone.asc", contents);
    nomim2 = folder.path("zone.asc").string();
    f2.reset(platform::open_file(nomim2, "r"));
    mask_ascii_lecture();
}

} // namespace

TEST(AsciiGrid, LayoutsThatReadAlike)
{
    // Each layout must give the same 2 x 3 grid. Together they show that unknown keywords are
    // taken by their place, that line ends, tabs and runs of spaces only separate words, that a
    // row may be split over lines, and that values past the sixth (7 and 8) are ignored.
    const std::vector<std::string> layouts = {
        "ncols 3\nnrows 2\nxllcorner 10\nyllcorner 20\ncellsize 2\nNODATA_value -9999\n1 2 3\n4 5 6\n",
        "a 3\nb 2\nc 10\nd 20\ne 2\nf -9999\n1 2 3\n4 5 6\n",
        "ncols 3 nrows 2 xllcorner 10 yllcorner 20 cellsize 2 NODATA_value -9999 1 2 3 4 5 6",
        "ncols\n3\nnrows\n2\nxllcorner\n10\nyllcorner\n20\ncellsize\n2\nNODATA_value\n-9999\n1\n2\n3\n4\n5\n6\n",
        "ncols 3\r\nnrows 2\r\nxllcorner 10\r\nyllcorner 20\r\ncellsize 2\r\nNODATA_value -9999\r\n1 2 3\r\n4 5 6\r\n",
        "\t ncols   3\tnrows 2  xllcorner 10 yllcorner 20 cellsize 2 NODATA_value -9999\n\n1 2\n3 4 5 6\n7 8\n",
        // The rows' count first, behind the byte order mark of a UTF-8 editor.
        "\xEF\xBB\xBFNROWS 2\nNCOLS 3\nxllcorner 10\nyllcorner 20\ncellsize 2\nNODATA_value -9999\n1 2 3\n4 5 6\n",
    };
    for (const std::string& layout : layouts) {
        ScratchFolder folder;
        // Reset for each layout, so that the -9999 expected below comes from this layout and not
        // from the one read before it.
        nodata = 0.0;
        read_dem(folder, layout);
        // The two sizes are asserted, not just expected: the copies from dtab below read two rows
        // of three values and would run past a smaller grid.
        ASSERT_EQ(nb_col, 3) << layout;
        ASSERT_EQ(nb_lig, 2) << layout;
        EXPECT_EQ(X_min, 10.0);
        EXPECT_EQ(Y_min, 20.0);
        EXPECT_EQ(dpix_size, 2.0);
        EXPECT_EQ(nodata, -9999.0);
        const std::vector<double> row0(dtab[0], dtab[0] + 3);
        const std::vector<double> row1(dtab[1], dtab[1] + 3);
        EXPECT_EQ(row0, (std::vector<double>{1, 2, 3})) << layout;
        EXPECT_EQ(row1, (std::vector<double>{4, 5, 6})) << layout;
    }
}

TEST(AsciiGrid, HeaderWithoutNoDataPairStartsTheValuesAtTheSixthKeyword)
{
    ScratchFolder folder;
    // A value that the file does not hold: finding it unchanged after the reading shows that a
    // header of five pairs leaves nodata alone. The word -999 stands where a sixth keyword would,
    // and is taken as the first value.
    nodata = 123.0;
    read_dem(folder, "ncols 2\nnrows 1\nxllcorner 0\nyllcorner 0\ncellsize 5\n-999 7.5\n");
    EXPECT_EQ(dtab[0][0], -999.0); // a no-data value is stored like any other
    EXPECT_EQ(dtab[0][1], 7.5);
    EXPECT_EQ(nodata, 123.0);
}

TEST(AsciiGrid, ValuesAreTheDoublesThatStrtodGives)
{
    // Edge cases of decimal conversion: signed zeros, a missing digit on one side of the point,
    // leading zeros, the ends of the double range, and 9007199254740993, which is 2^53 + 1 and
    // lies halfway between two doubles, so that the rounding rule decides.
    std::vector<std::string> words = {"0",         "-0",         "-0.0",    "0.1",      "1e5",       "-2.5E-3",
                                      ".5",        "5.",         "+3.25",   "1234.567", "-8848.86",  "0.30000000000000004",
                                      "9007199254740993", "123456789012345678901234", "1.7976931348623157e308",
                                      "4.9e-324",  "00000000000000000000012.5"};
    // The fixed seed gives the same words at each run, so that a failure can be repeated.
    std::mt19937_64 random(42);
    std::uniform_real_distribution<double> elevation(-500.0, 9000.0);
    for (int k = 0; k < 300; ++k) {
        char buffer[32];
        std::snprintf(buffer, sizeof buffer, k % 2 ? "%.2f" : "%.3f", elevation(random));
        words.emplace_back(buffer);
    }
    std::string values;
    for (const std::string& word : words)
        values += word + " ";
    ScratchFolder folder;
    // One row with a column for each word, so that column j holds the value of words[j].
    read_dem(folder, transcript::ascii_grid(static_cast<int>(words.size()), 1, "1", values));
    for (std::size_t j = 0; j < words.size(); ++j) {
        const double expected = std::strtod(words[j].c_str(), nullptr);
        // The bytes are compared because == would take -0 and 0 for equal and let a lost sign
        // pass.
        EXPECT_EQ(std::memcmp(&dtab[0][j], &expected, sizeof expected), 0) << words[j];
    }
}

TEST(AsciiGrid, MaskValuesKeepTheLowEightBitsOfTheirIntegerPart)
{
    ScratchFolder folder;
    // The fraction is cut towards zero, then the low byte kept: 1.7 gives 1, -0.5 gives 0, 256
    // (0x100) gives 0 and -1 (all bits set) gives 255.
    read_mask(folder, transcript::ascii_grid(8, 1, "5", "0 1 1.0 1.7 255 256 -1 -0.5\n"));
    const std::vector<int> stored(tab[0], tab[0] + 8);
    EXPECT_EQ(stored, (std::vector<int>{0, 1, 1, 1, 255, 0, 255, 0}));
    EXPECT_EQ(dpix_size, 5.0);
}

TEST(AsciiGrid, ProgressLineBeforeEveryHundredthRow)
{
    const auto line = [](int i) { return "\tline " + std::to_string(i) + "                   \r"; };
    // Rows count from 0 and row 0 has no line: 100 rows end at row 99 and print only the newline,
    // the 101st is row 100 and brings the first line, and 250 rows pass 100 and 200.
    const std::vector<std::pair<int, std::string>> cases = {
        {100, "\n"}, {101, "\n" + line(100)}, {250, "\n" + line(100) + line(200)}};
    for (const auto& [rows, expected] : cases) {
        ScratchFolder folder;
        EXPECT_EQ(read_dem(folder, transcript::ascii_grid(2, rows, "1", transcript::uniform_values(2, rows, "3"))),
                  expected);
    }
}

TEST(AsciiGrid, FilesThatBreakTheFormatStopTheRunNamingFileAndPlace)
{
    struct Case {
        std::string dem;
        std::string message;
    };
    // The four pairs after the two sizes, all valid, so that a case using them fails on its sizes
    // or its values.
    const std::string tail = "xllcorner 0\nyllcorner 0\ncellsize 1\nNODATA_value -9999\n";
    // Each message is looked for as a part of the transcript, so some give only its beginning. The
    // last case announces 10^18 values, more than memory can hold: the refusal must still be about
    // the file's end, not a failed allocation.
    const std::vector<Case> cases = {
        {"", "the header ends before the keyword of pair 1 (ncols)"},
        {"ncols 3\nnrows", "the header ends before the value of pair 2 (nrows)"},
        {"ncols 3\nnrows 2\nxllcorner 0\nyllcorner", "the header ends before the value of pair 4 (yllcorner)"},
        {"ncols 3.5\nnrows 2\n" + tail, "the header's value 1 (ncols) must be a whole number greater than 0, found \"3.5\""},
        {"ncols 0\nnrows 2\n" + tail, "the header's value 1 (ncols) must be a whole number greater than 0, found \"0\""},
        {"ncols 3\nnrows -1\n" + tail, "the header's value 2 (nrows) must be a whole number greater than 0, found \"-1\""},
        {"ncols 3\nnrows x\n" + tail, "the header's value 2 (nrows) must be a whole number greater than 0, found \"x\""},
        {"ncols 3\nnrows 2\nxllcorner west\n", "the header's value 3 (xllcorner) must be a number, found \"west\""},
        // Pairs in another order, read by their place, would give another cell size, corner or size.
        {"ncols 3\nnrows 2\ncellsize 1\nxllcorner 0\nyllcorner 5\nNODATA_value -9999\n1 2 3\n4 5 6\n",
         "the header's pair 3 (xllcorner) is named \"cellsize\", as another pair is: the pairs must come in the order "
         "ncols, nrows, xllcorner, yllcorner, cellsize, NODATA_value"},
        {"ncols 3\nnrows 2\nxllcorner 0\nyllcorner 0\nNODATA_value -9999\ncellsize 1\n1 2 3\n4 5 6\n",
         "the header's pair 5 (cellsize) is named \"NODATA_value\", as another pair is"},
        {"nrows 2\nrows 3\n" + tail + "1 2 3\n4 5 6\n", "the header's pair 1 (ncols) is named \"nrows\", as another pair is"},
        {"ncols 3\nnrows 2\nxllcorner 0\nyllcorner 0\ncellsize 1\ncellsize 1\n1 2 3\n4 5 6\n",
         "the header's pair 6 (NODATA_value) is named \"cellsize\", as another pair is"},
        {"ncols 3\nnrows 2\nxllcorner 0\nyllcorner 0\ncellsize 0\nNODATA_value -9999\n1 2 3 4 5 6\n",
         "the cell size must be a number greater than 0, found 0"},
        {"ncols 3\nnrows 2\nxllcorner 0\nyllcorner 0\ncellsize -2\nNODATA_value -9999\n1 2 3 4 5 6\n",
         "the cell size must be a number greater than 0, found -2"},
        {"ncols 3\nnrows 2\n" + tail + "1 2 3\n4 x 6\n", "the value at row 2, column 2 must be a number, found \"x\""},
        {"ncols 3\nnrows 2\n" + tail + "1  2  3\n4  5\n", "the file ends at row 2, column 3: its header gives 2 rows of 3 values"},
        {"ncols 3\nnrows 2\n" + tail, "the file ends before its last value: its header gives 2 rows of 3 values"},
        {"ncols 1000000000\nnrows 1000000000\n" + tail + "1 2 3\n",
         "the file ends before its last value: its header gives 1000000000 rows of 1000000000 values"},
    };
    for (const Case& c : cases) {
        ScratchFolder folder;
        folder.write("images/site1/dem.asc", c.dem);
        // A result of an earlier run, which a refused DEM must leave as it was, with no temporary
        // file beside it.
        folder.write("images/site1/dem_surf_info.txt", "earlier");
        const ProgramRun run = run_program(folder, "site1\ndem\n0\n");
        EXPECT_EQ(run.exit_code, 1) << c.dem;
        EXPECT_NE(run.transcript.find("\n\tFile c:\\images\\site1\\dem.asc: " + c.message), std::string::npos)
            << c.dem << "\n" << run.transcript.substr(run.transcript.size() > 300 ? run.transcript.size() - 300 : 0);
        EXPECT_EQ(folder.read("images/site1/dem_surf_info.txt"), "earlier");
        EXPECT_FALSE(folder.exists("images/site1/dem_surf_info.txt.tmp"));
    }
}

TEST(AsciiGrid, MaskFileThatBreaksTheFormatNamesTheMask)
{
    ScratchFolder folder;
    // The DEM is whole, so that the run gets as far as the mask, which has three of its four
    // values: the message must then name zone.asc and the place of the missing one.
    folder.write("images/site1/dem.asc", transcript::ascii_grid(2, 2, "1", "1 2\n3 4\n"));
    folder.write("images/site1/zone.asc", transcript::ascii_grid(2, 2, "1", "1 1\n1\n"));
    const ProgramRun run = run_program(folder, "site1\ndem\n0\nzone\n2\n");
    EXPECT_EQ(run.exit_code, 1);
    EXPECT_NE(run.transcript.find("\n\tFile c:\\images\\site1\\zone.asc: the file ends at row 2, column 2"),
              std::string::npos);
}
