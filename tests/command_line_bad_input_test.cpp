// The stops of the dialogue's bad-input table, on the command line: each row
// runs the real program with --report and --surface-grid on a folder of good
// inputs with one bad one, and expects exit code 1, nothing on standard
// output, a message on standard error naming the file and what is wrong, no
// file left behind and an earlier output of the same name untouched. Every
// run is limited to 4 GiB of address space.
#include "command_line_run.h"
#include "fixture_builders.h"
#include "transcript.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <map>
#include <set>
#include <string>
#include <vector>

namespace {

using test_support::ProgramRun;
using test_support::run_command_line;
using test_support::ScratchFolder;
namespace tx = transcript;

// The good site in every format (fixture_builders.h).
constexpr int lines = test_fixtures::site_lines;
// The expected messages below spell the site's 4 lines and 5 columns out as literals, as do sizes
// such as 40 bytes for 4 x 5 samples of 2 bytes. A good site of another size needs those texts and
// numbers changed along with it.
constexpr int columns = test_fixtures::site_columns;
using namespace test_fixtures;
// The table relies on the area of this mask being the 6 pixels of rows 2 to 3, columns 2 to 4:
// area_gaps empties just those. It also explains the row where --nodata outside takes out
// everything: the gap at row 3, column 3 has the whole area on it or next to it, provided diagonal
// neighbours count, as for row 2, column 2.
const std::string& mask_values = test_fixtures::site_mask_values;

using Arguments = std::vector<std::string>;
// The DEM comes first and the mask second. Each pair holds good files until a row changes, removes
// or replaces one of them.
const Arguments ascii_pair = {"dem.asc", "zone.asc"};
// The "_m" in the DEM's name matters: expect_stop looks for it to add --unit dm, so a raw DEM
// under a name without it would be run with no unit.
const Arguments raw16_pair = {"dem_m2.raw", "zone.asc"};
const Arguments raw32_pair = {"dem_m4.raw", "zone.asc"};
// The raw mask is paired with the ASCII DEM, so that a stop can come only from the mask or from
// its descriptor zone.txt.
const Arguments raw_mask = {"dem.asc", "zone.raw"};
const Arguments bmp_mask = {"dem.asc", "zone.bmp"};

// What follows the ncols and nrows lines in a header. The expected messages count on its cell size
// of 2 and its no-data value of -9999. A row that needs other counts writes those two lines itself
// and appends this.
const std::string& header_tail = test_fixtures::site_header_tail;

// One row of the table, filled by position, so the order of the fields must not change.
// expect_stop applies them to a fresh copy of the good site: first the removals, then the changed
// files, then the folders and FIFOs.
struct BadInput {
    std::string name;
    Files changed;                    // replaces or adds files of the good site
    // A name listed in folders or fifos must be listed here too. Otherwise the good file is
    // already written under that name, and creating the folder or the FIFO fails before the
    // program is run.
    std::vector<std::string> removed; // files of the good site taken away
    std::vector<std::string> folders; // folders where a file of that name should be
    // What follows the fixed options of expect_stop: the DEM and the mask, with further options
    // such as --zones in front of them where the row needs any.
    Arguments arguments;
    // Matched as a substring, so it may stop in the middle of a sentence. A few rows give just the
    // file's name and so leave the wording open.
    std::string message;              // part of the message on standard error
    // Last and with a default, so that the rows without a FIFO can leave it out.
    std::vector<std::string> fifos = {}; // FIFOs that no one writes, in the place of files of these names
};

// Used for damage found in the headers or the palette. The row with its pixel rows cut short
// expects only the name zone.bmp, not this sentence.
std::string bmp_refused(const std::string& name = "zone.bmp")
{
    return "File " + name + " cannot be read as a mask";
}

std::string grid_error(const std::string& name, const std::string& what)
{
    // Has no full stop at the end, so that `what` can be just the start of the complaint, as in
    // the nrows row, which leaves out the value found.
    return "File " + name + ": " + what;
}

// `need` is unsigned because of the largest descriptor: 2147483647 x 2147483647 x 4 =
// 18446744056529682436, which is past the signed 64-bit range but still below 2^64. A size
// computed in a narrower type would wrap round and could let the 80-byte file pass.
std::string too_short(const std::string& name, long long l, long long c, unsigned long long need, long long has)
{
    // The full stop belongs to the match: it pins the last number, so that "has 39." is not found
    // in a message that gives 390 bytes.
    return "File " + name + " is too short: " + std::to_string(l) + " lines of " + std::to_string(c)
         + " columns need " + std::to_string(need) + " bytes, the file has " + std::to_string(has) + ".";
}

// `count` covers only pixels the surface needs, and `row` and `column`, counted from 1, are those
// of the first one in reading order. With gaps at row 1, column 1, at row 3, column 2 and at row
// 3, column 4, the table expects 2 pixels, the first at row 3, column 2: the corner is not
// counted.
std::string no_elevation(const std::string& name, int count, const std::string& nodata, int row, int column)
{
    // One pixel reads "), at row 2, column 3", several read "), the first at row 3, column 2". The
    // row on the map appends the centre of row 3, column 2: x is 300000.25 + 1.5 x 2 = 300003.25,
    // and y, counted up from the lower corner, is 4500000.125 + 1.5 x 2 = 4500003.125.
    return "the DEM " + name + " has no elevation at " + std::to_string(count)
         + (count == 1 ? " pixel" : " pixels") + " that the surface needs (no-data value " + nodata
         + (count == 1 ? "), at row " : "), the first at row ") + std::to_string(row)
         + ", column " + std::to_string(column);
}

// The site's header with a corner far from 0, in digits that 6 significant ones would lose.
const std::string placed_tail = "xllcorner 300000.25\nyllcorner 4500000.125\ncellsize 2\nNODATA_value -9999\n";

// The site's DEM with no elevation at any pixel of the mask's area.
const std::string area_gaps = "1 1 1 1 1\n1 -9999 -9999 -9999 1\n1 -9999 -9999 -9999 1\n1 1 1 1 1\n";

// Builds the table when the test runs, not as a global, so that the fixtures' strings it joins are
// constructed by then, whatever the order in which the globals of different source files are
// initialised.
std::vector<BadInput> bad_inputs()
{
    // The bitmap that several rows damage by cutting it. 30 bytes end inside the 54 bytes of
    // headers, and 54 + 600 end inside a palette of 256 x 4 = 1024 bytes. Taking off the last 3
    // bytes removes no more than the padding of one row, since BMP pads 5 one-byte pixels to 8
    // bytes, and even that must stop the run.
    const std::string bmp8 = Bmp{}.bytes();
    // A row should be wrong in one way only, or another check may stop the run first. The turned
    // raw mask shows it: 5 lines of 4 columns take the same 20 bytes as 4 of 5, so the file's
    // length fits its descriptor and the comparison with the DEM is what has to refuse it.
    return {
        // Missing files.
        {"missing ASCII DEM", {}, {"dem.asc"}, {}, ascii_pair, "dem.asc cannot be opened"},
        {"missing 16-bit DEM", {}, {"dem_m2.raw"}, {}, raw16_pair, "dem_m2.raw cannot be opened"},
        {"missing 32-bit DEM", {}, {"dem_m4.raw"}, {}, raw32_pair, "dem_m4.raw cannot be opened"},
        {"missing folder", {}, {}, {}, {"elsewhere/dem.asc", "zone.asc"}, "elsewhere/dem.asc cannot be opened"},
        {"missing raw mask", {}, {"zone.raw"}, {}, raw_mask, "zone.raw cannot be opened"},
        {"missing BMP mask", {}, {"zone.bmp"}, {}, bmp_mask, "zone.bmp cannot be opened"},
        {"missing ASCII mask", {}, {"zone.asc"}, {}, ascii_pair, "zone.asc cannot be opened"},

        // Files read at the places of their rows that are no regular files: refused, never waited on.
        {"16-bit DEM is a FIFO", {}, {"dem_m2.raw"}, {}, raw16_pair,
         "File dem_m2.raw is not a regular file: its rows are read at their places", {"dem_m2.raw"}},
        {"BMP mask is a FIFO", {}, {"zone.bmp"}, {}, bmp_mask,
         "File zone.bmp is not a regular file: its rows are read at their places", {"zone.bmp"}},

        // Empty files.
        {"empty ASCII DEM", {{"dem.asc", ""}}, {}, {}, ascii_pair,
         grid_error("dem.asc", "the header ends before the keyword of pair 1 (ncols)")},
        {"empty 16-bit DEM", {{"dem_m2.raw", ""}}, {}, {}, raw16_pair, too_short("dem_m2.raw", 4, 5, 40, 0)},
        {"empty 32-bit DEM", {{"dem_m4.raw", ""}}, {}, {}, raw32_pair, too_short("dem_m4.raw", 4, 5, 80, 0)},
        {"empty DEM descriptor", {{"dem_m2.txt", ""}}, {}, {}, raw16_pair,
         "Descriptor file dem_m2.txt ends before value 1 (the number of lines): it must hold six whole numbers."},
        {"empty raw mask", {{"zone.raw", ""}}, {}, {}, raw_mask, too_short("zone.raw", 4, 5, 20, 0)},
        {"empty mask descriptor", {{"zone.txt", ""}}, {}, {}, raw_mask,
         "Descriptor file zone.txt ends before value 1 (the number of lines)"},
        {"empty BMP mask", {{"zone.bmp", ""}}, {}, {}, bmp_mask, bmp_refused()},
        {"empty ASCII mask", {{"zone.asc", ""}}, {}, {}, ascii_pair,
         grid_error("zone.asc", "the header ends before the keyword of pair 1 (ncols)")},

        // Unreadable files: a folder stands where the file should be.
        {"ASCII DEM is a folder", {}, {"dem.asc"}, {"dem.asc"}, ascii_pair, "File dem.asc cannot be read"},
        {"16-bit DEM is a folder", {}, {"dem_m2.raw"}, {"dem_m2.raw"}, raw16_pair, "File dem_m2.raw cannot be read"},
        {"32-bit DEM is a folder", {}, {"dem_m4.raw"}, {"dem_m4.raw"}, raw32_pair, "File dem_m4.raw cannot be read"},
        {"DEM descriptor is a folder", {}, {"dem_m2.txt"}, {"dem_m2.txt"}, raw16_pair, "File dem_m2.txt cannot be read"},
        {"raw mask is a folder", {}, {"zone.raw"}, {"zone.raw"}, raw_mask, "File zone.raw cannot be read"},
        {"mask descriptor is a folder", {}, {"zone.txt"}, {"zone.txt"}, raw_mask, "File zone.txt cannot be read"},
        {"BMP mask is a folder", {}, {"zone.bmp"}, {"zone.bmp"}, bmp_mask, "File zone.bmp cannot be read"},
        {"ASCII mask is a folder", {}, {"zone.asc"}, {"zone.asc"}, ascii_pair, "File zone.asc cannot be read"},

        // ASCII grids that break the format.
        {"ASCII header cut in its keywords", {{"dem.asc", "ncols 5\nnrows 4\nxllcorner 0\nyll"}}, {}, {}, ascii_pair,
         grid_error("dem.asc", "the header ends before the value of pair 4 (yllcorner)")},
        {"ASCII header without values", {{"dem.asc", "ncols 5\nnrows 4\n" + header_tail}}, {}, {}, ascii_pair,
         grid_error("dem.asc", "the file ends before its last value")},
        {"ASCII values cut in the last row",
         {{"dem.asc", "ncols 5\nnrows 4\n" + header_tail + tx::uniform_values(5, 3, "10") + "10   10   10\n"}},
         {}, {}, ascii_pair,
         grid_error("dem.asc", "the file ends at row 4, column 4: its header gives 4 rows of 5 values")},
        {"ASCII value that is no number",
         {{"dem.asc", "ncols 5\nnrows 4\n" + header_tail + "1 2 3 4 5\n6 7 8,5 9 10\n" + tx::uniform_values(5, 2, "1")}},
         {}, {}, ascii_pair, grid_error("dem.asc", "the value at row 2, column 3 must be a number, found \"8,5\"")},
        {"ASCII value out of range",
         {{"dem.asc", "ncols 5\nnrows 4\n" + header_tail + "1e999 " + tx::uniform_values(5, 4, "1")}}, {}, {},
         ascii_pair, grid_error("dem.asc", "the value at row 1, column 1 must be a number, found \"1e999\"")},
        {"ASCII value infinite inside the area",
         {{"dem.asc", "ncols 5\nnrows 4\n" + header_tail + "1 inf 1 1 1\n1 1 -inf 1 1\n" + tx::uniform_values(5, 2, "1")}},
         {}, {}, ascii_pair, no_elevation("dem.asc", 1, "-9999", 2, 3)},
        {"ASCII no-data values inside the area",
         {{"dem.asc", "ncols 5\nnrows 4\n" + header_tail + "-9999 1 1 1 1\n1 1 1 1 1\n1 -9999 1 nan 1\n1 1 1 1 1\n"}},
         {}, {}, ascii_pair, no_elevation("dem.asc", 2, "-9999", 3, 2)},
        {"ASCII NaN inside the area of a grid without a no-data value",
         {{"dem.asc", "ncols 5\nnrows 4\nxllcorner 0\nyllcorner 0\ncellsize 2\n1 1 1 1 1\n1 nan 1 1 1\n"
                      + tx::uniform_values(5, 2, "1")}},
         {}, {}, ascii_pair, no_elevation("dem.asc", 1, "NaN", 2, 2)},
        // The cell's centre on the map, in full digits, from the grids' corner.
        {"ASCII no-data value inside the area of a grid on the map",
         {{"dem.asc", "ncols 5\nnrows 4\n" + placed_tail + "1 1 1 1 1\n1 1 1 1 1\n1 -9999 1 1 1\n1 1 1 1 1\n"},
          {"zone.asc", "ncols 5\nnrows 4\n" + placed_tail + mask_values}},
         {}, {}, ascii_pair,
         no_elevation("dem.asc", 1, "-9999", 3, 2) + " (its centre at x 300003.25, y 4500003.125): fill"},
        // A mask wholly on the DEM's gaps: said of the mask, not of one cell.
        {"area wholly without elevations", {{"dem.asc", "ncols 5\nnrows 4\n" + header_tail + area_gaps}}, {}, {},
         ascii_pair,
         "the DEM dem.asc has no elevation at any of the 6 pixels of the area of the mask zone.asc (no-data value "
         "-9999): the mask lies wholly on the DEM's gaps"},
        {"every zone wholly without elevations", {{"dem.asc", "ncols 5\nnrows 4\n" + header_tail + area_gaps}}, {},
         {}, {"--zones", "dem.asc", "zone.asc"},
         "the DEM dem.asc has no elevation at any of the 6 pixels of every zone of the mask zone.asc"},
        {"--nodata outside taking out the whole area",
         {{"dem.asc", "ncols 5\nnrows 4\n" + header_tail + "1 1 1 1 1\n1 1 1 1 1\n1 1 -9999 1 1\n1 1 1 1 1\n"}},
         {}, {}, {"--nodata", "outside", "dem.asc", "zone.asc"},
         "--nodata outside took out every one of the 6 pixels of the area of the mask zone.asc, all on or next to "
         "cells of the DEM dem.asc without an elevation (no-data value -9999): nothing is left to measure"},
        // One pixel: said of it alone.
        {"--nodata outside taking out the area's one pixel",
         {{"dem.asc", "ncols 5\nnrows 4\n" + header_tail + "1 1 1 1 1\n1 1 1 1 1\n1 1 -9999 1 1\n1 1 1 1 1\n"},
          {"zone.asc", "ncols 5\nnrows 4\n" + header_tail + "0 0 0 0 0\n0 0 1 0 0\n" + tx::uniform_values(5, 2, "0")}},
         {}, {}, {"--nodata", "outside", "dem.asc", "zone.asc"},
         "--nodata outside took out the one pixel of the area of the mask zone.asc, all on or next to"},
        {"ASCII count 0", {{"dem.asc", "ncols 0\nnrows 4\n" + header_tail}}, {}, {}, ascii_pair,
         grid_error("dem.asc", "the header's value 1 (ncols) must be a whole number greater than 0, found \"0\"")},
        {"ASCII count past 32 bits", {{"dem.asc", "ncols 5\nnrows 4294967297\n" + header_tail + "1 2 3\n"}}, {}, {},
         ascii_pair, grid_error("dem.asc", "the header's value 2 (nrows) must be a whole number greater than 0")},
        {"ASCII counts 10^9 by 10^9", {{"dem.asc", "ncols 1000000000\nnrows 1000000000\n" + header_tail + "1 2 3\n"}},
         {}, {}, ascii_pair, grid_error("dem.asc", "the file ends before its last value")},
        {"ASCII cell size 0", {{"dem.asc", "ncols 5\nnrows 4\nxllcorner 0\nyllcorner 0\ncellsize 0\n" + mask_values}},
         {}, {}, ascii_pair, "dem.asc"},
        {"ASCII mask value that is no number",
         {{"zone.asc", "ncols 5\nnrows 4\n" + header_tail + "0 0 0 0 0\n0 1 one 1 0\n" + tx::uniform_values(5, 2, "0")}},
         {}, {}, ascii_pair, grid_error("zone.asc", "the value at row 2, column 3 must be a number, found \"one\"")},
        {"ASCII relief beyond the range of numbers",
         {{"dem.asc", "ncols 5\nnrows 4\n" + header_tail + "0 0 0 0 0\n0 1e300 -1e300 0 0\n0 0 1e300 0 0\n0 0 0 0 0\n"}},
         {}, {}, ascii_pair,
         "the surfaces cannot be computed: the elevations of dem.asc with a pixel size of 2 m give results beyond "
         "the range of numbers"},
        {"ASCII elevation far beyond any relief",
         {{"dem.asc", "ncols 5\nnrows 4\n" + header_tail + "1 2 3 4 5\n1 2 1e29 4 5\n1 2 3 4 5\n1 2 3 4 5\n"}},
         {}, {}, ascii_pair,
         "the surfaces cannot be computed: the elevations of dem.asc around row 2, column 2 give a "
         "three-dimensional surface below its planimetric area, beyond the precision of numbers"},
        {"ASCII mask of another cell size", {{"zone.asc", tx::ascii_grid(columns, lines, "1e200", mask_values)}}, {},
         {}, ascii_pair, "the mask zone.asc has a pixel size of 1e+200 m, the DEM dem.asc of 2 m"},
        {"mask without a pixel of value 1", {{"zone.asc", tx::ascii_grid(columns, lines, "2",
                                                                         tx::uniform_values(columns, lines, "255"))}},
         {}, {}, ascii_pair, "the mask zone.asc has no pixel of value 1"},

        // Raw rasters and their descriptors.
        {"16-bit DEM shorter than its descriptor", {{"dem_m2.raw", raw_samples(2).substr(0, 39)}}, {}, {}, raw16_pair,
         too_short("dem_m2.raw", 4, 5, 40, 39)},
        {"32-bit DEM shorter than its descriptor", {{"dem_m4.raw", raw_samples(2)}}, {}, {}, raw32_pair,
         too_short("dem_m4.raw", 4, 5, 80, 40)},
        {"raw mask shorter than its descriptor", {{"zone.raw", site_mask_bytes().substr(0, 19)}}, {}, {}, raw_mask,
         too_short("zone.raw", 4, 5, 20, 19)},
        {"DEM descriptor of 2^31-1 by 2^31-1", {{"dem_m4.txt", descriptor(2147483647, 2147483647, 4, 2)}}, {}, {},
         raw32_pair, too_short("dem_m4.raw", 2147483647, 2147483647, 18446744056529682436ull, 80)},
        {"mask descriptor of 10^6 by 10^6", {{"zone.txt", descriptor(1000000, 1000000, 1, 2)}}, {}, {}, raw_mask,
         "zone.raw"},
        {"descriptor with garbage", {{"dem_m2.txt", "4\nfive\n1\n0\n10\n2\n"}}, {}, {}, raw16_pair,
         "Descriptor file dem_m2.txt: value 2 (the number of columns) must be a whole number, found \"five\"."},
        {"descriptor in binary", {{"zone.txt", std::string("\x04\0\0\0\x05\0\0\0", 8)}}, {}, {}, raw_mask,
         "Descriptor file zone.txt: value 1 (the number of lines) must be a whole number, found \""},
        {"descriptor with missing values", {{"dem_m4.txt", "4\n5\n4\n"}}, {}, {}, raw32_pair,
         "Descriptor file dem_m4.txt ends before value 4 (the minimum): it must hold six whole numbers."},
        {"descriptor with 0 lines", {{"zone.txt", descriptor(0, 5, 1, 2)}}, {}, {}, raw_mask,
         "Descriptor file zone.txt: value 1 (the number of lines) must be greater than 0, found 0."},
        {"descriptor with -5 columns", {{"dem_m2.txt", descriptor(4, -5, 1, 2)}}, {}, {}, raw16_pair,
         "Descriptor file dem_m2.txt: value 2 (the number of columns) must be greater than 0, found -5."},
        {"mask descriptor with pixel size 0", {{"zone.txt", descriptor(4, 5, 1, 0)}}, {}, {}, raw_mask,
         "Descriptor file zone.txt: value 6 (the pixel size) must be greater than 0, found 0."},

        // BMP masks the reader refuses.
        {"BMP not starting with BM", {{"zone.bmp", "MB" + bmp8.substr(2)}}, {}, {}, bmp_mask, bmp_refused()},
        {"BMP that is a text file", {{"zone.bmp", mask_values}}, {}, {}, bmp_mask, bmp_refused()},
        {"BMP header cut short", {{"zone.bmp", bmp8.substr(0, 30)}}, {}, {}, bmp_mask, bmp_refused()},
        {"BMP palette cut short", {{"zone.bmp", bmp8.substr(0, 54 + 600)}}, {}, {}, bmp_mask, bmp_refused()},
        {"BMP pixel rows cut short", {{"zone.bmp", bmp8.substr(0, bmp8.size() - 3)}}, {}, {}, bmp_mask, "zone.bmp"},
        {"BMP run-length encoded", {{"zone.bmp", Bmp{8, columns, lines, 1}.bytes()}}, {}, {}, bmp_mask, bmp_refused()},
        {"BMP 1-bit", {{"zone.bmp", Bmp{1}.bytes()}}, {}, {}, bmp_mask, bmp_refused()},
        {"BMP 4-bit", {{"zone.bmp", Bmp{4}.bytes()}}, {}, {}, bmp_mask, bmp_refused()},
        {"BMP 16-bit", {{"zone.bmp", Bmp{16}.bytes()}}, {}, {}, bmp_mask, bmp_refused()},
        {"BMP 32-bit", {{"zone.bmp", Bmp{32}.bytes()}}, {}, {}, bmp_mask, bmp_refused()},
        {"BMP 8-bit with a short palette", {{"zone.bmp", Bmp{8, columns, lines, 0, 54 + 4 * 16}.bytes()}}, {}, {}, bmp_mask,
         bmp_refused()},
        {"BMP width 2^31-1", {{"zone.bmp", Bmp{8, 2147483647, lines}.bytes()}}, {}, {}, bmp_mask, bmp_refused()},
        {"BMP height -2^31", {{"zone.bmp", Bmp{8, columns, -2147483648LL}.bytes()}}, {}, {}, bmp_mask, bmp_refused()},
        {"BMP width 0", {{"zone.bmp", Bmp{8, 0, lines}.bytes()}}, {}, {}, bmp_mask, bmp_refused()},

        // A mask of another size than the DEM.
        {"ASCII mask of another size",
         {{"zone.asc", tx::ascii_grid(columns + 1, lines, "2", tx::uniform_values(columns + 1, lines, "1"))}}, {}, {},
         ascii_pair,
         "the mask zone.asc has 4 lines and 6 columns, the DEM dem.asc has 4 lines and 5 columns: they must have "
         "the same size"},
        {"raw mask of the DEM's size turned", {{"zone.txt", descriptor(columns, lines, 1, 2)}}, {}, {},
         {"dem_m2.raw", "zone.raw"},
         "the mask zone.raw has 5 lines and 4 columns, the DEM dem_m2.raw has 4 lines and 5 columns"},
        {"BMP mask of another size", {{"zone.bmp", Bmp{8, columns, lines + 3}.bytes()}}, {}, {}, {"dem_m4.raw", "zone.bmp"},
         "the mask zone.bmp has 7 lines and 5 columns, the DEM dem_m4.raw has 4 lines and 5 columns"},
        {"24-bit BMP mask of another size", {{"zone.bmp", Bmp{24, columns + 2, lines}.bytes()}}, {}, {}, bmp_mask,
         "the mask zone.bmp has 4 lines and 7 columns, the DEM dem.asc has 4 lines and 5 columns"},
    };
}

// Lists names only, not contents, which is why the callers read the two earlier outputs back as
// well. The slash after a folder's name makes a file that turned into a folder, or the reverse,
// show up as a difference.
std::set<std::string> files_under(const std::filesystem::path& root)
{
    std::set<std::string> found;
    // The iterator gives entries in no set order; the set sorts them, so two listings can be
    // compared directly. Entries are not opened, so a FIFO among them cannot block the walk.
    for (const auto& entry : std::filesystem::recursive_directory_iterator(root))
        found.insert(std::filesystem::relative(entry.path(), root).string() + (entry.is_directory() ? "/" : ""));
    return found;
}

// Not empty, so that an output opened for writing and then abandoned shows up as a truncated file.
// The two texts differ, so that one output written over the other shows up too.
const std::string earlier_report = "an earlier report\n";
const std::string earlier_grid = "an earlier surface grid\n";

// Lays out one row's folder, runs the program once and checks that it stopped without a trace. The
// ASSERT lines return from this function only, so when one of them fails, the caller still goes on
// to the next row.
void expect_stop(const BadInput& row)
{
    // Declared before close_at_end, and so destroyed after it: the FIFOs are closed before the
    // folder object goes.
    const ScratchFolder folder;
    Files files = good_site();
    for (const std::string& name : row.removed)
        files.erase(name);
    // Comes after the removals, so a name in both lists ends up present with the changed bytes.
    for (const auto& [name, bytes] : row.changed)
        files[name] = bytes;
    // Set after the row's own changes, so no row can replace the earlier outputs that are compared
    // at the end.
    files["report.txt"] = earlier_report;
    files["surface.asc"] = earlier_grid;
    for (const auto& [name, bytes] : files)
        folder.write(name, bytes);
    // Creates the name itself as a folder with another folder inside it. Since it is not empty,
    // the program could neither remove it with a plain remove nor rename a file over it.
    for (const std::string& name : row.folders)
        std::filesystem::create_directories(folder.path(name + "/inside"));
    // Held open for writing by this process, so that a reader that waits for a writer is let through.
    std::vector<int> fifo_ends;
    for (const std::string& name : row.fifos) {
        // mkfifo fails if the name exists already, hence the need for the row to list it in
        // `removed` as well.
        ASSERT_EQ(mkfifo(folder.path(name).c_str(), 0644), 0) << name;
        // O_RDWR makes this process reader and writer at once, so the open does not wait for a
        // partner. Opening for writing alone with O_NONBLOCK would fail as long as no reader is
        // there.
        fifo_ends.push_back(open(folder.path(name).c_str(), O_RDWR | O_NONBLOCK));
        ASSERT_GE(fifo_ends.back(), 0) << name;
    }
    // Closes the FIFO ends however the function is left from here on. It refers to fifo_ends
    // instead of copying it, which is sound because the vector is declared earlier and so outlives
    // it.
    const struct CloseAtEnd {
        std::vector<int>& ends;
        ~CloseAtEnd()
        {
            for (const int end : ends)
                close(end);
        }
    } close_at_end{fifo_ends};
    // Taken once everything is laid out and before the run, so that any difference afterwards is
    // the program's doing.
    const std::set<std::string> before = files_under(folder.root());

    // The output names are those of the earlier files, so a program that opened its outputs before
    // checking its inputs would destroy them and fail the row.
    Arguments arguments = {"--report", "report.txt", "--surface-grid", "surface.asc", "--format", "json"};
    // Only the first argument is looked at. That is enough while the rows with a raw DEM put it
    // first; a row with an option in front of such a DEM would have to give --unit itself.
    if (row.arguments.front().find("_m") != std::string::npos)
        arguments.insert(arguments.end(), {"--unit", "dm"});
    arguments.insert(arguments.end(), row.arguments.begin(), row.arguments.end());
    // Where a grid of gigabytes cannot be had: a size from a header or a
    // descriptor must be checked against the file before anything is allocated.
    const std::string memory_limit = test_support::address_sanitizer ? "" : "ulimit -v 4194304; ";
    // The limit goes in front of the command for the shell, where ulimit -v counts units of 1024
    // bytes: 4194304 of them are 4 GiB. A grid of 10^9 by 10^9 doubles would take 8 x 10^18 bytes.
    // Under AddressSanitizer there is no limit, because it reserves far more address space than
    // that for itself.
    const ProgramRun run = run_command_line(folder, arguments, memory_limit);

    // An exact value, not just any failure: a run killed by a signal would not end with 1.
    EXPECT_EQ(run.exit_code, 1);
    EXPECT_EQ(run.transcript, "");
    EXPECT_NE(run.errors.find(row.message), std::string::npos) << run.errors;
    // rfind with position 0 can match only at the very start, so this says that the message begins
    // with the program's name, with nothing before it.
    EXPECT_EQ(run.errors.rfind("orvantis_gauge: ", 0), 0u) << run.errors;
    // Exactly one line: a row whose input also drew a warning ahead of the error would fail here.
    EXPECT_EQ(std::count(run.errors.begin(), run.errors.end(), '\n'), 1) << run.errors;
    // Catches temporary files as well, under whatever name, and inputs that have disappeared.
    EXPECT_EQ(files_under(folder.root()), before) << "files were left behind or removed";
    EXPECT_EQ(folder.read("report.txt"), earlier_report);
    EXPECT_EQ(folder.read("surface.asc"), earlier_grid);
}

} // namespace

// The whole table is one test. The trace adds the row's name to every failure, which is the only
// way to tell the rows apart in the output.
TEST(CommandLineBadInput, EveryRowStopsWithExitOneAndItsMessageAndLeavesNoFile)
{
    for (const BadInput& row : bad_inputs()) {
        SCOPED_TRACE(row.name);
        expect_stop(row);
    }
}

// Outputs that cannot be written: exit code 1, the output named, and the
// other output not left behind either (each is closed before any is named).
TEST(CommandLineBadInput, OutputThatCannotBeWrittenLeavesNoOutputBehind)
{
    // The inputs are good in every case, so only the outputs can stop the run.
    struct Case {
        std::string name;
        std::string report;
        std::string surface_grid;
        // Names that an output should take but a folder already holds.
        std::vector<std::string> folders;
        // Where standard output is sent; empty leaves it to be captured as usual.
        std::string output_to;
        std::string message;
    };
    // Each failure is tried once with the report and once with the surface grid, so that the
    // output that could be written is cleaned up whichever of the two fails. /dev/full is the
    // Linux device on which every write fails as if the disk were full.
    const std::vector<Case> cases = {
        {"report in a missing folder", "missing/report.txt", "surface.asc", {}, "", "cannot write missing/report.txt"},
        {"surface grid in a missing folder", "report.txt", "missing/surface.asc", {}, "",
         "cannot write missing/surface.asc"},
        {"report's name taken by a folder", "taken.txt", "surface.asc", {"taken.txt"}, "",
         "cannot write taken.txt: a folder has that name"},
        {"surface grid's name taken by a folder", "report.txt", "taken.asc", {"taken.asc"}, "",
         "cannot write taken.asc: a folder has that name"},
        {"standard output full", "report.txt", "surface.asc", {}, "/dev/full", "standard output"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const ScratchFolder folder;
        Files files = good_site();
        // Both earlier outputs are there even when a case names another path, so the output that
        // is not at fault has an old file that must survive.
        files["report.txt"] = earlier_report;
        files["surface.asc"] = earlier_grid;
        for (const auto& [name, bytes] : files)
            folder.write(name, bytes);
        for (const std::string& name : c.folders)
            std::filesystem::create_directories(folder.path(name + "/inside"));
        const std::set<std::string> before = files_under(folder.root());
        // Runs without a memory limit and in the default text format.
        const ProgramRun run = run_command_line(
            folder, {"--report", c.report, "--surface-grid", c.surface_grid, "dem.asc", "zone.asc"}, "", c.output_to);
        EXPECT_EQ(run.exit_code, 1);
        EXPECT_NE(run.errors.find(c.message), std::string::npos) << run.errors;
        // With standard output sent to /dev/full, only the exit code and the message are checked;
        // the comparisons of the transcript and the files apply to the other cases.
        if (c.output_to.empty()) {
            EXPECT_EQ(run.transcript, "");
            // The listing taken before the run has no "missing/" in it, so a program that created
            // the missing folder would fail here too.
            EXPECT_EQ(files_under(folder.root()), before) << "files were left behind or removed";
            EXPECT_EQ(folder.read("report.txt"), earlier_report);
            EXPECT_EQ(folder.read("surface.asc"), earlier_grid);
        }
    }
}
