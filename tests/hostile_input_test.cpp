// Files as GIS tools and image editors write them, which the program must
// either measure exactly or refuse: no-data cells, headers in other orders,
// pixel sizes that disagree, raw files of another layout.
#include "program_run.h"
#include "transcript.h"

#include <gtest/gtest.h>

#include <bit>
#include <cstdint>
#include <map>
#include <string>
#include <utility>
#include <vector>

using test_support::ProgramRun;
using test_support::run_program;
using test_support::ScratchFolder;
namespace tx = transcript;

namespace {

// The site folder as the program's messages spell it. run_site writes the same files under
// images/site1 of a scratch folder, so an expected message is this prefix plus a bare file name.
const std::string site = "c:\\images\\site1\\";

using Files = std::map<std::string, std::string>;

// The keys of `files` are bare names inside the site folder, and `dialogue` holds the typed
// answers, one per line. A new scratch folder for each run keeps the files of one case out of the
// next.
ProgramRun run_site(const Files& files, const std::string& dialogue)
{
    ScratchFolder folder;
    for (const auto& [name, bytes] : files)
        folder.write("images/site1/" + name, bytes);
    return run_program(folder, dialogue);
}

// The sizes come as text so that a case controls their exact spelling in the file. An empty
// `nodata` leaves the NODATA_value line out altogether, and the final newline lets the cell values
// follow directly.
std::string header(int columns, int lines, const std::string& cell_size, const std::string& nodata)
{
    return "ncols " + std::to_string(columns) + "\nnrows " + std::to_string(lines)
         + "\nxllcorner 0\nyllcorner 0\ncellsize " + cell_size + (nodata.empty() ? "" : "\nNODATA_value " + nodata)
         + "\n";
}

// A 6 x 6 site: a sloping DEM and an area of a 2 x 2 block and its four arms.
const std::string area = "0 0 0 0 0 0\n0 0 1 0 0 0\n0 1 1 1 0 0\n0 0 1 1 1 0\n0 0 0 1 0 0\n0 0 0 0 0 0\n";

// Cell (i, j), counted from 0, holds 3i + j², so (1, 3) is 12 unless `replaced` has an entry for
// it. Replacements are text because a case may need "nan" or "-inf" in a cell.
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

// The 0 makes the program read dem.asc and the 2 makes it read zone.asc, so a test with this
// dialogue must supply files of those two names.
const std::string ascii_dialogue = "site1\ndem\n0\nzone\n2\n";

} // namespace

// In `area`, (2, 2) and (3, 3) are the only pixels with all four side neighbours inside. None of
// the gaps below lies in the 3 x 3 cells around either of them.
TEST(NoData, CellsNoTriangleNeedsLeaveEveryFigureAsItWas)
{
    const ProgramRun full =
        run_site({{"dem.asc", header(6, 6, "2", "-9999") + slope()}, {"zone.asc", header(6, 6, "2", "") + area}},
                 ascii_dialogue);
    // Without this stop, two runs that failed alike would have equal transcripts and the
    // comparison at the end would pass.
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
    // The whole transcript is compared, so a changed figure or an added warning fails as well.
    EXPECT_EQ(gapped.transcript, full.transcript);
}

// The emptied cells are (1, 3), a corner of the 3 x 3 cells around (2, 2), and (4, 2), a corner of
// those around (3, 3). Both lie outside the mask, yet the run must refuse.
TEST(NoData, ACornerOfAnInteriorPixelIsNeeded)
{
    // (1, 1) is outside but the corner neighbour of the interior pixel (2, 2).
    const ProgramRun run = run_site(
        {{"dem.asc", header(6, 6, "2", "-9999") + slope({{{1, 3}, "-9999"}, {{4, 2}, "-9999"}})},
         {"zone.asc", header(6, 6, "2", "") + area}},
        ascii_dialogue);
    EXPECT_EQ(run.exit_code, 1);
    // The message counts rows and columns from 1 and names the first gap in row order, so cell (1,
    // 3) appears as row 2, column 4.
    EXPECT_NE(run.transcript.find("\n\n\tThe DEM " + site
                                  + "dem.asc has no elevation at 2 pixels that the surface needs (no-data value "
                                    "-9999), the first at row 2, column 4: fill the DEM's gaps or leave those pixels "
                                    "and their neighbours out of the mask.\n"),
              std::string::npos)
        << run.transcript;
    // The refusal has to come before any result is printed.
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
    // The other layouts are compared with this run alone, so one fixed figure ties it to a known
    // result. Otherwise a misreading shared by all layouts would go unnoticed.
    ASSERT_NE(usual.transcript.find("Tridimensional surface : 35.088269 "), std::string::npos) << usual.transcript;
    // The DX and DY header without no-data has six lines, as many as the usual one with
    // NODATA_value, so a line count cannot tell them apart. "2" and "2.0" must compare as numbers,
    // and the unfamiliar words stand in the usual order.
    const std::vector<std::pair<std::string, std::string>> headers = {
        {"rows first", "NROWS 4\nNCols 7\n" + tail + "cellsize 2\nNODATA_value -9999\n"},
        {"equal sides", "ncols 7\nnrows 4\n" + tail + "dx 2\ndy 2.0\nNODATA_value -9999\n"},
        {"equal sides without no-data", "ncols 7\nnrows 4\n" + tail + "DX 2\nDY 2\n"},
        {"a lone dx", "ncols 7\nnrows 4\n" + tail + "dx 2\nNODATA_value -9999\n"},
        {"other words", "cols 7\nrows 4\nx 0\ny 0\nsize 2\nmissing -9999\n"},
    };
    // Only the DEM header varies. The mask keeps the usual layout, so a difference in the
    // transcript comes from reading the DEM.
    for (const auto& [what, head] : headers) {
        const ProgramRun run =
            run_site({{"dem.asc", head + values}, {"zone.asc", "ncols 7\nnrows 4\n" + tail + "cellsize 2\n" + mask}},
                     ascii_dialogue);
        EXPECT_EQ(run.exit_code, 0) << what;
        EXPECT_EQ(run.transcript, usual.transcript) << what;
    }
}

namespace {

// Writes the low `count` bytes of `value` and drops the higher ones. With two bytes, 400 (0x0190)
// becomes 90 01, or 01 90 when big-endian, and 65532 becomes FC FF, the pattern of a signed -4.
std::string bytes_of(std::uint64_t value, int count, bool big_endian = false)
{
    std::string out;
    for (int b = 0; b < count; ++b)
        out += static_cast<char>((value >> (8 * (big_endian ? count - 1 - b : b))) & 0xFFu);
    return out;
}

// A smooth 5 x 5 raw DEM of `bytes`-byte samples, from elevation(i, j).
template <typename Sample>
std::string raw_dem(int bytes, Sample sample, bool big_endian = false)
{
    std::string out;
    // Samples run line by line with no header or padding, so the file has 25 times `bytes` bytes.
    for (int i = 0; i < 5; ++i)
        for (int j = 0; j < 5; ++j)
            out += bytes_of(sample(i, j), bytes, big_endian);
    return out;
}

// Runs from 400 to 420. Read in the wrong byte order, 400 becomes 36865 and its neighbour 402
// becomes 37377, so a step of 2 turns into 512. The big-endian case relies on that jump.
std::uint64_t slope_sample(int i, int j)
{
    return static_cast<std::uint64_t>(400 + 3 * i + 2 * j);
}

// The pixel size is a whole number here, so a site of 2.5 m pixels can only be described as 2. One
// of the warning cases depends on this.
std::string descriptor(int type_code, int pixel)
{
    return "5\n5\n" + std::to_string(type_code) + "\n0\n0\n" + std::to_string(pixel) + "\n";
}

// Nine mask pixels, which is why the classic surface in the cases below is 9 times the square of
// the pixel side.
const std::string block = "0 0 0 0 0\n0 1 1 1 0\n0 1 1 1 0\n0 1 1 1 0\n0 0 0 0 0\n";
// The same mask as 25 raw bytes. The zeros come from the count constructor because a string
// literal converted to std::string would end at its first zero byte.
const std::string block_bytes = std::string(6, '\0') + "\1\1\1" + std::string(2, '\0') + "\1\1\1"
                              + std::string(2, '\0') + "\1\1\1" + std::string(6, '\0');

// One corner text serves both axes, which is why the degrees warning quotes 12.5 twice.
std::string ascii_dem_of(const std::string& cell_size, const std::string& corner = "0")
{
    return "ncols 5\nnrows 5\nxllcorner " + corner + "\nyllcorner " + corner + "\ncellsize " + cell_size + "\n"
         + tx::uniform_values(5, 5, "3");
}

// The corner stays 0 even when the DEM has another one. The projected case expects no warning at
// all, so differing corners must not cause one.
std::string ascii_mask_of(const std::string& cell_size)
{
    return "ncols 5\nnrows 5\nxllcorner 0\nyllcorner 0\ncellsize " + cell_size + "\n" + block;
}

// Dialogues: a 16-bit and a 32-bit raw DEM in metres with its descriptor
// and a pixel size, then an ASCII or raw mask.
std::string raw16(const std::string& pixel)
{
    // The 1 picks a raw DEM and the 0 after it 16-bit samples, read from dem_m2.raw. The typed
    // pixel size comes last and is independent of the one in the descriptor.
    return "site1\ndem\n1\n0\n\n0\n" + pixel + "\n";
}
std::string raw32(const std::string& pixel)
{
    // The second 1 picks 32-bit samples, read from dem_m4.raw. This dialogue lacks the empty
    // answer of the 16-bit one, so the two cannot be exchanged.
    return "site1\ndem\n1\n1\n0\n" + pixel + "\n";
}
const std::string ascii_dem_answers = "site1\ndem\n0\n";
const std::string ascii_mask_answers = "zone\n2\n";
// After the mask's name, 0 leads to zone.raw with zone.txt, where 2 leads to zone.asc.
const std::string raw_mask_answers = "zone\n0\n";

std::string classic_line(double surface)
{
    return "\n\n\tClassic calculation (pix*surf_pix) = " + tx::in_units(surface);
}

} // namespace

TEST(Warnings, EachComesBeforeTheResultsAndTheFiguresFollowTheRule)
{
    const std::string site_dem = site + "dem";
    const std::string mask_size = "\n\tWarning: the pixel size of the mask " + site + "zone.";
    struct Case {
        const char* what;
        Files files;
        std::string dialogue;
        std::string warning; // empty: none at all
        double classic;      // the classic surface of the 9 pixels
    };
    // The classic figure shows which pixel size was used. A 1 m mask on a 10 m DEM gives 9 and not
    // 900, and a 30 m mask with 75 m typed gives 8100. A mask holding 2 for a typed 2.5 counts as
    // agreeing, and the typed size gives 56.25. Small cells alone are no sign of degrees: 0.005
    // with corner 500000 must stay silent.
    const std::vector<Case> cases = {
        {"ASCII mask of 1 m cells on a 10 m DEM", {{"dem.asc", ascii_dem_of("10")}, {"zone.asc", ascii_mask_of("1")}},
         ascii_dem_answers + ascii_mask_answers,
         mask_size + "asc (1 m) differs from that of the DEM " + site_dem + ".asc (10 m): the mask's size is used.\n",
         9.0},
        {"sizes equal to a millionth", {{"dem.asc", ascii_dem_of("10")}, {"zone.asc", ascii_mask_of("10.000000001")}},
         ascii_dem_answers + ascii_mask_answers, "", 9 * 10.000000001 * 10.000000001},
        {"raw mask of 30 with 75 m typed",
         {{"dem_m4.raw", raw_dem(4, slope_sample)}, {"dem_m4.txt", descriptor(4, 75)}, {"zone.raw", block_bytes},
          {"zone.txt", descriptor(1, 30)}},
         raw32("75") + raw_mask_answers,
         mask_size + "raw (30 m) differs from that of the DEM " + site_dem + "_m4.raw (75 m): the mask's size is used.\n",
         9 * 900.0},
        {"raw mask holding the whole part of 2.5 m",
         {{"dem_m4.raw", raw_dem(4, slope_sample)}, {"dem_m4.txt", descriptor(4, 2)}, {"zone.raw", block_bytes},
          {"zone.txt", descriptor(1, 2)}},
         raw32("2.5") + raw_mask_answers, "", 9 * 6.25},
        {"raw DEM longer than its descriptor",
         {{"dem_m4.raw", raw_dem(4, slope_sample) + "\1\2\3\4"}, {"dem_m4.txt", descriptor(4, 2)},
          {"zone.asc", ascii_mask_of("2")}},
         raw32("2") + ascii_mask_answers,
         "\n\tWarning: the file " + site_dem + "_m4.raw has 104 bytes, 5 lines of 5 columns take 100: the bytes after "
         "them are not read.\n",
         36.0},
        {"raw mask longer than its descriptor",
         {{"dem.asc", ascii_dem_of("2")}, {"zone.raw", block_bytes + "\1"}, {"zone.txt", descriptor(1, 2)}},
         ascii_dem_answers + raw_mask_answers,
         "\n\tWarning: the file " + site + "zone.raw has 26 bytes, 5 lines of 5 columns take 25: the bytes after them "
         "are not read.\n",
         36.0},
        {"big-endian 16-bit DEM",
         {{"dem_m2.raw", raw_dem(2, slope_sample, true)}, {"dem_m2.txt", descriptor(1, 2)},
          {"zone.asc", ascii_mask_of("2")}},
         raw16("2") + ascii_mask_answers,
         "\n\n\tWarning: the elevations of " + site_dem + "_m2.raw look misread (read in the other byte order they "
         "vary far less between neighbours): the file may have another byte order, signed or "
         "floating-point samples, or another unit.\n",
         36.0},
        {"16-bit DEM of signed samples",
         {{"dem_m2.raw", raw_dem(2, [](int i, int j) { return static_cast<std::uint64_t>(65536 - 4 + 3 * i + j); })},
          {"dem_m2.txt", descriptor(1, 2)}, {"zone.asc", ascii_mask_of("2")}},
         raw16("2") + ascii_mask_answers,
         "\n\n\tWarning: the elevations of " + site_dem + "_m2.raw look misread (they span 65535 m, and read as signed "
         "they vary far less between neighbours): the file may have another byte order, signed or floating-point "
         "samples, or another unit.\n",
         36.0},
        {"32-bit reals read as whole numbers",
         {{"dem_m4.raw", raw_dem(4, [](int i, int j) {
               // Keeps the bit pattern of the float, not its value. 400.0f read as an integer is
               // 1137180672, and a step of 3 m adds 98304, so the elevations look wildly spread.
               return static_cast<std::uint64_t>(std::bit_cast<std::uint32_t>(400.0f + 3.0f * static_cast<float>(i + j)));
           })},
          {"dem_m4.txt", descriptor(4, 2)}, {"zone.asc", ascii_mask_of("2")}},
         raw32("2") + ascii_mask_answers, "\n\n\tWarning: the elevations of " + site_dem + "_m4.raw look misread (they span ",
         36.0},
        {"DEM in degrees",
         {{"dem.asc", ascii_dem_of("0.00075", "12.5")}, {"zone.asc", ascii_mask_of("0.00075")}},
         ascii_dem_answers + ascii_mask_answers,
         "\n\tWarning: the DEM " + site_dem + ".asc looks geographic (cell size 0.00075, corner 12.5, 12.5): its "
         "coordinates may be degrees, and the surfaces assume metres.\n",
         9 * 0.00075 * 0.00075},
        {"small cells in projected coordinates",
         {{"dem.asc", ascii_dem_of("0.005", "500000")}, {"zone.asc", ascii_mask_of("0.005")}},
         ascii_dem_answers + ascii_mask_answers, "", 9 * 0.005 * 0.005},
    };
    for (const Case& c : cases) {
        const ProgramRun run = run_site(c.files, c.dialogue);
        // Each of these inputs is measured in spite of its warning, so the exit code stays 0.
        EXPECT_EQ(run.exit_code, 0) << c.what << run.transcript;
        const std::size_t results = run.transcript.find("\n\n\tpix_tot");
        if (c.warning.empty()) {
            // A case without a warning must not print the word anywhere, whatever the subject.
            EXPECT_EQ(run.transcript.find("Warning"), std::string::npos) << c.what << run.transcript;
        } else {
            const std::size_t at = run.transcript.find(c.warning);
            EXPECT_NE(at, std::string::npos) << c.what << run.transcript;
            // Compares positions in the transcript: the warning has to stand before the first
            // result line.
            EXPECT_LT(at, results) << c.what;
        }
        EXPECT_NE(run.transcript.find(classic_line(c.classic)), std::string::npos) << c.what << run.transcript;
    }
}

TEST(StandardInput, AByteOrderMarkBeforeTheFirstAnswerIsSkipped)
{
    const Files files = {{"dem.asc", ascii_dem_of("2")}, {"zone.asc", ascii_mask_of("2")}};
    const ProgramRun plain = run_site(files, ascii_dialogue);
    ASSERT_EQ(plain.exit_code, 0);
    // The mark is the UTF-8 encoding of U+FEFF. Left in place, it would become part of the site's
    // name.
    const ProgramRun marked = run_site(files, "\xEF\xBB\xBF" + ascii_dialogue);
    EXPECT_EQ(marked.exit_code, 0);
    EXPECT_EQ(marked.transcript, plain.transcript);
    // Only at the start: a mark later is part of the answer.
    const ProgramRun later = run_site(files, "site1\n\xEF\xBB\xBF" "dem\n0\n");
    // The literals are split after \xBF because a hex escape takes in all the hex digits that
    // follow, and the d and e of "dem" would join it.
    EXPECT_NE(later.transcript.find("\n File " + site + "\xEF\xBB\xBF" "dem.asc unknown\n"), std::string::npos)
        << later.transcript;
}
