// The GIS side of the program built with GDAL (see gis.h): it reads and
// writes the GIS formats itself.
#include "gis.h"

#include "gis_state.h"
#include "inputs.h"
#include "nodata_outside.h"
#include "output_file.h"
#include "placement.h"
#include "WORKERS.h"

#include "gdal_outputs.h"
#include "gdal_raster.h"
#include "gdal_system.h"
#include "gdal_vector_mask.h"
#include "preview.h"

#include <gdal_priv.h>

#include <iostream>
#include <ostream>
#include <vector>

namespace cli {

// Does a run's GIS work through GDAL: it opens the DEM and the mask as row readers and wraps the
// GDAL writers in the output interfaces of gis.h. The steps are linked by the shared state.
// open_dem() leaves the elevation unit for preview(), and open_mask() leaves a plain pointer to a
// vector mask, which complete_vector_zones(), no_pixel_reason() and zones_output() read. Inputs
// are therefore opened before the outputs that depend on them, and the mask reader, owned by the
// caller, must outlive those uses.
std::string dialogue_formats_only()
{
    return formats_without_gdal();
}

bool is_gis_program()
{
    return true;
}

bool writes_gis_grid(const std::string& path, GridType type)
{
    return gdal_output::writes_grid_type(path, type);
}

void GisRun::note_dem_system(const std::string& wkt)
{
    // An empty WKT stays empty, which the outputs take as no system at all.
    state_->dem_system = wkt.empty() ? std::string() : gdal_input::system_identifier(wkt);
}

// Walks the layer's zones and the results side by side, with `next` at the first result not yet
// used. With labels 1, 2, 3 and results for 1 and 3, label 1 takes the first result, label 2 meets
// result 3 and becomes an empty zone, and label 3 then takes it. Both lists must ascend by label:
// a result out of order would never match, and would block those behind it.
void GisRun::complete_vector_zones(RunResults& results) const
{
    if (state_->vector_mask == nullptr)
        return;
    // Every zone of the layer in the order of its labels, the results (in
    // ascending order of label) filling those that have pixels.
    std::vector<ZoneFigures> every_zone;
    every_zone.reserve(state_->vector_mask->zones().size());
    std::size_t next = 0;
    long long without_pixel = 0;
    for (const gdal_input::VectorZone& named : state_->vector_mask->zones()) {
        // The bound is tested first, because the layer may have zones left after the last result
        // is used.
        const bool has_pixels = next < results.results.size() && results.results[next].zone.as_number() == named.label;
        ZoneFigures zone = has_pixels ? std::move(results.results[next++]) : ZoneFigures();
        if (!has_pixels) {
            // The sums are those of a new zone without pixels, put through the same function as
            // any other sums.
            zone.figures = figures_of(zone.sums, results.pixel_size);
            if (state_->nodata_outside != nullptr)
                zone.nodata_outside = 0;
            ++without_pixel;
        }
        // Text takes precedence, then an integer, then a plain number. From here on the zone shows
        // its value in the layer and no longer its label, so the matching above has to come first.
        zone.zone = named.is_text      ? ZoneValue::label(named.text)
                  : named.is_integer ? ZoneValue::integer(named.integer)
                                     : ZoneValue::number(named.number);
        zone.taken_by_later = named.taken_by_later;
        zone.polygon_area = named.polygon_area;
        every_zone.push_back(std::move(zone));
    }
    // The old elements have been moved from, so the whole list is replaced once the walk is done.
    results.results = std::move(every_zone);
    // Two empty zones out of five are reported here, but five out of five are not:
    // no_pixel_reason() covers a mask that gives no pixel at all.
    if (without_pixel > 0 && without_pixel < static_cast<long long>(results.results.size()))
        std::cerr << "orvantis_gauge: " << options_.mask_path << ": " << without_pixel
                  << " zone(s) without a pixel (polygons smaller than a pixel, outside the DEM or covered by later "
                     "features): their figures are null\n";
}

std::string GisRun::no_pixel_reason() const
{
    if (state_->vector_mask != nullptr)
        return state_->vector_mask->no_pixel_reason(options_.dem_path);
    return {};
}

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
    // GDAL has to be started before its driver manager is asked, since the manager lists
    // registered drivers only.
    gdal_input::start_gdal();
    out << dialogue_formats_list();
    GDALDriverManager& drivers = *GetGDALDriverManager();
    // One pass for rasters and one for vectors; a driver that handles both, such as GeoPackage,
    // appears in both.
    for (const bool raster : {true, false}) {
        std::string read;
        std::string written;
        for (int k = 0; k < drivers.GetDriverCount(); ++k) {
            GDALDriver* driver = drivers.GetDriver(k);
            if (driver->GetMetadataItem(raster ? GDAL_DCAP_RASTER : GDAL_DCAP_VECTOR) == nullptr)
                continue;
            // A driver may give no extensions or an empty string; its name then stands without
            // brackets.
            const char* extensions = driver->GetMetadataItem(GDAL_DMD_EXTENSIONS);
            const std::string name = std::string(driver->GetDescription())
                                   + (extensions != nullptr && *extensions != '\0' ? " (" + std::string(extensions) + ")"
                                                                                  : std::string());
            read += (read.empty() ? "" : ", ") + name;
            // Only drivers that can create a dataset from nothing count as writers. One that can
            // merely copy an existing dataset, such as PNG, is listed as read only.
            if (driver->GetMetadataItem(GDAL_DCAP_CREATE) != nullptr)
                written += (written.empty() ? "" : ", ") + name;
        }
        out << (raster ? "rasters read (DEM, mask): " : "vectors read (mask): ") << read << '\n'
            << (raster ? "rasters written (--surface-grid, --ratio-grid): " : "vectors written (--zones-out): ")
            << written << '\n';
    }
    return 0;
}

// Throws because this is already the program that runs are handed to.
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
    // A thread count of zero or less means the number worker_count() gives.
    settings.threads = options_.threads > 0 ? options_.threads : worker_count();
    settings.team = team_;
    gdal_input::OpenedDem dem = gdal_input::open_dem(options_.dem_path, settings);
    // The DEM may be opened again, as the second reader for --nodata outside, and would repeat the
    // same notices. The flag is set even when there were none.
    if (!state_->notices_said)
        for (const std::string& notice : dem.notices)
            write_message(std::cerr, notice);
    state_->notices_said = true;
    pixel_size = dem.pixel_size;
    // Kept for preview(), which reads the DEM file itself and needs the factor to metres.
    state_->elevation_metres = dem.unit.metres;
    return std::move(dem.reader);
}

void GisRun::check_ascii_dem(const raster::RasterInfo& dem) const
{
    std::vector<std::string> notices;
    // When this throws, the notices gathered so far are not printed; the error stands alone.
    gdal_input::check_dem_system(options_.dem_path, dem, options_.pixel_size, notices);
    for (const std::string& notice : notices)
        write_message(std::cerr, notice);
}

void GisRun::check_mask_system(const raster::RasterInfo& mask, const raster::RasterInfo& dem) const
{
    // If either side has no system there is nothing to compare, and the mask is accepted.
    if (!mask.projection_wkt.empty() && !dem.projection_wkt.empty()
        && !gdal_input::same_system(mask.projection_wkt, dem.projection_wkt))
        throw RunError("the mask " + options_.mask_path + " is in another coordinate system ("
                       + gdal_input::system_name(mask.projection_wkt) + ") than the DEM " + options_.dem_path + " ("
                       + gdal_input::system_name(dem.projection_wkt) + "): they must lie on one grid");
}

// Tries the file as a raster and as a vector dataset, then picks one. A vector mask is also
// remembered in the state for the later steps, while a raster mask leaves nothing there.
std::unique_ptr<raster::RowReader> GisRun::open_mask(const raster::RasterInfo& dem, double pixel_size)
{
    const std::string& path = options_.mask_path;
    gdal_input::require_readable(path);
    const bool has_raster = gdal_input::opens_as_raster(path);
    const bool has_polygons = gdal_input::opens_as_vector(path);
    if (!has_raster && !has_polygons)
        throw raster::InputError(path + ": cannot be opened as a raster or as a vector dataset (is it there, "
                                        "and of a format GDAL reads?)");
    // A dataset of both (a GeoPackage may hold tiles and layers) is read as
    // the options ask: a layer's polygons for those of a vector mask.
    const bool vector_asked =
        !options_.gis.layer.empty() || !options_.gis.zone_field.empty() || !options_.gis.zones_out_path.empty();
    // A file with polygons only is always a vector mask. One with both is a vector mask only if
    // --layer, --zone-field or --zones-out was given. One with a raster only stays a raster, even
    // when a vector option was given, and is refused just below.
    const bool vector = !has_raster || (has_polygons && vector_asked);
    if (!vector) {
        // The check on the command line cannot catch this: the name shows a GIS format, but only
        // opening the file shows which kind.
        if (vector_asked)
            throw UsageError("--layer, --zone-field and --zones-out need a vector mask, and " + path + " is a raster");
        if (has_polygons)
            write_message(std::cerr, path + " holds a raster and layers of polygons: the mask is its raster (--layer "
                                            "NAME takes a layer's polygons instead)");
        const int threads = options_.threads > 0 ? options_.threads : worker_count();
        return gdal_input::open_raster_mask(path, 1, options_.dem_path, dem, threads, team_);
    }
    gdal_input::VectorMaskSettings settings;
    settings.layer = options_.gis.layer;
    settings.zones = options_.zones;
    settings.zone_field = options_.gis.zone_field;
    settings.pixel_size = pixel_size;
    auto mask = std::make_unique<gdal_input::VectorMaskReader>(path, settings, options_.dem_path, dem);
    for (const std::string& notice : mask->notices())
        write_message(std::cerr, notice);
    // The reader stays at the same address when its ownership passes on, even into the no-data
    // wrapper, so the pointer holds for as long as the reader lives.
    state_->vector_mask = mask.get();
    return mask;
}

namespace {

// Lets the command line drive a GDAL grid through the same interface as its other row outputs;
// each call is passed on unchanged.
class GdalSurfaceOutput : public SurfaceOutput {
public:
    GdalSurfaceOutput(const std::string& path, const raster::RasterInfo& dem, double pixel_size, int threads,
                      GridType type)
        : grid_(std::make_unique<gdal_output::GdalSurfaceGrid>(path, dem, pixel_size, threads, type))
    {
    }
    void surface_row(int row, const double* surfaces, const bool* in_zone) override
    {
        grid_->surface_row(row, surfaces, in_zone);
    }
    void close() override
    {
        grid_->close();
    }
    void commit(platform::NameChanges& changes) override
    {
        grid_->commit(changes);
    }

private:
    std::unique_ptr<gdal_output::GdalSurfaceGrid> grid_;
};

// Writes the zones straight from the analysis, not from the completed results, so it takes the
// no-data counts from the wrapper itself.
class GdalZonesOutput : public ZonesOutput {
public:
    // `nodata_outside` is where the run keeps its --nodata outside mask, if any.
    GdalZonesOutput(const std::string& path, const gdal_input::VectorMaskReader& mask,
                    const zones::NodataOutsideMask* const& nodata_outside)
        : layer_(std::make_unique<gdal_output::ZonesLayer>(path, mask)), nodata_outside_(nodata_outside)
    {
    }
    void write(const zones::Analysis& analysis, double pixel_size) override
    {
        // A null map tells the layer that the run has no --nodata outside counts, which differs
        // from a map without entries.
        layer_->write(analysis.zones, pixel_size, nodata_outside_ != nullptr ? &nodata_outside_->taken_out() : nullptr);
    }
    // Nothing is left to do between write() and commit().
    void close() override {}
    void commit(platform::NameChanges& changes) override
    {
        layer_->commit(changes);
    }

private:
    std::unique_ptr<gdal_output::ZonesLayer> layer_;
    // A reference to the run's pointer, not a copy of it: the no-data wrapper may be set after
    // this output is made, and write() must see the value of that moment. The GisRun's state must
    // therefore outlive this object.
    const zones::NodataOutsideMask* const& nodata_outside_;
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

// Passes both kinds of row to the preview: the labels that tell the zones apart and the surfaces
// within them. All rows must have come before write() draws from them.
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
    void commit(platform::NameChanges& changes) override { preview_.commit(changes); }

private:
    PreviewOutput preview_;
};

} // namespace

std::unique_ptr<PictureOutput> GisRun::preview(const raster::RasterInfo& dem, double pixel_size)
{
    PreviewSource source;
    source.dem_path = options_.dem_path;
    source.band = options_.gis.band;
    // Set by open_dem(), so a DEM of a GIS format must be opened first. For an ASCII DEM, which
    // does not pass through there, the state's initial value is used.
    source.z_factor = state_->elevation_metres;
    return std::make_unique<PreviewPicture>(options_.gis.preview_path, std::move(source), dem, pixel_size);
}

// Needs open_mask() to have run: before that, as with a raster mask, there is no vector mask and
// the answer is null.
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

} // namespace cli
