// Surface analysis: configuration codes, triangles, estimators and results.
//
// How the figures are known: the selecting codes and their triangles are the
// published table, copied here by hand; per-pixel surfaces come from closed
// forms (flat ground: an eighth of the pixel per triangle; a plane: the pixel
// area times sqrt(1 + gx^2 + gy^2)); the estimators from pixel counts.
#include "orvantis_gauge.h"
#include "neighbourhood.h"
#include "NRUTIL.h"
#include "program_run.h"
#include "transcript.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <map>
#include <string>
#include <vector>

using test_support::ProgramRun;
using test_support::run_program;
using test_support::ScratchFolder;
namespace tx = transcript;

namespace {

// Rounds to a fixed number of decimals, so that a surface computed through square roots can be
// compared with a closed form without its last bits mattering.
std::string decimals(double value, int digits)
{
    char buffer[64];
    std::snprintf(buffer, sizeof buffer, "%.*f", digits, value);
    return buffer;
}

// Lays out a run-state grid pair for surface_3D: elevations from `height`,
// working-mask values from `working`.
template <typename Height, typename Working>
std::string compute_surfaces(int lines, int columns, double pixel, Height height, Working working)
{
    // surface_3D takes its input from these run-state globals and leaves its surfaces in stab,
    // which the tests read after the call. Each call replaces the grids, so stab must be checked
    // before the next one.
    nb_lig = lines;
    nb_col = columns;
    dpix_size = pixel;
    // The allocators take columns first, while the grids are indexed by line first.
    dtab = dmatrice(nb_col, nb_lig);
    tab2 = ucmatrice(nb_col, nb_lig);
    for (int i = 0; i < lines; ++i)
        for (int j = 0; j < columns; ++j) {
            dtab[i][j] = height(i, j);
            tab2[i][j] = working(i, j);
        }
    // The printed text is returned for the test of the progress lines; the other tests drop it and
    // look at stab.
    testing::internal::CaptureStdout();
    surface_3D();
    std::fflush(stdout);
    return testing::internal::GetCapturedStdout();
}

// A working mask of one perimeter pixel at (2, 2) whose inside neighbours are `code`.
unsigned char around_centre(int i, int j, int code)
{
    // In the working mask 2 is a perimeter pixel, 1 an inside one and 255 an outside one. Code 3
    // thus puts 1 at the neighbours of weights 1 and 2 and 255 everywhere else, so only stab[2][2]
    // is of interest afterwards.
    if (i == 2 && j == 2)
        return 2;
    for (const Neighbour& n : neighbours)
        if (i == 2 + n.row && j == 2 + n.col)
            return (code & n.weight) ? 1 : 255;
    return 255;
}

} // namespace

TEST(Configuration, SelectingCodesAreThePublishedTable)
{
    // code: triangles (1 to 8), by run length and first neighbour of the run.
    const std::map<int, std::vector<int>> published = {
        {3, {1}}, {6, {2}}, {12, {3}}, {24, {4}}, {48, {5}}, {96, {6}}, {192, {7}}, {129, {8}},
        {7, {1, 2}}, {14, {2, 3}}, {28, {3, 4}}, {56, {4, 5}}, {112, {5, 6}}, {224, {6, 7}}, {193, {7, 8}},
        {131, {1, 8}},
        {15, {1, 2, 3}}, {30, {2, 3, 4}}, {60, {3, 4, 5}}, {120, {4, 5, 6}}, {240, {5, 6, 7}}, {225, {6, 7, 8}},
        {195, {1, 7, 8}}, {135, {1, 2, 8}},
        {31, {1, 2, 3, 4}}, {62, {2, 3, 4, 5}}, {124, {3, 4, 5, 6}}, {248, {4, 5, 6, 7}}, {241, {5, 6, 7, 8}},
        {227, {1, 6, 7, 8}}, {199, {1, 2, 7, 8}}, {143, {1, 2, 3, 8}},
        {63, {1, 2, 3, 4, 5}}, {126, {2, 3, 4, 5, 6}}, {252, {3, 4, 5, 6, 7}}, {249, {4, 5, 6, 7, 8}},
        {243, {1, 5, 6, 7, 8}}, {231, {1, 2, 6, 7, 8}}, {207, {1, 2, 3, 7, 8}}, {159, {1, 2, 3, 4, 8}},
        {127, {1, 2, 3, 4, 5, 6}}, {254, {2, 3, 4, 5, 6, 7}}, {253, {3, 4, 5, 6, 7, 8}}, {251, {1, 4, 5, 6, 7, 8}},
        {247, {1, 2, 5, 6, 7, 8}}, {239, {1, 2, 3, 6, 7, 8}}, {223, {1, 2, 3, 4, 7, 8}},
        {191, {1, 2, 3, 4, 5, 8}},
    };
    // Six run lengths, 2 to 7 neighbours, times eight starting points make 48. A code typed twice
    // would be dropped by the map without a word, and this count would show it.
    ASSERT_EQ(published.size(), 48u);
    for (int code = 0; code < 256; ++code) {
        const Configuration& selected = configurations[static_cast<std::size_t>(code)];
        const auto entry = published.find(code);
        // Codes off the table select nothing: 0, single neighbours, broken runs, and also 255,
        // where all eight neighbours are inside.
        if (entry == published.end()) {
            EXPECT_EQ(selected.triangles, 0) << "code " << code;
            EXPECT_EQ(selected.weight, 0.0) << "code " << code;
            continue;
        }
        // Triangle n of the table is bit n - 1. Code 131 has triangles 1 and 8, so bits 1 and 128
        // give 129, and its weight is 2 / 8 = 0.25. Eighths are exact in binary, so the weights
        // are compared exactly.
        unsigned expected = 0;
        for (const int triangle : entry->second)
            expected |= 1u << (triangle - 1);
        EXPECT_EQ(selected.triangles, expected) << "code " << code;
        EXPECT_EQ(selected.weight, static_cast<double>(entry->second.size()) / 8.0) << "code " << code;
    }
}

TEST(Configuration, CodesAroundABlockOfThreeByThree)
{
    // Rows 2 to 4, columns 2 to 4 inside a 7 by 7 working mask.
    std::vector<std::vector<unsigned char>> rows(7, std::vector<unsigned char>(7, 255));
    for (int i = 2; i <= 4; ++i)
        for (int j = 2; j <= 4; ++j)
            rows[static_cast<std::size_t>(i)][static_cast<std::size_t>(j)] = 1;
    // The code is computed from the rows above, at and below the pixel, so i must have a row on
    // both sides; the block lies well within the mask.
    const auto code = [&](int i, int j) {
        return configuration_code(rows[static_cast<std::size_t>(i - 1)].data(), rows[static_cast<std::size_t>(i)].data(),
                                  rows[static_cast<std::size_t>(i + 1)].data(), j);
    };
    // The weights double clockwise from 1 at the upper left neighbour. This corner has inside
    // neighbours to the right (8), lower right (16) and below (32), which make 56.
    EXPECT_EQ(code(2, 2), 56);  // upper left
    EXPECT_EQ(code(2, 4), 224); // upper right
    EXPECT_EQ(code(4, 4), 131); // lower right
    EXPECT_EQ(code(4, 2), 14);  // lower left
    EXPECT_EQ(code(2, 3), 248); // upper side
    EXPECT_EQ(code(3, 4), 227); // right side
    EXPECT_EQ(code(4, 3), 143); // lower side
    EXPECT_EQ(code(3, 2), 62);  // left side
    EXPECT_EQ(code(3, 3), 255);
}

TEST(Configuration, TriangleTJoinsTheCentreWithPointsTAndTPlusOneOverSharedSides)
{
    // A neighbour off the centre in both row and column lies on a diagonal, and the others face a
    // side. The two kinds alternate around the ring.
    const auto is_corner = [](std::size_t point) {
        return neighbours[point].row != 0 && neighbours[point].col != 0;
    };
    std::vector<int> uses(triangle_sides.size());
    for (std::size_t t = 0; t < triangle_table.size(); ++t) {
        // The ring closes here: triangle 7 joins points 7 and 0.
        const std::size_t next = (t + 1) % 8;
        // Exactly one of two successive points is a corner. For t = 1, point 1 is a midpoint and
        // point 2 the corner, so the corner spoke leads to 2 and the midpoint spoke to 1.
        const std::size_t corner = is_corner(t) ? t : next;
        const std::size_t midpoint = is_corner(t) ? next : t;
        const Triangle& triangle = triangle_table[t];
        const Side& corner_spoke = triangle_sides[triangle.corner_spoke];
        const Side& rim = triangle_sides[triangle.rim];
        const Side& midpoint_spoke = triangle_sides[triangle.midpoint_spoke];
        EXPECT_EQ(corner_spoke.from, centre_point) << "triangle " << t;
        EXPECT_EQ(corner_spoke.to, corner) << "triangle " << t;
        EXPECT_EQ(midpoint_spoke.from, centre_point) << "triangle " << t;
        EXPECT_EQ(midpoint_spoke.to, midpoint) << "triangle " << t;
        // The rim runs from t to the next point whichever of them is the corner, unlike the
        // spokes, which are told apart by kind.
        EXPECT_EQ(rim.from, t) << "triangle " << t;
        EXPECT_EQ(rim.to, next) << "triangle " << t;
        for (const std::uint8_t side : {triangle.corner_spoke, triangle.rim, triangle.midpoint_spoke})
            ++uses[side];
    }
    // Each spoke serves the two triangles on its sides, each rim one; only
    // spokes to corners run half a diagonal.
    for (std::size_t s = 0; s < triangle_sides.size(); ++s) {
        // Eight spokes used twice and eight rims used once account for the 24 sides of eight
        // triangles.
        const bool spoke = triangle_sides[s].from == centre_point;
        EXPECT_EQ(uses[s], spoke ? 2 : 1) << "side " << s;
        EXPECT_EQ(runs_half_diagonal(triangle_sides[s]), spoke && is_corner(triangle_sides[s].to)) << "side " << s;
    }
}

TEST(Surface3D, FlatGroundGivesAnEighthOfThePixelPerSelectedTriangle)
{
    // Level ground has no relief, so the height of 7 must not show in any figure: a pixel of side
    // 10 gives 100, and each triangle 12.5.
    const auto flat = [](int, int) { return 7.0; };
    compute_surfaces(5, 5, 10.0, flat, [](int, int) { return static_cast<unsigned char>(1); });
    EXPECT_EQ(decimals(stab[2][2], 6), "100.000000");
    for (int k = 2; k <= 7; ++k) {
        // A triangle needs two adjoining neighbours, so a run of k selects k - 1 triangles. For k
        // = 3 the code is 7, two triangles, 25. A run of 8 would be code 255, which selects none.
        const int run = (1 << k) - 1; // k neighbours from NW on
        compute_surfaces(5, 5, 10.0, flat, [run](int i, int j) { return around_centre(i, j, run); });
        EXPECT_EQ(decimals(stab[2][2], 6), decimals((k - 1) * 12.5, 6)) << "run of " << k;
    }
    // None of these codes holds two adjoining neighbours: 34 is 2 + 32, 136 is 8 + 128, and 85 is
    // the four corners, 1 + 4 + 16 + 64. Nothing is added, so zero is exact.
    for (const int no_run : {0, 2, 34, 136, 85}) {
        compute_surfaces(5, 5, 10.0, flat, [no_run](int i, int j) { return around_centre(i, j, no_run); });
        EXPECT_EQ(stab[2][2], 0.0) << "code " << no_run;
    }
}

TEST(Surface3D, InclinedPlanesAndASinglePeak)
{
    const auto inside = [](int, int) { return static_cast<unsigned char>(1); };
    // A rise of 10 per column of 10 is a gradient of 1, hence 100 times sqrt(2).
    compute_surfaces(5, 5, 10.0, [](int, int j) { return 10.0 * j; }, inside);
    EXPECT_EQ(decimals(stab[2][2], 7), "141.4213562");
    // Gradients 1 and 0.5 give sqrt(1 + 1 + 0.25) = 1.5, so 150.
    compute_surfaces(5, 5, 10.0, [](int i, int j) { return 10.0 * j + 5.0 * i; }, inside);
    EXPECT_EQ(decimals(stab[2][2], 7), "150.0000000");
    // The figure is that of a rim at half height, 5 below the centre and 5 away from it: each
    // triangle slopes by 1 and measures 12.5 times sqrt(2), which makes the same total as the
    // first plane.
    const auto peak = [](int i, int j) { return (i == 2 && j == 2) ? 10.0 : 0.0; };
    compute_surfaces(5, 5, 10.0, peak, inside);
    EXPECT_EQ(decimals(stab[2][2], 7), "141.4213562");
    // Code 3 selects triangle 1 alone.
    compute_surfaces(5, 5, 10.0, peak, [](int i, int j) { return around_centre(i, j, 3); });
    // One triangle of the eight: 141.4213562 / 8.
    EXPECT_EQ(decimals(stab[2][2], 7), "17.6776695");
}

TEST(Surface3D, BorderAndOutsidePixelsKeepZero)
{
    compute_surfaces(4, 5, 10.0, [](int i, int j) { return 1.0 * i * j; },
                     [](int i, int) { return static_cast<unsigned char>(i == 2 ? 255 : 1); });
    for (int i = 0; i < 4; ++i)
        for (int j = 0; j < 5; ++j) {
            const bool processed = i == 1 && j >= 1 && j <= 3;
            EXPECT_EQ(stab[i][j] != 0.0, processed) << i << "," << j;
        }
}

TEST(Surface3D, ProgressLinesFollowTheRowsEvenWithoutPixelsToProcess)
{
    // The carriage return leaves the cursor on the same line, so each progress line is written
    // over the last one.
    const auto line = [](int i) { return "\tline " + std::to_string(i) + "                   \r"; };
    // Two columns are both border, so no pixel is processed and only the walk over the rows shows.
    // Row 100 is reported when it is not the last one: with 101 rows it is the lower border and
    // nothing is said, with 102 it is an inner row.
    const std::vector<std::pair<int, std::string>> cases = {
        {250, "\n\n" + line(100) + line(200)}, {101, "\n\n"}, {102, "\n\n" + line(100)}};
    for (const auto& [rows, expected] : cases) {
        const std::string output =
            compute_surfaces(rows, 2, 1.0, [](int, int) { return 0.0; }, [](int, int) { return static_cast<unsigned char>(1); });
        EXPECT_EQ(output, expected) << rows;
        for (int i = 0; i < rows; ++i)
            EXPECT_EQ(stab[i][0] + stab[i][1], 0.0);
    }
}

// --- Whole runs: estimators, 3-D total and index on small fixtures ---------

namespace {

// The figures expected of one mask. The surfaces are counted in pixels, so the test multiplies
// them by the area of a pixel before comparing.
struct Fixture {
    const char* name;
    int columns;
    int lines;
    std::string mask;
    int total;
    int perimeter;
    double pratt;  // in pixels
    double dorvel; // in pixels
};

// Writes a level DEM and its mask under images/f, then runs the program with its answers as input,
// one per line. The names in the answers go without the ".asc" of the files, and must change
// together with the paths written here.
ProgramRun run_on_flat_dem(const ScratchFolder& folder, int columns, int lines, const std::string& pixel,
                           const std::string& mask)
{
    folder.write("images/f/dem.asc", tx::ascii_grid(columns, lines, pixel, tx::uniform_values(columns, lines, "3.5")));
    folder.write("images/f/zone.asc", tx::ascii_grid(columns, lines, pixel, mask));
    return run_program(folder, "f\ndem\n0\nzone\n2\n");
}

} // namespace

TEST(Estimators, SmallMasksOnFlatGround)
{
    // Pratt's surface counts a perimeter pixel as a half, Dorvel's by its selected triangles. In
    // the first block 14 pixels count whole and 4 on its lower side, off the border, have code
    // 143: four triangles, a half each, so both give 14 + 2 = 16. Pixels on the image's border are
    // never perimeter, so a mask of ones has none. In the thin shapes no two adjoining neighbours
    // are inside, and Dorvel's surface is 0.
    const std::vector<Fixture> fixtures = {
        {"block 3 by 6 at the top of 6 columns", 6, 5,
         "1 1 1 1 1 1\n1 1 1 1 1 1\n1 1 1 1 1 1\n0 0 0 0 0 0\n0 0 0 0 0 0\n", 18, 4, 16, 16},
        {"isolated pixel", 5, 5, "0 0 0 0 0\n0 0 0 0 0\n0 0 1 0 0\n0 0 0 0 0\n0 0 0 0 0\n", 1, 1, 0.5, 0},
        {"line of four", 6, 3, "0 0 0 0 0 0\n0 1 1 1 1 0\n0 0 0 0 0 0\n", 4, 4, 2, 0},
        {"one everywhere", 4, 3, tx::uniform_values(4, 3, "1"), 12, 0, 12, 12},
        {"corridor N-S", 5, 5, "0 0 0 0 0\n0 0 1 0 0\n0 0 1 0 0\n0 0 1 0 0\n0 0 0 0 0\n", 3, 3, 1.5, 0},
    };
    for (const Fixture& f : fixtures) {
        // A new folder for each mask, so that no report of an earlier run can be read by mistake.
        ScratchFolder folder;
        const ProgramRun run = run_on_flat_dem(folder, f.columns, f.lines, "2", f.mask);
        ASSERT_EQ(run.exit_code, 0) << f.name;
        EXPECT_NE(run.transcript.find(tx::counts(f.total, f.perimeter)), std::string::npos) << f.name;
        // The pixel's side is 2, so each pixel counts 4 m2: the block's 16 pixels become 64.
        const std::string lines = "\n\n\tClassic calculation (pix*surf_pix) = " + tx::in_units(f.total * 4.0)
                                + "\tSurface (Pratt formula)  = " + tx::in_units(f.pratt * 4.0)
                                + "\tSurface (Dorvel formula) = " + tx::in_units(f.dorvel * 4.0);
        EXPECT_NE(run.transcript.find(lines), std::string::npos) << f.name << run.transcript;
        // The index is relative to the Dorvel surface; where that is 0 the transcript and the
        // report say so in words instead of giving a number.
        if (f.dorvel == 0.0) {
            EXPECT_NE(run.transcript.find("\n\n\t\tIndex = undefined (the Dorvel surface is 0) "), std::string::npos);
            const std::string report = folder.read("images/f/dem_surf_info.txt");
            // The report ends without a line break, so the text from the last break on is its
            // whole last line.
            EXPECT_EQ(report.substr(report.rfind('\n')), "\n\tRoughness Index = undefined (the Dorvel surface is 0) ");
        }
    }
}

TEST(Estimators, FlatGroundOffTheBorderHasIndexZeroAndTheBorderAddsNoRelief)
{
    ScratchFolder folder;
    // No inside pixel touches the image's border, so each one has its relief computed. On level
    // ground the total then equals the Dorvel surface, and the index is 0.
    const std::string mask = "0 0 0 0 0 0\n0 1 1 1 0 0\n0 1 1 1 1 0\n0 1 1 1 1 0\n0 0 0 0 0 0\n";
    ProgramRun run = run_on_flat_dem(folder, 6, 5, "10", mask);
    ASSERT_EQ(run.exit_code, 0);
    EXPECT_NE(run.transcript.find("\n\n\t\tIndex = 0.000000 "), std::string::npos);

    // All inside on a 4 by 4 grid: 16 pixels count, only the 4 inner ones have relief.
    run = run_on_flat_dem(folder, 4, 4, "10", tx::uniform_values(4, 4, "1"));
    // The Dorvel surface is 16 pixels of 100, 1600, and the relief covers 4 of them, 400. The
    // index is 400 / 1600 - 1, or -75 %.
    EXPECT_NE(run.transcript.find("\n\t\tTridimensional surface : 400.000000 \n\n\t\tIndex = -75.000000 "),
              std::string::npos);
}

TEST(Estimators, ReportIsEighteenLinesWithoutFinalLineBreak)
{
    ScratchFolder folder;
    // A side of 2500 makes 6250000 m2 per pixel, so the sum over 16 pixels comes out whole in each
    // of the three units.
    folder.write("images/f/dem.asc", tx::ascii_grid(4, 4, "2500", "1 2 3 4\n2 3 4 5\n3 4 5 6\n4 5 6 7\n"));
    folder.write("images/f/zone.asc", tx::ascii_grid(4, 4, "2500", tx::uniform_values(4, 4, "1")));
    const ProgramRun run = run_program(folder, "f\ndem\n0\nzone\n2\n");
    ASSERT_EQ(run.exit_code, 0);
    const std::string report = folder.read("images/f/dem_surf_info.txt");
    // Seventeen breaks separate eighteen lines, the last of which ends in a blank.
    EXPECT_EQ(std::count(report.begin(), report.end(), '\n'), 17);
    EXPECT_EQ(report.back(), ' ');
    // 16 pixels of 2500 m: 100 km2, 10000 ha.
    EXPECT_NE(report.find("Classic calculation (pix*surf_pix) = 100000000.000000 m2 = 100.000000 km2 = "
                          "10000.000000 ha\n"),
              std::string::npos);
}
