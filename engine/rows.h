// The row computations of the analysis, shared by every front end.
//
// Each works on one row of pixels between its neighbour rows (north above,
// south below), reads nothing but the rows it is given and writes nothing
// but its own output row, so rows can be computed in any order, on any
// thread, with the same bits. Sums whose result depends on their order are
// left to the caller, who adds them in scan order.
//
// Pixels carry labels: an area is made of the pixels of one label, and a
// pixel is inside an area when `in_area(label)` holds for its label. The
// dialogue's mask marks its one area by 1 (any other byte is outside); the
// zones of the command-line mode are labelled by their value, 0 outside.
// Two neighbours belong to the same area exactly when their labels are
// equal, so the pixels of another zone are outside a zone. Once classified,
// the dialogue reads its configuration codes from the working mask itself
// (InsideOfWorkingMask), which holds one area.
#ifndef ORVANTIS_ROWS_H
#define ORVANTIS_ROWS_H

#include "neighbourhood.h"

#include <array>
#include <bit>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <type_traits>

// A mask value as a byte of the dialogue's mask: its integer part reduced
// to its low eight bits (0 beyond the range of whole numbers).
inline unsigned char mask_byte(double value)
{
    if (!(std::fabs(value) < 9.0e18))
        return 0;
    return static_cast<unsigned char>(static_cast<std::uint64_t>(static_cast<long long>(value)) & 0xFFu);
}

// Area tests: the dialogue's mask, where 1 marks the area.
struct MaskOfOnes {
    bool operator()(unsigned char label) const { return label == 1; }
};

// Zones: every label but 0 marks one.
struct EveryNonZeroLabel {
    bool operator()(double label) const { return label != 0.0; }
};

// Row `here` of the working mask into `out` from the label rows: outside,
// interior, or perimeter for an inside pixel off the border with an
// edge-neighbour of another label. On a border row (`above` and `below`
// unused) and in the first and last column no pixel is a perimeter pixel.
// Adds the row's inside and perimeter pixels to the counts.
template <typename Label, typename InArea>
void classify_row(const Label* above, const Label* here, const Label* below, bool border_row, int columns,
                  InArea in_area, unsigned char* out, long long& inside, long long& perimeter)
{
    unsigned inside_count = 0;
    unsigned perimeter_count = 0;
    const auto mark = [&](int j) {
        const bool in = in_area(here[j]);
        out[j] = in ? interior_class : outside_class;
        inside_count += in ? 1u : 0u;
    };
    if (border_row || columns < 3) {
        for (int j = 0; j < columns; ++j)
            mark(j);
    } else {
        mark(0);
        for (int j = 1; j < columns - 1; ++j) {
            const Label label = here[j];
            const unsigned in = in_area(label);
            const unsigned open =
                (above[j] != label) | (here[j + 1] != label) | (below[j] != label) | (here[j - 1] != label);
            out[j] = static_cast<unsigned char>(in ? interior_class + open : outside_class);
            inside_count += in;
            perimeter_count += in & open;
        }
        mark(columns - 1);
    }
    inside += inside_count;
    perimeter += perimeter_count;
}

// The same for the dialogue's mask as read, where 1 marks the area.
void classify_row(const unsigned char* above, const unsigned char* here, const unsigned char* below,
                  bool border_row, int columns, unsigned char* out, long long& inside, long long& perimeter);

// Triangles selected by pixel j of a working-mask row (one off the border):
// all eight for an interior pixel, those of its configuration code for a
// perimeter pixel, none outside.
template <typename Label, typename SameArea>
std::uint8_t selected_triangles(const Label* above, const Label* here, const Label* below, const unsigned char* classes,
                                int j, SameArea same_area)
{
    const unsigned char pixel_class = classes[j];
    if (pixel_class == interior_class)
        return all_triangles;
    if (pixel_class != perimeter_class)
        return 0;
    return configurations[static_cast<std::size_t>(configuration_code(above, here, below, j, same_area))].triangles;
}

// The triangles that each pixel of row `here` selects into `out` (bit t for
// triangle t, which joins the centre with neighbours t and t + 1 mod 8 in
// the order NW, N, NE, E, SE, S, SW, W), from the label rows and the row's
// classes: all eight for an interior pixel, those of its configuration code
// for a perimeter pixel, 0 for outside pixels, the first and last column and
// a border row (`above` and `below` unused there). The surfaces and the
// cells they need both follow from these.
template <typename Label, typename SameArea>
void selected_triangles_row(const Label* above, const Label* here, const Label* below, SameArea same_area,
                            const unsigned char* classes, bool border_row, int columns, std::uint8_t* out)
{
    for (int j = 0; j < columns; ++j)
        out[j] = 0;
    if (border_row)
        return;
    for (int j = 1; j < columns - 1; ++j)
        out[j] = selected_triangles(above, here, below, classes, j, same_area);
}

// The same for the dialogue's working-mask rows (255 outside).
void selected_triangles_row(const unsigned char* above, const unsigned char* here, const unsigned char* below,
                            bool border_row, int columns, std::uint8_t* out);

// Marks in `out` (1, else 0) each cell of a row whose elevation enters a
// selected triangle of a pixel of this row or of its neighbour rows, from
// the selections of the three rows (selected_triangles_row); `sel_above` or
// `sel_below` is null where the grid has no such row. A pixel that selects
// any triangle needs its own cell, and triangle t the cells of neighbours t
// and t + 1.
void needed_cells_row(const std::uint8_t* sel_above, const std::uint8_t* sel_here, const std::uint8_t* sel_below,
                      int columns, unsigned char* out);

// Surfaces of pixels first to last - 1 of one row, from the elevations of the
// row and of its two neighbour rows and the selected triangles of each pixel
// (`selections`, indexed by column).
void surface_span(const double* above, const double* here, const double* below, const std::uint64_t* selections,
                  double* out, int first, int last, double tr_square, double diag_square);

// Three-dimensional surfaces of row `here` (one off the border) into `out`,
// from the label rows, the row's working-mask classes and the elevation rows
// around it: all eight triangles for an interior pixel, those of its
// configuration code for a perimeter pixel; outside pixels and the first and
// last column are not written. `selections` is scratch room for `columns`
// entries.
template <typename Label, typename SameArea>
void surface_row(const Label* labels_above, const Label* labels_here, const Label* labels_below, SameArea same_area,
                 const unsigned char* classes, const double* above, const double* here, const double* below,
                 int columns, std::uint64_t* selections, double* out, double tr_square, double diag_square)
{
    // Each stretch of inside pixels goes to surface_span at once.
    const int last = columns - 1;
    int j = 1;
    while (j < last) {
        while (j < last && classes[j] == outside_class)
            ++j;
        const int first = j;
        for (; j < last && classes[j] != outside_class; ++j)
            selections[j] = selected_triangles(labels_above, labels_here, labels_below, classes, j, same_area);
        if (j > first)
            surface_span(above, here, below, selections, out, first, j, tr_square, diag_square);
    }
}

// Dorvel weights of the perimeter pixels of row `here` (one off the border)
// into `weights` (left as they are elsewhere), from the label rows and the
// row's classes; returns their sum in eighths of a pixel, a whole number, so
// that sums of rows are exact in any order.
template <typename Label, typename SameArea>
long long dorvel_row(const Label* above, const Label* here, const Label* below, SameArea same_area,
                     const unsigned char* classes, int columns, double* weights)
{
    long long eighths = 0;
    for (int j = 1; j < columns - 1; ++j) {
        if (classes[j] != perimeter_class)
            continue;
        const double weight =
            configurations[static_cast<std::size_t>(configuration_code(above, here, below, j, same_area))].weight;
        weights[j] = weight;
        eighths += static_cast<long long>(weight * 8.0);
    }
    return eighths;
}

// The map area of the selected triangles of a pixel (bit t for triangle t),
// each an eighth of the pixel: the number of triangles x `eighth`, the
// pixel area / 8 (exact, so the product is the one rounding of k/8 x area).
template <typename Selection>
double map_area_of(Selection selection, double eighth)
{
    // A table of the bits of a byte: std::popcount is a library call where
    // the processor's own instruction cannot be taken for granted.
    static constexpr auto bits_of = [] {
        std::array<unsigned char, 256> bits{};
        for (std::size_t byte = 0; byte < bits.size(); ++byte)
            bits[byte] = static_cast<unsigned char>(std::popcount(byte));
        return bits;
    }();
    return bits_of[static_cast<std::uint8_t>(selection & 0xFFu)] * eighth;
}

// The first pixel of a row (columns 1 to columns - 2) whose surface is below
// the map area of its selected triangles, an eighth of the pixel each, by
// more than rounding: no relief gives that, so the elevations around it
// were beyond the precision of numbers. -1 when there is none. `selections`
// holds the triangles (bit t for triangle t) of the row's inside pixels.
template <typename Selection>
int first_surface_below_map_area(const unsigned char* classes, const Selection* selections, const double* surfaces,
                                 int columns, double pixel_area)
{
    const double eighth = pixel_area * 0.125;
    constexpr double rounding = 1e-9;
    for (int j = 1; j < columns - 1; ++j) {
        if (classes[j] == outside_class)
            continue;
        const double map_area = map_area_of(selections[j], eighth);
        if (map_area != 0.0 && surfaces[j] < map_area * (1.0 - rounding))
            return j;
    }
    return -1;
}

// The surface ratio of every pixel of a row into `out`: its surface over the
// map area of its selected triangles, the per-pixel measure of roughness (1
// for flat ground). 0 where the pixel selects no triangle: outside pixels,
// the first and last column, perimeter pixels whose configuration selects
// none, and every pixel of a border row (`border_row`, whose `selections`
// are not read).
template <typename Selection>
void surface_ratio_row(const unsigned char* classes, const Selection* selections, const double* surfaces,
                       bool border_row, int columns, double pixel_area, double* out)
{
    const double eighth = pixel_area * 0.125;
    for (int j = 0; j < columns; ++j)
        out[j] = 0.0;
    if (border_row)
        return;
    for (int j = 1; j < columns - 1; ++j) {
        if (classes[j] == outside_class)
            continue;
        const double map_area = map_area_of(selections[j], eighth);
        out[j] = map_area != 0.0 ? surfaces[j] / map_area : 0.0;
    }
}

// Marks in `out` (1, else 0) the pixels of row `here` on a boundary between
// zones: a pixel of a zone (label not 0) with an edge neighbour (north,
// east, south or west) in another zone (another label, not 0). Neighbours
// beyond the image are none: `above` is null on the first row, `below` on
// the last.
template <typename Label>
void zone_boundary_row_of(const Label* above, const Label* here, const Label* below, int columns, unsigned char* out)
{
    // A missing row or column stands in as the pixel's own: its own label is
    // never another zone's. Labels compare by their bits, which are equal
    // exactly when the labels are (labels are never NaN, and 0 is +0.0), so
    // that the loop needs no branch and vectorises.
    const Label* const north = above != nullptr ? above : here;
    const Label* const south = below != nullptr ? below : here;
    const auto key = [](Label label) {
        if constexpr (std::is_floating_point_v<Label>)
            return std::bit_cast<std::uint64_t>(static_cast<double>(label));
        else
            return static_cast<std::uint64_t>(label);
    };
    const auto other_zone = [](std::uint64_t neighbour, std::uint64_t label) {
        return (neighbour != label) & (neighbour != 0);
    };
    const auto mark = [&](int j, Label west, Label east) {
        const std::uint64_t label = key(here[j]);
        const bool boundary = other_zone(key(north[j]), label) | other_zone(key(south[j]), label)
                            | other_zone(key(west), label) | other_zone(key(east), label);
        out[j] = static_cast<unsigned char>((label != 0) & boundary);
    };
    if (columns <= 0)
        return;
    mark(0, here[0], columns > 1 ? here[1] : here[0]);
    for (int j = 1; j < columns - 1; ++j)
        mark(j, here[j - 1], here[j + 1]);
    if (columns > 1)
        mark(columns - 1, here[columns - 2], here[columns - 1]);
}

// The same for the zones' labels as the analysis holds them, compiled for
// the widest vectors the processor has.
void zone_boundary_row(const double* above, const double* here, const double* below, int columns, unsigned char* out);

// Adds the surfaces of the row's inside pixels to `surface`, in column
// order, and counts them into `count`.
template <typename Label, typename InArea>
double add_inside_surfaces_of_row(const Label* labels, InArea in_area, const double* surfaces, int columns,
                                  double surface, long long& count)
{
    for (int j = 0; j < columns; ++j) {
        if (in_area(labels[j])) {
            ++count;
            surface += surfaces[j];
        }
    }
    return surface;
}

// A row of the dialogue's mask (MaskOfOnes) with the surfaces of its inside
// pixels taken in whole units of a binade [binade, 2 binade) of a running
// sum, for add_row_in_units: while such a sum stays within its binade,
// each addition rounds the value added to the sum's unit, 2^-52 binade, and
// adds it exactly, so that the row's values rounded to that unit, added up
// in any order as whole units, give the very sum of the additions one by
// one. Not usable when a value lies halfway between two units (its rounding
// then depends on the sum), is negative, not a number, or not below half the
// binade (less on rows of more than 4095 columns, whose units might
// otherwise add up beyond 2^64).
struct MaskRowInUnits {
    double binade = 0.0; // 0: nothing taken
    std::uint64_t units = 0;
    long long count = 0; // inside pixels
    bool usable = false;
};

MaskRowInUnits mask_row_in_units(const unsigned char* mask, const double* surfaces, int columns, double binade);

// The binade of a running sum, the power of two at or below it; 0 for a sum
// that is zero, negative, subnormal or not finite, added to one by one.
double binade_of(double sum);

// Adds `row` to `surface` and its pixels to `count` as the additions one by
// one would (add_inside_surfaces_of_row), when it was taken in the binade
// of `surface` and the sum stays within it; else false, and nothing changes.
bool add_row_in_units(double& surface, long long& count, const MaskRowInUnits& row);

// add_inside_surfaces_of_row for the dialogue's mask, the very same double:
// in whole units of the sum's binade when the row can be taken so.
double add_inside_surfaces_of_mask_row(const unsigned char* mask, const double* surfaces, int columns, double surface,
                                       long long& count);

#endif
