// `--nodata outside`: DEM cells without an elevation are taken out of the
// area instead of stopping the run, with the pixels next to them, whose
// triangles would need their elevation. The mask is read through this
// reader, which reads the DEM's rows (one ahead) from a second reader and
// gives 0 (outside every zone) there, counting those pixels per zone.
#ifndef ORVANTIS_NODATA_OUTSIDE_H
#define ORVANTIS_NODATA_OUTSIDE_H

#include "row_reader.h"
#include "zone_analysis.h"

#include <map>
#include <memory>
#include <vector>

namespace zones {

class NodataOutsideMask : public raster::RowReader {
public:
    // `dem` is a reader of the DEM of its own, read alongside the mask.
    NodataOutsideMask(std::unique_ptr<raster::RowReader> mask, std::unique_ptr<raster::RowReader> dem,
                      zones::ZoneRule rule);

    const raster::RasterInfo& info() const override { return mask_->info(); }
    void read_rows(double* const* rows, int count) override;

    // Pixels taken out, by the value of the zone they were in.
    const std::map<double, long long>& taken_out() const { return taken_out_; }

private:
    // The zone of a mask value under the rule; 0 outside every zone.
    double zone_of(double value) const;

    // Reads DEM rows until row `row` is in the window of missing cells.
    void read_dem_through(int row);
    const unsigned char* missing_row(int row) const;

    std::unique_ptr<raster::RowReader> mask_;
    std::unique_ptr<raster::RowReader> dem_;
    zones::ZoneRule rule_;
    int columns_ = 0;
    int rows_ = 0;
    int dem_rows_read_ = 0;
    int next_row_ = 0;                   // of the mask
    std::vector<double> elevations_;     // one DEM row
    std::vector<unsigned char> missing_; // 1 where the DEM has no elevation: three rows, row r at r mod 3
    std::map<double, long long> taken_out_;
};

} // namespace zones

#endif
