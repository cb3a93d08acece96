// Work over many zones shared out among the threads of a team: results
// made, sorted and formatted in pieces, and vectors of them made in place.
// Each piece writes its own items alone, so the results are the same for
// every size of the team.
#ifndef ORVANTIS_SHARED_WORK_H
#define ORVANTIS_SHARED_WORK_H

#include "WORKERS.h"
#include "large_pages.h"
#include "platform.h"

#include <algorithm>
#include <cstddef>
#include <memory>
#include <vector>

// Items of one piece of work: enough to be worth handing out.
inline constexpr std::size_t items_per_piece = 4096;

// Threads for work over `items` items: one when they make a single piece,
// so that few zones start no thread.
inline int team_size_for(std::size_t items)
{
    return items > items_per_piece ? worker_count() : 1;
}

// The team for work over `items` items: `given`, a run's team whose threads
// are started, else one made for them; the calling thread alone for a single
// piece, as waking a run's sleeping threads for it takes longer than the work.
class TeamFor {
public:
    TeamFor(WorkerTeam* given, std::size_t items)
        : own_(given != nullptr && team_size_for(items) > 1 ? nullptr
                                                            : std::make_unique<WorkerTeam>(team_size_for(items))),
          team_(own_ != nullptr ? *own_ : *given)
    {
    }

    WorkerTeam& operator*() const { return team_; }

private:
    std::unique_ptr<WorkerTeam> own_;
    WorkerTeam& team_;
};

// The pieces of `items` items.
inline std::size_t pieces_of(std::size_t items)
{
    return (items + items_per_piece - 1) / items_per_piece;
}

// Calls work(piece, first, end) for each piece of `items` items, on the
// team, and between() on the calling thread after each piece it works.
template <typename Work, typename Between>
void in_pieces(WorkerTeam& team, std::size_t items, const Work& work, const Between& between)
{
    team.run(
        static_cast<int>(pieces_of(items)),
        [&](int piece, int) {
            const std::size_t first = static_cast<std::size_t>(piece) * items_per_piece;
            work(static_cast<std::size_t>(piece), first, std::min(items, first + items_per_piece));
        },
        between);
}

template <typename Work>
void in_pieces(WorkerTeam& team, std::size_t items, const Work& work)
{
    in_pieces(team, items, work, [] {});
}

// Maps the pages of [data, data + bytes), memory just allocated, on the
// team's threads together (platform::map_pages), in large pages where the
// system gives them (`pages`): hundreds of MiB of small pages take as long
// to unmap.
inline void map_pages_on(WorkerTeam& team, void* data, std::size_t bytes, Pages pages = Pages::large)
{
    const auto parts = static_cast<std::size_t>(team.size());
    char* const start = static_cast<char*>(data);
    if (pages == Pages::large)
        platform::use_large_pages(data, bytes);
    team.run(team.size(), [&](int part, int) {
        const auto k = static_cast<std::size_t>(part);
        platform::map_pages(start + bytes * k / parts, bytes * (k + 1) / parts - bytes * k / parts);
    });
}

// Resizes `values` to `count` elements, the pages of their new memory mapped
// on the team's threads first.
template <typename T>
void resize_on(WorkerTeam& team, std::vector<T>& values, std::size_t count)
{
    if (count > values.size()) {
        values.reserve(count);
        map_pages_on(team, values.data() + values.size(), (count - values.size()) * sizeof(T));
    }
    values.resize(count);
}

#endif
