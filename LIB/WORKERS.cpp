// Worker threads (see WORKERS.h).
#include "WORKERS.h"

#include "platform.h"

#include <algorithm>

namespace {

int chosen_workers = 0; // set_worker_count; 0 for one per processor the run may use

} // namespace

void set_worker_count(int count)
{
    chosen_workers = std::max(count, 0);
}

int worker_count()
{
    if (chosen_workers > 0)
        return chosen_workers;
    // Threads beyond the processors the run may use would only wait for one another.
    return std::min(platform::usable_processors(), 256);
}

int rows_per_block(int columns)
{
    return std::clamp(16384 / std::max(columns, 1), 1, 100);
}
