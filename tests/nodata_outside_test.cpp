// --nodata outside: pixels without an elevation taken out of the mask, counted per zone.
#include "nodata_outside.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

namespace {

// A raster held in memory.
class GridRows : public raster::RowReader {
public:
    // The row count is derived from the values, so their number must be a multiple of the columns:
    // 20 values in 5 columns make 4 rows.
    GridRows(int columns, std::vector<double> values, bool has_nodata = false, double nodata = 0.0)
        : values_(std::move(values))
    {
        info_.columns = columns;
        info_.rows = static_cast<int>(values_.size()) / columns;
        info_.has_nodata = has_nodata;
        info_.nodata = nodata;
    }
    const raster::RasterInfo& info() const override { return info_; }
    // Rows are handed out in order from where the last call stopped, with no way back and no check
    // for the end, so the caller must not ask for more rows than remain.
    void read_rows(double* const* rows, int count) override
    {
        for (int k = 0; k < count; ++k, ++next_)
            for (int c = 0; c < info_.columns; ++c)
                rows[k][c] = values_[static_cast<std::size_t>(next_ * info_.columns + c)];
    }

private:
    raster::RasterInfo info_;
    std::vector<double> values_;
    int next_ = 0;
};

// Needs a reader of at least two rows that has not been read from yet. The result is row after row
// in one vector.
std::vector<double> read_all(raster::RowReader& reader)
{
    const int columns = reader.info().columns;
    std::vector<double> values(static_cast<std::size_t>(reader.info().rows * columns));
    // Two rows, then one at a time: the DEM rows must follow the mask's.
    double* first[2] = {values.data(), values.data() + columns};
    reader.read_rows(first, 2);
    for (int row = 2; row < reader.info().rows; ++row) {
        double* next[1] = {values.data() + row * columns};
        reader.read_rows(next, 1);
    }
    return values;
}

// The three missing cells are the no-data value at (0,0), NaN at (2,4) and infinity at (3,0).
// Diagonal neighbours count too: (1,1) goes only because of (0,0).
TEST(NodataOutside, TakesCellsWithoutElevationAndTheirNeighboursOutOfTheirZone)
{
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    const std::vector<double> dem = {-9999, 1, 2, 3, 4,  //
                                     5, 6, 7, 8, 9,      //
                                     1, 2, 3, 4, nan,    //
                                     inf, 6, 7, 8, 9};
    const std::vector<double> mask = {2, 2, 1, 1, 1,  //
                                      2, 2, 1, 1, 1,  //
                                      3, 3, 1, 1, 1,  //
                                      3, 3, 9, 1, 1};
    struct Case {
        zones::ZoneRule rule;
        std::map<double, long long> taken;
    };
    // Kept: (0,2) (0,3) (0,4) (1,2) and (2,2); the rest is next to a missing cell.
    const std::vector<double> expected = {0, 0, 1, 1, 1,  //
                                          0, 0, 1, 0, 0,  //
                                          0, 0, 1, 0, 0,  //
                                          0, 0, 9, 0, 0};
    // The resulting mask is the same under both rules; only the counts differ. The cell at (2,4)
    // takes six pixels of zone 1, and (0,0) and (3,0) take four each of zones 2 and 3, which
    // area_of_ones zeroes without counting. Zone 9 loses nothing and has no entry.
    const std::vector<Case> cases = {
        {zones::ZoneRule::every_value, {{1.0, 6}, {2.0, 4}, {3.0, 4}}},
        {zones::ZoneRule::area_of_ones, {{1.0, 6}}},
    };
    for (const Case& c : cases) {
        // Both readers are built anew for each rule because a GridRows can be read only once.
        zones::NodataOutsideMask outside(std::make_unique<GridRows>(5, mask),
                                       std::make_unique<GridRows>(5, dem, true, -9999.0), c.rule);
        EXPECT_EQ(read_all(outside), expected);
        EXPECT_EQ(outside.taken_out(), c.taken);
    }
}

} // namespace
