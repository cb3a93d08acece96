// Rasters read through GDAL (see gdal_raster.h).
#include "gdal_raster.h"

#include "WORKERS.h"
#include "gdal_system.h"
#include "placement.h"
#include "number_text.h"
#include "platform.h"

#include <cpl_conv.h>
#include <cpl_error.h>
#include <cpl_string.h>
#include <gdal_priv.h>
#include <ogr_spatialref.h>

#include <algorithm>
#include <array>
#include <charconv>
#include <cctype>
#include <cmath>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <mutex>

namespace gdal_input {

namespace {

// GDAL's block cache is never needed twice for a block of a raster read by
// whole rows of blocks: a small one keeps the memory of a run bounded by the
// columns. A reader of rows narrower than its blocks' rows adds one row of
// its blocks for the time it reads (reserve_cache).
constexpr long long cache_bytes = 4LL << 20;

// Held across both the change of the total and the call that hands it to GDAL: two readers made at
// once could otherwise pass their totals in the wrong order and leave the smaller one in force.
std::mutex cache_mutex;
// The base size plus what the readers now alive have reserved. GDAL has one limit for the whole
// process, so reservations add up here instead of replacing one another.
long long cache_reserved = cache_bytes;

// Adds `bytes` (negative: gives them back) to GDAL's block cache, unless
// GDAL_CACHEMAX sets it; returns what was added.
long long reserve_cache(long long bytes)
{
    // A limit set by the user wins. The 0 returned tells the caller that it has nothing to give
    // back later.
    if (CPLGetConfigOption("GDAL_CACHEMAX", nullptr) != nullptr)
        return 0;
    const std::lock_guard<std::mutex> lock(cache_mutex);
    cache_reserved += bytes;
    GDALSetCacheMax64(cache_reserved);
    return bytes;
}

// Unlike raster::refuse, this puts the path first and a colon after it, and leaves the punctuation
// of `what` as it is.
[[noreturn]] void refuse(const std::string& path, const std::string& what)
{
    throw raster::InputError(path + ": " + what);
}

// Opens the raster or throws, so callers need no null test. The path is tried as a plain file
// first, which gives the system's reason for a missing or forbidden file rather than GDAL's.
GDALDatasetUniquePtr open_raster(const std::string& path)
{
    require_readable(path);
    // Clears what an earlier call left behind, so that the refusal below does not quote an old
    // error.
    CPLErrorReset();
    GDALDatasetUniquePtr dataset(GDALDataset::Open(path.c_str(), GDAL_OF_RASTER | GDAL_OF_READONLY));
    if (!dataset)
        refuse(path, "cannot be opened as a raster (" + last_gdal_error() + ")");
    return dataset;
}

std::string lower(std::string text)
{
    // std::tolower is undefined for a negative char, hence the step through unsigned char for
    // bytes above 127.
    for (char& c : text)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return text;
}

// Strips spaces and tabs only, at both ends: " us ft " gives "us ft". Text made of nothing else
// gives an empty string, without which `first` would be npos and substr would throw.
std::string trimmed(const std::string& text)
{
    const auto first = text.find_first_not_of(" \t");
    if (first == std::string::npos)
        return {};
    return text.substr(first, text.find_last_not_of(" \t") - first + 1);
}

const ElevationUnit metre_unit{"metres", 1.0};
const ElevationUnit foot_unit{"feet", 0.3048};
// Kept apart from the international foot although the two differ by only 2 parts in a million:
// over an elevation of 4000 m that is about 8 mm.
const ElevationUnit us_foot_unit{"US survey feet", 1200.0 / 3937.0};

} // namespace

// Comes before any other use of GDAL here; the functions that open a dataset call it themselves.
// Repeated calls, from several threads too, do the work once. The quiet handler keeps GDAL from
// printing: its errors reach the user through the messages built from last_gdal_error.
void start_gdal()
{
    static std::once_flag started;
    std::call_once(started, [] {
        GDALAllRegister();
        CPLSetErrorHandler(CPLQuietErrorHandler);
        // The same condition as in reserve_cache, so that the limit is managed here entirely or
        // not at all.
        if (CPLGetConfigOption("GDAL_CACHEMAX", nullptr) == nullptr)
            GDALSetCacheMax64(cache_bytes);
    });
}

// Throws when a plain file cannot be read, and lets names that only GDAL understands through
// unchecked, since the system knows no file by them.
void require_readable(const std::string& path)
{
    // A colon counts when it stands at index 2 or later and before any slash. "NETCDF:a.nc:z"
    // passes as GDAL's (no slash gives npos, greater than 6); "C:/dem.tif" has its colon at 1 and
    // "maps/a:b.tif" has it after the slash, so both are checked as files.
    const bool gdal_name = path.rfind("/vsi", 0) == 0
                        || (path.find(':') != std::string::npos && path.find(':') > 1 && path.find('/') > path.find(':'));
    if (gdal_name)
        return;
    if (!platform::is_readable(path))
        refuse(path, std::string("cannot be opened: ") + std::strerror(errno));
}

// A probe that answers false instead of throwing. The band count matters because a container
// holding only subdatasets opens well and yet has no band to read.
bool opens_as_raster(const std::string& path)
{
    start_gdal();
    const GDALDatasetUniquePtr dataset(GDALDataset::Open(path.c_str(), GDAL_OF_RASTER | GDAL_OF_READONLY));
    return dataset != nullptr && dataset->GetRasterCount() > 0;
}

bool opens_as_vector(const std::string& path)
{
    start_gdal();
    const GDALDatasetUniquePtr dataset(GDALDataset::Open(path.c_str(), GDAL_OF_VECTOR | GDAL_OF_READONLY));
    return dataset != nullptr && dataset->GetLayerCount() > 0;
}

// The path itself comes first, even when GDAL cannot open it; GDAL's own list usually names it
// again, so the result may hold duplicates.
std::vector<std::string> files_of_dataset(const std::string& path)
{
    start_gdal();
    std::vector<std::string> files = {path};
    const GDALDatasetUniquePtr dataset(
        GDALDataset::Open(path.c_str(), GDAL_OF_RASTER | GDAL_OF_VECTOR | GDAL_OF_READONLY));
    if (dataset == nullptr)
        return files;
    // CPLStringList takes ownership of the list GDAL allocated and frees it; a null list counts as
    // empty.
    const CPLStringList listed(dataset->GetFileList());
    for (int k = 0; k < listed.size(); ++k)
        files.emplace_back(listed[k]);
    return files;
}

// Matches the word exactly, capitals included: "M" or "feet" gives nothing. The looser spellings
// found in files are for unit_of_band.
std::optional<ElevationUnit> parse_z_unit(const std::string& word)
{
    if (word == "m")
        return metre_unit;
    if (word == "dm")
        return ElevationUnit{"decimetres", 0.1};
    if (word == "cm")
        return ElevationUnit{"centimetres", 0.01};
    if (word == "mm")
        return ElevationUnit{"millimetres", 0.001};
    if (word == "ft")
        return foot_unit;
    if (word == "us-ft")
        return us_foot_unit;
    return std::nullopt;
}

// Compares without regard to capitals or outer blanks, so " Metre" is metres. An empty unit and an
// unknown one both give nullopt; elevation_unit_of tells them apart to warn about the second only.
std::optional<ElevationUnit> unit_of_band(const std::string& unit_type)
{
    const std::string unit = lower(trimmed(unit_type));
    for (const char* name : {"m", "metre", "metres", "meter", "meters"})
        if (unit == name)
            return metre_unit;
    for (const char* name : {"ft", "foot", "feet", "international foot", "international feet", "foot (international)"})
        if (unit == name)
            return foot_unit;
    for (const char* name : {"us-ft", "ftus", "us ft", "us survey foot", "us survey feet", "us_survey_foot",
                             "foot_us", "us foot", "us feet", "survey foot", "foot (us survey)"})
        if (unit == name)
            return us_foot_unit;
    return std::nullopt;
}

// ---------------------------------------------------------------- the reader

// The dataset handles (a thread's the one of its slot modulo the handles),
// the team that reads with them, and what went wrong on each.
struct GdalRasterReader::Handles {
    // The first is the one the constructor opened; the others stay null until read_unit first
    // needs them.
    std::vector<GDALDatasetUniquePtr> datasets;
    // Written under the handle's lock while units are read, and looked at by finish_reading once
    // they are done. The first error of a handle is kept, and its remaining units of that chunk
    // are skipped.
    std::vector<std::string> errors;
    std::vector<std::vector<unsigned char>> validity; // the mask band's bytes of a unit, by handle
    WorkerTeam* team = nullptr; // the run's, or own_team once it is needed
    std::unique_ptr<WorkerTeam> own_team;
    // Each handle is used under its lock: threads of a team larger than the
    // handles share them, and without whole rows of blocks in a chunk each
    // column of blocks is read by one handle, the one of its number modulo
    // the handles.
    std::unique_ptr<std::mutex[]> locks;
    std::unique_ptr<TaskGroup> reads; // the units of the chunk being read; last, to end first
};

// Describes the raster, decides how many rows a chunk holds and prepares the slots of the handles,
// without reading a cell. The first chunk is read when read_rows first needs it.
GdalRasterReader::GdalRasterReader(const std::string& path, const Options& options)
    : path_(path), options_(options), handles_(std::make_unique<Handles>())
{
    start_gdal();
    GDALDatasetUniquePtr dataset = open_raster(path);
    if (options.band < 1 || options.band > dataset->GetRasterCount())
        refuse(path, "has no band " + std::to_string(options.band) + " (it has "
                         + std::to_string(dataset->GetRasterCount()) + ")");
    GDALRasterBand* band = dataset->GetRasterBand(options.band);
    // Read as Float64, a complex band would lose its imaginary part without an error.
    if (GDALDataTypeIsComplex(band->GetRasterDataType()) != 0)
        refuse(path, "band " + std::to_string(options.band) + " holds complex values ("
                         + GDALGetDataTypeName(band->GetRasterDataType())
                         + "), not elevations or zones: take a real band (gdal_translate -ot Float64, or --band)");
    info_.columns = dataset->GetRasterXSize();
    info_.rows = dataset->GetRasterYSize();

    double geotransform[6];
    // The return value has to be kept: on failure GDAL fills in a default transform with pixels of
    // size 1, which would pass for a real one.
    has_geotransform_ = dataset->GetGeoTransform(geotransform) == CE_None;
    if (has_geotransform_) {
        std::copy(std::begin(geotransform), std::end(geotransform), info_.geotransform.begin());
        info_.has_cell_size = true;
        info_.cell_size = std::fabs(geotransform[1]);
        // The smaller of the two edges, whichever way the axis runs. With the top at 5000, 100
        // rows and a row step of -10, the lower edge is min(5000, 4000) = 4000.
        info_.x_min = std::min(geotransform[0], geotransform[0] + info_.columns * geotransform[1]);
        info_.y_min = std::min(geotransform[3], geotransform[3] + info_.rows * geotransform[5]);
    }
    info_.georeferenced = has_geotransform_;
    if (const char* wkt = dataset->GetProjectionRef(); wkt != nullptr)
        info_.projection_wkt = wkt;

    int has_nodata = 0;
    const double nodata = band->GetNoDataValue(&has_nodata);
    // A NaN no-data value is not recorded: no comparison with it could succeed, and such cells are
    // recognised by being NaN.
    if (has_nodata != 0 && !std::isnan(nodata)) {
        info_.has_nodata = true;
        // A Float32 band's cells hold the no-data value as a float.
        info_.nodata = band->GetRasterDataType() == GDT_Float32 ? static_cast<double>(static_cast<float>(nodata))
                                                               : nodata;
    }
    // A scale of 1 and an offset of 0 mean that there is nothing to apply; apply_value_rules and
    // open_dem test for exactly these values.
    int has_scale = 0;
    int has_offset = 0;
    band_scale_ = band->GetScale(&has_scale);
    band_offset_ = band->GetOffset(&has_offset);
    if (has_scale == 0)
        band_scale_ = 1.0;
    if (has_offset == 0)
        band_offset_ = 0.0;
    if (const char* unit = band->GetUnitType(); unit != nullptr)
        unit_type_ = unit;
    // A mask band of the dataset, an alpha band or one of the band's own marks
    // the cells without a value (GMF_NODATA is the no-data value, read as such).
    whole_64_bits_ = band->GetRasterDataType() == GDT_Int64 || band->GetRasterDataType() == GDT_UInt64;
    const int mask_flags = band->GetMaskFlags();
    // With either of the two flags the mask band would say nothing new, and reading it would cost
    // a second pass over the cells.
    has_mask_band_ = (mask_flags & (GMF_ALL_VALID | GMF_NODATA)) == 0;

    // A block may be larger than the raster, as a strip taller than its rows. The clamps cut it to
    // the raster and keep both sizes at 1 or more, as they become divisors.
    band->GetBlockSize(&block_columns_, &block_rows_);
    block_rows_ = std::clamp(block_rows_, 1, std::max(info_.rows, 1));
    block_columns_ = std::clamp(block_columns_, 1, std::max(info_.columns, 1));
    const long long row_bytes = static_cast<long long>(std::max(info_.columns, 1)) * 8;
    const long long rows = std::max(info_.rows, 1);
    // The rows that fit in chunk_bytes as doubles, at least one. With 10000 columns a row takes
    // 80000 bytes, so 8000000 bytes hold 100 rows. Blocks of 64 rows then give a chunk of 64, the
    // whole blocks that fit. Blocks of 256 rows need 20480000 bytes: the chunk grows to 256 rows
    // if largest_chunk_bytes allows it, else it stays at 100 and cuts through the blocks.
    const long long wanted = std::clamp(std::max(options.chunk_bytes, 1LL) / row_bytes, 1LL, rows);
    if (wanted >= block_rows_)
        chunk_capacity_ = static_cast<int>(wanted - wanted % block_rows_);
    else if (block_rows_ * row_bytes <= options.largest_chunk_bytes)
        chunk_capacity_ = block_rows_;
    else {
        // A row of blocks too wide for a chunk: GDAL keeps it, as stored.
        chunk_capacity_ = static_cast<int>(wanted);
        // Successive chunks now come back to the same blocks. Unless the cache holds a full row of
        // them, GDAL would decode a block again for chunk after chunk.
        whole_block_rows_ = false;
        // Bytes per cell in the cache, where blocks keep the band's own type: 4 for Float32, plus
        // 1 for the mask band. For 10000 columns and blocks of 256 rows without a mask that
        // reserves 10240000 bytes and 1 MiB to spare.
        const long long stored = GDALGetDataTypeSizeBytes(band->GetRasterDataType()) + (has_mask_band_ ? 1 : 0);
        cache_reserved_ = reserve_cache(block_rows_ * static_cast<long long>(info_.columns) * stored + (1LL << 20));
    }
    // Only a dataset that lies in files can be opened again by another thread.
    const CPLStringList files(dataset->GetFileList());
    // A dataset without files, one in memory for instance, may exist only through this handle, so
    // it is read with that one alone.
    const bool reopens = !files.empty();
    // Handles cost memory each: more than 16 read no faster.
    constexpr int most_handles = 16;
    const int threads = reopens ? std::clamp(options.threads, 1, most_handles) : 1;
    handles_->datasets.resize(static_cast<std::size_t>(threads));
    handles_->errors.resize(static_cast<std::size_t>(threads));
    handles_->validity.resize(static_cast<std::size_t>(threads));
    handles_->locks = std::make_unique<std::mutex[]>(static_cast<std::size_t>(threads));
    // The handle used so far becomes the first slot's, so a run with one thread opens the file
    // once.
    handles_->datasets[0] = std::move(dataset);
    handles_->team = options.team;
    apply_value_rules();
}

GdalRasterReader::~GdalRasterReader()
{
    // The chunk read ahead is written by the workers until they are done.
    handles_->reads.reset();
    // What was really added is given back: reserve_cache returned 0 if the user's limit was in
    // force, and then nothing is taken off.
    if (cache_reserved_ != 0)
        reserve_cache(-cache_reserved_);
}

// To be called before the first read_rows: rows already in a chunk keep the values they were read
// with, and workers reading ahead use these settings.
void GdalRasterReader::convert_to_metres(double unit_metres, bool apply_band_scale)
{
    options_.unit_metres = unit_metres;
    options_.apply_band_scale = apply_band_scale;
    apply_value_rules();
}

// Works out from the options what read_unit does to the cells and what info() tells about them.
// Unconverted elevations keep their no-data value and has_nodata announces it; converted ones have
// NaN there, with the value of the file in stored_nodata; in a mask such cells are 0 and neither
// flag is set.
void GdalRasterReader::apply_value_rules()
{
    // Converted values cannot be compared with the stored no-data value: the
    // no-data cells are NaN then, as they are 0 in a mask.
    converts_ = options_.unit_metres != 1.0 || (options_.apply_band_scale && (band_scale_ != 1.0 || band_offset_ != 0.0));
    // Copied before has_nodata may be cleared below: read_unit still has to recognise the no-data
    // cells in order to replace them.
    stored_nodata_ = info_.has_nodata;
    nodata_value_ = info_.nodata;
    if (options_.nodata_as_zero || converts_)
        info_.has_nodata = false;
    info_.has_stored_nodata = converts_ && !options_.nodata_as_zero && stored_nodata_;
    info_.stored_nodata = nodata_value_;
}

// Copies the next `count` rows, in order from the top, into the caller's buffers, which need room
// for a full row of doubles. A call may run across chunks. Rows cannot be read twice, since
// next_row_ only moves forward.
void GdalRasterReader::read_rows(double* const* rows, int count)
{
    const auto row_bytes = static_cast<std::size_t>(info_.columns) * sizeof(double);
    for (int k = 0; k < count; ++k) {
        // Checked row by row, so the buffers before the one refused have already been filled.
        if (next_row_ >= info_.rows)
            refuse(path_, "more rows were asked for than its " + std::to_string(info_.rows));
        const Chunk* chunk = &chunks_[current_];
        if (next_row_ >= chunk->first_row + chunk->rows)
            chunk = &next_chunk();
        // Rows are counted from the chunk's start: row 70 in a chunk starting at 64 lies 6 rows
        // into its values.
        const auto offset = static_cast<std::size_t>(next_row_ - chunk->first_row) * static_cast<std::size_t>(info_.columns);
        std::memcpy(rows[k], chunk->values.data() + offset, row_bytes);
        ++next_row_;
    }
}

// The units of work of a chunk: a block's rows by a block's columns.
int GdalRasterReader::unit_rows() const
{
    // A block's height when the chunk holds whole blocks, else the whole chunk. In the first case
    // chunks start on block boundaries, so two units never share a block.
    return std::min(block_rows_, chunk_capacity_);
}

int GdalRasterReader::unit_columns() const
{
    return block_columns_ < info_.columns ? block_columns_ : info_.columns;
}

// The chunk that starts at the next row: the one read ahead when there is
// one, else read now. The chunk after it is then read ahead by the workers
// while the rows of this one are used.
const GdalRasterReader::Chunk& GdalRasterReader::next_chunk()
{
    // An error met while reading ahead is thrown here, when the rows concerned are due, and not
    // while earlier rows are still being used. The chunks are swapped only after the wait has
    // succeeded.
    if (reading_ahead_) {
        finish_reading();
        current_ ^= 1;
    } else {
        start_reading(chunks_[current_], next_row_);
        finish_reading();
    }
    const Chunk& chunk = chunks_[current_];
    const int after = chunk.first_row + chunk.rows;
    // The team is the caller's, or the one start_reading has just made. One chunk is filled at a
    // time, since filling_ and the errors are shared: the wait above must come before this start.
    if (handles_->team && after < info_.rows) {
        start_reading(chunks_[current_ ^ 1], after);
        reading_ahead_ = true;
    }
    return chunk;
}

// Splits the chunk into units and hands them to the team, or reads them at once in the calling
// thread. Either way finish_reading must follow before the values are used, as it is what reports
// the errors.
void GdalRasterReader::start_reading(Chunk& chunk, int first_row)
{
    // Allocated on first use and then kept, so a raster that fits in one chunk never pays for the
    // second.
    if (chunk.values.empty())
        chunk.values.resize(static_cast<std::size_t>(chunk_capacity_) * static_cast<std::size_t>(info_.columns));
    // The chunk's extent and filling_ are set before a unit is started, because read_unit works
    // out its cells from them.
    chunk.first_row = first_row;
    chunk.rows = std::min(chunk_capacity_, info_.rows - first_row);
    filling_ = &chunk;
    // Rounded up, so that a partial block counts as a unit: 150 rows by 64 give 3 groups, 1000
    // columns by 256 give 4, hence 12 units.
    const int row_groups = (chunk.rows + unit_rows() - 1) / unit_rows();
    const int column_groups = (info_.columns + unit_columns() - 1) / unit_columns();
    const int units = row_groups * column_groups;
    const auto threads = static_cast<int>(handles_->datasets.size());
    for (std::string& error : handles_->errors)
        error.clear();
    // With one handle, threads would only wait for its lock; and a single unit is not worth
    // starting a team for.
    if (threads == 1 || (units == 1 && !handles_->team)) {
        for (int unit = 0; unit < units; ++unit)
            read_unit(unit, 0);
        return;
    }
    if (!handles_->team) {
        handles_->own_team = std::make_unique<WorkerTeam>(threads);
        handles_->team = handles_->own_team.get();
    }
    if (!handles_->reads)
        handles_->reads = std::make_unique<TaskGroup>(*handles_->team);
    // slot() is asked inside the task, by the thread that runs it; asked out here it would give
    // the slot of the caller.
    for (int unit = 0; unit < units; ++unit)
        handles_->reads->run([this, unit] { read_unit(unit, handles_->team->slot()); });
}

// Waits for the units and throws the first error in the order of the handles, which need not be
// that of the topmost row. The flag is cleared before a throw, as nothing is being read any more.
void GdalRasterReader::finish_reading()
{
    if (handles_->reads)
        handles_->reads->wait();
    reading_ahead_ = false;
    for (const std::string& error : handles_->errors)
        if (!error.empty())
            refuse(path_, error);
}

// Reads one unit into its own rectangle of the chunk and makes its cells final. It may run in a
// worker, so failures are noted in the handle's error and left to finish_reading to throw. Units
// touch separate cells, hence the only lock needed is the handle's.
void GdalRasterReader::read_unit(int unit, int worker)
{
    const int column_groups = (info_.columns + unit_columns() - 1) / unit_columns();
    const auto handles = static_cast<int>(handles_->datasets.size());
    // GDAL caches blocks per dataset handle. When chunks cut through blocks, tying a column of
    // blocks to one handle lets the next chunk find them in the cache: with 3 handles, column
    // group 4 always goes to handle 1.
    const int slot = (whole_block_rows_ ? worker : unit % column_groups) % handles;
    const std::lock_guard<std::mutex> lock(handles_->locks[static_cast<std::size_t>(slot)]);
    std::string& error = handles_->errors[static_cast<std::size_t>(slot)];
    if (!error.empty())
        return;
    const Chunk& chunk = *filling_;
    // Units are numbered along the rows of blocks. With 4 column groups, unit 7 is in row group 1
    // and column group 3; for blocks of 64 rows by 256 columns it starts 64 rows down, at column
    // 768, and in a raster of 1000 columns it is cut to 232.
    const int first_row = chunk.first_row + unit / column_groups * unit_rows();
    const int first_column = unit % column_groups * unit_columns();
    const int rows = std::min(unit_rows(), chunk.first_row + chunk.rows - first_row);
    const int columns = std::min(unit_columns(), info_.columns - first_column);
    GDALDatasetUniquePtr& dataset = handles_->datasets[static_cast<std::size_t>(slot)];
    // GDAL keeps its last error per thread, so it is cleared in the thread that is about to read.
    CPLErrorReset();
    if (!dataset) {
        dataset.reset(GDALDataset::Open(path_.c_str(), GDAL_OF_RASTER | GDAL_OF_READONLY));
        if (!dataset) {
            error = "cannot be opened again for reading (" + last_gdal_error() + ")";
            return;
        }
    }
    // The step from one row to the next is the raster's full width, even for a unit that covers
    // only some columns.
    const auto line = static_cast<std::size_t>(info_.columns);
    double* const first = filling_->values.data() + static_cast<std::size_t>(first_row - chunk.first_row) * line
                        + static_cast<std::size_t>(first_column);
    GDALRasterBand* band = dataset->GetRasterBand(options_.band);
    // 64-bit integers are read as such, in the values' own room, and kept only where a double holds them exactly.
    const GDALDataType read_as = whole_64_bits_ ? band->GetRasterDataType() : GDT_Float64;
    // The buffer has as many cells as the window, so GDAL does not resample. The line spacing
    // skips the columns that belong to other units.
    if (band->RasterIO(GF_Read, first_column, first_row, columns, rows, first, columns, rows, read_as,
                       sizeof(double), static_cast<GSpacing>(line * sizeof(double)), nullptr)
        != CE_None) {
        error = "cannot read rows " + std::to_string(first_row + 1) + " to " + std::to_string(first_row + rows) + " ("
              + last_gdal_error() + ")";
        return;
    }
    // Comes before the other steps: until then the cells hold the bits of integers, which mean
    // nothing when read as doubles.
    if (whole_64_bits_ && !exact_as_doubles(read_as == GDT_UInt64, first_row, first_column, rows, columns, first, slot))
        return;
    const double missing = options_.nodata_as_zero ? 0.0 : std::nan("");
    // Done before the conversion, whose test for NaN then leaves the marked cells of a DEM
    // missing.
    if (has_mask_band_ && !mark_invalid_cells(*band, first_row, first_column, rows, columns, first, slot, missing))
        return;
    // Nothing is left to change: no-data cells keep their stored value, which info() announces.
    if (!converts_ && !options_.nodata_as_zero)
        return;
    const double scale = options_.apply_band_scale ? band_scale_ : 1.0;
    const double offset = options_.apply_band_scale ? band_offset_ : 0.0;
    const bool scaled = scale != 1.0 || offset != 0.0;
    for (int r = 0; r < rows; ++r) {
        double* const values = first + static_cast<std::size_t>(r) * line;
        for (int c = 0; c < columns; ++c) {
            const double stored = values[c];
            // Compared as stored, before scaling, since rounding in the conversion could break the
            // equality.
            if (std::isnan(stored) || (stored_nodata_ && stored == nodata_value_))
                values[c] = missing;
            else if (scaled)
                values[c] = (stored * scale + offset) * options_.unit_metres;
            else
                values[c] = stored * options_.unit_metres;
        }
    }
}

// Turns the 64-bit integers read into the cells from `first` into doubles;
// false, with the error of the thread set, at a value beyond 2^53, where
// whole numbers are no longer all doubles and two zones would merge.
bool GdalRasterReader::exact_as_doubles(bool is_unsigned, int first_row, int first_column, int rows, int columns,
                                        double* first, int slot)
{
    // 2^53 itself is accepted. 2^53 + 1 is not a double and would round to 2^53, merging two
    // zones.
    constexpr std::uint64_t largest_exact = std::uint64_t{1} << 53;
    const auto line = static_cast<std::size_t>(info_.columns);
    for (int r = 0; r < rows; ++r) {
        double* const values = first + static_cast<std::size_t>(r) * line;
        for (int c = 0; c < columns; ++c) {
            std::uint64_t bits = 0;
            // The cell is a double by type but holds an integer's bits; copying them out avoids
            // reading it through a pointer of another type, which is undefined.
            std::memcpy(&bits, &values[c], sizeof bits);
            const auto as_signed = static_cast<std::int64_t>(bits);
            const bool negative = !is_unsigned && as_signed < 0;
            // Negated as unsigned, so that the lowest 64-bit integer gives 2^63 where a signed
            // negation would overflow.
            const std::uint64_t magnitude = negative ? ~bits + 1 : bits;
            if (magnitude > largest_exact) {
                handles_->errors[static_cast<std::size_t>(slot)] =
                    "holds the value " + (is_unsigned ? std::to_string(bits) : std::to_string(as_signed)) + " at row "
                    + std::to_string(first_row + r + 1) + ", column " + std::to_string(first_column + c + 1)
                    + ", beyond 2^53, where zones read from a raster cannot be kept apart: renumber them, or give "
                      "them as polygons with an integer field (whose values are kept exactly)";
                return false;
            }
            values[c] = negative ? -static_cast<double>(magnitude) : static_cast<double>(magnitude);
        }
    }
    return true;
}

// Sets the cells that the band's mask band marks invalid (0) to `missing`;
// false, with the error of the thread set, when it cannot be read.
bool GdalRasterReader::mark_invalid_cells(GDALRasterBand& band, int first_row, int first_column, int rows, int columns,
                                          double* first, int slot, double missing)
{
    // One buffer per handle, guarded by the lock that read_unit holds. It grows to the largest
    // unit seen and is reused.
    std::vector<unsigned char>& validity = handles_->validity[static_cast<std::size_t>(slot)];
    const auto cells = static_cast<std::size_t>(rows) * static_cast<std::size_t>(columns);
    if (validity.size() < cells)
        validity.resize(cells);
    // The mask is packed by the unit's columns, not the raster's, so the two row pointers below
    // advance by different steps. Any byte other than 0 is valid, a partly transparent alpha
    // included.
    if (band.GetMaskBand()->RasterIO(GF_Read, first_column, first_row, columns, rows, validity.data(), columns, rows,
                                     GDT_Byte, 1, columns, nullptr)
        != CE_None) {
        handles_->errors[static_cast<std::size_t>(slot)] = "cannot read the mask band of rows "
                                                          + std::to_string(first_row + 1) + " to "
                                                          + std::to_string(first_row + rows) + " ("
                                                          + last_gdal_error() + ")";
        return false;
    }
    const auto line = static_cast<std::size_t>(info_.columns);
    for (int r = 0; r < rows; ++r) {
        double* const values = first + static_cast<std::size_t>(r) * line;
        const unsigned char* valid = validity.data() + static_cast<std::size_t>(r) * static_cast<std::size_t>(columns);
        for (int c = 0; c < columns; ++c)
            if (valid[c] == 0)
                values[c] = missing;
    }
    return true;
}

// ---------------------------------------------------------------- DEM and mask

namespace {

// The checks of a DEM's grid and coordinate system; returns the pixel size in metres.
double pixel_size_of(const GdalRasterReader& reader, const DemSettings& settings, std::vector<std::string>& notices)
{
    const std::string& path = reader.path();
    const raster::RasterInfo& info = reader.info();
    const auto& gt = info.geotransform;
    // Without a geotransform there is no grid to check: the size given is taken as it is, and its
    // absence is an error.
    if (!reader.has_geotransform()) {
        if (!settings.pixel_size)
            refuse(path, "has no geotransform, so no pixel size: give it with --pixel-size (metres)");
        return *settings.pixel_size;
    }
    // With either term other than 0 the axes are oblique, and gt[1] alone would no longer be the
    // width of a pixel.
    if (gt[2] != 0.0 || gt[4] != 0.0)
        refuse(path, "has a rotated or sheared grid (geotransform terms " + number_text(gt[2]) + " and "
                         + number_text(gt[4]) + "): warp it to a north-up grid first (gdalwarp)");
    const double metres_per_unit = check_dem_system(path, info, settings.pixel_size, notices);
    const double width = std::fabs(gt[1]);
    const double height = std::fabs(gt[5]);
    if (!raster::same_pixel_size(width, height))
        refuse(path, "has pixels that are not square (" + number_text(width) + " wide, " + number_text(height)
                         + " high): resample it to square pixels first (gdalwarp -tr SIZE SIZE)");
    // The width in the unit of the grid times the metres in that unit: pixels 100 feet wide give
    // 30.48 m.
    const double file_size = width * metres_per_unit;
    if (!settings.pixel_size)
        return width;
    // A difference is only reported: the size given by the user stands.
    if (!raster::same_pixel_size(*settings.pixel_size, file_size))
        notices.push_back("warning: " + path + ": --pixel-size " + number_text(*settings.pixel_size)
                          + " m differs from the file's pixel size of " + number_text(file_size) + " m; "
                          + number_text(*settings.pixel_size) + " m is used");
    return *settings.pixel_size;
}

// The unit of the elevations: --z-unit, else the band's unit type, else metres.
ElevationUnit elevation_unit_of(const GdalRasterReader& reader, const DemSettings& settings,
                                std::vector<std::string>& notices)
{
    const std::string& path = reader.path();
    ElevationUnit unit = metre_unit;
    if (settings.z_unit) {
        unit = *settings.z_unit;
    } else if (const auto from_band = unit_of_band(reader.unit_type())) {
        // An explicit --z-unit has already taken precedence, so a wrong unit in the file can be
        // overruled. A band without a unit falls through to metres silently.
        unit = *from_band;
    } else if (!trimmed(reader.unit_type()).empty()) {
        notices.push_back("warning: " + path + ": the elevation unit \"" + reader.unit_type()
                          + "\" is neither feet nor metres; elevations are taken as metres (--z-unit to say otherwise)");
    }
    if (unit.metres != 1.0)
        notices.push_back(path + ": elevations in " + unit.name + ", converted to metres by "
                          + number_text(unit.metres));
    return unit;
}

} // namespace

// The reader is made first without conversion, because the unit, scale and offset are known only
// once the file is open; convert_to_metres then sets them before a row is read. Failed checks
// throw, while choices made for the user are gathered in the notices.
OpenedDem open_dem(const std::string& path, const DemSettings& settings)
{
    OpenedDem dem;
    GdalRasterReader::Options options;
    options.band = settings.band;
    options.threads = settings.threads;
    options.team = settings.team;
    dem.reader = std::make_unique<GdalRasterReader>(path, options);
    dem.pixel_size = pixel_size_of(*dem.reader, settings, dem.notices);
    dem.unit = elevation_unit_of(*dem.reader, settings, dem.notices);
    const bool scaled = dem.reader->band_scale() != 1.0 || dem.reader->band_offset() != 0.0;
    if (scaled)
        dem.notices.push_back(path + ": the band's scale " + number_text(dem.reader->band_scale()) + " and offset "
                              + number_text(dem.reader->band_offset()) + " are applied to the stored values");
    dem.reader->convert_to_metres(dem.unit.metres, scaled);
    return dem;
}

// Opens a band of zones and requires it to lie on the DEM's grid, so that the rows of the two can
// be read side by side.
std::unique_ptr<GdalRasterReader> open_raster_mask(const std::string& path, int band, const std::string& dem_path,
                                                   const raster::RasterInfo& dem, int threads, WorkerTeam* team)
{
    GdalRasterReader::Options options;
    options.band = band;
    options.threads = threads;
    options.team = team;
    // Cells without a value become 0, whether marked by the no-data value, NaN or a mask band. Set
    // before construction, as the constructor derives its rules from it.
    options.nodata_as_zero = true;
    auto mask = std::make_unique<GdalRasterReader>(path, options);
    const raster::RasterInfo& info = mask->info();
    // Compared only when both files name a system. It comes before the sizes, so a mask in another
    // system gets the advice to warp it and not a mere count of rows.
    if (!info.projection_wkt.empty() && !dem.projection_wkt.empty()
        && !same_system(info.projection_wkt, dem.projection_wkt))
        refuse(path, "is in another coordinate system (" + system_name(info.projection_wkt) + ") than the DEM "
                         + dem_path + " (" + system_name(dem.projection_wkt)
                         + "): warp the mask onto the DEM's grid first (gdalwarp -t_srs, -te and -tr)");
    if (info.rows != dem.rows || info.columns != dem.columns)
        refuse(path, "has " + std::to_string(info.rows) + " rows and " + std::to_string(info.columns)
                         + " columns, the DEM " + dem_path + " has " + std::to_string(dem.rows) + " and "
                         + std::to_string(dem.columns));
    raster::require_same_grid(path, info, dem_path, dem);
    return mask;
}

} // namespace gdal_input
