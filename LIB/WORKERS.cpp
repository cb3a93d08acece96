// Worker threads (see WORKERS.h).
#include "WORKERS.h"

#include <algorithm>

namespace {

int chosen_workers = 0; // set_worker_count; 0 for one per hardware thread

} // namespace

void set_worker_count(int count)
{
    chosen_workers = std::max(count, 0);
}

int worker_count()
{
    if (chosen_workers > 0)
        return chosen_workers;
    const unsigned hardware = std::thread::hardware_concurrency();
    return hardware == 0 ? 1 : static_cast<int>(std::min(hardware, 256u));
}

int rows_per_block(int columns)
{
    return std::clamp(16384 / std::max(columns, 1), 1, 100);
}
