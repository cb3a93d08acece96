// `--nodata outside`: DEM cells without an elevation are taken out of the
// area instead of stopping the run. The mask is read through this reader,
// which reads the same rows of a second reader of the DEM and gives 0 (outside
// every zone) where the DEM has no elevation, counting those pixels per zone.
#ifndef ORVANTIS_NODATA_OUTSIDE_H
#define ORVANTIS_NODATA_OUTSIDE_H

#include "row_reader.h"
#include "zone_analysis.h"

#include <map>
#include <memory>
#include <vector>

namespace cli {

class NodataOutsideMask : public raster::RowReader {
public:
    // `dem` is a reader of the DEM of its own, read alongside the mask.
    NodataOutsideMask(std::unique_ptr<raster::RowReader> mask, std::unique_ptr<raster::RowReader> dem,
                      zones::ZoneRule rule);

    const raster::RasterInfo& info() const override { return mask_->info(); }
    void read_rows(double* const* rows, int count) override;

    // Pixels taken out, by the value of the zone they were in.
    const std::map<double, long long>& taken_out() const { return taken_out_; }
    long long total_taken_out() const;

private:
    // The zone of a mask value under the rule; 0 outside every zone.
    double zone_of(double value) const;

    std::unique_ptr<raster::RowReader> mask_;
    std::unique_ptr<raster::RowReader> dem_;
    zones::ZoneRule rule_;
    std::vector<double> dem_rows_;
    std::vector<double*> dem_row_pointers_;
    std::map<double, long long> taken_out_;
};

} // namespace cli

#endif
