// The cells whose elevations the selected triangles need: the rule that
// decides which no-data cells stop a run and which are harmless.
#include "rows.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

namespace {

// The needed cells of a mask drawn as rows of '1' (inside) and '.', drawn the
// same way ('1' needed).
std::vector<std::string> needed_cells(const std::vector<std::string>& picture)
{
    // The picture must have at least one row, and its rows must be as long as the first, whose
    // length sets the width of every buffer below.
    const int lines = static_cast<int>(picture.size());
    const int columns = static_cast<int>(picture[0].size());
    const auto size = static_cast<std::size_t>(columns);
    std::vector<std::vector<unsigned char>> mask(picture.size(), std::vector<unsigned char>(size));
    for (int i = 0; i < lines; ++i)
        for (int j = 0; j < columns; ++j)
            mask[static_cast<std::size_t>(i)][static_cast<std::size_t>(j)] =
                picture[static_cast<std::size_t>(i)][static_cast<std::size_t>(j)] == '1' ? 1 : 0;
    std::vector<std::vector<unsigned char>> working(picture.size(), std::vector<unsigned char>(size));
    std::vector<std::vector<std::uint8_t>> selections(picture.size(), std::vector<std::uint8_t>(size));
    long long inside = 0;
    long long perimeter = 0;
    // Each pass finishes the whole raster before the next starts, since a row of triangles is
    // chosen from the working rows above and below it, and a row of needed cells from the
    // selections above and below it.
    for (int i = 0; i < lines; ++i) {
        const bool border = i == 0 || i == lines - 1;
        const auto at = static_cast<std::size_t>(i);
        // The first and last rows pass null for both neighbours, so mask[at - 1] is never formed
        // for row 0. The two totals are required by the call but not checked here.
        classify_row(border ? nullptr : mask[at - 1].data(), mask[at].data(), border ? nullptr : mask[at + 1].data(),
                     border, columns, working[at].data(), inside, perimeter);
    }
    for (int i = 0; i < lines; ++i) {
        const bool border = i == 0 || i == lines - 1;
        const auto at = static_cast<std::size_t>(i);
        selected_triangles_row(border ? nullptr : working[at - 1].data(), working[at].data(),
                               border ? nullptr : working[at + 1].data(), border, columns, selections[at].data());
    }
    std::vector<std::string> drawn;
    std::vector<unsigned char> marks(size);
    for (int i = 0; i < lines; ++i) {
        const auto at = static_cast<std::size_t>(i);
        // Here null stands only for the side that does not exist: row 0 still sees the selections
        // of row 1, because a triangle of row 1 can need a cell of row 0.
        needed_cells_row(i > 0 ? selections[at - 1].data() : nullptr, selections[at].data(),
                         i < lines - 1 ? selections[at + 1].data() : nullptr, columns, marks.data());
        std::string line;
        for (const unsigned char mark : marks)
            line += mark ? '1' : '.';
        drawn.push_back(line);
    }
    return drawn;
}

} // namespace

TEST(NeededCells, TrianglesOfInteriorAndPerimeterPixels)
{
    struct Case {
        const char* what;
        std::vector<std::string> mask;
        std::vector<std::string> needed;
    };
    // In the second case the centre has its four side neighbours inside and its corners outside.
    // Being interior it selects all eight triangles, which reach the corners, so the plus grows to
    // a full 3 x 3 block. In the line of the third case, the neighbours of a pixel lie on opposite
    // sides and no two are adjacent, so no triangle forms.
    const std::vector<Case> cases = {
        {"a block needs its own cells only",
         {".....", ".111.", ".111.", ".111.", "....."},
         {".....", ".111.", ".111.", ".111.", "....."}},
        {"an interior pixel needs its outside corner neighbours",
         {".....", "..1..", ".111.", "..1..", "....."},
         {".....", ".111.", ".111.", ".111.", "....."}},
        {"a lone pixel and a line select no triangle",
         {"......", ".1....", "......", "...111", "......"},
         {"......", "......", "......", "......", "......"}},
        {"border rows and columns are never computed",
         {"1111", "1..1", "1..1", "1111"},
         {"....", "....", "....", "...."}},
        {"a perimeter pixel needs the cells of its triangles",
         {".....", ".11..", ".11..", ".....", "....."},
         {".....", ".11..", ".11..", ".....", "....."}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(needed_cells(c.mask), c.needed) << c.what;
}

TEST(NeededCells, SelectionsAreTheTrianglesOfTheConfigurationCode)
{
    // Row 1 of a 3 x 4 working mask: pixel 1 perimeter with E, SE and S
    // inside (code 56: triangles E-SE and SE-S), pixel 2 interior.
    const unsigned char above[4] = {255, 255, 255, 255};
    const unsigned char here[4] = {255, 2, 1, 255};
    const unsigned char below[4] = {255, 1, 1, 255};
    // The 9s are a filler no expected result equals, so an entry the call leaves unwritten shows
    // up, including the zeros expected at both ends.
    std::uint8_t selections[4] = {9, 9, 9, 9};
    selected_triangles_row(above, here, below, false, 4, selections);
    EXPECT_EQ(selections[0], 0);
    // Code 56 is 8 + 16 + 32, bits 3, 4 and 5. The adjacent pairs 3-4 and 4-5 are both set, which
    // gives triangles 3 and 4, a value of 24.
    EXPECT_EQ(selections[1], (1u << 3) | (1u << 4));
    // An interior pixel gets all eight triangles from its own label, although the whole row above
    // it is outside.
    EXPECT_EQ(selections[2], 0xFF);
    EXPECT_EQ(selections[3], 0);
    // The array still holds 24 and 255 from the call above, so a border row has to write its zeros
    // rather than return early.
    selected_triangles_row(nullptr, here, nullptr, true, 4, selections);
    EXPECT_EQ(std::vector<int>(selections, selections + 4), (std::vector<int>{0, 0, 0, 0}));
}
