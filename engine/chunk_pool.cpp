// The chunk pool's threads and its queue.
#include "engine/chunk_pool.h"

#include <algorithm>
#include <atomic>

namespace engine {

namespace {

constexpr unsigned kMaxChunkThreads = 8;  // more gives little: the worker's own part then sets the pace
std::atomic<unsigned> g_chunk_threads{0};  // 0: the default

}  // namespace

ChunkPool::ChunkPool(unsigned threads)
{
    threads = std::max(threads, 1u);
    threads_.reserve(threads);
    for (unsigned i = 0; i < threads; ++i)
        threads_.emplace_back([this] { serve(); });
}

ChunkPool::~ChunkPool()
{
    {
        std::lock_guard guard(lock_);
        stopping_ = true;
    }
    work_.notify_all();
    for (std::thread& thread : threads_)
        thread.join();
}

// The wake-ups are only those someone waits for: at the pace of small
// chunks a signal per job would cost more than packing it.
void ChunkPool::run(ChunkJob& job)
{
    bool wake = false;
    {
        std::lock_guard guard(lock_);
        job.done = false;
        queue_.push_back(&job);
        wake = idle_ > 0;
    }
    if (wake)
        work_.notify_one();
}

void ChunkPool::wait(ChunkJob& job)
{
    if (beforeWait_ && !finished(job))
        beforeWait_();
    std::unique_lock guard(lock_);
    while (!job.done) {
        waiting_ = true;
        finished_.wait(guard);
    }
    waiting_ = false;
}

bool ChunkPool::finished(const ChunkJob& job)
{
    std::lock_guard guard(lock_);
    return job.done;
}

void ChunkPool::serve()
{
    std::unique_lock guard(lock_);
    for (;;) {
        while (!stopping_ && queue_.empty()) {
            ++idle_;
            work_.wait(guard);
            --idle_;
        }
        if (queue_.empty())
            return;  // stopping, and every job handed in has run
        ChunkJob* job = queue_.front();
        queue_.pop_front();
        guard.unlock();
        job->work();
        guard.lock();
        job->done = true;
        if (waiting_)
            finished_.notify_all();
    }
}

unsigned chunk_threads()
{
    if (const unsigned set = g_chunk_threads.load(); set != 0)
        return set;
    return std::clamp(std::thread::hardware_concurrency(), 1u, kMaxChunkThreads);
}

void set_chunk_threads(unsigned threads) { g_chunk_threads = threads; }

bool chunk_threads_set() { return g_chunk_threads.load() != 0; }

}  // namespace engine
