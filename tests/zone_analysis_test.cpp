// The streamed analysis of the command-line mode against the dialogue's
// whole-grid passes: every count and sum of every zone, bit for bit, for any
// number of threads and any band size.
#include "dialogue_passes.h"
#include "fixture_builders.h"
#include "rows.h"
#include "NRUTIL.h"
#include "zone_analysis.h"
#include "fsum_reference.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <map>
#include <memory>
#include <bit>
#include <cmath>
#include <limits>
#include <cstdio>
#include <random>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

// A raster in memory, element (i, j) at i * columns + j.
struct Raster {
    int rows = 0;
    int columns = 0;
    std::vector<double> values;

    Raster(int rows_, int columns_, double value)
        : rows(rows_), columns(columns_), values(static_cast<std::size_t>(rows_) * static_cast<std::size_t>(columns_),
                                                 value)
    {
    }
    double& at(int i, int j) { return values[static_cast<std::size_t>(i) * static_cast<std::size_t>(columns)
                                             + static_cast<std::size_t>(j)]; }
    double at(int i, int j) const { return values[static_cast<std::size_t>(i) * static_cast<std::size_t>(columns)
                                                  + static_cast<std::size_t>(j)]; }
};

// What the readers of a Raster say of it.
raster::RasterInfo info_of(const Raster& raster, bool has_nodata, double no_data)
{
    raster::RasterInfo info;
    info.rows = raster.rows;
    info.columns = raster.columns;
    info.has_nodata = has_nodata;
    info.nodata = no_data;
    return info;
}

// Hands out the rows of a Raster, counting what is asked of it.
class MemoryRows : public raster::RowReader {
public:
    explicit MemoryRows(const Raster& raster, bool has_nodata = false, double no_data = 0.0)
        : raster_(raster), info_(info_of(raster, has_nodata, no_data))
    {
    }
    const raster::RasterInfo& info() const override { return info_; }
    void read_rows(double* const* rows, int count) override
    {
        for (int k = 0; k < count; ++k, ++next_) {
            if (next_ >= raster_.rows)
                throw std::logic_error("read past the last row");
            for (int j = 0; j < raster_.columns; ++j)
                rows[k][j] = raster_.at(next_, j);
        }
    }
    int rows_read() const { return next_; }

private:
    const Raster& raster_;
    raster::RasterInfo info_;
    int next_ = 0;
};

// The dialogue's passes over whole grids for a mask of 0 and 1: its sums,
// the surface added in scan order, and the correctly rounded sum of its
// pixels' surfaces, the command line's figure.
struct DialogueSums {
    AreaSums sums;
    double rounded_surface = 0.0;
};

// The dialogue's grids of every pixel after its passes: the working mask,
// the Dorvel weights and the three-dimensional surfaces, at i * columns + j.
struct DialoguePixels {
    std::vector<unsigned char> classes;
    std::vector<double> weights;
    std::vector<double> surfaces;
};

// Its grids of every pixel go to `pixels` when one is given.
DialogueSums dialogue_sums(const Raster& dem, const std::vector<unsigned char>& mask, double pixel,
                           DialoguePixels* pixels = nullptr)
{
    test_fixtures::load_dialogue_grids(
        dem.rows, dem.columns, pixel, [&](int i, int j) { return dem.at(i, j); },
        [&](int i, int j) {
            return mask[static_cast<std::size_t>(i) * static_cast<std::size_t>(dem.columns)
                        + static_cast<std::size_t>(j)];
        });
    int inside = 0;
    int perimeter = 0;
    testing::internal::CaptureStdout();
    classification_pass(inside, perimeter);
    surface_3D();
    AreaSums sums;
    sums.dorvel_eighths = static_cast<long long>(dorvel_pass() * 8.0);
    int counted = 0;
    sums.surface_3d = inside_surface_sum(counted);
    testing::internal::GetCapturedStdout();
    std::vector<double> surfaces;
    for (int i = 0; i < nb_lig; ++i)
        for (int j = 0; j < nb_col; ++j)
            if (mask[static_cast<std::size_t>(i) * static_cast<std::size_t>(nb_col) + static_cast<std::size_t>(j)] == 1)
                surfaces.push_back(stab[i][j]);
    sums.inside = inside;
    sums.perimeter = perimeter;
    for (int i = 0; pixels != nullptr && i < nb_lig; ++i)
        for (int j = 0; j < nb_col; ++j) {
            pixels->classes.push_back(tab2[i][j]);
            pixels->weights.push_back(tab2[i][j] == 2 ? dtab2[i][j] : 0.0);
            pixels->surfaces.push_back(tab2[i][j] != 255 ? stab[i][j] : 0.0);
        }
    test_fixtures::release_dialogue_grids();
    return {sums, test_support::fsum(surfaces)};
}

// The dialogue's sums for the pixels of `mask` that `inside` picks.
template <typename Inside>
DialogueSums dialogue_sums_where(const Raster& dem, const Raster& mask, double pixel, Inside inside,
                                 DialoguePixels* pixels = nullptr)
{
    std::vector<unsigned char> binary(mask.values.size());
    for (std::size_t k = 0; k < binary.size(); ++k)
        binary[k] = inside(mask.values[k]) ? 1 : 0;
    return dialogue_sums(dem, binary, pixel, pixels);
}

std::string six_decimals(double value)
{
    char digits[64];
    std::snprintf(digits, sizeof digits, "%lf", value);
    return digits;
}

// The dialogue's counts, its printed surface, and the correctly rounded surface.
void expect_same_sums(const AreaSums& streamed, const DialogueSums& dialogue, const std::string& where)
{
    EXPECT_EQ(streamed.inside, dialogue.sums.inside) << where;
    EXPECT_EQ(streamed.perimeter, dialogue.sums.perimeter) << where;
    EXPECT_EQ(streamed.dorvel_eighths, dialogue.sums.dorvel_eighths) << where;
    EXPECT_EQ(std::bit_cast<std::uint64_t>(streamed.surface_3d), std::bit_cast<std::uint64_t>(dialogue.rounded_surface))
        << where << ": " << streamed.surface_3d << " against " << dialogue.rounded_surface;
    EXPECT_EQ(six_decimals(streamed.surface_3d), six_decimals(dialogue.sums.surface_3d)) << where;
}

zones::Analysis analyse(const Raster& dem, const Raster& mask, zones::Options options, bool has_nodata = false,
                        double no_data = 0.0)
{
    MemoryRows dem_rows(dem);
    MemoryRows mask_rows(mask, has_nodata, no_data);
    zones::Analysis analysis = zones::analyse(dem_rows, mask_rows, options);
    EXPECT_EQ(dem_rows.rows_read(), dem.rows);
    EXPECT_EQ(mask_rows.rows_read(), mask.rows);
    return analysis;
}

// Rough terrain: a tilted surface with noise, elevations with decimals.
Raster rough_dem(int rows, int columns, unsigned seed)
{
    std::mt19937 random(seed);
    std::uniform_real_distribution<double> noise(-3.0, 3.0);
    Raster dem(rows, columns, 0.0);
    for (int i = 0; i < rows; ++i)
        for (int j = 0; j < columns; ++j)
            dem.at(i, j) = std::round((200.0 + 0.37 * i - 0.21 * j + noise(random)) * 100.0) / 100.0;
    return dem;
}

// Irregular zones: random walks of labels, so zones touch one another, hold
// holes and reach the borders; some values are outside every zone.
Raster irregular_zones(int rows, int columns, unsigned seed, const std::vector<double>& values)
{
    std::mt19937 random(seed);
    Raster mask(rows, columns, 0.0);
    std::uniform_int_distribution<int> row_of(0, rows - 1);
    std::uniform_int_distribution<int> column_of(0, columns - 1);
    std::uniform_int_distribution<int> step(-1, 1);
    std::uniform_int_distribution<std::size_t> value_of(0, values.size() - 1);
    const long long pixels = static_cast<long long>(rows) * columns;
    for (int walk = 0; walk < 40; ++walk) {
        const double value = values[value_of(random)];
        int i = row_of(random);
        int j = column_of(random);
        for (long long k = 0; k < pixels / 20; ++k) {
            for (int di = -1; di <= 1; ++di)
                for (int dj = -1; dj <= 1; ++dj) {
                    const int r = i + di;
                    const int c = j + dj;
                    if (r >= 0 && r < rows && c >= 0 && c < columns)
                        mask.at(r, c) = value;
                }
            i = std::clamp(i + step(random), 0, rows - 1);
            j = std::clamp(j + step(random), 0, columns - 1);
        }
    }
    return mask;
}

bool whole_zone_value(double value, double no_data)
{
    return std::isfinite(value) && value == std::trunc(value) && value != 0.0 && value != no_data;
}

} // namespace

// Every zone of a few thousand rows, against a binary-mask dialogue run per
// zone, for thread counts and band sizes that do not divide the rows.
TEST(ZoneAnalysis, EveryZoneEqualsTheDialoguesRunOnItsBinaryMask)
{
    const int rows = 2503;
    const int columns = 37;
    const double no_data = -9999.0;
    const Raster dem = rough_dem(rows, columns, 11);
    // 2.5 is no whole number and -9999 is the no-data value: outside every zone.
    const Raster mask = irregular_zones(rows, columns, 5, {1.0, 2.0, 7.0, 300.0, -4.0, 2.5, no_data, 1e12});
    std::set<double> expected_values;
    for (const double value : mask.values)
        if (whole_zone_value(value, no_data))
            expected_values.insert(value);
    ASSERT_EQ(expected_values.size(), 6u);

    std::vector<DialogueSums> expected;
    for (const double value : expected_values)
        expected.push_back(dialogue_sums_where(dem, mask, 2.5, [value](double v) { return v == value; }));

    for (const int threads : {1, 2, 3, 8}) {
        for (const int band_rows : {1, 7, 64, 0}) {
            zones::Options options;
            options.rule = zones::ZoneRule::every_value;
            options.pixel_size = 2.5;
            options.threads = threads;
            options.band_rows = band_rows;
            const zones::Analysis analysis = analyse(dem, mask, options, true, no_data);
            const std::string where = std::to_string(threads) + " threads, bands of " + std::to_string(band_rows);
            ASSERT_EQ(analysis.zones.size(), expected.size()) << where;
            std::size_t k = 0;
            for (const double value : expected_values) {
                EXPECT_EQ(analysis.zones[k].value, value) << where;
                expect_same_sums(analysis.zones[k].sums, expected[k], where + ", zone " + std::to_string(value));
                ++k;
            }
        }
    }
}

// The area: the pixels of value exactly 1 (257 and 1.7, which the dialogue
// reads as 1 in an ASCII mask, are not in it), one zone of value 1.
TEST(ZoneAnalysis, AreaOfOnesIsThePixelsOfValueOne)
{
    const Raster dem = rough_dem(300, 41, 3);
    const Raster mask = irregular_zones(300, 41, 8, {1.0, 257.0, 1.7, 2.0, -1.0, 0.5});
    const DialogueSums expected = dialogue_sums_where(dem, mask, 1.0, [](double v) { return v == 1.0; });
    for (const int threads : {1, 3}) {
        zones::Options options;
        options.pixel_size = 1.0;
        options.threads = threads;
        options.band_rows = 5;
        const zones::Analysis analysis = analyse(dem, mask, options);
        ASSERT_EQ(analysis.zones.size(), 1u);
        EXPECT_EQ(analysis.zones[0].value, 1.0);
        expect_same_sums(analysis.zones[0].sums, expected, std::to_string(threads) + " threads");
    }
}

// An area that fills the grid up to every border, with holes, and grids too
// small for any pixel off the border.
TEST(ZoneAnalysis, AreasOnTheBordersAndTinyGrids)
{
    struct Case {
        int rows;
        int columns;
    };
    for (const Case c : {Case{1, 1}, Case{1, 9}, Case{9, 1}, Case{2, 2}, Case{3, 3}, Case{4, 17}, Case{61, 5}}) {
        const Raster dem = rough_dem(c.rows, c.columns, 1);
        Raster mask(c.rows, c.columns, 1.0);
        if (c.rows > 3 && c.columns > 3)
            mask.at(c.rows / 2, c.columns / 2) = 0.0;
        const DialogueSums expected = dialogue_sums_where(dem, mask, 3.0, [](double v) { return v == 1.0; });
        for (const int band_rows : {1, 2, 0}) {
            zones::Options options;
            options.pixel_size = 3.0;
            options.threads = 2;
            options.band_rows = band_rows;
            const zones::Analysis analysis = analyse(dem, mask, options);
            const std::string where = std::to_string(c.rows) + " x " + std::to_string(c.columns);
            ASSERT_EQ(analysis.zones.size(), 1u) << where;
            expect_same_sums(analysis.zones[0].sums, expected, where);
        }
    }
}

namespace {

// Keeps every surface row as it comes.
struct KeptSurfaces : zones::SurfaceSink {
    std::vector<int> rows;
    std::vector<double> surfaces;
    std::vector<bool> in_zone;
    void surface_row(int row, const double* values, const bool* inside) override
    {
        rows.push_back(row);
        surfaces.insert(surfaces.end(), values, values + columns);
        in_zone.insert(in_zone.end(), inside, inside + columns);
    }
    int columns = 0;
};

struct KeptProgress : zones::ProgressSink {
    std::vector<int> done;
    void rows_done(int rows, int total) override
    {
        done.push_back(rows);
        last_total = total;
    }
    int last_total = 0;
};

} // namespace

// The surface rows come in order, 0 outside and on the border, and their
// correctly rounded sums over the zones' pixels are the zones' surfaces;
// progress rises to the last row.
TEST(ZoneAnalysis, SurfaceRowsInOrderAddUpToTheSurfaces)
{
    const int rows = 97;
    const int columns = 23;
    const Raster dem = rough_dem(rows, columns, 4);
    const Raster mask = irregular_zones(rows, columns, 2, {0.0, 1.0, 2.0});
    KeptSurfaces kept;
    kept.columns = columns;
    KeptProgress progress;
    zones::Options options;
    options.rule = zones::ZoneRule::every_value;
    options.pixel_size = 5.0;
    options.threads = 3;
    options.band_rows = 4;
    options.surface_sink = &kept;
    options.progress = &progress;
    const zones::Analysis analysis = analyse(dem, mask, options);
    ASSERT_EQ(analysis.zones.size(), 2u);

    ASSERT_EQ(kept.rows.size(), static_cast<std::size_t>(rows));
    std::vector<double> surfaces[2];
    for (int i = 0; i < rows; ++i) {
        EXPECT_EQ(kept.rows[static_cast<std::size_t>(i)], i);
        for (int j = 0; j < columns; ++j) {
            const std::size_t at = static_cast<std::size_t>(i) * columns + static_cast<std::size_t>(j);
            const double label = mask.at(i, j);
            EXPECT_EQ(kept.in_zone[at], label != 0.0) << i << ", " << j;
            const bool border = i == 0 || j == 0 || i == rows - 1 || j == columns - 1;
            if (label == 0.0 || border)
                EXPECT_EQ(kept.surfaces[at], 0.0) << i << ", " << j;
            else
                surfaces[label == 1.0 ? 0 : 1].push_back(kept.surfaces[at]);
        }
    }
    EXPECT_EQ(test_support::fsum(surfaces[0]), analysis.zones[0].sums.surface_3d);
    EXPECT_EQ(test_support::fsum(surfaces[1]), analysis.zones[1].sums.surface_3d);
    EXPECT_EQ(analysis.zones[1].surface_3d.value(), analysis.zones[1].sums.surface_3d);
    ASSERT_FALSE(progress.done.empty());
    EXPECT_EQ(progress.done.back(), rows);
    EXPECT_EQ(progress.last_total, rows);
    EXPECT_TRUE(std::is_sorted(progress.done.begin(), progress.done.end()));
}

// A mask without any zone gives no zone; a DEM and a mask of different
// sizes are refused before anything is read.
TEST(ZoneAnalysis, NoZoneAndSizesThatDiffer)
{
    const Raster dem = rough_dem(10, 10, 1);
    const Raster empty(10, 10, 0.0);
    zones::Options options;
    options.pixel_size = 1.0;
    EXPECT_TRUE(analyse(dem, empty, options).zones.empty());
    const Raster other(10, 11, 1.0);
    MemoryRows dem_rows(dem);
    MemoryRows mask_rows(other);
    EXPECT_THROW(zones::analyse(dem_rows, mask_rows, options), std::invalid_argument);
    EXPECT_EQ(dem_rows.rows_read(), 0);
}

namespace {

// The cells without an elevation that some zone's triangles need, from the
// whole-grid working mask of each zone's binary mask: their number and the
// first in scan order.
zones::MissingElevations reference_missing(const Raster& dem, const Raster& mask, const std::set<double>& zone_values,
                                           double no_data)
{
    const int rows = dem.rows;
    const int columns = dem.columns;
    const auto width = static_cast<std::size_t>(columns);
    std::vector<std::vector<std::uint8_t>> selections(static_cast<std::size_t>(rows), std::vector<std::uint8_t>(width));
    for (const double value : zone_values) {
        std::vector<std::vector<unsigned char>> binary(static_cast<std::size_t>(rows), std::vector<unsigned char>(width));
        std::vector<std::vector<unsigned char>> working = binary;
        for (int i = 0; i < rows; ++i)
            for (int j = 0; j < columns; ++j)
                binary[static_cast<std::size_t>(i)][static_cast<std::size_t>(j)] = mask.at(i, j) == value ? 1 : 0;
        for (int i = 0; i < rows; ++i) {
            const bool border = i == 0 || i == rows - 1;
            long long inside = 0;
            long long perimeter = 0;
            classify_row(border ? nullptr : binary[static_cast<std::size_t>(i - 1)].data(),
                         binary[static_cast<std::size_t>(i)].data(),
                         border ? nullptr : binary[static_cast<std::size_t>(i + 1)].data(), border, columns,
                         working[static_cast<std::size_t>(i)].data(), inside, perimeter);
        }
        std::vector<std::uint8_t> own(width);
        for (int i = 0; i < rows; ++i) {
            const bool border = i == 0 || i == rows - 1;
            selected_triangles_row(border ? nullptr : working[static_cast<std::size_t>(i - 1)].data(),
                                   working[static_cast<std::size_t>(i)].data(),
                                   border ? nullptr : working[static_cast<std::size_t>(i + 1)].data(), border, columns,
                                   own.data());
            for (std::size_t j = 0; j < width; ++j)
                selections[static_cast<std::size_t>(i)][j] |= own[j];
        }
    }
    zones::MissingElevations missing;
    std::vector<unsigned char> needed(width);
    for (int i = 0; i < rows; ++i) {
        needed_cells_row(i > 0 ? selections[static_cast<std::size_t>(i - 1)].data() : nullptr,
                         selections[static_cast<std::size_t>(i)].data(),
                         i + 1 < rows ? selections[static_cast<std::size_t>(i + 1)].data() : nullptr, columns,
                         needed.data());
        for (int j = 0; j < columns; ++j) {
            const double z = dem.at(i, j);
            if (needed[static_cast<std::size_t>(j)] == 0 || (std::isfinite(z) && z != no_data))
                continue;
            if (missing.count++ == 0) {
                missing.first_row = i;
                missing.first_column = j;
            }
        }
    }
    return missing;
}

} // namespace

// Cells without an elevation (the no-data value, NaN, infinities) count only
// where a selected triangle of some zone needs them, each cell once.
TEST(ZoneAnalysis, MissingElevationsAreTheCellsThatSelectedTrianglesNeed)
{
    const int rows = 211;
    const int columns = 29;
    const double no_data = -9999.0;
    Raster dem = rough_dem(rows, columns, 21);
    std::mt19937 random(17);
    std::uniform_int_distribution<int> row_of(0, rows - 1);
    std::uniform_int_distribution<int> column_of(0, columns - 1);
    const double gaps[3] = {no_data, std::nan(""), -std::numeric_limits<double>::infinity()};
    for (int k = 0; k < 150; ++k)
        dem.at(row_of(random), column_of(random)) = gaps[k % 3];
    const Raster mask = irregular_zones(rows, columns, 9, {0.0, 1.0, 2.0, 5.0});
    std::set<double> zone_values;
    for (const double value : mask.values)
        if (value != 0.0)
            zone_values.insert(value);
    const zones::MissingElevations expected = reference_missing(dem, mask, zone_values, no_data);
    ASSERT_GT(expected.count, 0);

    for (const int threads : {1, 3}) {
        for (const int band_rows : {1, 5, 0}) {
            zones::Options options;
            options.rule = zones::ZoneRule::every_value;
            options.pixel_size = 1.0;
            options.threads = threads;
            options.band_rows = band_rows;
            MemoryRows dem_rows(dem, true, no_data);
            MemoryRows mask_rows(mask);
            const zones::Analysis analysis = zones::analyse(dem_rows, mask_rows, options);
            const std::string where = std::to_string(threads) + " threads, bands of " + std::to_string(band_rows);
            EXPECT_EQ(analysis.missing.count, expected.count) << where;
            EXPECT_EQ(analysis.missing.first_row, expected.first_row) << where;
            EXPECT_EQ(analysis.missing.first_column, expected.first_column) << where;
        }
    }
}

// By hand, on a block of 3 x 3 pixels (rows and columns 2 to 4) of a 7 x 7
// grid: gaps at a corner neighbour of the interior pixel's triangles count, a
// gap that only an outside pixel's nothing touches does not.
TEST(ZoneAnalysis, MissingElevationsOfABlock)
{
    struct Case {
        int row;
        int column;
        long long count; // cells counted
    };
    // (3, 3) is the interior pixel, (2, 2) a perimeter corner; (1, 1) is a
    // corner cell outside, needed by no selected triangle (the perimeter
    // corner's triangles stay within the block); (0, 0) is far away.
    for (const Case c : {Case{3, 3, 1}, Case{2, 2, 1}, Case{2, 4, 1}, Case{1, 1, 0}, Case{1, 3, 0}, Case{0, 0, 0}}) {
        Raster dem(7, 7, 10.0);
        dem.at(c.row, c.column) = std::nan("");
        Raster mask(7, 7, 0.0);
        for (int i = 2; i <= 4; ++i)
            for (int j = 2; j <= 4; ++j)
                mask.at(i, j) = 1.0;
        zones::Options options;
        options.pixel_size = 1.0;
        options.threads = 2;
        MemoryRows dem_rows(dem);
        MemoryRows mask_rows(mask);
        const zones::Analysis analysis = zones::analyse(dem_rows, mask_rows, options);
        const std::string where = std::to_string(c.row) + ", " + std::to_string(c.column);
        EXPECT_EQ(analysis.missing.count, c.count) << where;
        EXPECT_EQ(analysis.missing.first_row, c.count > 0 ? c.row : -1) << where;
        EXPECT_EQ(analysis.missing.first_column, c.count > 0 ? c.column : -1) << where;
    }
}

namespace {

// Stops with an InputError when row `failing_row` is asked for.
class FailingRows : public MemoryRows {
public:
    FailingRows(const Raster& raster, int failing_row) : MemoryRows(raster), failing_row_(failing_row) {}
    void read_rows(double* const* rows, int count) override
    {
        if (rows_read() + count > failing_row_)
            throw raster::InputError("File dem.asc: the value at row " + std::to_string(failing_row_ + 1)
                                     + ", column 1 must be a number, found \"x\".");
        MemoryRows::read_rows(rows, count);
    }

private:
    int failing_row_;
};

} // namespace

// A reader that stops in the middle, while the workers compute the rows
// before: the analysis ends with the reader's error, for any thread count.
TEST(ZoneAnalysis, ReaderErrorInTheMiddleEndsTheAnalysisWithIt)
{
    const Raster dem = rough_dem(400, 30, 6);
    const Raster mask = irregular_zones(400, 30, 4, {0.0, 1.0});
    for (const int threads : {1, 2, 8}) {
        for (const int failing_row : {0, 1, 57, 399}) {
            FailingRows dem_rows(dem, failing_row);
            MemoryRows mask_rows(mask);
            zones::Options options;
            options.pixel_size = 1.0;
            options.threads = threads;
            options.band_rows = 3;
            try {
                zones::analyse(dem_rows, mask_rows, options);
                ADD_FAILURE() << "no error, " << threads << " threads, row " << failing_row;
            } catch (const raster::InputError& error) {
                EXPECT_EQ(std::string(error.what()), "File dem.asc: the value at row " + std::to_string(failing_row + 1)
                                                         + ", column 1 must be a number, found \"x\".");
            }
        }
    }
}

namespace {

// The rows of a Raster read in order or at their place (as a raw file's
// are), failing from row `failing_row` on (none when -1): the error names
// the first failing row asked for, so that an error of a later band
// reported in place of the first one shows.
class PlacedRows : public raster::RowReader {
public:
    PlacedRows(const Raster& raster, std::string name, bool at_place, int failing_row, bool has_nodata = false,
               double no_data = 0.0)
        : raster_(raster), name_(std::move(name)), at_place_(at_place), failing_row_(failing_row),
          info_(info_of(raster, has_nodata, no_data))
    {
    }
    const raster::RasterInfo& info() const override { return info_; }
    void read_rows(double* const* rows, int count) override
    {
        if (at_place_)
            throw std::logic_error("read in order from a reader at place");
        copy(next_, rows, count);
        next_ += count;
    }
    bool reads_rows_at() const override { return at_place_; }
    bool reads_rows_again() const override { return at_place_; }
    void read_rows_at(int first, double* const* rows, int count) override
    {
        if (!at_place_)
            throw std::logic_error("read at place from a reader in order");
        copy(first, rows, count);
    }

private:
    void copy(int first, double* const* rows, int count) const
    {
        for (int k = 0; k < count; ++k) {
            const int row = first + k;
            if (row >= raster_.rows)
                throw std::logic_error("read past the last row");
            if (failing_row_ >= 0 && row >= failing_row_)
                throw raster::InputError(name_ + ": cannot read row " + std::to_string(row));
            for (int j = 0; j < raster_.columns; ++j)
                rows[k][j] = raster_.at(row, j);
        }
    }

    const Raster& raster_;
    std::string name_;
    bool at_place_;
    int failing_row_;
    raster::RasterInfo info_;
    int next_ = 0;
};

// A surface sink that throws at one row.
class FailingSink : public zones::SurfaceSink {
public:
    explicit FailingSink(int failing_row) : failing_row_(failing_row) {}
    void surface_row(int row, const double*, const bool*) override
    {
        if (row == failing_row_)
            throw std::runtime_error("the grid cannot be written");
    }

private:
    int failing_row_;
};

} // namespace

// The pipeline of bands gives the same figures, the same first cell without
// an elevation and, when reads fail late, the same error (the first in scan
// order, the DEM's where both fail at one row) for any threads, bands and
// readers in order or at their place; a sink that throws stops it.
TEST(ZoneAnalysis, FiguresAndFirstFaultsInScanOrderForAnyThreadsBandsAndReaders)
{
    const int rows = 1200;
    Raster dem = rough_dem(rows, 30, 8);
    const double no_data = -9999.0;
    dem.at(1077, 12) = no_data; // late gaps: the first one in scan order is reported
    dem.at(1191, 3) = no_data;
    Raster mask = irregular_zones(rows, 30, 5, {0.0, 1.0, 2.0, 7.0, 12.0});
    for (int i = -1; i <= 1; ++i)
        for (int j = -1; j <= 1; ++j) {
            mask.at(1077 + i, 12 + j) = 7.0; // the gaps inside zones
            mask.at(1191 + i, 3 + j) = 2.0;
        }
    zones::Options options;
    options.rule = zones::ZoneRule::every_value;
    options.pixel_size = 1.5;
    options.threads = 1;
    PlacedRows dem_alone(dem, "dem", false, -1, true, no_data);
    PlacedRows mask_alone(mask, "mask", false, -1);
    const zones::Analysis alone = zones::analyse(dem_alone, mask_alone, options);
    ASSERT_GE(alone.zones.size(), 4u);
    ASSERT_GT(alone.missing.count, 0);

    struct Failures {
        int dem_row;
        int mask_row;
        std::string error; // the one expected
    };
    // Rows far enough apart that any read holding one ends before the other's starts.
    const Failures failures[] = {
        {-1, -1, ""},
        {931, -1, "dem: cannot read row 931"},
        {-1, 1177, "mask: cannot read row 1177"},
        {1100, 700, "mask: cannot read row 700"},
        {700, 1100, "dem: cannot read row 700"},
        {1199, 1199, "dem: cannot read row 1199"},
    };
    for (const int threads : {1, 2, 7, 15})
        for (const int band_rows : {1, 2, 3, 8})
            for (const bool dem_at_place : {false, true})
                for (const bool mask_at_place : {false, true})
                    for (const Failures& failing : failures) {
                        const std::string where = std::to_string(threads) + " threads, bands of "
                                                + std::to_string(band_rows) + (dem_at_place ? ", DEM at place" : "")
                                                + (mask_at_place ? ", mask at place" : "") + ", failing rows "
                                                + std::to_string(failing.dem_row) + " "
                                                + std::to_string(failing.mask_row);
                        PlacedRows dem_rows(dem, "dem", dem_at_place, failing.dem_row, true, no_data);
                        PlacedRows mask_rows(mask, "mask", mask_at_place, failing.mask_row);
                        options.threads = threads;
                        options.band_rows = band_rows;
                        try {
                            const zones::Analysis shared = zones::analyse(dem_rows, mask_rows, options);
                            EXPECT_EQ(failing.error, "") << where;
                            ASSERT_EQ(shared.zones.size(), alone.zones.size()) << where;
                            for (std::size_t k = 0; k < alone.zones.size(); ++k) {
                                const zones::ZoneResult& a = alone.zones[k];
                                const zones::ZoneResult& b = shared.zones[k];
                                EXPECT_EQ(b.value, a.value) << where;
                                EXPECT_EQ(b.sums.inside, a.sums.inside) << where;
                                EXPECT_EQ(b.sums.border, a.sums.border) << where;
                                EXPECT_EQ(b.sums.perimeter, a.sums.perimeter) << where;
                                EXPECT_EQ(b.sums.dorvel_eighths, a.sums.dorvel_eighths) << where;
                                EXPECT_EQ(std::bit_cast<std::uint64_t>(b.sums.surface_3d),
                                          std::bit_cast<std::uint64_t>(a.sums.surface_3d))
                                    << where;
                            }
                            EXPECT_EQ(shared.missing.count, alone.missing.count) << where;
                            EXPECT_EQ(shared.missing.first_row, 1077) << where;
                            EXPECT_EQ(shared.missing.first_column, alone.missing.first_column) << where;
                            EXPECT_EQ(shared.missing.in_area, alone.missing.in_area) << where;
                        } catch (const raster::InputError& error) {
                            EXPECT_EQ(error.what(), failing.error) << where;
                        }
                    }

    for (const int threads : {1, 7})
        for (const int failing_row : {0, 650, 1199}) {
            FailingSink sink(failing_row);
            PlacedRows dem_rows(dem, "dem", true, -1, true, no_data);
            PlacedRows mask_rows(mask, "mask", false, -1);
            options.threads = threads;
            options.band_rows = 2;
            options.surface_sink = &sink;
            EXPECT_THROW(zones::analyse(dem_rows, mask_rows, options), std::runtime_error)
                << threads << " threads, row " << failing_row;
        }
}

namespace {

// The rows of a Raster read at their place, row `failing_row` failing on
// every read after its first, as a file cut short during the run.
class FailingWhenReadAgain : public raster::RowReader {
public:
    FailingWhenReadAgain(const Raster& raster, std::string name, int failing_row)
        : raster_(raster), name_(std::move(name)), failing_row_(failing_row), info_(info_of(raster, false, 0.0))
    {
    }
    const raster::RasterInfo& info() const override { return info_; }
    void read_rows(double* const*, int) override { throw std::logic_error("read in order from a reader at place"); }
    bool reads_rows_at() const override { return true; }
    bool reads_rows_again() const override { return true; }
    void read_rows_at(int first, double* const* rows, int count) override
    {
        if (first <= failing_row_ && failing_row_ < first + count && reads_of_failing_row_.fetch_add(1) > 0)
            throw raster::InputError(name_ + ": cannot read row " + std::to_string(failing_row_));
        for (int k = 0; k < count; ++k)
            for (int j = 0; j < raster_.columns; ++j)
                rows[k][j] = raster_.at(first + k, j);
    }

private:
    const Raster& raster_;
    std::string name_;
    int failing_row_;
    raster::RasterInfo info_;
    std::atomic<int> reads_of_failing_row_{0};
};

} // namespace

namespace {

// The same zones, with the same counts and the same surfaces to the bit.
void expect_same_zones(const zones::Analysis& analysis, const zones::Analysis& expected, const std::string& where)
{
    ASSERT_EQ(analysis.zones.size(), expected.zones.size()) << where;
    for (std::size_t k = 0; k < expected.zones.size(); ++k) {
        EXPECT_EQ(analysis.zones[k].sums.inside, expected.zones[k].sums.inside) << where;
        EXPECT_EQ(analysis.zones[k].sums.perimeter, expected.zones[k].sums.perimeter) << where;
        EXPECT_EQ(std::bit_cast<std::uint64_t>(analysis.zones[k].sums.surface_3d),
                  std::bit_cast<std::uint64_t>(expected.zones[k].sums.surface_3d))
            << where;
    }
}

} // namespace

// Rows next to the ends of a task's bands are read again as the halo of
// the bands beside them: a row that fails only then stops the analysis with
// its error, however the reads fall, and any row that is read once gives
// the figures of a run without failures, never a band left uncomputed.
TEST(ZoneAnalysis, RowThatFailsWhenReadAgainStopsTheAnalysisOrIsReadOnce)
{
    const int rows = 300;
    const Raster dem = rough_dem(rows, 20, 4);
    const Raster mask = irregular_zones(rows, 20, 9, {0.0, 1.0, 2.0});
    zones::Options options;
    options.rule = zones::ZoneRule::every_value;
    options.pixel_size = 1.0;
    const zones::Analysis clean = analyse(dem, mask, options);
    for (const int threads : {2, 15})
        for (const int band_rows : {3, 8})
            for (const bool dem_fails : {true, false}) {
                int errors = 0;
                for (int failing_row = 140; failing_row < 220; ++failing_row) {
                    const std::string where = std::to_string(threads) + " threads, bands of "
                                            + std::to_string(band_rows) + ", row " + std::to_string(failing_row);
                    FailingWhenReadAgain dem_rows(dem, "dem", dem_fails ? failing_row : -1);
                    FailingWhenReadAgain mask_rows(mask, "mask", dem_fails ? -1 : failing_row);
                    options.threads = threads;
                    options.band_rows = band_rows;
                    try {
                        expect_same_zones(zones::analyse(dem_rows, mask_rows, options), clean, where);
                    } catch (const raster::InputError& error) {
                        ++errors;
                        EXPECT_EQ(std::string(error.what()),
                                  std::string(dem_fails ? "dem" : "mask") + ": cannot read row "
                                      + std::to_string(failing_row))
                            << where;
                    }
                }
                EXPECT_GT(errors, 0) << threads << " threads, bands of " << band_rows;
            }
}

namespace {

// The rows of a Raster read at their place, each at most once: a reader that
// counts what its rows hold as they are read (a vector mask's overlaps).
class ReadOnceRows : public raster::RowReader {
public:
    explicit ReadOnceRows(const Raster& raster)
        : raster_(raster), info_(info_of(raster, false, 0.0)),
          read_(std::make_unique<std::atomic<bool>[]>(static_cast<std::size_t>(raster.rows)))
    {
    }
    const raster::RasterInfo& info() const override { return info_; }
    void read_rows(double* const*, int) override { throw std::logic_error("read in order from a reader at place"); }
    bool reads_rows_at() const override { return true; }
    void read_rows_at(int first, double* const* rows, int count) override
    {
        for (int k = 0; k < count; ++k) {
            if (read_[static_cast<std::size_t>(first + k)].exchange(true))
                throw std::logic_error("row " + std::to_string(first + k) + " read again");
            for (int j = 0; j < raster_.columns; ++j)
                rows[k][j] = raster_.at(first + k, j);
        }
    }

private:
    const Raster& raster_;
    raster::RasterInfo info_;
    std::unique_ptr<std::atomic<bool>[]> read_;
};

} // namespace

// A reader at place that does not read rows again has each row read once,
// whatever the threads and bands, with the figures of one read in order.
TEST(ZoneAnalysis, ReaderThatReadsRowsOnceIsReadOnce)
{
    const int rows = 200;
    const Raster dem = rough_dem(rows, 24, 6);
    const Raster mask = irregular_zones(rows, 24, 2, {0.0, 1.0, 5.0});
    zones::Options options;
    options.rule = zones::ZoneRule::every_value;
    options.pixel_size = 2.0;
    const zones::Analysis in_order = analyse(dem, mask, options);
    for (const int threads : {2, 7, 15})
        for (const int band_rows : {2, 3, 8, 0}) {
            const std::string where = std::to_string(threads) + " threads, bands of " + std::to_string(band_rows);
            PlacedRows dem_rows(dem, "dem", true, -1);
            ReadOnceRows mask_rows(mask);
            options.threads = threads;
            options.band_rows = band_rows;
            expect_same_zones(zones::analyse(dem_rows, mask_rows, options), in_order, where);
        }
}

namespace {

// Each zone of a partition by hand, from the dialogue's grids of the union:
// its pixels' counts, weights and surfaces (their correctly rounded sum),
// and the pixels with an edge neighbour in another zone.
std::map<double, zones::ZoneResult> partition_by_hand(const Raster& mask, const DialoguePixels& union_pixels)
{
    std::map<double, zones::ZoneResult> zones;
    std::map<double, std::vector<double>> surfaces;
    const auto other_zone = [&](int i, int j, double label) {
        if (i < 0 || j < 0 || i >= mask.rows || j >= mask.columns)
            return false;
        return mask.at(i, j) != 0.0 && mask.at(i, j) != label;
    };
    for (int i = 0; i < mask.rows; ++i)
        for (int j = 0; j < mask.columns; ++j) {
            const double label = mask.at(i, j);
            if (label == 0.0)
                continue;
            const std::size_t at = static_cast<std::size_t>(i) * static_cast<std::size_t>(mask.columns)
                                 + static_cast<std::size_t>(j);
            zones::ZoneResult& zone = zones[label];
            zone.value = label;
            ++zone.sums.inside;
            zone.sums.perimeter += union_pixels.classes[at] == 2 ? 1 : 0;
            zone.sums.dorvel_eighths += static_cast<long long>(union_pixels.weights[at] * 8.0);
            surfaces[label].push_back(union_pixels.surfaces[at]);
            zone.boundary_pixels += other_zone(i - 1, j, label) || other_zone(i + 1, j, label)
                                         || other_zone(i, j - 1, label) || other_zone(i, j + 1, label)
                                      ? 1
                                      : 0;
        }
    for (auto& [label, zone] : zones)
        zone.sums.surface_3d = test_support::fsum(surfaces[label]);
    return zones;
}

} // namespace

// As a partition, every pixel is measured as a pixel of the union of the
// zones and goes to its own zone: the zones are the union's pixels shared
// out, their counts add up to the union's, and the union is the dialogue's
// run on it as a binary mask, bit for bit, for any threads and bands.
TEST(ZoneAnalysis, PartitionSharesOutTheUnionsDialogueRun)
{
    const int rows = 611;
    const int columns = 43;
    const Raster dem = rough_dem(rows, columns, 12);
    // Zones that touch each other, the border and holes of 0.
    const Raster mask = irregular_zones(rows, columns, 7, {0.0, 1.0, 2.0, 7.0, 300.0, -4.0});
    DialoguePixels union_pixels;
    const DialogueSums expected_union =
        dialogue_sums_where(dem, mask, 2.5, [](double v) { return v != 0.0; }, &union_pixels);
    const std::map<double, zones::ZoneResult> expected = partition_by_hand(mask, union_pixels);
    ASSERT_EQ(expected.size(), 5u);

    for (const int threads : {1, 3, 8})
        for (const int band_rows : {1, 7, 0})
            for (const bool at_place : {false, true}) {
                zones::Options options;
                options.rule = zones::ZoneRule::every_value;
                options.partition = true;
                options.pixel_size = 2.5;
                options.threads = threads;
                options.band_rows = band_rows;
                PlacedRows dem_rows(dem, "dem", true, -1);
                PlacedRows mask_rows(mask, "mask", true, -1);
                const zones::Analysis analysis =
                    at_place ? zones::analyse(dem_rows, mask_rows, options) : analyse(dem, mask, options);
                const std::string where = std::to_string(threads) + " threads, bands of " + std::to_string(band_rows)
                                        + (at_place ? ", read at place" : "");
                ASSERT_EQ(analysis.zones.size(), expected.size()) << where;
                AreaSums counted;
                long long boundary = 0;
                auto zone = analysis.zones.begin();
                ExactSum merged;
                for (const auto& [value, by_hand] : expected) {
                    const std::string zone_where = where + ", zone " + std::to_string(value);
                    EXPECT_EQ(zone->value, value) << where;
                    EXPECT_EQ(zone->sums.inside, by_hand.sums.inside) << zone_where;
                    EXPECT_EQ(zone->sums.perimeter, by_hand.sums.perimeter) << zone_where;
                    EXPECT_EQ(zone->sums.dorvel_eighths, by_hand.sums.dorvel_eighths) << zone_where;
                    EXPECT_EQ(std::bit_cast<std::uint64_t>(zone->sums.surface_3d),
                              std::bit_cast<std::uint64_t>(by_hand.sums.surface_3d))
                        << zone_where;
                    EXPECT_EQ(zone->boundary_pixels, by_hand.boundary_pixels) << where << ", zone " << value;
                    counted.inside += zone->sums.inside;
                    counted.perimeter += zone->sums.perimeter;
                    counted.dorvel_eighths += zone->sums.dorvel_eighths;
                    boundary += zone->boundary_pixels;
                    merged += zone->surface_3d;
                    ++zone;
                }
                ASSERT_TRUE(analysis.zone_union.has_value()) << where;
                expect_same_sums(analysis.zone_union->sums, expected_union, where + ", union");
                // The union's exact sum is the zones' merged: the zones add up to the last bit.
                EXPECT_TRUE(analysis.zone_union->surface_3d == merged) << where;
                EXPECT_EQ(analysis.zone_union->sums.inside, counted.inside) << where;
                EXPECT_EQ(analysis.zone_union->sums.perimeter, counted.perimeter) << where;
                EXPECT_EQ(analysis.zone_union->sums.dorvel_eighths, counted.dorvel_eighths) << where;
                EXPECT_EQ(analysis.zone_union->boundary_pixels, boundary) << where;
                EXPECT_GT(boundary, 0) << where;
            }
    // Without a partition there is no union.
    zones::Options separate;
    separate.rule = zones::ZoneRule::every_value;
    separate.pixel_size = 2.5;
    EXPECT_FALSE(analyse(dem, mask, separate).zone_union.has_value());
}

// The ratio rows: each pixel's surface over the map area of the triangles it
// selects (from the dialogue's working mask), from the same pass as the
// surface rows; none where a pixel selects no triangle.
TEST(ZoneAnalysis, RatioRowsAreTheSurfacesOverTheMapAreaOfTheirTriangles)
{
    const int rows = 83;
    const int columns = 31;
    const double pixel = 7.5;
    const Raster dem = rough_dem(rows, columns, 5);
    const Raster mask = irregular_zones(rows, columns, 3, {0.0, 1.0, 2.0});
    for (const bool partition : {false, true}) {
        KeptSurfaces surfaces;
        KeptSurfaces ratios;
        surfaces.columns = columns;
        ratios.columns = columns;
        zones::Options options;
        options.rule = zones::ZoneRule::every_value;
        options.partition = partition;
        options.pixel_size = pixel;
        options.threads = 3;
        options.band_rows = 2;
        options.surface_sink = &surfaces;
        options.ratio_sink = &ratios;
        analyse(dem, mask, options);
        ASSERT_EQ(ratios.rows.size(), static_cast<std::size_t>(rows));
        // The triangles of each pixel: of its own zone's binary mask, or of the union's.
        std::vector<std::uint8_t> triangles(static_cast<std::size_t>(rows * columns), 0);
        for (const double value : {1.0, 2.0}) {
            if (partition && value == 2.0)
                break;
            std::vector<unsigned char> binary(mask.values.size());
            for (std::size_t k = 0; k < binary.size(); ++k)
                binary[k] = partition ? mask.values[k] != 0.0 : mask.values[k] == value;
            std::vector<unsigned char> working(binary.size());
            const auto row_of = [&](std::vector<unsigned char>& grid, int i) {
                return grid.data() + static_cast<std::size_t>(i) * static_cast<std::size_t>(columns);
            };
            for (int i = 0; i < rows; ++i) {
                const bool border = i == 0 || i == rows - 1;
                long long inside = 0;
                long long perimeter = 0;
                classify_row(border ? nullptr : row_of(binary, i - 1), row_of(binary, i),
                             border ? nullptr : row_of(binary, i + 1), border, columns, row_of(working, i), inside,
                             perimeter);
            }
            std::vector<std::uint8_t> own(static_cast<std::size_t>(columns));
            for (int i = 0; i < rows; ++i) {
                const bool border = i == 0 || i == rows - 1;
                selected_triangles_row(border ? nullptr : row_of(working, i - 1), row_of(working, i),
                                       border ? nullptr : row_of(working, i + 1), border, columns, own.data());
                for (int j = 0; j < columns; ++j)
                    triangles[static_cast<std::size_t>(i * columns + j)] |= own[static_cast<std::size_t>(j)];
            }
        }
        long long with_ratio = 0;
        for (std::size_t k = 0; k < triangles.size(); ++k) {
            const int count = std::popcount(triangles[k]);
            const std::string where = std::string(partition ? "partition" : "separate") + ", pixel "
                                    + std::to_string(k);
            EXPECT_EQ(ratios.in_zone[k], count > 0) << where;
            if (count == 0)
                continue;
            ++with_ratio;
            EXPECT_EQ(ratios.surfaces[k], surfaces.surfaces[k] / (count * (pixel * pixel / 8.0))) << where;
            EXPECT_GE(ratios.surfaces[k], 1.0) << where;
        }
        EXPECT_GT(with_ratio, rows * columns / 3);
    }
}

// A partition of two zones side by side on grids too small for any pixel
// off the border and on thin ones: the union is the dialogue's run on it,
// the boundary between the zones counted on both sides.
TEST(ZoneAnalysis, PartitionOfTinyGrids)
{
    struct Case {
        int rows;
        int columns;
    };
    for (const Case c : {Case{1, 1}, Case{1, 2}, Case{2, 1}, Case{2, 2}, Case{3, 3}, Case{4, 17}, Case{61, 5}}) {
        const Raster dem = rough_dem(c.rows, c.columns, 1);
        Raster mask(c.rows, c.columns, 1.0);
        for (int i = 0; i < c.rows; ++i)
            for (int j = c.columns / 2; j < c.columns; ++j)
                mask.at(i, j) = 2.0;
        if (c.rows > 3 && c.columns > 3)
            mask.at(c.rows / 2, c.columns / 2) = 0.0;
        DialoguePixels union_pixels;
        const DialogueSums expected_union =
            dialogue_sums_where(dem, mask, 3.0, [](double v) { return v != 0.0; }, &union_pixels);
        const std::map<double, zones::ZoneResult> expected = partition_by_hand(mask, union_pixels);
        zones::Options options;
        options.rule = zones::ZoneRule::every_value;
        options.partition = true;
        options.pixel_size = 3.0;
        options.threads = 2;
        options.band_rows = 1;
        const zones::Analysis analysis = analyse(dem, mask, options);
        const std::string where = std::to_string(c.rows) + " x " + std::to_string(c.columns);
        ASSERT_EQ(analysis.zones.size(), expected.size()) << where;
        auto zone = analysis.zones.begin();
        for (const auto& [value, by_hand] : expected) {
            EXPECT_EQ(zone->sums.inside, by_hand.sums.inside) << where << ", zone " << value;
            EXPECT_EQ(zone->boundary_pixels, by_hand.boundary_pixels) << where << ", zone " << value;
            ++zone;
        }
        ASSERT_TRUE(analysis.zone_union.has_value()) << where;
        expect_same_sums(analysis.zone_union->sums, expected_union, where + ", union");
    }
}

// Zones whose values come in no order over the rows, each split between
// bands of one row: merged in pieces of values, every zone comes once, in
// ascending order, with the pixels counted here, for every thread count.
TEST(ZoneAnalysis, ManyZonesInNoOrderComeOnceEachInAscendingOrder)
{
    const int rows = 400;
    const int columns = 500;
    const Raster dem = rough_dem(rows, columns, 5);
    Raster mask(rows, columns, 0.0);
    std::map<double, long long> pixels; // of each zone
    for (int i = 0; i < rows; ++i)
        for (int j = 0; j < columns; ++j) {
            const long long tile = (i / 2) * (columns / 2) + j / 2; // 50000 tiles of 2 x 2 pixels
            const auto value = static_cast<double>(tile * 7919 % 50021 - 25000); // each tile its own value
            mask.at(i, j) = value;
            if (value != 0.0)
                ++pixels[value];
        }
    zones::Options options;
    options.rule = zones::ZoneRule::every_value;
    options.pixel_size = 2.0;
    options.band_rows = 1;
    for (const int threads : {1, 4, 15}) {
        options.threads = threads;
        const zones::Analysis analysis = analyse(dem, mask, options);
        ASSERT_EQ(analysis.zones.size(), pixels.size()) << threads << " threads";
        auto expected = pixels.begin();
        for (const zones::ZoneResult& zone : analysis.zones) {
            ASSERT_EQ(zone.value, expected->first) << threads << " threads";
            ASSERT_EQ(zone.sums.inside, expected->second) << threads << " threads, zone " << zone.value;
            ++expected;
        }
    }
}

// Tens of thousands of zones, met by several threads each and merged:
// every zone and figure the same as with one thread, exactly.
TEST(ZoneAnalysis, ManyZonesMergeToTheSameResultsForEveryThreadCount)
{
    const int rows = 640;
    const int columns = 630;
    const Raster dem = rough_dem(rows, columns, 3);
    Raster mask(rows, columns, 0.0);
    for (int i = 0; i < rows; ++i)
        for (int j = 0; j < columns; ++j)
            mask.values[static_cast<std::size_t>(i) * columns + static_cast<std::size_t>(j)] =
                (i % 9 == 4) ? 0.0 : -5000.0 + (i / 3) * 1000 + j / 2; // zones of 3 x 2 pixels and gaps
    zones::Options options;
    options.rule = zones::ZoneRule::every_value;
    options.pixel_size = 2.0;
    options.threads = 1;
    const zones::Analysis alone = analyse(dem, mask, options);
    ASSERT_GT(alone.zones.size(), 60000u);
    for (const int threads : {3, 8}) {
        options.threads = threads;
        options.band_rows = 2;
        const zones::Analysis shared = analyse(dem, mask, options);
        ASSERT_EQ(shared.zones.size(), alone.zones.size()) << threads << " threads";
        for (std::size_t k = 0; k < alone.zones.size(); ++k) {
            const zones::ZoneResult& a = alone.zones[k];
            const zones::ZoneResult& b = shared.zones[k];
            ASSERT_EQ(b.value, a.value) << threads << " threads, zone " << k;
            ASSERT_EQ(b.sums.inside, a.sums.inside) << b.value;
            ASSERT_EQ(b.sums.perimeter, a.sums.perimeter) << b.value;
            ASSERT_EQ(b.sums.dorvel_eighths, a.sums.dorvel_eighths) << b.value;
            ASSERT_EQ(b.surface_3d, a.surface_3d) << b.value;
            ASSERT_EQ(std::bit_cast<std::uint64_t>(b.sums.surface_3d), std::bit_cast<std::uint64_t>(a.sums.surface_3d))
                << b.value;
        }
    }
}

// Rings of rows smaller than a large page share their pages with other
// memory of the process: the pass gives back the pages of its rings, and
// none of those. Hundreds of analyses of grids a few columns apart put the
// rings at every place in their pages; memory given back beside them reads
// as zero, which the blocks of bytes around them or the analyses' own
// figures then show (or the heap, which the C library then refuses).
TEST(ZoneAnalysis, RingsOfLessThanALargePageLeaveTheMemoryBesideThemAsItWas)
{
    constexpr unsigned char kept = 0xA5;
    for (int columns = 3; columns < 403; ++columns) {
        const Raster dem = rough_dem(9, columns, static_cast<unsigned>(columns));
        const Raster mask(9, columns, 1.0);
        zones::Options options;
        options.pixel_size = 2.0;
        options.threads = 1 + columns % 4;
        const zones::Analysis expected = analyse(dem, mask, options);
        std::vector<std::vector<unsigned char>> beside;
        for (std::size_t k = 1; k <= 8; ++k)
            beside.emplace_back(static_cast<std::size_t>(columns) * 8 * k, kept);
        const zones::Analysis again = analyse(dem, mask, options);
        for (const std::vector<unsigned char>& bytes : beside)
            ASSERT_TRUE(std::all_of(bytes.begin(), bytes.end(), [](unsigned char b) { return b == kept; }))
                << columns << " columns: a block beside the rings was cleared";
        ASSERT_EQ(again.zones.size(), 1u);
        ASSERT_EQ(again.zones[0].sums.surface_3d, expected.zones[0].sums.surface_3d) << columns << " columns";
        ASSERT_EQ(again.zones[0].sums.inside, expected.zones[0].sums.inside) << columns << " columns";
    }
}
