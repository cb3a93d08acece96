// The image's border taken out of every zone (see border_outside.h).
#include "border_outside.h"

#include <algorithm>

namespace cli {

void BorderOutsideMask::read_rows(double* const* rows, int count)
{
    mask_->read_rows(rows, count);
    const int last_row = info().rows - 1;
    const int columns = info().columns;
    for (int k = 0; k < count; ++k, ++next_row_) {
        double* const row = rows[k];
        if (next_row_ == 0 || next_row_ == last_row) {
            std::fill_n(row, columns, 0.0);
        } else if (columns > 0) {
            row[0] = 0.0;
            row[columns - 1] = 0.0;
        }
    }
}

} // namespace cli
