// Pixels without an elevation taken out of the area (see nodata_outside.h).
#include "nodata_outside.h"

#include "elevation_gaps.h"
#include "rows.h"

#include <algorithm>
#include <cmath>

namespace zones {

// Passes mask rows through, setting a pixel to 0 when its DEM cell or one of the eight around it
// has no elevation. For each mask row, read_rows has read_dem_through advance the DEM one row
// further, then looks at three rows of flags held in missing_. Rows go by in order from the top,
// so both readers must start at their first row. The grid's size comes from the DEM, and the mask
// rows are indexed with it.
NodataOutsideMask::NodataOutsideMask(std::unique_ptr<raster::RowReader> mask, std::unique_ptr<raster::RowReader> dem,
                                     zones::ZoneRule rule)
    : mask_(std::move(mask)), dem_(std::move(dem)), rule_(rule), columns_(dem_->info().columns),
      rows_(dem_->info().rows), elevations_(static_cast<std::size_t>(columns_)),
      missing_(3 * static_cast<std::size_t>(columns_))
{
}

double NodataOutsideMask::zone_of(double value) const
{
    return zones::zone_label(rule_, value, mask_->info());
}

void NodataOutsideMask::read_dem_through(int row)
{
    const ElevationGaps gaps(dem_->info().has_nodata, dem_->info().nodata);
    while (dem_rows_read_ <= row) {
        double* rows[1] = {elevations_.data()};
        dem_->read_rows(rows, 1);
        // Row r overwrites row r - 3: row 5 goes to slot 2 in place of row 2, while mask row 4
        // needs rows 3, 4 and 5.
        unsigned char* missing = missing_.data() + static_cast<std::size_t>(dem_rows_read_ % 3) * static_cast<std::size_t>(columns_);
        for (int c = 0; c < columns_; ++c) {
            const double elevation = elevations_[static_cast<std::size_t>(c)];
            missing[c] = gaps.is_gap(elevation) ? 1 : 0;
        }
        ++dem_rows_read_;
    }
}

const unsigned char* NodataOutsideMask::missing_row(int row) const
{
    return missing_.data() + static_cast<std::size_t>(row % 3) * static_cast<std::size_t>(columns_);
}

void NodataOutsideMask::read_rows(double* const* rows, int count)
{
    mask_->read_rows(rows, count);
    for (int k = 0; k < count; ++k) {
        const int row = next_row_++;
        // The last row has none below it, so the bound keeps the DEM from being read past its end.
        read_dem_through(std::min(row + 1, rows_ - 1));
        const unsigned char* above = missing_row(row > 0 ? row - 1 : row);
        const unsigned char* here = missing_row(row);
        const unsigned char* below = missing_row(row + 1 < rows_ ? row + 1 : row);
        double* const values = rows[k];
        for (int c = 0; c < columns_; ++c) {
            const int left = c > 0 ? c - 1 : c;
            const int right = c + 1 < columns_ ? c + 1 : c;
            bool near_missing = false;
            for (int n = left; n <= right; ++n)
                near_missing = near_missing || above[n] != 0 || here[n] != 0 || below[n] != 0;
            if (!near_missing)
                continue;
            // The zone must be found before the value is overwritten, or the count would lose it;
            // pixels already outside every zone are not counted.
            const double zone = zone_of(values[c]);
            if (zone != 0.0)
                ++taken_out_[zone];
            values[c] = 0.0;
        }
    }
}

} // namespace zones
