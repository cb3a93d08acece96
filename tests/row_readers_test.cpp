// The row readers of the command-line mode: the values of each format as the
// dialogue's readers take them, rows in order from the top, and the refusals
// with the file's name and what is wrong.
#include "file_rows.h"
#include "image.h"
#include "program_run.h"
#include "raw_samples.h"
#include "row_readers.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

using test_support::ScratchFolder;

namespace {

// Every row of a reader, top first.
std::vector<std::vector<double>> all_rows(raster::RowReader& reader)
{
    const raster::RasterInfo& info = reader.info();
    // The rows get their full size first, so the pointers handed to the reader stay valid
    // throughout.
    std::vector<std::vector<double>> rows(static_cast<std::size_t>(info.rows),
                                          std::vector<double>(static_cast<std::size_t>(info.columns)));
    // Two rows at a time, then the rest, as a caller with a window reads them.
    int next = 0;
    while (next < info.rows) {
        // Five rows are read as 2, 2 and 1. For the single last row the second pointer is null and
        // the count of 1 keeps it out of use. With no rows the loop does not run.
        const int count = std::min(2, info.rows - next);
        double* pointers[2] = {rows[static_cast<std::size_t>(next)].data(),
                               count > 1 ? rows[static_cast<std::size_t>(next + 1)].data() : nullptr};
        reader.read_rows(pointers, count);
        next += count;
    }
    return rows;
}

// Only InputError counts as a refusal; another exception passes through and fails the test. An
// error met while reading values shows only if the callable reads the rows as well as opening the
// file.
std::string refusal(const std::function<void()>& open_and_read)
{
    try {
        open_and_read();
    } catch (const raster::InputError& error) {
        return error.what();
    }
    return "(no refusal)";
}

// Low byte first: 0x1234 gives the bytes 34 12. The value has to fit 16 bits, as the cast of the
// upper part keeps one byte.
std::string le16(unsigned value)
{
    return {static_cast<char>(value & 0xFF), static_cast<char>(value >> 8)};
}

// Low half first, so 0x01020304 gives 04 03 02 01. A negative number converted to unsigned comes
// out in two's complement.
std::string le32(std::uint32_t value)
{
    return le16(value & 0xFFFF) + le16(value >> 16);
}

} // namespace

TEST(RawRows, SamplesInEveryUnitAsTheDialogueConvertsThem)
{
    ScratchFolder folder;
    // Two rows of three samples.
    const std::vector<int> samples16 = {0, 1, 65535, 1234, 7, 40000};
    // Holds both ends of the signed 32-bit range. The lowest is written as a subtraction because
    // 2147483648 does not fit an int.
    const std::vector<int> samples32 = {-5, 0, 2147483647, -2147483647 - 1, 123456, 9};
    std::string bytes16;
    std::string bytes32;
    for (const int s : samples16)
        bytes16 += le16(static_cast<unsigned>(s));
    for (const int s : samples32)
        bytes32 += le32(static_cast<std::uint32_t>(s));
    folder.write("dem_m2.raw", bytes16);
    folder.write("dem_m4.raw", bytes32);
    // Indexed by the number of the unit, which is also cast to SampleUnit below, so the two orders
    // have to agree.
    static constexpr double factors[4] = {1.0, 0.1, 0.01, 0.001};
    for (const int unit : {0, 1, 2, 3}) {
        // The same checks for both sample widths: `wide` picks the file, the sample type and the
        // expected list together.
        for (const bool wide : {false, true}) {
            const auto reader = raster::open_raw_dem(folder.path(wide ? "dem_m4.raw" : "dem_m2.raw").string(), 2, 3,
                                                     wide ? raster::RawSamples::signed32 : raster::RawSamples::unsigned16,
                                                     static_cast<raster::SampleUnit>(unit));
            const auto rows = all_rows(*reader);
            const std::vector<int>& expected = wide ? samples32 : samples16;
            for (std::size_t k = 0; k < expected.size(); ++k) {
                // The comparison is exact, so the way of converting matters: dividing by 10 can
                // differ in the last bit from multiplying by 0.1.
                const double metres =
                    unit == 0 ? static_cast<double>(expected[k]) : static_cast<double>(expected[k]) * factors[unit];
                // Sample k lies at row k / 3, column k % 3: sample 4 is the middle of the second
                // row.
                EXPECT_EQ(rows[k / 3][k % 3], metres) << "unit " << unit << ", sample " << k;
            }
            // Read at their place, last row first, into rows that held other values: the same.
            const auto at_place = raster::open_raw_dem(folder.path(wide ? "dem_m4.raw" : "dem_m2.raw").string(), 2,
                                                       3, wide ? raster::RawSamples::signed32
                                                               : raster::RawSamples::unsigned16,
                                                       static_cast<raster::SampleUnit>(unit));
            // Not every reader need offer reading at a given row, so this is settled before
            // read_rows_at is called.
            ASSERT_TRUE(at_place->reads_rows_at());
            // No sample gives -1.5 in any of the units, so a cell that the reader leaves unwritten
            // shows up in the comparison.
            std::vector<std::vector<double>> placed(2, std::vector<double>(3, -1.5));
            // Going from the last row to the first shows that the place comes from the row number
            // and not from where the previous read ended.
            for (const int row : {1, 0}) {
                double* pointer = placed[static_cast<std::size_t>(row)].data();
                at_place->read_rows_at(row, &pointer, 1);
            }
            EXPECT_EQ(placed, rows) << "unit " << unit;
        }
    }
}

// Rows read at their place by one read for the rows that follow one another
// in memory: each row's bytes land in the last part of the run and are
// converted from its front, so any slip of a row's place shows as wrong values.
TEST(RawRows, RowsAtTheirPlaceInRunsOfMemory)
{
    ScratchFolder folder;
    constexpr int lines = 5;
    constexpr int columns = 3;
    std::string mask_bytes;
    std::string bytes16;
    std::string bytes32;
    for (int k = 0; k < lines * columns; ++k) {
        mask_bytes += static_cast<char>(k * 17 % 256);
        bytes16 += le16(static_cast<unsigned>(k * 4099 % 65536));
        bytes32 += le32(static_cast<std::uint32_t>(k * 100003 - 700000));
    }
    folder.write("zone.raw", mask_bytes);
    folder.write("dem_m2.raw", bytes16);
    folder.write("dem_m4.raw", bytes32);
    const auto open = [&](int kind) -> std::unique_ptr<raster::RowReader> {
        if (kind == 0)
            return raster::open_raw_mask(folder.path("zone.raw").string(), lines, columns);
        return raster::open_raw_dem(folder.path(kind == 1 ? "dem_m2.raw" : "dem_m4.raw").string(), lines, columns,
                                    kind == 1 ? raster::RawSamples::unsigned16 : raster::RawSamples::signed32,
                                    raster::SampleUnit::decimetres);
    };
    for (const int kind : {0, 1, 2}) {
        const auto expected = all_rows(*open(kind));
        // Rows 1 to 3 one after another in one block, row 4 apart, then all five in one block.
        std::vector<double> block(static_cast<std::size_t>(lines * columns), -1.5);
        std::vector<double> apart(columns, -1.5);
        double* const split[4] = {block.data(), block.data() + columns, block.data() + 2 * columns, apart.data()};
        const auto reader = open(kind);
        reader->read_rows_at(1, split, 4);
        for (int row = 1; row < lines; ++row)
            EXPECT_EQ(std::vector<double>(split[row - 1], split[row - 1] + columns), expected[static_cast<std::size_t>(row)])
                << "kind " << kind << ", row " << row;
        double* whole[lines];
        for (int row = 0; row < lines; ++row)
            whole[row] = block.data() + row * columns;
        std::fill(block.begin(), block.end(), -1.5);
        reader->read_rows_at(0, whole, lines);
        for (int row = 0; row < lines; ++row)
            EXPECT_EQ(std::vector<double>(whole[row], whole[row] + columns), expected[static_cast<std::size_t>(row)])
                << "kind " << kind << ", row " << row;
    }
}

// The neighbour differences of 16-bit samples, added up row by row, are the
// sums of adding each difference in turn, to the last bit: over rows whose
// sums pass 2^31, across the sign of signed samples and the byte order.
TEST(RawSamples, NeighbourDifferencesAreTheSumsOfEachDifference)
{
    std::vector<std::vector<int>> rows;
    rows.push_back({});
    for (int j = 0; j < 40000; ++j)
        rows.back().push_back(j % 2 == 0 ? 0 : 65535);
    rows.push_back({32767, 32768, 0, 65535, 32768, 32767, 1, 65534});
    rows.push_back({0x00FF, 0xFF00, 0x1234, 0x3412, 0x0001, 0x0100, 7});
    rows.push_back({42});
    raster::NeighbourDifferences sums;
    double as_read = 0.0;
    double other_order = 0.0;
    double signed_samples = 0.0;
    const auto swapped = [](int sample) { return (sample & 0xFF) << 8 | sample >> 8; };
    const auto as_signed = [](int sample) { return sample >= 32768 ? sample - 65536 : sample; };
    for (int round = 0; round < 3; ++round)
        for (const std::vector<int>& row : rows) {
            sums.add_row(row.data(), static_cast<int>(row.size()), raster::RawSamples::unsigned16);
            for (std::size_t j = 1; j < row.size(); ++j) {
                as_read += std::fabs(static_cast<double>(row[j]) - static_cast<double>(row[j - 1]));
                other_order += std::fabs(static_cast<double>(swapped(row[j])) - static_cast<double>(swapped(row[j - 1])));
                signed_samples += std::fabs(static_cast<double>(as_signed(row[j]) - as_signed(row[j - 1])));
            }
        }
    EXPECT_EQ(sums.as_read, as_read);
    EXPECT_EQ(sums.other_order, other_order);
    EXPECT_EQ(sums.signed_samples, signed_samples);
    EXPECT_GT(as_read, 4294967296.0);
}

TEST(RawRows, MaskBytesAndFilesTooShort)
{
    ScratchFolder folder;
    folder.write("zone.raw", std::string("\x00\x01\x02\xff\x01\x00", 6));
    const auto mask = raster::open_raw_mask(folder.path("zone.raw").string(), 3, 2);
    EXPECT_EQ(all_rows(*mask), (std::vector<std::vector<double>>{{0, 1}, {2, 255}, {1, 0}}));

    const std::string path = folder.path("zone.raw").string();
    EXPECT_EQ(refusal([&] { raster::open_raw_mask(path, 3, 3); }),
              "File " + path + " is too short: 3 lines of 3 columns need 9 bytes, the file has 6.");
    EXPECT_EQ(refusal([&] {
                  raster::open_raw_dem(path, 1, 2, raster::RawSamples::signed32, raster::SampleUnit::metres);
              }),
              "File " + path + " is too short: 1 lines of 2 columns need 8 bytes, the file has 6.");
    const std::string missing = folder.path("none.raw").string();
    EXPECT_EQ(refusal([&] { raster::open_raw_mask(missing, 1, 1); }),
              "File " + missing + " cannot be opened: No such file or directory.");

    // A read that ends before the bytes the file's size promised, with no error of the system: the
    // file has shrunk while it was read (every raw reader tells it so).
    EXPECT_EQ(refusal([&] { raster::refuse_unreadable(path, 0); }),
              "File " + path + " cannot be read: it has become shorter.");
}

namespace {

// The same image stored top-down: the height negated, the rows in reverse.
std::string top_down_twin(const std::string& bmp)
{
    // Reads four bytes, low byte first. The cast to unsigned char keeps a byte above 127 from
    // spreading its sign over the upper bits.
    const auto field = [&](std::size_t at) {
        return static_cast<std::uint32_t>(static_cast<unsigned char>(bmp[at]))
             | static_cast<std::uint32_t>(static_cast<unsigned char>(bmp[at + 1])) << 8
             | static_cast<std::uint32_t>(static_cast<unsigned char>(bmp[at + 2])) << 16
             | static_cast<std::uint32_t>(static_cast<unsigned char>(bmp[at + 3])) << 24;
    };
    // BMP header fields by their byte position: start of the pixels at 10, width at 18, height at
    // 22. The source has to be stored bottom-up, since its height is taken as a positive number.
    const std::uint32_t offset = field(10);
    const auto width = static_cast<std::size_t>(field(18));
    const auto height = static_cast<std::size_t>(field(22));
    // The depth takes two bytes at 28; the other two read here are the low half of the compression
    // field, which is zero in an uncompressed file. The comparison with 8 therefore holds for
    // those.
    const std::size_t pixel_bytes = field(28) == 8 ? 1 : 3;
    // BMP rows are padded to a multiple of 4 bytes. Five 24-bit pixels take 15 bytes and are
    // stored in 16; seven 8-bit ones are stored in 8.
    const std::size_t stride = (width * pixel_bytes + 3) & ~std::size_t{3};
    std::string twin = bmp.substr(0, offset);
    // A negative height is how the format marks top-down storage: 3 becomes FD FF FF FF. The rest
    // of the header and the palette are kept.
    twin.replace(22, 4, le32(static_cast<std::uint32_t>(-static_cast<std::int32_t>(height))));
    // The test comes before the decrement, so height 3 visits the stored rows 2, 1, 0 and height 0
    // visits none; a plain descending loop on an unsigned counter would not end.
    for (std::size_t k = height; k-- > 0;)
        twin += bmp.substr(offset + k * stride, stride);
    return twin;
}

// The dialogue's mask of a BMP file: ChargeBMP's grid, 24-bit reduced to grey.
std::vector<std::vector<double>> dialogue_mask(const std::string& path)
{
    int columns = 0;
    int lines = 0;
    int kind = 0;
    Color32* palette = nullptr;
    // ChargeBMP sets the sizes and the kind through its arguments and returns one array per line.
    // The grid belongs to this function from here on.
    unsigned char** grid = ChargeBMP(path.c_str(), columns, lines, kind, palette);
    EXPECT_NE(grid, nullptr) << path;
    std::vector<std::vector<double>> rows;
    // A null grid has already failed the expectation above; the loop then does nothing and an
    // empty mask is returned.
    for (int i = 0; grid != nullptr && i < lines; ++i) {
        std::vector<double> row;
        for (int j = 0; j < columns; ++j) {
            // Kind 2 has three bytes per pixel, so pixel j starts at byte 3 * j.
            const unsigned char* const pixel = grid[i] + (kind == 2 ? 3 * j : j);
            // Kinds other than 2 take the first byte and stop there, so the neighbouring bytes are
            // read for 24-bit pixels only. Three equal channels give their value; (7, 7, 200)
            // gives 0.
            row.push_back(kind != 2 || (pixel[0] == pixel[1] && pixel[1] == pixel[2]) ? pixel[0] : 0);
        }
        rows.push_back(row);
        // Each line is freed once copied, the array of lines after the loop.
        delete[] grid[i];
    }
    delete[] grid;
    return rows;
}

} // namespace

// An ImageMagick mask (8-bit, bottom-up), a 24-bit one with colour pixels,
// and each stored top-down: the rows of the dialogue's reading, top first.
TEST(BmpRows, BottomUpAndTopDownGiveTheDialoguesMask)
{
    ScratchFolder folder;
    folder.write("im8.bmp", test_support::read_bytes(std::string(ORVANTIS_FIXTURES) + "/imagemagick_grey8.bmp"));
    // 24-bit, 5 x 3, width not a multiple of 4: grey pixels and coloured ones.
    std::vector<std::vector<unsigned char>> pixels(3, std::vector<unsigned char>(15));
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 5; ++j) {
            // The greys run from 0 to 14 without repeating, so a swapped row or column cannot go
            // unnoticed.
            const auto grey = static_cast<unsigned char>(i * 5 + j);
            unsigned char* const p = pixels[static_cast<std::size_t>(i)].data() + 3 * j;
            p[0] = grey;
            p[1] = grey;
            // One differing channel is enough to make a pixel coloured, and the other two still
            // hold the grey value that a careless reading would return.
            p[2] = (j == 2) ? 200 : grey; // column 2 is coloured: outside
        }
    unsigned char* rows24[3] = {pixels[0].data(), pixels[1].data(), pixels[2].data()};
    ASSERT_EQ(SauveBMP(folder.path("rgb24.bmp").string().c_str(), rows24, 5, 3, 2, nullptr), 0);
    for (const std::string name : {"im8", "rgb24"})
        folder.write(name + "_top_down.bmp", top_down_twin(folder.read(name + ".bmp")));

    for (const std::string name : {"im8", "rgb24"}) {
        // The expected rows come from the bottom-up file for both storage orders: the top-down
        // twin shows the same image and has to give the same rows.
        const auto expected = dialogue_mask(folder.path(name + ".bmp").string());
        for (const std::string& file : {name + ".bmp", name + "_top_down.bmp"}) {
            const auto reader = raster::open_bmp_mask(folder.path(file).string());
            EXPECT_EQ(all_rows(*reader), expected) << file;
        }
    }
    // The comparisons above would pass if both readers made the same mistake; these two rows fix
    // the values themselves.
    EXPECT_EQ(dialogue_mask(folder.path("im8.bmp").string())[2],
              (std::vector<double>{0, 1, 0, 1, 1, 0, 0})); // the fixture's PGM
    // Row 1 holds the greys 5 to 9, and its coloured pixel in column 2, grey 7 otherwise, becomes
    // 0.
    EXPECT_EQ(dialogue_mask(folder.path("rgb24.bmp").string())[1], (std::vector<double>{5, 6, 0, 8, 9}));
}

TEST(BmpRows, RefusesWhatTheDialogueRefuses)
{
    ScratchFolder folder;
    std::string compressed = test_support::read_bytes(std::string(ORVANTIS_FIXTURES) + "/imagemagick_grey8.bmp");
    // Byte 30 starts the compression field. Setting it to 1 declares the pixels run-length encoded
    // although they are unchanged.
    compressed.replace(30, 4, le32(1));
    folder.write("rle.bmp", compressed);
    folder.write("short.bmp", compressed.substr(0, 1100));
    for (const std::string name : {"rle.bmp", "short.bmp"}) {
        const std::string path = folder.path(name).string();
        // One message covers both files: it names what can be read and not which condition failed.
        EXPECT_EQ(refusal([&] { raster::open_bmp_mask(path); }),
                  "File " + path + " cannot be read as a mask: the BMP masks read are uncompressed, 8-bit with a "
                                   "256-entry palette or 24-bit.");
    }
}

TEST(AsciiGridRows, HeaderAndValuesAndTheRowAndColumnOfABadValue)
{
    ScratchFolder folder;
    folder.write("dem.asc", "ncols 3\nnrows 2\nxllcorner 10.5\nyllcorner -2\ncellsize 2.5\nNODATA_value -9999\n"
                            "1 2.25 -3e2\n4 0.1 -9999\n");
    const auto reader = raster::open_ascii_grid(folder.path("dem.asc").string());
    const raster::RasterInfo& info = reader->info();
    EXPECT_EQ(info.rows, 2);
    EXPECT_EQ(info.columns, 3);
    EXPECT_TRUE(info.has_cell_size);
    EXPECT_EQ(info.cell_size, 2.5);
    EXPECT_EQ(info.x_min, 10.5);
    EXPECT_EQ(info.y_min, -2.0);
    EXPECT_TRUE(info.has_nodata);
    EXPECT_EQ(info.nodata, -9999.0);
    EXPECT_EQ(all_rows(*reader), (std::vector<std::vector<double>>{{1, 2.25, -300}, {4, 0.1, -9999}}));

    // Without the no-data pair the first value follows the cell size.
    folder.write("mask.asc", "ncols 2 nrows 2 xllcorner 0 yllcorner 0 cellsize 1 7 1 0 1");
    const auto mask = raster::open_ascii_grid(folder.path("mask.asc").string());
    EXPECT_FALSE(mask->info().has_nodata);
    EXPECT_EQ(all_rows(*mask), (std::vector<std::vector<double>>{{7, 1}, {0, 1}}));

    struct Case {
        const char* values;
        const char* message;
    };
    for (const Case c : {Case{"1 2 3\n4 x 6\n", ": the value at row 2, column 2 must be a number, found \"x\"."},
                         Case{"1 2 3\n4 5 6 7 8 9 1 1\n", ""},
                         Case{"1 2 3\n4 5       \n      \n     \n     \n", ": the file ends at row 2, column 3: its header "
                                                                        "gives 2 rows of 3 values."}}) {
        folder.write("bad.asc", std::string("ncols 3 nrows 2 xllcorner 0 yllcorner 0 cellsize 1 NODATA_value 0\n")
                                    + c.values);
        const std::string path = folder.path("bad.asc").string();
        const std::string message = refusal([&] {
            const auto bad = raster::open_ascii_grid(path);
            all_rows(*bad);
        });
        EXPECT_EQ(message, *c.message == '\0' ? "(no refusal)" : "File " + path + c.message) << c.values;
    }
    // Released before its last row, a reader reads on; after it, it holds no values and has no row left.
    folder.write("three.asc", "ncols 2 nrows 3 xllcorner 0 yllcorner 0 cellsize 1\n1 2\n3 4\n5 6\n");
    const std::string three = folder.path("three.asc").string();
    const auto rows = raster::open_ascii_grid(three);
    std::vector<double> row(2);
    double* const into[1] = {row.data()};
    for (const double first : {1.0, 3.0, 5.0}) {
        rows->release();
        rows->read_rows(into, 1);
        EXPECT_EQ(row, (std::vector<double>{first, first + 1.0}));
    }
    rows->release();
    EXPECT_EQ(rows->info().rows, 3);
    EXPECT_EQ(refusal([&] { rows->read_rows(into, 1); }), "File " + three + ": the grid has no row 4.");
    // A header whose size the file cannot hold is refused at once.
    folder.write("big.asc", "ncols 1000 nrows 1000 xllcorner 0 yllcorner 0 cellsize 1 NODATA_value 0\n1 2 3\n");
    const std::string big = folder.path("big.asc").string();
    EXPECT_NE(refusal([&] { raster::open_ascii_grid(big); }).find("File " + big + ": the file ends before its last value"),
              std::string::npos);
}
