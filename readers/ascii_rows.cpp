// Row reader of ASCII grids (see row_readers.h).
#include "ascii_grid.h"
#include "file_rows.h"
#include "placement.h"
#include "row_readers.h"

#include <algorithm>
#include <memory>

namespace raster {

namespace {

// The values are read rows at a time as they are asked for, the worker
// threads (the run's team, as task groups beside its other work, when
// given) storing each value in its place in the caller's rows.
class AsciiGridRows final : public RowReader {
public:
    AsciiGridRows(const std::string& path, WorkerTeam* team)
        : file_(open_input(path)), grid_(file_.get(), path, size_of(path)), team_(team)
    {
        const ascii_grid::Header& header = grid_.header();
        info_.rows = header.rows;
        info_.columns = header.columns;
        info_.has_cell_size = true;
        info_.cell_size = header.cell_size;
        // The grid's corner, half a cell from the centre of its lower-left cell when the header gives that.
        info_.x_min = header.x_centre ? header.x_min - header.cell_size / 2.0 : header.x_min;
        info_.y_min = header.y_centre ? header.y_min - header.cell_size / 2.0 : header.y_min;
        info_.has_nodata = header.has_nodata;
        info_.nodata = header.nodata;
        info_.projection_wkt = read_prj(path);
        grid_.prepare_values(team_);
    }

    const RasterInfo& info() const override { return info_; }

    void release() override { grid_.release(); }

    void read_rows(double* const* rows, int count) override
    {
        const int first_row = grid_.rows_read();
        if (first_row + count > info_.rows)
            grid_.refuse("the grid has no row " + std::to_string(info_.rows + 1));
        grid_.read_rows(
            count,
            [rows, first_row](int row, int first_column, const double* values, int n) {
                std::copy_n(values, n, rows[row - first_row] + first_column);
            },
            [](int) {}, team_);
    }

private:
    platform::File file_;
    ascii_grid::GridFile grid_;
    WorkerTeam* team_;
    RasterInfo info_;
};

} // namespace

std::unique_ptr<RowReader> open_ascii_grid(const std::string& path, WorkerTeam* team)
{
    return std::make_unique<AsciiGridRows>(path, team);
}

} // namespace raster
