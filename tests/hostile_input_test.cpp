// Files as GIS tools and image editors write them, which the program must
// either measure exactly or refuse: no-data cells, headers in other orders,
// pixel sizes that disagree, raw files of another layout.
#include "program_run.h"
#include "transcript.h"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <utility>
#include <vector>

using test_support::ProgramRun;
using test_support::run_program;
using test_support::ScratchFolder;
namespace tx = transcript;

namespace {

const std::string site = "c:\\images\\site1\\";

using Files = std::map<std::string, std::string>;

ProgramRun run_site(const Files& files, const std::string& dialogue)
{
    ScratchFolder folder;
    for (const auto& [name, bytes] : files)
        folder.write("images/site1/" + name, bytes);
    return run_program(folder, dialogue);
}

std::string header(int columns, int lines, const std::string& cell_size, const std::string& nodata)
{
    return "ncols " + std::to_string(columns) + "\nnrows " + std::to_string(lines)
         + "\nxllcorner 0\nyllcorner 0\ncellsize " + cell_size + (nodata.empty() ? "" : "\nNODATA_value " + nodata)
         + "\n";
}

// A 6 x 6 site: a sloping DEM and an area of a 2 x 2 block and its four arms.
const std::string area = "0 0 0 0 0 0\n0 0 1 0 0 0\n0 1 1 1 0 0\n0 0 1 1 1 0\n0 0 0 1 0 0\n0 0 0 0 0 0\n";

std::string slope(const std::map<std::pair<int, int>, std::string>& replaced = {})
{
    std::string values;
    for (int i = 0; i < 6; ++i) {
        for (int j = 0; j < 6; ++j) {
            const auto found = replaced.find({i, j});
            values += (j ? " " : "") + (found != replaced.end() ? found->second : std::to_string(3 * i + j * j));
        }
        values += "\n";
    }
    return values;
}

const std::string ascii_dialogue = "site1\ndem\n0\nzone\n2\n";

} // namespace

TEST(NoData, CellsNoTriangleNeedsLeaveEveryFigureAsItWas)
{
    const ProgramRun full =
        run_site({{"dem.asc", header(6, 6, "2", "-9999") + slope()}, {"zone.asc", header(6, 6, "2", "") + area}},
                 ascii_dialogue);
    ASSERT_EQ(full.exit_code, 0);
    // Outside cells that are no corner of an interior pixel, border cells,
    // and the GDAL 32-bit default, NaN and infinities there.
    const std::map<std::pair<int, int>, std::string> gaps = {
        {{0, 0}, "-9999"}, {{0, 2}, "nan"}, {{1, 0}, "-9999"}, {{4, 5}, "inf"}, {{5, 3}, "-inf"}, {{1, 4}, "-9999"},
        {{2, 5}, "NaN"},   {{4, 1}, "-9999"}};
    const ProgramRun gapped = run_site(
        {{"dem.asc", header(6, 6, "2", "-9999") + slope(gaps)}, {"zone.asc", header(6, 6, "2", "") + area}},
        ascii_dialogue);
    EXPECT_EQ(gapped.exit_code, 0);
    EXPECT_EQ(gapped.transcript, full.transcript);
}

TEST(NoData, ACornerOfAnInteriorPixelIsNeeded)
{
    // (1, 1) is outside but the corner neighbour of the interior pixel (2, 2).
    const ProgramRun run = run_site(
        {{"dem.asc", header(6, 6, "2", "-9999") + slope({{{1, 3}, "-9999"}, {{4, 2}, "-9999"}})},
         {"zone.asc", header(6, 6, "2", "") + area}},
        ascii_dialogue);
    EXPECT_EQ(run.exit_code, 1);
    EXPECT_NE(run.transcript.find("\n\n\tThe DEM " + site
                                  + "dem.asc has no elevation at 2 pixels that the surface needs (no-data value "
                                    "-9999), the first at row 2, column 4: fill the DEM's gaps or leave those pixels "
                                    "and their neighbours out of the mask.\n"),
              std::string::npos)
        << run.transcript;
    EXPECT_EQ(run.transcript.find("pix_tot"), std::string::npos);
}

TEST(AsciiHeader, RowsFirstAndCellSidesReadAsTheUsualLayout)
{
    // A 4 x 7 site, whose counts read turned would give another grid.
    const std::string values = "1 2 3 4 5 6 7\n2 9 4 8 6 7 8\n3 4 7 6 9 8 9\n4 5 6 7 8 9 1\n";
    const std::string mask = "0 0 0 0 0 0 0\n0 1 1 1 1 1 0\n0 1 1 1 1 1 0\n0 0 0 0 0 0 0\n";
    const std::string tail = "xllcorner 0\nyllcorner 0\n";
    const ProgramRun usual = run_site({{"dem.asc", "ncols 7\nnrows 4\n" + tail + "cellsize 2\nNODATA_value -9999\n" + values},
                                       {"zone.asc", "ncols 7\nnrows 4\n" + tail + "cellsize 2\n" + mask}},
                                      ascii_dialogue);
    ASSERT_EQ(usual.exit_code, 0);
    ASSERT_NE(usual.transcript.find("Tridimensional surface : 35.088269 "), std::string::npos) << usual.transcript;
    const std::vector<std::pair<std::string, std::string>> headers = {
        {"rows first", "NROWS 4\nNCols 7\n" + tail + "cellsize 2\nNODATA_value -9999\n"},
        {"equal sides", "ncols 7\nnrows 4\n" + tail + "dx 2\ndy 2.0\nNODATA_value -9999\n"},
        {"equal sides without no-data", "ncols 7\nnrows 4\n" + tail + "DX 2\nDY 2\n"},
        {"a lone dx", "ncols 7\nnrows 4\n" + tail + "dx 2\nNODATA_value -9999\n"},
        {"other words", "cols 7\nrows 4\nx 0\ny 0\nsize 2\nmissing -9999\n"},
    };
    for (const auto& [what, head] : headers) {
        const ProgramRun run =
            run_site({{"dem.asc", head + values}, {"zone.asc", "ncols 7\nnrows 4\n" + tail + "cellsize 2\n" + mask}},
                     ascii_dialogue);
        EXPECT_EQ(run.exit_code, 0) << what;
        EXPECT_EQ(run.transcript, usual.transcript) << what;
    }
}
