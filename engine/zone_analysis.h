// The analysis of the command-line mode: every zone of a mask measured in
// one pass over the rows of the DEM and the mask, which are read as they
// are needed, so that memory grows with the columns and not with the rows.
//
// Each zone's figures are those of a dialogue run whose mask is 1 on that
// zone and 0 elsewhere (pixels of other zones are outside it), except that
// the three-dimensional surface is the correctly rounded sum of the pixels'
// surfaces rather than their sum in scan order: each worker adds its rows
// exactly and the workers' sums merge exactly, so the figures do not depend
// on the number of threads, the bands or the order of the rows.
//
// As a partition (`Options::partition`) the zones are the parts of their
// union instead: every pixel is classified, and its triangles selected and
// weighted, as a pixel of the union, and goes to its own zone with its
// counts, weight and surface, so the zones add up to the union exactly.
#ifndef ORVANTIS_ZONE_ANALYSIS_H
#define ORVANTIS_ZONE_ANALYSIS_H

#include "estimators.h"
#include "exact_sum.h"
#include "row_reader.h"

#include <cmath>
#include <memory>
#include <optional>
#include <vector>

class WorkerTeam;

namespace zones {

// How the values of a mask make zones.
enum class ZoneRule {
    // One zone, value 1: a pixel is inside when its value is exactly 1 (for
    // the bytes of the dialogue's masks, the dialogue's rule; the dialogue
    // takes an ASCII mask's 257 or 1.5 as 1 too).
    area_of_ones,
    // Every distinct whole value other than 0 is a zone; a value that is not
    // a whole number, NaN, or the mask's no-data value is outside every zone.
    every_value,
};

// The zone label of a mask value by `rule`: the zone's value, or 0 outside
// every zone. `mask` gives the no-data value.
inline double zone_label(ZoneRule rule, double value, const raster::RasterInfo& mask)
{
    if (rule == ZoneRule::area_of_ones)
        return value == 1.0 ? 1.0 : 0.0;
    const bool zone = std::isfinite(value) && value == std::trunc(value) && value != 0.0
                   && !(mask.has_nodata && value == mask.nodata);
    return zone ? value : 0.0;
}

struct ZoneResult {
    double value = 0.0; // the zone's mask value
    AreaSums sums;      // sums.surface_3d is surface_3d.value(), correctly rounded
    ExactSum surface_3d; // the exact sum of the zone's pixels' surfaces
    long long boundary_pixels = 0; // as a partition: pixels with an edge neighbour in another zone
};

// DEM cells without an elevation (the no-data value, NaN or an infinity)
// whose elevation a selected triangle needs.
// Positions are counted from 0 in the rasters read.
struct MissingElevations {
    long long count = 0;
    int first_row = -1;    // counted from 0, in scan order
    int first_column = -1;
    long long in_area = 0; // pixels of the area (every zone's) whose own cell has no elevation
};

// The first pixel, in scan order, whose surface came out below the map area
// of its selected triangles: elevations beyond the precision of numbers.
struct PrecisionLoss {
    bool found = false;
    int first_row = -1;    // counted from 0
    int first_column = -1;
};

// Receives the surface of every pixel, row by row in order: `surfaces` holds
// the three-dimensional surface of each pixel (0 on the border and outside),
// `in_zone` is true for a pixel inside some zone.
class SurfaceSink {
public:
    virtual ~SurfaceSink() = default;
    // The mask's zone values of `row` (0 outside every zone), just before
    // its surfaces: for the sinks that draw the zones.
    virtual void zone_row(int /*row*/, const double* /*labels*/) {}
    virtual void surface_row(int row, const double* surfaces, const bool* in_zone) = 0;
};

// Told how far the pass has gone: rows done out of the total.
class ProgressSink {
public:
    virtual ~ProgressSink() = default;
    virtual void rows_done(int done, int total) = 0;
};

// A rectangle of the rasters read, in pixels counted from 0.
struct Rectangle {
    int first_row = 0;
    int first_column = 0;
    int rows = 0;
    int columns = 0;
};

struct Options {
    ZoneRule rule = ZoneRule::area_of_ones;
    // The pixels that count, when only some do: the figures, the cells
    // without an elevation and the precision check are those of these
    // pixels alone. The rasters read are then a window of a larger grid
    // with the halo that the rules need around it: two rows and columns on
    // each side where the grid goes on. The first and last rows and
    // columns read are taken for the grid's border, which is right where
    // the window reaches the border and harmless where they are halo. The
    // sinks then get the counted rows alone, in_zone false outside the
    // counted columns.
    std::optional<Rectangle> counted;
    double pixel_size = 0.0;              // metres, positive
    int threads = 0;                      // 0 for worker_count(); without `team`
    // The run's team, shared with the readers; null for a team of `threads`
    // made for the pass. The pass runs its tasks on it and takes slot() 0
    // for the calling thread.
    WorkerTeam* team = nullptr;
    int band_rows = 0;                    // rows per band of work; 0 to choose
    bool partition = false;               // the zones as the parts of their union
    SurfaceSink* surface_sink = nullptr;  // optional
    // Optional: receives the surface ratio of every pixel in place of its
    // surface, in the same rows (see surface_ratio_row in rows.h); `in_zone`
    // is true where a pixel of a zone selects a triangle.
    SurfaceSink* ratio_sink = nullptr;
    ProgressSink* progress = nullptr;     // optional
    // Keep the memory of the threads' totals in Analysis::spent for the
    // caller to free when it suits, rather than free it on the team once
    // the zones are merged.
    bool keep_spent_totals = false;
};

// The totals of the threads of a pass, their zones moved out into the
// analysis (zone_totals.h).
struct SpentTotals;

// Pixels of a mask whose values are numbers but no whole ones (1.5, -3.5),
// which ZoneRule::every_value leaves outside every zone. Positions are
// counted from 0 in the rasters read.
struct NotWholeValues {
    long long count = 0;
    int first_row = -1; // in scan order
    int first_column = -1;
    double first_value = 0.0;
};

struct Analysis {
    std::vector<ZoneResult> zones; // in ascending order of value; zones without a pixel are absent
    // As a partition: the union of the zones as one area (value 0), its
    // counts and exact surface those of its zones together, the figures of
    // the dialogue on the union as a binary mask; its boundary pixels are
    // the zones' together.
    std::optional<ZoneResult> zone_union;
    MissingElevations missing;     // when count > 0 the figures must not be used
    PrecisionLoss precision_loss;  // when found the figures must not be used
    NotWholeValues not_whole;      // of the counted pixels, under ZoneRule::every_value
    // With Options::keep_spent_totals, the memory of the threads' totals:
    // hundreds of MiB for a million zones, which take milliseconds to
    // unmap. Freed with the analysis, or earlier by a reset on a thread that
    // has nothing else to do.
    std::shared_ptr<SpentTotals> spent;
};

// Reads both rasters to their end (they must have the same size) and
// measures every zone. Throws raster::InputError from the readers.
Analysis analyse(raster::RowReader& dem, raster::RowReader& mask, const Options& options);

} // namespace zones

#endif
