// The samples of a raw DEM, decoded and put in metres in one place for the
// dialogue and the row readers: little-endian 16-bit unsigned or 32-bit
// signed integers, in metres, decimetres, centimetres or millimetres.
#ifndef ORVANTIS_RAW_SAMPLES_H
#define ORVANTIS_RAW_SAMPLES_H

#include <cstddef>
#include <cstdint>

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

// Metres in one sample of `unit`. A sample in metres is the integer itself
// (no product), another unit the integer times this factor: the elevations
// are these exact doubles in every front end.
inline constexpr double unit_factor(SampleUnit unit)
{
    constexpr double factors[4] = {1.0, 0.1, 0.01, 0.001};
    return factors[static_cast<int>(unit)];
}

// Converts `count` samples to metres as unit_factor says.
inline void samples_in_metres(const int* samples, int count, SampleUnit unit, double* metres)
{
    if (unit == SampleUnit::metres) {
        for (int j = 0; j < count; ++j)
            metres[j] = static_cast<double>(samples[j]);
    } else {
        const double factor = unit_factor(unit);
        for (int j = 0; j < count; ++j)
            metres[j] = static_cast<double>(samples[j]) * factor;
    }
}

} // namespace raster

#endif
