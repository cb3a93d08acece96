// The analysis of the command-line mode (see zone_analysis.h).
//
// The rows go through as a pipeline of bands on one team of threads. A band
// is computed (working mask, surfaces, Dorvel weights, cells without an
// elevation that a triangle needs, each row added to the thread's own zone
// totals, exactly) as soon as its rows and two rows of halo on either side
// are read: the classification, the configuration codes and the triangles
// of a row need one, and the cells whose elevations a row's neighbours
// need, two. The reading goes ahead of the computing by a bounded number of
// bands, by several threads where the reader reads rows at their place (raw
// files, a band at a time), in reads of several bands otherwise. Where both
// readers read rows at their place (and reads_own_rows_ holds), a task
// reads a run of bands and their halo itself instead, computing each band
// as soon as the rows below it are read, on the core whose cache holds
// them. The calling thread takes each band in scan order as soon as it is
// computed, for the first faults, the per-pixel rows and the progress. The
// first read error in scan order is the one thrown: a read fails somewhere
// among its rows, so the mask's error comes first only where its failed
// read ends before the DEM's starts. The workers' totals merge at the end.
//
// Memory: a ring of the rows of 2 x halo bands + 3 bands per thread (64 at
// most; two reads in order at least) holds the elevations and labels (with
// the surfaces and ratios when a sink takes them), or, where tasks read
// their own rows, each thread holds 2 bands and a halo (no more than the
// ring would); each thread has a row of scratch of each kind, whatever the
// number of rows.
#include "zone_analysis.h"

#include "WORKERS.h"
#include "platform.h"
#include "elevation_gaps.h"
#include "rows.h"
#include "large_pages.h"
#include "zone_totals.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <exception>
#include <memory>
#include <mutex>
#include <new>
#include <stdexcept>
#include <type_traits>
#include <vector>

namespace zones {

namespace {

// Pixels of one band of work when the caller leaves its size to us: enough
// to be worth handing out, few enough that the chunks stay small beside the
// memory a machine has: 48 Ki pixels (49152).
constexpr int pixels_per_band = 48 * 1024;

// Where a task reads and computes a run of bands in its own rows: pixels
// of a run, whose halo is read again (4 rows of 52 at 8000 columns), 8
// bands at most, so that a team still has bands for every thread.
constexpr int pixels_per_run = 384 * 1024;
constexpr int most_bands_per_run = 8;

// Pixels ahead of a run whose zone's place is brought into the cache: with
// many small zones a row looks one up every few pixels, each in a table of
// megabytes; a few runs ahead, it is there when its run comes.
constexpr int zone_lookahead = 64;

// Bands that the ring of rows holds beyond the halo's: three for each
// thread, so that reading ahead, computing and the in-order stage overlap,
// and 64 at most, so that the memory of a run stays bounded whatever the
// number of threads.
constexpr int bands_per_thread = 3;
constexpr int most_bands_in_flight = 64;

// Progress is told after every two bands for each thread, 32 at most.
constexpr int most_bands_per_report = 32;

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

private:
    std::unique_ptr<T[]> storage_;
    std::vector<T*> rows_;
};

// A ring of `places` rows of `columns` values: row i of the image lives in
// place i modulo places, and rows(i) gives the pointers of the rows from i
// on, up to `places` of them, in order. Its own rows are in small pages,
// which the pass maps and gives back on the team (for_each_ring_page).
template <typename T>
class RowRing {
public:
    RowRing(int places, int columns)
        : storage_(large_page_block<T>(static_cast<std::size_t>(places) * static_cast<std::size_t>(columns),
                                       Pages::small)),
          bytes_(static_cast<std::size_t>(places) * static_cast<std::size_t>(columns) * sizeof(T)),
          places_(places), pointers_(2 * static_cast<std::size_t>(places))
    {
        point_into(storage_.get(), columns);
    }

    // Over the `places` rows from `rows` on, memory that stays the caller's.
    RowRing(T* rows, int places, int columns) : places_(places), pointers_(2 * static_cast<std::size_t>(places))
    {
        point_into(rows, columns);
    }

    T* operator[](int row) const { return pointers_[static_cast<std::size_t>(row % places_)]; }
    T* const* rows(int first) const { return pointers_.data() + first % places_; }

    // Gives the memory of its own rows back; the ring is not used after.
    void free_rows() { storage_.reset(); }

    // The whole large pages of its own rows, which no other memory shares:
    // none for a ring of less than a large page or in the caller's memory.
    std::pair<char*, std::size_t> own_pages() const
    {
        return {reinterpret_cast<char*>(storage_.get()), storage_ != nullptr ? whole_large_pages(bytes_) : 0};
    }

private:
    void point_into(T* rows, int columns)
    {
        for (std::size_t k = 0; k < pointers_.size(); ++k)
            pointers_[k] = rows + k % static_cast<std::size_t>(places_) * static_cast<std::size_t>(columns);
    }

    std::unique_ptr<T[], LargePageDelete> storage_;
    std::size_t bytes_ = 0;
    int places_;
    std::vector<T*> pointers_;
};

// Rows of halo on either side of a band.
constexpr int halo = 2;

// The rows that the computation of a band reads: elevations, labels and,
// as a partition, the union of the zones.
struct BandRows {
    BandRows(int places, int columns, bool partition)
        : elevations(places, columns), labels(places, columns), zone_union(partition ? places : 0, columns)
    {
    }
    // Over `values`, room for values_of(places, columns): the elevations' rows, then the labels'.
    BandRows(double* values, int places, int columns, bool partition)
        : elevations(values, places, columns), labels(values + values_of(places, columns) / 2, places, columns),
          zone_union(partition ? places : 0, columns)
    {
    }
    static std::size_t values_of(int places, int columns)
    {
        return 2 * static_cast<std::size_t>(places) * static_cast<std::size_t>(columns);
    }
    RowRing<double> elevations;
    RowRing<double> labels; // the mask's values, then the zone labels (0 outside)
    // As a partition: 1 in any zone, else 0, the union as the dialogue's mask.
    RowRing<unsigned char> zone_union;

    void free_rows()
    {
        elevations.free_rows();
        labels.free_rows();
        zone_union.free_rows();
    }
};

// What the checks in scan order take of one computed row.
struct RowFacts {
    long long missing = 0;         // cells of the row without the elevation a triangle needs
    int first_missing = -1;        // the column of the first of them
    long long missing_in_area = 0; // pixels of the area of the row without an elevation of their own
    int first_below_map_area = -1; // the first pixel whose surface lost its precision, or -1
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

    // Labels row `row` as label_row() does, and adds those of its values in
    // columns [first, end) that are numbers but no whole ones to `found`:
    // the zones leave them out, which a user must hear of. One pass: the
    // mask's rows are labelled on the thread that reads them.
    void label_counted_row(double* values, int columns, int row, int first, int end, NotWholeValues& found) const
    {
        if (rule_ != ZoneRule::every_value) {
            label_row(values, columns);
            return;
        }
        label_row(values, first);
        long long count = 0;
        int first_found = -1;
        double first_value = 0.0;
        for (int j = first; j < end; ++j) {
            const double value = values[j];
            const bool whole = value == std::trunc(value);
            const bool outside = !std::isfinite(value) || (mask_.has_nodata && value == mask_.nodata);
            const bool not_whole = !whole && !outside;
            count += not_whole ? 1 : 0;
            first_value = not_whole && first_found < 0 ? value : first_value;
            first_found = not_whole && first_found < 0 ? j : first_found;
            values[j] = whole && !outside && value != 0.0 ? value : 0.0;
        }
        label_row(values + end, columns - end);
        if (count == 0)
            return;
        if (found.count == 0 || row < found.first_row) {
            found.first_row = row;
            found.first_column = first_found;
            found.first_value = first_value;
        }
        found.count += count;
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
          own_team_(options.team != nullptr ? nullptr
                                            : std::make_unique<WorkerTeam>(std::max(
                                                  1, options.threads > 0 ? options.threads : worker_count()))),
          team_(options.team != nullptr ? *options.team : *own_team_),
          band_rows_(std::min(rows_, options.band_rows > 0 ? options.band_rows
                                                            : std::max(1, pixels_per_band / columns_))),
          bands_(static_cast<int>((static_cast<long long>(rows_) + band_rows_ - 1) / band_rows_)),
          halo_bands_((halo + band_rows_ - 1) / band_rows_),
          piece_bands_{dem.reads_rows_at() ? 1 : bands_per_piece(team_.size()),
                       mask.reads_rows_at() ? 1 : bands_per_piece(team_.size())},
          reads_own_rows_(may_read_own_rows(dem, mask, options, team_.size()) && band_rows_ >= halo),
          run_bands_(reads_own_rows_ ? static_cast<int>(std::clamp<long long>(
                                           pixels_per_run / (static_cast<long long>(band_rows_) * columns_), 1,
                                           most_bands_per_run))
                                     : 1),
          ring_bands_(2 * halo_bands_
                      + std::max(std::min(bands_per_thread * team_.size(), most_bands_in_flight) * run_bands_,
                                 2 * std::max(piece_bands_[0], piece_bands_[1]))),
          ring_rows_(static_cast<int>(std::min<long long>(static_cast<long long>(ring_bands_) * band_rows_,
                                                          static_cast<long long>(bands_) * band_rows_))),
          progress_bands_(std::min(2 * team_.size(), most_bands_per_report)),
          bands_state_(static_cast<std::size_t>(ring_bands_)),
          ring_(reads_own_rows_ ? 0 : ring_rows_, columns_, options.partition),
          own_values_(large_page_block<double>(reads_own_rows_ ? static_cast<std::size_t>(team_.size())
                                                                     * thread_values(own_places(), columns_)
                                                               : 0)),
          own_rows_(threads_rows(own_values_.get(), reads_own_rows_ ? team_.size() : 0, own_places(), columns_,
                                 options.partition)),
          classes_(team_.size(), columns_), weights_(team_.size(), columns_),
          surfaces_(options.surface_sink != nullptr ? 0 : team_.size(), columns_),
          kept_surfaces_(options.surface_sink != nullptr ? ring_rows_ : 0, columns_),
          ratios_(options.ratio_sink != nullptr ? ring_rows_ : 0, columns_),
          facts_(static_cast<std::size_t>(ring_rows_)),
          selections_(std::make_unique_for_overwrite<std::uint64_t[]>(static_cast<std::size_t>(team_.size())
                                                                       * static_cast<std::size_t>(columns_))),
          need_(team_.size(), columns_),
          boundary_(options.partition ? team_.size() : 0, columns_),
          no_boundary_(static_cast<std::size_t>(columns_), 0),
          totals_(static_cast<std::size_t>(team_.size()), ThreadTotals(columns_)),
          in_zone_(std::make_unique<bool[]>(static_cast<std::size_t>(columns_))),
          has_ratio_(std::make_unique<bool[]>(static_cast<std::size_t>(columns_))),
          counted_(options.counted.value_or(Rectangle{0, 0, rows_, columns_}))
    {
        not_whole_.resize(static_cast<std::size_t>(team_.size()));
        pixel_area_ = options.pixel_size * options.pixel_size;
        const double half = options.pixel_size * 0.5;
        const double diagonal = std::sqrt(2.0) * half;
        tr_square_ = half * half;
        diag_square_ = diagonal * diagonal;
    }

    Analysis run()
    {
        pass();
        missing_.count = missing_count_;
        std::vector<ZoneTotals*> totals;
        for (ThreadTotals& thread : totals_)
            totals.push_back(&thread.totals);
        Analysis analysis;
        analysis.zones = merged_in_order(totals, team_);
        if (options_.keep_spent_totals) {
            analysis.spent = std::make_shared<SpentTotals>();
            analysis.spent->threads.reserve(totals_.size());
            for (ThreadTotals& thread : totals_)
                analysis.spent->threads.push_back(std::move(thread.totals));
        } else {
            team_.run(team_.size(), [&](int t, int) { totals_[static_cast<std::size_t>(t)].totals = ZoneTotals{}; });
        }
        if (options_.partition)
            analysis.zone_union = union_of(analysis.zones);
        analysis.missing = missing_;
        analysis.precision_loss = precision_loss_;
        analysis.not_whole = merged(not_whole_);
        return analysis;
    }

private:
    // What the pass knows of the band that a place of the ring holds, set by
    // the tasks that read and compute it, cleared when the band is added up.
    struct BandState {
        std::atomic<int> read[2] = {0, 0}; // of the DEM (0) and the mask (1): not_read, read or failed
        std::atomic<bool> computed{false};
        std::exception_ptr error[2];      // of a failed read, written before read[] says so
        std::exception_ptr halo_error;    // of a failed read of its halo, written before computed says so
        int failed_end[2] = {0, 0};        // the end of the bands of the failed read
    };
    static constexpr int not_read = 0;
    static constexpr int read = 1;
    static constexpr int failed = 2;

    // Stops the tasks still queued when the pass leaves early.
    struct StopOnLeaving {
        std::atomic<bool>& stopping;
        ~StopOnLeaving() { stopping.store(true); }
    };

    raster::RowReader& reader(int raster) const { return raster == 0 ? dem_ : mask_; }
    // Whether job `raster` is a read of a reader that reads rows in order only.
    bool reads_in_order(int raster) const { return (raster == 0 || raster == 1) && !reader(raster).reads_rows_at(); }
    // Both readers read rows at their place and again (the halo of a run),
    // no sink takes the rows in scan order, and the threads are several (a
    // thread alone keeps the ring's few bands in its own cache, and reads no
    // halo twice) but few enough that the ring would grow with them: beyond,
    // its bands are shared and each thread's own rows would take more memory.
    static bool may_read_own_rows(const raster::RowReader& dem, const raster::RowReader& mask,
                                  const Options& options, int threads)
    {
        const auto reads_again = [](const raster::RowReader& rows) {
            return rows.reads_rows_at() && rows.reads_rows_again();
        };
        return reads_again(dem) && reads_again(mask) && options.surface_sink == nullptr
            && options.ratio_sink == nullptr && threads > 1 && bands_per_thread * threads <= most_bands_in_flight;
    }
    // The own rows of `threads` threads, `places` rows of each kind each,
    // one thread's after another's in `values`.
    static std::vector<BandRows> threads_rows(double* values, int threads, int places, int columns, bool partition)
    {
        std::vector<BandRows> rows;
        rows.reserve(static_cast<std::size_t>(threads));
        for (int k = 0; k < threads; ++k)
            rows.emplace_back(values + static_cast<std::size_t>(k) * thread_values(places, columns), places, columns,
                              partition);
        return rows;
    }
    // Rows of each kind that a thread's own rows hold: a band being read,
    // the one before it and the halo above that.
    int own_places() const { return 2 * band_rows_ + halo; }
    // The values of one thread's own rows, in whole small pages, so that no
    // page is shared by two threads.
    static std::size_t thread_values(int places, int columns)
    {
        constexpr std::size_t page_values = 4096 / sizeof(double);
        return (BandRows::values_of(places, columns) + page_values - 1) / page_values * page_values;
    }
    static int bands_per_piece(int threads) { return std::min(threads, most_bands_per_report); }
    // Bands of a read from band `first` on: a reader's first reads are
    // shorter, from the bands that the first computation needs on, each as
    // long as those before it together, so that the first bands are
    // computed while the later ones are read.
    int read_piece(int raster, int first) const
    {
        return std::min(piece_bands_[raster], std::max(first, halo_bands_ + 1));
    }
    BandState& state_of(int band) { return bands_state_[static_cast<std::size_t>(band % ring_bands_)]; }
    int first_row(int band) const { return band * band_rows_; }
    // Row counts up to INT_MAX: the sums that may pass it are made in 64 bits.
    int end_row(int band) const
    {
        return static_cast<int>(std::min<long long>(rows_, static_cast<long long>(first_row(band)) + band_rows_));
    }
    RowFacts& facts_of(int row) { return facts_[static_cast<std::size_t>(row % ring_rows_)]; }
    // Where row i's surfaces go on the thread of `slot`.
    double* surfaces_of(int i, int slot) const
    {
        return options_.surface_sink != nullptr ? kept_surfaces_[i] : surfaces_[slot];
    }

    // The pass as a pipeline on the team: each band of rows is read (a
    // reader that reads rows at their place by several threads at once, any
    // other one band after band), computed as soon as its rows and its halo
    // are read, and added up on this thread in scan order as soon as it is
    // computed, while the bands after it are read and computed. A band's
    // place in the ring is read again only when no band still needs it. The
    // tasks hand out the work that their end makes possible themselves, so
    // that none waits for this thread.
    void pass()
    {
        TaskGroup ring_pages(team_); // done before the ring goes
        TaskGroup group(team_);
        const StopOnLeaving stop{stopping_}; // before the group waits for its tasks
        group_ = &group;
        make_ring_pages(ring_pages);
        schedule();
        for (int band = 0; band < bands_; ++band) {
            BandState& state = state_of(band);
            group.wait_until([&] {
                return state.computed.load(std::memory_order_acquire) || read_failed_.load(std::memory_order_acquire)
                    || group.failed();
            });
            if (group.failed()) {
                stopping_.store(true);
                group.wait(); // rethrows what a task threw
            }
            // Never a band added up unread: no plausible figures from a schedule gone wrong.
            if (!read_failed_.load(std::memory_order_acquire) && !state.computed.load(std::memory_order_acquire))
                throw std::logic_error("the pass's tasks ended before a band was computed");
            if (!read_failed_.load(std::memory_order_acquire) && state.halo_error != nullptr) {
                // Computed without its halo: the first failure is the read of a band around it, or else the halo's.
                wait_for_reads_around(group, band);
                if (group.failed()) {
                    stopping_.store(true);
                    group.wait();
                }
                if (!read_failed_.load(std::memory_order_acquire))
                    std::rethrow_exception(state.halo_error);
            }
            if (read_failed_.load(std::memory_order_acquire)) {
                const std::lock_guard<std::mutex> lock(schedule_mutex_);
                std::rethrow_exception(first_read_error_);
            }
            add_up(band);
            {
                const std::lock_guard<std::mutex> lock(schedule_mutex_);
                clear(state);
                added_ = band + 1;
            }
            schedule();
        }
        // Every band is added up: the ring's memory is given back while the
        // last reads' buffers are (read_bands), instead of after them.
        ring_pages.wait();
        give_back_ring_pages(ring_pages);
        ring_pages.wait();
        ring_.free_rows();
        group.wait();
    }

    // Runs task(page) on `group` for each whole large page of the rings'
    // own rows (RowRing::own_pages), in the order the rows are stored.
    template <typename Task>
    void for_each_ring_page(TaskGroup& group, const Task& task)
    {
        const std::array<std::pair<char*, std::size_t>, 5> rings = {
            ring_.labels.own_pages(), ring_.elevations.own_pages(), ring_.zone_union.own_pages(),
            kept_surfaces_.own_pages(), ratios_.own_pages()};
        std::size_t largest = 0;
        for (const auto& ring : rings)
            largest = std::max(largest, ring.second);
        for (std::size_t from = 0; from < largest; from += large_page)
            for (const auto& [start, size] : rings)
                if (from < size)
                    group.run([task, page = start + from] { task(page); });
    }

    // The rings' pages, made by the team in the order the rows are stored,
    // while the first blocks of text are read: a thread storing rows would
    // take their page faults one at a time while the others wait for its
    // rows. The system makes them (platform::map_pages), never changing
    // what a read may already have stored there. A pass that stops early
    // makes no more.
    void make_ring_pages(TaskGroup& group)
    {
        for_each_ring_page(group, [this](char* page) {
            if (!stopping_.load(std::memory_order_relaxed))
                platform::map_pages(page, large_page);
        });
    }

    // The rings' pages given back by the team side by side, before the
    // rings go: on one thread the system takes milliseconds for them.
    void give_back_ring_pages(TaskGroup& group)
    {
        for_each_ring_page(group, [](char* page) { platform::discard_pages(page, large_page); });
    }

    // Waits until the reads of the bands whose rows are the halo of `band`
    // are known, or the pass fails: the failed read of a halo is mostly the
    // failure of the band that holds its rows, thrown in scan order.
    void wait_for_reads_around(TaskGroup& group, int band)
    {
        const int through = std::min(bands_, band + halo_bands_ + 1);
        group.wait_until([&] {
            return read_failed_.load(std::memory_order_acquire) || group.failed()
                || both_read_through_.load(std::memory_order_acquire) >= through;
        });
    }

    // A read or a computation handed out: reads of bands [first, end) of
    // `raster`, (raster -1) the computation of band `first`, or (both) the
    // reading and computation of bands [first, end) by one task.
    struct Job {
        int raster;
        int first;
        int end;
    };
    static constexpr int computation = -1;
    static constexpr int both = 2;

    // Hands out what may start now. Whichever thread holds schedule_mutex_
    // does it: a thread that finds it held leaves its news to the holder,
    // which looks again before it goes, so that no thread waits for another
    // to hand out work.
    void schedule()
    {
        news_.store(true);
        std::vector<Job> jobs;
        while (news_.load()) {
            std::unique_lock<std::mutex> lock(schedule_mutex_, std::try_to_lock);
            if (!lock.owns_lock())
                return;
            news_.store(false);
            jobs.clear();
            hand_out(jobs);
            lock.unlock();
            // The next read of a reader that reads in order goes before the
            // tasks queued: every band after it waits for it.
            for (auto job = jobs.rbegin(); job != jobs.rend(); ++job)
                if (reads_in_order(job->raster))
                    group_->run_first([this, job = *job] { read_bands(job.raster, job.first, job.end); });
            for (const Job& job : jobs) {
                if (job.raster == computation)
                    group_->run([this, band = job.first] { compute_band(band); });
                else if (job.raster == both)
                    group_->run([this, job] { read_and_compute_bands(job.first, job.end); });
                else if (!reads_in_order(job.raster))
                    group_->run([this, job] { read_bands(job.raster, job.first, job.end); });
            }
        }
    }

    // The reads and the computations that may start (into `jobs`), under
    // schedule_mutex_; finds the first read error in scan order.
    void hand_out(std::vector<Job>& jobs)
    {
        if (stopping_.load(std::memory_order_relaxed))
            return;
        // The first failed read of each reader: bands [start, end).
        int failed_start[2] = {bands_, bands_};
        int failed_end[2] = {bands_, bands_};
        for (int raster = 0; raster < 2; ++raster) {
            int& through = read_through_[raster];
            // The bands added up were read, their states cleared since.
            through = std::max(through, std::min(added_, next_read_[raster]));
            while (through < next_read_[raster]
                   && state_of(through).read[raster].load(std::memory_order_acquire) == read)
                ++through;
            reading_[raster] = false;
            if (through < next_read_[raster]) {
                const BandState& state = state_of(through);
                const int outcome = state.read[raster].load(std::memory_order_acquire);
                if (outcome == failed) {
                    failed_start[raster] = through;
                    failed_end[raster] = state.failed_end[raster];
                }
                reading_[raster] = outcome == not_read && !reader(raster).reads_rows_at();
            }
        }
        both_read_through_.store(std::min(read_through_[0], read_through_[1]), std::memory_order_release);
        if (const int first = first_failed(failed_start, failed_end); first >= 0) {
            if (!read_failed_.load(std::memory_order_relaxed)) {
                first_read_error_ = state_of(failed_start[first]).error[first];
                stopping_.store(true);
                read_failed_.store(true, std::memory_order_release);
            }
            return;
        }
        // Reads: bands whose place no band still needs, a reader's up to its
        // failed read; the other one's go on, to tell which failure is first.
        const long long free_until =
            std::min<long long>(static_cast<long long>(added_) + ring_bands_ - halo_bands_, bands_);
        if (reads_own_rows_) {
            // Until both readers have failed.
            const long long until = std::min<long long>(free_until, std::max(failed_end[0], failed_end[1]));
            while (next_read_[0] < bands_) {
                const int first = next_read_[0];
                // Shorter runs towards the end, so that the threads finish together.
                const int run = std::clamp((bands_ - first) / (2 * team_.size()), 1, run_bands_);
                const int end = std::min(bands_, first + run);
                if (end > until)
                    break;
                next_read_[0] = end;
                next_read_[1] = end;
                jobs.push_back({both, first, end});
            }
            return;
        }
        for (int raster = 0; raster < 2; ++raster) {
            const bool in_order = !reader(raster).reads_rows_at();
            const long long until = std::min<long long>(free_until, failed_end[raster]);
            while (next_read_[raster] < bands_ && !(in_order && reading_[raster])) {
                const int first = next_read_[raster];
                const int end = std::min(bands_, first + read_piece(raster, first));
                if (end > until)
                    break;
                next_read_[raster] = end;
                reading_[raster] = in_order;
                jobs.push_back({raster, first, end});
            }
        }
        // Bands whose rows and halo are read.
        const int read_both = std::min(read_through_[0], read_through_[1]);
        while (next_compute_ < bands_ && std::min(bands_, next_compute_ + halo_bands_ + 1) <= read_both) {
            jobs.push_back({computation, next_compute_++, 0});
        }
    }

    // The reader (0 the DEM, 1 the mask) whose failed read, of bands
    // [failed_start, failed_end), is the first one in scan order, once that
    // is known; else -1. A read of several bands fails somewhere within
    // them: the mask's failure comes first only when its bands end before
    // the DEM's failed bands start, and the DEM's does where they overlap.
    int first_failed(const int (&failed_start)[2], const int (&failed_end)[2]) const
    {
        const bool dem_failed = failed_start[0] < bands_;
        const bool mask_failed = failed_start[1] < bands_;
        // The DEM's, once the mask's reads that end before it are done, or its failure overlaps it.
        if (dem_failed && (read_through_[1] >= failed_start[0] || (mask_failed && failed_end[1] > failed_start[0])))
            return 0;
        // The mask's, once the DEM's reads before its end are done (a DEM's failure before it shows above).
        if (mask_failed && read_through_[0] >= failed_end[1])
            return 1;
        return -1;
    }

    // The threads' notes as one: the count of all, the first in scan order.
    static NotWholeValues merged(const std::vector<NotWholeValues>& found)
    {
        NotWholeValues all;
        for (const NotWholeValues& one : found) {
            if (one.count == 0)
                continue;
            if (all.count == 0
                || std::pair(one.first_row, one.first_column) < std::pair(all.first_row, all.first_column)) {
                all.first_row = one.first_row;
                all.first_column = one.first_column;
                all.first_value = one.first_value;
            }
            all.count += one.count;
        }
        return all;
    }

    static void clear(BandState& state)
    {
        for (int raster = 0; raster < 2; ++raster) {
            state.read[raster].store(not_read, std::memory_order_relaxed);
            state.error[raster] = nullptr;
        }
        state.halo_error = nullptr;
        state.computed.store(false, std::memory_order_relaxed);
    }

    // Reads the rows of bands [first, end) of the DEM (`raster` 0) or the
    // mask (1) into the ring; a failure is kept for the pass to rethrow in
    // scan order.
    void read_bands(int raster, int first, int end)
    {
        BandState& state = state_of(first);
        int outcome = read;
        try {
            if (!stopping_.load(std::memory_order_relaxed))
                read_into(ring_, raster, first_row(first), end_row(end - 1));
        } catch (...) {
            state.error[raster] = std::current_exception();
            state.failed_end[raster] = end;
            outcome = failed;
        }
        if (outcome == read)
            for (int band = first + 1; band < end; ++band)
                state_of(band).read[raster].store(read, std::memory_order_release);
        state.read[raster].store(outcome, std::memory_order_release);
        schedule();
        // The reader's buffers go while the last bands are computed.
        if (outcome == read && end == bands_ && !stopping_.load(std::memory_order_relaxed))
            reader(raster).release();
    }

    // Rows [first, end) of the DEM (`raster` 0) or the mask (1) into
    // `into`, the mask's values made labels.
    // The mask's values that are no whole numbers are noted once, from the
    // read of their band (`again` for a halo read a second time).
    void read_into(const BandRows& into, int raster, int first, int end, bool again = false)
    {
        if (end <= first)
            return;
        const RowRing<double>& rows = raster == 0 ? into.elevations : into.labels;
        raster::RowReader& from = reader(raster);
        if (from.reads_rows_at())
            from.read_rows_at(first, rows.rows(first), end - first);
        else
            from.read_rows(rows.rows(first), end - first);
        if (raster == 1)
            for (int i = first; i < end; ++i) {
                if (!again && counts_row(i))
                    labelling_.label_counted_row(into.labels[i], columns_, i, first_counted_column(),
                                                 end_counted_column(),
                                                 not_whole_[static_cast<std::size_t>(team_.slot())]);
                else
                    labelling_.label_row(into.labels[i], columns_);
                mark_union_row(into, i);
            }
    }

    void compute_band(int band)
    {
        if (!stopping_.load(std::memory_order_relaxed)) {
            const int slot = team_.slot();
            for (int i = first_row(band); i < end_row(band); ++i)
                compute_row(ring_, i, slot);
        }
        state_of(band).computed.store(true, std::memory_order_release);
    }

    // Reads bands [first, end) of both rasters into this thread's own rows
    // (reads_own_rows_), with the halo above and below them read again, and
    // computes each band as soon as the rows below it are read, while they
    // are in this core's cache. A band's rows are read apart from the halo,
    // so that a failed read is told of the band whose rows it holds, as in
    // the ring, and the bands after it are not read. A halo's failed read is
    // mostly its own band's failure too, which the pass then throws; the
    // halo's error is kept for the case where that band read them.
    void read_and_compute_bands(int first, int end)
    {
        if (stopping_.load(std::memory_order_relaxed))
            return;
        const int slot = team_.slot();
        const BandRows& rows = own_rows_[static_cast<std::size_t>(slot)];
        const int first_of_run = first_row(first);
        const std::exception_ptr above = read_halo(rows, std::max(0, first_of_run - halo), first_of_run);
        for (int band = first; band < end; ++band) {
            if (stopping_.load(std::memory_order_relaxed) || !read_band(rows, band)) {
                schedule();
                return;
            }
            if (band > first)
                finish_band(rows, band - 1, band - 1 == first ? above : nullptr, slot);
        }
        const int end_of_run = end_row(end - 1);
        std::exception_ptr below = read_halo(rows, end_of_run, std::min(rows_, end_of_run + halo));
        if (end - 1 == first && above != nullptr)
            below = above;
        finish_band(rows, end - 1, below, slot);
        schedule();
    }

    // Reads the rows of `band` of both rasters into `rows` and tells the
    // pass how each read went; whether both were read.
    bool read_band(const BandRows& rows, int band)
    {
        BandState& state = state_of(band);
        bool band_read = true;
        for (int raster = 0; raster < 2; ++raster) {
            int outcome = read;
            try {
                read_into(rows, raster, first_row(band), end_row(band));
            } catch (...) {
                state.error[raster] = std::current_exception();
                state.failed_end[raster] = band + 1;
                outcome = failed;
                band_read = false;
            }
            state.read[raster].store(outcome, std::memory_order_release);
        }
        return band_read;
    }

    // Rows [first, end) of both rasters, read again as a halo; the error of a failed read.
    std::exception_ptr read_halo(const BandRows& rows, int first, int end)
    {
        try {
            for (int raster = 0; raster < 2; ++raster)
                read_into(rows, raster, first, end, true);
        } catch (...) {
            return std::current_exception();
        }
        return nullptr;
    }

    // Computes `band` from `rows`, unless its halo failed to read, and tells the pass.
    void finish_band(const BandRows& rows, int band, const std::exception_ptr& halo_error, int slot)
    {
        BandState& state = state_of(band);
        if (halo_error != nullptr)
            state.halo_error = halo_error;
        else if (!stopping_.load(std::memory_order_relaxed))
            for (int i = first_row(band); i < end_row(band); ++i)
                compute_row(rows, i, slot);
        state.computed.store(true, std::memory_order_release);
    }

    // As a partition: row i of the union of `rows`, from its labels.
    void mark_union_row(const BandRows& rows, int i) const
    {
        if (!options_.partition)
            return;
        const double* const labels = rows.labels[i];
        unsigned char* const zone_union = rows.zone_union[i];
        for (int j = 0; j < columns_; ++j)
            zone_union[j] = labels[j] != 0.0 ? 1 : 0;
    }

    // The working mask, surfaces and Dorvel weights of row i, by the rules
    // applied to each zone, or as a partition to their union, and the row
    // added to the thread's totals of the zones.
    void compute_row(const BandRows& rows, int i, int slot)
    {
        const double* const labels = rows.labels[i];
        ThreadTotals& totals = totals_[static_cast<std::size_t>(slot)];
        if (!counts_row(i)) {
            // Halo: its labels and elevations are read where the counted rows need them.
            facts_of(i) = RowFacts{};
            return;
        }
        if (!options_.partition) {
            measure_row(rows, rows.labels, EveryNonZeroLabel{}, i, slot);
            add_row(totals, i, labels, classes_[slot], surfaces_of(i, slot), weights_[slot], no_boundary_.data());
            return;
        }
        measure_row(rows, rows.zone_union, MaskOfOnes{}, i, slot);
        unsigned char* const boundary = boundary_[slot];
        zone_boundary_row(i > 0 ? rows.labels[i - 1] : nullptr, labels, i + 1 < rows_ ? rows.labels[i + 1] : nullptr,
                          columns_, boundary);
        add_row(totals, i, labels, classes_[slot], surfaces_of(i, slot), weights_[slot], boundary);
    }

    // The rows of the areas are `label_rows` (of the ring), a pixel inside
    // an area when `in_area` holds for its label.
    template <typename Label, typename InArea>
    void measure_row(const BandRows& rows, const RowRing<Label>& label_rows, InArea in_area, int i, int slot)
    {
        RowFacts& facts = facts_of(i);
        const bool border_row = i == 0 || i == rows_ - 1;
        const Label* const labels = label_rows[i];
        const Label* const above = border_row ? nullptr : label_rows[i - 1];
        const Label* const below = border_row ? nullptr : label_rows[i + 1];
        unsigned char* const classes = classes_[slot];
        long long inside = 0;
        long long perimeter = 0;
        classify_row(above, labels, below, border_row, columns_, in_area, classes, inside, perimeter);
        count_missing(rows, label_rows, in_area, i, slot);
        double* const surfaces = surfaces_of(i, slot);
        std::fill_n(surfaces, columns_, 0.0);
        facts.first_below_map_area = -1;
        std::uint64_t* const selections =
            selections_.get() + static_cast<std::size_t>(slot) * static_cast<std::size_t>(columns_);
        const bool no_triangles = border_row || columns_ < 3;
        if (!no_triangles) {
            surface_row(above, labels, below, SameLabel{}, classes, rows.elevations[i - 1],
                        rows.elevations[i], rows.elevations[i + 1], columns_, selections, surfaces, tr_square_,
                        diag_square_);
            facts.first_below_map_area = first_counted_below_map_area(classes, selections, surfaces);
            dorvel_row(above, labels, below, SameLabel{}, classes, columns_, weights_[slot]);
        }
        if (options_.ratio_sink != nullptr)
            surface_ratio_row(classes, selections, surfaces, no_triangles, columns_, pixel_area_, ratios_[i]);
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
    void count_missing(const BandRows& rows, const RowRing<Label>& label_rows, InArea in_area, int i, int slot)
    {
        RowFacts& facts = facts_of(i);
        facts.missing = 0;
        facts.first_missing = -1;
        facts.missing_in_area = 0;
        const double* const elevations = rows.elevations[i];
        if (!gaps_.row_has_gap(elevations, columns_))
            return;
        // A mask that lies wholly on the DEM's gaps is told apart by these.
        const Label* const own_labels = label_rows[i];
        long long in_area_count = 0;
        for (int j = first_counted_column(); j < end_counted_column(); ++j)
            if (in_area(own_labels[j]) && gaps_.is_gap(elevations[j]))
                ++in_area_count;
        facts.missing_in_area = in_area_count;
        std::uint8_t* selections[3] = {nullptr, nullptr, nullptr};
        for (int k = 0; k < 3; ++k) {
            const int row = i - 1 + k;
            if (row < 0 || row >= rows_)
                continue;
            selections[k] = need_.selections[3 * slot + k];
            const bool border_row = row == 0 || row == rows_ - 1;
            const Label* const labels = label_rows[row];
            const Label* const above = border_row ? nullptr : label_rows[row - 1];
            const Label* const below = border_row ? nullptr : label_rows[row + 1];
            const unsigned char* classes = classes_[slot];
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
        facts.missing = count;
        facts.first_missing = first_column;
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
            if (end - first > zone_lookahead)
                thread.totals.prefetch(labels[first + zone_lookahead]);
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

    // Takes the rows of `band` in scan order for the first faults, and
    // hands them to the sinks.
    void add_up(int band)
    {
        const int end = end_row(band);
        for (int i = first_row(band); i < end; ++i) {
            if (!counts_row(i))
                continue;
            const RowFacts& facts = facts_of(i);
            if (facts.missing > 0 && missing_count_ == 0) {
                missing_.first_row = i;
                missing_.first_column = facts.first_missing;
            }
            missing_count_ += facts.missing;
            missing_.in_area += facts.missing_in_area;
            if (facts.first_below_map_area >= 0 && !precision_loss_.found)
                precision_loss_ = {true, i, facts.first_below_map_area};
            if (options_.surface_sink != nullptr) {
                const double* const labels = ring_.labels[i];
                options_.surface_sink->zone_row(i, labels);
                for (int j = 0; j < columns_; ++j)
                    in_zone_[static_cast<std::size_t>(j)] =
                        labels[j] != 0.0 && j >= first_counted_column() && j < end_counted_column();
                options_.surface_sink->surface_row(i, kept_surfaces_[i], in_zone_.get());
            }
            if (options_.ratio_sink != nullptr) {
                const double* const ratios = ratios_[i];
                for (int j = 0; j < columns_; ++j)
                    has_ratio_[static_cast<std::size_t>(j)] = ratios[j] != 0.0;
                options_.ratio_sink->surface_row(i, ratios, has_ratio_.get());
            }
        }
        // Told after every `progress_bands` bands, as the passes by chunks of that many bands were.
        if (options_.progress != nullptr && ((band + 1) % progress_bands_ == 0 || band + 1 == bands_))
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
    std::vector<NotWholeValues> not_whole_; // of each thread (its slot)
    std::unique_ptr<WorkerTeam> own_team_; // without the run's team
    WorkerTeam& team_;
    int band_rows_;
    int bands_;
    int halo_bands_; // bands that hold a band's halo on either side
    // Bands of one read: one at a time from a reader at place; from a
    // reader in order, as many as a report of progress covers, so that
    // each call is worth its overhead.
    int piece_bands_[2];
    // A task reads a run of bands and their halo into its thread's own
    // rows and computes them there, while they are still in that core's
    // cache, instead of them passing through the ring (tens of MiB, beyond
    // the caches, read on one core and computed on another): where
    // may_read_own_rows() and a band holds the halo of the one before it.
    bool reads_own_rows_;
    int run_bands_; // bands of a task that reads them into its own rows; 1 otherwise
    int ring_bands_; // bands the ring holds: two reads in order, beside the halo
    int ring_rows_;
    int progress_bands_; // bands between two reports of progress
    std::vector<BandState> bands_state_; // of the bands in the ring, by band modulo ring_bands_
    std::atomic<bool> stopping_{false};  // the pass has stopped: tasks still queued do nothing
    std::atomic<bool> news_{false}; // a state has changed since hand_out() last looked
    // What hand_out() knows, under schedule_mutex_:
    std::mutex schedule_mutex_;
    TaskGroup* group_ = nullptr; // the pass's tasks
    int next_read_[2] = {0, 0};      // of the DEM and the mask: the next band to read
    int read_through_[2] = {0, 0};   // bands [0, read_through_) read
    std::atomic<int> both_read_through_{0}; // the least of read_through_, for waits under no lock of ours
    bool reading_[2] = {false, false}; // a reader in order has a band being read
    int next_compute_ = 0;           // the next band to compute
    int added_ = 0;                  // bands [0, added_) added up
    std::exception_ptr first_read_error_; // the first in scan order, once read_failed_
    std::atomic<bool> read_failed_{false};
    // The rows of the bands in the ring, read apart from their computation;
    // none where each band's task reads its own rows and halo.
    BandRows ring_;
    // Each thread's rows of the bands it reads and computes: a band being
    // read, the one before it and the halo above that (2 x band_rows_ + halo),
    // the elevations and the labels of every thread in one block of large
    // pages: a block of each, under a large page at 8000 columns, took
    // thousands of page faults at the start of the pass.
    std::unique_ptr<double[], LargePageDelete> own_values_;
    std::vector<BandRows> own_rows_;
    // Each thread's row of classes, Dorvel weights and, without a surface
    // sink, surfaces: what the row's totals take and nothing after them.
    RowBlock<unsigned char> classes_;
    RowBlock<double> weights_;
    RowBlock<double> surfaces_;
    RowRing<double> kept_surfaces_; // with a surface sink: the surfaces, for the sink in scan order
    RowRing<double> ratios_; // with a ratio sink: the surface ratios (surface_ratio_row)
    std::vector<RowFacts> facts_; // by row modulo ring_rows_
    // Each thread's row of the triangles its pixels select, written by
    // surface_row before anything reads them: not cleared, which would
    // fault in every thread's row on this thread before the pass.
    std::unique_ptr<std::uint64_t[]> selections_;
    NeedScratch need_;
    RowBlock<unsigned char> boundary_;       // as a partition: each thread's row of boundary_pixels marks
    std::vector<unsigned char> no_boundary_; // zeros, outside a partition
    std::vector<ThreadTotals> totals_; // of each thread of the team, by slot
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
