// LIB/WORKERS: every block of work done once, by teams of any size, and the
// number of threads a run takes; task groups that nest, fail and end cleanly.
#include "WORKERS.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <map>
#include <mutex>
#include <stdexcept>
#include <string>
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

// Tasks that wait for groups of their own, more of them at once than the
// team has threads: only a wait that runs queued tasks gets through.
TEST(TaskGroups, NestedWaitsFromWorkersRunEveryTask)
{
    for (const int size : {1, 2, 4, 16}) {
        WorkerTeam team(size);
        std::atomic<int> leaves{0};
        std::function<void(int)> spread = [&](int depth) {
            if (depth == 0) {
                leaves.fetch_add(1);
                return;
            }
            TaskGroup children(team);
            for (int k = 0; k < 4; ++k)
                children.run([&spread, depth] { spread(depth - 1); });
            children.wait();
        };
        TaskGroup top(team);
        for (int k = 0; k < 8; ++k)
            top.run([&spread] { spread(3); });
        top.wait();
        EXPECT_EQ(leaves.load(), 8 * 4 * 4 * 4) << "team " << size;
    }
}

// The first task in the order of run() that threw is the one wait()
// rethrows, whichever ended first; the others still run, and the group
// can be used again.
TEST(TaskGroups, WaitRethrowsTheFirstFailureInOrderAfterEveryTask)
{
    for (const int size : {1, 3, 16}) {
        WorkerTeam team(size);
        TaskGroup group(team);
        std::atomic<int> ran{0};
        for (int k = 0; k < 100; ++k)
            group.run([&ran, k] {
                // The later failure ends first where threads run side by side.
                if (k == 30) {
                    std::this_thread::sleep_for(std::chrono::milliseconds(20));
                    throw std::runtime_error("task 30");
                }
                if (k == 70)
                    throw std::runtime_error("task 70");
                ran.fetch_add(1);
            });
        try {
            group.wait();
            ADD_FAILURE() << "no exception, team " << size;
        } catch (const std::runtime_error& error) {
            EXPECT_STREQ(error.what(), "task 30") << "team " << size;
        }
        EXPECT_EQ(ran.load(), 98);
        EXPECT_FALSE(group.failed());
        group.run([&ran] { ran.fetch_add(1); });
        EXPECT_NO_THROW(group.wait());
        EXPECT_EQ(ran.load(), 99);
    }
}

// Groups of several threads at once on one team, each told apart by its
// slot; a group that ends without wait() waits for its tasks first.
TEST(TaskGroups, GroupsOfSeveralThreadsShareTheTeamAndEndAfterTheirTasks)
{
    WorkerTeam team(4);
    std::mutex seen_lock;
    std::map<std::thread::id, int> slot_of_thread;
    bool slots_consistent = true;
    std::vector<std::atomic<int>> done(3 * 50);
    std::vector<std::thread> owners;
    for (int owner = 0; owner < 3; ++owner)
        owners.emplace_back([&, owner] {
            {
                TaskGroup group(team);
                for (int k = 0; k < 50; ++k)
                    group.run([&, owner, k] {
                        std::this_thread::sleep_for(std::chrono::microseconds(200));
                        {
                            const std::lock_guard<std::mutex> lock(seen_lock);
                            const auto [at, added] = slot_of_thread.emplace(std::this_thread::get_id(), team.slot());
                            slots_consistent = slots_consistent && at->second == team.slot() && team.slot() >= 0
                                            && team.slot() < team.size();
                        }
                        done[static_cast<std::size_t>(owner * 50 + k)].store(1);
                    });
            } // no wait(): the group's end waits
            for (int k = 0; k < 50; ++k)
                EXPECT_EQ(done[static_cast<std::size_t>(owner * 50 + k)].load(), 1);
        });
    for (std::thread& owner : owners)
        owner.join();
    EXPECT_TRUE(slots_consistent);
    // A worker's slot is its own: no two threads share one but 0, the slot of the owners.
    std::map<int, int> threads_of_slot;
    for (const auto& [thread, slot] : slot_of_thread)
        ++threads_of_slot[slot];
    for (const auto& [slot, threads] : threads_of_slot) {
        if (slot != 0) {
            EXPECT_EQ(threads, 1) << "slot " << slot;
        }
    }
}

// wait_until() returns as soon as what a task set holds, with tasks still
// to run; a team of one runs tasks in the order of run().
TEST(TaskGroups, WaitUntilReturnsWhenReadyAndTeamOfOneKeepsTheOrder)
{
    WorkerTeam team(1);
    TaskGroup group(team);
    std::vector<int> order;
    bool third_done = false;
    for (int k = 0; k < 6; ++k)
        group.run([&, k] {
            order.push_back(k);
            if (k == 2)
                third_done = true;
        });
    EXPECT_TRUE(group.wait_until([&] { return third_done; }));
    EXPECT_EQ(order, (std::vector<int>{0, 1, 2}));
    EXPECT_FALSE(group.wait_until([] { return false; }));
    EXPECT_EQ(order, (std::vector<int>{0, 1, 2, 3, 4, 5}));
}

// A thread waiting for a brief group runs the brief tasks queued, of any
// group, before the others, and none of the others: a task of another group
// queued first still waits for its own group's wait. Waiting for a group of
// any kind runs the brief tasks first too, then a task queued to run first.
TEST(TaskGroups, BriefGroupsRunFirstAndTheirWaitRunsNothingElse)
{
    WorkerTeam team(1);
    std::vector<std::string> order;
    TaskGroup other(team);
    other.run([&] { order.push_back("other"); });
    TaskGroup brief(team, TaskGroup::Kind::brief);
    TaskGroup second_brief(team, TaskGroup::Kind::brief);
    brief.run([&] { order.push_back("brief 0"); });
    second_brief.run([&] { order.push_back("second brief"); });
    brief.run([&] { order.push_back("brief 1"); });
    brief.wait();
    EXPECT_EQ(order, (std::vector<std::string>{"brief 0", "second brief", "brief 1"}));
    second_brief.run([&] { order.push_back("late brief"); });
    other.run_first([&] { order.push_back("other first"); });
    other.wait();
    EXPECT_EQ(order, (std::vector<std::string>{"brief 0", "second brief", "brief 1", "late brief", "other first",
                                               "other"}));
    second_brief.wait();
}

// On a team of several threads, a brief group's waits from workers inside
// long tasks of another group still see every task of theirs done.
TEST(TaskGroups, BriefWaitsInsideLongTasksEndWithTheirTasks)
{
    for (const int size : {2, 4, 16}) {
        WorkerTeam team(size);
        std::atomic<int> leaves{0};
        TaskGroup top(team);
        for (int k = 0; k < 12; ++k)
            top.run([&] {
                for (int step = 0; step < 5; ++step) {
                    TaskGroup ranges(team, TaskGroup::Kind::brief);
                    std::atomic<int> done{0};
                    for (int r = 0; r < 6; ++r)
                        ranges.run([&] { done.fetch_add(1); });
                    ranges.wait();
                    EXPECT_EQ(done.load(), 6);
                    leaves.fetch_add(done.load());
                }
            });
        top.wait();
        EXPECT_EQ(leaves.load(), 12 * 5 * 6) << "team " << size;
    }
}

// Tasks handed out together run once each, in their order on a team of one.
TEST(TaskGroups, TasksHandedOutTogetherRunOnceEach)
{
    for (const int size : {1, 3, 16}) {
        WorkerTeam team(size);
        std::vector<std::atomic<int>> runs(100);
        std::vector<int> order;
        std::mutex order_mutex;
        const auto task = [&](int k) {
            runs[static_cast<std::size_t>(k)].fetch_add(1);
            const std::lock_guard<std::mutex> lock(order_mutex);
            order.push_back(k);
        };
        TaskGroup group(team);
        group.run_each(100, task);
        group.wait();
        for (int k = 0; k < 100; ++k)
            EXPECT_EQ(runs[static_cast<std::size_t>(k)].load(), 1) << "team " << size << ", task " << k;
        if (size == 1) {
            for (int k = 0; k < 100; ++k)
                EXPECT_EQ(order[static_cast<std::size_t>(k)], k);
        }
    }
}

} // namespace
