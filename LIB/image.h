// BMP codec: 8-bit palette images and 24-bit images, uncompressed.
#ifndef ORVANTIS_IMAGE_H
#define ORVANTIS_IMAGE_H

#include <cstddef>
#include <cstdint>
#include <cstdio>

// The sixteen fields of the 14-byte file header and the 40-byte information
// header, in file order and with their widths in the file. They are packed and
// unpacked field by field, little-endian, never by copying the record.
struct BMP_Header {
    std::uint16_t BfType;
    std::uint32_t BfSize;
    std::uint16_t Res1;
    std::uint16_t Res2;
    std::uint32_t BfOffBits;
    std::uint32_t BiSize;
    std::uint32_t BiWidth;
    std::uint32_t BiHeight;
    std::uint16_t BiPlanes;
    std::uint16_t BiBitCount;
    std::uint32_t BiCompression;
    std::uint32_t BiSizeImage;
    std::uint32_t BiXPelsPerMeter;
    std::uint32_t BiYPelsPerMeter;
    std::uint32_t BiClrUsed;
    std::uint32_t BiClrImportant;
};

// One palette entry: blue, green, red and the reserved fourth byte.
struct Color32 {
    std::uint8_t B;
    std::uint8_t G;
    std::uint8_t R;
    std::uint8_t O;
};

// Kinds of image (`Type`): 0 8-bit with the grey palette, 1 8-bit with any
// other palette, 2 24-bit without palette.

// Where the pixel rows of a BMP file lie, as ChargeBMP reads them.
struct BMPLayout {
    int NbCol = 0;               // pixels per line
    int NbLig = 0;               // lines
    int Type = 0;                // kind of image, as ChargeBMP's
    bool TopDown = false;        // the first stored row is line 0
    std::uint64_t Offset = 0;    // offset of the first stored row
    std::size_t Stride = 0;      // bytes of one stored row (TBuff)
    std::size_t LineBytes = 0;   // pixel bytes of one line
};

// Reads the headers (and the palette into `palette`, 256 entries) of a BMP
// file of `file_size` bytes (-1 when unknown), open as `file` at its start,
// leaving `file` at an unspecified place: true when ChargeBMP would read its
// rows. The fields of `layout` are set as far as the header was read, as
// ChargeBMP sets its own.
bool ReadBMPLayout(std::FILE* file, long long file_size, BMPLayout& layout, Color32* palette);

// Reads the BMP file `Name` (a path in the program's own form) into a grid of
// NbLig rows of NbCol * (1 or 3) bytes, line 0 the image's top line. Sets
// NbCol, NbLig and Type. A non-null ColorMAP asks for the palette: it is
// replaced by a new buffer of 256 entries that passes to the caller.
// Returns null, printing nothing, for a file it cannot read.
// The grid is a new[] table of new[] rows and the palette a new[] array of
// 256 entries (release with delete[]); the program keeps both to the end. A
// height stored negative means rows stored top-down; NbLig is then its size.
unsigned char** ChargeBMP(const char* Name, int& NbCol, int& NbLig, int& Type, Color32*& ColorMAP);

// Writes the grid Buff of NbLig lines of NbCol pixels as the BMP file `Nom`:
// Type 0 or 1 as an 8-bit image with ColorMAP's palette (the grey palette when
// ColorMAP is null), Type 2 as a 24-bit image. Returns 0, or -1 on failure.
int SauveBMP(const char* Nom, unsigned char** Buff, int NbCol, int NbLig, int Type, const Color32* ColorMAP);

// A 24-bit pixel (blue, green, red) as a mask byte: a grey pixel, its three
// values equal, gives that grey; any other pixel is outside (0).
inline unsigned char mask_byte_of_pixel(const unsigned char* pixel)
{
    return (pixel[0] == pixel[1] && pixel[1] == pixel[2]) ? pixel[0] : 0;
}

#endif
