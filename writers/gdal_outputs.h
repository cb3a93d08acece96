// Georeferenced outputs of the command line, written through GDAL: the
// per-pixel surface as a raster of the format GDAL picks from the file's
// extension (a tiled, compressed Float64 GeoTIFF for ".tif"), and the
// polygons of a vector mask with their zone's figures. Both are written
// under a temporary name and renamed when whole; a failure leaves nothing.
#ifndef ORVANTIS_GDAL_OUTPUTS_H
#define ORVANTIS_GDAL_OUTPUTS_H

#include "errors.h"
#include "gdal_vector_mask.h"
#include "grid_type.h"
#include "row_reader.h"
#include "zone_analysis.h"

#include <map>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

class GDALDataset;
class GDALRasterBand;

namespace platform {
class NameChanges;
}

namespace gdal_output {

// An output that cannot be written, its message naming the file: the command
// line's own OutputError, so that it fails a run as every output does.
using WriteError = cli::OutputError;

// The no-data value of the surface grid, outside every zone.
inline constexpr double surface_nodata = cli::grid_nodata;

// A folder beside the target where its file (or files, for a Shapefile) are
// written; commit() moves them to the target's name, else they are removed
// (on a stop signal too). A target that is a link is replaced where the link
// leads; one that is no regular file (a device, a FIFO) is written where it
// is, a copy of the one file written, every write checked.
class TemporaryOutput {
public:
    explicit TemporaryOutput(const std::string& target);
    ~TemporaryOutput();
    TemporaryOutput(const TemporaryOutput&) = delete;
    TemporaryOutput& operator=(const TemporaryOutput&) = delete;

    // Where to write: the target's file name in the temporary folder.
    const std::string& path() const { return path_; }

    // Makes sure that every file written can take its name (no folder has
    // it); throws WriteError.
    void check_names() const;

    // Why writing the folder's files may have failed when GDAL said nothing:
    // the disk full or the file size limit reached; empty when neither.
    std::string limit_reached() const;

    // Gives the files their names as some of `changes`.
    void commit(platform::NameChanges& changes);

private:
    std::string target_;      // as the user named it, for messages
    std::string destination_; // the file replaced: the target, or where its links lead
    bool in_place_ = false;
    std::string folder_;
    std::string path_;
};

// Whether GDAL writes a grid of `type` row by row in the format of the
// extension of `path`.
bool writes_grid_type(const std::string& path, cli::GridType type);

// Writes the rows of a per-pixel grid (surface or ratio) as they come, a
// band of block rows at a time.
class GdalSurfaceGrid : public zones::SurfaceSink {
public:
    // The grid of the DEM: its geotransform and coordinate system when it has
    // them, else its lower-left corner (0 0 for a raw DEM) and `pixel_size`;
    // values of `type`.
    GdalSurfaceGrid(const std::string& path, const raster::RasterInfo& dem, double pixel_size, int threads,
                    cli::GridType type = cli::GridType::float64);
    ~GdalSurfaceGrid() override;
    GdalSurfaceGrid(const GdalSurfaceGrid&) = delete;
    GdalSurfaceGrid& operator=(const GdalSurfaceGrid&) = delete;

    void surface_row(int row, const double* surfaces, const bool* in_zone) override;
    // Writes what is left, closes the file and checks that it reads back.
    void close();
    // Gives the closed file its name as one of `changes`.
    void commit(platform::NameChanges& changes);

private:
    void write_band();

    std::string path_;
    TemporaryOutput output_;
    std::unique_ptr<GDALDataset, void (*)(GDALDataset*)> dataset_;
    int rows_ = 0;
    int columns_ = 0;
    int band_rows_ = 1;
    int band_first_row_ = 0;
    int band_filled_ = 0;
    cli::GridType type_;
    std::vector<double> band_; // band_rows_ x columns_
};

// The features of the vector mask's layer, geometry and fields as they are,
// with the figures of their zone added: pixels, classic_m2, pratt_m2,
// dorvel_m2, surface_3d_m2, roughness_index_percent (null where undefined,
// and every figure null for a feature left out of the mask). A field of
// those names already in the input (a layer written here before, under the
// names its format gave them) is filled again. A GeoPackage's spatial index
// is built from the start, on a thread of its own, while the analysis runs.
class ZonesLayer {
public:
    // Makes the layer and its fields in a temporary folder: throws
    // WriteError for a format that has no vector driver or holds no geometry.
    ZonesLayer(const std::string& path, const gdal_input::VectorMaskReader& mask);
    ~ZonesLayer();
    ZonesLayer(const ZonesLayer&) = delete;
    ZonesLayer& operator=(const ZonesLayer&) = delete;

    // Writes and closes the layer, and checks that it reads back whole.
    // `nodata_taken_out`: with --nodata outside, the pixels taken out by zone label.
    void write(const std::vector<zones::ZoneResult>& results, double pixel_size,
               const std::map<double, long long>* nodata_taken_out);
    void commit(platform::NameChanges& changes);

private:
    struct Layer;
    // On a thread of its own: the spatial index of the features to be written.
    void build_index();

    std::string path_;
    const gdal_input::VectorMaskReader& mask_;
    TemporaryOutput output_;
    std::unique_ptr<Layer> layer_;
};

} // namespace gdal_output

#endif
