// The row reader of arrays in memory (see array_rows.h).
#include "array_rows.h"

#include <cmath>
#include <cstdint>
#include <cstring>

namespace raster {

namespace {

template <typename T>
void convert_row(const unsigned char* first, std::ptrdiff_t stride, int columns, double* out)
{
    for (int j = 0; j < columns; ++j) {
        T value;
        std::memcpy(&value, first + j * stride, sizeof value); // any alignment numpy gives
        out[j] = static_cast<double>(value);
    }
}

class ArrayRows final : public RowReader {
public:
    ArrayRows(const ArrayView& array, RasterInfo info, std::string name, bool refuse_nan)
        : array_(array), info_(std::move(info)), name_(std::move(name)), refuse_nan_(refuse_nan)
    {
        info_.rows = array.rows;
        info_.columns = array.columns;
    }

    const RasterInfo& info() const override { return info_; }

    void read_rows(double* const* rows, int count) override
    {
        if (count > array_.rows - next_row_)
            throw InputError("the " + name_ + " has " + std::to_string(array_.rows) + " rows: row "
                             + std::to_string(next_row_ + count) + " asked for");
        for (int k = 0; k < count; ++k, ++next_row_) {
            const unsigned char* const first =
                static_cast<const unsigned char*>(array_.data) + next_row_ * array_.row_stride;
            convert(first, rows[k]);
            if (refuse_nan_)
                check_numbers(rows[k]);
        }
    }

private:
    void convert(const unsigned char* first, double* out) const
    {
        const std::ptrdiff_t stride = array_.column_stride;
        const int columns = array_.columns;
        switch (array_.type) {
        case SampleType::float64: return convert_row<double>(first, stride, columns, out);
        case SampleType::float32: return convert_row<float>(first, stride, columns, out);
        case SampleType::int8: return convert_row<std::int8_t>(first, stride, columns, out);
        case SampleType::int16: return convert_row<std::int16_t>(first, stride, columns, out);
        case SampleType::int32: return convert_row<std::int32_t>(first, stride, columns, out);
        case SampleType::int64: return convert_row<std::int64_t>(first, stride, columns, out);
        case SampleType::uint8: return convert_row<std::uint8_t>(first, stride, columns, out);
        case SampleType::uint16: return convert_row<std::uint16_t>(first, stride, columns, out);
        case SampleType::uint32: return convert_row<std::uint32_t>(first, stride, columns, out);
        case SampleType::uint64: return convert_row<std::uint64_t>(first, stride, columns, out);
        }
    }

    void check_numbers(const double* values) const
    {
        for (int j = 0; j < array_.columns; ++j)
            if (std::isnan(values[j]))
                throw InputError("the " + name_ + " holds NaN at row " + std::to_string(array_.first_row + next_row_)
                                 + ", column " + std::to_string(array_.first_column + j)
                                 + " (counted from 0): give pixels outside every zone the value 0");
    }

    ArrayView array_;
    RasterInfo info_;
    std::string name_;
    bool refuse_nan_;
    int next_row_ = 0;
};

} // namespace

std::unique_ptr<RowReader> array_rows(const ArrayView& array, RasterInfo info, std::string name, bool refuse_nan)
{
    return std::make_unique<ArrayRows>(array, std::move(info), std::move(name), refuse_nan);
}

} // namespace raster
