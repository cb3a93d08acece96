// The worker count follows the processors a run may use (its CPU affinity),
// not all of the machine's.
#include "WORKERS.h"
#include "program_run.h"

#include <gtest/gtest.h>

#include <sched.h>

#include <algorithm>
#include <cstddef>
#include <filesystem>
#include <string>
#include <vector>

using test_support::ProgramRun;
using test_support::run_program;
using test_support::ScratchFolder;

namespace {

// The processors this process may use, in ascending order.
std::vector<int> allowed_processors()
{
    // Pid 0 stands for the calling thread. The set is cleared first, and walking it by rising
    // number gives the ascending order that the tests rely on when they take the first processors.
    cpu_set_t set;
    CPU_ZERO(&set);
    EXPECT_EQ(sched_getaffinity(0, sizeof set, &set), 0);
    std::vector<int> processors;
    for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu)
        if (CPU_ISSET(static_cast<std::size_t>(cpu), &set))
            processors.push_back(cpu);
    return processors;
}

// Narrows this process to `processors` while it lives.
class NarrowedAffinity {
public:
    // The old set is saved before the new one is applied, since the destructor can only put back
    // what was read here.
    explicit NarrowedAffinity(const std::vector<int>& processors)
    {
        CPU_ZERO(&saved_);
        sched_getaffinity(0, sizeof saved_, &saved_);
        cpu_set_t narrowed;
        CPU_ZERO(&narrowed);
        for (const int cpu : processors)
            CPU_SET(static_cast<std::size_t>(cpu), &narrowed);
        EXPECT_EQ(sched_setaffinity(0, sizeof narrowed, &narrowed), 0);
    }
    ~NarrowedAffinity() { sched_setaffinity(0, sizeof saved_, &saved_); }
    // A copy would restore the affinity a second time, perhaps in the middle of another narrowing.
    NarrowedAffinity(const NarrowedAffinity&) = delete;
    NarrowedAffinity& operator=(const NarrowedAffinity&) = delete;

private:
    cpu_set_t saved_;
};

} // namespace

TEST(WorkerCount, FollowsTheAffinityOfTheProcess)
{
    // 0 drops any count set by hand, so that worker_count() follows the affinity again.
    set_worker_count(0);
    const std::vector<int> processors = allowed_processors();
    // The expected count stops at 256, however many processors are allowed.
    EXPECT_EQ(worker_count(), std::min(static_cast<int>(processors.size()), 256));
    for (const std::size_t narrowed : {std::size_t{1}, std::size_t{2}}) {
        // A run allowed a single processor cannot test the case of two.
        if (narrowed > processors.size())
            continue;
        // Lives to the end of the loop's body, so the full set is back before the next width is
        // tried.
        const NarrowedAffinity affinity(
            std::vector<int>(processors.begin(), processors.begin() + static_cast<std::ptrdiff_t>(narrowed)));
        EXPECT_EQ(worker_count(), static_cast<int>(narrowed));
        set_worker_count(5); // a count set by hand stands
        EXPECT_EQ(worker_count(), 5);
        // Without this the 5 would still stand in the next round and hide the affinity.
        set_worker_count(0);
    }
}

// Runs the program twice from one folder, once through a script that binds it to one processor and
// once directly, and compares the count it reports on its error stream.
TEST(WorkerCount, ProgramUnderTasksetTakesOneThread)
{
    const std::vector<int> processors = allowed_processors();
    ASSERT_FALSE(processors.empty());
    ScratchFolder folder;
    const std::string first = std::to_string(processors.front());
    const std::string everywhere = "ORVANTIS_SHOW_WORKERS=1; export ORVANTIS_SHOW_WORKERS; ";
    const std::string program = folder.path("taskset.sh").string();
    // The affinity set by taskset is kept across exec, so the program starts already narrowed. The
    // first allowed processor is named because processor 0 may be outside this process's set.
    test_support::write_bytes(program, "#!/bin/sh\nexec taskset -c " + first + " '" + ORVANTIS_GAUGE_PATH + "'\n");
    // The script is run as a program, so it needs the right to execute.
    std::filesystem::permissions(program, std::filesystem::perms::owner_all);

    const ProgramRun narrowed = run_program(folder, "", program, everywhere);
    EXPECT_EQ(narrowed.errors, "orvantis_gauge: 1 worker threads\n");
    const ProgramRun whole = run_program(folder, "", ORVANTIS_GAUGE_PATH, everywhere);
    EXPECT_EQ(whole.errors,
              "orvantis_gauge: " + std::to_string(std::min(static_cast<int>(processors.size()), 256))
                  + " worker threads\n");
    // Without the variable nothing is said.
    EXPECT_EQ(run_program(folder, "").errors, "");
}
