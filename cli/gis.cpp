// The GIS side of a command-line run (see gis.h).
#include "gis.h"

#include "inputs.h"
#include "nodata_outside.h"
#include "output_file.h"
#include "placement.h"
#include "WORKERS.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <iostream>
#include <map>
#include <ostream>
#include <vector>

#include <unistd.h>

#ifdef ORVANTIS_WITH_GDAL
#include <gdal_priv.h>

#include "gdal_outputs.h"
#include "gdal_raster.h"
#include "gdal_system.h"
#include "gdal_vector_mask.h"
#include "preview.h"
#endif

namespace cli {

std::string dialogue_formats_only()
{
#if defined(ORVANTIS_GIS_PROGRAM) && !defined(ORVANTIS_WITH_GDAL)
    return std::string("the other formats are read by ") + ORVANTIS_GIS_PROGRAM
         + ", which is not beside this program: build it (cmake --build) or reinstall both";
#else
    return "this build reads the dialogue's formats only (it was built without GDAL, -DORVANTIS_WITH_GDAL=OFF)";
#endif
}

namespace {

const char* const dialogue_formats_text =
    "DEM: ASCII grid (.asc), raw 16-bit unsigned (NAME_m2.raw) and 32-bit signed (NAME_m4.raw) samples\n"
    "mask: ASCII grid (.asc), raw bytes (.raw), BMP (.bmp)\n"
    "surface grid: ASCII grid (.asc)\n";

} // namespace

bool surface_grid_through_gis(const std::string& path)
{
    return path.size() < 4 || path.compare(path.size() - 4, 4, ".asc") != 0;
}

void check_gis_command_line(const Options& options, bool dem_gis, bool mask_gis)
{
    const GisOptions& gis = options.gis;
    if (!dem_gis && (gis.band != 1 || !gis.z_unit.empty()))
        throw UsageError("--band and --z-unit are for a DEM read through GDAL, and " + options.dem_path
                         + " is of the dialogue's formats");
    if (!mask_gis && (!gis.layer.empty() || !gis.zone_field.empty() || !gis.zones_out_path.empty()))
        throw UsageError("--layer, --zone-field and --zones-out need a vector mask, and " + options.mask_path
                         + " is of the dialogue's formats");
    if (!gis.zone_field.empty() && !options.zones)
        throw UsageError("--zone-field names the zones of --zones: give --zones too");
#ifdef ORVANTIS_WITH_GDAL
    const GridType type = options.grid_type.value_or(GridType::float64);
    for (const std::string* grid : {&options.surface_grid_path, &options.ratio_grid_path})
        if (!grid->empty() && surface_grid_through_gis(*grid) && !gdal_output::writes_grid_type(*grid, type))
            throw UsageError(*grid + ": GDAL writes no " + grid_type_name(type)
                             + " grid of that format row by row (use .tif for a GeoTIFF, or .asc)");
#endif
    if (!gis.preview_path.empty()) {
        const std::string& preview = gis.preview_path;
        const std::string extension = std::filesystem::path(preview).extension().string();
        if (extension != ".png" && extension != ".PNG")
            throw UsageError("--preview " + preview + ": the picture is a PNG file, its name ending in .png");
        if (!dem_gis && dem_format_of(options.dem_path) != DemFormat::ascii_grid)
            throw UsageError("--preview draws the DEM's hillshade through GDAL, which does not read the raw DEM "
                             + options.dem_path + ": give it as a GeoTIFF (gdal_translate) or an ASCII grid");
    }
}

struct GisRun::State {
    bool notices_said = false;
    std::string dem_system; // as the outputs name it: an authority code, else WKT; "" for none
    double elevation_metres = 1.0; // metres per unit of a GIS DEM's elevations
    const NodataOutsideMask* nodata_outside = nullptr; // owned by the analysis' mask reader
#ifdef ORVANTIS_WITH_GDAL
    const gdal_input::VectorMaskReader* vector_mask = nullptr; // likewise
#endif
};

GisRun::GisRun(const Options& options) : options_(options), state_(std::make_unique<State>()) {}

GisRun::~GisRun() = default;

std::unique_ptr<raster::RowReader> GisRun::take_nodata_out(std::unique_ptr<raster::RowReader> mask,
                                                          std::unique_ptr<raster::RowReader> dem_again)
{
    const zones::ZoneRule rule = options_.zones ? zones::ZoneRule::every_value : zones::ZoneRule::area_of_ones;
    auto outside = std::make_unique<NodataOutsideMask>(std::move(mask), std::move(dem_again), rule);
    state_->nodata_outside = outside.get();
    return outside;
}

void GisRun::note_dem_system(const std::string& wkt)
{
#ifdef ORVANTIS_WITH_GDAL
    state_->dem_system = wkt.empty() ? std::string() : gdal_input::system_identifier(wkt);
#else
    state_->dem_system = wkt;
#endif
}

void GisRun::complete(RunResults& results) const
{
    results.crs = state_->dem_system;
    if (state_->nodata_outside != nullptr) {
        const auto& taken = state_->nodata_outside->taken_out();
        for (ZoneFigures& zone : results.results) {
            const auto found = taken.find(zone.zone.as_number());
            zone.nodata_outside = found == taken.end() ? 0 : found->second;
        }
    }
#ifdef ORVANTIS_WITH_GDAL
    if (state_->vector_mask == nullptr)
        return;
    // Every zone of the layer in the order of its labels, the results (in
    // ascending order of label) filling those that have pixels.
    std::vector<ZoneFigures> every_zone;
    std::size_t next = 0;
    long long without_pixel = 0;
    for (const gdal_input::VectorZone& named : state_->vector_mask->zones()) {
        ZoneFigures zone;
        if (next < results.results.size() && results.results[next].zone.as_number() == named.label) {
            zone = std::move(results.results[next++]);
        } else {
            zone.figures = figures_of(zone.sums, results.pixel_size);
            if (state_->nodata_outside != nullptr)
                zone.nodata_outside = 0;
            ++without_pixel;
        }
        zone.zone = named.is_text      ? ZoneValue::label(named.text)
                  : named.is_integer ? ZoneValue::integer(named.integer)
                                     : ZoneValue::number(named.number);
        zone.taken_by_later = named.taken_by_later;
        zone.polygon_area = named.polygon_area;
        every_zone.push_back(std::move(zone));
    }
    results.results = std::move(every_zone);
    if (without_pixel > 0 && without_pixel < static_cast<long long>(results.results.size()))
        std::cerr << "orvantis_gauge: " << options_.mask_path << ": " << without_pixel
                  << " zone(s) without a pixel (polygons smaller than a pixel, outside the DEM or covered by later "
                     "features): their figures are null\n";
#endif
}

std::string GisRun::no_pixel_reason() const
{
#ifdef ORVANTIS_WITH_GDAL
    if (state_->vector_mask != nullptr)
        return state_->vector_mask->no_pixel_reason(options_.dem_path);
#endif
    return {};
}

namespace {

// An ASCII grid with a ".prj" beside it: its system is checked with GDAL
// when the build has it.
bool has_prj(const std::string& path)
{
    std::error_code ignored;
    return std::filesystem::is_regular_file(raster::prj_path_of(path), ignored);
}

} // namespace

bool needs_gis_program(const Options& options)
{
    const DemFormat dem = dem_format_of(options.dem_path);
    const MaskFormat mask = mask_format_of(options.mask_path);
    return dem == DemFormat::gis || mask == MaskFormat::gis
        || (!options.surface_grid_path.empty() && surface_grid_through_gis(options.surface_grid_path))
        || (!options.ratio_grid_path.empty() && surface_grid_through_gis(options.ratio_grid_path))
        || !options.gis.preview_path.empty()
        || (reads_gis_formats() && ((dem == DemFormat::ascii_grid && has_prj(options.dem_path))
                                    || (mask == MaskFormat::ascii_grid && has_prj(options.mask_path))));
}

#ifdef ORVANTIS_WITH_GDAL

bool reads_gis_formats()
{
    return true;
}

std::string gis_formats_version()
{
    return std::string("GIS formats read and written through GDAL ") + GDALVersionInfo("RELEASE_NAME");
}

int list_formats(int, const char* const*, std::ostream& out)
{
    gdal_input::start_gdal();
    out << dialogue_formats_text;
    GDALDriverManager& drivers = *GetGDALDriverManager();
    for (const bool raster : {true, false}) {
        std::string read;
        std::string written;
        for (int k = 0; k < drivers.GetDriverCount(); ++k) {
            GDALDriver* driver = drivers.GetDriver(k);
            if (driver->GetMetadataItem(raster ? GDAL_DCAP_RASTER : GDAL_DCAP_VECTOR) == nullptr)
                continue;
            const char* extensions = driver->GetMetadataItem(GDAL_DMD_EXTENSIONS);
            const std::string name = std::string(driver->GetDescription())
                                   + (extensions != nullptr && *extensions != '\0' ? " (" + std::string(extensions) + ")"
                                                                                  : std::string());
            read += (read.empty() ? "" : ", ") + name;
            if (driver->GetMetadataItem(GDAL_DCAP_CREATE) != nullptr)
                written += (written.empty() ? "" : ", ") + name;
        }
        out << (raster ? "rasters read (DEM, mask): " : "vectors read (mask): ") << read << '\n'
            << (raster ? "rasters written (--surface-grid, --ratio-grid): " : "vectors written (--zones-out): ")
            << written << '\n';
    }
    return 0;
}

int hand_over_to_gis_program(int, const char* const*)
{
    throw RunError("this program reads the GIS formats itself");
}

std::unique_ptr<raster::RowReader> GisRun::open_dem(double& pixel_size)
{
    gdal_input::DemSettings settings;
    settings.band = options_.gis.band;
    settings.pixel_size = options_.pixel_size;
    if (!options_.gis.z_unit.empty())
        settings.z_unit = gdal_input::parse_z_unit(options_.gis.z_unit);
    settings.threads = options_.threads > 0 ? options_.threads : worker_count();
    gdal_input::OpenedDem dem = gdal_input::open_dem(options_.dem_path, settings);
    if (!state_->notices_said)
        for (const std::string& notice : dem.notices)
            write_message(std::cerr, notice);
    state_->notices_said = true;
    pixel_size = dem.pixel_size;
    state_->elevation_metres = dem.unit.metres;
    return std::move(dem.reader);
}

void GisRun::check_ascii_dem(const raster::RasterInfo& dem) const
{
    std::vector<std::string> notices;
    gdal_input::check_dem_system(options_.dem_path, dem, options_.pixel_size, notices);
    for (const std::string& notice : notices)
        write_message(std::cerr, notice);
}

void GisRun::check_mask_system(const raster::RasterInfo& mask, const raster::RasterInfo& dem) const
{
    if (!mask.projection_wkt.empty() && !dem.projection_wkt.empty()
        && !gdal_input::same_system(mask.projection_wkt, dem.projection_wkt))
        throw RunError("the mask " + options_.mask_path + " is in another coordinate system ("
                       + gdal_input::system_name(mask.projection_wkt) + ") than the DEM " + options_.dem_path + " ("
                       + gdal_input::system_name(dem.projection_wkt) + "): they must lie on one grid");
}

std::unique_ptr<raster::RowReader> GisRun::open_mask(const raster::RasterInfo& dem)
{
    const std::string& path = options_.mask_path;
    gdal_input::require_readable(path);
    const bool vector = !gdal_input::opens_as_raster(path);
    if (vector && !gdal_input::opens_as_vector(path))
        throw raster::InputError(path + ": cannot be opened as a raster or as a vector dataset (is it there, "
                                        "and of a format GDAL reads?)");
    if (!vector) {
        if (!options_.gis.layer.empty() || !options_.gis.zone_field.empty() || !options_.gis.zones_out_path.empty())
            throw UsageError("--layer, --zone-field and --zones-out need a vector mask, and " + path + " is a raster");
        const int threads = options_.threads > 0 ? options_.threads : worker_count();
        return gdal_input::open_raster_mask(path, 1, options_.dem_path, dem, threads);
    }
    gdal_input::VectorMaskSettings settings;
    settings.layer = options_.gis.layer;
    settings.zones = options_.zones;
    settings.zone_field = options_.gis.zone_field;
    auto mask = std::make_unique<gdal_input::VectorMaskReader>(path, settings, options_.dem_path, dem);
    for (const std::string& notice : mask->notices())
        write_message(std::cerr, notice);
    state_->vector_mask = mask.get();
    return mask;
}

namespace {

// Runs `write`, a GDAL output's step, with its failure as the command line's.
template <typename Step>
auto as_output_error(Step&& step)
{
    try {
        return step();
    } catch (const gdal_output::WriteError& error) {
        throw OutputError(error.what());
    }
}

class GdalSurfaceOutput : public SurfaceOutput {
public:
    GdalSurfaceOutput(const std::string& path, const raster::RasterInfo& dem, double pixel_size, int threads,
                      GridType type)
        : grid_(as_output_error(
            [&] { return std::make_unique<gdal_output::GdalSurfaceGrid>(path, dem, pixel_size, threads, type); }))
    {
    }
    void surface_row(int row, const double* surfaces, const bool* in_zone) override
    {
        as_output_error([&] { grid_->surface_row(row, surfaces, in_zone); });
    }
    void close() override
    {
        as_output_error([&] { grid_->close(); });
    }
    void commit() override
    {
        as_output_error([&] { grid_->commit(); });
    }

private:
    std::unique_ptr<gdal_output::GdalSurfaceGrid> grid_;
};

class GdalZonesOutput : public ZonesOutput {
public:
    // `nodata_outside` is where the run keeps its --nodata outside mask, if any.
    GdalZonesOutput(const std::string& path, const gdal_input::VectorMaskReader& mask,
                    const NodataOutsideMask* const& nodata_outside)
        : layer_(as_output_error([&] { return std::make_unique<gdal_output::ZonesLayer>(path, mask); })),
          nodata_outside_(nodata_outside)
    {
    }
    void write(const zones::Analysis& analysis, double pixel_size) override
    {
        as_output_error([&] {
            layer_->write(analysis.zones, pixel_size, nodata_outside_ != nullptr ? &nodata_outside_->taken_out() : nullptr);
        });
    }
    void close() override {}
    void commit() override
    {
        as_output_error([&] { layer_->commit(); });
    }

private:
    std::unique_ptr<gdal_output::ZonesLayer> layer_;
    const NodataOutsideMask* const& nodata_outside_;
};

} // namespace

std::unique_ptr<SurfaceOutput> GisRun::grid(const std::string& path, const raster::RasterInfo& dem,
                                            double pixel_size)
{
    const int threads = options_.threads > 0 ? options_.threads : worker_count();
    return std::make_unique<GdalSurfaceOutput>(path, dem, pixel_size, threads,
                                               options_.grid_type.value_or(GridType::float64));
}

namespace {

class PreviewPicture final : public PictureOutput {
public:
    PreviewPicture(const std::string& path, PreviewSource source, const raster::RasterInfo& dem, double pixel_size)
        : preview_(path, std::move(source), dem, pixel_size)
    {
    }
    void zone_row(int row, const double* labels) override { preview_.zone_row(row, labels); }
    void surface_row(int row, const double* surfaces, const bool* in_zone) override
    {
        preview_.surface_row(row, surfaces, in_zone);
    }
    void write(const RunResults& results, const zones::Analysis& analysis) override { preview_.write(results, analysis); }
    void close() override { preview_.close(); }
    void commit() override { preview_.commit(); }

private:
    PreviewOutput preview_;
};

} // namespace

std::unique_ptr<PictureOutput> GisRun::preview(const raster::RasterInfo& dem, double pixel_size)
{
    PreviewSource source;
    source.dem_path = options_.dem_path;
    source.band = options_.gis.band;
    source.z_factor = state_->elevation_metres;
    return std::make_unique<PreviewPicture>(options_.gis.preview_path, std::move(source), dem, pixel_size);
}

std::unique_ptr<ZonesOutput> GisRun::zones_output() const
{
    if (options_.gis.zones_out_path.empty() || state_->vector_mask == nullptr)
        return nullptr;
    return std::make_unique<GdalZonesOutput>(options_.gis.zones_out_path, *state_->vector_mask, state_->nodata_outside);
}

std::vector<std::string> GisRun::files_of(const std::string& path) const
{
    return gdal_input::files_of_dataset(path);
}

#else

#ifdef ORVANTIS_GIS_PROGRAM

namespace {

// The GIS program beside this one (never a name from the command line).
std::string gis_program_path()
{
    std::error_code error;
    const std::filesystem::path self = std::filesystem::read_symlink("/proc/self/exe", error);
    return error ? std::string() : (self.parent_path() / ORVANTIS_GIS_PROGRAM).string();
}

} // namespace

std::string gis_formats_version()
{
    if (!reads_gis_formats())
        return dialogue_formats_only();
    return std::string("GIS formats read and written through GDAL ") + ORVANTIS_GDAL_VERSION + ", by "
         + ORVANTIS_GIS_PROGRAM;
}

int list_formats(int argc, const char* const* argv, std::ostream& out)
{
    if (reads_gis_formats())
        return hand_over_to_gis_program(argc, argv);
    out << dialogue_formats_text << dialogue_formats_only() << '\n';
    return 0;
}

bool reads_gis_formats()
{
    static const bool found = [] {
        const std::string path = gis_program_path();
        return !path.empty() && access(path.c_str(), X_OK) == 0;
    }();
    return found;
}

int hand_over_to_gis_program(int argc, const char* const* argv)
{
    const std::string path = gis_program_path();
    std::vector<char*> arguments;
    for (int k = 0; k < argc; ++k)
        arguments.push_back(const_cast<char*>(argv[k]));
    arguments.push_back(nullptr);
    std::fflush(nullptr);
    execv(path.c_str(), arguments.data());
    throw RunError("the GIS formats are read by " + path + ", which cannot be started (" + std::strerror(errno) + ")");
}

#else

bool reads_gis_formats()
{
    return false;
}

std::string gis_formats_version()
{
    return dialogue_formats_only();
}

int list_formats(int, const char* const*, std::ostream& out)
{
    out << dialogue_formats_text << dialogue_formats_only() << '\n';
    return 0;
}

int hand_over_to_gis_program(int, const char* const*)
{
    throw UsageError(dialogue_formats_only());
}

#endif

std::unique_ptr<raster::RowReader> GisRun::open_dem(double&)
{
    throw UsageError("the DEM " + options_.dem_path + " is of no format read here: " + dialogue_formats_only());
}

void GisRun::check_ascii_dem(const raster::RasterInfo& dem) const
{
    // Without GDAL only a geographic ".prj" can be told; other systems are taken as metres.
    if (raster::wkt_is_geographic(dem.projection_wkt)) {
        const std::optional<raster::Geotransform> grid = raster::placement_of(dem);
        throw RunError(raster::geographic_refusal(options_.dem_path, raster::wkt_name(dem.projection_wkt),
                                                  (*grid)[0] + (*grid)[1] * dem.columns / 2.0,
                                                  (*grid)[3] + (*grid)[5] * dem.rows / 2.0));
    }
    if (dem.projection_wkt.empty() && !options_.pixel_size
        && raster::looks_geographic(dem.cell_size, dem.x_min, dem.y_min))
        throw RunError(raster::looks_geographic_refusal(options_.dem_path, dem));
}

void GisRun::check_mask_system(const raster::RasterInfo&, const raster::RasterInfo&) const {}

std::unique_ptr<raster::RowReader> GisRun::open_mask(const raster::RasterInfo&)
{
    throw UsageError("the mask " + options_.mask_path + " is of no format read here: " + dialogue_formats_only());
}

std::unique_ptr<SurfaceOutput> GisRun::grid(const std::string& path, const raster::RasterInfo&, double)
{
    throw UsageError(path + ": " + dialogue_formats_only() + ", so a grid is an ASCII grid, its name ending in .asc");
}

std::unique_ptr<ZonesOutput> GisRun::zones_output() const
{
    return nullptr;
}

std::vector<std::string> GisRun::files_of(const std::string& path) const
{
    return {path};
}

std::unique_ptr<PictureOutput> GisRun::preview(const raster::RasterInfo&, double)
{
    throw UsageError("--preview " + options_.gis.preview_path + ": " + dialogue_formats_only()
                     + ", and the picture is drawn through GDAL");
}

#endif

} // namespace cli
