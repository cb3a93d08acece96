// The totals of the zones of one thread (see zone_totals.h).
#include "zone_totals.h"

#include <algorithm>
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

void ZoneTotals::merge(ZoneTotals&& other)
{
    for (const ZoneResult& zone : other.results_)
        add_totals(zone, of(zone.value));
    other = ZoneTotals{};
}

std::vector<ZoneResult> ZoneTotals::sorted() &&
{
    std::sort(results_.begin(), results_.end(),
              [](const ZoneResult& a, const ZoneResult& b) { return a.value < b.value; });
    for (ZoneResult& zone : results_)
        zone.sums.surface_3d = zone.surface_3d.value();
    return std::move(results_);
}

void ZoneTotals::grow()
{
    const std::size_t size = slots_.empty() ? 64 : 2 * slots_.size();
    shift_ = 64 - std::countr_zero(size);
    slots_.assign(size, Slot{});
    for (std::size_t index = 0; index < results_.size(); ++index) {
        const auto key = std::bit_cast<std::uint64_t>(results_[index].value);
        std::size_t slot = home_of(key);
        while (slots_[slot].key != 0)
            slot = (slot + 1) & (size - 1);
        slots_[slot] = {key, index};
    }
}

} // namespace zones
