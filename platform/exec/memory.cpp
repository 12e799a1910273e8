// Exec memory on the C heap. A vector keeps its size in a 16-byte header so
// that alignment stays that of malloc. Pools carve small allocations out of
// puddles and give large ones their own block; deleting a pool frees all.
#include "platform/exec/memory.h"

#include <sys/sysinfo.h>

#include <cstdlib>
#include <cstring>
#include <mutex>
#include <vector>

#include "platform/exec/tasks.h"

namespace exec {

namespace {

// Serves three kinds of allocation: single vectors from malloc, pools that hand out pieces of
// larger puddles, and a pool per task made on first use. Each of them asks the failure hook before
// it takes memory. A pool is an opaque handle to a Pool, whose lock covers its puddles and large
// blocks. The size given to FreePooled must be the one given to AllocPooled, because it alone
// tells which of the two kinds the memory is.
constexpr std::size_t kVectorHeader = 16;

std::mutex hook_mutex;
std::function<bool(ULONG)> failure_hook;

// The hook runs with hook_mutex held, so it must not allocate through these calls or replace
// itself; either would lock the mutex twice.
bool allocation_refused(ULONG size)
{
    std::lock_guard lock(hook_mutex);
    return failure_hook && failure_hook(size);
}

// Filled from the front: used never exceeds size, and the bytes from used on are free.
struct Puddle {
    std::unique_ptr<std::byte[]> memory;
    std::size_t used = 0;
    std::size_t size = 0;
};

struct Pool {
    std::mutex lock;
    ULONG flags = 0;
    std::size_t puddle_size = 0;
    std::size_t threshold = 0;
    std::vector<Puddle> puddles;
    std::vector<std::unique_ptr<std::byte[]>> large;  // allocations above the threshold
};

// Next multiple of 16: 20 gives 35, masked to 32, while 16 gives 31, masked back to 16. It keeps
// every piece of a puddle at a 16-byte offset.
std::size_t round_up(std::size_t n) { return (n + 15) & ~std::size_t{15}; }

}  // namespace

void set_allocation_failure_hook(std::function<bool(ULONG size)> hook)
{
    std::lock_guard lock(hook_mutex);
    failure_hook = std::move(hook);
}

APTR AllocVec(ULONG size, ULONG flags)
{
    if (allocation_refused(size))
        return nullptr;
    auto* block = static_cast<std::byte*>(std::malloc(kVectorHeader + size));
    if (!block)
        return nullptr;
    std::memcpy(block, &size, sizeof size);
    if (flags & MEMF_CLEAR)
        std::memset(block + kVectorHeader, 0, size);
    // The caller gets the address past the header, so only FreeVec, which steps back by the same
    // 16 bytes, can release it.
    return block + kVectorHeader;
}

void FreeVec(APTR memory)
{
    if (memory)
        std::free(static_cast<std::byte*>(memory) - kVectorHeader);
}

APTR CreatePool(ULONG flags, ULONG puddleSize, ULONG threshold)
{
    // A threshold above the puddle size is refused, so any request at or below the threshold fits
    // in a fresh puddle.
    if (threshold > puddleSize || puddleSize == 0 || allocation_refused(sizeof(Pool)))
        return nullptr;
    auto pool = std::make_unique<Pool>();
    pool->flags = flags;
    pool->puddle_size = round_up(puddleSize);
    pool->threshold = threshold;
    return pool.release();
}

void DeletePool(APTR pool)
{
    // Its destructor frees the puddles and large blocks along with the pool. No other call may be
    // using the pool at that point; null is harmless.
    std::unique_ptr<Pool> owned(static_cast<Pool*>(pool));
}

APTR AllocPooled(APTR handle, ULONG size)
{
    auto* pool = static_cast<Pool*>(handle);
    if (!pool || size == 0 || allocation_refused(size))
        return nullptr;
    std::lock_guard lock(pool->lock);
    std::byte* memory = nullptr;
    const std::size_t need = round_up(size);
    // Compares the size as asked, not rounded, just as FreePooled does. With a threshold of 4096,
    // 4096 bytes come from a puddle and 4097 get a block of 4112.
    if (size > pool->threshold) {
        std::unique_ptr<std::byte[]> block(new (std::nothrow) std::byte[need]);
        if (!block)
            return nullptr;
        memory = block.get();
        pool->large.push_back(std::move(block));
    } else {
        // Only the newest puddle is tried. With 8192-byte puddles and 8000 used, a request for 200
        // needs 208, finds 192 left and starts a new puddle; those 192 bytes stay unused.
        if (pool->puddles.empty() || pool->puddles.back().size - pool->puddles.back().used < need) {
            Puddle puddle;
            puddle.size = std::max(pool->puddle_size, need);
            puddle.memory.reset(new (std::nothrow) std::byte[puddle.size]);
            if (!puddle.memory)
                return nullptr;
            pool->puddles.push_back(std::move(puddle));
        }
        Puddle& puddle = pool->puddles.back();
        memory = puddle.memory.get() + puddle.used;
        puddle.used += need;
    }
    if (pool->flags & MEMF_CLEAR)
        std::memset(memory, 0, size);
    return memory;
}

void FreePooled(APTR handle, APTR memory, ULONG size)
{
    auto* pool = static_cast<Pool*>(handle);
    if (!pool || !memory)
        return;
    // Puddle memory comes back with the pool; only large blocks are returned early.
    if (size > pool->threshold) {
        std::lock_guard lock(pool->lock);
        for (auto it = pool->large.begin(); it != pool->large.end(); ++it)
            if (it->get() == memory) {
                pool->large.erase(it);
                return;
            }
    }
}

APTR AllocTaskPooled(ULONG size)
{
    Process* self = static_cast<Process*>(FindTask(nullptr));
    // The first call asks the failure hook twice, for the pool and then for the allocation. A pool
    // that could not be made is tried again next time.
    if (!self->task_pool) {
        self->task_pool = CreatePool(MEMF_ANY, 8192, 4096);
        if (!self->task_pool)
            return nullptr;
    }
    return AllocPooled(self->task_pool, size);
}

void FreeTaskPooled(APTR memory, ULONG size)
{
    Process* self = static_cast<Process*>(FindTask(nullptr));
    FreePooled(self->task_pool, memory, size);
}

ULONG AvailMem(ULONG flags)
{
    struct sysinfo info {};
    if (sysinfo(&info) != 0)
        return 0;
    // sysinfo counts in units of mem_unit bytes, so the product is taken in 64 bits. The return
    // clamps it: 6 GiB is reported as 0xFFFFFFFF instead of wrapping to 2 GiB.
    const unsigned long long bytes = static_cast<unsigned long long>(info.freeram + info.bufferram) * info.mem_unit;
    (void)flags;
    return bytes > 0xFFFFFFFFull ? 0xFFFFFFFFu : static_cast<ULONG>(bytes);
}

}  // namespace exec
