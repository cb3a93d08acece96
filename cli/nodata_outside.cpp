// Pixels without an elevation taken out of the area (see nodata_outside.h).
#include "nodata_outside.h"

#include "rows.h"

#include <cmath>

namespace cli {

NodataOutsideMask::NodataOutsideMask(std::unique_ptr<raster::RowReader> mask, std::unique_ptr<raster::RowReader> dem,
                                     zones::ZoneRule rule)
    : mask_(std::move(mask)), dem_(std::move(dem)), rule_(rule)
{
}

// Applies the zone rule to one mask value. Whatever it returns is finite, so a NaN mask value can
// never become a key of taken_out_, whose ordering NaN would break.
double NodataOutsideMask::zone_of(double value) const
{
    if (rule_ == zones::ZoneRule::area_of_ones)
        return mask_byte(value) == 1 ? 1.0 : 0.0;
    const raster::RasterInfo& mask = mask_->info();
    // Zones are whole numbers other than 0: 3.0 is a zone, 2.5 and the mask's own nodata value are
    // not.
    const bool zone = std::isfinite(value) && value == std::trunc(value) && value != 0.0
                   && !(mask.has_nodata && value == mask.nodata);
    return zone ? value : 0.0;
}

void NodataOutsideMask::read_rows(double* const* rows, int count)
{
    mask_->read_rows(rows, count);
    const auto columns = static_cast<std::size_t>(dem_->info().columns);
    // The buffers only grow: after a call for 8 rows, one for 3 reuses the space.
    if (dem_row_pointers_.size() < static_cast<std::size_t>(count)) {
        dem_rows_.resize(static_cast<std::size_t>(count) * columns);
        dem_row_pointers_.resize(static_cast<std::size_t>(count));
    }
    // Resizing may move dem_rows_, so the row pointers are set from its current start.
    for (std::size_t k = 0; k < dem_row_pointers_.size(); ++k)
        dem_row_pointers_[k] = dem_rows_.data() + k * columns;
    dem_->read_rows(dem_row_pointers_.data(), count);
    const raster::RasterInfo& dem = dem_->info();
    for (int k = 0; k < count; ++k) {
        const double* elevations = dem_row_pointers_[static_cast<std::size_t>(k)];
        double* const values = rows[k];
        for (std::size_t c = 0; c < columns; ++c) {
            const double elevation = elevations[c];
            if (std::isfinite(elevation) && !(dem.has_nodata && elevation == dem.nodata))
                continue;
            // The zone must be looked up before the 0 below overwrites the mask value. A pixel
            // already outside every zone is cleared but not counted.
            const double zone = zone_of(values[c]);
            if (zone != 0.0)
                ++taken_out_[zone];
            values[c] = 0.0;
        }
    }
}

long long NodataOutsideMask::total_taken_out() const
{
    long long total = 0;
    for (const auto& [zone, pixels] : taken_out_)
        total += pixels;
    return total;
}

} // namespace cli
