// The row readers of the formats the dialogue reads: ASCII grids, raw
// rasters and BMP masks, each opened by a path as the system names it.
#ifndef ORVANTIS_ROW_READERS_H
#define ORVANTIS_ROW_READERS_H

#include "raw_samples.h"
#include "row_reader.h"
#include "WORKERS.h"

#include <memory>
#include <string>

namespace raster {

// An ASCII grid: the values as read (a DEM's elevations, a mask's values),
// with the coordinate system of the ".prj" beside it when there is one. Its
// values are read by `team`, the run's, when given (it outlives the reader,
// and reads rows as task groups, beside its other work), else by a team of
// the reader's own.
std::unique_ptr<RowReader> open_ascii_grid(const std::string& path, WorkerTeam* team = nullptr);

// A raw DEM of `rows` x `columns` samples, elevations in metres: a sample in
// metres gives the integer itself, in another unit the integer times 0.1,
// 0.01 or 0.001, as the dialogue computes them.
std::unique_ptr<RowReader> open_raw_dem(const std::string& path, int rows, int columns, RawSamples samples,
                                        SampleUnit unit);

// A raw 8-bit mask of `rows` x `columns` bytes.
std::unique_ptr<RowReader> open_raw_mask(const std::string& path, int rows, int columns);

// A BMP mask, read as the dialogue reads one: an 8-bit image gives its
// pixel bytes, a 24-bit one the grey of its grey pixels and 0 for the others.
std::unique_ptr<RowReader> open_bmp_mask(const std::string& path);

} // namespace raster

#endif
