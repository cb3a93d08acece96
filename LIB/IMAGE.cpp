// BMP codec (see image.h).
//
// Layout read and written: the 14-byte file header and the 40-byte
// information header (54 bytes, little-endian), then for an 8-bit image the
// 256-entry palette (bytes 54 to 1077) and the pixel rows from byte 1078, for
// a 24-bit image the pixel rows from byte 54. Each stored row holds the
// pixels of one line padded with zeros to TBuff bytes, a multiple of 4.
// Rows are stored bottom-up, or top-down when the height field is negative.
#include "image.h"

#include "platform.h"

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <limits>
#include <memory>
#include <new>

namespace {

constexpr std::uint16_t kMagicBM = 19778; // the letters "BM"
constexpr std::size_t kHeaderBytes = 54;
constexpr std::size_t kPaletteEntries = 256;
constexpr std::size_t kPaletteBytes = kPaletteEntries * 4;
constexpr std::uint32_t kPaletteOffset = 1078; // 8-bit pixels start here
constexpr std::uint32_t kDirectOffset = 54;    // 24-bit pixels start here
constexpr std::uint32_t kRunLength8 = 1;        // BiCompression of a run-length encoded 8-bit image

// ---------------------------------------------------------------------------
// Little-endian fields, byte by byte.

std::uint16_t get16(const unsigned char* bytes, std::size_t at)
{
    return static_cast<std::uint16_t>(bytes[at] | (bytes[at + 1] << 8));
}

std::uint32_t get32(const unsigned char* bytes, std::size_t at)
{
    return static_cast<std::uint32_t>(bytes[at]) | (static_cast<std::uint32_t>(bytes[at + 1]) << 8)
         | (static_cast<std::uint32_t>(bytes[at + 2]) << 16) | (static_cast<std::uint32_t>(bytes[at + 3]) << 24);
}

void put16(unsigned char* bytes, std::size_t at, std::uint16_t value)
{
    bytes[at] = static_cast<unsigned char>(value & 0xFFu);
    bytes[at + 1] = static_cast<unsigned char>(value >> 8);
}

void put32(unsigned char* bytes, std::size_t at, std::uint32_t value)
{
    for (std::size_t k = 0; k < 4; ++k)
        bytes[at + k] = static_cast<unsigned char>((value >> (8 * k)) & 0xFFu);
}

// The sixteen fields at their offsets in the first 54 bytes of the file.
BMP_Header unpack_header(const unsigned char* bytes)
{
    BMP_Header h{};
    h.BfType = get16(bytes, 0);
    h.BfSize = get32(bytes, 2);
    h.Res1 = get16(bytes, 6);
    h.Res2 = get16(bytes, 8);
    h.BfOffBits = get32(bytes, 10);
    h.BiSize = get32(bytes, 14);
    h.BiWidth = get32(bytes, 18);
    h.BiHeight = get32(bytes, 22);
    h.BiPlanes = get16(bytes, 26);
    h.BiBitCount = get16(bytes, 28);
    h.BiCompression = get32(bytes, 30);
    h.BiSizeImage = get32(bytes, 34);
    h.BiXPelsPerMeter = get32(bytes, 38);
    h.BiYPelsPerMeter = get32(bytes, 42);
    h.BiClrUsed = get32(bytes, 46);
    h.BiClrImportant = get32(bytes, 50);
    return h;
}

void pack_header(const BMP_Header& h, unsigned char* bytes)
{
    put16(bytes, 0, h.BfType);
    put32(bytes, 2, h.BfSize);
    put16(bytes, 6, h.Res1);
    put16(bytes, 8, h.Res2);
    put32(bytes, 10, h.BfOffBits);
    put32(bytes, 14, h.BiSize);
    put32(bytes, 18, h.BiWidth);
    put32(bytes, 22, h.BiHeight);
    put16(bytes, 26, h.BiPlanes);
    put16(bytes, 28, h.BiBitCount);
    put32(bytes, 30, h.BiCompression);
    put32(bytes, 34, h.BiSizeImage);
    put32(bytes, 38, h.BiXPelsPerMeter);
    put32(bytes, 42, h.BiYPelsPerMeter);
    put32(bytes, 46, h.BiClrUsed);
    put32(bytes, 50, h.BiClrImportant);
}

void unpack_palette(const unsigned char* bytes, Color32* palette)
{
    for (std::size_t i = 0; i < kPaletteEntries; ++i)
        palette[i] = Color32{bytes[4 * i], bytes[4 * i + 1], bytes[4 * i + 2], bytes[4 * i + 3]};
}

void pack_palette(const Color32* palette, unsigned char* bytes)
{
    for (std::size_t i = 0; i < kPaletteEntries; ++i) {
        bytes[4 * i] = palette[i].B;
        bytes[4 * i + 1] = palette[i].G;
        bytes[4 * i + 2] = palette[i].R;
        bytes[4 * i + 3] = palette[i].O;
    }
}

// Entry i of the grey palette has blue, green and red all equal to i; the
// fourth byte is not considered.
bool is_grey_palette(const Color32* palette)
{
    for (std::size_t i = 0; i < kPaletteEntries; ++i) {
        const Color32& c = palette[i];
        const auto grey = static_cast<std::uint8_t>(i);
        if (c.R != grey || c.G != grey || c.B != grey)
            return false;
    }
    return true;
}

// Bytes of one stored row: the pixel bytes rounded up to a multiple of 4.
std::uint64_t row_stride(std::uint64_t row_bytes)
{
    return (row_bytes + 3u) & ~std::uint64_t{3};
}

// ---------------------------------------------------------------------------
// The grid under construction: a table of row pointers and its rows, released
// together unless handed to the caller.

class PendingGrid {
public:
    PendingGrid() = default;
    PendingGrid(const PendingGrid&) = delete;
    PendingGrid& operator=(const PendingGrid&) = delete;
    ~PendingGrid()
    {
        if (rows_ == nullptr)
            return;
        for (std::size_t i = 0; i < made_; ++i)
            delete[] rows_[i];
        delete[] rows_;
    }

    // Allocates the table and then each row in order; false when any fails.
    bool allocate(std::size_t lines, std::size_t row_bytes)
    {
        rows_ = new (std::nothrow) unsigned char*[lines];
        if (rows_ == nullptr)
            return false;
        for (made_ = 0; made_ < lines; ++made_) {
            rows_[made_] = new (std::nothrow) unsigned char[row_bytes];
            if (rows_[made_] == nullptr)
                return false;
        }
        return true;
    }

    unsigned char* row(std::size_t i) const { return rows_[i]; }

    unsigned char** release()
    {
        unsigned char** grid = rows_;
        rows_ = nullptr;
        return grid;
    }

private:
    unsigned char** rows_ = nullptr;
    std::size_t made_ = 0;
};

// Sizes of an image as the reader takes them from the header.
struct Geometry {
    std::uint32_t width = 0;     // pixels per line
    std::uint32_t lines = 0;     // number of lines
    bool top_down = false;       // first stored row is line 0
    std::uint64_t row_bytes = 0; // pixel bytes of one line
    std::uint64_t stride = 0;    // TBuff: bytes of one stored row
};

// The width must be positive as a signed number and the height non-zero; a
// negative height stands for rows stored top-down. False when refused.
bool read_geometry(const BMP_Header& h, std::uint32_t taille, Geometry& g)
{
    const auto width = static_cast<std::int32_t>(h.BiWidth);
    const auto height = static_cast<std::int64_t>(static_cast<std::int32_t>(h.BiHeight));
    if (width <= 0 || height == 0)
        return false;
    const std::int64_t lines = height < 0 ? -height : height;
    if (lines > std::numeric_limits<std::int32_t>::max())
        return false;
    g.width = static_cast<std::uint32_t>(width);
    g.lines = static_cast<std::uint32_t>(lines);
    g.top_down = height < 0;
    g.row_bytes = std::uint64_t{g.width} * taille;
    g.stride = row_stride(g.row_bytes);
    return true;
}

// True when the file holds every pixel row that the header announces, so that
// a forged width or height is refused before anything of its size is allocated.
bool file_holds_rows(long long size, std::uint32_t offset, const Geometry& g)
{
    if (size < 0 || static_cast<std::uint64_t>(size) < offset)
        return false;
    if ((static_cast<std::uint64_t>(size) - offset) / g.stride < g.lines)
        return false;
    return g.stride <= std::numeric_limits<std::size_t>::max();
}

bool read_exactly(std::FILE* file, unsigned char* bytes, std::size_t count)
{
    return std::fread(bytes, 1, count, file) == count;
}

bool write_exactly(std::FILE* file, const unsigned char* bytes, std::size_t count)
{
    return std::fwrite(bytes, 1, count, file) == count;
}

} // namespace

// ---------------------------------------------------------------------------
// Reading.

bool ReadBMPLayout(std::FILE* file, long long file_size, BMPLayout& layout, Color32* palette)
{
    unsigned char header_bytes[kHeaderBytes];
    if (!read_exactly(file, header_bytes, kHeaderBytes))
        return false;
    const BMP_Header header = unpack_header(header_bytes);
    if (header.BfType != kMagicBM)
        return false;

    std::uint32_t taille = 0;
    if (header.BiBitCount == 8 && header.BfOffBits == kPaletteOffset) {
        taille = 1;
        layout.Type = 0;
    } else if (header.BiBitCount == 24 && header.BfOffBits == kDirectOffset) {
        taille = 3;
        layout.Type = 2;
    } else {
        return false;
    }
    if (header.BiCompression == kRunLength8)
        return false;

    Geometry g;
    if (!read_geometry(header, taille, g))
        return false;
    layout.NbCol = static_cast<int>(g.width);
    layout.NbLig = static_cast<int>(g.lines);

    if (taille == 1) {
        unsigned char palette_bytes[kPaletteBytes];
        if (!read_exactly(file, palette_bytes, kPaletteBytes))
            return false;
        unpack_palette(palette_bytes, palette);
        if (!is_grey_palette(palette))
            layout.Type = 1;
    }

    if (!file_holds_rows(file_size, header.BfOffBits, g))
        return false;
    layout.TopDown = g.top_down;
    layout.Offset = header.BfOffBits;
    layout.Stride = static_cast<std::size_t>(g.stride);
    layout.LineBytes = static_cast<std::size_t>(g.row_bytes);
    return true;
}

unsigned char** ChargeBMP(const char* Name, int& NbCol, int& NbLig, int& Type, Color32*& ColorMAP)
{
    // The palette buffer passes to the caller at once when one is asked for.
    std::unique_ptr<Color32[]> kept(new (std::nothrow) Color32[kPaletteEntries]);
    Color32* const CM = kept.get();
    if (ColorMAP != nullptr)
        ColorMAP = kept.release();
    if (CM == nullptr || Name == nullptr)
        return nullptr;

    const platform::File file(platform::open_file(Name, "rb"));
    if (!file)
        return nullptr;

    // The sizes and the kind are set as far as the header was read, even
    // when the file is then refused.
    BMPLayout layout;
    layout.NbCol = NbCol;
    layout.NbLig = NbLig;
    layout.Type = Type;
    const bool readable = ReadBMPLayout(file.get(), platform::file_size(Name), layout, CM);
    NbCol = layout.NbCol;
    NbLig = layout.NbLig;
    Type = layout.Type;
    if (!readable)
        return nullptr;

    const std::size_t TBuff = layout.Stride;
    const std::size_t line_bytes = layout.LineBytes;
    const auto lines = static_cast<std::size_t>(layout.NbLig);
    const std::unique_ptr<unsigned char[]> BuffTmp(new (std::nothrow) unsigned char[TBuff]());
    PendingGrid Buff;
    if (!BuffTmp || !Buff.allocate(lines, line_bytes))
        return nullptr;

    for (std::size_t k = 0; k < lines; ++k) {
        if (!read_exactly(file.get(), BuffTmp.get(), TBuff))
            return nullptr;
        const std::size_t line = layout.TopDown ? k : lines - 1 - k;
        std::memcpy(Buff.row(line), BuffTmp.get(), line_bytes);
    }
    return Buff.release();
}

// ---------------------------------------------------------------------------
// Writing.

int SauveBMP(const char* Nom, unsigned char** Buff, int NbCol, int NbLig, int Type, const Color32* ColorMAP)
{
    if (Nom == nullptr || Buff == nullptr || NbCol <= 0 || NbLig <= 0)
        return -1;

    Color32 palette[kPaletteEntries];
    for (std::size_t i = 0; i < kPaletteEntries; ++i) {
        const auto grey = static_cast<std::uint8_t>(i);
        palette[i] = ColorMAP != nullptr ? ColorMAP[i] : Color32{grey, grey, grey, 0};
    }

    BMP_Header header{};
    std::uint32_t taille = 0;
    if (Type == 0 || Type == 1) {
        taille = 1;
        header.BfOffBits = kPaletteOffset;
        header.BiBitCount = 8;
    } else if (Type == 2) {
        taille = 3;
        header.BfOffBits = kDirectOffset;
        header.BiBitCount = 24;
    } else {
        return -1;
    }
    header.BiPlanes = 1;

    const std::uint64_t line_bytes64 = std::uint64_t{static_cast<std::uint32_t>(NbCol)} * taille;
    const std::uint64_t stride = row_stride(line_bytes64);
    const std::uint64_t image_bytes = stride * static_cast<std::uint32_t>(NbLig);
    if (header.BfOffBits + image_bytes > std::numeric_limits<std::uint32_t>::max())
        return -1;
    const auto TBuff = static_cast<std::size_t>(stride);
    const auto line_bytes = static_cast<std::size_t>(line_bytes64);
    const std::unique_ptr<unsigned char[]> BuffTmp(new (std::nothrow) unsigned char[TBuff]());
    if (!BuffTmp)
        return -1;

    header.BfType = kMagicBM;
    header.BiSizeImage = static_cast<std::uint32_t>(image_bytes);
    header.BfSize = header.BfOffBits + header.BiSizeImage;
    header.BiSize = 40;
    header.BiWidth = static_cast<std::uint32_t>(NbCol);
    header.BiHeight = static_cast<std::uint32_t>(NbLig);
    header.BiCompression = 0;
    header.BiXPelsPerMeter = 10000;
    header.BiYPelsPerMeter = 10000;
    header.BiClrUsed = 0;
    header.BiClrImportant = 0;

    platform::File file(platform::open_file(Nom, "wb"));
    if (!file)
        return -1;

    unsigned char header_bytes[kHeaderBytes];
    pack_header(header, header_bytes);
    if (!write_exactly(file.get(), header_bytes, kHeaderBytes))
        return -1;
    if (Type != 2) {
        unsigned char palette_bytes[kPaletteBytes];
        pack_palette(palette, palette_bytes);
        if (!write_exactly(file.get(), palette_bytes, kPaletteBytes))
            return -1;
    }

    // Bottom line first; the padding bytes past the pixels stay 0.
    for (int line = NbLig - 1; line >= 0; --line) {
        std::memcpy(BuffTmp.get(), Buff[line], line_bytes);
        if (!write_exactly(file.get(), BuffTmp.get(), TBuff))
            return -1;
    }
    // A failed flush on closing means the file is not whole either.
    return std::fclose(file.release()) == 0 ? 0 : -1;
}
