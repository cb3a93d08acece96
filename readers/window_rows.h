// A rectangle of another reader's raster: the rows before it are read and
// dropped, each row of it read whole and its columns kept, so that a part
// of any raster can be measured on its own.
#ifndef ORVANTIS_WINDOW_ROWS_H
#define ORVANTIS_WINDOW_ROWS_H

#include "row_reader.h"

#include <memory>

namespace raster {

// The `rows` x `columns` values from (first_row, first_column) of `whole`,
// which must hold them (std::logic_error when it does not: the caller checks
// the window first). info() is the whole raster's but for its size.
std::unique_ptr<RowReader> window_rows(std::unique_ptr<RowReader> whole, int first_row, int first_column, int rows,
                                       int columns);

} // namespace raster

#endif
