// The fuzz inputs as whole runs of the program: which files a run finds under
// the drive root and what it reads on standard input. The fuzz targets run a
// scenario in their own process; tests/fuzz_regression_test.cpp runs the same
// scenario through the program itself, so that every input kept in
// fuzz/regressions/ is replayed exactly as the fuzzer ran it.
//
// The good site: a DEM of 4 lines and 5 columns (pixel 2 m) and a mask of the
// same size, in every format, under images/site1/. Some rasters have no
// descriptor, so that the dialogue asks for their size.
#ifndef ORVANTIS_FUZZ_SCENARIO_H
#define ORVANTIS_FUZZ_SCENARIO_H

#include <cstdint>
#include <cstdlib>
#include <map>
#include <string>
#include <string_view>

namespace fuzz_scenario {

struct Scenario {
    std::map<std::string, std::string> files; // path under the drive root -> contents
    std::string dialogue;                     // standard input
};

inline constexpr int site_lines = 4;
inline constexpr int site_columns = 5;
inline const std::string site = "images/site1/";

inline std::string little_endian(std::uint64_t value, int bytes)
{
    std::string out;
    for (int b = 0; b < bytes; ++b)
        out += static_cast<char>((value >> (8 * b)) & 0xFFu);
    return out;
}

inline int elevation(int i, int j)
{
    return 100 + 3 * i + 2 * j + (i * j) % 3;
}

inline bool inside(int i, int j)
{
    return i > 0 && i < site_lines - 1 && j > 0 && j < site_columns - 1 && !(i == 1 && j == 1);
}

inline std::string ascii_header(int columns, int lines)
{
    return "ncols " + std::to_string(columns) + "\nnrows " + std::to_string(lines)
         + "\nxllcorner 0\nyllcorner 0\ncellsize 2\nNODATA_value -9999\n";
}

// An ASCII DEM of any size, rising to the south-east.
inline std::string ascii_dem(int columns, int lines)
{
    std::string text = ascii_header(columns, lines);
    for (int i = 0; i < lines; ++i) {
        for (int j = 0; j < columns; ++j)
            text += std::to_string(elevation(i, j)) + (j + 1 < columns ? " " : "\n");
    }
    return text;
}

inline std::string ascii_mask()
{
    std::string text = ascii_header(site_columns, site_lines);
    for (int i = 0; i < site_lines; ++i) {
        for (int j = 0; j < site_columns; ++j)
            text += std::string(inside(i, j) ? "1" : "0") + (j + 1 < site_columns ? " " : "\n");
    }
    return text;
}

// `count` samples of `bytes` bytes, the site's elevations repeated.
inline std::string raw_dem(int bytes, int count)
{
    std::string out;
    for (int k = 0; k < count; ++k)
        out += little_endian(static_cast<std::uint64_t>(elevation(k / site_columns % site_lines, k % site_columns)),
                             bytes);
    return out;
}

inline std::string raw_mask(int count)
{
    std::string out;
    for (int k = 0; k < count; ++k)
        out += static_cast<char>(inside(k / site_columns % site_lines, k % site_columns) ? 1 : 0);
    return out;
}

inline std::string descriptor(int lines, int columns, int type_code, int minimum, int maximum, int pixel)
{
    return std::to_string(lines) + "\n" + std::to_string(columns) + "\n" + std::to_string(type_code) + "\n"
         + std::to_string(minimum) + "\n" + std::to_string(maximum) + "\n" + std::to_string(pixel) + "\n";
}

// The site's mask as an uncompressed BMP: 8-bit with the grey palette, or 24-bit.
inline std::string bmp_mask(int bits)
{
    const int pixel_bytes = bits / 8;
    const int stride = (site_columns * pixel_bytes + 3) / 4 * 4;
    const std::uint32_t offset = bits == 8 ? 1078 : 54;
    const std::uint32_t image = static_cast<std::uint32_t>(stride * site_lines);
    std::string out = "BM" + little_endian(offset + image, 4) + little_endian(0, 4) + little_endian(offset, 4)
                    + little_endian(40, 4) + little_endian(site_columns, 4) + little_endian(site_lines, 4)
                    + little_endian(1, 2) + little_endian(static_cast<std::uint64_t>(bits), 2) + little_endian(0, 4)
                    + little_endian(image, 4) + std::string(16, '\0');
    if (bits == 8) {
        for (int k = 0; k < 256; ++k)
            out += std::string(3, static_cast<char>(k)) + '\0';
    }
    for (int i = site_lines - 1; i >= 0; --i) {
        std::string row;
        for (int j = 0; j < site_columns; ++j)
            row += std::string(static_cast<std::size_t>(pixel_bytes), static_cast<char>(inside(i, j) ? 1 : 0));
        row.resize(static_cast<std::size_t>(stride), '\0');
        out += row;
    }
    return out;
}

inline std::map<std::string, std::string> good_site()
{
    const int pixels = site_lines * site_columns;
    return {
        {site + "dem.asc", ascii_dem(site_columns, site_lines)},
        {site + "dem_m2.raw", raw_dem(2, pixels)},
        {site + "dem_m2.txt", descriptor(site_lines, site_columns, 1, 100, 120, 2)},
        {site + "dem_m4.raw", raw_dem(4, pixels)}, // no descriptor: the dialogue asks
        {site + "zone.asc", ascii_mask()},
        {site + "zone.raw", raw_mask(pixels)},
        {site + "zone.txt", descriptor(site_lines, site_columns, 1, 0, 255, 2)},
        {site + "bare.raw", raw_mask(pixels)}, // no descriptor: the dialogue asks
        {site + "zone.bmp", bmp_mask(8)},
        {site + "zone24.bmp", bmp_mask(24)},
    };
}

// ASCII grid reader: the input is both the DEM and the mask of one run.
inline Scenario ascii_grid(std::string_view input)
{
    Scenario s{good_site(), "site1\ndem\n0\nzone\n2\n"};
    s.files[site + "dem.asc"] = std::string(input);
    s.files[site + "zone.asc"] = std::string(input);
    return s;
}

// BMP reader: the input is the mask, beside an ASCII DEM of the size its
// header gives when that size is small, so that the run can go on to the end.
inline Scenario bmp(std::string_view input)
{
    Scenario s{good_site(), "site1\ndem\n0\nzone\n1\n"};
    s.files[site + "zone.bmp"] = std::string(input);
    if (input.size() >= 26) {
        const auto field = [&](std::size_t at) {
            std::uint32_t value = 0;
            for (std::size_t b = 0; b < 4; ++b)
                value |= static_cast<std::uint32_t>(static_cast<unsigned char>(input[at + b])) << (8 * b);
            return static_cast<std::int32_t>(value);
        };
        const long long width = field(18);
        const long long height = std::llabs(static_cast<long long>(field(22)));
        if (width > 0 && height > 0 && width * height <= 4096)
            s.files[site + "dem.asc"] = ascii_dem(static_cast<int>(width), static_cast<int>(height));
    }
    return s;
}

// Descriptor reader: the first byte chooses the descriptor that the rest of
// the input replaces: the 16-bit DEM's, the 32-bit DEM's or the raw mask's.
// The rasters beside hold more bytes than the site needs, so that other sizes
// can be read too.
inline Scenario descriptor(std::string_view input)
{
    Scenario s{good_site(), ""};
    const int mode = input.empty() ? 0 : static_cast<unsigned char>(input.front()) % 3;
    const std::string rest(input.empty() ? input : input.substr(1));
    s.files[site + "dem_m2.raw"] = raw_dem(2, 128);
    s.files[site + "dem_m4.raw"] = raw_dem(4, 128);
    s.files[site + "zone.raw"] = raw_mask(256);
    if (mode == 0) {
        s.files[site + "dem_m2.txt"] = rest;
        s.dialogue = "site1\ndem\n1\n0\n\n0\n2\nzone\n0\n";
    } else if (mode == 1) {
        s.files[site + "dem_m4.txt"] = rest;
        s.dialogue = "site1\ndem\n1\n1\n0\n2\nzone\n0\n";
    } else {
        s.files[site + "zone.txt"] = rest;
        s.dialogue = "site1\ndem\n0\nzone\n0\n";
    }
    return s;
}

// Answers of the dialogue: the input is standard input, over the good site.
// Answers holding a slash or a backslash could name paths outside the site's
// folder; such inputs are not run.
inline bool dialogue_accepted(std::string_view input)
{
    return input.find('/') == std::string_view::npos && input.find('\\') == std::string_view::npos;
}

inline Scenario dialogue(std::string_view input)
{
    return {good_site(), std::string(input)};
}

// The scenario of one fuzz target by its name, the name of its folders in
// fuzz/corpus/ and fuzz/regressions/.
inline Scenario for_target(std::string_view target, std::string_view input)
{
    if (target == "ascii_grid")
        return ascii_grid(input);
    if (target == "bmp")
        return bmp(input);
    if (target == "descriptor")
        return descriptor(input);
    return dialogue(input);
}

} // namespace fuzz_scenario

#endif
