// Worker threads (see WORKERS.h).
#include "WORKERS.h"

#include <algorithm>

#if defined(_WIN32)
#include <windows.h>

#include <bit>
#include <cstdint>
#elif defined(__linux__)
#include <sched.h>
#endif

namespace {

int chosen_workers = 0; // set_worker_count; 0 for one per processor the run may use

// Processors this process may run on: its CPU affinity, which `taskset`,
// `start /affinity`, cpusets and job objects narrow, rather than all of the
// machine's. Threads beyond them would only wait for one another.
int usable_processors()
{
#if defined(_WIN32)
    DWORD_PTR process_mask = 0;
    DWORD_PTR system_mask = 0;
    if (GetProcessAffinityMask(GetCurrentProcess(), &process_mask, &system_mask) != 0 && process_mask != 0)
        return std::popcount(static_cast<std::uint64_t>(process_mask));
#elif defined(__linux__)
    cpu_set_t allowed;
    CPU_ZERO(&allowed);
    // A machine of more processors than a cpu_set_t holds fails here and counts them all.
    if (sched_getaffinity(0, sizeof allowed, &allowed) == 0) {
        const int count = CPU_COUNT(&allowed);
        if (count > 0)
            return count;
    }
#endif
    const unsigned hardware = std::thread::hardware_concurrency();
    return hardware == 0 ? 1 : static_cast<int>(std::min(hardware, 1024u));
}

} // namespace

void set_worker_count(int count)
{
    chosen_workers = std::max(count, 0);
}

int worker_count()
{
    if (chosen_workers > 0)
        return chosen_workers;
    return std::min(usable_processors(), 256);
}

int rows_per_block(int columns)
{
    return std::clamp(16384 / std::max(columns, 1), 1, 100);
}
