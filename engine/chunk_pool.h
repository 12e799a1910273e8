// A few threads that pack or unpack chunks for the Packer and the Unpacker.
// Every chunk is independent, so they run side by side; the worker that
// hands them in takes them back strictly in the order it gave them, and does
// everything else (length words, encryption, positions, requests) itself.
//
//   Packer --run--> [job queue] --> pool threads --done--> Packer (wait, in order)
//
// The pool threads touch only the job they run and what it points to.
#pragma once

#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace engine {

struct ChunkJob {
    std::function<void()> work;  // set by the caller before run; runs once on a pool thread
    bool done = false;           // guarded by the pool's lock
};

class ChunkPool {
public:
    explicit ChunkPool(unsigned threads);  // at least one thread
    ~ChunkPool();                          // waits for the jobs handed in, then joins
    ChunkPool(const ChunkPool&) = delete;
    ChunkPool& operator=(const ChunkPool&) = delete;

    void run(ChunkJob& job);   // does not block; the job must stay alive until waited for
    void wait(ChunkJob& job);  // blocks until the job has run; calls the before-wait call first when it must block
    void set_before_wait(std::function<void()> call) { beforeWait_ = std::move(call); }
    bool finished(const ChunkJob& job);  // whether it has run; does not block
    unsigned threads() const { return static_cast<unsigned>(threads_.size()); }

private:
    void serve();

    std::mutex lock_;
    std::condition_variable work_;
    std::condition_variable finished_;
    std::deque<ChunkJob*> queue_;
    unsigned idle_ = 0;     // threads waiting for work: only then does run wake one
    bool waiting_ = false;  // the caller waits for a job: only then does a finished job wake it
    bool stopping_ = false;
    std::function<void()> beforeWait_;  // the caller's, run on the caller's thread
    std::vector<std::thread> threads_;
};

// The threads a pool gets: the cores the machine has, at most 8; 1 means no
// pool (the worker packs on its own thread). Set for tests and benchmarks
// through set_chunk_threads (0: the default again); chunk_threads_set says
// whether they are.
unsigned chunk_threads();
void set_chunk_threads(unsigned threads);
bool chunk_threads_set();

}  // namespace engine
