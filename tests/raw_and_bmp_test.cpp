// Raw DEMs, raw masks and BMP masks through whole runs.
#include "NRUTIL.h"
#include "image.h"
#include "program_run.h"
#include "transcript.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

using test_support::ProgramRun;
using test_support::run_program;
using test_support::ScratchFolder;
namespace tx = transcript;

namespace {

// The cast to unsigned gives a negative sample its two's complement bits, and the lowest byte goes
// first: in 4 bytes, -20 becomes EC FF FF FF. Bits above the given width are dropped, so samples
// must fit it.
std::string little_endian(const std::vector<long long>& samples, int bytes)
{
    std::string out;
    for (const long long sample : samples)
        for (int b = 0; b < bytes; ++b)
            out += static_cast<char>((static_cast<unsigned long long>(sample) >> (8 * b)) & 0xFF);
    return out;
}

// The transcript up to the pixel question when the raw DEM has no descriptor yet. Type 0 is the
// 16-bit file _m2, another type the 32-bit _m4, as in the answers to the raster menu.
std::string raw_dem_opening(const std::string& name, int type)
{
    return tx::banner() + tx::folder_question + tx::dem_question + tx::format_menu + tx::raster_menu
         + "\n No File c:\\images\\site1\\" + name + (type == 0 ? "_m2" : "_m4") + ".txt \n\n"
         + tx::lines_question + tx::columns_question + tx::pixel_question;
}

// The blank at the end belongs to the output, and whatever the program prints next follows on the
// same line.
std::string range(int min, int max)
{
    return "\n\n\tHypsometric dynamic scale:\n\t\tMin = " + std::to_string(min) + "\n\t\tMax = " + std::to_string(max)
         + " ";
}

// A small hilly terrain in whole metres and an irregular mask, 12 lines of 9 columns.
constexpr int lines = 12;
// The two sizes differ, so a swap of lines and columns shows. Nine is also no multiple of 4, so
// the rows of a BMP need padding: 9 bytes fill up to 12, 27 up to 28.
constexpr int columns = 9;

long long elevation(int i, int j)
{
    return 100 + (i * 7 + j * 3) % 11 + (i - 6) * (j - 4) / 3;
}

bool inside(int i, int j)
{
    return (i - 6) * (i - 6) + (j - 4) * (j - 4) * 2 < 30 && !(i == 6 && j == 7);
}

// Line after line, the order in which the raw mask and the ASCII grids are filled too; the formats
// agree only as long as all of them keep it.
std::vector<long long> dem_samples()
{
    std::vector<long long> samples;
    for (int i = 0; i < lines; ++i)
        for (int j = 0; j < columns; ++j)
            samples.push_back(elevation(i, j));
    return samples;
}

// Gives the DEM for true and the mask for false, both with a pixel size of 5 like the descriptors
// beside them.
std::string ascii_of(bool dem)
{
    std::string values;
    for (int i = 0; i < lines; ++i) {
        for (int j = 0; j < columns; ++j)
            values += (j ? " " : "") + (dem ? std::to_string(elevation(i, j)) : (inside(i, j) ? "1" : "0"));
        values += "\n";
    }
    return tx::ascii_grid(columns, lines, "5", values);
}

// Type 2 has three bytes per pixel, the other type used here one. A failed ASSERT returns from
// this helper only, and the calling test goes on.
void write_bmp_mask(const ScratchFolder& folder, const std::string& name, int type)
{
    const int bytes = type == 2 ? 3 : 1;
    // The width in bytes comes first in this call, but the matrix is indexed by line first.
    unsigned char** image = ucmatrice(columns * bytes, lines);
    // j / bytes leads from a byte to its pixel: with three bytes, 12, 13 and 14 all belong to
    // column 4.
    for (int i = 0; i < lines; ++i)
        for (int j = 0; j < columns * bytes; ++j)
            image[i][j] = inside(i, j / bytes) ? 1 : 0;
    // The centre of the ellipse, so the pixel would otherwise count as inside.
    if (type == 2)
        image[6][3 * 4] = 2; // blue 2, green and red 1: not grey, so outside
    ASSERT_EQ(SauveBMP(folder.path("images/site1/" + name + ".bmp").c_str(), image, columns, lines, type, nullptr), 0);
    frucmatrice(image, lines);
}

// Lays out one terrain in each input format. The BMP masks come last because folder.write creates
// images/site1 with the first file, while SauveBMP is just handed a path in it.
void lay_out_terrain(const ScratchFolder& folder)
{
    folder.write("images/site1/dem.asc", ascii_of(true));
    folder.write("images/site1/dem_m2.raw", little_endian(dem_samples(), 2));
    // A descriptor holds lines, columns, type code, minimum, maximum and pixel size. The two DEM
    // descriptors differ in layout, one value per line here and blanks in the other, and both must
    // be read. Their minimum and maximum are 0, not the terrain's range, and the figures must
    // still match the ASCII run.
    folder.write("images/site1/dem_m2.txt", "12\n9\n1\n0\n0\n5\n");
    folder.write("images/site1/dem_m4.raw", little_endian(dem_samples(), 4));
    folder.write("images/site1/dem_m4.txt", "12 9 4 0 0 5");
    folder.write("images/site1/zone.asc", ascii_of(false));
    std::string raw_mask;
    for (int i = 0; i < lines; ++i)
        for (int j = 0; j < columns; ++j)
            raw_mask += static_cast<char>(inside(i, j) ? 1 : 0);
    folder.write("images/site1/zone.raw", raw_mask);
    folder.write("images/site1/zone.txt", "12\n9\n1\n0\n255\n5\n");
    write_bmp_mask(folder, "zone", 0);
    write_bmp_mask(folder, "zone24", 2);
}

// The report without its lines naming the DEM and the mask.
std::string figures_of(const std::string& report)
{
    // The result may end in one more newline than the report, since the empty piece after the last
    // newline counts as a line. Both sides of a comparison must therefore pass through here.
    std::string kept;
    std::size_t start = 0;
    while (start <= report.size()) {
        // The last piece has no newline, and find then returns npos. Taken down to the size, it
        // makes start pass the end and stops the loop; npos + 1 would wrap to 0 and start over.
        const std::size_t end = std::min(report.find('\n', start), report.size());
        const std::string line = report.substr(start, end - start);
        // rfind with position 0 looks at the line's beginning alone, so it is a test for a prefix.
        if (line.rfind("\tTreatment applied to ", 0) != 0 && line.rfind("\tthe image ", 0) != 0)
            kept += line + "\n";
        start = end + 1;
    }
    return kept;
}

} // namespace

TEST(RawDem, SixteenBitDemCreatesItsDescriptorWholeAfterReading)
{
    ScratchFolder folder;
    // 2 lines of 3 columns from the first 12 bytes; the last 2 bytes are not read.
    folder.write("images/site1/dem_m2.raw", std::string("\x34\x12\xFF\xFF\xFA\x00\x2C\x01\x90\x01\xF4\x01\x07\x07", 14));
    // The length is given with the bytes here and for the DEM; the DEM holds a zero byte, at which
    // a plain C string would end.
    folder.write("images/site1/zone.raw", std::string("\x01\x01\x01\x01\x01\x01", 6));
    folder.write("images/site1/zone.txt", "2\n3\n1\n0\n255\n4\n");
    // After the size answers, 7 is no entry of the unit menu, which therefore appears twice before
    // 2 is taken. Then 0, -1 and wide are refused one by one, and 2.9 is accepted, so the metres
    // question appears four times.
    const std::string dialogue = "site1\ndem\n1\n0\n2\n3\n5\n\n7\n2\n0\n-1\nwide\n2.9\nzone\n0\n";
    ProgramRun run = run_program(folder, dialogue);
    ASSERT_EQ(run.exit_code, 0) << run.transcript;
    // The file is longer than its size, and its samples vary far less as signed ones: both are told.
    const std::string expected_reading = raw_dem_opening("dem", 0)
                                       + "\n\tWarning: the file c:\\images\\site1\\dem_m2.raw has 14 bytes, 2 lines of 3 "
                                         "columns take 12: the bytes after them are not read.\n"
                                       + "\n NbLig en frusmatrice 2 " + range(250, 65535) + tx::unit_menu + tx::unit_menu
                                       + "\n\n\tWarning: the elevations of c:\\images\\site1\\dem_m2.raw look misread "
                                         "(read as signed they vary far less between neighbours): the file may have "
                                         "another byte order, signed or floating-point samples, or another unit.\n"
                                       + tx::metres_question
                                       + "\n\tPlease type a number greater than 0." + tx::metres_question
                                       + "\n\tPlease type a number greater than 0." + tx::metres_question
                                       + "\n\tPlease type a number." + tx::metres_question + tx::dem_size(2, 3)
                                       + tx::mask_question + tx::mask_menu + "\n\n\tMask Lecture\n";
    // Only the beginning is compared, up to the reading of the mask; the figures after it are not
    // checked here.
    EXPECT_EQ(run.transcript.substr(0, expected_reading.size()), expected_reading);
    // The samples are 4660, 65535, 250, 300, 400 and 500. FF FF counts as 65535 and not as -1, so
    // the minimum is 250. The last value is 2, although 5 was the answer to the pixel question.
    EXPECT_EQ(folder.read("images/site1/dem_m2.txt"), "2\n3\n1\n250\n65535\n2\n");
    EXPECT_NE(folder.read("images/site1/dem_surf_info.txt").find("Treatment applied to c:\\images\\site1\\dem_m2.raw "),
              std::string::npos);

    // A second run reads the descriptor, asks no size question and leaves it as it was.
    folder.write("images/site1/dem_m2.txt", "2 3 1\n250 65535 2");
    // The dialogue has no answers for lines, columns and pixel: if the program asked for them, it
    // would take the later answers for these.
    run = run_program(folder, "site1\ndem\n1\n0\n\n0\n1.5\nzone\n0\n");
    ASSERT_EQ(run.exit_code, 0);
    EXPECT_EQ(run.transcript.find(tx::lines_question), std::string::npos);
    // The program writes one value per line, so the two-line layout put in by the test would be
    // lost if the descriptor were written again.
    EXPECT_EQ(folder.read("images/site1/dem_m2.txt"), "2 3 1\n250 65535 2");
}

TEST(RawDem, ThirtyTwoBitRangeIsTheTrueRange)
{
    // Four samples each, read as 2 lines of 2 columns, with the range the program must report and
    // store.
    struct Case {
        std::vector<long long> samples;
        int min;
        int max;
    };
    const std::vector<Case> cases = {
        {{-1, -20, -3, -4}, -20, -1},                  // FF FF FF FF is -1; all negative
        {{2000000, 1500001, 3000000, 2500000}, 1500001, 3000000}, // all above 1000000
        {{120, 480, 300, 200}, 120, 480},
    };
    for (const Case& c : cases) {
        // A fresh folder for each case: the descriptor written by the case before would suppress
        // the size questions and shift all the answers.
        ScratchFolder folder;
        folder.write("images/site1/dem_m4.raw", little_endian(c.samples, 4));
        folder.write("images/site1/zone.asc", tx::ascii_grid(2, 2, "1", "1 1\n1 1\n"));
        const ProgramRun run = run_program(folder, "site1\ndem\n1\n1\n2\n2\n1\n3\n1\nzone\n2\n");
        ASSERT_EQ(run.exit_code, 0);
        // One joined string, so the range must follow the size questions directly, with no warning
        // in between.
        EXPECT_NE(run.transcript.find(raw_dem_opening("dem", 1) + range(c.min, c.max) + tx::unit_menu),
                  std::string::npos);
        // The 16-bit reading prints this word, the 32-bit reading must not.
        EXPECT_EQ(run.transcript.find("frusmatrice"), std::string::npos);
        EXPECT_EQ(folder.read("images/site1/dem_m4.txt"),
                  "2\n2\n4\n" + std::to_string(c.min) + "\n" + std::to_string(c.max) + "\n1\n");
    }
}

TEST(RawDem, EveryFormatGivesTheFiguresOfTheAsciiRun)
{
    ScratchFolder folder;
    lay_out_terrain(folder);
    const std::string report = "images/site1/dem_surf_info.txt";
    ProgramRun run = run_program(folder, "site1\ndem\n0\nzone\n2\n");
    ASSERT_EQ(run.exit_code, 0) << run.transcript;
    // Taken before the next run, since each run on this DEM writes its report to the same path.
    const std::string reference = figures_of(folder.read(report));
    // Guards the comparisons below: if the report were missing, read would give an empty string
    // and equal texts would prove nothing.
    ASSERT_NE(reference.find("Tridimensional surface : "), std::string::npos);

    // With the reference, these are the nine pairs of three DEM formats and three mask formats.
    // The mask answers are 0 for raw, 1 for BMP and 2 for ASCII. The 16-bit dialogues carry an
    // empty line before the unit answer, the 32-bit ones do not.
    const std::vector<std::string> dialogues = {
        "site1\ndem\n0\nzone\n0\n",
        "site1\ndem\n0\nzone\n1\n",
        "site1\ndem\n1\n0\n\n0\n5\nzone\n0\n",
        "site1\ndem\n1\n0\n\n0\n5\nzone\n1\n",
        "site1\ndem\n1\n0\n\n0\n5\nzone\n2\n",
        "site1\ndem\n1\n1\n0\n5\nzone\n0\n",
        "site1\ndem\n1\n1\n0\n5\nzone\n1\n",
        "site1\ndem\n1\n1\n0\n5\nzone\n2\n",
    };
    for (const std::string& dialogue : dialogues) {
        run = run_program(folder, dialogue);
        ASSERT_EQ(run.exit_code, 0) << dialogue << run.transcript;
        EXPECT_EQ(figures_of(folder.read(report)), reference) << dialogue;
    }

    // A 24-bit mask counts its grey pixels: the same mask but one pixel that is not grey.
    run = run_program(folder, "site1\ndem\n0\nzone24\n1\n");
    ASSERT_EQ(run.exit_code, 0);
    EXPECT_NE(run.transcript.find("\n\n\tpix_tot 63 "), std::string::npos) << run.transcript;
    EXPECT_NE(figures_of(folder.read(report)), reference);
}

TEST(RawMask, DescriptorCreatedWithSixLines)
{
    ScratchFolder folder;
    folder.write("images/site1/dem.asc", tx::ascii_grid(4, 3, "9", tx::uniform_values(4, 3, "2")));
    std::string bytes;
    for (int k = 0; k < 12; ++k)
        bytes += static_cast<char>(k == 5 || k == 6 ? 1 : 0);
    folder.write("images/site1/zone.raw", bytes);
    // The answers after the mask format are 3 lines, 4 columns, a pixel size of 0, which is
    // refused and asked again, and then 3.
    const ProgramRun run = run_program(folder, "site1\ndem\n0\nzone\n0\n3\n4\n0\n3\n");
    ASSERT_EQ(run.exit_code, 0);
    EXPECT_NE(run.transcript.find("\n\tNo File c:\\images\\site1\\zone.txt \n\n" + tx::lines_question
                                  + tx::columns_question + tx::pixel_question
                                  + "\n\tPlease type a whole number greater than 0." + tx::pixel_question
                                  + "\n\n\tMask Lecture\n"),
              std::string::npos);
    // The range is stored as 0 to 255, although the mask's bytes are just 0 and 1.
    EXPECT_EQ(folder.read("images/site1/zone.txt"), "3\n4\n1\n0\n255\n3\n");
    // Bytes 5 and 6 are line 1, columns 1 and 2: two perimeter pixels of 3 m.
    EXPECT_NE(run.transcript.find(tx::counts(2, 2)), std::string::npos);
    // 2 pixels x 3 m x 3 m = 18 m2. The DEM states a pixel size of 9, which would give 162, so the
    // mask's size is the one used.
    EXPECT_NE(run.transcript.find("Classic calculation (pix*surf_pix) = 18.000000 m2"), std::string::npos);
}

// Each case lays out its own files, stops at the input named in the message and must leave an
// earlier report as it was.
TEST(RawAndBmp, InputsThatCannotBeUsedStopTheRun)
{
    struct Case {
        const char* what;
        std::vector<std::pair<std::string, std::string>> files;
        std::string dialogue;
        std::string message;
    };
    const std::string dem_asc = tx::ascii_grid(3, 2, "1", "1 2 3\n4 5 6\n");
    // Each case is wrong in one respect. Where a descriptor is at fault, the raw file has its full
    // length, 2 x 3 x 4 = 24 bytes for a DEM and 6 for a mask. The mask of 3 x 2 takes the same 6
    // bytes as one of 2 x 3, so its length cannot give it away and the sizes themselves must be
    // compared.
    const std::vector<Case> cases = {
        {"raw DEM shorter than its descriptor",
         {{"dem_m2.raw", std::string(11, '\0')}, {"dem_m2.txt", "2\n3\n1\n0\n0\n1\n"}},
         "site1\ndem\n1\n0\n",
         "\n\tFile c:\\images\\site1\\dem_m2.raw is too short: 2 lines of 3 columns need 12 bytes, the file has 11.\n"},
        {"raw mask shorter than its descriptor",
         {{"dem.asc", dem_asc}, {"zone.raw", std::string(5, '\1')}, {"zone.txt", "2 3 1 0 255 1"}},
         "site1\ndem\n0\nzone\n0\n",
         "\n\tFile c:\\images\\site1\\zone.raw is too short: 2 lines of 3 columns need 6 bytes, the file has 5.\n"},
        {"descriptor with garbage",
         {{"dem_m4.raw", std::string(24, '\0')}, {"dem_m4.txt", "2\n3\nfour\n"}},
         "site1\ndem\n1\n1\n",
         "\n\tDescriptor file c:\\images\\site1\\dem_m4.txt: value 3 (the type code) must be a whole number, found "
         "\"four\".\n"},
        {"descriptor with missing values",
         {{"dem_m4.raw", std::string(24, '\0')}, {"dem_m4.txt", "2\n3\n4\n"}},
         "site1\ndem\n1\n1\n",
         "\n\tDescriptor file c:\\images\\site1\\dem_m4.txt ends before value 4 (the minimum): it must hold six whole "
         "numbers.\n"},
        {"descriptor without a size",
         {{"dem_m4.raw", std::string(24, '\0')}, {"dem_m4.txt", "0 3 4 0 0 1"}},
         "site1\ndem\n1\n1\n",
         "\n\tDescriptor file c:\\images\\site1\\dem_m4.txt: value 1 (the number of lines) must be greater than 0, "
         "found 0.\n"},
        {"mask descriptor with a pixel size of 0",
         {{"dem.asc", dem_asc}, {"zone.raw", std::string(6, '\1')}, {"zone.txt", "2 3 1 0 255 0"}},
         "site1\ndem\n0\nzone\n0\n",
         "\n\tDescriptor file c:\\images\\site1\\zone.txt: value 6 (the pixel size) must be greater than 0, found 0.\n"},
        {"raw mask of another size",
         {{"dem.asc", dem_asc}, {"zone.raw", std::string(6, '\1')}, {"zone.txt", "3 2 1 0 255 1"}},
         "site1\ndem\n0\nzone\n0\n",
         "\n\tThe mask c:\\images\\site1\\zone.raw has 3 lines and 2 columns, the DEM c:\\images\\site1\\dem.asc has 2 "
         "lines and 3 columns: they must have the same size.\n"},
        {"file that is no BMP",
         {{"dem.asc", dem_asc}, {"zone.bmp", "ncols 3\nnrows 2\n"}},
         "site1\ndem\n0\nzone\n1\n",
         "\n\tFile c:\\images\\site1\\zone.bmp cannot be read as a mask: the BMP masks read are uncompressed, 8-bit "
         "with a 256-entry palette or 24-bit.\n"},
    };
    for (const Case& c : cases) {
        ScratchFolder folder;
        for (const auto& [name, bytes] : c.files)
            folder.write("images/site1/" + name, bytes);
        // Stands for the report of a previous run, so that a refused run which overwrites or
        // empties it is noticed.
        folder.write("images/site1/dem_surf_info.txt", "earlier");
        const ProgramRun run = run_program(folder, c.dialogue);
        EXPECT_EQ(run.exit_code, 1) << c.what;
        // The sizes are unsigned: with a transcript shorter than the message, the subtraction
        // below would wrap and substr would throw.
        ASSERT_GE(run.transcript.size(), c.message.size()) << c.what;
        // The message must be the very end of the transcript, so nothing may be printed after it.
        EXPECT_EQ(run.transcript.substr(run.transcript.size() - c.message.size()), c.message) << c.what;
        EXPECT_EQ(folder.read("images/site1/dem_surf_info.txt"), "earlier") << c.what;
        EXPECT_FALSE(folder.exists("images/site1/dem_surf_info.txt.tmp")) << c.what;
    }
}

TEST(RawAndBmp, BmpMaskOfAnotherSizeStops)
{
    ScratchFolder folder;
    lay_out_terrain(folder);
    // ascii_grid takes the columns first: 9 columns and 11 lines, one line fewer than the mask and
    // the same width, so a check of the columns alone would pass.
    folder.write("images/site1/small.asc", tx::ascii_grid(9, 11, "5", tx::uniform_values(9, 11, "1")));
    const ProgramRun run = run_program(folder, "site1\nsmall\n0\nzone\n1\n");
    EXPECT_EQ(run.exit_code, 1);
    EXPECT_NE(run.transcript.find("\n\tThe mask c:\\images\\site1\\zone.bmp has 12 lines and 9 columns, the DEM "
                                  "c:\\images\\site1\\small.asc has 11 lines and 9 columns"),
              std::string::npos);
}
