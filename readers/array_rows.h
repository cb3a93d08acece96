// A raster held in memory by another program (a numpy array, a chunk of a
// Dask array): read row by row in place, each row converted to doubles as
// it is asked for, so that no copy of the whole array is ever made.
#ifndef ORVANTIS_ARRAY_ROWS_H
#define ORVANTIS_ARRAY_ROWS_H

#include "row_reader.h"

#include <cstddef>
#include <memory>
#include <string>

namespace raster {

// The type of the array's values.
enum class SampleType { float64, float32, int8, int16, int32, int64, uint8, uint16, uint32, uint64 };

// A two-dimensional array of `type` values: value (i, j) is at
// data + i * row_stride + j * column_stride, strides in bytes (either may be
// negative, as numpy's views make them).
struct ArrayView {
    const void* data = nullptr;
    SampleType type = SampleType::float64;
    int rows = 0;
    int columns = 0;
    std::ptrdiff_t row_stride = 0;
    std::ptrdiff_t column_stride = 0;
    int first_row = 0;    // where the array lies in a larger grid, for messages
    int first_column = 0;
};

// A reader of the rows of `array`, described by `info` (its size is the
// array's). `name` names it in messages. With `refuse_nan`, a NaN is an
// InputError naming its row and column (a mask whose zones must all be
// numbers).
std::unique_ptr<RowReader> array_rows(const ArrayView& array, RasterInfo info, std::string name, bool refuse_nan);

} // namespace raster

#endif
