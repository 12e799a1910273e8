// The Sender's read-ahead: the walk ahead, its window and the threads.
#include "engine/read_ahead.h"

#include <algorithm>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

#include "engine/backup_stream.h"
#include "platform/dos/files.h"

namespace engine {

namespace {

using selection::DirNode;
using selection::FileNode;

// Four readers kept a cold disk busiest in a test of the bench tree (eight
// were slower: they only queue behind each other).
constexpr unsigned kReadAheadThreads = 4;
// Files queued before a reader is woken: on a warm cache a wake-up per file
// costs the Sender more than the read-ahead gives.
constexpr std::size_t kWakeBatch = 8;
// On a warm cache the read-ahead only costs: when this many files in a row
// were found in the cache already, the next kRestFiles are not read ahead.
constexpr unsigned kCachedInARow = 64;
constexpr unsigned kRestFiles = 1024;

// The threads and what they are to read; all of it under lock.
struct Readers {
    std::mutex lock;
    std::condition_variable work;
    std::deque<std::pair<std::string, std::uint64_t>> queue;
    std::vector<std::thread> threads;
    unsigned idle = 0;
    unsigned cachedInARow = 0;  // files the readers found in the cache already, one after the other
    bool stopping = false;
};

// One directory of the walk ahead: the files and subdirectories still to go.
struct Frame {
    const DirNode* dir = nullptr;
    const FileNode* file = nullptr;
    const DirNode* child = nullptr;
    std::string path;
};

// The Sender's side, touched by the Sender's thread only.
struct Walk {
    bool active = false;
    std::vector<Frame> frames;
    std::deque<std::pair<const FileNode*, std::uint64_t>> ahead;  // queued, not yet reached by the Sender
    std::uint64_t aheadBytes = 0;
    unsigned resting = 0;  // files still passed over after a run of cached ones
    ReadAheadSink sink;
};

Readers R;
Walk W;

void serve()
{
    std::unique_lock guard(R.lock);
    for (;;) {
        while (!R.stopping && R.queue.empty()) {
            ++R.idle;
            R.work.wait(guard);
            --R.idle;
        }
        if (R.stopping)
            return;
        auto [host, bytes] = std::move(R.queue.front());
        R.queue.pop_front();
        guard.unlock();
        const bool cached = dos::read_ahead_host_file(host, bytes);
        guard.lock();
        R.cachedInARow = cached ? R.cachedInARow + 1 : 0;
    }
}

std::string joined(const std::string& path, const char* name)
{
    std::string buffer;
    return join_path(path.c_str(), name, buffer) ? buffer : std::string();
}

bool wanted(const FileNode& file)
{
    return (file.status & selection::kFileSelected) && !is_link(file.nodeType) && count_of(file.size) > 0 && file.name;
}

// The next file the Sender will open, in its order (a directory's files,
// then each marked subdirectory in turn), with its name when asked for;
// null at the end.
const FileNode* next_file(std::string* name)
{
    while (!W.frames.empty()) {
        Frame& top = W.frames.back();
        while (top.file) {
            const FileNode* file = top.file;
            top.file = file->next;
            if (wanted(*file)) {
                if (name)
                    *name = joined(top.path, file->name);
                return file;
            }
        }
        while (top.child && !(top.child->flags & selection::kDirMarked))
            top.child = top.child->nextSibling;
        if (const DirNode* child = top.child) {
            top.child = child->nextSibling;
            Frame next{child, child->firstFile, child->firstChild, child->name ? joined(top.path, child->name) : ""};
            W.frames.push_back(std::move(next));
        } else {
            W.frames.pop_back();
        }
    }
    return nullptr;
}

void hand_on(const std::string& host, std::uint64_t bytes)
{
    if (W.sink) {
        W.sink(host, bytes);
        return;
    }
    bool wake = false;
    {
        std::lock_guard guard(R.lock);
        if (R.threads.empty())
            return;
        if (R.cachedInARow >= kCachedInARow) {
            R.cachedInARow = 0;
            W.resting = kRestFiles;
            return;
        }
        R.queue.emplace_back(host, bytes);
        wake = R.idle > 0 && R.queue.size() >= kWakeBatch;
    }
    if (wake)
        R.work.notify_all();
}

void top_up()
{
    std::string name, host;
    while (W.ahead.size() < kReadAheadFiles && W.aheadBytes < kReadAheadBytes) {
        const bool resting = W.resting > 0 && !W.sink;
        const FileNode* file = next_file(resting ? nullptr : &name);
        if (!file)
            return;
        const std::uint64_t bytes = std::min(count_of(file->size), kReadAheadBytes);
        W.ahead.emplace_back(file, bytes);
        W.aheadBytes += bytes;
        if (resting)
            --W.resting;
        else if (!name.empty() && dos::host_path_as_spelt(name, host))
            hand_on(host, bytes);
    }
}

}  // namespace

void start_read_ahead()
{
    std::lock_guard guard(R.lock);
    if (!R.threads.empty() || W.sink)
        return;
    R.stopping = false;
    for (unsigned i = 0; i < kReadAheadThreads; ++i)
        R.threads.emplace_back(serve);
}

void stop_read_ahead()
{
    std::vector<std::thread> threads;
    {
        std::lock_guard guard(R.lock);
        R.stopping = true;
        R.queue.clear();
        threads.swap(R.threads);
    }
    R.work.notify_all();
    for (std::thread& thread : threads)
        thread.join();
    R.cachedInARow = 0;
    W.active = false;
    W.frames.clear();
    W.ahead.clear();
    W.aheadBytes = 0;
    W.resting = 0;
}

void read_ahead_tree(const DirNode* root, const char* path)
{
    W.frames.clear();
    W.ahead.clear();
    W.aheadBytes = 0;
    W.active = root && path;
    if (W.active)
        W.frames.push_back(Frame{root, root->firstFile, root->firstChild, path});
}

void read_ahead_reached(const FileNode* file)
{
    if (!W.active)
        return;
    const auto at = std::find_if(W.ahead.begin(), W.ahead.end(), [&](const auto& queued) { return queued.first == file; });
    const bool queued = at != W.ahead.end();
    const auto end = queued ? at + 1 : W.ahead.end();
    for (auto it = W.ahead.begin(); it != end; ++it)
        W.aheadBytes -= it->second;
    W.ahead.erase(W.ahead.begin(), end);
    if (!queued) {
        // Files passed over (a restart skips them): the walk catches up.
        const FileNode* next = nullptr;
        while ((next = next_file(nullptr)) && next != file) {
        }
        if (!next) {
            W.active = false;  // not in the walk's order: nothing more to guess
            return;
        }
    }
    top_up();
}

void set_read_ahead_sink(ReadAheadSink sink) { W.sink = std::move(sink); }

}  // namespace engine
