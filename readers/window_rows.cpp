// The reader of a rectangle of a raster (see window_rows.h).
#include "window_rows.h"

#include <algorithm>
#include <cstddef>
#include <stdexcept>
#include <vector>

namespace raster {

namespace {

// Whole rows are read this many at a time.
constexpr int rows_per_read = 16;

class WindowRows final : public RowReader {
public:
    WindowRows(std::unique_ptr<RowReader> whole, int first_row, int first_column, int rows, int columns)
        : whole_(std::move(whole)), info_(whole_->info()), rows_to_skip_(first_row), first_column_(first_column),
          whole_columns_(static_cast<std::size_t>(whole_->info().columns))
    {
        // The command line checks the window against the DEM and the mask's size against the DEM's, naming
        // the files: a window beyond its raster here is a fault of the program, not of its input.
        if (first_row < 0 || first_column < 0 || rows < 0 || columns < 0
            || static_cast<long long>(first_row) + rows > info_.rows
            || static_cast<long long>(first_column) + columns > info_.columns)
            throw std::logic_error("a window beyond its raster");
        info_.rows = rows;
        info_.columns = columns;
        const int batch = std::max(1, std::min(rows_per_read, std::max(rows, first_row)));
        storage_.resize(static_cast<std::size_t>(batch) * whole_columns_);
        for (int k = 0; k < batch; ++k)
            batch_.push_back(storage_.data() + static_cast<std::size_t>(k) * whole_columns_);
    }

    const RasterInfo& info() const override { return info_; }

    void read_rows(double* const* rows, int count) override
    {
        skip_rows();
        const int batch = static_cast<int>(batch_.size());
        for (int done = 0; done < count;) {
            const int now = std::min(batch, count - done);
            whole_->read_rows(batch_.data(), now);
            for (int k = 0; k < now; ++k)
                std::copy_n(batch_[static_cast<std::size_t>(k)] + first_column_, info_.columns, rows[done + k]);
            done += now;
        }
    }

private:
    void skip_rows()
    {
        // With 40 rows to skip and a batch of 16 this reads 16, 16 and 8; later calls find 0 and
        // read nothing.
        while (rows_to_skip_ > 0) {
            const int now = std::min(static_cast<int>(batch_.size()), rows_to_skip_);
            whole_->read_rows(batch_.data(), now);
            rows_to_skip_ -= now;
        }
    }

    std::unique_ptr<RowReader> whole_;
    RasterInfo info_;
    int rows_to_skip_;
    int first_column_;
    std::size_t whole_columns_;
    std::vector<double> storage_;
    std::vector<double*> batch_;
};

} // namespace

std::unique_ptr<RowReader> window_rows(std::unique_ptr<RowReader> whole, int first_row, int first_column, int rows,
                                       int columns)
{
    return std::make_unique<WindowRows>(std::move(whole), first_row, first_column, rows, columns);
}

} // namespace raster
