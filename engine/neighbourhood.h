// The neighbourhood of a pixel: the neighbour numbering, the configuration
// code and what each code selects (triangles and Dorvel weight).
#ifndef ORVANTIS_NEIGHBOURHOOD_H
#define ORVANTIS_NEIGHBOURHOOD_H

#include <array>
#include <cstddef>
#include <cstdint>

// ---------------------------------------------------------------------------
// Neighbourhood
//
//      NW(1)  N(2)  NE(4)        bit weights of the configuration code;
//      W(128)  .    E(8)         the order NW, N, NE, E, SE, S, SW, W runs
//      SW(64) S(32) SE(16)       once around the pixel (clockwise)
//
// Triangle t (0 to 7) joins the centre with the outer points of neighbours
// t and t + 1 (mod 8); of the two, the even one is a corner point and the
// odd one an edge midpoint.
// ---------------------------------------------------------------------------
struct Neighbour {
    int row;     // row offset
    int col;     // column offset
    int weight;  // bit weight in the configuration code
};

inline constexpr std::array<Neighbour, 8> neighbours{{
    {-1, -1, 1}, {-1, 0, 2}, {-1, 1, 4}, {0, 1, 8}, {1, 1, 16}, {1, 0, 32}, {1, -1, 64}, {0, -1, 128},
}};

// The eight triangles of a pixel over their sixteen sides: each spoke is
// shared by two neighbouring triangles, so every side is computed once and
// Heron's formula reads them from the side table.
//
// Points: 0 to 7 the outer points of neighbours 0 to 7 (the corners of the
// pixel's square at the even numbers, the midpoints of its sides at the odd
// ones), each at the elevation halfway to its neighbour; `centre_point` the
// pixel's centre. Spoke k (side k) runs from the centre to point k; rim k
// (side 8 + k) from point k to point k + 1 (mod 8). A spoke to a corner runs
// half a diagonal over the map, every other side half a pixel side.
inline constexpr std::uint8_t centre_point = 8;

struct Side {
    std::uint8_t from;  // a point, or the centre
    std::uint8_t to;    // a point
};

inline constexpr std::array<Side, 16> triangle_sides{{
    {8, 0}, {8, 1}, {8, 2}, {8, 3}, {8, 4}, {8, 5}, {8, 6}, {8, 7},  // spokes
    {0, 1}, {1, 2}, {2, 3}, {3, 4}, {4, 5}, {5, 6}, {6, 7}, {7, 0},  // rims
}};

// Whether a side runs half a diagonal over the map (a spoke to a corner).
constexpr bool runs_half_diagonal(const Side& side)
{
    return side.from == centre_point && neighbours[side.to].row != 0 && neighbours[side.to].col != 0;
}

// Triangle t joins the centre, point t and point t + 1: its corner spoke,
// its rim and its midpoint spoke, in the order Heron's formula takes them.
struct Triangle {
    std::uint8_t corner_spoke;
    std::uint8_t rim;
    std::uint8_t midpoint_spoke;
};

inline constexpr std::array<Triangle, 8> triangle_table{{
    {0, 8, 1}, {2, 9, 1}, {2, 10, 3}, {4, 11, 3}, {4, 12, 5}, {6, 13, 5}, {6, 14, 7}, {0, 15, 7},
}};

// What a configuration code selects: the triangles (bit t for triangle t) and
// the Dorvel weight. A code selects only when its inside neighbours form one
// single run of k = 2 to 7 consecutive neighbours: then the k - 1 triangles
// whose two neighbours are both inside, and the weight (k - 1) / 8.
struct Configuration {
    std::uint8_t triangles;
    double weight;
};

constexpr Configuration configuration_of(int code)
{
    int inside = 0;
    int runs = 0;
    std::uint8_t triangles = 0;
    for (int k = 0; k < 8; ++k) {
        const bool here = (code >> k) & 1;
        const bool before = (code >> ((k + 7) % 8)) & 1;
        const bool after = (code >> ((k + 1) % 8)) & 1;
        inside += here ? 1 : 0;
        runs += (here && !before) ? 1 : 0;
        if (here && after)
            triangles = static_cast<std::uint8_t>(triangles | (1u << k));
    }
    if (runs != 1 || inside < 2 || inside > 7)
        return {0, 0.0};
    return {triangles, (inside - 1) / 8.0};
}

inline constexpr std::array<Configuration, 256> configurations = [] {
    std::array<Configuration, 256> table{};
    for (int code = 0; code < 256; ++code)
        table[static_cast<std::size_t>(code)] = configuration_of(code);
    return table;
}();

// Classes of the working mask.
inline constexpr unsigned char outside_class = 255;
inline constexpr unsigned char interior_class = 1;
inline constexpr unsigned char perimeter_class = 2;

// Whether a neighbour (`neighbour`) lies in the area of the pixel
// (`centre`): the same label. A working mask (255 outside, any other class
// inside, as in the dialogue) is read by InsideOfWorkingMask instead.
struct SameLabel {
    template <typename Label>
    bool operator()(Label neighbour, Label centre) const
    {
        return neighbour == centre;
    }
};

struct InsideOfWorkingMask {
    bool operator()(unsigned char neighbour, unsigned char) const { return neighbour != outside_class; }
};

// Configuration code of pixel j of row `here`, between the rows `above` and
// `below`: the weights of its neighbours in its own area.
template <typename Label, typename SameArea = SameLabel>
int configuration_code(const Label* above, const Label* here, const Label* below, int j, SameArea same_area = {})
{
    const Label* const rows[3] = {above, here, below};
    const Label centre = here[j];
    int code = 0;
    for (const Neighbour& n : neighbours)
        if (same_area(rows[1 + n.row][j + n.col], centre))
            code += n.weight;
    return code;
}

// Interior pixels add all eight triangles.
inline constexpr std::uint8_t all_triangles = 0xFF;

#endif
