// A team of worker threads that share work, in two forms:
// - a job: numbered blocks handed out by start() and waited for by finish()
//   (or both by run()), one job at a time, the calling thread taking part;
// - task groups: any number of groups at once, each a set of tasks that
//   run() queues on the team and wait() waits for, the waiting thread
//   running queued tasks (of any group) in the meantime, so that a task may
//   itself wait for a group of its own from a worker thread.
//
// A block or a task writes its own rows of a grid or its own part of a
// buffer and nothing else; the console, the stops of a run and every sum
// whose result depends on its order stay on one thread, so the results are
// the same with one thread as with many.
//
// What callers of a job rely on:
// - Work must not throw. An exception that leaves a block on a worker thread
//   ends the program (std::terminate); one that leaves a block on the thread
//   in finish() leaves finish() while the workers may still run blocks that
//   use the work and what it refers to. A block that can fail records its
//   failure (in its own slot or an atomic) and the caller acts on it after
//   finish(), on its own thread.
// - One thread at a time hands a team work: start() and the finish() that
//   follows it may come from different threads (a read-ahead started by one
//   worker of another team and finished by another), as long as the finish()
//   comes after start() has returned and no other call on the team is under
//   way. Slot 0 and between() belong to the thread in finish(). Work never
//   calls start(), finish() or run() on its own team (it would wait for
//   itself); it may use another team.
// - A job takes every worker: each comes to it once it has ended the task
//   it runs (it runs the job before queued tasks). So no job is started
//   from a task of the team, nor while a task waits for the thread that
//   starts it.
//
// What callers of task groups rely on:
// - TaskGroup::run() may be called from any thread, several at once, its
//   own tasks included (a task handing out the work that its end makes
//   possible); wait() and wait_until() by one thread at a time, a worker of
//   the team included. Different groups are used by any threads at once.
// - A task that throws does not stop the others: its group keeps the
//   exception of the first task that threw in the order of run(), and
//   wait() rethrows it once every task of the group is done. failed() tells
//   tasks still to come that they may give up.
// - A thread waiting for a group runs other queued tasks, of this group or
//   another one: scratch that a task keeps by slot() is not kept across a
//   wait() of its own. A team of one runs every task on the waiting thread,
//   in the order of run(), brief groups' tasks (below) and those of
//   run_first() going before the others.
// - The destructor of a group waits for its tasks (dropping their
//   exception): nothing a task uses is freed under it.
// - A group made `brief` holds short tasks that wait for nothing (the
//   ranges of a read that a task waits for): the team runs them before any
//   other queued task, and a thread waiting for such a group runs brief
//   tasks alone, so that it goes on as soon as its group is done instead of
//   inside a long task of another group.
// - slot() tells the threads of the team apart in a task: 1 to size() - 1
//   on the workers, 0 on any other thread, so only one thread outside the
//   team at a time runs tasks whose scratch goes by slot.
//
// Both:
// - size() may be read from any thread; the destructor runs when no work is
//   handed out (after the last finish(), every group done).
// - set_worker_count() is called before the teams it is meant for are made,
//   never while another thread calls worker_count().
#ifndef ORVANTIS_WORKERS_H
#define ORVANTIS_WORKERS_H

#include "platform.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <exception>
#include <functional>
#include <mutex>
#include <system_error>
#include <thread>
#include <vector>

#if defined(_M_IX86) || defined(_M_X64)
#include <intrin.h>
#endif

// Threads to use, the calling thread included; 0 (the default) for one per
// processor that the run may use (its CPU affinity).
void set_worker_count(int count);

// The threads a team takes: the count set, else one per processor that the
// run may use (at most 256).
int worker_count();

// Rows of a per-pixel pass in one block of work for rows of `columns`
// pixels: about 16384 pixels, enough to be worth handing out, few enough
// that a grid of a few hundred rows is still shared out.
int rows_per_block(int columns);

class TaskGroup;

class WorkerTeam {
public:
    // A team of `size` threads in all: the calling thread and size - 1
    // workers. A worker that the system refuses leaves a smaller team.
    explicit WorkerTeam(int size)
    {
        for (int k = 1; k < size; ++k) {
            try {
                workers_.emplace_back([this, k] { serve(k); });
            } catch (const std::system_error&) {
                break;
            }
        }
    }

    ~WorkerTeam()
    {
        {
            const std::lock_guard<std::mutex> lock(mutex_);
            stopping_ = true;
            changed();
        }
        wake_.notify_all();
        for (std::thread& worker : workers_)
            worker.join();
    }

    WorkerTeam(const WorkerTeam&) = delete;
    WorkerTeam& operator=(const WorkerTeam&) = delete;

    // Threads of the team, the calling thread included.
    int size() const { return static_cast<int>(workers_.size()) + 1; }

    // The slot of the calling thread in this team: its worker's number,
    // or 0 for a thread that is not one of its workers.
    int slot() const { return current_team == this ? current_slot : 0; }

    // Hands work(block, slot) for every block from 0 to blocks - 1 to the
    // workers, in ascending order to the next free one, and returns at once;
    // `slot` (0 to size() - 1) tells the threads apart, 0 being the calling
    // thread. The work and everything it uses must stay until finish().
    void start(int blocks, std::function<void(int, int)> work)
    {
        const std::lock_guard<std::mutex> lock(mutex_);
        job_ = std::move(work);
        blocks_ = blocks;
        next_.store(0);
        busy_ = workers_.size();
        ++generation_;
        changed();
        if (busy_ > 0)
            wake_.notify_all();
    }

    // Takes part in the work handed out last, calling between() after each
    // block that this thread runs, and returns when every block is done. A
    // team of one runs the blocks in order.
    template <typename Between>
    void finish(const Between& between)
    {
        while (run_next_block())
            between();
        std::unique_lock<std::mutex> lock(mutex_);
        done_.wait(lock, [this] { return busy_ == 0; });
    }

    void finish()
    {
        finish([] {});
    }

    // Runs on the calling thread the next block of the work handed out
    // last, as finish() would; false when every block is taken.
    bool run_next_block()
    {
        if (next_.load(std::memory_order_relaxed) >= blocks_)
            return false;
        const int block = next_.fetch_add(1);
        if (block >= blocks_)
            return false;
        job_(block, 0);
        return true;
    }

    // start() and finish() at once, with the calling thread's between().
    template <typename Work, typename Between>
    void run(int blocks, const Work& work, const Between& between)
    {
        // A single block is the calling thread's: waking every worker and
        // waiting for each to see the job would take longer than most such
        // blocks (the checks of a run of one zone) take to run.
        if (blocks <= 1) {
            for (int block = 0; block < blocks; ++block) {
                work(block, 0);
                between();
            }
            return;
        }
        start(blocks, [&work](int block, int slot) { work(block, slot); });
        finish(between);
    }

    template <typename Work>
    void run(int blocks, const Work& work)
    {
        run(blocks, work, [] {});
    }

private:
    friend class TaskGroup;

    struct Task {
        std::function<void()> work;
        TaskGroup* group = nullptr;
        std::uint64_t order = 0; // in the order of its group's run()
    };

    void serve(int slot)
    {
        platform::settle_thread_heap();
        current_team = this;
        current_slot = slot;
        unsigned seen = 0;
        std::unique_lock<std::mutex> lock(mutex_);
        for (;;) {
            const auto ready = [&] { return stopping_ || generation_ != seen || has_tasks(); };
            if (!ready())
                spin_a_moment(lock);
            ++sleeping_workers_;
            wake_.wait(lock, ready);
            --sleeping_workers_;
            if (stopping_)
                return;
            if (generation_ != seen) {
                seen = generation_;
                const int blocks = blocks_;
                lock.unlock();
                for (int block = next_.fetch_add(1); block < blocks; block = next_.fetch_add(1))
                    job_(block, slot);
                lock.lock();
                if (--busy_ == 0)
                    done_.notify_one();
                continue;
            }
            run_next_task(lock);
        }
    }

    // Queues work(0) to work(count - 1) as tasks of `group`, under one
    // taking of the lock, after the tasks queued or (`first`) before them;
    // under no lock.
    template <typename Work>
    void queue(TaskGroup& group, int count, const Work& work, bool first = false);

    // Wakes threads for `count` tasks queued of `group`, under the lock:
    // sleeping workers first, then threads waiting for a group that may run
    // them. Returns the workers to wake once the lock is left.
    int wake_for(const TaskGroup& group, int count);

    bool has_tasks() const { return !tasks_.empty() || !brief_tasks_.empty(); }

    // Under the lock: tasks queued or ended, a job or the end handed out.
    void changed() { changes_.store(changes_.load(std::memory_order_relaxed) + 1, std::memory_order_release); }

    // Before a thread sleeps (`lock` held): looks for a change for a few
    // microseconds without the lock. Work handed out that soon is taken up
    // without the system's sleep and wake-up, which take tens of
    // microseconds, as long as a short task. True when something changed.
    bool spin_a_moment(std::unique_lock<std::mutex>& lock)
    {
        const std::uint64_t seen = changes_.load(std::memory_order_relaxed);
        lock.unlock();
        const auto until = std::chrono::steady_clock::now() + std::chrono::microseconds(20);
        bool changed_meanwhile = false;
        while (!changed_meanwhile && std::chrono::steady_clock::now() < until)
            for (int k = 0; k < 32 && !changed_meanwhile; ++k) {
                pause();
                changed_meanwhile = changes_.load(std::memory_order_acquire) != seen;
            }
        lock.lock();
        return changed_meanwhile || changes_.load(std::memory_order_relaxed) != seen;
    }

    static void pause()
    {
#if defined(__i386__) || defined(__x86_64__)
        __builtin_ia32_pause();
#elif defined(_M_IX86) || defined(_M_X64)
        _mm_pause();
#else
        std::this_thread::yield();
#endif
    }

    // Runs the first queued task, a brief one first, unlocking `lock` (held,
    // tasks queued; brief ones when `brief_only`) while it runs; defined after TaskGroup.
    void run_next_task(std::unique_lock<std::mutex>& lock, bool brief_only = false);

    // Helps with the queued tasks until ready() (read under the lock) holds
    // or `group` has no task left; returns ready().
    template <typename Ready>
    bool help_until(TaskGroup& group, const Ready& ready);

    inline static thread_local const WorkerTeam* current_team = nullptr;
    inline static thread_local int current_slot = 0;

    std::vector<std::thread> workers_;
    std::mutex mutex_;
    std::condition_variable wake_;   // workers: a job or a task to run, or the end
    std::condition_variable done_;   // finish(): every worker is through the job
    std::function<void(int, int)> job_;
    int blocks_ = 0;
    std::atomic<int> next_{0};
    std::size_t busy_ = 0;
    unsigned generation_ = 0;
    bool stopping_ = false;
    std::deque<Task> tasks_;
    std::deque<Task> brief_tasks_; // of brief groups, run first
    // Threads that sleep waiting: workers for work, groups' waiters for a
    // task of theirs to end or one to run. A task queued wakes one of them,
    // a task ended its own group's waiter alone.
    int sleeping_workers_ = 0;
    std::vector<TaskGroup*> waiting_groups_;
    std::atomic<std::uint64_t> changes_{0}; // changed(): what a spinning thread looks for
};

// A set of tasks run on a team, waited for together (see the head).
class TaskGroup {
public:
    enum class Kind { any, brief };

    explicit TaskGroup(WorkerTeam& team, Kind kind = Kind::any) : team_(team), brief_(kind == Kind::brief) {}

    ~TaskGroup()
    {
        team_.help_until(*this, [] { return false; });
    }

    TaskGroup(const TaskGroup&) = delete;
    TaskGroup& operator=(const TaskGroup&) = delete;

    WorkerTeam& team() const { return team_; }

    // Queues task() on the team. Everything it uses must stay until wait()
    // or the group's end.
    void run(std::function<void()> task)
    {
        team_.queue(*this, 1, [&task](int) { return std::move(task); });
    }

    // Queues task() before the tasks queued of groups that are not brief:
    // for work that others wait for, such as the next read of a file read
    // in order. On a team of one it runs before them too.
    void run_first(std::function<void()> task)
    {
        team_.queue(*this, 1, [&task](int) { return std::move(task); }, true);
    }

    // Queues task(0) to task(count - 1), as run() of each in that order
    // would (or, `first`, as run_first() of them would, in that order ahead
    // of the others), handing them to the team at once. `task` must stay
    // until wait() or the group's end.
    template <typename Task>
    void run_each(int count, const Task& task, bool first = false)
    {
        team_.queue(
            *this, count, [&task](int k) { return std::function<void()>([&task, k] { task(k); }); }, first);
    }

    // Runs queued tasks until every task of the group is done, then
    // rethrows the exception of the first one (in the order of run()) that
    // threw, once: the group may be used again after.
    void wait()
    {
        team_.help_until(*this, [] { return false; });
        std::exception_ptr error;
        {
            const std::lock_guard<std::mutex> lock(team_.mutex_);
            std::swap(error, error_);
            failed_.store(false, std::memory_order_relaxed);
        }
        if (error)
            std::rethrow_exception(error);
    }

    // Runs queued tasks until ready() holds or every task of the group is
    // done, and returns ready(). ready() is called under the team's lock:
    // it reads what the tasks of the group set before they end, and takes
    // no lock of its own.
    template <typename Ready>
    bool wait_until(const Ready& ready)
    {
        return team_.help_until(*this, ready);
    }

    // Whether a task of the group has thrown (since the last wait()).
    bool failed() const { return failed_.load(std::memory_order_relaxed); }

private:
    friend class WorkerTeam;

    // A task of the group has ended, under the team's lock.
    void task_done(std::uint64_t order, std::exception_ptr error)
    {
        if (error && (!error_ || order < error_order_)) {
            error_ = std::move(error);
            error_order_ = order;
            failed_.store(true, std::memory_order_relaxed);
        }
        --pending_;
    }

    WorkerTeam& team_;
    const bool brief_;
    std::condition_variable signal_; // to the thread waiting for the group, asleep when waiting_
    bool waiting_ = false;
    // Under the team's lock:
    std::size_t pending_ = 0;    // tasks queued or running
    std::uint64_t queued_ = 0;   // tasks ever queued: the order of the next
    std::exception_ptr error_;   // of the first task in order that threw
    std::uint64_t error_order_ = 0;
    std::atomic<bool> failed_{false};
};

template <typename Work>
void WorkerTeam::queue(TaskGroup& group, int count, const Work& work, bool first)
{
    if (count <= 0)
        return;
    int workers_to_wake = 0;
    {
        const std::lock_guard<std::mutex> lock(mutex_);
        std::deque<Task>& queue = group.brief_ ? brief_tasks_ : tasks_;
        const std::uint64_t order = group.queued_;
        group.queued_ += static_cast<std::uint64_t>(count);
        for (int k = 0; k < count; ++k) {
            if (first)
                queue.push_front({work(count - 1 - k), &group, order + static_cast<std::uint64_t>(count - 1 - k)});
            else
                queue.push_back({work(k), &group, order + static_cast<std::uint64_t>(k)});
        }
        group.pending_ += static_cast<std::size_t>(count);
        changed();
        workers_to_wake = wake_for(group, count);
    }
    for (int k = 0; k < workers_to_wake; ++k)
        wake_.notify_one();
}

inline int WorkerTeam::wake_for(const TaskGroup& group, int count)
{
    const int workers = std::min(count, sleeping_workers_);
    // Waiting threads that may run those that no sleeping worker takes.
    int left = count - workers;
    for (TaskGroup* const waiting : waiting_groups_) {
        if (left == 0)
            break;
        if (group.brief_ || !waiting->brief_) {
            waiting->signal_.notify_one();
            --left;
        }
    }
    return workers;
}

inline void WorkerTeam::run_next_task(std::unique_lock<std::mutex>& lock, bool brief_only)
{
    std::deque<Task>& queue = brief_only || !brief_tasks_.empty() ? brief_tasks_ : tasks_;
    Task task = std::move(queue.front());
    queue.pop_front();
    lock.unlock();
    std::exception_ptr error;
    try {
        task.work();
    } catch (...) {
        error = std::current_exception();
    }
    task.work = nullptr; // what it holds goes before the group may end
    lock.lock();
    task.group->task_done(task.order, std::move(error));
    changed();
    if (task.group->waiting_)
        task.group->signal_.notify_one();
}

template <typename Ready>
bool WorkerTeam::help_until(TaskGroup& group, const Ready& ready)
{
    std::unique_lock<std::mutex> lock(mutex_);
    bool spun = false; // since the last task run here: a waiter spins once before each sleep
    for (;;) {
        if (ready())
            return true;
        if (group.pending_ == 0)
            return false;
        if (!brief_tasks_.empty() || (!group.brief_ && !tasks_.empty())) {
            run_next_task(lock, group.brief_);
            spun = false;
            continue;
        }
        if (!spun) {
            spun = true;
            if (spin_a_moment(lock))
                continue;
        }
        group.waiting_ = true;
        waiting_groups_.push_back(&group);
        group.signal_.wait(lock);
        waiting_groups_.erase(std::find(waiting_groups_.begin(), waiting_groups_.end(), &group));
        group.waiting_ = false;
    }
}

#endif
