// A team of worker threads that share numbered blocks of work.
//
// A block writes its own rows of a grid or its own part of a buffer and
// nothing else; the console, the stops of a run and every sum whose result
// depends on its order stay on the calling thread, so the results are the
// same with one thread as with many.
//
// What callers rely on:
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
// - size() may be read from any thread; the destructor runs when no work is
//   handed out (after the last finish()).
// - set_worker_count() is called before the teams it is meant for are made,
//   never while another thread calls worker_count().
#ifndef ORVANTIS_WORKERS_H
#define ORVANTIS_WORKERS_H

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <functional>
#include <mutex>
#include <system_error>
#include <thread>
#include <vector>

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
        }
        wake_.notify_all();
        for (std::thread& worker : workers_)
            worker.join();
    }

    WorkerTeam(const WorkerTeam&) = delete;
    WorkerTeam& operator=(const WorkerTeam&) = delete;

    // Threads of the team, the calling thread included.
    int size() const { return static_cast<int>(workers_.size()) + 1; }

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
        if (busy_ > 0)
            wake_.notify_all();
    }

    // Takes part in the work handed out last, calling between() after each
    // block that this thread runs, and returns when every block is done. A
    // team of one runs the blocks in order.
    template <typename Between>
    void finish(const Between& between)
    {
        for (int block = next_.fetch_add(1); block < blocks_; block = next_.fetch_add(1)) {
            job_(block, 0);
            between();
        }
        std::unique_lock<std::mutex> lock(mutex_);
        done_.wait(lock, [this] { return busy_ == 0; });
    }

    void finish()
    {
        finish([] {});
    }

    // start() and finish() at once, with the calling thread's between().
    template <typename Work, typename Between>
    void run(int blocks, const Work& work, const Between& between)
    {
        start(blocks, [&work](int block, int slot) { work(block, slot); });
        finish(between);
    }

    template <typename Work>
    void run(int blocks, const Work& work)
    {
        run(blocks, work, [] {});
    }

private:
    void serve(int slot)
    {
        unsigned seen = 0;
        std::unique_lock<std::mutex> lock(mutex_);
        for (;;) {
            wake_.wait(lock, [&] { return stopping_ || generation_ != seen; });
            if (stopping_)
                return;
            seen = generation_;
            const int blocks = blocks_;
            lock.unlock();
            for (int block = next_.fetch_add(1); block < blocks; block = next_.fetch_add(1))
                job_(block, slot);
            lock.lock();
            if (--busy_ == 0)
                done_.notify_one();
        }
    }

    std::vector<std::thread> workers_;
    std::mutex mutex_;
    std::condition_variable wake_;
    std::condition_variable done_;
    std::function<void(int, int)> job_;
    int blocks_ = 0;
    std::atomic<int> next_{0};
    std::size_t busy_ = 0;
    unsigned generation_ = 0;
    bool stopping_ = false;
};

#endif
