// Polygons as a mask: the features of a vector layer (GeoPackage, Shapefile,
// GeoJSON, ...) burned onto the DEM's grid by GDAL's rasterizer, a band of
// rows at a time, and read as rows of zone labels.
//
// A pixel belongs to a polygon when its centre lies inside (GDAL's default
// rule). Where polygons overlap, the pixel goes to the last feature in the
// layer's order.
#ifndef ORVANTIS_GDAL_VECTOR_MASK_H
#define ORVANTIS_GDAL_VECTOR_MASK_H

#include "row_reader.h"

#include <array>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

namespace gdal_input {

struct VectorMaskSettings {
    std::string layer;      // empty for the first layer
    bool zones = false;     // each feature a zone (else every polygon is the area)
    std::string zone_field; // names the zones; empty for the feature id
    int band_rows = 0;      // rows burned at once; 0 to choose from the columns
    // The run's pixel side in metres: polygon areas are in m2 of the same
    // pixels (the grid's coordinate units scaled by it over the grid's own
    // pixel side). None: in the DEM's coordinate units squared.
    std::optional<double> pixel_size;
};

// A zone of the mask: the label its pixels carry and the value it stands for.
struct VectorZone {
    int label = 0;            // the mask value of its pixels, from 1 in ascending order of value
    bool is_text = false;     // the zone field holds text
    bool is_integer = false;  // the value is a whole number (an integer field, or the feature id)
    std::int64_t integer = 0; // the value, when a whole number, exact
    double number = 0.0;      // the value, when a number (a real field)
    std::string text;         // the value, when text
    long long taken_by_later = 0; // pixels of its polygons that ended in another zone (a later feature's)
    double polygon_area = 0.0;    // the area of its features' polygons in the DEM's system (m2, see VectorMaskSettings)
};

class VectorMaskReader : public raster::RowReader {
public:
    // Reads the layer's polygons, reprojected to the DEM's coordinate system
    // when it differs. Throws raster::InputError naming `path`.
    VectorMaskReader(const std::string& path, const VectorMaskSettings& settings, const std::string& dem_path,
                     const raster::RasterInfo& dem);
    ~VectorMaskReader() override;
    VectorMaskReader(const VectorMaskReader&) = delete;
    VectorMaskReader& operator=(const VectorMaskReader&) = delete;

    const raster::RasterInfo& info() const override { return info_; }
    void read_rows(double* const* rows, int count) override;
    // The polygons burned for the rows asked for alone, on any thread.
    bool reads_rows_at() const override { return true; }
    void read_rows_at(int first, double* const* rows, int count) override;

    const std::string& path() const { return path_; }
    const std::string& layer_name() const { return layer_name_; }
    // The zones in ascending order of label; their overlap counts are whole
    // once every row has been read.
    const std::vector<VectorZone>& zones() const { return zones_; }
    // The label of each feature by its id; 0 for a feature left out.
    int label_of_feature(std::int64_t feature_id) const;
    // A feature's label (as label_of_feature gives it) and the area of its
    // polygon in the DEM's system (as polygon_area, reprojected with its edges densified; 0
    // for a feature left out), for features asked for in the layer's order:
    // `place`, from 0, follows the features kept, each found at once after
    // the last; a feature elsewhere is looked up by its id.
    struct FeatureZone {
        std::int64_t id = 0;
        int label = 0;
        double area = 0.0;
    };
    FeatureZone zone_of_feature(std::int64_t feature_id, std::size_t& place) const;
    // Why no pixel of the DEM `dem_path` is in any polygon: the layer's and
    // the DEM's extents in the DEM's system.
    std::string no_pixel_reason(const std::string& dem_path) const;
    // The system the polygons were taken in when the layer gives none (or
    // GeoPackage's "Undefined" ones): the DEM's; "" when the layer's own holds.
    const std::string& assumed_system_wkt() const { return assumed_system_wkt_; }
    // Features left out and systems assumed, for standard error.
    const std::vector<std::string>& notices() const { return notices_; }

private:
    struct Polygon;
    class BurnWindow;

    // A burn window for the calling thread, from those kept or new, and its
    // return. The windows belong to the reader, not to the threads: a window
    // closed at a thread's exit would make a PROJ context for that thread
    // after GDAL has freed its own, one that is never freed.
    std::unique_ptr<BurnWindow> take_burn_window() const;
    void give_back(std::unique_ptr<BurnWindow> window) const noexcept;

    std::string path_;
    std::string layer_name_;
    raster::RasterInfo info_;
    std::array<double, 6> to_pixels_{}; // the DEM's inverse geotransform
    std::vector<Polygon> polygons_;     // in the layer's order
    std::vector<VectorZone> zones_;
    struct LabelAndArea {
        int label = 0;
        double area = 0.0;
    };
    std::unordered_map<std::int64_t, LabelAndArea> feature_zones_; // by feature id
    std::vector<FeatureZone> features_in_order_; // those kept; empty when ids repeat
    std::vector<std::string> notices_;
    std::string extents_text_; // the layer's and the DEM's extents
    std::string assumed_system_wkt_;
    static constexpr int bucket_rows = 16;
    std::vector<std::vector<std::size_t>> buckets_; // by rows of bucket_rows: the polygons that reach them
    int band_rows_ = 1;
    int next_row_ = 0;
    mutable std::mutex burn_windows_mutex_;
    mutable std::vector<std::unique_ptr<BurnWindow>> burn_windows_; // not in use, at most one per thread
};

} // namespace gdal_input

#endif
