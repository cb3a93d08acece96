// The row computations of the analysis (see rows.h).
#include "rows.h"

#include "neighbourhood.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstddef>
#include <limits>

namespace {

// The surface loop is compiled twice more, for AVX-512 and AVX2, where the
// system can pick a version of a function at load time: the same operations,
// eight or four pixels at a time instead of two (eight take a third less time
// than four on one core). Square roots, sums and products are correctly
// rounded at every width, and contraction into fused multiply-adds is off,
// so every version gives the same bits. (ThreadSanitizer cannot run the code
// that picks the version, which runs before it is set up.)
#if defined(__GNUC__) && !defined(__clang__) && defined(__x86_64__) && defined(__gnu_linux__) \
    && !defined(__SANITIZE_THREAD__)
#define ORVANTIS_WIDE_VERSIONS __attribute__((target_clones("avx512f", "avx2", "default")))
// Loops that mix doubles with 64-bit whole numbers take the AVX-512 of every
// such processor (x86-64-v4), whose masks convert to vectors of them.
#define ORVANTIS_WIDE_INTEGER_VERSIONS __attribute__((target_clones("arch=x86-64-v4", "avx2", "default")))
#else
#define ORVANTIS_WIDE_VERSIONS
#define ORVANTIS_WIDE_INTEGER_VERSIONS
#endif

// Triangle t's surface when bit t of `selection` is set, else +0.0 (adding
// +0.0 changes no sum). A mask of the bits rather than a branch keeps the
// loop free of branches, so the compiler can vectorise it.
inline double when_selected(double surface, std::uint64_t selection, int t)
{
    const std::uint64_t keep = 0 - ((selection >> t) & 1u);
    return std::bit_cast<double>(std::bit_cast<std::uint64_t>(surface) & keep);
}

inline double heron(double base, double aside, double bside)
{
    const double sa = (base + aside + bside) * 0.5;
    return std::sqrt((sa - base) * sa * (sa - aside) * (sa - bside));
}

} // namespace

// Per pixel: the rise of the eight outer points over the centre, the
// sixteen sides of the side table each computed once (squares as x * x),
// the eight Heron surfaces of the triangle table with their products left
// to right, and the selected ones added in ascending triangle number from
// 0.0. The loops over the tables are unrolled whole, so the tables cost
// nothing and the loop over the pixels stays one to vectorise.
ORVANTIS_WIDE_VERSIONS
void surface_span(const double* __restrict above, const double* __restrict here, const double* __restrict below,
                  const std::uint64_t* __restrict selections, double* __restrict out, int first, int last,
                  double tr_square, double diag_square)
{
    const double* const rows[3] = {above, here, below};
    for (int j = first; j < last; ++j) {
        const double centre = here[j];
        double rise[8];
#pragma GCC unroll 8
        for (std::size_t k = 0; k < 8; ++k) {
            const Neighbour& n = neighbours[k];
            rise[k] = (rows[1 + n.row][j + n.col] - centre) * 0.5;
        }
        double length[triangle_sides.size()];
#pragma GCC unroll 16
        for (std::size_t s = 0; s < triangle_sides.size(); ++s) {
            const Side& side = triangle_sides[s];
            const double dz = side.from == centre_point ? rise[side.to] : rise[side.to] - rise[side.from];
            length[s] = std::sqrt(dz * dz + (runs_half_diagonal(side) ? diag_square : tr_square));
        }
        const std::uint64_t selection = selections[j];
        double surface = 0.0;
#pragma GCC unroll 8
        for (std::size_t t = 0; t < triangle_table.size(); ++t) {
            const Triangle& triangle = triangle_table[t];
            surface += when_selected(
                heron(length[triangle.corner_spoke], length[triangle.rim], length[triangle.midpoint_spoke]),
                selection, static_cast<int>(t));
        }
        out[j] = surface;
    }
}


ORVANTIS_WIDE_VERSIONS
void zone_boundary_row(const double* above, const double* here, const double* below, int columns, unsigned char* out)
{
    zone_boundary_row_of(above, here, below, columns, out);
}

namespace {

// The triangles that use the cell of neighbour k: triangles k - 1 and k.
constexpr std::uint8_t triangles_using(int k)
{
    return static_cast<std::uint8_t>((1u << k) | (1u << ((k + 7) % 8)));
}

} // namespace

void classify_row(const unsigned char* above, const unsigned char* here, const unsigned char* below,
                  bool border_row, int columns, unsigned char* out, long long& inside, long long& perimeter)
{
    classify_row(above, here, below, border_row, columns, MaskOfOnes{}, out, inside, perimeter);
}

void selected_triangles_row(const unsigned char* above, const unsigned char* here, const unsigned char* below,
                            bool border_row, int columns, std::uint8_t* out)
{
    selected_triangles_row(above, here, below, InsideOfWorkingMask{}, here, border_row, columns, out);
}

void needed_cells_row(const std::uint8_t* sel_above, const std::uint8_t* sel_here, const std::uint8_t* sel_below,
                      int columns, unsigned char* out)
{
    // The cell is neighbour k of the pixel at the opposite offset.
    const std::uint8_t* const rows[3] = {sel_below, sel_here, sel_above};
    for (int j = 0; j < columns; ++j) {
        bool needed = sel_here[j] != 0;
        for (int k = 0; k < 8 && !needed; ++k) {
            const Neighbour& n = neighbours[static_cast<std::size_t>(k)];
            const std::uint8_t* const row = rows[1 + n.row];
            const int column = j - n.col;
            needed = row != nullptr && column >= 0 && column < columns && (row[column] & triangles_using(k)) != 0;
        }
        out[j] = needed ? 1 : 0;
    }
}

// A value below the binade added to it takes the sum's unit, so that the
// bits of the sum less those of the binade are the value in whole units,
// rounded as an addition to any sum of that binade rounds it (but halfway
// between two units, where the sum's last bit decides). Without branches,
// so that the loop is vectorised.
ORVANTIS_WIDE_INTEGER_VERSIONS
MaskRowInUnits mask_row_in_units(const unsigned char* mask, const double* surfaces, int columns, double binade)
{
    const double half_unit = binade * 0x1p-53;
    // Values small enough that the row's units add up without wrapping round: below 2^(64 - w) units,
    // w the bits of the count of columns (2^52 units are the binade).
    const int spare_bits = std::max(1, static_cast<int>(std::bit_width(static_cast<unsigned>(std::max(columns, 1)))) - 11);
    const auto largest_bits = std::bit_cast<std::uint64_t>(std::ldexp(binade, -spare_bits));
    const auto binade_bits = std::bit_cast<std::uint64_t>(binade);
    std::uint64_t units = 0;
    std::uint64_t unusable = 0;
    std::uint64_t count = 0;
    // Page by page of the surfaces: one without an inside pixel is not read, as the additions one by
    // one do not read it, since it may never have been written (a read would map it).
    constexpr std::uintptr_t page_bytes = 4096; // the smallest page: any larger one is whole pages of it
    for (int start = 0; start < columns;) {
        const auto address = reinterpret_cast<std::uintptr_t>(surfaces + start);
        const auto to_page_end = static_cast<long long>((page_bytes - address % page_bytes) / sizeof(double));
        const int end = static_cast<int>(std::min<long long>(columns, start + std::max(to_page_end, 1LL)));
        if (std::find(mask + start, mask + end, 1) != mask + end)
            for (int j = start; j < end; ++j) {
                const double value = surfaces[j];
                const auto inside = static_cast<std::uint64_t>(mask[j] == 1);
                const double sum = value + binade;
                const auto halfway = static_cast<std::uint64_t>(std::fabs(value - (sum - binade)) == half_unit);
                // Below `largest` and not negative: the bits of doubles of either sign order them by magnitude.
                const auto small = static_cast<std::uint64_t>(std::bit_cast<std::uint64_t>(value) < largest_bits);
                unusable |= inside & (halfway | (small ^ 1u));
                units += (std::bit_cast<std::uint64_t>(sum) - binade_bits) & (0 - inside);
                count += inside;
            }
        start = end;
    }
    return {binade, units, static_cast<long long>(count), binade > 0.0 && unusable == 0};
}

double binade_of(double sum)
{
    if (!std::isfinite(sum) || sum < std::numeric_limits<double>::min())
        return 0.0;
    // The sign and exponent alone.
    return std::bit_cast<double>(std::bit_cast<std::uint64_t>(sum) & 0xFFF0'0000'0000'0000u);
}

bool add_row_in_units(double& surface, long long& count, const MaskRowInUnits& row)
{
    if (!row.usable || row.binade != binade_of(surface))
        return false;
    // The sum's units above the binade and the row's: the sum stays in its binade below 2^52 of them.
    const auto binade_bits = std::bit_cast<std::uint64_t>(row.binade);
    constexpr std::uint64_t binade_units = std::uint64_t{1} << 52;
    const std::uint64_t sum_units = std::bit_cast<std::uint64_t>(surface) - binade_bits;
    if (row.units >= binade_units || sum_units + row.units >= binade_units)
        return false;
    surface = std::bit_cast<double>(binade_bits + sum_units + row.units);
    count += row.count;
    return true;
}

double add_inside_surfaces_of_mask_row(const unsigned char* mask, const double* surfaces, int columns, double surface,
                                       long long& count)
{
    if (const double binade = binade_of(surface); binade > 0.0)
        if (add_row_in_units(surface, count, mask_row_in_units(mask, surfaces, columns, binade)))
            return surface;
    return add_inside_surfaces_of_row(mask, MaskOfOnes{}, surfaces, columns, surface, count);
}
