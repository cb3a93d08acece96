// Row readers of raw rasters (see row_readers.h).
#include "file_rows.h"
#include "row_readers.h"

#include <cerrno>
#include <cstdint>
#include <vector>

namespace raster {

namespace {

class RawRows : public RowReader {
public:
    RawRows(const std::string& path, int rows, int columns, std::size_t sample_bytes)
        : path_(path), file_(open_regular_input(path))
    {
        info_.rows = rows;
        info_.columns = columns;
        // The size is checked before anything is read.
        const RawFileSize size(size_of(path), rows, columns, sample_bytes);
        if (size.too_short())
            refuse(path, size.too_short_text());
        // Only a file that holds its rows gets a row buffer: a descriptor's size alone may ask for gigabytes.
        bytes_.resize(sample_bytes * static_cast<std::size_t>(columns));
    }

    const RasterInfo& info() const override { return info_; }

    void read_rows(double* const* rows, int count) override
    {
        for (int k = 0; k < count; ++k) {
            if (std::fread(bytes_.data(), 1, bytes_.size(), file_.get()) != bytes_.size())
                refuse_unreadable(path_, errno);
            convert(bytes_.data(), rows[k]);
        }
    }

    bool reads_rows_at() const override { return true; }
    bool reads_rows_again() const override { return true; }

    // The rows that lie one after another in memory, as a ring's rows
    // mostly do, are read by one read each run: the bytes of a run go into
    // the last part of its values and are converted from the front, a row
    // at a time, so that a value never overwrites a byte not yet converted
    // (each byte lies at least as far into the run as the value it becomes),
    // no buffer is needed and threads share nothing.
    void read_rows_at(int first, double* const* rows, int count) override
    {
        const auto columns = static_cast<std::size_t>(info_.columns);
        for (int k = 0; k < count;) {
            int end = k + 1;
            while (end < count && rows[end] == rows[end - 1] + columns)
                ++end;
            read_run_at(first + k, rows + k, end - k);
            k = end;
        }
    }

protected:
    // One row of samples as stored into values; `bytes` may overlap `values`
    // from within them on (read_rows_at), so each sample is read before its
    // value is written, and the values are written in order.
    virtual void convert(const unsigned char* bytes, double* values) const = 0;

    int columns() const { return info_.columns; }

private:
    // Rows [first, first + count) into `rows`, which follow one another in memory.
    void read_run_at(int first, double* const* rows, int count)
    {
        const std::size_t row_bytes = bytes_.size();
        const std::size_t run_bytes = row_bytes * static_cast<std::size_t>(count);
        const std::size_t room =
            static_cast<std::size_t>(info_.columns) * sizeof(double) * static_cast<std::size_t>(count);
        auto* const bytes = reinterpret_cast<unsigned char*>(rows[0]) + (room - run_bytes);
        const long long offset = static_cast<long long>(first) * static_cast<long long>(row_bytes);
        if (!platform::read_at(file_.get(), offset, bytes, run_bytes))
            refuse_unreadable(path_, errno);
        for (int k = 0; k < count; ++k)
            convert(bytes + static_cast<std::size_t>(k) * row_bytes, rows[k]);
    }

    std::string path_;
    platform::File file_;
    std::vector<unsigned char> bytes_;
    RasterInfo info_;
};

class RawMaskRows final : public RawRows {
public:
    RawMaskRows(const std::string& path, int rows, int columns) : RawRows(path, rows, columns, 1) {}

private:
    void convert(const unsigned char* bytes, double* values) const override
    {
        for (int j = 0; j < columns(); ++j)
            values[j] = bytes[j];
    }
};

// The samples of a DEM as integers, then in metres exactly as the dialogue
// converts them: metres give the integer itself, other units the integer
// times its factor.
class RawDemRows final : public RawRows {
public:
    RawDemRows(const std::string& path, int rows, int columns, RawSamples samples, SampleUnit unit)
        : RawRows(path, rows, columns, sample_bytes(samples)), samples_(samples), unit_(unit)
    {
    }

private:
    void convert(const unsigned char* bytes, double* values) const override
    {
        decode_row_in_metres(bytes, columns(), samples_, unit_, values);
    }

    RawSamples samples_;
    SampleUnit unit_;
};

} // namespace

std::unique_ptr<RowReader> open_raw_dem(const std::string& path, int rows, int columns, RawSamples samples,
                                        SampleUnit unit)
{
    return std::make_unique<RawDemRows>(path, rows, columns, samples, unit);
}

std::unique_ptr<RowReader> open_raw_mask(const std::string& path, int rows, int columns)
{
    return std::make_unique<RawMaskRows>(path, rows, columns);
}

} // namespace raster
