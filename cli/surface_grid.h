// The per-pixel grids as ASCII grids of the DEM's size, written row by row
// as the analysis hands the rows out: the three-dimensional surface of
// every pixel (NODATA_value -9999 outside every zone), or its surface ratio.
#ifndef ORVANTIS_CLI_SURFACE_GRID_H
#define ORVANTIS_CLI_SURFACE_GRID_H

#include "grid_type.h"
#include "output_file.h"
#include "zone_analysis.h"

#include <memory>
#include <string>

namespace cli {

struct GridPlacement {
    int rows = 0;
    int columns = 0;
    double x_min = 0.0; // lower-left corner
    double y_min = 0.0;
    double cell_size = 0.0;
};

class SurfaceGridWriter final : public zones::SurfaceSink, public PendingOutput {
public:
    // Creates the grid's temporary file and writes its header; throws
    // OutputError. Each value is written in the shortest form that reads
    // back as the same number of `type`.
    SurfaceGridWriter(const std::string& path, const GridPlacement& placement, GridType type = GridType::float64);

    void surface_row(int row, const double* surfaces, const bool* in_zone) override;

    // Closes the complete grid, then gives it its name; throw OutputError.
    void close() override { file_.close(); }
    void commit(platform::NameChanges& changes) override { file_.commit(changes); }

private:
    OutputFile file_;
    int columns_;
    GridType type_;
    std::unique_ptr<char[]> line_; // one row of text
};

} // namespace cli

#endif
