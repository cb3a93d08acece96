// Builders of the small input files and run states that several tests (and
// the BMP fuzz target) make: little-endian fields, BMP files, the good
// 4 x 5 site in every format, a BMP grid as ChargeBMP gives it, and the
// dialogue's run state loaded from elevations and a mask.
#ifndef ORVANTIS_TESTS_FIXTURE_BUILDERS_H
#define ORVANTIS_TESTS_FIXTURE_BUILDERS_H

#include "NRUTIL.h"
#include "image.h"
#include "orvantis_gauge.h"
#include "transcript.h"

#include <cstdint>
#include <map>
#include <string>

namespace test_fixtures {

// `value` as `bytes` bytes, least significant first.
inline std::string little_endian(std::uint64_t value, int bytes)
{
    std::string out;
    for (int b = 0; b < bytes; ++b)
        out += static_cast<char>((value >> (8 * b)) & 0xFFu);
    return out;
}

// The good site: a DEM of 4 lines and 5 columns and a mask of the same size.
inline constexpr int site_lines = 4;
inline constexpr int site_columns = 5;

// A BMP file: the 54-byte header (or a later version's, longer), a 256-entry grey palette for 8 bits (2^bits
// entries up to 8 bits), and `height` rows of `width` pixels padded to a
// multiple of four bytes, every byte 1. A layout too large to write (a
// million bytes of pixels or more) gets its header alone.
struct Bmp {
    int bits = 8;
    std::int64_t width = site_columns;
    std::int64_t height = site_lines;
    std::uint32_t compression = 0;
    std::uint32_t offset = 0;        // 0: where the layout puts the pixels
    std::uint32_t header_bytes = 40; // more for a later version's header (124 for version 5), zeros after the 40

    std::string bytes() const
    {
        const std::uint32_t palette_entries = bits <= 8 ? (1u << bits) : 0u;
        const std::uint32_t pixels_at = offset != 0 ? offset : 14 + header_bytes + 4 * palette_entries;
        const std::int64_t rows = height < 0 ? -height : height;
        const std::int64_t stride = (width * bits / 8 + 3) / 4 * 4;
        std::string out = "BM" + little_endian(pixels_at + static_cast<std::uint64_t>(stride * rows), 4)
                        + little_endian(0, 4) + little_endian(pixels_at, 4) + little_endian(header_bytes, 4)
                        + little_endian(static_cast<std::uint64_t>(width), 4)
                        + little_endian(static_cast<std::uint64_t>(height), 4) + little_endian(1, 2)
                        + little_endian(static_cast<std::uint64_t>(bits), 2) + little_endian(compression, 4)
                        + little_endian(static_cast<std::uint64_t>(stride * rows), 4)
                        + std::string(16 + (header_bytes - 40), '\0');
        for (std::uint32_t k = 0; k < palette_entries; ++k)
            out += std::string(3, static_cast<char>(k * 255 / (palette_entries - 1))) + '\0';
        out.resize(pixels_at, '\0');
        for (std::int64_t r = 0; r < rows && stride * rows < 1'000'000; ++r)
            out += std::string(static_cast<std::size_t>(width * bits / 8), '\1')
                 + std::string(static_cast<std::size_t>(stride - width * bits / 8), '\0');
        return out;
    }
};

// Raw DEM samples of the site, 100 upwards in scan order, of `bytes` bytes each.
inline std::string raw_samples(int bytes)
{
    std::string out;
    for (int k = 0; k < site_lines * site_columns; ++k)
        out += little_endian(static_cast<std::uint64_t>(100 + k), bytes);
    return out;
}

// A descriptor file: lines, columns, type code, 0, 255, pixel size.
inline std::string descriptor(long long lines, long long columns, int type_code, int pixel)
{
    return std::to_string(lines) + "\n" + std::to_string(columns) + "\n" + std::to_string(type_code) + "\n0\n255\n"
         + std::to_string(pixel) + "\n";
}

// The site's mask: 1 on the six pixels off its border.
inline const std::string site_mask_values = "0 0 0 0 0\n0 1 1 1 0\n0 1 1 1 0\n0 0 0 0 0\n";

// The end of the site's ASCII headers after ncols and nrows.
inline const std::string site_header_tail = "xllcorner 0\nyllcorner 0\ncellsize 2\nNODATA_value -9999\n";

inline std::string site_mask_bytes()
{
    std::string out;
    for (int i = 0; i < site_lines; ++i)
        for (int j = 0; j < site_columns; ++j)
            out += static_cast<char>(i > 0 && i < site_lines - 1 && j > 0 && j < site_columns - 1 ? 1 : 0);
    return out;
}

using Files = std::map<std::string, std::string>;

// The good site in every format, by file name: a flat DEM of elevation 10
// with 2 m pixels (ASCII, 16 and 32-bit raw with descriptors) and its mask
// (ASCII, raw with descriptor, 8-bit BMP).
inline Files good_site()
{
    return {
        {"dem.asc", transcript::ascii_grid(site_columns, site_lines, "2",
                                           transcript::uniform_values(site_columns, site_lines, "10"))},
        {"dem_m2.raw", raw_samples(2)},
        {"dem_m2.txt", descriptor(site_lines, site_columns, 1, 2)},
        {"dem_m4.raw", raw_samples(4)},
        {"dem_m4.txt", descriptor(site_lines, site_columns, 4, 2)},
        {"zone.asc", transcript::ascii_grid(site_columns, site_lines, "2", site_mask_values)},
        {"zone.raw", site_mask_bytes()},
        {"zone.txt", descriptor(site_lines, site_columns, 1, 2)},
        {"zone.bmp", Bmp{}.bytes()},
    };
}

// A grid and palette as ChargeBMP gives them, freed with their owner.
struct BmpGrid {
    unsigned char** grid = nullptr;
    Color32* palette = nullptr;
    int cols = -1;
    int lines = -1;
    int type = -1;

    BmpGrid() = default;
    ~BmpGrid()
    {
        if (grid != nullptr) {
            for (int i = 0; i < lines; ++i)
                delete[] grid[i];
            delete[] grid;
        }
        delete[] palette;
    }
    BmpGrid(const BmpGrid&) = delete;
    BmpGrid& operator=(const BmpGrid&) = delete;
};

// Loads the dialogue's run state for its passes: `lines` x `columns` grids,
// dtab from elevation(i, j) and tab from mask(i, j), and the pixel size.
template <typename Elevation, typename Mask>
void load_dialogue_grids(int lines, int columns, double pixel, const Elevation& elevation, const Mask& mask)
{
    nb_lig = lines;
    nb_col = columns;
    dpix_size = pixel;
    dtab = dmatrice(nb_col, nb_lig);
    tab = ucmatrice(nb_col, nb_lig);
    for (int i = 0; i < nb_lig; ++i)
        for (int j = 0; j < nb_col; ++j) {
            dtab[i][j] = elevation(i, j);
            tab[i][j] = mask(i, j);
        }
}

// Frees every grid of the dialogue's run state that the passes make.
inline void release_dialogue_grids()
{
    frdmatrice(dtab, nb_lig);
    frucmatrice(tab, nb_lig);
    frucmatrice(tab2, nb_lig);
    frdmatrice(dtab2, nb_lig);
    frdmatrice(stab, nb_lig);
    dtab = dtab2 = stab = nullptr;
    tab = tab2 = nullptr;
}

} // namespace test_fixtures

#endif
