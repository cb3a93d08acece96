// --preview FILE.png: a quick-look map of the run. The hillshade of the DEM
// (GDAL's DEMProcessing), the roughness of each pixel (its three-dimensional
// surface over its map area, for the pixels that carry all eight triangles)
// in a perceptual colour ramp with its legend, the zones' outlines and
// labels, and a title with the figures of the area or of the largest zones.
// Drawn with cairo, written as PNG by cairo, through an OutputFile.
//
// The picture has at most `longest_side` cells on its longer side: a DEM of
// more pixels is drawn in blocks of k x k pixels (the mean roughness of the
// block's pixels, the zone of its first pixel), a smaller one with each
// pixel magnified by a whole factor.
#ifndef ORVANTIS_CLI_PREVIEW_H
#define ORVANTIS_CLI_PREVIEW_H

#include "output_file.h"
#include "results.h"
#include "row_reader.h"
#include "zone_analysis.h"

#include <string>
#include <vector>

namespace cli {

// The run's rows reduced to the picture's cells, as the analysis gives them.
class PreviewCells final : public zones::SurfaceSink {
public:
    PreviewCells(int rows, int columns, double pixel_size, int longest_side);

    void zone_row(int row, const double* labels) override;
    void surface_row(int row, const double* surfaces, const bool* in_zone) override;

    int block() const { return block_; }           // DEM pixels per cell side
    int cell_rows() const { return cell_rows_; }
    int cell_columns() const { return cell_columns_; }
    // The mean of (3-D surface / map area - 1) x 100 over the cell's pixels
    // that carry all eight triangles; NaN for a cell without one.
    double roughness_percent(int cell_row, int cell_column) const;
    // The zone value of the cell's first pixel (0 outside every zone).
    double zone(int cell_row, int cell_column) const;

private:
    std::size_t cell(int row, int column) const;
    // The pixels of row `row` whose eight neighbours are of their zone.
    void add_row(int row);

    int rows_;
    int columns_;
    double pixel_area_;
    int block_;
    int cell_rows_;
    int cell_columns_;
    std::vector<double> sums_;
    std::vector<long long> counts_;
    std::vector<double> zones_;
    // Zone values of the rows above, at and below the row whose surfaces wait.
    std::vector<double> labels_[3];
    std::vector<double> waiting_surfaces_;
    int waiting_row_ = -1;
};

struct PreviewSource {
    std::string dem_path; // opened through GDAL for the hillshade
    int band = 1;
    double z_factor = 1.0; // metres per unit of the elevations
};

class PreviewOutput final : public zones::SurfaceSink {
public:
    // Creates the output's temporary file: throws OutputError.
    PreviewOutput(std::string path, PreviewSource source, const raster::RasterInfo& dem, double pixel_size);

    void zone_row(int row, const double* labels) override { cells_.zone_row(row, labels); }
    void surface_row(int row, const double* surfaces, const bool* in_zone) override
    {
        cells_.surface_row(row, surfaces, in_zone);
    }

    // Draws the picture into the temporary file; throws OutputError.
    void write(const RunResults& results, const zones::Analysis& analysis);
    void close() { file_.close(); }
    void commit(platform::NameChanges& changes) { file_.commit(changes); }

private:
    OutputFile file_;
    PreviewSource source_;
    PreviewCells cells_;
};

inline constexpr int preview_longest_side = 800;

} // namespace cli

#endif
