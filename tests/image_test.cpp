// BMP codec: reading 8-bit and 24-bit images, refusing what it cannot read,
// writing, and a mask written by ImageMagick.
#include "fixture_builders.h"
#include "image.h"
#include "program_run.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <limits>
#include <new>
#include <string>
#include <vector>

// ---------------------------------------------------------------------------
// The codec allocates through nothrow new[]. While a cap is set, a request
// above it is recorded and refused, so a forged header that makes the reader
// ask for gigabytes shows at once instead of exhausting the machine.
namespace {
// Read on every nothrow new[] in the test program, not just in the tests that set it, so it has to
// be 0 outside them.
std::atomic<std::size_t> allocation_cap{0}; // 0: no cap
// The largest request turned away since the last AllocationCap was made. It stays 0 when nothing
// exceeded the cap.
std::atomic<std::size_t> largest_refused{0};
} // namespace

// Replaces the nothrow array form for the whole program. Plain new and new[] are not capped, so
// strings, vectors and the test framework still get memory while a cap is set.
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept
{
    const std::size_t cap = allocation_cap.load();
    if (cap != 0 && size > cap) {
        if (size > largest_refused.load())
            largest_refused.store(size);
        return nullptr;
    }
    // Forwarding to the ordinary new[] keeps the memory compatible with the usual delete[]. The
    // exception must be caught here, since letting it leave a noexcept function would end the
    // program.
    try {
        return ::operator new[](size);
    } catch (const std::bad_alloc&) {
        return nullptr;
    }
}

namespace {

using test_support::ScratchFolder;

// Sets the cap for the lifetime of a scope. Caps do not nest: the end of any one of these objects
// sets the cap back to 0, so one should live at a time.
class AllocationCap {
public:
    explicit AllocationCap(std::size_t cap)
    {
        // Cleared before the cap is set, so that what a test reads afterwards belongs to its own
        // scope.
        largest_refused.store(0);
        allocation_cap.store(cap);
    }
    ~AllocationCap() { allocation_cap.store(0); }
    // A copy's destructor would lift the cap while the first object still relied on it.
    AllocationCap(const AllocationCap&) = delete;
    AllocationCap& operator=(const AllocationCap&) = delete;
};

// ---------------------------------------------------------------------------
// Building BMP files byte by byte.

void put_le(std::string& bytes, std::size_t at, std::uint32_t value, std::size_t width)
{
    // Overwrites bytes that must already exist and never lengthens the string. Widths go up to 4,
    // as a larger shift would exceed the 32-bit value. 19778 (0x4D42) in two bytes gives 42 4D,
    // the letters BM.
    for (std::size_t k = 0; k < width; ++k)
        bytes[at + k] = static_cast<char>((value >> (8 * k)) & 0xFFu);
}

std::uint32_t get_le(const std::string& bytes, std::size_t at, std::size_t width)
{
    std::uint32_t value = 0;
    // The cast to unsigned char comes first because a plain char may be signed, and a byte above
    // 0x7F would then fill the higher bits with ones. The bytes 36 04 00 00 give 1078.
    for (std::size_t k = 0; k < width; ++k)
        value |= static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[at + k])) << (8 * k);
    return value;
}

// Takes its string by value, so one good image can serve as the base of many altered ones.
std::string with_field(std::string bytes, std::size_t at, std::uint32_t value, std::size_t width)
{
    put_le(bytes, at, value, width);
    return bytes;
}

std::string cut_to(const std::string& bytes, std::size_t size) { return bytes.substr(0, size); }

// The grey ramp of `entries` palette entries; `fourth` fills the reserved bytes.
std::string grey_palette(std::size_t entries = 256, unsigned char fourth = 0)
{
    std::string palette;
    for (std::size_t i = 0; i < entries; ++i) {
        // Entry i is simply grey level i, also in short palettes: the two entries of a 1-bit image
        // are levels 0 and 1, not black and white. More than 256 entries would repeat the ramp.
        const auto grey = static_cast<char>(i);
        palette += {grey, grey, grey, static_cast<char>(fourth)};
    }
    return palette;
}

// Bytes of a row that hold pixels, rounded up to a whole byte: 5 pixels take 1 byte at 1 bit, 3 at
// 4 bits and 15 at 24 bits. The width must not be negative, as the cast would make it huge.
std::size_t pixel_bytes(int bits, std::int32_t width)
{
    return (static_cast<std::size_t>(width) * static_cast<std::size_t>(bits) + 7) / 8;
}

// BMP rows are padded to a multiple of 4 bytes: 15 becomes 16, while 12 stays 12.
std::size_t stride_of(int bits, std::int32_t width) { return (pixel_bytes(bits, width) + 3) / 4 * 4; }

// Byte k of the r-th stored row; the padding bytes are 0xEE.
unsigned char stored_byte(std::size_t r, std::size_t k)
{
    // Neighbouring bytes differ by 11 and neighbouring rows by 37, modulo 256, so a row read from
    // the wrong place or shifted by a byte does not match.
    return static_cast<unsigned char>((r * 37 + k * 11 + 1) & 0xFFu);
}

// 54-byte header; pixel rows start after the palette of 2^bits entries for
// up to 8 bits per pixel, right after the header beyond.
std::string header(int bits, std::int32_t width, std::int32_t height, std::size_t file_size)
{
    // Gives 1078 for 8 bits, 118 for 4 bits and 62 for 1 bit. It assumes a full palette, so a case
    // with a shorter one has to correct the field at byte 10 itself.
    const std::uint32_t offset = bits <= 8 ? 54u + 4u * (1u << bits) : 54u;
    // Fields not written below stay 0, among them the compression at byte 30, where 0 means
    // uncompressed.
    std::string h(54, '\0');
    put_le(h, 0, 19778, 2);
    put_le(h, 2, static_cast<std::uint32_t>(file_size), 4);
    put_le(h, 10, offset, 4);
    put_le(h, 14, 40, 4);
    put_le(h, 18, static_cast<std::uint32_t>(width), 4);
    // A negative height is stored as its two's complement pattern, which a reader taking the field
    // as signed gets back unchanged.
    put_le(h, 22, static_cast<std::uint32_t>(height), 4);
    put_le(h, 26, 1, 2);
    put_le(h, 28, static_cast<std::uint32_t>(bits), 2);
    put_le(h, 38, 2835, 4);
    put_le(h, 42, 2835, 4);
    return h;
}

// A whole image: header, palette (grey unless given) and every pixel row.
std::string make_bmp(int bits, std::int32_t width, std::int32_t height, std::string palette = {})
{
    if (bits <= 8 && palette.empty())
        palette = grey_palette(std::size_t{1} << bits);
    // Widened to 64 bits before the sign changes, because the lowest 32-bit value has no positive
    // counterpart in 32 bits.
    const std::size_t rows = static_cast<std::size_t>(height < 0 ? -std::int64_t{height} : height);
    const std::size_t used = pixel_bytes(bits, width);
    const std::size_t stride = stride_of(bits, width);
    // The rows are filled with the padding value first, and the loops overwrite the pixel bytes
    // alone. Padding that slips into a line then shows as 0xEE.
    std::string pixels(rows * stride, static_cast<char>(0xEE));
    for (std::size_t r = 0; r < rows; ++r)
        for (std::size_t k = 0; k < used; ++k)
            pixels[r * stride + k] = static_cast<char>(stored_byte(r, k));
    const std::size_t size = 54 + palette.size() + pixels.size();
    return header(bits, width, height, size) + palette + pixels;
}

// A header that promises far more rows than the 16 pixel bytes that follow.
std::string forged_bmp(int bits, std::int32_t width, std::int32_t height)
{
    // Built without make_bmp, which would really allocate all the rows that the header claims.
    const std::string palette = bits == 8 ? grey_palette() : std::string{};
    // The file size field is 0 as well, so the real length of the file is what shows that the rows
    // are absent.
    return header(bits, width, height, 0) + palette + std::string(16, '\x01');
}

// ---------------------------------------------------------------------------
// Reading through ChargeBMP, releasing what it hands back.

class Loaded : public test_fixtures::BmpGrid {
public:
    Loaded(const std::string& path, bool want_palette)
    {
        // A non-null pointer asks ChargeBMP for the palette and null declines it. The address of a
        // member serves as the request, so a replaced pointer can be told from an untouched one.
        Color32* ColorMAP = want_palette ? &sentinel_ : nullptr;
        grid = ChargeBMP(path.c_str(), cols, lines, type, ColorMAP);
        if (want_palette) {
            // These checks also run for refused, missing and 24-bit files, since the tests load
            // those with a palette wanted. A palette buffer is therefore expected even when no
            // grid comes back.
            EXPECT_NE(ColorMAP, &sentinel_) << "a palette was asked for: a new buffer replaces the pointer";
            EXPECT_NE(ColorMAP, nullptr);
            // The sentinel is part of this object and not a buffer from the reader, so it must not
            // end up among the things to release.
            palette = ColorMAP == &sentinel_ ? nullptr : ColorMAP;
        } else {
            EXPECT_EQ(ColorMAP, nullptr);
        }
    }

    // Copies `bytes` bytes of line i so that whole lines compare by value. The grid must not be
    // null, which is why the tests assert that before calling this.
    std::vector<unsigned char> line(int i, std::size_t bytes) const { return {grid[i], grid[i] + bytes}; }

private:
    Color32 sentinel_{};
};

// `r` counts rows in file order, which for a positive height is the reverse of line order. `bytes`
// leaves the padding out.
std::vector<unsigned char> expected_stored_row(std::size_t r, std::size_t bytes)
{
    std::vector<unsigned char> row(bytes);
    for (std::size_t k = 0; k < bytes; ++k)
        row[k] = stored_byte(r, k);
    return row;
}

// ---------------------------------------------------------------------------
// Reading.

struct ReadCase {
    const char* name;
    int bits;
    std::int32_t width;
    std::int32_t height; // negative: rows stored top-down
    // Written out by hand and not taken from stride_of, so the table also checks the image
    // builder.
    std::size_t stride;  // TBuff
    // What the reader reports: 0 for 8 bits with a grey palette, 1 for 8 bits with another
    // palette, 2 for 24 bits.
    int type;
};

TEST(BmpRead, LinesHoldTheStoredRowsWithoutPadding)
{
    // The cases cover rows with and without padding and both row orders. The 40000-pixel sides are
    // more than a signed 16-bit count can hold.
    const ReadCase cases[] = {
        {"8-bit 5 x 2", 8, 5, 2, 8, 0},
        {"24-bit 5 x 3", 24, 5, 3, 16, 2},
        {"24-bit 4 x 2, no padding", 24, 4, 2, 12, 2},
        {"8-bit 3 x -3, top-down", 8, 3, -3, 4, 0},
        {"24-bit 2 x -2, top-down", 24, 2, -2, 8, 2},
        {"8-bit 40000 x 1", 8, 40000, 1, 40000, 0},
        {"24-bit 1 x 40000", 24, 1, 40000, 4, 2},
    };
    const ScratchFolder folder;
    for (const ReadCase& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string bytes = make_bmp(c.bits, c.width, c.height);
        const std::size_t offset = c.bits == 8 ? 1078 : 54;
        const std::size_t lines = static_cast<std::size_t>(std::abs(c.height));
        // Checks the built file before the reader is judged by it. For 24-bit 5 x 3 this is 54 +
        // 16 * 3 = 102 bytes.
        ASSERT_EQ(bytes.size(), offset + c.stride * lines);
        folder.write("image.bmp", bytes);

        // The grid must come out the same whether or not the palette is asked for.
        for (const bool want_palette : {false, true}) {
            const Loaded image(folder.path("image.bmp").string(), want_palette);
            ASSERT_NE(image.grid, nullptr);
            EXPECT_EQ(image.cols, c.width);
            EXPECT_EQ(image.lines, static_cast<int>(lines));
            EXPECT_EQ(image.type, c.type);
            const std::size_t line_bytes = static_cast<std::size_t>(c.width) * static_cast<std::size_t>(c.bits / 8);
            for (std::size_t r = 0; r < lines; ++r) {
                const std::size_t line = c.height < 0 ? r : lines - 1 - r;
                ASSERT_EQ(image.line(static_cast<int>(line), line_bytes), expected_stored_row(r, line_bytes))
                    << "stored row " << r << " should be line " << line;
            }
        }
    }
}

TEST(BmpRead, GreyPaletteGivesTypeZeroWhateverTheFourthBytes)
{
    struct PaletteCase {
        const char* name;
        std::size_t entry;    // entry to change, or 256 for none
        std::size_t byte;     // 0 B, 1 G, 2 R, 3 O
        int type;
    };
    // A single changed colour byte is enough to make the palette non-grey. The fourth byte has no
    // say, whether it is 0x5A throughout or differs in one entry.
    const PaletteCase cases[] = {
        {"grey ramp, fourth bytes 0x5A", 256, 0, 0},
        {"fourth byte of entry 7 differs", 7, 3, 0},
        {"green of entry 200 differs", 200, 1, 1},
        {"red of entry 0 differs", 0, 2, 1},
        {"blue of entry 255 differs", 255, 0, 1},
    };
    const ScratchFolder folder;
    for (const PaletteCase& c : cases) {
        SCOPED_TRACE(c.name);
        std::string palette = grey_palette(256, 0x5A);
        // Flipping one bit changes the byte whatever it held: green of entry 200 goes from 0xC8 to
        // 0xD8 while its blue and red stay 0xC8.
        if (c.entry < 256)
            palette[4 * c.entry + c.byte] = static_cast<char>(palette[4 * c.entry + c.byte] ^ 0x10);
        folder.write("image.bmp", make_bmp(8, 3, 2, palette));

        const Loaded image(folder.path("image.bmp").string(), true);
        ASSERT_NE(image.grid, nullptr) << "the image is read whatever its palette";
        EXPECT_EQ(image.type, c.type);
        EXPECT_EQ(image.line(1, 3), expected_stored_row(0, 3));
        ASSERT_NE(image.palette, nullptr);
        for (std::size_t i = 0; i < 256; ++i) {
            // Put together in the file's order of blue, green, red and fourth byte, so swapped
            // channels would show, and the fourth byte must come back too.
            const Color32& e = image.palette[i];
            ASSERT_EQ(std::string({static_cast<char>(e.B), static_cast<char>(e.G), static_cast<char>(e.R),
                                   static_cast<char>(e.O)}),
                      palette.substr(4 * i, 4))
                << "palette entry " << i;
        }
    }
}

TEST(BmpRead, RefusesWhatItCannotRead)
{
    const std::string bmp8 = make_bmp(8, 5, 2);
    const std::string bmp24 = make_bmp(24, 5, 2);
    struct RefusedCase {
        const char* name;
        std::string bytes;
    };
    // Most cases spoil one thing in an otherwise good file. The text file is longer than a header,
    // so its length does not give it away. The 255-entry palette has a matching offset, 54 + 4 *
    // 255 = 1074. In both files one byte short, the lost byte is padding, and even that is
    // refused. Height -3 needs 24 pixel bytes where 16 are stored.
    const RefusedCase cases[] = {
        {"empty file", ""},
        {"53 bytes", cut_to(bmp24, 53)},
        {"begins with BA", with_field(bmp8, 0, 'B' | ('A' << 8), 2)},
        {"a text file", "P2\n5 2\n255\n0 0 0 0 0\n1 1 1 1 1\n0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0\n"},
        {"8-bit, palette of 255 entries", with_field(make_bmp(8, 5, 2, grey_palette(255)), 10, 1074, 4)},
        {"8-bit with pixels at byte 54", with_field(bmp8, 10, 54, 4)},
        {"24-bit with pixels at byte 1078", with_field(bmp24, 10, 1078, 4)},
        {"1-bit", make_bmp(1, 5, 2)},
        {"4-bit", make_bmp(4, 5, 2)},
        {"16-bit", make_bmp(16, 5, 2)},
        {"32-bit", make_bmp(32, 5, 2)},
        {"32-bit with pixels at byte 1078", with_field(make_bmp(32, 5, 2), 10, 1078, 4)},
        {"8-bit run-length encoded", with_field(bmp8, 30, 1, 4)},
        {"24-bit marked run-length encoded", with_field(bmp24, 30, 1, 4)},
        {"palette cut short", cut_to(bmp8, 54 + 1000)},
        {"header only, 8-bit", cut_to(bmp8, 54)},
        {"last pixel row one byte short, 8-bit", cut_to(bmp8, bmp8.size() - 1)},
        {"last pixel row one byte short, 24-bit", cut_to(bmp24, bmp24.size() - 1)},
        {"no pixel rows, 24-bit", cut_to(bmp24, 54)},
        {"width 0", with_field(bmp8, 18, 0, 4)},
        {"width -5", with_field(bmp8, 18, static_cast<std::uint32_t>(-5), 4)},
        {"height 0", with_field(bmp8, 22, 0, 4)},
        {"height -3 with 2 rows stored", with_field(bmp8, 22, static_cast<std::uint32_t>(-3), 4)},
    };
    const ScratchFolder folder;
    for (const RefusedCase& c : cases) {
        SCOPED_TRACE(c.name);
        folder.write("image.bmp", c.bytes);
        for (const bool want_palette : {false, true}) {
            const Loaded image(folder.path("image.bmp").string(), want_palette);
            EXPECT_EQ(image.grid, nullptr);
        }
    }
    // A file that cannot be opened ends like an unreadable one, with a null grid.
    const Loaded missing(folder.path("missing.bmp").string(), true);
    EXPECT_EQ(missing.grid, nullptr);
}

TEST(BmpRead, ForgedSizesAreRefusedBeforeAnythingLargeIsAllocated)
{
    constexpr std::int32_t huge = std::numeric_limits<std::int32_t>::max();
    struct ForgedCase {
        const char* name;
        int bits;
        std::int32_t width;
        std::int32_t height;
    };
    // Each size breaks careless arithmetic: rounding up a width of 2^31-1 overflows 32 bits, three
    // bytes per pixel overflow sooner, and -2^31 cannot be negated in 32 bits. The last case would
    // need 3 * 2^40 pixel bytes.
    const ForgedCase cases[] = {
        {"8-bit width 2^31-1", 8, huge, 1},
        {"24-bit width 2^31-1", 24, huge, 2},
        {"8-bit height 2^31-1", 8, 1, huge},
        {"24-bit height -(2^31-1)", 24, 3, -huge},
        {"8-bit height -2^31", 8, 1, std::numeric_limits<std::int32_t>::min()},
        {"24-bit 2^20 x 2^20", 24, 1 << 20, 1 << 20},
    };
    const ScratchFolder folder;
    for (const ForgedCase& c : cases) {
        SCOPED_TRACE(c.name);
        folder.write("forged.bmp", forged_bmp(c.bits, c.width, c.height));
        // The cap of 1 MiB is set after the file is written and outlives the image declared below
        // it, so it covers the whole read.
        const AllocationCap cap(std::size_t{1} << 20);
        const Loaded image(folder.path("forged.bmp").string(), false);
        EXPECT_EQ(image.grid, nullptr);
        // A null grid alone could mean that the cap refused the memory. Zero here shows that no
        // request above the cap was made, so the refusal came from checking the sizes.
        EXPECT_EQ(largest_refused.load(), 0u) << "asked for " << largest_refused.load() << " bytes at once";
    }
}

// A mask as ImageMagick writes it: 8-bit, uncompressed, 256 grey entries (see
// fixtures/README.md).
TEST(BmpRead, ImageMagickGreyMask)
{
    // Top line first. The pattern differs when flipped or mirrored, and a width of 7 leaves one
    // padding byte per stored row.
    const std::vector<std::vector<unsigned char>> expected = {
        {0, 0, 0, 0, 0, 0, 0}, {0, 1, 1, 1, 0, 0, 0}, {0, 1, 0, 1, 1, 0, 0},
        {0, 1, 1, 1, 1, 1, 0}, {0, 0, 0, 0, 0, 0, 1},
    };
    const Loaded image(std::string(ORVANTIS_FIXTURES) + "/imagemagick_grey8.bmp", false);
    ASSERT_NE(image.grid, nullptr);
    EXPECT_EQ(image.cols, 7);
    EXPECT_EQ(image.lines, 5);
    EXPECT_EQ(image.type, 0);
    for (int i = 0; i < 5; ++i)
        EXPECT_EQ(image.line(i, 7), expected[static_cast<std::size_t>(i)]) << "line " << i;
}

// ---------------------------------------------------------------------------
// Writing.

// A grid of `lines` rows of `bytes` bytes, each byte telling its place.
class Grid {
public:
    // `bytes` is the length of a line in bytes, not pixels, so a 24-bit line needs three times its
    // width.
    Grid(int lines, std::size_t bytes) : rows_(static_cast<std::size_t>(lines), std::vector<unsigned char>(bytes))
    {
        for (std::size_t i = 0; i < rows_.size(); ++i) {
            for (std::size_t k = 0; k < bytes; ++k)
                rows_[i][k] = static_cast<unsigned char>((i * 50 + k * 3 + 2) & 0xFFu);
            // The pointers stay valid because rows_ has its final size from the start and no row
            // is resized later. A copied Grid would still point into the rows of the one it came
            // from.
            pointers_.push_back(rows_[i].data());
        }
    }
    // Hands out the array of line pointers that SauveBMP takes. The Grid keeps ownership and must
    // outlive the call.
    unsigned char** get() { return pointers_.data(); }
    const std::vector<unsigned char>& row(std::size_t i) const { return rows_[i]; }

private:
    std::vector<std::vector<unsigned char>> rows_;
    std::vector<unsigned char*> pointers_;
};

TEST(BmpWrite, HeaderFiguresRowsAndPadding)
{
    struct WriteCase {
        const char* name;
        int type;
        std::uint32_t offset;
        std::uint32_t bits;
        std::uint32_t stride;
        std::uint32_t size_image;
        std::uint32_t file_size;
    };
    // Worked out by hand: 5 bytes pad to 8, and 1078 + 3 * 8 = 1102. At 24 bits, 15 bytes pad to
    // 16, and 54 + 3 * 16 = 102.
    const WriteCase cases[] = {
        {"8-bit 5 x 3", 0, 1078, 8, 8, 24, 1102},
        {"24-bit 5 x 3", 2, 54, 24, 16, 48, 102},
    };
    const ScratchFolder folder;
    for (const WriteCase& c : cases) {
        SCOPED_TRACE(c.name);
        const std::size_t line_bytes = 5u * c.bits / 8;
        Grid grid(3, line_bytes);
        const std::string path = folder.path("out.bmp").string();
        ASSERT_EQ(SauveBMP(path.c_str(), grid.get(), 5, 3, c.type, nullptr), 0);
        const std::string bytes = folder.read("out.bmp");
        ASSERT_EQ(bytes.size(), c.file_size);

        struct Field {
            std::size_t at;
            std::size_t width;
            std::uint32_t value;
            const char* name;
        };
        // These fields fill the 54 bytes before the palette or pixels without a gap, so a wrong
        // value anywhere in the header is caught.
        const Field expected[] = {
            {0, 2, 19778, "BfType"},        {2, 4, c.file_size, "BfSize"},   {6, 2, 0, "Res1"},
            {8, 2, 0, "Res2"},              {10, 4, c.offset, "BfOffBits"},  {14, 4, 40, "BiSize"},
            {18, 4, 5, "BiWidth"},          {22, 4, 3, "BiHeight"},          {26, 2, 1, "BiPlanes"},
            {28, 2, c.bits, "BiBitCount"},  {30, 4, 0, "BiCompression"},     {34, 4, c.size_image, "BiSizeImage"},
            {38, 4, 10000, "BiXPelsPerMeter"}, {42, 4, 10000, "BiYPelsPerMeter"}, {46, 4, 0, "BiClrUsed"},
            {50, 4, 0, "BiClrImportant"},
        };
        for (const Field& f : expected)
            EXPECT_EQ(get_le(bytes, f.at, f.width), f.value) << f.name;

        // Bottom line first, each row padded with zeros.
        for (std::size_t r = 0; r < 3; ++r) {
            std::string row(c.stride, '\0');
            for (std::size_t k = 0; k < line_bytes; ++k)
                row[k] = static_cast<char>(grid.row(2 - r)[k]);
            EXPECT_EQ(bytes.substr(c.offset + r * c.stride, c.stride), row) << "stored row " << r;
        }
    }
}

TEST(BmpWrite, RoundTripThroughTheReader)
{
    std::vector<Color32> warm(256);
    // No entry is grey: i / 2 equals i only at 0, where the third colour is 255. The reader
    // therefore has to report type 1.
    for (std::size_t i = 0; i < 256; ++i)
        warm[i] = Color32{static_cast<std::uint8_t>(i / 2), static_cast<std::uint8_t>(i), 255, 0};
    struct RoundCase {
        const char* name;
        int type;
        const Color32* palette;
        // Differs from `type` in one case: type 1 written without a palette gets the grey ramp, so
        // it reads back as 0.
        int type_back;
    };
    const RoundCase cases[] = {
        {"Type 0, grey palette", 0, nullptr, 0},
        {"Type 1 without palette writes grey", 1, nullptr, 0},
        {"Type 1 with its own palette", 1, warm.data(), 1},
        {"Type 2", 2, nullptr, 2},
    };
    const ScratchFolder folder;
    const std::string path = folder.path("round.bmp").string();
    for (const RoundCase& c : cases) {
        SCOPED_TRACE(c.name);
        // Seven pixels take 21 bytes at 24 bits and 7 at 8 bits. Neither is a multiple of 4, so
        // both round trips go through padding.
        const std::size_t line_bytes = c.type == 2 ? 21 : 7;
        Grid grid(4, line_bytes);
        ASSERT_EQ(SauveBMP(path.c_str(), grid.get(), 7, 4, c.type, c.palette), 0);
        if (c.type != 2) {
            // Takes the 256 entries of 4 bytes that follow the header. A type 2 file has pixels
            // there, hence the condition.
            const std::string written = folder.read("round.bmp").substr(54, 1024);
            std::string palette_bytes = grey_palette();
            if (c.palette != nullptr) {
                for (std::size_t i = 0; i < 256; ++i)
                    palette_bytes.replace(4 * i, 4,
                                          std::string{static_cast<char>(c.palette[i].B), static_cast<char>(c.palette[i].G),
                                                      static_cast<char>(c.palette[i].R), static_cast<char>(c.palette[i].O)});
            }
            EXPECT_EQ(written, palette_bytes);
        }

        // No palette is asked for, yet the type must still tell a grey palette from a coloured
        // one.
        const Loaded image(path, false);
        ASSERT_NE(image.grid, nullptr);
        EXPECT_EQ(image.cols, 7);
        EXPECT_EQ(image.lines, 4);
        EXPECT_EQ(image.type, c.type_back);
        // If writer and reader both stored lines in the wrong order, this would still match. The
        // order in the file is checked by the header test above.
        for (int i = 0; i < 4; ++i)
            EXPECT_EQ(image.line(i, line_bytes), grid.row(static_cast<std::size_t>(i))) << "line " << i;
    }
}

TEST(BmpWrite, FailsWithoutCreatingAFileItCannotWrite)
{
    const ScratchFolder folder;
    // Six bytes per line are enough for 2 pixels even at 24 bits, so the failures below do not
    // come from a grid that is too small.
    Grid grid(2, 6);
    const std::string no_folder = folder.path("missing/out.bmp").string();
    EXPECT_EQ(SauveBMP(no_folder.c_str(), grid.get(), 2, 2, 0, nullptr), -1);
    const std::string unknown_type = folder.path("type3.bmp").string();
    EXPECT_EQ(SauveBMP(unknown_type.c_str(), grid.get(), 2, 2, 3, nullptr), -1);
    // The path itself could be written, so the type has to be rejected before the file is opened
    // for writing.
    EXPECT_FALSE(folder.exists("type3.bmp"));
}

} // namespace
