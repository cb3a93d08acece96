// Polygons burned onto the DEM's grid (see gdal_vector_mask.h).
#include "gdal_vector_mask.h"

#include "exact_sum.h"
#include "gdal_raster.h"
#include "gdal_system.h"
#include "number_text.h"

#include <cpl_string.h>
#include <gdal_alg.h>
#include <gdal_priv.h>
#include <ogr_spatialref.h>
#include <ogrsf_frmts.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <map>
#include <new>

namespace gdal_input {

namespace {

// Labels of one band of rows: about 8 MiB.
constexpr long long band_bytes = 8LL << 20;

[[noreturn]] void refuse(const std::string& path, const std::string& what)
{
    throw raster::InputError(path + ": " + what);
}

bool is_polygonal(OGRwkbGeometryType type)
{
    const OGRwkbGeometryType flat = wkbFlatten(type);
    return OGR_GT_IsSubClassOf(flat, wkbCurvePolygon) != 0 || OGR_GT_IsSubClassOf(flat, wkbMultiSurface) != 0;
}

std::string layer_names(GDALDataset& dataset)
{
    std::string names;
    for (int k = 0; k < dataset.GetLayerCount(); ++k)
        names += (k == 0 ? "" : ", ") + std::string(dataset.GetLayer(k)->GetName());
    return names;
}

std::string field_names(OGRFeatureDefn& definition)
{
    std::string names;
    for (int k = 0; k < definition.GetFieldCount(); ++k)
        names += (k == 0 ? "" : ", ") + std::string(definition.GetFieldDefn(k)->GetNameRef());
    return names.empty() ? "none" : names;
}

// The DEM's grid as a geotransform: its own, or an ASCII grid's corner and cell size.
std::array<double, 6> grid_of(const std::string& dem_path, const raster::RasterInfo& dem, std::vector<std::string>& notices)
{
    if (dem.georeferenced)
        return dem.geotransform;
    if (!dem.has_cell_size)
        refuse(dem_path, "has no georeferencing, so polygons cannot be placed on it");
    notices.push_back(dem_path + ": the DEM has no coordinate system; the polygons are taken to be in its coordinates");
    return {dem.x_min, dem.cell_size, 0.0, dem.y_min + dem.rows * dem.cell_size, 0.0, -dem.cell_size};
}

// From the DEM's coordinates to the pixels of a window whose top-left pixel
// is (column, row): the transformer GDAL's rasterizer calls.
struct WindowTransform {
    std::array<double, 6> grid;
    double column = 0.0;
    double row = 0.0;
};

int to_window(void* argument, int destination_to_source, int count, double* x, double* y, double* /*z*/, int* success)
{
    const auto& t = *static_cast<const WindowTransform*>(argument);
    const auto& g = t.grid;
    for (int k = 0; k < count; ++k) {
        if (destination_to_source != 0) {
            const double column = x[k] + t.column;
            const double row = y[k] + t.row;
            x[k] = g[0] + column * g[1];
            y[k] = g[3] + row * g[5];
        } else {
            // A north-up grid: exact for coordinates on pixel edges.
            x[k] = (x[k] - g[0]) / g[1] - t.column;
            y[k] = (y[k] - g[3]) / g[5] - t.row;
        }
        success[k] = 1;
    }
    return 1;
}

// GDAL's rasterizer writes a debug line on each call, and finds whether
// debugging is on in the process's settings, under a lock that every thread
// takes: burning thousands of small polygons, the threads wait on each
// other there. A thread's own settings are read first, without the lock: one
// that burns holds the process's setting (or "OFF", debugging's default) as
// its own meanwhile.
class ThreadDebugSetting {
public:
    ThreadDebugSetting() : held_(CPLGetThreadLocalConfigOption(key, nullptr) == nullptr)
    {
        if (!held_)
            return;
        const char* const setting = CPLGetConfigOption(key, nullptr);
        CPLSetThreadLocalConfigOption(key, setting != nullptr ? setting : "OFF");
    }
    ~ThreadDebugSetting()
    {
        if (held_)
            CPLSetThreadLocalConfigOption(key, nullptr);
    }
    ThreadDebugSetting(const ThreadDebugSetting&) = delete;
    ThreadDebugSetting& operator=(const ThreadDebugSetting&) = delete;

private:
    static constexpr const char* key = "CPL_DEBUG";
    bool held_;
};

// A rectangle as a polygon.
OGRPolygon rectangle(const OGREnvelope& box)
{
    OGRLinearRing ring;
    ring.addPoint(box.MinX, box.MinY);
    ring.addPoint(box.MaxX, box.MinY);
    ring.addPoint(box.MaxX, box.MaxY);
    ring.addPoint(box.MinX, box.MaxY);
    ring.closeRings();
    OGRPolygon polygon;
    polygon.addRing(&ring);
    return polygon;
}

// The polygons of a geometry that an intersection gave (which may hold
// lines and points where the edges touch): a rasterizer would burn those too.
std::unique_ptr<OGRGeometry> polygons_of(std::unique_ptr<OGRGeometry> geometry)
{
    if (!geometry || geometry->IsEmpty())
        return nullptr;
    if (is_polygonal(geometry->getGeometryType()))
        return geometry;
    const OGRGeometryCollection* parts = dynamic_cast<const OGRGeometryCollection*>(geometry.get());
    if (parts == nullptr)
        return nullptr;
    auto kept = std::make_unique<OGRGeometryCollection>();
    for (const OGRGeometry* part : *parts)
        if (is_polygonal(part->getGeometryType()) && !part->IsEmpty())
            kept->addGeometry(part);
    if (kept->IsEmpty())
        return nullptr;
    return kept;
}

// The part of a polygon within `box`: the polygon itself when it lies
// inside, none when it lies outside. When the intersection cannot be made
// (an invalid polygon), the polygon whole.
std::unique_ptr<OGRGeometry> clipped(std::unique_ptr<OGRGeometry> geometry, const OGREnvelope& box)
{
    OGREnvelope envelope;
    geometry->getEnvelope(&envelope);
    if (box.Contains(envelope))
        return geometry;
    if (!box.Intersects(envelope))
        return nullptr;
    const OGRPolygon window = rectangle(box);
    CPLErrorReset();
    std::unique_ptr<OGRGeometry> part(geometry->Intersection(&window));
    if (!part)
        return geometry;
    return polygons_of(std::move(part));
}

OGREnvelope grown(const OGREnvelope& box, double margin)
{
    OGREnvelope wider = box;
    wider.MinX -= margin;
    wider.MinY -= margin;
    wider.MaxX += margin;
    wider.MaxY += margin;
    return wider;
}

// Polygons in another system than the DEM's: where the DEM lies in their
// system, and the step below which their edges are cut before reprojection,
// so that an edge follows its true course (a parallel is no straight line in
// UTM) to within a fraction of a pixel.
struct SourceWindow {
    bool found = false;
    OGREnvelope box;  // the DEM's extent grown by a tenth, in the polygons' system
    double step = 0.0; // a quarter of a DEM pixel in the polygons' units
};

SourceWindow source_window(const OGREnvelope& dem_box, double pixel, OGRSpatialReference& dem_system,
                           OGRSpatialReference& source)
{
    SourceWindow window;
    const OGREnvelope wide = grown(dem_box, 0.1 * std::max(dem_box.MaxX - dem_box.MinX, dem_box.MaxY - dem_box.MinY)
                                               + 2.0 * pixel);
    const std::unique_ptr<OGRCoordinateTransformation> back(OGRCreateCoordinateTransformation(&dem_system, &source));
    if (!back || back->TransformBounds(wide.MinX, wide.MinY, wide.MaxX, wide.MaxY, &window.box.MinX, &window.box.MinY,
                                       &window.box.MaxX, &window.box.MaxY, 21)
                     == 0)
        return window;
    const double across = (window.box.MaxX - window.box.MinX) / ((wide.MaxX - wide.MinX) / pixel);
    const double down = (window.box.MaxY - window.box.MinY) / ((wide.MaxY - wide.MinY) / pixel);
    window.step = 0.25 * std::min(across, down);
    window.found = std::isfinite(window.step) && window.step > 0.0;
    return window;
}

} // namespace

// A window of pixels that one polygon is burned into, at most
// `most_side` pixels on a side, kept for the polygons that fit: a MEM dataset
// made for each polygon of each band takes GDAL's locks, which all threads
// share, hundreds of thousands of times. A polygon that does not fit gets a
// window of its own (the rasterizer copies the whole window, which stays
// small for the others).
class VectorMaskReader::BurnWindow {
public:
    static constexpr int most_side = 128;

    // A window of at least `width` x `height` pixels, all 0 in that part;
    // null when GDAL cannot make one.
    GDALDataset* at_least(GDALDriver& memory, int width, int height)
    {
        const bool small = width <= most_side && height <= most_side;
        if (small && small_ && dataset_ && width <= width_ && height <= height_) {
            for (int r = 0; r < height; ++r)
                std::fill_n(pixels_.data() + static_cast<std::size_t>(r) * static_cast<std::size_t>(width_), width,
                            static_cast<unsigned char>(0));
            return dataset_.get();
        }
        // A small window grows to take the polygon; a large one is its own.
        constexpr int least_side = 32;
        width = small ? std::max({width, small_ ? width_ : 0, least_side}) : width;
        height = small ? std::max({height, small_ ? height_ : 0, least_side}) : height;
        dataset_.reset();
        pixels_.assign(static_cast<std::size_t>(width) * static_cast<std::size_t>(height), 0);
        width_ = width;
        height_ = height;
        small_ = small;
        dataset_.reset(memory.Create("", width, height, 0, GDT_Byte, nullptr));
        char pointer[64];
        std::snprintf(pointer, sizeof pointer, "%p", static_cast<void*>(pixels_.data()));
        char** band_options = CSLSetNameValue(nullptr, "DATAPOINTER", pointer);
        if (dataset_ && dataset_->AddBand(GDT_Byte, band_options) != CE_None)
            dataset_.reset();
        CSLDestroy(band_options);
        return dataset_.get();
    }

    // Row r of the window, once burned.
    const unsigned char* row(int r) const
    {
        return pixels_.data() + static_cast<std::size_t>(r) * static_cast<std::size_t>(width_);
    }

private:
    std::vector<unsigned char> pixels_; // before the dataset, which points into it
    GDALDatasetUniquePtr dataset_;
    int width_ = 0;
    int height_ = 0;
    bool small_ = false;
};


struct VectorMaskReader::Polygon {
    std::unique_ptr<OGRGeometry> geometry; // in the DEM's coordinate system, cut to its extent; null when none is on it
    int label = 0;
    int first_row = 0;    // the pixels its envelope covers, last ones excluded
    int end_row = 0;
    int first_column = 0;
    int end_column = 0;
};

VectorMaskReader::VectorMaskReader(const std::string& path, const VectorMaskSettings& settings,
                                   const std::string& dem_path, const raster::RasterInfo& dem)
    : path_(path)
{
    start_gdal();
    info_.rows = dem.rows;
    info_.columns = dem.columns;
    const std::array<double, 6> grid = grid_of(dem_path, dem, notices_);
    if (grid[2] != 0.0 || grid[4] != 0.0 || grid[1] == 0.0 || grid[5] == 0.0)
        refuse(dem_path, "is not a north-up grid, so polygons cannot be placed on it");
    to_pixels_ = grid;
    // Areas in m2 of the run's pixels: the DEM's units of length turned to
    // metres, or --pixel-size's size on the ground in place of the grid's.
    const double metres_per_unit = settings.pixel_size ? *settings.pixel_size / std::fabs(grid[1]) : 1.0;
    const double square_metres_per_unit = metres_per_unit * metres_per_unit;

    CPLErrorReset();
    const GDALDatasetUniquePtr dataset(GDALDataset::Open(path.c_str(), GDAL_OF_VECTOR | GDAL_OF_READONLY));
    if (!dataset)
        refuse(path, "cannot be opened as a vector dataset (" + last_gdal_error() + ")");
    OGRLayer* layer = settings.layer.empty() ? dataset->GetLayer(0) : dataset->GetLayerByName(settings.layer.c_str());
    if (layer == nullptr)
        refuse(path, settings.layer.empty() ? "has no layer"
                                            : "has no layer " + settings.layer + " (its layers: " + layer_names(*dataset) + ")");
    layer_name_ = layer->GetName();

    OGRFeatureDefn& definition = *layer->GetLayerDefn();
    int field = -1;
    bool text_field = false;
    bool real_field = false; // else whole numbers: an integer field, or the feature id
    if (settings.zones && !settings.zone_field.empty()) {
        field = definition.GetFieldIndex(settings.zone_field.c_str());
        if (field < 0)
            refuse(path, "layer " + layer_name_ + " has no field " + settings.zone_field + " (its fields: "
                             + field_names(definition) + ")");
        const OGRFieldType type = definition.GetFieldDefn(field)->GetType();
        real_field = type == OFTReal;
        text_field = type != OFTInteger && type != OFTInteger64 && type != OFTReal;
    }

    // Polygons in another coordinate system are reprojected to the DEM's.
    std::unique_ptr<OGRCoordinateTransformation> reprojection;
    // The DEM's extent, and the same grown by two pixels: a polygon is cut to
    // it before burning, the rasterizer being unsure beyond the window.
    const double pixel = std::max(std::fabs(grid[1]), std::fabs(grid[5]));
    OGREnvelope dem_box;
    dem_box.MinX = std::min(grid[0], grid[0] + grid[1] * info_.columns);
    dem_box.MaxX = std::max(grid[0], grid[0] + grid[1] * info_.columns);
    dem_box.MinY = std::min(grid[3], grid[3] + grid[5] * info_.rows);
    dem_box.MaxY = std::max(grid[3], grid[3] + grid[5] * info_.rows);
    const OGREnvelope burn_box = grown(dem_box, 2.0 * pixel);
    SourceWindow source_box;
    const OGRSpatialReference* const layer_system = known_system(layer->GetSpatialRef());
    if (layer_system != nullptr && !dem.projection_wkt.empty()) {
        OGRSpatialReference dem_system;
        dem_system.importFromWkt(dem.projection_wkt.c_str());
        dem_system.SetAxisMappingStrategy(OAMS_TRADITIONAL_GIS_ORDER);
        OGRSpatialReference source(*layer_system);
        source.SetAxisMappingStrategy(OAMS_TRADITIONAL_GIS_ORDER);
        if (source.IsSame(&dem_system) == 0) {
            reprojection.reset(OGRCreateCoordinateTransformation(&source, &dem_system));
            if (!reprojection)
                refuse(path, "its polygons cannot be reprojected to the DEM's coordinate system (" + last_gdal_error() + ")");
            source_box = source_window(dem_box, pixel, dem_system, source);
        }
    } else if (layer_system == nullptr && !dem.projection_wkt.empty()) {
        assumed_system_wkt_ = dem.projection_wkt;
        notices_.push_back(path + ": the layer has no coordinate system; its polygons are taken to be in the DEM's");
    }

    // The extents, in the DEM's system, for a layer none of whose polygons covers a pixel.
    {
        OGREnvelope extent;
        const auto box_text = [](const OGREnvelope& box) {
            return number_text(box.MinX) + " " + number_text(box.MinY) + " to " + number_text(box.MaxX) + " "
                 + number_text(box.MaxY);
        };
        if (layer->GetExtent(&extent, TRUE) == OGRERR_NONE) {
            OGREnvelope in_dem_system = extent;
            const bool moved = !reprojection
                            || reprojection->TransformBounds(extent.MinX, extent.MinY, extent.MaxX, extent.MaxY,
                                                             &in_dem_system.MinX, &in_dem_system.MinY,
                                                             &in_dem_system.MaxX, &in_dem_system.MaxY, 21)
                                   != 0;
            extents_text_ = moved ? "its polygons lie within " + box_text(in_dem_system) + ", the DEM within "
                                        + box_text(dem_box) + " (in the DEM's coordinates)"
                                  : "its polygons lie within " + box_text(extent) + " in the layer's coordinates, the "
                                        "DEM within " + box_text(dem_box) + " in its own";
        }
    }

    // The features in the layer's order, each with the value that names its zone.
    // Whole numbers are keyed exactly, as 64-bit integers (2^53 + 1 is no double).
    struct Key {
        std::int64_t integer = 1;
        double number = 0.0;
        std::string text;
    };
    std::map<std::int64_t, int> integer_zones;
    std::map<double, int> number_zones;
    std::map<std::string, int> text_zones;
    std::vector<Key> polygon_keys;
    std::vector<FeatureZone> kept; // the features kept, their labels set below
    long long not_polygons = 0;
    long long without_value = 0;
    layer->ResetReading();
    for (OGRFeatureUniquePtr feature(layer->GetNextFeature()); feature; feature.reset(layer->GetNextFeature())) {
        const OGRGeometry* geometry = feature->GetGeometryRef();
        if (geometry == nullptr || !is_polygonal(geometry->getGeometryType())) {
            ++not_polygons;
            continue;
        }
        Key key;
        if (settings.zones) {
            if (field < 0) {
                key.integer = feature->GetFID();
            } else if (!feature->IsFieldSetAndNotNull(field)) {
                ++without_value;
                continue;
            } else if (text_field) {
                key.text = feature->GetFieldAsString(field);
            } else if (real_field) {
                key.number = feature->GetFieldAsDouble(field);
            } else {
                key.integer = feature->GetFieldAsInteger64(field);
            }
        }
        std::unique_ptr<OGRGeometry> copy(geometry->hasCurveGeometry() ? geometry->getLinearGeometry()
                                                                         : feature->StealGeometry());
        // The feature's own area in the DEM's system, before it is cut to the DEM.
        double area = 0.0;
        if (reprojection) {
            std::unique_ptr<OGRGeometry> whole(copy->clone());
            if (source_box.found)
                whole->segmentize(source_box.step);
            if (whole->transform(reprojection.get()) == OGRERR_NONE)
                area = OGR_G_Area(OGRGeometry::ToHandle(whole.get())) * square_metres_per_unit;
        } else {
            area = OGR_G_Area(OGRGeometry::ToHandle(copy.get())) * square_metres_per_unit;
        }
        if (reprojection && source_box.found) {
            copy = clipped(std::move(copy), source_box.box);
            if (copy)
                copy->segmentize(source_box.step);
        }
        if (copy && reprojection && copy->transform(reprojection.get()) != OGRERR_NONE)
            refuse(path, "feature " + std::to_string(feature->GetFID())
                             + " cannot be reprojected to the DEM's coordinate system (" + last_gdal_error() + ")");
        if (copy)
            copy = clipped(std::move(copy), burn_box);
        if (text_field)
            text_zones.emplace(key.text, 0);
        else if (real_field)
            number_zones.emplace(key.number, 0);
        else
            integer_zones.emplace(key.integer, 0);
        polygon_keys.push_back(std::move(key));
        Polygon polygon;
        polygon.geometry = std::move(copy);
        polygon.label = static_cast<int>(polygon_keys.size()); // the key's index + 1 for now
        polygons_.push_back(std::move(polygon));
        feature_zones_[feature->GetFID()] = {static_cast<int>(polygon_keys.size()), area};
        kept.push_back({feature->GetFID(), 0, area});
    }
    if (not_polygons > 0)
        notices_.push_back(path + ": " + std::to_string(not_polygons)
                           + " feature(s) without a polygon were left out");
    if (without_value > 0)
        notices_.push_back(path + ": " + std::to_string(without_value) + " feature(s) without a value of "
                           + settings.zone_field + " were left out");

    // Labels from 1 in ascending order of the zones' values.
    zones_.reserve(integer_zones.size() + number_zones.size() + text_zones.size());
    for (auto& [integer, label] : integer_zones) {
        VectorZone zone;
        zone.label = static_cast<int>(zones_.size()) + 1;
        zone.is_integer = true;
        zone.integer = integer;
        zone.number = static_cast<double>(integer);
        label = zone.label;
        zones_.push_back(std::move(zone));
    }
    for (auto& [number, label] : number_zones) {
        VectorZone zone;
        zone.label = static_cast<int>(zones_.size()) + 1;
        zone.number = number;
        label = zone.label;
        zones_.push_back(std::move(zone));
    }
    for (auto& [text, label] : text_zones) {
        VectorZone zone;
        zone.label = static_cast<int>(zones_.size()) + 1;
        zone.is_text = true;
        zone.text = text;
        label = zone.label;
        zones_.push_back(std::move(zone));
    }
    // The label of each key (its index + 1), looked up once.
    std::vector<int> key_labels(polygon_keys.size());
    for (std::size_t k = 0; k < polygon_keys.size(); ++k) {
        const Key& zone_key = polygon_keys[k];
        key_labels[k] = text_field ? text_zones[zone_key.text]
                      : real_field ? number_zones[zone_key.number] : integer_zones[zone_key.integer];
    }
    const auto label_of_key = [&](int key) { return key_labels[static_cast<std::size_t>(key - 1)]; };
    // Each zone's polygon area, the exact sum of its features' areas rounded
    // once: the same in whatever order the features come.
    std::vector<ExactSum> zone_areas(zones_.size());
    for (auto& [feature, zone] : feature_zones_) {
        zone.label = label_of_key(zone.label);
        zone_areas[static_cast<std::size_t>(zone.label - 1)].add(zone.area);
    }
    for (std::size_t k = 0; k < zones_.size(); ++k)
        zones_[k].polygon_area = zone_areas[k].value();
    // A feature's polygon comes from it, so has its label; a feature whose
    // id comes again has the label and area of its last polygon.
    for (std::size_t k = 0; k < polygons_.size(); ++k)
        kept[k].label = label_of_key(polygons_[k].label);
    if (feature_zones_.size() == kept.size())
        features_in_order_ = std::move(kept);
    for (Polygon& polygon : polygons_) {
        polygon.label = label_of_key(polygon.label);
        if (!polygon.geometry)
            continue; // nothing of it on the DEM: no pixel to burn
        OGREnvelope envelope;
        polygon.geometry->getEnvelope(&envelope);
        const double left = (envelope.MinX - grid[0]) / grid[1];
        const double right = (envelope.MaxX - grid[0]) / grid[1];
        const double top = (envelope.MaxY - grid[3]) / grid[5];
        const double bottom = (envelope.MinY - grid[3]) / grid[5];
        const auto clamp_to = [](double value, int limit) {
            return static_cast<int>(std::clamp(value, 0.0, static_cast<double>(limit)));
        };
        polygon.first_column = clamp_to(std::floor(std::min(left, right)), info_.columns);
        polygon.end_column = clamp_to(std::ceil(std::max(left, right)), info_.columns);
        polygon.first_row = clamp_to(std::floor(std::min(top, bottom)), info_.rows);
        polygon.end_row = clamp_to(std::ceil(std::max(top, bottom)), info_.rows);
    }
    // Each bucket of rows lists the polygons that reach it, in the layer's order.
    buckets_.resize(static_cast<std::size_t>((info_.rows + bucket_rows - 1) / bucket_rows));
    for (std::size_t k = 0; k < polygons_.size(); ++k) {
        const Polygon& polygon = polygons_[k];
        if (!polygon.geometry || polygon.first_row >= polygon.end_row)
            continue;
        for (int b = polygon.first_row / bucket_rows; b <= (polygon.end_row - 1) / bucket_rows; ++b)
            buckets_[static_cast<std::size_t>(b)].push_back(k);
    }
    const long long row_bytes = static_cast<long long>(std::max(info_.columns, 1)) * 4;
    band_rows_ = settings.band_rows > 0 ? settings.band_rows
                                        : static_cast<int>(std::clamp(band_bytes / row_bytes, 1LL, static_cast<long long>(std::max(info_.rows, 1))));
    band_rows_ = std::min(band_rows_, std::max(info_.rows, 1));
}

VectorMaskReader::~VectorMaskReader() = default;

std::unique_ptr<VectorMaskReader::BurnWindow> VectorMaskReader::take_burn_window() const
{
    const std::lock_guard<std::mutex> lock(burn_windows_mutex_);
    if (burn_windows_.empty())
        return std::make_unique<BurnWindow>();
    std::unique_ptr<BurnWindow> window = std::move(burn_windows_.back());
    burn_windows_.pop_back();
    return window;
}

void VectorMaskReader::give_back(std::unique_ptr<BurnWindow> window) const noexcept
{
    const std::lock_guard<std::mutex> lock(burn_windows_mutex_);
    try {
        burn_windows_.push_back(std::move(window));
    } catch (const std::bad_alloc&) {
        // Not kept: the next call makes another.
    }
}

std::string VectorMaskReader::no_pixel_reason(const std::string& dem_path) const
{
    return path_ + ": no polygon of the layer " + layer_name_ + " covers the centre of a pixel of the DEM " + dem_path
         + (extents_text_.empty() ? std::string() : ": " + extents_text_);
}

int VectorMaskReader::label_of_feature(std::int64_t feature_id) const
{
    const auto found = feature_zones_.find(feature_id);
    return found == feature_zones_.end() ? 0 : found->second.label;
}

VectorMaskReader::FeatureZone VectorMaskReader::zone_of_feature(std::int64_t feature_id, std::size_t& place) const
{
    if (place < features_in_order_.size() && features_in_order_[place].id == feature_id)
        return features_in_order_[place++];
    const auto found = feature_zones_.find(feature_id);
    if (found == feature_zones_.end())
        return {feature_id, 0, 0.0};
    return {feature_id, found->second.label, found->second.area};
}

void VectorMaskReader::read_rows(double* const* rows, int count)
{
    if (count > info_.rows - next_row_)
        refuse(path_, "more rows were asked for than the DEM's " + std::to_string(info_.rows));
    for (int done = 0; done < count;) {
        const int band = std::min(band_rows_, count - done);
        read_rows_at(next_row_, rows + done, band);
        next_row_ += band;
        done += band;
    }
}

// Burns, in the layer's order, every polygon that reaches rows first to
// first + count - 1, each alone in the window of its envelope, so that a
// pixel it takes from another zone is counted. Threads burn rows of their
// own side by side: each has its own window, and the counts of pixels taken
// are added atomically.
void VectorMaskReader::read_rows_at(int first, double* const* rows, int count)
{
    const auto columns = static_cast<std::size_t>(info_.columns);
    if (first < 0 || count < 0 || count > info_.rows - first)
        refuse(path_, "more rows were asked for than the DEM's " + std::to_string(info_.rows));
    for (int k = 0; k < count; ++k)
        std::fill_n(rows[k], columns, 0.0);
    const int end = first + count;
    GDALDriver* memory = GetGDALDriverManager()->GetDriverByName("MEM");
    if (memory == nullptr)
        refuse(path_, "cannot be burned: GDAL's MEM driver is missing");
    // One polygon's pixels, in a window of the reader's for this call.
    struct Lease {
        const VectorMaskReader& reader;
        std::unique_ptr<BurnWindow> window;
        ~Lease() { reader.give_back(std::move(window)); }
    };
    Lease lease{*this, take_burn_window()};
    BurnWindow& burn_window = *lease.window;
    const ThreadDebugSetting debug_setting;
    thread_local std::vector<std::size_t> reaching;  // the polygons that reach the rows, in the layer's order
    // Pixels that a polygon of another zone burned again: their place in the
    // rows (row x columns + column) and the label they had before.
    thread_local std::vector<std::pair<std::size_t, double>> overwritten;
    reaching.clear();
    overwritten.clear();
    if (count == 0)
        return;
    const int first_bucket = first / bucket_rows;
    const int last_bucket = (end - 1) / bucket_rows;
    for (int b = first_bucket; b <= last_bucket; ++b) {
        const std::vector<std::size_t>& bucket = buckets_[static_cast<std::size_t>(b)];
        reaching.insert(reaching.end(), bucket.begin(), bucket.end());
    }
    if (last_bucket > first_bucket) {
        std::sort(reaching.begin(), reaching.end());
        reaching.erase(std::unique(reaching.begin(), reaching.end()), reaching.end());
    }
    for (const std::size_t k : reaching) {
        const Polygon& polygon = polygons_[k];
        const int first_row = std::max(polygon.first_row, first);
        const int end_row = std::min(polygon.end_row, end);
        if (!polygon.geometry || first_row >= end_row || polygon.first_column >= polygon.end_column)
            continue;
        const int width = polygon.end_column - polygon.first_column;
        const int height = end_row - first_row;
        GDALDataset* const window = burn_window.at_least(*memory, width, height);
        WindowTransform transform{to_pixels_, static_cast<double>(polygon.first_column), static_cast<double>(first_row)};
        const int band_list[1] = {1};
        const double burn[1] = {1.0};
        OGRGeometryH geometry = OGRGeometry::ToHandle(polygon.geometry.get());
        CPLErrorReset();
        if (window == nullptr
            || GDALRasterizeGeometries(GDALDataset::ToHandle(window), 1, band_list, 1, &geometry, to_window,
                                       &transform, burn, nullptr, nullptr, nullptr)
                   != CE_None)
            refuse(path_, "its polygons cannot be burned onto the DEM's grid (" + last_gdal_error() + ")");

        const auto label = static_cast<double>(polygon.label);
        for (int r = 0; r < height; ++r) {
            const unsigned char* inside = burn_window.row(r);
            double* const labels = rows[first_row - first + r] + polygon.first_column;
            for (int c = 0; c < width; ++c) {
                if (inside[c] == 0)
                    continue;
                const double before = labels[c];
                if (before != 0.0 && before != label)
                    overwritten.emplace_back(static_cast<std::size_t>(first_row - first + r) * columns
                                                 + static_cast<std::size_t>(polygon.first_column + c),
                                             before);
                labels[c] = label;
            }
        }
    }
    // A pixel of a zone's polygons is taken when it ends in another zone:
    // once for each zone that had it, not when a polygon of its zone took it back.
    std::sort(overwritten.begin(), overwritten.end());
    overwritten.erase(std::unique(overwritten.begin(), overwritten.end()), overwritten.end());
    for (const auto& [place, label] : overwritten)
        if (rows[place / columns][place % columns] != label)
            std::atomic_ref<long long>(zones_[static_cast<std::size_t>(label) - 1].taken_by_later)
                .fetch_add(1, std::memory_order_relaxed);
}

} // namespace gdal_input
