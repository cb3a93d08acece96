// Rasters of every format that GDAL reads (GeoTIFF, VRT, Erdas Imagine, ...)
// as row readers: a DEM in metres on a square, north-up grid, or a mask on
// the DEM's grid. Values are read by blocks, as doubles exactly as GDAL gives
// them, on worker threads that each keep a dataset handle of their own.
// Cells that a mask band or an alpha band marks invalid have no value: NaN
// in a DEM, 0 in a mask.
#ifndef ORVANTIS_GDAL_RASTER_H
#define ORVANTIS_GDAL_RASTER_H

#include "row_reader.h"

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

class GDALDataset;
class GDALRasterBand;
class WorkerTeam;

namespace gdal_input {

// Registers GDAL's drivers once, keeps GDAL's own messages off the console
// (they come back in the errors thrown here) and bounds its block cache.
void start_gdal();

// Refuses a path of the file system that names no file that can be read
// (with the system's reason: "No such file or directory"), before GDAL,
// whose own message is vaguer. GDAL's other names (/vsi..., PG:...) pass.
void require_readable(const std::string& path);

// Whether GDAL opens `path` as a raster, or as a vector dataset.
bool opens_as_raster(const std::string& path);
bool opens_as_vector(const std::string& path);

// The files the dataset `path` consists of, as GDAL lists them (a
// Shapefile's parts, a raster's .aux.xml, a VRT's sources); `path` alone
// when GDAL opens none.
std::vector<std::string> files_of_dataset(const std::string& path);

// The unit of a DEM's elevations and its length in metres.
struct ElevationUnit {
    std::string name;  // as a user reads it: "metres", "feet", ...
    double metres = 1.0;
};

// The unit named by `--z-unit` (m, dm, cm, mm, ft, us-ft); none for another word.
std::optional<ElevationUnit> parse_z_unit(const std::string& word);

// The unit named by a band's unit type ("m", "metre", "ft", "foot", "US survey
// foot", ...); none when the text names neither feet nor metres.
std::optional<ElevationUnit> unit_of_band(const std::string& unit_type);

// A band of a raster, read row by row.
class GdalRasterReader : public raster::RowReader {
public:
    struct Options {
        int band = 1;
        int threads = 1;               // dataset handles read at once
        // The run's team, which reads the blocks, and must outlive the
        // reader; null for a team of `threads` of the reader's own.
        WorkerTeam* team = nullptr;
        double unit_metres = 1.0;      // metres in one unit of the values
        bool apply_band_scale = false; // the band's scale and offset first
        bool nodata_as_zero = false;   // a mask: no-data (and NaN) cells read as 0
        // Rows read at once: enough blocks to share out, little memory (one
        // chunk is handed out while the next is read ahead). A chunk holds
        // whole rows of blocks, so that each block is decoded once, unless a
        // row of blocks takes more than largest_chunk_bytes: then GDAL's block
        // cache keeps one row of blocks, each read by one dataset handle.
        long long chunk_bytes = 4LL << 20;
        long long largest_chunk_bytes = 8LL << 20;
    };

    // Opens the band; throws raster::InputError naming `path`.
    GdalRasterReader(const std::string& path, const Options& options);
    ~GdalRasterReader() override;
    GdalRasterReader(const GdalRasterReader&) = delete;
    GdalRasterReader& operator=(const GdalRasterReader&) = delete;

    const raster::RasterInfo& info() const override { return info_; }
    void read_rows(double* const* rows, int count) override;

    // Values converted to metres from now on: the band's scale and offset
    // (when asked) then the unit; no-data cells then read as NaN.
    void convert_to_metres(double unit_metres, bool apply_band_scale);

    const std::string& path() const { return path_; }
    // The band's own scale and offset (1 and 0 when it has none) and unit type.
    double band_scale() const { return band_scale_; }
    double band_offset() const { return band_offset_; }
    const std::string& unit_type() const { return unit_type_; }
    // The geotransform came from the file (not GDAL's default).
    bool has_geotransform() const { return has_geotransform_; }

private:
    struct Handles;
    void apply_value_rules();
    int unit_rows() const;
    int unit_columns() const;
    // Rows read together, by blocks shared out to the workers.
    struct Chunk {
        std::vector<double> values; // chunk_capacity_ x columns
        int first_row = 0;
        int rows = 0;
    };
    const Chunk& next_chunk();
    void start_reading(Chunk& chunk, int first_row);
    void finish_reading();
    void read_unit(int unit, int slot);
    bool exact_as_doubles(bool is_unsigned, int first_row, int first_column, int rows, int columns, double* first,
                          int slot);
    bool mark_invalid_cells(GDALRasterBand& band, int first_row, int first_column, int rows, int columns,
                            double* first, int slot, double missing);

    std::string path_;
    Options options_;
    raster::RasterInfo info_;
    bool has_geotransform_ = false;
    double band_scale_ = 1.0;
    double band_offset_ = 0.0;
    std::string unit_type_;
    bool converts_ = false;      // values are changed as they are read
    bool stored_nodata_ = false; // the band's own no-data value, before conversion
    bool has_mask_band_ = false; // a mask or alpha band marks cells without a value
    bool whole_64_bits_ = false; // an Int64 or UInt64 band
    double nodata_value_ = 0.0;
    int block_rows_ = 1;
    int block_columns_ = 1;
    int chunk_capacity_ = 1;     // rows a chunk holds
    bool whole_block_rows_ = true; // chunks of whole rows of blocks, else blocks kept in GDAL's cache
    long long cache_reserved_ = 0; // bytes this reader added to GDAL's block cache
    int next_row_ = 0;           // next row to hand out
    Chunk chunks_[2];            // the rows handed out now, and the next ones read ahead
    int current_ = 0;
    bool reading_ahead_ = false; // the workers are filling chunks_[current_ ^ 1]
    Chunk* filling_ = nullptr;   // the chunk the workers fill
    std::unique_ptr<Handles> handles_;
};

// What the command line asks of a DEM read through GDAL.
struct DemSettings {
    int band = 1;
    std::optional<double> pixel_size;    // --pixel-size, metres
    std::optional<ElevationUnit> z_unit; // --z-unit
    int threads = 1;
    WorkerTeam* team = nullptr;          // the run's (GdalRasterReader::Options)
};

struct OpenedDem {
    std::unique_ptr<GdalRasterReader> reader;
    double pixel_size = 0.0;            // metres
    ElevationUnit unit;                 // of the values in the file
    std::vector<std::string> notices;   // warnings and conversions, for standard error
};

// Opens a DEM and checks that it can be measured: a north-up grid of square
// pixels in metres (or --pixel-size). Throws raster::InputError naming the
// file with what to do about it.
OpenedDem open_dem(const std::string& path, const DemSettings& settings);

// Opens a raster mask and checks that it lies on the DEM's grid: the same
// size and, when both are georeferenced, the same geotransform to within a
// thousandth of a pixel. Its no-data cells are outside every zone.
std::unique_ptr<GdalRasterReader> open_raster_mask(const std::string& path, int band,
                                                   const std::string& dem_path,
                                                   const raster::RasterInfo& dem, int threads,
                                                   WorkerTeam* team = nullptr);

} // namespace gdal_input

#endif
