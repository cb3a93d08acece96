// The totals of the zones of one thread (see zone_totals.h).
#include "zone_totals.h"

#include "shared_work.h"

#include <algorithm>
#include <limits>
#include <utility>

namespace zones {

void add_totals(const ZoneResult& zone, ZoneResult& total)
{
    total.sums.inside += zone.sums.inside;
    total.sums.border += zone.sums.border;
    total.sums.perimeter += zone.sums.perimeter;
    total.sums.dorvel_eighths += zone.sums.dorvel_eighths;
    total.surface_3d += zone.surface_3d;
    total.boundary_pixels += zone.boundary_pixels;
}

void ZoneTotals::grow()
{
    const std::size_t size = slots_.empty() ? 64 : 2 * slots_.size();
    shift_ = 64 - std::countr_zero(size);
    slots_.assign(size, Slot{});
    for (std::size_t index = 0; index < results_.size(); ++index) {
        const std::uint64_t hash = hash_of(std::bit_cast<std::uint64_t>(results_[index].value));
        std::size_t slot = home_of(hash);
        while (slots_[slot].place != 0)
            slot = (slot + 1) & (size - 1);
        slots_[slot] = {tag_of(hash), static_cast<std::uint32_t>(index + 1)};
    }
}

namespace {

// Zones of one piece of the merge: enough to be worth handing out.
constexpr std::size_t zones_per_piece = 16384;

// Most pieces of the merge: the splitting of the values stays small.
constexpr std::size_t most_pieces = 1024;

// Values taken from each thread's sorted zones to split the values into
// pieces, for each piece: enough that no piece comes out far larger than
// the others.
constexpr std::size_t samples_per_piece = 4;

// A zone of one thread's totals: where it lies, by its value.
struct Entry {
    double value = 0.0;
    std::uint32_t totals = 0; // which thread's
    std::uint32_t index = 0;  // in its results
};

bool by_value(const Entry& a, const Entry& b)
{
    return a.value < b.value;
}

// The values that split the sorted zones of all threads into `pieces`
// pieces of about the same size: piece p takes the values from splits[p] up
// to splits[p + 1], the first from the lowest and the last to the highest.
std::vector<double> splits_of(const std::vector<std::vector<Entry>>& sorted, std::size_t pieces)
{
    std::vector<double> samples;
    const std::size_t per_thread = pieces * samples_per_piece;
    for (const std::vector<Entry>& entries : sorted)
        for (std::size_t k = 0; k < per_thread && !entries.empty(); ++k)
            samples.push_back(entries[k * entries.size() / per_thread].value);
    std::sort(samples.begin(), samples.end());
    std::vector<double> splits(pieces + 1);
    splits.front() = -std::numeric_limits<double>::infinity();
    splits.back() = std::numeric_limits<double>::infinity();
    for (std::size_t p = 1; p < pieces; ++p)
        splits[p] = samples[p * samples.size() / pieces];
    return splits;
}

// The sorted entries of one thread that are still to be taken.
struct Run {
    const Entry* next;
    const Entry* end;
};

// The entries of every thread whose values lie from `low` up to `high`: a
// run of each thread's sorted entries that has any.
std::vector<Run> runs_of(const std::vector<std::vector<Entry>>& sorted, double low, double high)
{
    std::vector<Run> runs;
    for (const std::vector<Entry>& thread : sorted) {
        const auto first = std::lower_bound(thread.begin(), thread.end(), Entry{low}, by_value);
        const auto end = std::lower_bound(first, thread.end(), Entry{high}, by_value);
        if (first != end)
            runs.push_back({&*first, &*first + (end - first)});
    }
    return runs;
}

// Calls take(entry) for every entry of `runs` in ascending order of value
// (the entries of one value in any order): the runs merged as they are, a
// thread's entries being sorted already.
template <typename Take>
void in_order(std::vector<Run> runs, const Take& take)
{
    while (!runs.empty()) {
        std::size_t lowest = 0;
        for (std::size_t r = 1; r < runs.size(); ++r)
            if (runs[r].next->value < runs[lowest].next->value)
                lowest = r;
        take(*runs[lowest].next++);
        if (runs[lowest].next == runs[lowest].end) {
            runs[lowest] = runs.back();
            runs.pop_back();
        }
    }
}

} // namespace

std::vector<ZoneResult> merged_in_order(const std::vector<ZoneTotals*>& totals, WorkerTeam& run_team)
{
    std::size_t zones_met = 0;
    for (const ZoneTotals* thread : totals)
        zones_met += thread->results_.size();
    const TeamFor team_for(&run_team, zones_met);
    WorkerTeam& team = *team_for;
    // Each thread's zones in ascending order of value, by their places.
    const auto threads = static_cast<int>(totals.size());
    std::vector<std::vector<Entry>> sorted(totals.size());
    team.run(threads, [&](int t, int) {
        const auto& results = totals[static_cast<std::size_t>(t)]->results_;
        std::vector<Entry>& entries = sorted[static_cast<std::size_t>(t)];
        entries.resize(results.size());
        for (std::size_t k = 0; k < results.size(); ++k)
            entries[k] = {results[k].value, static_cast<std::uint32_t>(t), static_cast<std::uint32_t>(k)};
        // Zones numbered in scan order are met in the order of their values:
        // their entries are sorted already.
        if (!std::is_sorted(entries.begin(), entries.end(), by_value))
            std::sort(entries.begin(), entries.end(), by_value);
        totals[static_cast<std::size_t>(t)]->slots_ = {}; // no look-up from here on
    });
    std::size_t all_entries = 0;
    for (const std::vector<Entry>& entries : sorted)
        all_entries += entries.size();

    // Pieces of values, each merged on its own: the zones of its values
    // counted, then added up in their place of the result, the threads'
    // runs of entries merged in order both times.
    const std::size_t pieces = std::clamp<std::size_t>(all_entries / zones_per_piece, 1, most_pieces);
    const std::vector<double> splits = splits_of(sorted, pieces);
    std::vector<std::vector<Run>> runs_in(pieces);
    std::vector<std::size_t> first_zone(pieces + 1, 0);
    team.run(static_cast<int>(pieces), [&](int p, int) {
        const auto piece = static_cast<std::size_t>(p);
        runs_in[piece] = runs_of(sorted, splits[piece], splits[piece + 1]);
        std::size_t zones = 0;
        const Entry* last = nullptr;
        in_order(runs_in[piece], [&](const Entry& entry) {
            zones += last == nullptr || entry.value != last->value ? 1U : 0U;
            last = &entry;
        });
        first_zone[piece + 1] = zones;
    });
    for (std::size_t p = 0; p < pieces; ++p)
        first_zone[p + 1] += first_zone[p];
    std::vector<ZoneResult> merged;
    resize_on(team, merged, first_zone.back());
    team.run(static_cast<int>(pieces), [&](int p, int) {
        const auto piece = static_cast<std::size_t>(p);
        std::size_t next = first_zone[piece];
        const Entry* last = nullptr;
        in_order(runs_in[piece], [&](const Entry& entry) {
            ZoneResult& from = totals[entry.totals]->results_[entry.index];
            if (last == nullptr || entry.value != last->value)
                merged[next++] = std::move(from);
            else
                add_totals(from, merged[next - 1]);
            last = &entry;
        });
        for (std::size_t zone = first_zone[piece]; zone < next; ++zone)
            merged[zone].sums.surface_3d = merged[zone].surface_3d.value();
    });
    return merged;
}

} // namespace zones
