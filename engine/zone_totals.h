// The totals of every zone met by one thread of the analysis: counts, and
// the exact sum of the surfaces, so that the totals of threads merge into the
// same figures whichever rows each thread took. The threads' totals merge in
// ascending order of value on the threads themselves: a million zones are
// too many for one thread to merge and sort while the others wait.
#ifndef ORVANTIS_ZONE_TOTALS_H
#define ORVANTIS_ZONE_TOTALS_H

#include "large_pages.h"
#include "zone_analysis.h"

#include "WORKERS.h"

#include <bit>
#include <cstddef>
#include <cstdint>
#include <new>
#include <utility>
#include <vector>

namespace zones {

// Adds the counts and the exact surface of `zone` to `total`.
void add_totals(const ZoneResult& zone, ZoneResult& total);

// The zones of one thread, in blocks that stay where they are as more come:
// one vector of a hundred thousand zones would copy them all, and write as
// much memory again, each time it doubled. The first block grows as a vector
// does, up to a whole block, so that a few zones take little memory.
class ZoneBlocks {
public:
    std::size_t size() const { return size_; }

    ZoneResult& operator[](std::size_t index) { return blocks_[index / block_zones][index % block_zones]; }
    const ZoneResult& operator[](std::size_t index) const
    {
        return blocks_[index / block_zones][index % block_zones];
    }

    void push_back(ZoneResult&& zone)
    {
        if (blocks_.empty() || blocks_.back().size() == block_zones) {
            blocks_.emplace_back();
            if (blocks_.size() > 1)
                blocks_.back().reserve(block_zones);
        }
        blocks_.back().push_back(std::move(zone));
        ++size_;
    }

private:
    static constexpr std::size_t block_zones = std::size_t{1} << 15; // 3.75 MiB, in large pages

    std::vector<std::vector<ZoneResult, LargePageAllocator<ZoneResult>>> blocks_;
    std::size_t size_ = 0;
};

class ZoneTotals {
public:
    ZoneResult& of(double label)
    {
        if (label != last_label_) {
            last_ = index_of(label);
            last_label_ = label;
        }
        return results_[last_];
    }

    ZoneResult& at(std::size_t index) { return results_[index]; }

    // Brings the slot that the look-up of `label` starts at into the cache.
    void prefetch(double label) const
    {
        if (!slots_.empty())
            __builtin_prefetch(slots_.data() + home_of(hash_of(std::bit_cast<std::uint64_t>(label))));
    }

    // The place of a zone's results, found in a table of open addressing on
    // the bits of its label (NaN is never a label, so equal bits are equal
    // labels), made when new. The table is at most three quarters full: a
    // run looks a zone up only where the row above it is of another zone,
    // and each doubling of a table of MiB is memory written afresh. A slot
    // holds the place alone, with bits of the hash that tell most other
    // labels apart without reading their results: half the memory of one
    // that holds the label too, for the same reads.
    std::size_t index_of(double label)
    {
        if (4 * (results_.size() + 1) > 3 * slots_.size())
            grow();
        const auto key = std::bit_cast<std::uint64_t>(label);
        const std::uint64_t hash = hash_of(key);
        const std::uint32_t tag = tag_of(hash);
        for (std::size_t slot = home_of(hash);; slot = (slot + 1) & (slots_.size() - 1)) {
            Slot& found = slots_[slot];
            if (found.place == 0) {
                if (results_.size() >= most_zones)
                    throw std::bad_alloc();
                found = {tag, static_cast<std::uint32_t>(results_.size() + 1)};
                results_.push_back(ZoneResult{label, AreaSums{}, ExactSum{}});
                return results_.size() - 1;
            }
            if (found.tag == tag && std::bit_cast<std::uint64_t>(results_[found.place - 1].value) == key)
                return found.place - 1;
        }
    }

private:
    friend std::vector<ZoneResult> merged_in_order(const std::vector<ZoneTotals*>& totals, WorkerTeam& team);

    // Zones of one thread: their places fit in 32 bits, as in the merge.
    static constexpr std::size_t most_zones = 0xFFFFFFFEu;

    static std::uint64_t hash_of(std::uint64_t key) { return key * 0x9E3779B97F4A7C15u; }
    // The home slot takes the hash's top bits; its tag the next ones too.
    std::size_t home_of(std::uint64_t hash) const { return static_cast<std::size_t>(hash >> shift_); }
    static std::uint32_t tag_of(std::uint64_t hash) { return static_cast<std::uint32_t>(hash >> 32); }

    void grow();

    struct Slot {
        std::uint32_t tag = 0;   // tag_of the label's hash
        std::uint32_t place = 0; // in results_, counted from 1; 0 when free
    };

    // A thread meets a hundred thousand zones of a million: both grow to
    // tens of MiB.
    ZoneBlocks results_;
    std::vector<Slot, LargePageAllocator<Slot>> slots_;
    int shift_ = 58;
    double last_label_ = 0.0; // never a zone's label
    std::size_t last_ = 0;
};

// The zones of all `totals` with their totals added up, in ascending order
// of value, each surface rounded once; `team` shares out the work. The
// zones are moved out of the totals, whose memory is left for the caller to
// free. The figures are the same however the zones lie in the totals and
// whatever the size of the team.
std::vector<ZoneResult> merged_in_order(const std::vector<ZoneTotals*>& totals, WorkerTeam& team);

struct SpentTotals {
    std::vector<ZoneTotals> threads;
};

} // namespace zones

#endif
