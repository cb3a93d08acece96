// The results of a command-line run: the figures of every zone, with what
// the outputs say of the inputs.
#ifndef ORVANTIS_CLI_RESULTS_H
#define ORVANTIS_CLI_RESULTS_H

#include "estimators.h"
#include "number_text.h"
#include "zone_analysis.h"

#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace cli {

// The value that names a zone: a mask value, or a label (a field of a
// vector feature).
class ZoneValue {
public:
    static ZoneValue number(double value) { return ZoneValue(value); }
    // A whole number of a 64-bit field, kept exact beyond 2^53.
    static ZoneValue integer(std::int64_t value) { return ZoneValue(value); }
    static ZoneValue label(std::string value) { return ZoneValue(std::move(value)); }

    bool is_number() const { return !std::holds_alternative<std::string>(value_); }
    bool is_integer() const { return std::holds_alternative<std::int64_t>(value_); }
    // The number (an integer beyond 2^53 rounded: for the mask's labels, which are small).
    double as_number() const
    {
        return is_integer() ? static_cast<double>(std::get<std::int64_t>(value_)) : std::get<double>(value_);
    }
    std::int64_t as_integer() const { return std::get<std::int64_t>(value_); }
    const std::string& as_label() const { return std::get<std::string>(value_); }

    // As a person reads it: a whole number without a decimal point, any
    // other number in its shortest round-trip form, a label as it is.
    std::string text() const;

private:
    explicit ZoneValue(double value) : value_(value) {}
    explicit ZoneValue(std::int64_t value) : value_(value) {}
    explicit ZoneValue(std::string value) : value_(std::move(value)) {}
    std::variant<double, std::int64_t, std::string> value_;
};

struct ZoneFigures {
    ZoneValue zone = ZoneValue::number(1.0);
    AreaSums sums;
    AreaFigures figures;
    std::optional<long long> taken_by_later; // a vector mask: pixels of its polygons that a later feature took
    std::optional<long long> nodata_outside; // --nodata outside: pixels without an elevation taken out
    std::optional<long long> boundary_pixels; // --partition: pixels with an edge neighbour in another zone
    std::optional<double> polygon_area;       // a vector mask: the area of the zone's polygons in the DEM's system, m2
};

// The zones of a raster mask as the analysis measured them, each one's
// figures made as they are read, as the run's list would hold them: a list
// of a million zones is 200 MiB written once and read once.
class MeasuredZones {
public:
    MeasuredZones(const std::vector<zones::ZoneResult>& measured, double pixel_size)
        : measured_(measured), pixel_size_(pixel_size)
    {
    }

    std::size_t size() const { return measured_.size(); }

    ZoneFigures operator[](std::size_t k) const
    {
        const zones::ZoneResult& zone = measured_[k];
        return {ZoneValue::number(zone.value), zone.sums, figures_of(zone.sums, pixel_size_), {}, {}, {}, {}};
    }

private:
    const std::vector<zones::ZoneResult>& measured_;
    double pixel_size_;
};

struct RunResults {
    std::string dem_path;   // as given
    std::string mask_path;  // as given
    int lines = 0;
    int columns = 0;
    double pixel_size = 0.0; // metres
    bool zones = false;      // --zones: each result is named by its zone
    std::string crs;         // the DEM's coordinate system: an authority code ("EPSG:32616"), else WKT; "" for none
    std::vector<ZoneFigures> results;
};

} // namespace cli

#endif
