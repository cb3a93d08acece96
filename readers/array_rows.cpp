// The row reader of arrays in memory (see array_rows.h).
#include "array_rows.h"

#include <cmath>
#include <cstdint>
#include <cstring>
#include <string>
#include <type_traits>

namespace raster {

namespace {

// Whole numbers beyond 2^53 have no exact double: two zones could become
// one, so such values are refused rather than rounded.
constexpr std::uint64_t largest_exact_whole = std::uint64_t{1} << 53;

// Tests the range, not the value itself: every whole number from -2^53 to 2^53 has an exact
// double. Beyond it all are refused, even those such as 2^53 + 2 that have one, since a neighbour
// like 2^53 + 1 would round onto another number.
template <typename T>
bool exact_as_double(T value)
{
    // Whole numbers of up to 32 bits fit the 53-bit significand of a double, and a float widens
    // without loss.
    if constexpr (sizeof(T) < 8 || std::is_floating_point_v<T>)
        return true;
    else if constexpr (std::is_signed_v<T>)
        return value >= -static_cast<T>(largest_exact_whole) && value <= static_cast<T>(largest_exact_whole);
    else
        return value <= largest_exact_whole;
}

// Converts one row; returns the first column whose value has no exact
// double, or -1.
template <typename T>
int convert_row(const unsigned char* first, std::ptrdiff_t stride, int columns, double* out)
{
    int inexact = -1;
    for (int j = 0; j < columns; ++j) {
        T value;
        std::memcpy(&value, first + j * stride, sizeof value); // any alignment numpy gives
        // Only the first such column is kept, so with bad values in columns 2 and 5 the result is
        // 2. The loop still fills the rest of the row.
        if (!exact_as_double(value) && inexact < 0)
            inexact = j;
        out[j] = static_cast<double>(value);
    }
    return inexact;
}

// Reads the value again in its own type for the message, because the converted double is already
// rounded: 9007199254740993 would show as 9007199254740992.
template <typename T>
std::string value_text(const unsigned char* first, std::ptrdiff_t stride, int column)
{
    T value;
    std::memcpy(&value, first + column * stride, sizeof value);
    return std::to_string(value);
}

// Reads forward only: next_row_ carries the position from one read_rows call to the next, and the
// message helpers use it too.
class ArrayRows final : public RowReader {
public:
    ArrayRows(const ArrayView& array, RasterInfo info, std::string name, bool refuse_nan)
        : array_(array), info_(std::move(info)), name_(std::move(name)), refuse_nan_(refuse_nan)
    {
        // The size comes from the array, whatever `info` held before.
        info_.rows = array.rows;
        info_.columns = array.columns;
    }

    const RasterInfo& info() const override { return info_; }

    void read_rows(double* const* rows, int count) override
    {
        // The whole request is checked before any row is converted. With 10 rows and 8 already
        // read, a count of 3 exceeds the 2 left and the message names row 11.
        if (count > array_.rows - next_row_)
            throw InputError("the " + name_ + " has " + std::to_string(array_.rows) + " rows: row "
                             + std::to_string(next_row_ + count) + " asked for");
        // next_row_ moves on only after a row has passed its checks, so the messages name the
        // right row and a refused row stays the next one.
        for (int k = 0; k < count; ++k, ++next_row_) {
            const unsigned char* const first =
                static_cast<const unsigned char*>(array_.data) + next_row_ * array_.row_stride;
            const int inexact = convert(first, rows[k]);
            if (inexact >= 0)
                throw InputError("the " + name_ + " holds " + whole_value_text(first, inexact) + " at row "
                                 + std::to_string(array_.first_row + next_row_) + ", column "
                                 + std::to_string(array_.first_column + inexact)
                                 + " (counted from 0): whole numbers beyond 2^53 cannot be told apart as doubles");
            // Checked on the converted doubles, so one test serves every sample type.
            if (refuse_nan_)
                check_numbers(rows[k]);
        }
    }

private:
    // Only 64-bit whole numbers can fail the exactness test, so two types are enough here.
    std::string whole_value_text(const unsigned char* first, int column) const
    {
        return array_.type == SampleType::int64 ? value_text<std::int64_t>(first, array_.column_stride, column)
                                                : value_text<std::uint64_t>(first, array_.column_stride, column);
    }

    int convert(const unsigned char* first, double* out) const
    {
        const std::ptrdiff_t stride = array_.column_stride;
        const int columns = array_.columns;
        // The type is chosen once a row, which keeps the test out of the loop over columns. A new
        // SampleType needs its own case here, or its rows would not be converted.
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
        return -1;
    }

    // Must run before next_row_ advances. With first_row 100, next_row_ 4, first_column 50 and j
    // 7, the message gives row 104, column 57.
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
    // Counted from the array's own first row, from 0 up to array_.rows; first_row is added only in
    // messages.
    int next_row_ = 0;
};

} // namespace

// Only the view is copied, so the array's memory must stay valid for as long as rows are read.
std::unique_ptr<RowReader> array_rows(const ArrayView& array, RasterInfo info, std::string name, bool refuse_nan)
{
    return std::make_unique<ArrayRows>(array, std::move(info), std::move(name), refuse_nan);
}

} // namespace raster
