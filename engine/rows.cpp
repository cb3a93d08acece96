// The row computations of the analysis (see rows.h).
#include "rows.h"

#include "neighbourhood.h"

#include <bit>
#include <cmath>
#include <cstddef>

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
#else
#define ORVANTIS_WIDE_VERSIONS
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
