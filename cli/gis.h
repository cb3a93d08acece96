// The GIS side of a command-line run: inputs of every format GDAL reads
// (a raster DEM; a raster mask on its grid or polygons burned onto it), and
// what a vector mask adds to the results and the outputs. A build without
// GDAL reads the dialogue's formats only and says so, or hands the run to
// the GIS program beside it. One interface, two sides chosen by the build:
// gis_gdal.cpp in the GIS program, gis_none.cpp in the program without GDAL,
// over what both share in gis.cpp.
#ifndef ORVANTIS_CLI_GIS_H
#define ORVANTIS_CLI_GIS_H

#include "grid_type.h"
#include "options.h"
#include "output_file.h"
#include "results.h"
#include "row_reader.h"
#include "zone_analysis.h"

#include <memory>
#include <string>
#include <vector>

namespace cli {

// Whether this build reads and writes formats other than the dialogue's.
bool reads_gis_formats();

// Whether this is the program that reads the GIS formats itself (built with GDAL).
bool is_gis_program();

// The dialogue's formats, one line each for the DEM, the mask and the grid.
const char* dialogue_formats_list();

// What a build without GDAL says of the other formats.
std::string formats_without_gdal();

// Whether the grid `path`, of a GIS format, can be written of `type` row by
// row (the program without GDAL leaves the question to the GIS program).
bool writes_gis_grid(const std::string& path, GridType type);

// What a usage error adds about a name of another format when this build
// cannot read it: built without GDAL, or the GIS program is missing.
std::string dialogue_formats_only();

// The line of --version on the GIS formats: GDAL's version, or why there are none.
std::string gis_formats_version();

// `--formats`: the formats this build reads and writes, one line each.
// In the program without GDAL, hands over to the GIS program when it is there.
int list_formats(int argc, const char* const* argv, std::ostream& out);

// The checks of the GIS options that need no file: throws UsageError.
// `dem_gis` and `mask_gis` tell whether the inputs are of GIS formats.
void check_gis_command_line(const Options& options, bool dem_gis, bool mask_gis);

// Whether a run needs the GIS formats: an input or the surface grid of such a format.
bool needs_gis_program(const Options& options);

// In the program without GDAL: runs the same command line in the GIS program
// beside it, which takes over the process; returns only by throwing.
int hand_over_to_gis_program(int argc, const char* const* argv);

// Whether the surface grid `path` is written through GDAL (any name but .asc).
bool surface_grid_through_gis(const std::string& path);

// An output file written row by row that takes its name only when whole.
class SurfaceOutput : public zones::SurfaceSink, public PendingOutput {};

// The --zones-out layer: made before the analysis, written after it.
class ZonesOutput : public PendingOutput {
public:
    virtual void write(const zones::Analysis& analysis, double pixel_size) = 0;
};

// The picture of --preview: fed the analysis' rows, drawn once the figures
// are known into its temporary file, which takes its name at commit().
class PictureOutput : public zones::SurfaceSink, public PendingOutput {
public:
    virtual void write(const RunResults& results, const zones::Analysis& analysis) = 0;
};

class GisRun {
public:
    // `team`: the run's, which the GIS readers read with (null: their own).
    explicit GisRun(const Options& options, WorkerTeam* team = nullptr);
    ~GisRun();
    GisRun(const GisRun&) = delete;
    GisRun& operator=(const GisRun&) = delete;

    // A DEM of a GIS format, checked and converted to metres; its pixel
    // size in metres goes to `pixel_size`. Warnings go to standard error,
    // the first time only.
    std::unique_ptr<raster::RowReader> open_dem(double& pixel_size);

    // The checks of an ASCII DEM's system (its ".prj", else its grid): a
    // DEM in degrees is refused; with GDAL, also a system whose unit is not
    // the metre or whose scale is off, unless --pixel-size is given.
    // Warnings go to standard error.
    void check_ascii_dem(const raster::RasterInfo& dem) const;

    // Refuses a mask of the dialogue's formats in another system than the
    // DEM's, when both have one (a build with GDAL compares them).
    void check_mask_system(const raster::RasterInfo& mask, const raster::RasterInfo& dem) const;

    // A mask of a GIS format on the grid of `dem`: a raster, else a vector
    // layer, whose polygon areas are in m2 of pixels of `pixel_size` metres.
    std::unique_ptr<raster::RowReader> open_mask(const raster::RasterInfo& dem, double pixel_size);

    // With --nodata outside: the mask as the analysis must read it, DEM
    // cells without an elevation outside every zone. `dem_again` is a
    // second reader of the DEM.
    std::unique_ptr<raster::RowReader> take_nodata_out(std::unique_ptr<raster::RowReader> mask,
                                                      std::unique_ptr<raster::RowReader> dem_again);

    // A per-pixel grid (surface or ratio) of a GIS format (any extension
    // but .asc), of the type of --grid-type.
    std::unique_ptr<SurfaceOutput> grid(const std::string& path, const raster::RasterInfo& dem, double pixel_size);

    // The picture of --preview, its temporary file created.
    std::unique_ptr<PictureOutput> preview(const raster::RasterInfo& dem, double pixel_size);

    // The DEM's coordinate system (WKT, "" for none), for the outputs.
    void note_dem_system(const std::string& wkt);

    // After the analysis: the zones of a vector mask by their values, every
    // one of them (those without a pixel with null figures, said on standard
    // error), the pixels taken by later features and the pixels taken out
    // for no-data.
    void complete(RunResults& results) const;

    // Whether complete() changes the zones of the results (a vector mask,
    // --nodata outside), beyond naming the coordinate system.
    bool completes_zones() const;

    // The DEM's coordinate system as the outputs name it ("" for none).
    const std::string& dem_system() const;

    // The pixels --nodata outside took out of every zone together (0 without it).
    long long nodata_taken_out() const;

    // Why a vector mask gives no pixel (its polygons and the DEM's extents),
    // or "" for other masks.
    std::string no_pixel_reason() const;

    // The --zones-out layer of a vector mask, made now; null without one.
    std::unique_ptr<ZonesOutput> zones_output() const;

    // The files the GIS input `path` consists of, as GDAL lists them.
    std::vector<std::string> files_of(const std::string& path) const;

private:
    // complete() for the zones of a vector mask (nothing without GDAL).
    void complete_vector_zones(RunResults& results) const;

    struct State; // gis_state.h
    const Options& options_;
    WorkerTeam* team_;
    std::unique_ptr<State> state_;
};

} // namespace cli

#endif
