// Inputs that cannot be used, one row each: every row runs the real program on
// a folder holding good inputs of every format and one bad one, and expects a
// stop that names the file and what is wrong, exit code 1, nothing on
// standard error (a sanitizer report lands there), no file left behind and an
// earlier report of the same name untouched.
#include "fixture_builders.h"
#include "program_run.h"
#include "transcript.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <string>
#include <vector>

using test_support::ProgramRun;
using test_support::run_program;
using test_support::ScratchFolder;
namespace tx = transcript;

namespace {

using test_support::address_sanitizer;

// The good site: a DEM of 4 lines and 5 columns and a mask of the same size,
// in every format (fixture_builders.h). Paths are relative to images/site1/.
constexpr int lines = test_fixtures::site_lines;
// The expected messages below spell out 4 lines, 5 columns and the byte counts that follow from
// them, such as 4 x 5 x 2 = 40 for the 16-bit DEM. If the site's size changes, those literals must
// change with it: only some rows compute from lines and columns.
constexpr int columns = test_fixtures::site_columns;
using namespace test_fixtures;
// The values alone, without a header. Rows put their own header in front, also to fill a DEM whose
// header is the fault under test, and one row uses the bare values as a text file named zone.bmp.
const std::string& mask_values = test_fixtures::site_mask_values;

// The first size bytes, used to shorten a good file to a chosen length. Taking 39 bytes of the
// 40-byte 16-bit DEM leaves its last sample one byte short, the smallest shortage there can be. A
// size past the end gives the whole string, so such a row would no longer hold a cut file.
std::string cut(const std::string& bytes, std::size_t size)
{
    return bytes.substr(0, size);
}


// Dialogues up to the mask, for each DEM format; the 16-bit DEM's key wait
// takes the empty line.
const std::string ascii_dem = "site1\ndem\n0\n";
// The answers in order: folder, DEM name, format 1 (raw), raster type 0 (16-bit), the empty line
// for the key wait, unit 0 (metres), pixel size 2. Leaving out the empty line would shift each
// later answer to the wrong question.
const std::string raw16_dem = "site1\ndem\n1\n0\n\n0\n2\n";
// Raster type 1 is the 32-bit one and has no key wait, so the unit follows at once. These answers
// hold only while the descriptor is there: without dem_m4.txt the program asks for lines, columns
// and pixel size instead, as the rows that remove it show.
const std::string raw32_dem = "site1\ndem\n1\n1\n0\n2\n";
// The mask's name, then its format. The numbering is not that of the DEM formats: ASCII is 2 for a
// mask and 0 for a DEM, and 0 here means raw.
const std::string ascii_mask = "zone\n2\n";
const std::string raw_mask = "zone\n0\n";
const std::string bmp_mask = "zone\n1\n";

// The folder as the messages print it. The dialogue types only site1 and the files lie in
// images/site1/ of the scratch folder, yet the program reports a path under c:\images\, so the
// expected texts are built from this form.
const std::string site = "c:\\images\\site1\\";

// Only the start of the message: it stops after the colon, with no line end, so expect_stop
// accepts whatever reason the reader gives on the rest of that line. The row on the 124-byte
// header appends the full reason and so checks it to the last character.
std::string bmp_refused(const std::string& name = "zone.bmp")
{
    return "\n\tFile " + site + name + " cannot be read as a mask: ";
}

// The final period and line end are added here, so what must come without them. The line end makes
// this a complete message, after which expect_stop allows no further line.
std::string grid_error(const std::string& name, const std::string& what)
{
    return "\n\tFile " + site + name + ": " + what + ".\n";
}

// The caller passes need as a literal, which keeps the test from repeating the program's
// multiplication. It is unsigned 64-bit because the largest row needs it: 2147483647 x 2147483647
// x 4 = 18446744056529682436, which is past the signed 64-bit range and just below 2^64.
std::string too_short(const std::string& name, int l, int c, unsigned long long need, long long has)
{
    return "\n\tFile " + site + name + " is too short: " + std::to_string(l) + " lines of " + std::to_string(c)
         + " columns need " + std::to_string(need) + " bytes, the file has " + std::to_string(has) + ".\n";
}

// The count picks between two wordings: 1 gives "1 pixel ... at row", a larger count "2 pixels ...
// the first at row". Row and column count from 1. In the row with two gaps, -9999 at row 3, column
// 2 and nan at row 3, column 4 make the count 2 and the first gap 3, 2; the -9999 in the corner at
// row 1, column 1 is not needed and not counted. The no-data value is passed as the text the
// message prints, "NaN" for a grid that declares none.
std::string no_elevation(const std::string& name, int count, const std::string& nodata, int row, int column)
{
    return "\n\n\tThe DEM " + site + name + " has no elevation at " + std::to_string(count)
         + (count == 1 ? " pixel" : " pixels") + " that the surface needs (no-data value " + nodata
         + (count == 1 ? "), at row " : "), the first at row ") + std::to_string(row)
         + ", column " + std::to_string(column)
         + ": fill the DEM's gaps or leave those pixels and their neighbours out of the mask.\n";
}

// For FIFOs and devices; a folder gets the message of unreadable() instead. A plain open of a FIFO
// for reading waits until someone writes, and /dev/zero never ends, so a program that opened or
// read these like files would hang or read on rather than stop.
std::string not_regular(const std::string& name)
{
    return "\n\tFile " + site + name + " is not a regular file.\n";
}

// "Is a directory" is the system's own text for the error of reading a folder, so this expectation
// also depends on the platform's error texts.
std::string unreadable(const std::string& name)
{
    return "\n\tFile " + site + name + " cannot be read: Is a directory.\n";
}

// The header lines after ncols and nrows, which the rows write themselves. Its length enters two
// expected messages: 16 bytes of "ncols 5" and "nrows 4" with their line ends plus this 54-byte
// tail give the 70 bytes of one, and 34 + 54 + 6 give the 94 bytes of the other. A change to the
// tail changes both numbers.
const std::string& header_tail = test_fixtures::site_header_tail;

// One row of the table, filled by position, so the order of the fields is part of every row: a new
// field belongs at the end and needs a default. A name in folders or specials must also stand in
// removed if the good site has it, since otherwise the good file is written first and the folder,
// FIFO or link cannot be made in its place.
struct BadInput {
    std::string name;
    Files changed;                    // replaces or adds files of the good site
    std::vector<std::string> removed; // files of the good site taken away
    std::vector<std::string> folders; // folders where a file of that name should be
    std::string dialogue;
    std::string message;              // the stop's message, or its start
    std::string dem = "dem";          // the DEM name, which names the report
    bool memory_limited = false;      // run where no grid of gigabytes can be had
    Files links = {};                 // symbolic links to make, to their targets, which the run must remove
    bool file_size_limited = false;   // run where no file may grow, its transcript going through a pipe
    Files specials = {};              // in place of files: a FIFO that no one writes (""), or a link to a device
};

// Builds the table. A row's dialogue goes only as far as the program should get: a bad DEM file is
// met before the mask questions, so those rows end with the DEM's answers. Rows on missing
// elevations or on results beyond the range of numbers need the mask's answers too, because they
// stop only once the area is known. A row that differs from the good site in one thing shows that
// this one thing causes the stop.
std::vector<BadInput> bad_inputs()
{
    // A good mask that the rows damage at chosen places. The two BMP headers take 14 + 40 = 54
    // bytes and a full palette 256 x 4 = 1024, so a cut at 30 falls in the headers, one at 54 +
    // 600 in the palette and one 3 bytes before the end in the pixel rows.
    const std::string bmp8 = Bmp{}.bytes();
    // The common message of the rows whose input runs out. Each of their dialogues stops just
    // before the answer the row is named after. Some give refused answers first, such as 7 and x
    // for the DEM format or -2 for the pixel size, to show that a question asked again also ends
    // at the end of input instead of looping.
    const std::string end = tx::end_of_input;
    // Many numbers sit where narrow arithmetic would go wrong. A count of 4294967297 is 2^32 + 1
    // and would become 1 in 32 bits; a BMP width of 2^32 - 5 has the bits of -5; a height of -2^31
    // has no positive counterpart in 32 bits. The huge sizes run with little memory, so they must
    // be refused by comparing them with the file's length before a grid is allocated. Strings with
    // zero bytes are given an explicit length, as the text would otherwise end at its first zero
    // byte.
    std::vector<BadInput> rows = {
        // Missing files.
        {"missing ASCII DEM", {}, {"dem.asc"}, {}, ascii_dem, "\n File " + site + "dem.asc unknown\n"},
        {"missing 16-bit DEM", {}, {"dem_m2.raw"}, {}, raw16_dem, "\n File " + site + "dem_m2.raw unknown\n"},
        {"missing 32-bit DEM", {}, {"dem_m4.raw"}, {}, raw32_dem, "\n File " + site + "dem_m4.raw unknown\n"},
        {"missing folder", {}, {}, {}, "elsewhere\ndem\n0\n", "\n File c:\\images\\elsewhere\\dem.asc unknown\n"},
        {"missing raw mask", {}, {"zone.raw"}, {}, ascii_dem + raw_mask, "\n\tFile " + site + "zone.raw unknown\n"},
        {"missing BMP mask", {}, {"zone.bmp"}, {}, ascii_dem + bmp_mask, "\n\tFile " + site + "zone.bmp unknown\n"},
        {"missing ASCII mask", {}, {"zone.asc"}, {}, ascii_dem + ascii_mask, "\n\tFile " + site + "zone.asc unknown\n"},

        // Empty files.
        {"empty ASCII DEM", {{"dem.asc", ""}}, {}, {}, ascii_dem,
         grid_error("dem.asc", "the header ends before the keyword of pair 1 (ncols)")},
        {"empty 16-bit DEM", {{"dem_m2.raw", ""}}, {}, {}, raw16_dem, too_short("dem_m2.raw", 4, 5, 40, 0)},
        {"empty 32-bit DEM", {{"dem_m4.raw", ""}}, {}, {}, raw32_dem, too_short("dem_m4.raw", 4, 5, 80, 0)},
        {"empty DEM descriptor", {{"dem_m2.txt", ""}}, {}, {}, raw16_dem,
         "\n\tDescriptor file " + site + "dem_m2.txt ends before value 1 (the number of lines): it must hold six "
         "whole numbers.\n"},
        {"empty raw mask", {{"zone.raw", ""}}, {}, {}, ascii_dem + raw_mask, too_short("zone.raw", 4, 5, 20, 0)},
        {"empty mask descriptor", {{"zone.txt", ""}}, {}, {}, ascii_dem + raw_mask,
         "\n\tDescriptor file " + site + "zone.txt ends before value 1 (the number of lines)"},
        {"empty BMP mask", {{"zone.bmp", ""}}, {}, {}, ascii_dem + bmp_mask, bmp_refused()},
        {"empty ASCII mask", {{"zone.asc", ""}}, {}, {}, ascii_dem + ascii_mask,
         grid_error("zone.asc", "the header ends before the keyword of pair 1 (ncols)")},

        // Unreadable files: a folder stands where the file should be.
        {"ASCII DEM is a folder", {}, {"dem.asc"}, {"dem.asc"}, ascii_dem, unreadable("dem.asc")},
        {"16-bit DEM is a folder", {}, {"dem_m2.raw"}, {"dem_m2.raw"}, raw16_dem, unreadable("dem_m2.raw")},
        {"32-bit DEM is a folder", {}, {"dem_m4.raw"}, {"dem_m4.raw"}, raw32_dem, unreadable("dem_m4.raw")},
        {"DEM descriptor is a folder", {}, {"dem_m2.txt"}, {"dem_m2.txt"}, raw16_dem, unreadable("dem_m2.txt")},
        {"raw mask is a folder", {}, {"zone.raw"}, {"zone.raw"}, ascii_dem + raw_mask, unreadable("zone.raw")},
        {"mask descriptor is a folder", {}, {"zone.txt"}, {"zone.txt"}, ascii_dem + raw_mask, unreadable("zone.txt")},
        {"BMP mask is a folder", {}, {"zone.bmp"}, {"zone.bmp"}, ascii_dem + bmp_mask, unreadable("zone.bmp")},
        {"ASCII mask is a folder", {}, {"zone.asc"}, {"zone.asc"}, ascii_dem + ascii_mask, unreadable("zone.asc")},

        // Inputs that are no regular files: FIFOs that no one writes, a device.
        {"ASCII DEM is a FIFO", {}, {"dem.asc"}, {}, ascii_dem, not_regular("dem.asc"), "dem", false, {}, false, {{"dem.asc", ""}}},
        {"16-bit DEM is a FIFO", {}, {"dem_m2.raw"}, {}, raw16_dem, not_regular("dem_m2.raw"), "dem", false, {}, false, {{"dem_m2.raw", ""}}},
        {"DEM descriptor is a FIFO", {}, {"dem_m4.txt"}, {}, raw32_dem, not_regular("dem_m4.txt"), "dem", false, {}, false, {{"dem_m4.txt", ""}}},
        {"ASCII mask is a FIFO", {}, {"zone.asc"}, {}, ascii_dem + ascii_mask, not_regular("zone.asc"), "dem", false, {}, false, {{"zone.asc", ""}}},
        {"BMP mask is a FIFO", {}, {"zone.bmp"}, {}, ascii_dem + bmp_mask, not_regular("zone.bmp"), "dem", false, {}, false, {{"zone.bmp", ""}}},
        {"mask descriptor is a FIFO", {}, {"zone.txt"}, {}, ascii_dem + raw_mask, not_regular("zone.txt"), "dem", false, {}, false, {{"zone.txt", ""}}},
        {"raw mask is a device", {}, {"zone.raw"}, {}, ascii_dem + raw_mask, not_regular("zone.raw"), "dem", false, {},
         false, {{"zone.raw", "/dev/zero"}}},

        // ASCII grids that break the format.
        {"ASCII header cut in its keywords", {{"dem.asc", "ncols 5\nnrows 4\nxllcorner 0\nyll"}}, {}, {}, ascii_dem,
         grid_error("dem.asc", "the header ends before the value of pair 4 (yllcorner)")},
        {"ASCII header cut after a keyword", {{"dem.asc", "ncols 5\nnrows"}}, {}, {}, ascii_dem,
         grid_error("dem.asc", "the header ends before the value of pair 2 (nrows)")},
        {"ASCII header without values", {{"dem.asc", "ncols 5\nnrows 4\n" + header_tail}}, {}, {}, ascii_dem,
         grid_error("dem.asc", "the file ends before its last value: its header gives 4 rows of 5 values, which "
                               "its 70 bytes cannot hold")},
        {"ASCII header without its last value", {{"dem.asc", "ncols 5\nnrows 4\nxllcorner 0\nyllcorner 0\ncellsize 2\n"}},
         {}, {}, ascii_dem, grid_error("dem.asc", "the file ends before its first value")},
        {"ASCII values cut in the last row",
         {{"dem.asc", "ncols 5\nnrows 4\n" + header_tail + tx::uniform_values(5, 3, "10") + "10   10   10\n"}},
         {},
         {},
         ascii_dem,
         grid_error("dem.asc", "the file ends at row 4, column 4: its header gives 4 rows of 5 values")},
        {"ASCII value that is no number",
         {{"dem.asc", "ncols 5\nnrows 4\n" + header_tail + "1 2 3 4 5\n6 7 8,5 9 10\n" + tx::uniform_values(5, 2, "1")}},
         {},
         {},
         ascii_dem,
         grid_error("dem.asc", "the value at row 2, column 3 must be a number, found \"8,5\"")},
        {"ASCII value longer than the text buffer",
         {{"dem.asc", "ncols 5\nnrows 4\n" + header_tail + "1 2 3 4 5\n6 7 1." + std::string(3 << 20, '0') + " 9 10\n"
                          + tx::uniform_values(5, 2, "1")}},
         {},
         {},
         ascii_dem,
         grid_error("dem.asc", "the value at row 2, column 3 must be a number, found \"1." + std::string(38, '0')
                                   + "...\"")},
        {"ASCII value out of range",
         {{"dem.asc", "ncols 5\nnrows 4\n" + header_tail + "1e999 " + tx::uniform_values(5, 4, "1")}},
         {},
         {},
         ascii_dem,
         grid_error("dem.asc", "the value at row 1, column 1 must be a number, found \"1e999\"")},
        {"ASCII value infinite inside the area",
         {{"dem.asc", "ncols 5\nnrows 4\n" + header_tail + "1 inf 1 1 1\n1 1 -inf 1 1\n" + tx::uniform_values(5, 2, "1")}},
         {},
         {},
         ascii_dem + ascii_mask,
         no_elevation("dem.asc", 1, "-9999", 2, 3)},
        {"ASCII no-data values inside the area",
         {{"dem.asc", "ncols 5\nnrows 4\n" + header_tail + "-9999 1 1 1 1\n1 1 1 1 1\n1 -9999 1 nan 1\n1 1 1 1 1\n"}},
         {},
         {},
         ascii_dem + ascii_mask,
         no_elevation("dem.asc", 2, "-9999", 3, 2)},
        {"ASCII no-data value of 32-bit reals inside the area",
         {{"dem.asc", "ncols 5\nnrows 4\nxllcorner 0\nyllcorner 0\ncellsize 2\nNODATA_value -3.4028234663852886e+38\n"
                      "1 1 1 1 1\n1 1 1 -3.4028234663852886e+38 1\n1 1 1 1 1\n1 1 1 1 1\n"}},
         {},
         {},
         ascii_dem + ascii_mask,
         no_elevation("dem.asc", 1, "-3.4028234663852886e+38", 2, 4)},
        {"ASCII NaN inside the area of a grid without a no-data value",
         {{"dem.asc", "ncols 5\nnrows 4\nxllcorner 0\nyllcorner 0\ncellsize 2\n1 1 1 1 1\n1 nan 1 1 1\n"
                      + tx::uniform_values(5, 2, "1")}},
         {},
         {},
         ascii_dem + ascii_mask,
         no_elevation("dem.asc", 1, "NaN", 2, 2)},
        {"ASCII count 0", {{"dem.asc", "ncols 0\nnrows 4\n" + header_tail}}, {}, {}, ascii_dem,
         grid_error("dem.asc", "the header's value 1 (ncols) must be a whole number greater than 0, found \"0\"")},
        {"ASCII count -1", {{"dem.asc", "ncols 5\nnrows -1\n" + header_tail + "1 2 3\n"}}, {}, {}, ascii_dem,
         grid_error("dem.asc", "the header's value 2 (nrows) must be a whole number greater than 0, found \"-1\"")},
        {"ASCII count past 32 bits", {{"dem.asc", "ncols 5\nnrows 4294967297\n" + header_tail + "1 2 3\n"}}, {}, {},
         ascii_dem,
         grid_error("dem.asc", "the header's value 2 (nrows) must be a whole number greater than 0, found "
                               "\"4294967297\"")},
        {"ASCII counts 10^9 by 10^9",
         {{"dem.asc", "ncols 1000000000\nnrows 1000000000\n" + header_tail + "1 2 3\n"}},
         {},
         {},
         ascii_dem,
         grid_error("dem.asc", "the file ends before its last value: its header gives 1000000000 rows of 1000000000 "
                               "values, which its 94 bytes cannot hold"),
         "dem",
         true},
        {"ASCII cell size 0", {{"dem.asc", "ncols 5\nnrows 4\nxllcorner 0\nyllcorner 0\ncellsize 0\n" + mask_values}},
         {}, {}, ascii_dem, grid_error("dem.asc", "the cell size must be a number greater than 0, found 0")},
        {"ASCII cells of two sides",
         {{"dem.asc", "ncols 5\nnrows 4\nxllcorner 0\nyllcorner 0\ndx 10\ndy 20\nNODATA_value -9999\n" + mask_values}},
         {},
         {},
         ascii_dem,
         grid_error("dem.asc", "non-square cells (dx 10, dy 20) are not supported")},
        {"ASCII mask value that is no number",
         {{"zone.asc", "ncols 5\nnrows 4\n" + header_tail + "0 0 0 0 0\n0 1 one 1 0\n" + tx::uniform_values(5, 2, "0")}},
         {},
         {},
         ascii_dem + ascii_mask,
         grid_error("zone.asc", "the value at row 2, column 3 must be a number, found \"one\"")},
        {"ASCII mask counts 10^9 by 10^9",
         {{"zone.asc", "ncols 1000000000\nnrows 1000000000\n" + header_tail + "1 2 3\n"}},
         {},
         {},
         ascii_dem + ascii_mask,
         grid_error("zone.asc", "the file ends before its last value: its header gives 1000000000 rows of 1000000000 "
                                "values, which its 94 bytes cannot hold"),
         "dem",
         true},

        {"ASCII relief beyond the range of numbers",
         {{"dem.asc", "ncols 5\nnrows 4\n" + header_tail + "0 0 0 0 0\n0 1e300 -1e300 0 0\n0 0 1e300 0 0\n0 0 0 0 0\n"}},
         {},
         {},
         ascii_dem + ascii_mask,
         "\n\n\tThe surfaces cannot be computed: the elevations of " + site
             + "dem.asc with a pixel size of 2 m give results beyond the range of numbers.\n"},
        {"ASCII elevation far beyond any relief",
         {{"dem.asc", "ncols 5\nnrows 4\n" + header_tail + "1 2 3 4 5\n1 2 1e29 4 5\n1 2 3 4 5\n1 2 3 4 5\n"}},
         {},
         {},
         ascii_dem + ascii_mask,
         "\n\n\tThe surfaces cannot be computed: the elevations of " + site
             + "dem.asc around row 2, column 2 give a three-dimensional surface below its planimetric area, beyond "
               "the precision of numbers.\n"},
        {"ASCII mask cell size beyond the range of numbers",
         {{"zone.asc", "ncols 5\nnrows 4\nxllcorner 0\nyllcorner 0\ncellsize 1e200\nNODATA_value 0\n" + mask_values}},
         {},
         {},
         ascii_dem + ascii_mask,
         "\n\n\tThe surfaces cannot be computed: the elevations of " + site
             + "dem.asc with a pixel size of 1e+200 m give results beyond the range of numbers.\n"},
        {"pixel size typed beyond the range of numbers", {}, {}, {}, "site1\ndem\n1\n1\n0\n1e300\n" + bmp_mask,
         "\n\n\tThe surfaces cannot be computed: the elevations of " + site
             + "dem_m4.raw with a pixel size of 1e+300 m give results beyond the range of numbers.\n"},

        // Raw rasters and their descriptors.
        {"16-bit DEM shorter than its descriptor", {{"dem_m2.raw", cut(raw_samples(2), 39)}}, {}, {}, raw16_dem,
         too_short("dem_m2.raw", 4, 5, 40, 39)},
        {"32-bit DEM shorter than its descriptor", {{"dem_m4.raw", raw_samples(2)}}, {}, {}, raw32_dem,
         too_short("dem_m4.raw", 4, 5, 80, 40)},
        {"raw mask shorter than its descriptor", {{"zone.raw", cut(site_mask_bytes(), 19)}}, {}, {}, ascii_dem + raw_mask,
         too_short("zone.raw", 4, 5, 20, 19)},
        {"DEM descriptor of 2^31-1 by 2^31-1", {{"dem_m4.txt", descriptor(2147483647, 2147483647, 4, 2)}}, {}, {},
         raw32_dem, too_short("dem_m4.raw", 2147483647, 2147483647, 18446744056529682436ull, 80),
         "dem", true},
        {"DEM descriptor of 10^6 by 10^6", {{"dem_m2.txt", descriptor(1000000, 1000000, 1, 2)}}, {}, {}, raw16_dem,
         too_short("dem_m2.raw", 1000000, 1000000, 2000000000000, 40), "dem", true},
        {"mask descriptor of 10^6 by 10^6", {{"zone.txt", descriptor(1000000, 1000000, 1, 2)}}, {}, {},
         ascii_dem + raw_mask, too_short("zone.raw", 1000000, 1000000, 1000000000000, 20), "dem", true},
        {"DEM size typed 10^6 by 10^6", {}, {"dem_m4.txt"}, {}, "site1\ndem\n1\n1\n1000000\n1000000\n2\n",
         too_short("dem_m4.raw", 1000000, 1000000, 4000000000000, 80), "dem", true},
        {"descriptor with garbage", {{"dem_m2.txt", "4\nfive\n1\n0\n10\n2\n"}}, {}, {}, raw16_dem,
         "\n\tDescriptor file " + site + "dem_m2.txt: value 2 (the number of columns) must be a whole number, found "
         "\"five\".\n"},
        {"descriptor in binary", {{"zone.txt", std::string("\x04\0\0\0\x05\0\0\0", 8)}}, {}, {}, ascii_dem + raw_mask,
         "\n\tDescriptor file " + site + "zone.txt: value 1 (the number of lines) must be a whole number, found "
         "\"\\x04\\x00\\x00\\x00\\x05\\x00\\x00\\x00\".\n"},
        {"ASCII DEM in UTF-16", {{"dem.asc", std::string("n\0c\0o\0l\0s\0 \0\x35\0\n\0n\0r\0", 20)}}, {}, {}, ascii_dem,
         grid_error("dem.asc", "the header's value 1 (ncols) must be a whole number greater than 0, found "
                               "\"\\x005\\x00\"")},
        {"descriptor with missing values", {{"dem_m4.txt", "4\n5\n4\n"}}, {}, {}, raw32_dem,
         "\n\tDescriptor file " + site + "dem_m4.txt ends before value 4 (the minimum): it must hold six whole "
         "numbers.\n"},
        {"descriptor with 0 lines", {{"zone.txt", descriptor(0, 5, 1, 2)}}, {}, {}, ascii_dem + raw_mask,
         "\n\tDescriptor file " + site + "zone.txt: value 1 (the number of lines) must be greater than 0, found 0.\n"},
        {"descriptor with -5 columns", {{"dem_m2.txt", descriptor(4, -5, 1, 2)}}, {}, {}, raw16_dem,
         "\n\tDescriptor file " + site + "dem_m2.txt: value 2 (the number of columns) must be greater than 0, found "
         "-5.\n"},
        {"mask descriptor with pixel size 0", {{"zone.txt", descriptor(4, 5, 1, 0)}}, {}, {}, ascii_dem + raw_mask,
         "\n\tDescriptor file " + site + "zone.txt: value 6 (the pixel size) must be greater than 0, found 0.\n"},

        // BMP masks the reader refuses.
        {"BMP not starting with BM", {{"zone.bmp", "MB" + bmp8.substr(2)}}, {}, {}, ascii_dem + bmp_mask, bmp_refused()},
        {"BMP that is a text file", {{"zone.bmp", mask_values}}, {}, {}, ascii_dem + bmp_mask, bmp_refused()},
        {"BMP header cut short", {{"zone.bmp", cut(bmp8, 30)}}, {}, {}, ascii_dem + bmp_mask, bmp_refused()},
        {"BMP palette cut short", {{"zone.bmp", cut(bmp8, 54 + 600)}}, {}, {}, ascii_dem + bmp_mask, bmp_refused()},
        {"BMP pixel rows cut short", {{"zone.bmp", cut(bmp8, bmp8.size() - 3)}}, {}, {}, ascii_dem + bmp_mask,
         bmp_refused()},
        {"BMP run-length encoded", {{"zone.bmp", Bmp{8, columns, lines, 1}.bytes()}}, {}, {}, ascii_dem + bmp_mask,
         bmp_refused()},
        {"BMP 1-bit", {{"zone.bmp", Bmp{1}.bytes()}}, {}, {}, ascii_dem + bmp_mask, bmp_refused()},
        {"BMP 4-bit", {{"zone.bmp", Bmp{4}.bytes()}}, {}, {}, ascii_dem + bmp_mask, bmp_refused()},
        {"BMP 16-bit", {{"zone.bmp", Bmp{16}.bytes()}}, {}, {}, ascii_dem + bmp_mask, bmp_refused()},
        {"BMP 32-bit", {{"zone.bmp", Bmp{32}.bytes()}}, {}, {}, ascii_dem + bmp_mask, bmp_refused()},
        {"BMP 8-bit with a short palette", {{"zone.bmp", Bmp{8, columns, lines, 0, 54 + 4 * 16}.bytes()}}, {}, {},
         ascii_dem + bmp_mask, bmp_refused()},
        {"BMP width 2^31-1", {{"zone.bmp", Bmp{8, 2147483647, lines}.bytes()}}, {}, {}, ascii_dem + bmp_mask,
         bmp_refused(), "dem", true},
        {"BMP 24-bit width 2^31-1", {{"zone.bmp", Bmp{24, 2147483647, 2}.bytes()}}, {}, {}, ascii_dem + bmp_mask,
         bmp_refused(), "dem", true},
        {"BMP height -2^31", {{"zone.bmp", Bmp{8, columns, -2147483648LL}.bytes()}}, {}, {}, ascii_dem + bmp_mask,
         bmp_refused(), "dem", true},
        {"BMP width 0", {{"zone.bmp", Bmp{8, 0, lines}.bytes()}}, {}, {}, ascii_dem + bmp_mask, bmp_refused()},
        {"BMP width 2^32-5", {{"zone.bmp", Bmp{8, 4294967291LL, lines}.bytes()}}, {}, {}, ascii_dem + bmp_mask,
         bmp_refused()},
        {"BMP 24-bit with the header of version 5", {{"zone.bmp", Bmp{24, columns, lines, 0, 0, 124}.bytes()}}, {},
         {}, ascii_dem + bmp_mask,
         bmp_refused() + "the BMP masks read are uncompressed, 8-bit with a 256-entry palette or 24-bit. Its header "
                         "is of 124 bytes, where the readers take the 40 bytes of version 3 (ImageMagick writes it as "
                         "BMP3:NAME.bmp).\n"},

        // Masks that mark no area with 1.
        {"ASCII mask of 0 and 255", {{"zone.asc", tx::ascii_grid(columns, lines, "2", "0 0 0 0 0\n0 255 255 255 0\n"
                                                                                  "0 255 255 255 0\n0 0 0 0 0\n")}},
         {}, {}, ascii_dem + ascii_mask,
         "\n\n\tThe mask " + site + "zone.asc has no pixel of value 1, which marks the area: its pixels hold the "
         "values 0, 255.\n"},
        {"raw mask of one value", {{"zone.raw", std::string(lines * columns, '\0')}}, {}, {}, raw16_dem + raw_mask,
         "\n\n\tThe mask " + site + "zone.raw has no pixel of value 1, which marks the area: its pixels hold the "
         "value 0.\n"},
        {"ASCII mask of many values", {{"zone.asc", tx::ascii_grid(columns, lines, "2", "0 2 3 4 5\n6 7 8 9 10\n"
                                                                                    "0 0 0 0 0\n0 0 0 0 0\n")}},
         {}, {}, ascii_dem + ascii_mask,
         "\n\n\tThe mask " + site + "zone.asc has no pixel of value 1, which marks the area: its pixels hold the "
         "values 0, 2, 3, 4, 5 and 5 more.\n"},

        // A mask of another size than the DEM.
        {"ASCII mask of another size",
         {{"zone.asc", tx::ascii_grid(columns + 1, lines, "2", tx::uniform_values(columns + 1, lines, "1"))}},
         {},
         {},
         ascii_dem + ascii_mask,
         "\n\tThe mask " + site + "zone.asc has 4 lines and 6 columns, the DEM " + site
             + "dem.asc has 4 lines and 5 columns: they must have the same size.\n"},
        {"raw mask of the DEM's size turned", {{"zone.txt", descriptor(columns, lines, 1, 2)}}, {}, {},
         raw16_dem + raw_mask,
         "\n\tThe mask " + site + "zone.raw has 5 lines and 4 columns, the DEM " + site
             + "dem_m2.raw has 4 lines and 5 columns: they must have the same size.\n"},
        {"BMP mask of another size", {{"zone.bmp", Bmp{8, columns, lines + 3}.bytes()}}, {}, {}, raw32_dem + bmp_mask,
         "\n\tThe mask " + site + "zone.bmp has 7 lines and 5 columns, the DEM " + site
             + "dem_m4.raw has 4 lines and 5 columns: they must have the same size.\n"},
        {"24-bit BMP mask of another size", {{"zone.bmp", Bmp{24, columns + 2, lines}.bytes()}}, {}, {},
         ascii_dem + bmp_mask,
         "\n\tThe mask " + site + "zone.bmp has 4 lines and 7 columns, the DEM " + site
             + "dem.asc has 4 lines and 5 columns: they must have the same size.\n"},

        // Standard input ending at each question.
        {"input ends at the folder", {}, {}, {}, "", end},
        {"input ends at the DEM name", {}, {}, {}, "site1\n", end},
        {"input ends at the DEM format", {}, {}, {}, "site1\ndem\n", end},
        {"input ends at the DEM format asked again", {}, {}, {}, "site1\ndem\n7\nx\n", end},
        {"input ends at the raster type", {}, {}, {}, "site1\ndem\n1\n", end},
        {"input ends at the unit menu", {}, {}, {}, "site1\ndem\n1\n0\n", end},
        {"input ends at the pixel size in metres", {}, {}, {}, "site1\ndem\n1\n0\n\n0\n", end},
        {"input ends at the pixel size asked again", {}, {}, {}, "site1\ndem\n1\n1\n0\n-2\n", end},
        {"input ends at the DEM's lines", {}, {"dem_m4.txt"}, {}, "site1\ndem\n1\n1\n", end},
        {"input ends at the DEM's columns", {}, {"dem_m4.txt"}, {}, "site1\ndem\n1\n1\n4\n", end},
        {"input ends at the DEM's pixel size", {}, {"dem_m4.txt"}, {}, "site1\ndem\n1\n1\n4\n5\n", end},
        {"input ends at the mask name", {}, {}, {}, ascii_dem, end},
        {"input ends at the mask name after a raw DEM", {}, {}, {}, raw16_dem, end},
        {"input ends at the mask format", {}, {}, {}, ascii_dem + "zone\n", end},
        {"input ends at the mask's lines", {}, {"zone.txt"}, {}, ascii_dem + raw_mask, end},
        {"input ends at the mask's columns", {}, {"zone.txt"}, {}, ascii_dem + raw_mask + "4\n", end},
        {"input ends at the mask's pixel size", {}, {"zone.txt"}, {}, ascii_dem + raw_mask + "4\n5\n", end},

        // Reports that cannot be written.
        {"report name too long for the file system",
         {{std::string(250, 'd') + ".asc", tx::ascii_grid(columns, lines, "2", tx::uniform_values(columns, lines, "1"))}},
         {},
         {},
         "site1\n" + std::string(250, 'd') + "\n0\nzone\n2\n",
         "\n\tThe report file " + site + std::string(250, 'd') + "_surf_info.txt cannot be created: File name too "
         "long.\n",
         std::string(250, 'd')},
        {"report's name taken by a folder", {}, {}, {"dem_surf_info.txt"}, ascii_dem + ascii_mask,
         "\n\n\tThe report file " + site + "dem_surf_info.txt cannot be written: Is a directory.\n"},
        {"report too large for the files the run may write", {}, {}, {}, ascii_dem + ascii_mask,
         "\n\n\tThe report file " + site + "dem_surf_info.txt cannot be written: File too large.\n", "dem", false, {},
         true},
    };
    return rows;
}

// The relative names of everything below root, with a slash after folders, so that a file replaced
// by a folder of the same name counts as a change. A set makes the comparison independent of the
// order in which the system lists entries. It holds names and not contents, which is why the
// earlier report's text is compared separately.
std::set<std::string> files_under(const std::filesystem::path& root)
{
    std::set<std::string> found;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(root))
        found.insert(std::filesystem::relative(entry.path(), root).string() + (entry.is_directory() ? "/" : ""));
    return found;
}

using test_support::limited_program;

// The program, run where writing to a file fails ("File too large") while its
// standard output goes through a pipe; the script ends with the program's status.
std::string file_size_limited_program(const ScratchFolder& folder)
{
    // The script lies beside images and not in it, so it never enters the file lists that
    // expect_stop compares.
    const std::filesystem::path script = folder.path("file_size_limited.sh");
    // Going past the limit normally kills a process with the signal XFSZ. Ignoring that signal,
    // which exec passes on, makes the write fail with an error the program can report. The left
    // side of the pipe is a subshell, so the limit of 0 binds the program but not cat, which can
    // still pass the transcript on to a file. PIPESTATUS is a bash array and gives the program's
    // exit code, where the pipe's own status would be that of cat. The single quotes mean that the
    // program's path must not contain one.
    test_support::write_bytes(script, "#!/bin/bash\ntrap '' XFSZ\n{ ulimit -f 0; exec '" + std::string(ORVANTIS_GAUGE_PATH)
                                          + "'; } | cat\nexit ${PIPESTATUS[0]}\n");
    // The script is started by its path like the program itself, so it needs the permission to
    // execute.
    std::filesystem::permissions(script, std::filesystem::perms::owner_all);
    return script.string();
}

// Builds the row's site in a fresh folder, runs the program once and checks what it printed and
// what it left on disk. The steps depend on their order: good files first, then what stands in
// place of them, then the list of names, then the run. A failed ASSERT returns from this function
// only, so the remaining rows still run.
void expect_stop(const BadInput& row)
{
    ScratchFolder folder;
    Files files = good_site();
    // Removal comes before the changes, so a name listed in both ends up present with the changed
    // bytes.
    for (const std::string& name : row.removed)
        files.erase(name);
    for (const auto& [name, bytes] : row.changed)
        files[name] = bytes;
    for (const auto& [name, bytes] : files)
        folder.write("images/site1/" + name, bytes);
    // The folder gets a subfolder and is therefore not empty, so a plain remove of that name fails
    // and the folder must still be there after the run.
    for (const std::string& name : row.folders)
        std::filesystem::create_directories(folder.path("images/site1/" + name + "/inside"));
    // The report is named after the DEM's name as typed, without the suffix of the raw files:
    // dem.asc, dem_m2.raw and dem_m4.raw all lead to dem_surf_info.txt.
    const std::string report = "images/site1/" + row.dem + "_surf_info.txt";
    // Takes the error when the report's name is too long to look up. With a DEM name of 250
    // characters the report's name has 250 + 14 = 264, more than the usual limit of 255, and
    // is_directory without this argument would throw.
    std::error_code no_such_name;
    // No earlier report can be placed where a folder holds its name or where the name is too long
    // for the file system. Such a long name reads as "not a directory", so the length test is
    // needed to rule it out; the names in the table have 3 or 250 characters.
    const bool earlier_report = !std::filesystem::is_directory(folder.path(report), no_such_name)
                             && row.dem.size() < 200;
    const std::string earlier = "an earlier report\n";
    if (earlier_report)
        folder.write(report, earlier);
    // An empty target makes a FIFO, any other a link to that device. Both come after the regular
    // files are written, since writing to a FIFO or through a link would not create a file of that
    // name.
    for (const auto& [name, device] : row.specials) {
        if (device.empty())
            ASSERT_EQ(mkfifo(folder.path("images/site1/" + name).c_str(), 0644), 0);
        else
            std::filesystem::create_symlink(device, folder.path("images/site1/" + name));
    }
    // Taken after the inputs and the earlier report are in place, so they count as expected, and
    // before the links are made, so the expected list does not include them.
    const std::set<std::string> before = files_under(folder.path("images"));
    for (const auto& [name, target] : row.links)
        std::filesystem::create_symlink(target, folder.path("images/site1/" + name));

    // A row runs under one limit at most: if both flags were set, the memory limit would win and
    // the file size would stay unlimited.
    const std::string program = row.memory_limited      ? limited_program(folder)
                              : row.file_size_limited ? file_size_limited_program(folder)
                                                      : std::string(ORVANTIS_GAUGE_PATH);
    const ProgramRun run = run_program(folder, row.dialogue, program);

    EXPECT_EQ(run.exit_code, 1);
    EXPECT_EQ(run.errors, "");
    // The last occurrence is the one that counts, since the stop must come at the end of the run.
    // Its position then serves to check what follows: after a complete message no further line end
    // may come, and after a message given only by its start the next line end must be the last
    // character of the transcript.
    const std::size_t at = run.transcript.rfind(row.message);
    // An ASSERT, because the check below computes with this position and has no meaning without
    // it. On failure the last 400 characters are shown; the size test keeps the subtraction from
    // wrapping around for a shorter transcript.
    ASSERT_NE(at, std::string::npos) << "the run ended with:\n"
                                     << run.transcript.substr(run.transcript.size() > 400
                                                                  ? run.transcript.size() - 400
                                                                  : 0);
    // The message is the last thing the run printed: what follows it ends its line.
    EXPECT_EQ(run.transcript.find('\n', at + row.message.size()),
              row.message.back() == '\n' ? std::string::npos : run.transcript.size() - 1);
    // Equality works both ways: a half-written report or temporary file would add a name, and an
    // input or earlier report deleted by the run would lack one.
    EXPECT_EQ(files_under(folder.path("images")), before) << "files were left behind or removed";
    if (earlier_report) {
        // The name alone would also match a report that had been emptied or rewritten, so the text
        // is compared as well.
        EXPECT_EQ(folder.read(report), earlier);
    }
}

} // namespace

// All rows share one test, so the trace is what tells which row a failure belongs to. Each row
// gets its own scratch folder and none depends on an earlier one, so rows can be added or moved
// freely.
TEST(BadInput, EveryRowStopsWithItsMessageAndLeavesTheEarlierReport)
{
    for (const BadInput& row : bad_inputs()) {
        SCOPED_TRACE(row.name);
        expect_stop(row);
    }
}
