// The samples of a raw DEM, decoded and put in metres in one place for the
// dialogue and the row readers: little-endian 16-bit unsigned or 32-bit
// signed integers, in metres, decimetres, centimetres or millimetres.
#ifndef ORVANTIS_RAW_SAMPLES_H
#define ORVANTIS_RAW_SAMPLES_H

#include "number_text.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

namespace raster {

// Samples of a raw DEM, little-endian.
enum class RawSamples {
    unsigned16, // "_m2.raw"
    signed32,   // "_m4.raw"
};

// Unit of a raw DEM's samples, in the order of the dialogue's menu.
enum class SampleUnit { metres, decimetres, centimetres, millimetres };

inline constexpr std::size_t sample_bytes(RawSamples samples)
{
    return samples == RawSamples::unsigned16 ? 2 : 4;
}

// Sample j of a row of 16-bit unsigned samples.
inline int sample_16(const unsigned char* row, int j)
{
    const std::size_t at = 2 * static_cast<std::size_t>(j);
    return row[at] | row[at + 1] << 8;
}

// Sample j of a row of 32-bit signed samples.
inline int sample_32(const unsigned char* row, int j)
{
    const std::size_t at = 4 * static_cast<std::size_t>(j);
    const std::uint32_t word = std::uint32_t{row[at]} | std::uint32_t{row[at + 1]} << 8
                             | std::uint32_t{row[at + 2]} << 16 | std::uint32_t{row[at + 3]} << 24;
    return static_cast<int>(word);
}

// The one decoding of a row of `count` samples: take(j, sample) for each j,
// in order from 0, sample j read before take sees it. The kind is decided
// once a row, so that the loop of each kind is one the compiler can unroll.
template <typename Take>
inline void decode_row(const unsigned char* row, int count, RawSamples samples, Take&& take)
{
    if (samples == RawSamples::unsigned16) {
        for (int j = 0; j < count; ++j)
            take(j, sample_16(row, j));
    } else {
        for (int j = 0; j < count; ++j)
            take(j, sample_32(row, j));
    }
}

// The range of samples: a minimum and a maximum, whose order of taking does not matter.
struct SampleRange {
    int min = INT_MAX;
    int max = INT_MIN;

    void take(const SampleRange& other)
    {
        min = std::min(min, other.min);
        max = std::max(max, other.max);
    }
};

// Decodes a row of `count` samples into `decoded`, each also handed to
// also(j, sample) (a copy of another type, in the same pass); returns their range.
template <typename Also>
inline SampleRange decode_row(const unsigned char* row, int count, RawSamples samples, int* decoded, Also&& also)
{
    // The range is kept in locals, which no store into `decoded` can touch.
    int min = INT_MAX;
    int max = INT_MIN;
    decode_row(row, count, samples, [decoded, &also, &min, &max](int j, int sample) {
        decoded[j] = sample;
        also(j, sample);
        min = std::min(min, sample);
        max = std::max(max, sample);
    });
    return {min, max};
}

inline SampleRange decode_row(const unsigned char* row, int count, RawSamples samples, int* decoded)
{
    return decode_row(row, count, samples, decoded, [](int, int) {});
}

// Metres in one sample of `unit`. A sample in metres is the integer itself
// (no product), another unit the integer times this factor: the elevations
// are these exact doubles in every front end.
inline constexpr double unit_factor(SampleUnit unit)
{
    constexpr double factors[4] = {1.0, 0.1, 0.01, 0.001};
    return factors[static_cast<int>(unit)];
}

// Calls convert(metres_of), metres_of(sample) giving the metres of a sample
// of `unit` as unit_factor says, the unit decided once for the whole call.
template <typename Convert>
inline void with_metres_of(SampleUnit unit, Convert&& convert)
{
    if (unit == SampleUnit::metres) {
        convert([](int sample) { return static_cast<double>(sample); });
    } else {
        const double factor = unit_factor(unit);
        convert([factor](int sample) { return static_cast<double>(sample) * factor; });
    }
}

// Converts `count` samples to metres.
inline void samples_in_metres(const int* samples, int count, SampleUnit unit, double* metres)
{
    with_metres_of(unit, [&](auto metres_of) {
        for (int j = 0; j < count; ++j)
            metres[j] = metres_of(samples[j]);
    });
}

// Decodes a row of `count` samples straight into metres. `row` may lie
// within the last part of `metres` itself: each sample is read before its
// value is written, and the values are written in order.
inline void decode_row_in_metres(const unsigned char* row, int count, RawSamples samples, SampleUnit unit,
                                 double* metres)
{
    with_metres_of(unit, [&](auto metres_of) {
        decode_row(row, count, samples, [&](int j, int sample) { metres[j] = metres_of(sample); });
    });
}

// ---------------------------------------------------------------- misread samples
// No terrain spans more than 20 km of elevation, and real terrain varies
// smoothly: samples that do either only when read another way were most
// likely written another way. The format cannot say, so the user is told.

// A sample read in the other byte order.
inline int swapped_sample(int sample, RawSamples samples)
{
    if (samples == RawSamples::unsigned16) {
        const auto bits = static_cast<unsigned>(sample);
        return static_cast<int>(((bits & 0xFFu) << 8) | (bits >> 8));
    }
    const auto bits = static_cast<std::uint32_t>(sample);
    return static_cast<int>((bits << 24) | ((bits & 0xFF00u) << 8) | ((bits >> 8) & 0xFF00u) | (bits >> 24));
}

// A 16-bit sample read as signed.
inline int signed_sample(int sample)
{
    return sample >= 32768 ? sample - 65536 : sample;
}

// Sums of the differences between row neighbours of the samples, as read and
// read in the other ways the format cannot tell apart.
struct NeighbourDifferences {
    double as_read = 0.0;
    double other_order = 0.0;
    double signed_samples = 0.0;

    // The differences of one row of `count` samples.
    void add_row(const int* row, int count, RawSamples samples)
    {
        if (samples == RawSamples::unsigned16) {
            add_row_16(row, count);
            return;
        }
        for (int j = 1; j < count; ++j) {
            as_read += std::fabs(static_cast<double>(row[j]) - static_cast<double>(row[j - 1]));
            other_order += std::fabs(static_cast<double>(swapped_sample(row[j], samples))
                                     - static_cast<double>(swapped_sample(row[j - 1], samples)));
        }
    }

    void add(const NeighbourDifferences& other)
    {
        as_read += other.as_read;
        other_order += other.other_order;
        signed_samples += other.signed_samples;
    }

private:
    // 16-bit samples: the row's differences added up as integers, which the
    // compiler can do many at a time, then added to the sums. Differences
    // of at most 65535 keep every partial sum a whole number below 2^53
    // (for fewer than 2^37 samples, more than any grid holds), which a
    // double holds exactly: the sums are those of adding each difference
    // to them in turn, to the last bit.
    void add_row_16(const int* row, int count)
    {
        long long read = 0;
        long long swapped = 0;
        long long as_signed = 0;
        for (int j = 1; j < count; ++j) {
            read += std::abs(row[j] - row[j - 1]);
            swapped += std::abs(swapped_sample(row[j], RawSamples::unsigned16)
                                - swapped_sample(row[j - 1], RawSamples::unsigned16));
            as_signed += std::abs(signed_sample(row[j]) - signed_sample(row[j - 1]));
        }
        as_read += static_cast<double>(read);
        other_order += static_cast<double>(swapped);
        signed_samples += static_cast<double>(as_signed);
    }
};

// What makes samples from `min` to `max` (of `factor` metres each) with
// these neighbour differences look misread ("they span 65535 m, and read in
// the other byte order they vary far less between neighbours"); "" when nothing does.
inline std::string misread_signs(int min, int max, double factor, const NeighbourDifferences& sums,
                                 RawSamples samples)
{
    constexpr double highest_span = 20000.0; // metres
    constexpr double smoother = 10.0;        // times less difference between neighbours
    std::string signs;
    const double span = (static_cast<double>(max) - static_cast<double>(min)) * factor;
    if (span > highest_span)
        signs = "they span " + shortest(span) + " m";
    const bool smoother_swapped = sums.other_order * smoother < sums.as_read;
    const bool smoother_signed = samples == RawSamples::unsigned16 && sums.signed_samples * smoother < sums.as_read;
    if (smoother_swapped || smoother_signed)
        signs += std::string(signs.empty() ? "" : ", and ") + "read "
               + (smoother_swapped ? "in the other byte order" : "as signed")
               + " they vary far less between neighbours";
    return signs;
}

// The warning, without its frame, of the DEM `path` whose samples look
// misread for `signs` (misread_signs, and what the caller adds of them).
inline std::string misread_warning(const std::string& path, const std::string& signs)
{
    return "the elevations of " + path + " look misread (" + signs
         + "): the file may have another byte order, signed or floating-point samples, or another unit";
}

// A raw raster's file against the `rows` x `columns` samples of
// `sample_bytes` bytes that its size says it holds, checked before anything
// is allocated for them. The product of two counts up to 2^31 - 1 and 4
// bytes still fits in 64 unsigned bits.
struct RawFileSize {
    long long rows = 0;
    long long columns = 0;
    unsigned long long expected = 0; // bytes the samples take
    long long actual = 0;            // bytes of the file, -1 when it has none that can be told

    RawFileSize(long long file_bytes, long long row_count, long long column_count, std::size_t bytes_per_sample)
        : rows(row_count), columns(column_count),
          expected(static_cast<unsigned long long>(row_count) * static_cast<unsigned long long>(column_count)
                   * bytes_per_sample),
          actual(file_bytes)
    {
    }

    bool too_short() const { return actual < 0 || static_cast<unsigned long long>(actual) < expected; }

    // Bytes beyond the size given are left unread, but a file of another
    // layout is read sheared: the user hears of it.
    bool longer() const { return actual > 0 && static_cast<unsigned long long>(actual) > expected; }

    // What is wrong with a file too short, after "File PATH ".
    std::string too_short_text() const
    {
        return "is too short: " + std::to_string(rows) + " lines of " + std::to_string(columns) + " columns need "
             + std::to_string(expected) + " bytes, the file has " + std::to_string(actual < 0 ? 0 : actual) + ".";
    }

    // The warning of a longer file `path`.
    std::string longer_text(const std::string& path) const
    {
        return "the file " + path + " has " + std::to_string(actual) + " bytes, " + std::to_string(rows)
             + " lines of " + std::to_string(columns) + " columns take " + std::to_string(expected)
             + ": the bytes after them are not read";
    }
};

} // namespace raster

#endif
