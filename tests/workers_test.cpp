// LIB/WORKERS: every block of work done once, by teams of any size, and the
// number of threads a run takes.
#include "WORKERS.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

namespace {

// Checks that a WorkerTeam hands out each block number from 0 up exactly once, and that the worker
// count follows its setting. Blocks may run on several threads at once, so what they share is
// atomic, unless only the calling thread touches it. The results are read as soon as run()
// returns, which relies on all blocks being finished by then.
TEST(Workers, EveryBlockRunsOnceOnSomeThreadOfTheTeam)
{
    for (const int size : {1, 2, 5, 16}) {
        WorkerTeam team(size);
        ASSERT_GE(team.size(), 1);
        // A team may be smaller than asked for, so the slots below are checked against
        // team.size(), not size.
        ASSERT_LE(team.size(), size);
        // The same team, job after job: each job sees only its own blocks.
        for (const int blocks : {0, 1, 7, 1000}) {
            // The counters start at zero; with 0 blocks the vector is empty and the job must not
            // be called at all.
            std::vector<std::atomic<int>> runs(static_cast<std::size_t>(blocks));
            std::atomic<bool> slot_in_range{true};
            team.run(blocks, [&](int block, int slot) {
                runs[static_cast<std::size_t>(block)].fetch_add(1);
                if (slot < 0 || slot >= team.size())
                    slot_in_range = false;
            });
            for (int block = 0; block < blocks; ++block)
                EXPECT_EQ(runs[static_cast<std::size_t>(block)].load(), 1) << "team " << size << ", block " << block;
            EXPECT_TRUE(slot_in_range);
        }
    }
}

TEST(Workers, CallingThreadRunsBetweenAfterEachOfItsBlocks)
{
    WorkerTeam team(4);
    const std::thread::id caller = std::this_thread::get_id();
    // How many blocks the caller gets depends on scheduling, so the test compares two counts
    // instead of expecting a fixed one.
    std::atomic<int> caller_blocks{0};
    int betweens = 0;
    bool between_on_caller = true;
    team.run(
        200,
        [&](int, int slot) {
            // Slot 0 belongs to the thread that called run().
            if (slot == 0) {
                EXPECT_EQ(std::this_thread::get_id(), caller);
                caller_blocks.fetch_add(1);
            }
        },
        [&] {
            between_on_caller = between_on_caller && std::this_thread::get_id() == caller;
            ++betweens;
        });
    EXPECT_TRUE(between_on_caller);
    EXPECT_EQ(betweens, caller_blocks.load());
}

TEST(Workers, TeamOfOneRunsTheBlocksInOrder)
{
    WorkerTeam team(1);
    // A plain vector is enough here, as a team of one has no second thread to append to it.
    std::vector<int> order;
    team.run(50, [&](int block, int) { order.push_back(block); });
    ASSERT_EQ(order.size(), 50u);
    for (int k = 0; k < 50; ++k)
        EXPECT_EQ(order[static_cast<std::size_t>(k)], k);
}

TEST(Workers, CountSetOrOnePerProcessor)
{
    set_worker_count(3);
    EXPECT_EQ(worker_count(), 3);
    // Zero returns to the automatic count, which also keeps the 3 from reaching later tests in the
    // same process.
    set_worker_count(0);
    const int automatic = worker_count();
    EXPECT_GE(automatic, 1);
    EXPECT_LE(automatic, 256);
    set_worker_count(-4); // taken as 0
    EXPECT_EQ(worker_count(), automatic);
}

} // namespace
