// The row computations of the analysis (see rows.h).
#include "rows.h"

#include "neighbourhood.h"

#include <bit>
#include <cmath>
#include <cstddef>

namespace {

// The surface loop is compiled once more for AVX2 where the system can pick
// a version of a function at load time: the same operations, four pixels at
// a time instead of two. Square roots, sums and products are correctly
// rounded at every width, and contraction into fused multiply-adds is off,
// so both versions give the same bits. (ThreadSanitizer cannot run the code
// that picks the version, which runs before it is set up.)
#if defined(__GNUC__) && !defined(__clang__) && defined(__x86_64__) && defined(__gnu_linux__) \
    && !defined(__SANITIZE_THREAD__)
#define ORVANTIS_WIDE_VERSIONS __attribute__((target_clones("avx2", "default")))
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

// Per pixel: A1 to A8, the sixteen distinct sides each computed once
// (squares as x * x), the eight Heron surfaces with their products left to
// right, and the selected ones added in ascending triangle number from 0.0.
ORVANTIS_WIDE_VERSIONS
void surface_span(const double* __restrict above, const double* __restrict here, const double* __restrict below,
                  const std::uint64_t* __restrict selections, double* __restrict out, int first, int last,
                  double tr_square, double diag_square)
{
    for (int j = first; j < last; ++j) {
        const double alt_center = here[j];
        const double A1 = (above[j - 1] - alt_center) * 0.5; // NW, corner
        const double A2 = (above[j] - alt_center) * 0.5;     // N, midpoint
        const double A3 = (above[j + 1] - alt_center) * 0.5; // NE, corner
        const double A4 = (here[j + 1] - alt_center) * 0.5;  // E, midpoint
        const double A5 = (below[j + 1] - alt_center) * 0.5; // SE, corner
        const double A6 = (below[j] - alt_center) * 0.5;     // S, midpoint
        const double A7 = (below[j - 1] - alt_center) * 0.5; // SW, corner
        const double A8 = (here[j - 1] - alt_center) * 0.5;  // W, midpoint
        const double a1 = A1 - A2;
        const double a2 = A3 - A2;
        const double a3 = A4 - A3;
        const double a4 = A5 - A4;
        const double a5 = A6 - A5;
        const double a6 = A7 - A6;
        const double a7 = A8 - A7;
        const double a8 = A1 - A8;
        const double base1 = std::sqrt(A1 * A1 + diag_square);
        const double base2 = std::sqrt(A3 * A3 + diag_square);
        const double base4 = std::sqrt(A5 * A5 + diag_square);
        const double base6 = std::sqrt(A7 * A7 + diag_square);
        const double bside1 = std::sqrt(A2 * A2 + tr_square);
        const double bside3 = std::sqrt(A4 * A4 + tr_square);
        const double bside5 = std::sqrt(A6 * A6 + tr_square);
        const double bside7 = std::sqrt(A8 * A8 + tr_square);
        const double aside1 = std::sqrt(a1 * a1 + tr_square);
        const double aside2 = std::sqrt(a2 * a2 + tr_square);
        const double aside3 = std::sqrt(a3 * a3 + tr_square);
        const double aside4 = std::sqrt(a4 * a4 + tr_square);
        const double aside5 = std::sqrt(a5 * a5 + tr_square);
        const double aside6 = std::sqrt(a6 * a6 + tr_square);
        const double aside7 = std::sqrt(a7 * a7 + tr_square);
        const double aside8 = std::sqrt(a8 * a8 + tr_square);
        const double SH1 = heron(base1, aside1, bside1);
        const double SH2 = heron(base2, aside2, bside1);
        const double SH3 = heron(base2, aside3, bside3);
        const double SH4 = heron(base4, aside4, bside3);
        const double SH5 = heron(base4, aside5, bside5);
        const double SH6 = heron(base6, aside6, bside5);
        const double SH7 = heron(base6, aside7, bside7);
        const double SH8 = heron(base1, aside8, bside7);
        const std::uint64_t selection = selections[j];
        double SH_pix = 0.0;
        SH_pix += when_selected(SH1, selection, 0);
        SH_pix += when_selected(SH2, selection, 1);
        SH_pix += when_selected(SH3, selection, 2);
        SH_pix += when_selected(SH4, selection, 3);
        SH_pix += when_selected(SH5, selection, 4);
        SH_pix += when_selected(SH6, selection, 5);
        SH_pix += when_selected(SH7, selection, 6);
        SH_pix += when_selected(SH8, selection, 7);
        out[j] = SH_pix;
    }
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
