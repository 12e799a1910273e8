// Buffer rings between pipeline stages. Everything a ring owns comes from its
// own pool, so deleting the pool frees the ring at once.
#include "core/buffer_ring.h"

#include <algorithm>
#include <cassert>
#include <cstdint>
#include <cstring>
#include <memory>

#include "platform/exec/memory.h"

namespace core {

namespace {

using exec::APTR;
using exec::LONG;
using exec::UBYTE;
using exec::ULONG;

constexpr ULONG kPuddleSize = 32768;
constexpr ULONG kThreshold = 32000;
constexpr std::size_t kBufferAlignment = 32;

// Lengths and indexes are LONGs, and every allocation with its alignment
// slack must fit a ULONG.
constexpr std::uint64_t kMaxAllocation = 0xFFFFFFFFull;
constexpr ULONG kMaxBufferSize = 0x7FFFFFFFu - kBufferAlignment;

// The ring's lock, held for a few index changes and one signal.
class Held {
public:
    explicit Held(exec::SignalSemaphore& lock) : lock_(lock) { exec::ObtainSemaphore(&lock_); }
    ~Held() { exec::ReleaseSemaphore(&lock_); }
    Held(const Held&) = delete;
    Held& operator=(const Held&) = delete;

private:
    exec::SignalSemaphore& lock_;
};

// Signalled with the lock held: a side leaves by clearing its task under the
// lock, and after that no signal may reach its task record, which may be gone.
void wake_consumer(const BufferRing& ring) { exec::Signal(ring.consumerTask, 1u << ring.consumerSignal); }
void wake_producer(const BufferRing& ring) { exec::Signal(ring.producerTask, 1u << ring.producerSignal); }

// The pool hands out memory at its own alignment; ask for the slack and align.
void* allocate_aligned(APTR pool, std::uint64_t size, std::size_t alignment)
{
    const std::uint64_t asked = size + alignment - 1;
    if (size == 0 || asked > kMaxAllocation)
        return nullptr;
    void* raw = exec::AllocPooled(pool, static_cast<ULONG>(asked));
    if (!raw)
        return nullptr;
    const auto address = reinterpret_cast<std::uintptr_t>(raw);
    return reinterpret_cast<void*>((address + alignment - 1) & ~(std::uintptr_t{alignment} - 1));
}

ULONG following(const BufferRing& ring, ULONG index) { return index + 1 == ring.count ? 0 : index + 1; }

// Each buffer keeps its own length: the consumer may take a short final
// buffer only after the producer has gone on into the next ones.
void hand_over(BufferRing& ring, LONG index, LONG length)
{
    ring.bufferLengths[index] = length;
    ring.finalLength = length;
}

// Producer, with the lock held: hands over the open buffer as full and opens
// the next free one; false when the ring is full (then no buffer is open).
bool take_next_free(BufferRing& ring)
{
    if (ring.writeIndex != -1)
        hand_over(ring, ring.writeIndex, static_cast<LONG>(ring.bufferSize));
    const ULONG taken = ring.writeCursor;
    ring.writeIndex = static_cast<LONG>(taken);
    ring.writeCursor = following(ring, taken);
    ring.writeFill = 0;
    // One buffer always separates the producer from the consumer's cursor.
    if (ring.writeCursor == ring.readCursor) {
        ring.writeCursor = taken;
        ring.writeIndex = -1;
        return false;
    }
    return true;
}

// Filled buffers the consumer has not taken yet, with the lock held.
ULONG waiting_buffers(const BufferRing& ring)
{
    ULONG first = ring.readCursor;
    if (ring.readIndex == static_cast<LONG>(ring.readCursor))
        first = (first + ring.readCount) % ring.count;
    const ULONG end = ring.writeIndex != -1 ? static_cast<ULONG>(ring.writeIndex) : ring.writeCursor;
    return (end + ring.count - first) % ring.count;
}

// Producer, with the lock held, after asking for the next free buffer.
void wake_consumer_if_due(const BufferRing& ring, bool taken)
{
    if (ring.wakeBatch > 1 && taken && waiting_buffers(ring) < ring.wakeBatch)
        return;
    wake_consumer(ring);
}

// Buffers the producer can still take, with the lock held: one always
// separates it from the consumer's cursor.
ULONG free_buffers(const BufferRing& ring)
{
    return (ring.readCursor + ring.count - ring.writeCursor - 1) % ring.count;
}

// Consumer, with the lock held, after asking for the next filled buffers.
void wake_producer_if_due(const BufferRing& ring)
{
    if (ring.roomBatch > 1 && ring.readIndex != -1 && free_buffers(ring) < ring.roomBatch)
        return;
    wake_producer(ring);
}

// Whether the consumer may take buffer `index`: handed over and not yet taken.
bool filled(const BufferRing& ring, ULONG index)
{
    return index != ring.writeCursor && static_cast<LONG>(index) != ring.writeIndex;
}

}  // namespace

BufferRing* BufferRingCreate(ULONG bufferSize, ULONG count)
{
    if (bufferSize == 0 || bufferSize > kMaxBufferSize || count < 2)
        return nullptr;
    APTR pool = exec::CreatePool(exec::MEMF_ANY, kPuddleSize, kThreshold);
    if (!pool)
        return nullptr;
    void* block = allocate_aligned(pool, sizeof(BufferRing), alignof(BufferRing));
    if (!block) {
        exec::DeletePool(pool);
        return nullptr;
    }
    BufferRing* ring = std::construct_at(static_cast<BufferRing*>(block));
    exec::InitSemaphore(&ring->lock);
    ring->bufferSize = bufferSize;
    ring->count = count;
    ring->pool = pool;

    bool complete = false;
    const std::uint64_t buffers = count;
    ring->buffers = static_cast<UBYTE**>(allocate_aligned(pool, buffers * sizeof(UBYTE*), alignof(UBYTE*)));
    ring->bufferLengths = static_cast<LONG*>(allocate_aligned(pool, buffers * sizeof(LONG), alignof(LONG)));
    // One block, so that buffers next to each other in the ring are next to
    // each other in memory and a run of them goes out in one write.
    const std::uint64_t stride = (std::uint64_t{bufferSize} + kBufferAlignment - 1) / kBufferAlignment * kBufferAlignment;
    auto* memory = ring->buffers && ring->bufferLengths
                       ? static_cast<UBYTE*>(allocate_aligned(pool, buffers * stride, kBufferAlignment))
                       : nullptr;
    if (memory) {
        complete = true;
        for (ULONG i = 0; i < count; ++i) {
            ring->buffers[i] = memory + i * stride;
            ring->bufferLengths[i] = 0;
        }
    }
    if (!complete) {
        BufferRingDelete(ring);
        return nullptr;
    }
    return ring;
}

void BufferRingDelete(BufferRing* ring)
{
    if (!ring)
        return;
    APTR pool = ring->pool;
    std::destroy_at(ring);
    exec::DeletePool(pool);
}

void BufferRingReset(BufferRing* ring)
{
    Held held(ring->lock);
    ring->readPosition = -1;
    ring->readIndex = -1;
    ring->writeIndex = -1;
    ring->writeFill = -1;
    ring->writeCursor = 0;
    ring->finalLength = 0;
    ring->readLength = 0;
    ring->readCursor = 0;
    ring->readCount = 0;
}

ULONG BufferRingWrite(const void* source, ULONG length, ULONG position, BufferRing* ring)
{
    const auto* bytes = static_cast<const UBYTE*>(source);
    while (position < length) {
        // writeIndex and writeFill belong to the producer: it reads them without the lock.
        const bool fillable = ring->writeIndex != -1 && ring->writeFill != -1 &&
                              static_cast<ULONG>(ring->writeFill) < ring->bufferSize;
        if (!fillable) {
            Held held(ring->lock);
            const bool taken = take_next_free(*ring);
            wake_consumer_if_due(*ring, taken);
            if (!taken)
                return position;
        }
        const ULONG fill = static_cast<ULONG>(ring->writeFill);
        const ULONG room = ring->bufferSize - fill;
        const ULONG step = std::min(room, length - position);
        std::memcpy(ring->buffers[ring->writeIndex] + fill, bytes + position, step);
        position += step;
        // A filled buffer with bytes still to come is handed over by the next round.
        ring->writeFill = step == room && position < length ? -1 : static_cast<LONG>(fill + step);
    }
    return position;
}

ULONG BufferRingRoom(BufferRing* ring, UBYTE** room)
{
    // As BufferRingWrite: the open buffer and its fill are the producer's.
    const bool fillable = ring->writeIndex != -1 && ring->writeFill != -1 &&
                          static_cast<ULONG>(ring->writeFill) < ring->bufferSize;
    if (!fillable) {
        Held held(ring->lock);
        const bool taken = take_next_free(*ring);
        wake_consumer_if_due(*ring, taken);
        if (!taken)
            return 0;
    }
    *room = ring->buffers[ring->writeIndex] + ring->writeFill;
    return ring->bufferSize - static_cast<ULONG>(ring->writeFill);
}

void BufferRingFilled(BufferRing* ring, ULONG count)
{
    assert(ring->writeIndex != -1 && ring->writeFill >= 0 &&
           count <= ring->bufferSize - static_cast<ULONG>(ring->writeFill) && "only the room given");
    ring->writeFill += static_cast<LONG>(count);
}

LONG BufferRingNextEmpty(BufferRing* ring)
{
    Held held(ring->lock);
    wake_consumer_if_due(*ring, take_next_free(*ring));
    return ring->writeIndex;
}

void BufferRingFinishWrite(BufferRing* ring)
{
    Held held(ring->lock);
    // With no buffer open there is nothing to hand over, and the length of
    // the last one handed over stands.
    if (ring->writeIndex != -1) {
        assert(ring->writeFill >= 0 && "an open buffer always has its fill");
        hand_over(*ring, ring->writeIndex, ring->writeFill);
    }
    ring->writeFill = -1;
    ring->writeIndex = -1;
    wake_consumer(*ring);
}

LONG BufferRingNextFull(BufferRing* ring) { return BufferRingNextFullRun(ring, 1); }

LONG BufferRingNextFullRun(BufferRing* ring, ULONG most)
{
    Held held(ring->lock);
    if (ring->readIndex == static_cast<LONG>(ring->readCursor))
        ring->readCursor = (ring->readCursor + ring->readCount) % ring->count;
    ring->readPosition = 0;
    if (!filled(*ring, ring->readCursor)) {
        ring->readPosition = -1;
        ring->readIndex = -1;
        ring->readCount = 0;
    } else {
        ULONG index = ring->readCursor;
        ring->readIndex = static_cast<LONG>(index);
        ring->readLength = ring->bufferLengths[index];
        ring->readCount = 1;
        for (ULONG next = index + 1; ring->readCount < most && next < ring->count && filled(*ring, next) &&
                                     ring->bufferLengths[index] == static_cast<LONG>(ring->bufferSize) &&
                                     ring->buffers[next] == ring->buffers[index] + ring->bufferSize;
             index = next++) {
            ring->readLength += ring->bufferLengths[next];
            ++ring->readCount;
        }
    }
    wake_producer_if_due(*ring);
    return ring->readIndex;
}

void BufferRingWakeEvery(BufferRing* ring, ULONG buffers)
{
    Held held(ring->lock);
    ring->wakeBatch = std::max(buffers, ULONG{1});
}

void BufferRingWakeConsumer(BufferRing* ring)
{
    Held held(ring->lock);
    // A ring that wakes at every buffer has woken the consumer for each already.
    if (ring->wakeBatch > 1 && waiting_buffers(*ring) > 0)
        wake_consumer(*ring);
}

void BufferRingWakeProducerEvery(BufferRing* ring, ULONG buffers)
{
    Held held(ring->lock);
    // At most a quarter of the ring, so that the producer is back at work
    // long before the consumer runs dry.
    ring->roomBatch = std::clamp(buffers, ULONG{1}, std::max(ring->count / 4, ULONG{1}));
}

void BufferRingWakeProducer(BufferRing* ring)
{
    Held held(ring->lock);
    if (ring->roomBatch > 1 && free_buffers(*ring) > 0)
        wake_producer(*ring);
}

}  // namespace core
