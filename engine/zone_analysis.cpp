// The analysis of the command-line mode (see zone_analysis.h).
//
// The rows go through in chunks of bands. A chunk's window holds its rows of
// elevations and labels with two rows of halo on either side: the
// classification, the configuration codes and the triangles of a row need
// one, and the cells whose elevations a row's neighbours need, two. The
// worker threads compute the bands of one chunk (working mask, surfaces,
// Dorvel weights, cells without an elevation that a triangle needs) and add
// each row to their own zone totals, exactly; beside them, the rows of the
// next chunk are read (by several threads where the reader reads rows at
// their place: raw files), and this thread takes the chunk before in scan
// order for the first faults and the per-pixel rows. The workers' totals merge at the
// end. Three windows and two sets of results take turns, so memory holds
// five chunks at most, whatever the number of rows.
#include "zone_analysis.h"

#include "WORKERS.h"
#include "elevation_gaps.h"
#include "rows.h"
#include "zone_totals.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <exception>
#include <memory>
#include <stdexcept>
#include <vector>

namespace zones {

namespace {

// Pixels of one band of work when the caller leaves its size to us: enough
// to be worth handing out, few enough that the chunks stay small beside the
// memory a machine has: 48 Ki pixels (49152).
constexpr int pixels_per_band = 48 * 1024;

// Bands of one chunk: two for each of 16 threads at most, so that the
// memory of a run stays bounded whatever the number of threads (more
// threads than that share out the bands of a chunk among them).
constexpr int most_bands_per_chunk = 32;

// A block of rows of `columns` values, row pointers included.
template <typename T>
class RowBlock {
public:
    RowBlock(int rows, int columns)
        : storage_(std::make_unique_for_overwrite<T[]>(static_cast<std::size_t>(rows)
                                                       * static_cast<std::size_t>(columns))),
          rows_(static_cast<std::size_t>(rows))
    {
        for (std::size_t i = 0; i < rows_.size(); ++i)
            rows_[i] = storage_.get() + i * static_cast<std::size_t>(columns);
    }

    T* operator[](int row) const { return rows_[static_cast<std::size_t>(row)]; }
    T* const* rows(int first) const { return rows_.data() + first; }

private:
    std::unique_ptr<T[]> storage_;
    std::vector<T*> rows_;
};

// Rows of halo on either side of a chunk.
constexpr int halo = 2;

// The input rows of one chunk: slot k holds row first - halo + k of the image.
struct Window {
    Window(int slots, int columns, bool partition)
        : elevations(slots, columns), labels(slots, columns), zone_union(partition ? slots : 0, columns)
    {
    }
    RowBlock<double> elevations;
    RowBlock<double> labels; // the mask's values, then the zone labels (0 outside)
    // As a partition: 1 in any zone, else 0, the union as the dialogue's mask.
    RowBlock<unsigned char> zone_union;
};

// The computed rows of one chunk: row k is row first + k of the image.
struct ChunkRows {
    ChunkRows(int rows, int columns, bool with_ratios)
        : classes(rows, columns), surfaces(rows, columns), weights(rows, columns),
          ratios(with_ratios ? rows : 0, columns),
          missing(static_cast<std::size_t>(rows)), first_missing(static_cast<std::size_t>(rows)),
          missing_in_area(static_cast<std::size_t>(rows)),
          first_below_map_area(static_cast<std::size_t>(rows))
    {
    }
    RowBlock<unsigned char> classes;
    RowBlock<double> surfaces;
    RowBlock<double> weights;
    RowBlock<double> ratios; // with a ratio sink: the surface ratios (surface_ratio_row)
    std::vector<long long> missing;  // cells of the row without the elevation a triangle needs
    std::vector<int> first_missing;  // the column of the first of them
    std::vector<long long> missing_in_area; // pixels of the area of the row without an elevation of their own
    std::vector<int> first_below_map_area; // the first pixel whose surface lost its precision, or -1
};

// Room of one thread for the cells that a row's triangles need: the classes
// of the rows above and below, the selections of the three rows.
struct NeedScratch {
    NeedScratch(int slots, int columns) : classes(2 * slots, columns), selections(3 * slots, columns),
                                          needed(slots, columns)
    {
    }
    RowBlock<unsigned char> classes;
    RowBlock<std::uint8_t> selections;
    RowBlock<unsigned char> needed;
};

// Cells of a DEM without an elevation (elevation_gaps.h).
class Gaps {
public:
    explicit Gaps(const raster::RasterInfo& dem) : rule_(dem.has_nodata, dem.nodata) {}

    bool is_gap(double elevation) const { return rule_.is_gap(elevation); }

    bool row_has_gap(const double* elevations, int columns) const
    {
        bool gap = false;
        for (int j = 0; j < columns; ++j)
            gap |= is_gap(elevations[j]);
        return gap;
    }

private:
    ElevationGaps rule_;
};

// How mask values become labels: the zone's value, or 0 outside every zone.
class Labelling {
public:
    Labelling(ZoneRule rule, const raster::RasterInfo& mask) : rule_(rule), mask_(mask) {}

    void label_row(double* values, int columns) const
    {
        for (int j = 0; j < columns; ++j)
            values[j] = zone_label(rule_, values[j], mask_);
    }

private:
    ZoneRule rule_;
    raster::RasterInfo mask_;
};

// What one thread adds up: its zone totals, and the runs of pixels of one
// zone of the last row it added, whose zones the row below mostly repeats,
// so that a run under a run of its zone needs no look-up.
struct ThreadTotals {
    explicit ThreadTotals(int columns)
    {
        runs.reserve(static_cast<std::size_t>(columns));
        runs_above.reserve(static_cast<std::size_t>(columns));
    }

    struct Run {
        int first = 0;
        int end = 0;
        double label = 0.0;
        std::size_t index = 0; // in totals
    };

    ZoneTotals totals;
    std::vector<Run> runs;       // of row last_row
    std::vector<Run> runs_above; // scratch: the runs of the row before
    int last_row = -2;
};

class StreamedAnalysis {
public:
    StreamedAnalysis(raster::RowReader& dem, raster::RowReader& mask, const Options& options)
        : dem_(dem), mask_(mask), options_(options), rows_(dem.info().rows), columns_(dem.info().columns),
          labelling_(options.rule, mask.info()), gaps_(dem.info()),
          team_(std::max(1, options.threads > 0 ? options.threads : worker_count())),
          band_rows_(options.band_rows > 0 ? options.band_rows : std::max(1, pixels_per_band / columns_)),
          chunk_rows_(std::min(rows_, std::min(2 * team_.size(), most_bands_per_chunk) * band_rows_)),
          windows_{Window(chunk_rows_ + 2 * halo, columns_, options.partition),
                   Window(chunk_rows_ + 2 * halo, columns_, options.partition),
                   Window(chunk_rows_ + 2 * halo, columns_, options.partition)},
          results_{ChunkRows(chunk_rows_, columns_, options.ratio_sink != nullptr),
                   ChunkRows(chunk_rows_, columns_, options.ratio_sink != nullptr)},
          selections_(static_cast<std::size_t>(team_.size()) * static_cast<std::size_t>(columns_)),
          need_(team_.size(), columns_),
          boundary_(options.partition ? team_.size() : 0, columns_),
          no_boundary_(static_cast<std::size_t>(columns_), 0),
          totals_(static_cast<std::size_t>(team_.size()), ThreadTotals(columns_)),
          in_zone_(std::make_unique<bool[]>(static_cast<std::size_t>(columns_))),
          has_ratio_(std::make_unique<bool[]>(static_cast<std::size_t>(columns_))),
          counted_(options.counted.value_or(Rectangle{0, 0, rows_, columns_}))
    {
        pixel_area_ = options.pixel_size * options.pixel_size;
        const double half = options.pixel_size * 0.5;
        const double diagonal = std::sqrt(2.0) * half;
        tr_square_ = half * half;
        diag_square_ = diagonal * diagonal;
    }

    Analysis run()
    {
        const int chunks = static_cast<int>((static_cast<long long>(rows_) + chunk_rows_ - 1) / chunk_rows_);
        plan_reads(0);
        team_.run(static_cast<int>(read_pieces_.size()), [this](int piece, int) { read_piece(0, piece); });
        rethrow_read_error();
        rows_read_ = last_row_needed(0) + 1;
        for (int chunk = 0; chunk < chunks; ++chunk) {
            const bool read_next = chunk + 1 < chunks;
            if (read_next)
                plan_reads(chunk + 1);
            else
                read_pieces_.clear();
            start_step(chunk);
            try {
                if (chunk > 0)
                    add_up(chunk - 1);
            } catch (...) {
                team_.finish();
                throw;
            }
            team_.finish();
            rethrow_read_error();
            if (read_next)
                rows_read_ = last_row_needed(chunk + 1) + 1;
        }
        add_up(chunks - 1);
        missing_.count = missing_count_;
        std::vector<ZoneTotals*> totals;
        for (ThreadTotals& thread : totals_)
            totals.push_back(&thread.totals);
        Analysis analysis;
        analysis.zones = merged_in_order(totals, team_);
        if (options_.partition)
            analysis.zone_union = union_of(analysis.zones);
        analysis.missing = missing_;
        analysis.precision_loss = precision_loss_;
        return analysis;
    }

private:
    int first_row(int chunk) const { return chunk * chunk_rows_; }
    // Row counts up to INT_MAX: the sums that may pass it are made in 64 bits.
    int end_row(int chunk) const { return at_most_rows(static_cast<long long>(first_row(chunk)) + chunk_rows_); }
    int at_most_rows(long long row) const { return static_cast<int>(std::min<long long>(rows_, row)); }
    Window& window_of(int chunk) { return windows_[chunk % 3]; }
    ChunkRows& results_of(int chunk) { return results_[chunk % 2]; }

    // Slot of row `row` in the window of `chunk`.
    int slot_of(int chunk, int row) const { return row - (first_row(chunk) - halo); }

    int last_row_needed(int chunk) const { return at_most_rows(static_cast<long long>(end_row(chunk)) + halo) - 1; }

    // One piece of the filling of a chunk's window: rows [first, end) of the
    // DEM (`raster` 0) or the mask (1) from its reader, and for the first
    // piece of each, the halo rows that the window before holds already.
    struct ReadPiece {
        int raster = 0;
        int first = 0;
        int end = 0;
        bool copies_halo = false;
    };

    raster::RowReader& reader(int raster) const { return raster == 0 ? dem_ : mask_; }

    // The pieces that fill the window of `chunk` with its rows and the halo
    // rows that exist. A reader that reads rows at their place is shared out
    // by bands, so that several threads read it; another one reads all its
    // rows of the chunk in one piece, in order. The DEM's pieces come first:
    // their errors are the first ones.
    void plan_reads(int chunk)
    {
        read_pieces_.clear();
        const int last_needed = last_row_needed(chunk);
        for (int raster = 0; raster < 2; ++raster) {
            // Pieces of a positioned reader: the chunk's share of one thread, a band at least.
            const int shared = std::max(band_rows_, (chunk_rows_ + team_.size() - 1) / team_.size());
            const int step = reader(raster).reads_rows_at() ? shared : rows_;
            ReadPiece piece{raster, rows_read_, rows_read_, chunk > 0};
            for (int row = rows_read_; row <= last_needed; row = piece.end) {
                piece.first = row;
                piece.end = static_cast<int>(std::min(static_cast<long long>(last_needed) + 1,
                                                      static_cast<long long>(row) + step));
                read_pieces_.push_back(piece);
                piece.copies_halo = false;
            }
            if (piece.copies_halo)
                read_pieces_.push_back(piece); // nothing to read, the halo to copy
        }
        read_errors_.assign(read_pieces_.size(), nullptr);
    }

    // Runs piece k of the filling of `chunk`'s window; its failure is kept
    // for rethrow_read_error().
    void read_piece(int chunk, int k)
    {
        const ReadPiece& piece = read_pieces_[static_cast<std::size_t>(k)];
        try {
            Window& window = window_of(chunk);
            const RowBlock<double>& rows = piece.raster == 0 ? window.elevations : window.labels;
            if (piece.copies_halo) {
                const Window& before = windows_[(chunk + 2) % 3]; // window_of(chunk - 1)
                const RowBlock<double>& rows_before = piece.raster == 0 ? before.elevations : before.labels;
                for (int row = std::max(0, first_row(chunk) - halo); row < rows_read_; ++row) {
                    std::copy_n(rows_before[slot_of(chunk - 1, row)], columns_, rows[slot_of(chunk, row)]);
                    if (piece.raster == 1)
                        mark_union_row(window, slot_of(chunk, row));
                }
            }
            const int count = piece.end - piece.first;
            if (count <= 0)
                return;
            const int slot = slot_of(chunk, piece.first);
            raster::RowReader& from = reader(piece.raster);
            if (from.reads_rows_at())
                from.read_rows_at(piece.first, rows.rows(slot), count);
            else
                from.read_rows(rows.rows(slot), count);
            if (piece.raster == 1)
                for (int r = 0; r < count; ++r) {
                    labelling_.label_row(rows[slot + r], columns_);
                    mark_union_row(window, slot + r);
                }
        } catch (...) {
            read_errors_[static_cast<std::size_t>(k)] = std::current_exception();
        }
    }

    // As a partition: slot `slot` of the window's union, from its labels.
    void mark_union_row(Window& window, int slot) const
    {
        if (!options_.partition)
            return;
        const double* const labels = window.labels[slot];
        unsigned char* const zone_union = window.zone_union[slot];
        for (int j = 0; j < columns_; ++j)
            zone_union[j] = labels[j] != 0.0 ? 1 : 0;
    }

    void rethrow_read_error() const
    {
        for (const std::exception_ptr& error : read_errors_)
            if (error)
                std::rethrow_exception(error);
    }

    // Hands the reading of the next chunk's rows (read_pieces_) and the bands
    // of `chunk` to the team.
    void start_step(int chunk)
    {
        const int first = first_row(chunk);
        const int end = end_row(chunk);
        const int bands = (end - first + band_rows_ - 1) / band_rows_;
        const int reads = static_cast<int>(read_pieces_.size());
        team_.start(reads + bands, [this, chunk, first, end, reads](int block, int slot) {
            if (block < reads) {
                read_piece(chunk + 1, block);
                return;
            }
            const int band = block - reads;
            const int band_first = first + band * band_rows_;
            const int band_end = static_cast<int>(std::min<long long>(end, static_cast<long long>(band_first) + band_rows_));
            for (int i = band_first; i < band_end; ++i)
                compute_row(chunk, i, slot);
        });
    }

    // The working mask, surfaces and Dorvel weights of row i, by the rules
    // applied to each zone, or as a partition to their union, and the row
    // added to the thread's totals of the zones.
    void compute_row(int chunk, int i, int slot)
    {
        const Window& window = window_of(chunk);
        ChunkRows& out = results_of(chunk);
        const int s = slot_of(chunk, i);
        const int o = i - first_row(chunk);
        const double* const labels = window.labels[s];
        ThreadTotals& totals = totals_[static_cast<std::size_t>(slot)];
        if (!counts_row(i)) {
            // Halo: its labels and elevations are read where the counted rows need them.
            out.missing[static_cast<std::size_t>(o)] = 0;
            out.missing_in_area[static_cast<std::size_t>(o)] = 0;
            out.first_below_map_area[static_cast<std::size_t>(o)] = -1;
            return;
        }
        if (!options_.partition) {
            measure_row(window.labels, EveryNonZeroLabel{}, chunk, i, slot);
            add_row(totals, i, labels, out.classes[o], out.surfaces[o], out.weights[o], no_boundary_.data());
            return;
        }
        measure_row(window.zone_union, MaskOfOnes{}, chunk, i, slot);
        unsigned char* const boundary = boundary_[slot];
        zone_boundary_row(i > 0 ? window.labels[s - 1] : nullptr, labels, i + 1 < rows_ ? window.labels[s + 1] : nullptr,
                          columns_, boundary);
        add_row(totals, i, labels, out.classes[o], out.surfaces[o], out.weights[o], boundary);
    }

    // The rows of the areas are `label_rows` (the slots of the window), a
    // pixel inside an area when `in_area` holds for its label.
    template <typename Label, typename InArea>
    void measure_row(const RowBlock<Label>& label_rows, InArea in_area, int chunk, int i, int slot)
    {
        const Window& window = window_of(chunk);
        ChunkRows& out = results_of(chunk);
        const int first = first_row(chunk);
        const int s = slot_of(chunk, i);
        const int o = i - first;
        const bool border_row = i == 0 || i == rows_ - 1;
        const Label* const labels = label_rows[s];
        const Label* const above = border_row ? nullptr : label_rows[s - 1];
        const Label* const below = border_row ? nullptr : label_rows[s + 1];
        unsigned char* const classes = out.classes[o];
        long long inside = 0;
        long long perimeter = 0;
        classify_row(above, labels, below, border_row, columns_, in_area, classes, inside, perimeter);
        count_missing(label_rows, in_area, chunk, i, slot);
        double* const surfaces = out.surfaces[o];
        std::fill_n(surfaces, columns_, 0.0);
        out.first_below_map_area[static_cast<std::size_t>(o)] = -1;
        std::uint64_t* const selections =
            selections_.data() + static_cast<std::size_t>(slot) * static_cast<std::size_t>(columns_);
        const bool no_triangles = border_row || columns_ < 3;
        if (!no_triangles) {
            surface_row(above, labels, below, SameLabel{}, classes, window.elevations[s - 1], window.elevations[s],
                        window.elevations[s + 1], columns_, selections, surfaces, tr_square_, diag_square_);
            out.first_below_map_area[static_cast<std::size_t>(o)] =
                first_counted_below_map_area(classes, selections, surfaces);
            dorvel_row(above, labels, below, SameLabel{}, classes, columns_, out.weights[o]);
        }
        if (options_.ratio_sink != nullptr)
            surface_ratio_row(classes, selections, surfaces, no_triangles, columns_, pixel_area_, out.ratios[o]);
    }

    bool counts_row(int i) const { return i >= counted_.first_row && i < counted_.first_row + counted_.rows; }
    int first_counted_column() const { return counted_.first_column; }
    int end_counted_column() const { return counted_.first_column + counted_.columns; }

    // The first counted pixel of a row whose surface is below its map area, or -1.
    int first_counted_below_map_area(const unsigned char* classes, const std::uint64_t* selections,
                                     const double* surfaces) const
    {
        // The check skips the first and last column it is given, which
        // are the border's or the halo's.
        const int first = std::max(1, first_counted_column());
        const int end = std::min(columns_ - 1, end_counted_column());
        if (end <= first)
            return -1;
        const int shift = first - 1;
        const int found = first_surface_below_map_area(classes + shift, selections + shift, surfaces + shift,
                                                       end - first + 2, pixel_area_);
        return found < 0 ? -1 : found + shift;
    }

    // The counted cells of row i without an elevation that a selected
    // triangle of the row or of its neighbour rows needs; a row without
    // such cells takes nothing more than a look at its elevations.
    template <typename Label, typename InArea>
    void count_missing(const RowBlock<Label>& label_rows, InArea in_area, int chunk, int i, int slot)
    {
        const Window& window = window_of(chunk);
        ChunkRows& out = results_of(chunk);
        const int o = i - first_row(chunk);
        out.missing[static_cast<std::size_t>(o)] = 0;
        out.missing_in_area[static_cast<std::size_t>(o)] = 0;
        const double* const elevations = window.elevations[slot_of(chunk, i)];
        if (!gaps_.row_has_gap(elevations, columns_))
            return;
        // A mask that lies wholly on the DEM's gaps is told apart by these.
        const Label* const own_labels = label_rows[slot_of(chunk, i)];
        long long in_area_count = 0;
        for (int j = first_counted_column(); j < end_counted_column(); ++j)
            if (in_area(own_labels[j]) && gaps_.is_gap(elevations[j]))
                ++in_area_count;
        out.missing_in_area[static_cast<std::size_t>(o)] = in_area_count;
        std::uint8_t* selections[3] = {nullptr, nullptr, nullptr};
        for (int k = 0; k < 3; ++k) {
            const int row = i - 1 + k;
            if (row < 0 || row >= rows_)
                continue;
            selections[k] = need_.selections[3 * slot + k];
            const bool border_row = row == 0 || row == rows_ - 1;
            const Label* const labels = label_rows[slot_of(chunk, row)];
            const Label* const above = border_row ? nullptr : label_rows[slot_of(chunk, row - 1)];
            const Label* const below = border_row ? nullptr : label_rows[slot_of(chunk, row + 1)];
            const unsigned char* classes = out.classes[o];
            if (row != i) {
                unsigned char* const own = need_.classes[2 * slot + (k == 0 ? 0 : 1)];
                long long inside = 0;
                long long perimeter = 0;
                classify_row(above, labels, below, border_row, columns_, in_area, own, inside, perimeter);
                classes = own;
            }
            selected_triangles_row(above, labels, below, SameLabel{}, classes, border_row, columns_, selections[k]);
        }
        unsigned char* const needed = need_.needed[slot];
        needed_cells_row(selections[0], selections[1], selections[2], columns_, needed);
        long long count = 0;
        int first_column = -1;
        for (int j = first_counted_column(); j < end_counted_column(); ++j) {
            if (needed[j] == 0 || !gaps_.is_gap(elevations[j]))
                continue;
            if (count++ == 0)
                first_column = j;
        }
        out.missing[static_cast<std::size_t>(o)] = count;
        out.first_missing[static_cast<std::size_t>(o)] = first_column;
    }

    // Adds the counted pixels of row i to a thread's zone totals, a run of
    // pixels of one zone at a time; `boundary` marks the pixels on a
    // boundary between zones.
    void add_row(ThreadTotals& thread, int i, const double* labels, const unsigned char* classes,
                 const double* surfaces, const double* weights, const unsigned char* boundary) const
    {
        std::swap(thread.runs, thread.runs_above);
        if (thread.last_row != i - 1)
            thread.runs_above.clear();
        thread.runs.clear();
        thread.last_row = i;
        const bool border_row = i == 0 || i == rows_ - 1; // counted in border_pixels, as the first and last columns
        std::size_t above = 0; // the first run above that ends after the current column
        const int end = end_counted_column();
        int j = first_counted_column();
        while (j < end) {
            const double label = labels[j];
            if (label == 0.0) {
                ++j;
                continue;
            }
            const int first = j;
            while (above < thread.runs_above.size() && thread.runs_above[above].end <= first)
                ++above;
            const bool under_its_zone = above < thread.runs_above.size() && thread.runs_above[above].first <= first
                                     && thread.runs_above[above].label == label;
            const std::size_t index =
                under_its_zone ? thread.runs_above[above].index : thread.totals.index_of(label);
            ZoneResult& zone = thread.totals.at(index);
            long long perimeter = 0;
            long long eighths = 0;
            long long boundary_pixels = 0;
            for (; j < end && labels[j] == label; ++j) {
                const bool on_perimeter = classes[j] == perimeter_class;
                perimeter += on_perimeter ? 1 : 0;
                eighths += on_perimeter ? static_cast<long long>(weights[j] * 8.0) : 0;
                boundary_pixels += boundary[j];
                zone.surface_3d.add(surfaces[j]);
            }
            zone.sums.inside += j - first;
            const long long run = j - first;
            zone.sums.border += border_row ? run : std::min(run, (first == 0 ? 1LL : 0LL) + (j == columns_ ? 1LL : 0LL));
            zone.sums.perimeter += perimeter;
            zone.sums.dorvel_eighths += eighths;
            zone.boundary_pixels += boundary_pixels;
            thread.runs.push_back({first, j, label, index});
        }
    }

    // The union of the zones of a partition: their counts and exact
    // surfaces together, the surface rounded once.
    static ZoneResult union_of(const std::vector<ZoneResult>& zones)
    {
        ZoneResult zone_union;
        for (const ZoneResult& zone : zones)
            add_totals(zone, zone_union);
        zone_union.sums.surface_3d = zone_union.surface_3d.value();
        return zone_union;
    }

    // Takes the rows of `chunk` in scan order for the first faults, and
    // hands them to the sinks.
    void add_up(int chunk)
    {
        const Window& window = window_of(chunk);
        const ChunkRows& out = results_of(chunk);
        const int first = first_row(chunk);
        const int end = end_row(chunk);
        for (int i = first; i < end; ++i) {
            if (!counts_row(i))
                continue;
            const long long missing = out.missing[static_cast<std::size_t>(i - first)];
            if (missing > 0 && missing_count_ == 0) {
                missing_.first_row = i;
                missing_.first_column = out.first_missing[static_cast<std::size_t>(i - first)];
            }
            missing_count_ += missing;
            missing_.in_area += out.missing_in_area[static_cast<std::size_t>(i - first)];
            const int below_map_area = out.first_below_map_area[static_cast<std::size_t>(i - first)];
            if (below_map_area >= 0 && !precision_loss_.found)
                precision_loss_ = {true, i, below_map_area};
            const double* const labels = window.labels[slot_of(chunk, i)];
            const double* const surfaces = out.surfaces[i - first];
            if (options_.surface_sink != nullptr) {
                options_.surface_sink->zone_row(i, labels);
                for (int j = 0; j < columns_; ++j)
                    in_zone_[static_cast<std::size_t>(j)] =
                        labels[j] != 0.0 && j >= first_counted_column() && j < end_counted_column();
                options_.surface_sink->surface_row(i, surfaces, in_zone_.get());
            }
            if (options_.ratio_sink != nullptr) {
                const double* const ratios = out.ratios[i - first];
                for (int j = 0; j < columns_; ++j)
                    has_ratio_[static_cast<std::size_t>(j)] = ratios[j] != 0.0;
                options_.ratio_sink->surface_row(i, ratios, has_ratio_.get());
            }
        }
        if (options_.progress != nullptr)
            options_.progress->rows_done(end, rows_);
    }

    raster::RowReader& dem_;
    raster::RowReader& mask_;
    const Options& options_;
    int rows_;
    int columns_;
    Labelling labelling_;
    Gaps gaps_;
    double pixel_area_ = 0.0;
    double tr_square_ = 0.0;
    double diag_square_ = 0.0;
    MissingElevations missing_;
    long long missing_count_ = 0;
    PrecisionLoss precision_loss_;
    int rows_read_ = 0; // rows read from the readers so far
    std::vector<ReadPiece> read_pieces_;        // of the window being filled
    std::vector<std::exception_ptr> read_errors_; // of each read piece
    WorkerTeam team_;
    int band_rows_;
    int chunk_rows_;
    Window windows_[3];
    ChunkRows results_[2];
    std::vector<std::uint64_t> selections_;
    NeedScratch need_;
    RowBlock<unsigned char> boundary_;       // as a partition: each thread's row of boundary_pixels marks
    std::vector<unsigned char> no_boundary_; // zeros, outside a partition
    std::vector<ThreadTotals> totals_; // of each thread of the team
    std::unique_ptr<bool[]> in_zone_;
    std::unique_ptr<bool[]> has_ratio_;
    Rectangle counted_; // the pixels whose figures count
};

} // namespace

Analysis analyse(raster::RowReader& dem, raster::RowReader& mask, const Options& options)
{
    const raster::RasterInfo& dem_info = dem.info();
    const raster::RasterInfo& mask_info = mask.info();
    if (dem_info.rows != mask_info.rows || dem_info.columns != mask_info.columns)
        throw std::invalid_argument("the DEM and the mask differ in size");
    if (options.counted) {
        const Rectangle& counted = *options.counted;
        if (counted.first_row < 0 || counted.first_column < 0 || counted.rows < 0 || counted.columns < 0
            || counted.first_row + counted.rows > dem_info.rows
            || counted.first_column + counted.columns > dem_info.columns)
            throw std::invalid_argument("the pixels to count lie beyond the rasters read");
    }
    if (dem_info.rows <= 0 || dem_info.columns <= 0)
        return {};
    StreamedAnalysis analysis(dem, mask, options);
    return analysis.run();
}

} // namespace zones
