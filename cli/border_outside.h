// `--border outside`: the pixels of the image's outermost rows and columns,
// which lack the neighbours of the eight triangles and so have no
// three-dimensional surface, are taken out of every zone, so that a zone's
// planimetric and three-dimensional surfaces cover the same pixels. The
// mask is read through this reader, which gives 0 (outside every zone) there.
#ifndef ORVANTIS_BORDER_OUTSIDE_H
#define ORVANTIS_BORDER_OUTSIDE_H

#include "row_reader.h"

#include <memory>

namespace cli {

class BorderOutsideMask : public raster::RowReader {
public:
    explicit BorderOutsideMask(std::unique_ptr<raster::RowReader> mask) : mask_(std::move(mask)) {}

    const raster::RasterInfo& info() const override { return mask_->info(); }
    void read_rows(double* const* rows, int count) override;

private:
    std::unique_ptr<raster::RowReader> mask_;
    int next_row_ = 0;
};

} // namespace cli

#endif
