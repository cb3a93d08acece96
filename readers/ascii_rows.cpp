// Row reader of ASCII grids (see row_readers.h).
#include "ascii_grid.h"
#include "file_rows.h"
#include "row_readers.h"

#include <optional>

namespace raster {

namespace {

// The values are read word by word through the word reader's fixed buffer,
// each row as it is asked for.
class AsciiGridRows final : public RowReader {
public:
    explicit AsciiGridRows(const std::string& path) : path_(path), file_(open_input(path)), words_(file_.get())
    {
        const ascii_grid::Fail fail = [this](const std::string& what) { format_error(what); };
        ascii_grid::Header header;
        std::string_view first;
        have_first_ = ascii_grid::read_header(words_, header, first, fail);
        if (have_first_)
            first_ = std::string(first);
        ascii_grid::require_room_for_values(header, words_, have_first_, size_of(path), fail);
        info_.rows = header.rows;
        info_.columns = header.columns;
        info_.has_cell_size = true;
        info_.cell_size = header.cell_size;
        info_.x_min = header.x_min;
        info_.y_min = header.y_min;
        info_.has_nodata = header.has_nodata;
        info_.nodata = header.nodata;
    }

    const RasterInfo& info() const override { return info_; }

    void read_rows(double* const* rows, int count) override
    {
        for (int k = 0; k < count; ++k, ++row_)
            read_row(rows[k]);
    }

private:
    [[noreturn]] void format_error(const std::string& what) const
    {
        throw InputError("File " + path_ + ": " + what + ".");
    }

    void read_row(double* values)
    {
        if (row_ >= info_.rows)
            format_error("the grid has no row " + std::to_string(row_ + 1));
        for (int j = 0; j < info_.columns; ++j) {
            std::string_view word;
            if (have_first_) {
                have_first_ = false;
                word = first_;
            } else if (!words_.next(word)) {
                format_error("the file ends at row " + std::to_string(row_ + 1) + ", column " + std::to_string(j + 1)
                             + ": its header gives " + std::to_string(info_.rows) + " rows of "
                             + std::to_string(info_.columns) + " values");
            }
            if (read_number(word.data(), word.data() + word.size(), values[j]) == nullptr)
                format_error("the value at row " + std::to_string(row_ + 1) + ", column " + std::to_string(j + 1)
                             + " must be a number, found \"" + shown(word) + "\"");
        }
    }

    std::string path_;
    platform::File file_;
    WordReader words_;
    RasterInfo info_;
    bool have_first_ = false;
    std::string first_; // the first value, read with the header
    int row_ = 0;
};

} // namespace

std::unique_ptr<RowReader> open_ascii_grid(const std::string& path)
{
    return std::make_unique<AsciiGridRows>(path);
}

} // namespace raster
