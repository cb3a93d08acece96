// The inputs of a command-line run opened as row readers, with the sizes of
// raw rasters and the pixel size settled by the rules of the command line.
#include "inputs.h"
#include "number_text.h"

#include "results_text.h"

#include "WORKERS.h"
#include "border_outside.h"
#include "descriptor.h"
#include "file_rows.h"
#include "placement.h"
#include "platform.h"
#include "raw_samples.h"
#include "results.h"
#include "row_readers.h"

#include <algorithm>
#include <cmath>
#include <vector>
#include <limits>
#include <cstdio>
#include <filesystem>
#include <iostream>
#include <optional>

namespace cli {

namespace {

// The size of a raw raster, and the pixel size its descriptor gives.
struct RawSize {
    int lines = 0;
    int columns = 0;
    // Empty without a descriptor; otherwise the number as the descriptor gives it, which may be 0
    // or negative, so each user of it must check the sign.
    std::optional<int> descriptor_pixel;
    std::string descriptor_path;
};

RawSize descriptor_size(const std::string& descriptor_path, const Options& options)
{
    const platform::File file = raster::open_input(descriptor_path);
    const raster::Descriptor descriptor = raster::read_descriptor(file.get(), descriptor_path);
    if (options.lines && (*options.lines != descriptor.lines || *options.columns != descriptor.columns))
        throw RunError("the descriptor file " + descriptor_path + " gives " + std::to_string(descriptor.lines)
                       + " lines and " + std::to_string(descriptor.columns) + " columns, --lines and --columns "
                       + std::to_string(*options.lines) + " and " + std::to_string(*options.columns));
    return {descriptor.lines, descriptor.columns, descriptor.pixel, descriptor_path};
}

// The size of the raw raster `path` (`role` names it in messages): its
// descriptor's when there is one, else --lines and --columns.
RawSize raw_size(const std::string& path, const char* role, const Options& options)
{
    const std::string descriptor_path = raster::descriptor_path_of(path);
    std::error_code ignored;
    // The form with an error code does not throw: a path that cannot be examined counts as having
    // no descriptor, and the size must then come from the command line.
    if (std::filesystem::exists(descriptor_path, ignored))
        return descriptor_size(descriptor_path, options);
    if (!options.lines)
        throw UsageError(std::string("the raw ") + role + " " + path + " has no descriptor file " + descriptor_path
                         + ": give its size with --lines and --columns");
    // The empty path tells open_dem that there is no descriptor to mention in its message about a
    // missing pixel size.
    return {*options.lines, *options.columns, std::nullopt, ""};
}

std::string metres(double length)
{
    return number_text(length) + " m";
}

void warn(const std::string& message)
{
    write_message(std::cerr, "warning: " + message);
}

// A raw file longer than its size is said, as in the dialogue (raw_samples.h).
void warn_if_longer(const std::string& path, const RawSize& size, std::size_t sample_bytes)
{
    const raster::RawFileSize file(raster::size_of(path), size.lines, size.columns, sample_bytes);
    if (file.longer())
        warn(file.longer_text(path));
}

// What one piece of the rows that warn_if_misread looks at holds.
struct MisreadPiece {
    raster::NeighbourDifferences sums;
    raster::SampleRange range;
    bool read = true; // every row of the piece read
};

// The dialogue's warning of samples that look misread, decided here on the
// first rows of the file (about a million samples), before any result. The
// rows are read and added up in pieces on `team` (if any) while the run
// waits: the sums of 16-bit samples are whole numbers, the same in any
// order; those of 32-bit ones are added in row order, as one piece.
void warn_if_misread(const std::string& path, const RawSize& size, raster::RawSamples samples, SampleUnit unit,
                     WorkerTeam* team)
{
    constexpr long long samples_looked_at = 1 << 20;
    const int rows = static_cast<int>(
        std::min(std::max(samples_looked_at / std::max(size.columns, 1), 2LL), static_cast<long long>(size.lines)));
    const platform::File file = raster::open_input(path);
    const auto columns = static_cast<std::size_t>(size.columns);
    const std::size_t row_bytes = raster::sample_bytes(samples) * columns;
    // Half as many pieces as threads: the workers have only just started,
    // and each task beyond those that the first of them take wakes one
    // more for a tenth of a millisecond of work (0.65 ms to 0.5 ms at 15).
    const int pieces =
        team != nullptr && samples == raster::RawSamples::unsigned16 ? std::min(rows, (team->size() + 1) / 2) : 1;
    std::vector<MisreadPiece> of(static_cast<std::size_t>(pieces));
    std::vector<unsigned char> bytes(row_bytes * of.size());
    std::vector<int> decoded(columns * of.size());
    const auto look_at = [&](int piece) {
        MisreadPiece& mine = of[static_cast<std::size_t>(piece)];
        unsigned char* const row_bytes_of_piece = bytes.data() + row_bytes * static_cast<std::size_t>(piece);
        int* const row = decoded.data() + columns * static_cast<std::size_t>(piece);
        const int end = static_cast<int>(static_cast<long long>(rows) * (piece + 1) / pieces);
        for (int i = static_cast<int>(static_cast<long long>(rows) * piece / pieces); i < end && mine.read; ++i) {
            mine.read = platform::read_at(file.get(), static_cast<long long>(i) * static_cast<long long>(row_bytes),
                                          row_bytes_of_piece, row_bytes);
            if (mine.read) {
                mine.range.take(raster::decode_row(row_bytes_of_piece, size.columns, samples, row));
                mine.sums.add_row(row, size.columns, samples);
            }
        }
    };
    if (team != nullptr) {
        // Tasks rather than a job: the waiting thread takes those that no
        // worker, still starting, has taken yet.
        TaskGroup group(*team);
        group.run_each(pieces, look_at);
        group.wait();
    } else {
        look_at(0);
    }
    raster::NeighbourDifferences sums;
    raster::SampleRange range;
    for (const MisreadPiece& piece : of) {
        if (!piece.read)
            return; // the reader says what is wrong with the file
        sums.add(piece.sums);
        range.take(piece.range);
    }
    const std::string signs = raster::misread_signs(range.min, range.max, raster::unit_factor(unit), sums, samples);
    if (!signs.empty())
        warn(raster::misread_warning(path, signs + ", in its first " + std::to_string(rows) + " rows"));
}

// Opens the DEM; returns the pixel size the file gives, if any. The
// warnings about it are given once, on its first opening.
std::optional<double> open_dem(const Options& options, Inputs& inputs, WorkerTeam* team, bool first_opening = true)
{
    const DemFormat format = dem_format_of(options.dem_path);
    if (format == DemFormat::gis) {
        double pixel_size = 0.0;
        inputs.dem = inputs.gis->open_dem(pixel_size);
        inputs.x_min = inputs.dem->info().x_min;
        inputs.y_min = inputs.dem->info().y_min;
        return pixel_size;
    }
    if (format == DemFormat::ascii_grid) {
        inputs.dem = raster::open_ascii_grid(options.dem_path, team);
        const raster::RasterInfo& info = inputs.dem->info();
        inputs.x_min = info.x_min;
        inputs.y_min = info.y_min;
        if (info.has_cell_size && std::isfinite(info.cell_size) && info.cell_size > 0.0) {
            if (first_opening)
                inputs.gis->check_ascii_dem(info);
            return info.cell_size;
        }
        if (!options.pixel_size)
            throw RunError("the DEM " + options.dem_path + " gives no usable cell size (cellsize "
                           + number_text(info.cell_size) + "): give the pixel size with --pixel-size");
        return std::nullopt;
    }
    const RawSize size = raw_size(options.dem_path, "DEM", options);
    const raster::RawSamples samples =
        format == DemFormat::raw16 ? raster::RawSamples::unsigned16 : raster::RawSamples::signed32;
    inputs.dem = raster::open_raw_dem(options.dem_path, size.lines, size.columns, samples, options.unit);
    if (first_opening) {
        warn_if_longer(options.dem_path, size, format == DemFormat::raw16 ? 2 : 4);
        warn_if_misread(options.dem_path, size, samples, options.unit, team);
    }
    if (size.descriptor_pixel && *size.descriptor_pixel > 0)
        return static_cast<double>(*size.descriptor_pixel);
    if (!options.pixel_size)
        throw UsageError("the raw DEM " + options.dem_path + " needs its pixel size: give --pixel-size"
                         + (size.descriptor_path.empty() ? std::string()
                                                         : " (its descriptor " + size.descriptor_path
                                                               + " gives " + std::to_string(*size.descriptor_pixel)
                                                               + ")"));
    return std::nullopt;
}

// The mask's size comes as text because a raw mask adds where its whole number was found, while
// the DEM's is a plain length.
[[noreturn]] void refuse_pixel_size(const Options& options, const std::string& mask_pixel, double dem_pixel)
{
    throw RunError("the mask " + options.mask_path + " has a pixel size of " + mask_pixel + ", the DEM "
                   + options.dem_path + " of " + metres(dem_pixel)
                   + ": they must be the same, or give the pixel size with --pixel-size");
}

// Opens the mask and checks the pixel size it gives against the DEM's
// (unless --pixel-size settles it).
void open_mask(const Options& options, Inputs& inputs, WorkerTeam* team)
{
    switch (mask_format_of(options.mask_path)) {
    case MaskFormat::ascii_grid: {
        inputs.mask = raster::open_ascii_grid(options.mask_path, team);
        const raster::RasterInfo& info = inputs.mask->info();
        if (!options.pixel_size && info.has_cell_size && !raster::same_pixel_size(info.cell_size, inputs.pixel_size))
            refuse_pixel_size(options, metres(info.cell_size), inputs.pixel_size);
        inputs.gis->check_mask_system(info, inputs.dem->info());
        if (info.rows == inputs.dem->info().rows && info.columns == inputs.dem->info().columns)
            raster::require_same_grid(options.mask_path, info, options.dem_path, inputs.dem->info(),
                                      !options.pixel_size);
        break;
    }
    case MaskFormat::raw: {
        const RawSize size = raw_size(options.mask_path, "mask", options);
        if (size.descriptor_pixel)
            raster::require_pixel_size(*size.descriptor_pixel, size.descriptor_path);
        inputs.mask = raster::open_raw_mask(options.mask_path, size.lines, size.columns);
        warn_if_longer(options.mask_path, size, 1);
        if (!options.pixel_size && size.descriptor_pixel
            && !raster::stands_for_pixel_size(*size.descriptor_pixel, inputs.pixel_size))
            refuse_pixel_size(options, std::to_string(*size.descriptor_pixel) + " m (a whole number in its descriptor "
                                           + size.descriptor_path + ")",
                              inputs.pixel_size);
        break;
    }
    case MaskFormat::bmp:
        inputs.mask = raster::open_bmp_mask(options.mask_path);
        break;
    case MaskFormat::gis:
        inputs.mask = inputs.gis->open_mask(inputs.dem->info(), inputs.pixel_size);
        break;
    }
}

// Run after both inputs are open, for every mask format, since the sizes may come from the files,
// from descriptors or from the command line.
void require_same_size(const Options& options, const Inputs& inputs)
{
    const raster::RasterInfo& dem = inputs.dem->info();
    const raster::RasterInfo& mask = inputs.mask->info();
    if (dem.rows != mask.rows || dem.columns != mask.columns)
        throw RunError(
            different_size_stop(options.mask_path, mask.rows, mask.columns, options.dem_path, dem.rows, dem.columns));
}

} // namespace

Inputs open_inputs(const Options& options, WorkerTeam* team)
{
    Inputs inputs;
    inputs.gis = std::make_unique<GisRun>(options, team);
    const std::optional<double> dem_pixel = open_dem(options, inputs, team);
    inputs.gis->note_dem_system(inputs.dem->info().projection_wkt);
    inputs.pixel_size = options.pixel_size ? *options.pixel_size : *dem_pixel;
    open_mask(options, inputs, team);
    require_same_size(options, inputs);
    if (options.gis.nodata == NodataRule::outside) {
        // The mask reads the DEM's rows a second time to see where it has no elevation.
        Inputs again;
        again.gis = std::move(inputs.gis);
        open_dem(options, again, team, false);
        inputs.gis = std::move(again.gis);
        inputs.mask = inputs.gis->take_nodata_out(std::move(inputs.mask), std::move(again.dem));
    }
    if (options.gis.border == BorderRule::outside)
        inputs.mask = std::make_unique<BorderOutsideMask>(std::move(inputs.mask));
    return inputs;
}

} // namespace cli
