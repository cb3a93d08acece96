// The fast paths give the figures of the plain ones.
//
// - The surface pass (vectorised, rows shared out over threads) against a
//   scalar reference written from the definition of the eight triangles,
//   every element of stab bit for bit, on random DEMs and random masks; the
//   working mask, the Dorvel sum and the 3-D total against plain scans.
// - A whole run with one worker thread and with several: the same
//   transcript, progress lines included, the same report, the same stab.
// - The ASCII reader in blocks shared out over threads: the doubles of
//   strtod across its pieces and blocks, and, when a file breaks the format,
//   the progress lines and the message of a reading word by word.
// - The scan-order sum of the surfaces in whole units of its binade: the
//   double of the additions one by one, on rows made to break it.
#include "dialogue_passes.h"
#include "fixture_builders.h"
#include "WORKERS.h"
#include "NRUTIL.h"
#include "program_run.h"
#include "rows.h"
#include "transcript.h"

#include <gtest/gtest.h>
#include <sys/mman.h>
#include <unistd.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <random>
#include <set>
#include <string>
#include <vector>

using test_support::ProgramRun;
using test_support::run_program;
using test_support::ScratchFolder;
namespace tx = transcript;

namespace {

// A grid of the tests, element (i, j) at row i, column j.
template <typename T>
struct Plane {
    // The cells lie in one block, row after row, so they can be copied or written out in scan
    // order without going through the indices.
    int lines = 0;
    int columns = 0;
    std::vector<T> cells;

    // Both sizes are widened before they are multiplied, so a large grid does not overflow an int.
    Plane(int lines_, int columns_, T value)
        : lines(lines_), columns(columns_),
          cells(static_cast<std::size_t>(lines_) * static_cast<std::size_t>(columns_), value)
    {
    }
    // The indices are not checked: callers have to keep them within the grid, which is why the
    // neighbour loops leave out the outer rows and columns.
    T& operator()(int i, int j) { return cells[index(i, j)]; }
    const T& operator()(int i, int j) const { return cells[index(i, j)]; }

private:
    std::size_t index(int i, int j) const
    {
        // With 10 columns, element (2, 3) is cell 2 * 10 + 3 = 23.
        return static_cast<std::size_t>(i) * static_cast<std::size_t>(columns) + static_cast<std::size_t>(j);
    }
};
using Grid = Plane<double>;
using Mask = Plane<unsigned char>;

// --- Reference: the definitions, written out plainly -----------------------

// Working mask: 255 outside, 1 inside, then the perimeter rule on rows and
// columns 1 to n - 2 (an inside pixel with an edge-neighbour, N, E, S, W, at 255).
Mask reference_working_mask(const Mask& mask)
{
    // Starts as all outside, so mask values other than 1, such as 0, 2 or 255, end up as 255
    // without a case of their own.
    Mask working(mask.lines, mask.columns, 255);
    for (int i = 0; i < mask.lines; ++i)
        for (int j = 0; j < mask.columns; ++j)
            if (mask(i, j) == 1)
                working(i, j) = 1;
    // Inside pixels on the outer border keep the value 1, even beside an outside pixel, as they
    // have no full set of neighbours.
    for (int i = 1; i < mask.lines - 1; ++i)
        for (int j = 1; j < mask.columns - 1; ++j) {
            if (working(i, j) != 1)
                continue;
            // Only neighbours at 255 count, and this loop turns 1 into 2 but does not write 255.
            // Changing the mask in place therefore gives the same result in whatever order the
            // pixels are visited. In a 3 x 3 block with 255 around it, the centre stays 1 and the
            // other eight become 2.
            const int ico = (working(i - 1, j) == 255) + (working(i, j + 1) == 255) + (working(i + 1, j) == 255)
                          + (working(i, j - 1) == 255);
            if (ico >= 1)
                working(i, j) = 2;
        }
    return working;
}

// Neighbours in the order NW, N, NE, E, SE, S, SW, W.
constexpr int row_offset[8] = {-1, -1, -1, 0, 1, 1, 1, 0};
// Read together with row_offset: index 2 is (-1, 1), the north-east. Even indices are the diagonal
// neighbours, odd ones the edge neighbours; the surface formulas below rely on this.
constexpr int column_offset[8] = {-1, 0, 1, 1, 1, 0, -1, -1};

// Which neighbours of pixel (i, j) are inside the working mask.
void inside_neighbours(const Mask& working, int i, int j, bool inside[8])
{
    // The pixel must not lie on the outer border, or the offsets would leave the grid. Both 1 and
    // 2 count as inside.
    for (int k = 0; k < 8; ++k)
        inside[k] = working(i + row_offset[k], j + column_offset[k]) != 255;
}

// The triangles (0 to 7) that a perimeter pixel's inside neighbours select:
// one single run of 2 to 7 consecutive inside neighbours selects the
// triangles between consecutive members of the run; anything else, none.
std::vector<int> selected_triangles(const bool inside[8])
{
    // A run is counted where it starts, that is, at an inside neighbour whose predecessor is
    // outside. (k + 7) % 8 is the predecessor round the circle, so a run across north-west is
    // still one run.
    int count = 0;
    int runs = 0;
    for (int k = 0; k < 8; ++k) {
        count += inside[k] ? 1 : 0;
        runs += (inside[k] && !inside[(k + 7) % 8]) ? 1 : 0;
    }
    std::vector<int> triangles;
    // A single neighbour spans no triangle. With all eight inside, no run has a start and the
    // count of runs is 0, which also ends here.
    if (runs != 1 || count < 2 || count > 7)
        return triangles;
    // A run of n neighbours gives n - 1 triangles. With 7, 0 and 1 inside, the result is 0 and 7:
    // ascending numbers, not the order round the pixel. The sum of the areas depends on that order
    // in its last bits.
    for (int t = 0; t < 8; ++t)
        if (inside[t] && inside[(t + 1) % 8])
            triangles.push_back(t);
    return triangles;
}

double square(double x)
{
    return std::pow(x, 2.0);
}

// Sides 3, 4 and 5 give sa = 6 and an area of sqrt(3 * 6 * 2 * 1) = 6. The order of the factors is
// part of the reference: another order may round differently, and the results are compared bit for
// bit.
double heron(double base, double aside, double bside)
{
    const double sa = (base + aside + bside) * 0.5;
    return std::sqrt((sa - base) * sa * (sa - aside) * (sa - bside));
}

// stab as defined: per processed pixel, A1 to A8, the sides, Heron, the
// selected triangles summed in ascending order from 0.0.
Grid reference_surfaces(const Grid& dem, const Mask& working, double pixel)
{
    // The triangles reach halfway to the neighbours: for a pixel of 10, 5 along the edges and
    // about 7.07 along the diagonals.
    const double tr = pixel * 0.5;
    const double dg = std::sqrt(2.0) * tr;
    // Outside pixels and the outer border are skipped below and keep this 0.0.
    Grid surfaces(dem.lines, dem.columns, 0.0);
    for (int i = 1; i < dem.lines - 1; ++i)
        for (int j = 1; j < dem.columns - 1; ++j) {
            if (working(i, j) == 255)
                continue;
            const double alt_center = dem(i, j);
            double A[8];
            // Half the difference in height, to match the half distances: the corners lie at the
            // midpoints between the centre and its neighbours.
            for (int k = 0; k < 8; ++k)
                A[k] = (dem(i + row_offset[k], j + column_offset[k]) - alt_center) * 0.5;
            bool inside[8];
            inside_neighbours(working, i, j, inside);
            // The value 1 takes all eight triangles; a perimeter pixel, 2, takes only those that
            // its neighbours select, possibly none.
            std::vector<int> triangles = {0, 1, 2, 3, 4, 5, 6, 7};
            if (working(i, j) == 2)
                triangles = selected_triangles(inside);
            // The bases run to the diagonal neighbours (even indices) over the distance dg, the
            // bsides to the edge neighbours (odd indices) over tr.
            const double base1 = std::sqrt(square(A[0]) + square(dg));
            const double base2 = std::sqrt(square(A[2]) + square(dg));
            const double base4 = std::sqrt(square(A[4]) + square(dg));
            const double base6 = std::sqrt(square(A[6]) + square(dg));
            const double bside1 = std::sqrt(square(A[1]) + square(tr));
            const double bside3 = std::sqrt(square(A[3]) + square(tr));
            const double bside5 = std::sqrt(square(A[5]) + square(tr));
            const double bside7 = std::sqrt(square(A[7]) + square(tr));
            // Height differences along the third side, between neighbours k and k + 1. The sign
            // varies from entry to entry but disappears in the square.
            const double a[8] = {A[0] - A[1], A[2] - A[1], A[3] - A[2], A[4] - A[3],
                                 A[5] - A[4], A[6] - A[5], A[7] - A[6], A[0] - A[7]};
            double aside[8];
            for (int k = 0; k < 8; ++k)
                aside[k] = std::sqrt(square(a[k]) + square(tr));
            // Triangles next to each other share a side: 1 and 2 share base2, 7 and 0 share base1.
            // On flat ground with a pixel of 10, each triangle has the area 12.5 and the eight add
            // up to 100, the area of the pixel.
            const double base[8] = {base1, base2, base2, base4, base4, base6, base6, base1};
            const double bside[8] = {bside1, bside1, bside3, bside3, bside5, bside5, bside7, bside7};
            double SH_pix = 0.0;
            for (const int t : triangles) {
                const auto at = static_cast<std::size_t>(t);
                SH_pix += heron(base[at], aside[at], bside[at]);
            }
            surfaces(i, j) = SH_pix;
        }
    return surfaces;
}

// --- The program's passes on the run state ----------------------------------

void load_run_state(const Grid& dem, const Mask& mask, double pixel)
{
    // Fills the global grids that the passes work on. Every call has to be paired with
    // release_run_state() before the next one.
    test_fixtures::load_dialogue_grids(dem.lines, dem.columns, pixel, dem, mask);
}

void release_run_state()
{
    test_fixtures::release_dialogue_grids();
}

// Comparing bits is stricter than ==: it tells -0.0 from 0.0, and it lets equal NaNs compare
// equal.
std::uint64_t bits(double value)
{
    return std::bit_cast<std::uint64_t>(value);
}

// Terrain of many kinds at once: smooth slopes, noise at every decimal,
// cliffs, flat patches, and elevations below zero.
Grid random_dem(std::mt19937_64& random, int lines, int columns)
{
    std::uniform_real_distribution<double> noise(-3.0, 3.0);
    std::uniform_real_distribution<double> cliff(-800.0, 800.0);
    // Of the ten kinds, 0 adds a cliff, 1 sets a flat 250 and 2 turns the height negative, 300
    // becoming -100. The other seven leave the slope with its noise, so about 70 percent of the
    // cells are ordinary terrain.
    std::uniform_int_distribution<int> kind(0, 9);
    Grid dem(lines, columns, 0.0);
    for (int i = 0; i < lines; ++i)
        for (int j = 0; j < columns; ++j) {
            const int k = kind(random);
            double& z = dem(i, j);
            // The noise is rounded to two decimals, while the slope's multiples of 4.1 and 2.7
            // have no exact binary form, so the sums exercise rounding.
            z = 300.0 + 4.1 * i - 2.7 * j + std::round(noise(random) * 100.0) / 100.0;
            if (k == 0)
                z += cliff(random);
            else if (k == 1)
                z = 250.0;
            else if (k == 2)
                z = -z / 3.0;
        }
    return dem;
}

// Masks of many densities, in blobs and speckle, with other values than 1 outside.
Mask random_mask(std::mt19937_64& random, int lines, int columns, double density)
{
    std::bernoulli_distribution inside(density);
    // One value in four becomes 255, the others 0, 2 or 4. None gives 1, so an outside pixel
    // cannot turn into an inside one.
    std::uniform_int_distribution<int> outside_value(0, 3);
    Mask mask(lines, columns, 0);
    for (int i = 0; i < lines; ++i)
        for (int j = 0; j < columns; ++j) {
            // Blocks of 5 rows by 7 columns; two of every three along a row or column of blocks
            // count as blob.
            const bool blob = ((i / 5) + (j / 7)) % 3 != 0;
            // With a density of 0.8, a pixel is inside with probability 0.96 in a blob and 0.84
            // elsewhere. The second draw happens only when the first comparison fails, so the
            // number of draws varies, but a fixed seed still gives the same mask on each run.
            const bool in = inside(random) == blob || inside(random);
            const int other = outside_value(random);
            mask(i, j) = in ? 1 : static_cast<unsigned char>(other == 3 ? 255 : other * 2);
        }
    return mask;
}

} // namespace

TEST(SurfaceExactness, FastPassMatchesTheReferenceBitForBit)
{
    struct Case {
        int lines;
        int columns;
        double pixel;
        double density;
    };
    const std::vector<Case> cases = {
        {3, 3, 10.0, 0.9},    {4, 7, 2.5, 0.6},     {17, 33, 25.0, 0.5},  {64, 129, 7.5, 0.8},
        {250, 37, 90.0, 0.3}, {120, 300, 0.25, 0.7}, {9, 1000, 1.0, 0.95}, {40, 41, 30.0, 0.5},
        {60, 700, 2.0, 0.8}, // rows wide enough for the workers to take them in units
    };
    std::mt19937_64 random(20190501);
    std::set<int> codes_seen;
    for (const Case& c : cases) {
        const Grid dem = random_dem(random, c.lines, c.columns);
        const Mask mask = random_mask(random, c.lines, c.columns, c.density);
        const Mask working = reference_working_mask(mask);
        const Grid expected = reference_surfaces(dem, working, c.pixel);
        for (int i = 1; i < c.lines - 1; ++i)
            for (int j = 1; j < c.columns - 1; ++j)
                if (working(i, j) == 2) {
                    bool inside[8];
                    inside_neighbours(working, i, j, inside);
                    int code = 0;
                    for (int k = 0; k < 8; ++k)
                        code |= inside[k] ? 1 << k : 0;
                    codes_seen.insert(code);
                }
        for (const int workers : {1, 3, 8, 0}) {
            // 0: eight workers that take every row in units, whether or not the adding falls behind them.
            set_worker_count(workers == 0 ? 8 : workers);
            take_every_row_in_units(workers == 0);
            load_run_state(dem, mask, c.pixel);
            int total = 0;
            int perimeter = 0;
            classification_pass(total, perimeter);
            testing::internal::CaptureStdout();
            surface_3D();
            testing::internal::GetCapturedStdout();
            take_every_row_in_units(false);
            int mismatches = 0;
            for (int i = 0; i < c.lines; ++i)
                for (int j = 0; j < c.columns; ++j) {
                    ASSERT_EQ(tab2[i][j], working(i, j)) << i << "," << j;
                    if (bits(stab[i][j]) != bits(expected(i, j)) && ++mismatches <= 5)
                        ADD_FAILURE() << c.lines << "x" << c.columns << " workers " << workers << " pixel " << i
                                      << "," << j << ": " << stab[i][j] << " instead of " << expected(i, j);
                }
            EXPECT_EQ(mismatches, 0);

            // The Dorvel sum and the 3-D total against plain scans in scan order.
            double suma_perim = 0.0;
            double surf = 0.0;
            int inside_pixels = 0;
            for (int i = 0; i < c.lines; ++i)
                for (int j = 0; j < c.columns; ++j) {
                    if (working(i, j) == 2) {
                        bool inside[8];
                        inside_neighbours(working, i, j, inside);
                        const auto triangles = selected_triangles(inside);
                        if (!triangles.empty())
                            suma_perim += static_cast<double>(triangles.size()) / 8.0;
                    }
                    if (mask(i, j) == 1) {
                        surf += expected(i, j);
                        ++inside_pixels;
                    }
                }
            EXPECT_EQ(bits(dorvel_pass()), bits(suma_perim));
            long long pass_pixels = 0;
            EXPECT_EQ(bits(surface_pass_sum(pass_pixels)), bits(surf)) << c.lines << "x" << c.columns << " workers " << workers;
            EXPECT_EQ(pass_pixels, inside_pixels);
            int nb_pix = 0;
            EXPECT_EQ(bits(inside_surface_sum(nb_pix)), bits(surf));
            EXPECT_EQ(nb_pix, inside_pixels);
            EXPECT_EQ(total, inside_pixels);
            release_run_state();
        }
    }
    set_worker_count(0);
    // The random masks reach nearly every configuration code a perimeter pixel can have.
    EXPECT_GE(codes_seen.size(), 200u);
}

// With a pixel of 0 the triangles have no width. Their area is zero in theory, but rounding can
// make the product under Heron's root slightly negative, which gives NaN. The fast pass has to
// reproduce this as well.
TEST(SurfaceExactness, ZeroPixelSizeGivesTheSameUndefinedSurfaces)
{
    std::mt19937_64 random(7);
    const Grid dem = random_dem(random, 30, 40);
    const Mask mask = random_mask(random, 30, 40, 0.7);
    const Grid expected = reference_surfaces(dem, reference_working_mask(mask), 0.0);
    for (const int workers : {1, 4}) {
        set_worker_count(workers);
        load_run_state(dem, mask, 0.0);
        int total = 0;
        int perimeter = 0;
        classification_pass(total, perimeter);
        testing::internal::CaptureStdout();
        surface_3D();
        testing::internal::GetCapturedStdout();
        for (int i = 0; i < 30; ++i)
            for (int j = 0; j < 40; ++j) {
                const double want = expected(i, j);
                // Two NaNs may differ in sign or payload according to the instructions that made
                // them, so any NaN matches any other; ordinary values still have to agree bit for
                // bit.
                EXPECT_TRUE(bits(stab[i][j]) == bits(want) || (std::isnan(stab[i][j]) && std::isnan(want)))
                    << i << "," << j << ": " << stab[i][j] << " instead of " << want;
            }
        release_run_state();
    }
    set_worker_count(0);
}

// --- Whole runs with one worker thread and with several ----------------------

namespace {

template <typename T>
std::string ascii_text(const Plane<T>& values, int decimals, double pixel)
{
    // std::to_string writes six decimals: a pixel of 12.5 appears as 12.500000.
    std::string text = "ncols " + std::to_string(values.columns) + "\nnrows " + std::to_string(values.lines)
                     + "\nxllcorner 0\nyllcorner 0\ncellsize " + std::to_string(pixel) + "\nNODATA_value -9999\n";
    char buffer[48];
    for (int i = 0; i < values.lines; ++i) {
        for (int j = 0; j < values.columns; ++j) {
            // The format puts a blank before each value but the first in a row. The conversion to
            // double lets mask bytes print as numbers, 255 and not a character.
            std::snprintf(buffer, sizeof buffer, j ? " %.*f" : "%.*f", decimals, static_cast<double>(values(i, j)));
            text += buffer;
        }
        text += '\n';
    }
    return text;
}

// The surfaces are kept as bit patterns, so comparing two runs is exact and holds for NaN as well.
struct InProcessRun {
    std::string transcript;
    std::string report;
    std::vector<std::uint64_t> surfaces;
};

// The whole program in this process, in `folder`, with `dialogue` on standard input.
InProcessRun run_here(const ScratchFolder& folder, const std::string& dialogue, const std::string& report)
{
    // Written before the current folder changes. The program finds its images below the current
    // folder, and freopen takes the dialogue from there too.
    folder.write("dialogue.txt", dialogue);
    const std::filesystem::path before = std::filesystem::current_path();
    std::filesystem::current_path(folder.root());
    EXPECT_NE(std::freopen("dialogue.txt", "r", stdin), nullptr);
    testing::internal::CaptureStdout();
    // opening() takes place before treatment(), both on the global run state, which still holds
    // the grids after they return.
    opening();
    treatment();
    // What is still in the stream's buffer has to reach the capture before it ends.
    std::fflush(stdout);
    InProcessRun run;
    run.transcript = testing::internal::GetCapturedStdout();
    // Leaves the dialogue file, so a later test that reads standard input meets its end at once
    // and not leftover answers.
    EXPECT_NE(std::freopen("/dev/null", "r", stdin), nullptr);
    std::filesystem::current_path(before);
    run.report = folder.read(report);
    // The grids are global and the next run replaces them, so the surfaces are copied out now.
    for (int i = 0; i < nb_lig; ++i)
        for (int j = 0; j < nb_col; ++j)
            run.surfaces.push_back(bits(stab[i][j]));
    return run;
}

} // namespace

TEST(WorkerThreads, OneWorkerAndManyGiveTheSameRunByteForByte)
{
    std::mt19937_64 random(31);
    // More than 300 rows, so the progress lines for 100, 200 and 300 appear and their order can be
    // checked when several threads share the rows.
    const int lines = 321;
    const int columns = 230;
    const Grid dem = random_dem(random, lines, columns);
    const Mask mask = random_mask(random, lines, columns, 0.6);
    ScratchFolder folder;
    // The text has two decimals, so the program reads slightly different elevations from those in
    // `dem`. That does no harm here: runs are compared with each other and not with the grid in
    // memory.
    folder.write("images/t/dem.asc", ascii_text(dem, 2, 12.5));
    folder.write("images/t/zone.asc", ascii_text(mask, 0, 12.5));
    const std::string dialogue = "t\ndem\n0\nzone\n2\n\n";
    const std::string report = "images/t/dem_surf_info.txt";

    set_worker_count(1);
    // Each run writes the same report name, so run_here reads the text back before the next one
    // replaces it.
    const InProcessRun alone = run_here(folder, dialogue, report);
    // The progress lines of the reader (rows 100 to 300) and of the surface pass (100 to 300).
    std::string lines_100_to_300;
    for (const int row : {100, 200, 300})
        lines_100_to_300 += "\tline " + std::to_string(row) + "                   \r";
    // The lines are looked for together with the text on both sides, so a missing, repeated or
    // misplaced one breaks the match.
    EXPECT_NE(alone.transcript.find(tx::format_menu + "\n" + lines_100_to_300 + tx::dem_size(lines, columns)),
              std::string::npos);
    EXPECT_NE(alone.transcript.find(" \n\n" + lines_100_to_300 + "\n\n\tBidimensional Surface : "), std::string::npos);
    for (const int workers : {2, 3, 8, 16}) {
        set_worker_count(workers);
        const InProcessRun shared = run_here(folder, dialogue, report);
        EXPECT_EQ(shared.transcript, alone.transcript) << workers << " workers";
        EXPECT_EQ(shared.report, alone.report) << workers << " workers";
        // Compared as a whole: a failure does not print 321 x 230 = 73,830 numbers.
        EXPECT_TRUE(shared.surfaces == alone.surfaces) << workers << " workers";
    }
    set_worker_count(0);

    // The program itself, with one worker per hardware thread.
    const ProgramRun program = run_program(folder, dialogue);
    EXPECT_EQ(program.exit_code, 0);
    EXPECT_EQ(program.transcript, alone.transcript);
    EXPECT_EQ(folder.read(report), alone.report);
}

TEST(WorkerThreads, RawDemsInBlocksGiveTheRunOfOneWorker)
{
    // 1900 x 1500 samples: more than one block of the raw reader at 16 and at 32 bits.
    const int lines = 1900;
    // 2,850,000 samples make 5.7 MB at 16 bits and 11.4 MB at 32.
    const int columns = 1500;
    std::mt19937_64 random(47);
    // Narrower than the extremes set below, 1234 and 65432, so the minimum and maximum of the file
    // are known in advance.
    std::uniform_int_distribution<int> sample(2000, 60000);
    std::vector<int> samples(static_cast<std::size_t>(lines) * columns);
    for (int& value : samples)
        value = sample(random);
    // The extremes in the last rows, which the last block alone reads.
    samples[static_cast<std::size_t>(1880) * columns + 7] = 1234;
    samples[static_cast<std::size_t>(1899) * columns + 1499] = 65432;
    const Mask mask = random_mask(random, lines, columns, 0.7);
    std::string raw_mask(mask.cells.begin(), mask.cells.end());
    // The offset is taken off before the bytes are cut. 1234 - 40000 = -38766 is 0xFFFF6892 in
    // two's complement and is written as 92 68 FF FF.
    const auto little_endian = [&](int bytes, int offset) {
        std::string text;
        text.reserve(samples.size() * static_cast<std::size_t>(bytes));
        for (const int value : samples)
            for (int k = 0; k < bytes; ++k)
                text += static_cast<char>(static_cast<unsigned>(value - offset) >> (8 * k) & 0xFFu);
        return text;
    };
    ScratchFolder folder;
    const std::string size = std::to_string(lines) + "\n" + std::to_string(columns) + "\n";
    folder.write("images/t/dem_m2.raw", little_endian(2, 0));
    folder.write("images/t/dem_m2.txt", size + "1\n0\n0\n25\n");
    folder.write("images/t/dem_m4.raw", little_endian(4, 40000)); // negative samples as well
    folder.write("images/t/dem_m4.txt", size + "4\n0\n0\n25\n");
    folder.write("images/t/zone.raw", raw_mask);
    folder.write("images/t/zone.txt", size + "1\n0\n1\n25\n");
    const std::string report = "images/t/dem_surf_info.txt";
    struct Case {
        std::string dialogue;
        std::string range;
        int offset;    // of the samples in the file
        double factor; // of the unit
    };
    // The range is printed in the units of the file, before the factor: with the offset of 40000,
    // 1234 and 65432 become -38766 and 25432. If a worker's extremes were lost when the blocks are
    // combined, these lines would change.
    const std::vector<Case> cases = {
        {"t\ndem\n1\n0\n\n1\n25\nzone\n0\n\n", "Min = 1234\n\t\tMax = 65432 ", 0, 0.1},
        {"t\ndem\n1\n1\n2\n25\nzone\n0\n\n", "Min = -38766\n\t\tMax = 25432 ", 40000, 0.01},
    };
    for (const Case& c : cases) {
        set_worker_count(1);
        const InProcessRun alone = run_here(folder, c.dialogue, report);
        EXPECT_NE(alone.transcript.find(c.range), std::string::npos) << c.dialogue;
        int wrong = 0;
        for (int i = 0; i < lines; ++i)
            for (int j = 0; j < columns; ++j) {
                const int value = samples[static_cast<std::size_t>(i * columns + j)];
                // The exact comparison demands the sample times the factor, converted the same way
                // as in the reader. The grid checked is the one left by the run with a single
                // worker; the others are compared with that run.
                wrong += dtab[i][j] != static_cast<double>(value - c.offset) * c.factor;
            }
        EXPECT_EQ(wrong, 0) << c.dialogue;
        for (const int workers : {3, 16}) {
            set_worker_count(workers);
            const InProcessRun shared = run_here(folder, c.dialogue, report);
            EXPECT_EQ(shared.transcript, alone.transcript) << workers << " workers";
            EXPECT_EQ(shared.report, alone.report) << workers << " workers";
            EXPECT_TRUE(shared.surfaces == alone.surfaces) << workers << " workers";
        }
    }
    set_worker_count(0);
}

TEST(WorkerThreads, SurfaceBelowItsMapAreaIsTheFirstInScanOrderWithAnyCount)
{
    // Two elevations far beyond any relief, in rows that different blocks of the check hold.
    const int lines = 2000;
    const int columns = 40;
    std::string values;
    for (int i = 0; i < lines; ++i)
        for (int j = 0; j < columns; ++j) {
            // The other elevations repeat from 0 to 6. Next to 1e29 such numbers vanish in
            // rounding, and the area computed there becomes useless.
            values += j == 20 && (i == 300 || i == 1500) ? "1e29" : std::to_string((i + j) % 7);
            values += j + 1 < columns ? " " : "\n";
        }
    ScratchFolder folder;
    folder.write("images/t/dem.asc", tx::ascii_grid(columns, lines, "2", values));
    folder.write("images/t/zone.asc", tx::ascii_grid(columns, lines, "2", tx::uniform_values(columns, lines, "1")));
    // This script starts the program on a single processor, so the same message can be checked
    // where the work is hardly shared.
    const std::string one_processor = folder.path("one_processor.sh").string();
    // The first processor that the run may use.
    test_support::write_bytes(one_processor,
                              "#!/bin/sh\nexec taskset -c \"$(taskset -pc $$ | sed 's/.*: *//; s/[,-].*//')\" '"
                                  + std::string(ORVANTIS_GAUGE_PATH) + "'\n");
    // A file written by the test is not executable by itself.
    std::filesystem::permissions(one_processor, std::filesystem::perms::owner_all);
    // Row 300 has to be named in every case, even if the thread with row 1500 finds its own
    // failure first: the report goes by scan order, not by time.
    const std::string message = "dem.asc around row 300, column 20 give a three-dimensional surface below its "
                                "planimetric area, beyond the precision of numbers.\n";
    // Both ways of starting have to end with the same exit code and the same message.
    for (const std::string& program : {std::string(ORVANTIS_GAUGE_PATH), one_processor}) {
        const ProgramRun run = run_program(folder, "t\ndem\n0\nzone\n2\n", program);
        EXPECT_EQ(run.exit_code, 1) << program;
        EXPECT_NE(run.transcript.find(message), std::string::npos) << program;
    }
}

// --- The ASCII reader in blocks ------------------------------------------------

namespace {

// Words of every form that a value can take, plain decimals most of all.
std::vector<std::string> random_words(std::mt19937_64& random, std::size_t count)
{
    // Signs, a missing digit before or after the point, exponents, leading zeros, more digits than
    // a double holds, and the ends of its range. 9007199254740993 is 2^53 + 1, which no double
    // holds, so it has to be rounded as strtod does.
    const std::vector<std::string> unusual = {
        "0",  "-0",   "-0.0", "+3.25", ".5",    "5.",       "1e5",   "-2.5E-3", "0.30000000000000004",
        "9007199254740993", "123456789012345678901234", "1.7976931348623157e308", "4.9e-324",
        "00000000000000000000012.5", "123456789012345", "1234567890123456", "-999999999999999.9",
        "0.000000000000001", "2.2250738585072011e-308", "7.0e+2", "900719925474099.7"};
    std::uniform_int_distribution<std::size_t> pick(0, unusual.size() - 1);
    std::uniform_real_distribution<double> elevation(-500.0, 9000.0);
    std::uniform_int_distribution<int> form(0, 19);
    std::vector<std::string> words;
    char buffer[48];
    for (std::size_t k = 0; k < count; ++k) {
        // One word in twenty comes from the list; the others are elevations with f % 4 decimals,
        // so f = 7 gives three.
        const int f = form(random);
        if (f == 0) {
            words.push_back(unusual[pick(random)]);
            continue;
        }
        std::snprintf(buffer, sizeof buffer, "%.*f", f % 4, elevation(random));
        words.emplace_back(buffer);
    }
    return words;
}

// Joins words with blanks of every kind, a line break after each row.
std::string join(std::mt19937_64& random, const std::vector<std::string>& words, std::size_t columns)
{
    // Plain blanks are three of the ten choices. Some of the others contain line breaks, so the
    // lines of the text do not match the rows of the grid and a reader that counts lines would
    // fail.
    const std::vector<std::string> blanks = {" ", " ", " ", "  ", "\t", " \t ", "\r\n", "\n\n", "\v", "\f"};
    std::uniform_int_distribution<std::size_t> pick(0, blanks.size() - 1);
    std::string text;
    for (std::size_t k = 0; k < words.size(); ++k) {
        text += words[k];
        // With 3 columns, a line break follows the words 3, 6 and 9. `columns` must not be zero.
        text += (k + 1) % columns == 0 ? std::string("\n") : blanks[pick(random)];
    }
    return text;
}

std::string header(int columns, int lines)
{
    return "ncols " + std::to_string(columns) + "\nnrows " + std::to_string(lines)
         + "\nxllcorner 0\nyllcorner 0\ncellsize 1\nNODATA_value -9999\n";
}

// The lines up to and including `last_row`: 250 gives 100 and 200, and less than 100 gives none.
// Each ends with a carriage return, so the next one overwrites it on a terminal.
std::string progress_lines(int last_row)
{
    std::string lines;
    for (int row = 100; row <= last_row; row += 100)
        lines += "\tline " + std::to_string(row) + "                   \r";
    return lines;
}

} // namespace

TEST(AsciiBlocks, ValuesAcrossPiecesAndBlocksAreTheDoublesOfStrtod)
{
    // About 11 MB: more than two buffers of the reader, in many pieces each.
    const int columns = 997;
    // 997 x 1303 = 1,299,091 words of varying length, so the borders between pieces fall at
    // irregular places, inside words as well as between them.
    const int lines = 1303;
    std::mt19937_64 random(5);
    const std::vector<std::string> words =
        random_words(random, static_cast<std::size_t>(columns) * static_cast<std::size_t>(lines));
    ScratchFolder folder;
    // A header without its no-data pair, words after the last value that are never read.
    folder.write("dem.asc", "ncols " + std::to_string(columns) + "\nnrows " + std::to_string(lines)
                                + "\nxllcorner 0\nyllcorner 0\ncellsize 1\n"
                                + join(random, words, static_cast<std::size_t>(columns)) + "trailing words x.y.z");
    for (const int workers : {1, 2, 7}) {
        set_worker_count(workers);
        // ascii_lecture() takes its file and the file's name from these globals; both have to be
        // set before the call.
        nomim1 = folder.path("dem.asc").string();
        f1.reset(platform::open_file(nomim1, "r"));
        testing::internal::CaptureStdout();
        ascii_lecture();
        std::fflush(stdout);
        // Rows are numbered from 0, so the last of 1303 is 1302 and the last progress line shows
        // 1300.
        EXPECT_EQ(testing::internal::GetCapturedStdout(), "\n" + progress_lines(lines - 1)) << workers;
        // The sizes have to be right before the loop indexes dtab with them.
        ASSERT_EQ(nb_lig, lines);
        ASSERT_EQ(nb_col, columns);
        int mismatches = 0;
        for (std::size_t k = 0; k < words.size(); ++k) {
            // Each word is converted alone here, without the pieces and blocks around it, so a
            // word cut at a border and wrongly joined gives another number.
            const double expected = std::strtod(words[k].c_str(), nullptr);
            const auto width = static_cast<std::size_t>(columns);
            const double read = dtab[k / width][k % width];
            if (bits(read) != bits(expected) && ++mismatches <= 5)
                ADD_FAILURE() << workers << " workers: " << words[k] << " read as " << read;
        }
        EXPECT_EQ(mismatches, 0);
        // Each reading allocates a new grid, so this one is freed with its own number of rows
        // before the next begins.
        frdmatrice(dtab, nb_lig);
        dtab = nullptr;
        f1.reset();
    }
    set_worker_count(0);
}

TEST(AsciiBlocks, FileThatBreaksTheFormatStopsAsAReadingWordByWord)
{
    // Rows and columns count from 0 here but from 1 in the messages: bad_row 1150 and bad_column
    // 567 are reported as row 1151, column 568.
    struct Case {
        const char* what;
        int bad_row;    // 0-based place of the bad word, or -1
        int bad_column;
        std::string bad_word;
        int rows_written; // rows in the file
        std::string message;
    };
    const int columns = 1000;
    const int lines = 1200;
    // With the "e" added, the word has 61 characters and an exponent without digits. The message
    // shows its first 40 characters and then "...".
    const std::string long_word(60, '7');
    const std::vector<Case> cases = {
        {"a word that is no number beyond the first block", 1150, 567, "1.2.3", lines,
         "the value at row 1151, column 568 must be a number, found \"1.2.3\""},
        {"a word that is no number at the start of a row", 300, 0, "x", lines,
         "the value at row 301, column 1 must be a number, found \"x\""},
        {"a long word that is no number", 700, 999, long_word + "e", lines,
         "the value at row 701, column 1000 must be a number, found \"" + long_word.substr(0, 40) + "...\""},
        {"a file that ends at the start of a row", -1, 0, "", 1100,
         "the file ends at row 1101, column 1: its header gives 1200 rows of 1000 values"},
    };
    std::mt19937_64 random(11);
    const std::vector<std::string> all_words =
        random_words(random, static_cast<std::size_t>(columns) * static_cast<std::size_t>(lines));
    for (const Case& c : cases) {
        // Each case starts from the same words, cut to the rows that its file holds; 1100 rows are
        // 1,100,000 words.
        std::vector<std::string> words(all_words.begin(),
                                       all_words.begin() + static_cast<std::ptrdiff_t>(columns) * c.rows_written);
        // The file cut short has no bad word. Otherwise the place is counted in scan order: row
        // 1150, column 567 is word 1,150,567.
        if (c.bad_row >= 0)
            words[static_cast<std::size_t>(c.bad_row) * static_cast<std::size_t>(columns)
                  + static_cast<std::size_t>(c.bad_column)] = c.bad_word;
        ScratchFolder folder;
        const std::string values = join(random, words, static_cast<std::size_t>(columns));
        // The header gives 1200 rows in each case, also for the file with only 1100.
        folder.write("images/t/dem.asc", header(columns, lines) + values);
        // The answers stop after the DEM's format: the run has to end while reading the DEM,
        // before it asks for the mask.
        const ProgramRun run = run_program(folder, "t\ndem\n0\n");
        EXPECT_EQ(run.exit_code, 1) << c.what;
        // In the file cut short, rows 0 to 1099 are complete, so the reading stops at row 1100.
        const int stop_row = c.bad_row >= 0 ? c.bad_row : c.rows_written;
        const std::string expected_end =
            tx::format_menu + "\n" + progress_lines(stop_row) + "\n\tFile c:\\images\\t\\dem.asc: " + c.message + ".\n";
        // The subtraction below is unsigned; a transcript shorter than the expected end would wrap
        // round to a huge position.
        ASSERT_GE(run.transcript.size(), expected_end.size()) << c.what;
        // Comparing the end of the transcript also shows that nothing is printed after the
        // message.
        EXPECT_EQ(run.transcript.substr(run.transcript.size() - expected_end.size()), expected_end) << c.what;
    }
}

namespace {

// A row of surfaces made to break the sum in units: everyday surfaces, values
// of few bits (often halfway between two units of a large sum), zeros, values
// near the sum or far beyond it, tiny and subnormal ones, negative ones and,
// with `specials`, infinite and NaN ones (which end a sum's use of units);
// inside pixels at `density`.
void random_surface_row(std::mt19937_64& random, double scale, double density, bool specials,
                        std::vector<double>& surfaces, std::vector<unsigned char>& mask)
{
    std::uniform_real_distribution<double> unit(0.0, 1.0);
    for (std::size_t j = 0; j < surfaces.size(); ++j) {
        const double pick = unit(random);
        double value = 0.0;
        if (pick < 0.55)
            value = scale * (0.5 + unit(random));
        else if (pick < 0.75)
            value = std::ldexp(static_cast<double>(random() % 64), static_cast<int>(random() % 80) - 60);
        else if (pick < 0.82)
            value = 0.0;
        else if (pick < 0.88)
            value = std::ldexp(unit(random), static_cast<int>(random() % 120) - 20);
        else if (pick < 0.94)
            value = std::ldexp(unit(random), -static_cast<int>(random() % 1100));
        else if (pick < 0.96)
            value = -scale * unit(random);
        else if (pick < 0.97)
            value = !specials ? 0.0 : random() % 2 == 0 ? INFINITY : NAN;
        else
            value = scale * 1e12 * unit(random);
        surfaces[j] = value;
        mask[j] = unit(random) < density ? 1 : static_cast<unsigned char>(random() % 3 == 0 ? 2 : 0);
    }
}

bool same_double(double a, double b)
{
    return std::bit_cast<std::uint64_t>(a) == std::bit_cast<std::uint64_t>(b);
}

} // namespace

TEST(ScanOrderSum, RowsInUnitsGiveTheAdditionsOneByOneBitForBit)
{
    std::mt19937_64 random(20270103);
    std::uniform_real_distribution<double> unit(0.0, 1.0);
    int in_units = 0;
    int one_by_one = 0;
    for (int run = 0; run < 400; ++run) {
        // Runs of rows from sums of every size, some just below a power of two, some zero.
        const int columns = 1 + static_cast<int>(random() % 300);
        const double scale = std::ldexp(1.0 + unit(random), static_cast<int>(random() % 40) - 10);
        // Mostly far above the values, as the sum of a grid soon is.
        double start = run % 5 == 0 ? 0.0 : scale * std::ldexp(1.0 + unit(random), static_cast<int>(random() % 40) - 5);
        if (run % 7 == 0)
            start = std::nextafter(scale * std::ldexp(1.0, 22 + static_cast<int>(random() % 30)), 0.0);
        double expected = start;
        double got = start;
        long long expected_count = 0;
        long long got_count = 0;
        std::vector<double> surfaces(static_cast<std::size_t>(columns));
        std::vector<unsigned char> mask(static_cast<std::size_t>(columns));
        // Rows of everyday values only, where the units must serve, between rows made to break them.
        for (int row = 0; row < 30; ++row) {
            if (row % 3 == 0) {
                random_surface_row(random, scale, 0.7, run % 10 == 0, surfaces, mask);
            } else {
                for (std::size_t j = 0; j < surfaces.size(); ++j) {
                    surfaces[j] = scale * (0.5 + unit(random));
                    mask[j] = unit(random) < 0.8 ? 1 : 0;
                }
            }
            expected = add_inside_surfaces_of_row(mask.data(), MaskOfOnes{}, surfaces.data(), columns, expected,
                                                  expected_count);
            // As the dialogue takes them: a row in units of the sum's binade or of the one above, else one by one.
            const double binade = binade_of(got);
            bool added = false;
            for (const double candidate : {binade, 2.0 * binade})
                added = added
                     || (candidate > 0.0
                         && add_row_in_units(got, got_count, mask_row_in_units(mask.data(), surfaces.data(), columns, candidate)));
            if (added)
                ++in_units;
            else {
                ++one_by_one;
                got = add_inside_surfaces_of_mask_row(mask.data(), surfaces.data(), columns, got, got_count);
            }
            ASSERT_TRUE(same_double(got, expected))
                << "run " << run << " row " << row << ": " << got << " against " << expected;
            ASSERT_EQ(got_count, expected_count);
        }
    }
    // Both routes were taken often.
    EXPECT_GT(in_units, 2000);
    EXPECT_GT(one_by_one, 2000);
}

TEST(ScanOrderSum, HalfwayValuesAndSumsLeavingTheirBinadeAreAddedOneByOne)
{
    const unsigned char inside[3] = {1, 1, 1};
    // The unit of sums in [2^20, 2^21) is 2^-32: 2^-33 lies halfway, its rounding set by the sum's last bit.
    const double halfway[3] = {0x1p-33, 0x1p-33, 3 * 0x1p-33};
    for (const double start : {0x1p20, 0x1p20 + 0x1p-32}) {
        long long count = 0;
        EXPECT_FALSE(mask_row_in_units(inside, halfway, 3, 0x1p20).usable);
        double expected = start;
        for (const double value : halfway)
            expected += value;
        EXPECT_TRUE(same_double(add_inside_surfaces_of_mask_row(inside, halfway, 3, start, count), expected));
    }
    // A sum that would cross into the next binade, and a row taken in another binade than the sum's.
    const double near_top[3] = {0.25, 0.25, 0.25};
    double sum = 0x1p21 - 0.5;
    long long count = 0;
    EXPECT_FALSE(add_row_in_units(sum, count, mask_row_in_units(inside, near_top, 3, 0x1p20)));
    EXPECT_FALSE(add_row_in_units(sum, count, mask_row_in_units(inside, near_top, 3, 0x1p21)));
    const double two_halves[2] = {0.5, 0.5}; // 2^31 units of the binade above: its units would wrap round
    EXPECT_FALSE(add_row_in_units(sum, count, mask_row_in_units(inside, two_halves, 2, 0x1p21)));
    EXPECT_TRUE(same_double(sum, 0x1p21 - 0.5));
    EXPECT_EQ(count, 0);
    // A long row of values just below the binade, whose units would add up beyond 2^64 and wrap round.
    const std::vector<unsigned char> all_inside(4097, 1);
    const std::vector<double> near_binade(4097, 0x1p20 - 0x1p-32);
    double one_by_one = 0x1p20;
    for (const double value : near_binade)
        one_by_one += value;
    long long long_row_count = 0;
    EXPECT_TRUE(same_double(add_inside_surfaces_of_mask_row(all_inside.data(), near_binade.data(), 4097, 0x1p20,
                                                            long_row_count),
                            one_by_one));
    EXPECT_EQ(binade_of(0.0), 0.0);
    EXPECT_EQ(binade_of(-3.0), 0.0);
    EXPECT_EQ(binade_of(0x1p-1040), 0.0);
    EXPECT_EQ(binade_of(1000.0), 512.0);
}

TEST(ScanOrderSum, PagesWithoutAnInsidePixelAreNotRead)
{
    // A row over two pages whose inside pixels all lie in the first: the second one cannot be read.
    const auto page = static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
    void* const pages = mmap(nullptr, 2 * page, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    ASSERT_NE(pages, MAP_FAILED);
    auto* const surfaces = static_cast<double*>(pages);
    const int columns = static_cast<int>(2 * page / sizeof(double));
    std::vector<unsigned char> mask(static_cast<std::size_t>(columns), 0);
    for (std::size_t j = 0; j < page / sizeof(double); ++j) {
        surfaces[j] = 1.5 + static_cast<double>(j);
        mask[j] = j % 3 == 0 ? 1 : 0;
    }
    ASSERT_EQ(mprotect(static_cast<char*>(pages) + page, page, PROT_NONE), 0);
    long long expected_count = 0;
    const double expected = add_inside_surfaces_of_row(mask.data(), MaskOfOnes{}, surfaces, columns, 1e9, expected_count);
    long long count = 0;
    double sum = 1e9;
    EXPECT_TRUE(add_row_in_units(sum, count, mask_row_in_units(mask.data(), surfaces, columns, binade_of(sum))));
    EXPECT_TRUE(same_double(sum, expected));
    EXPECT_EQ(count, expected_count);
    munmap(pages, 2 * page);
}
