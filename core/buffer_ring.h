// Buffer rings: fixed rings of equal buffers that carry file data between two
// pipeline stages, with exactly one producer and one consumer process. Indexes
// change under the ring's semaphore, the copying is done outside it, and each
// side wakes the other with one signal bit. No procedure waits for the other
// side: one that finds the ring full or empty waits for its own bit and calls again.
#pragma once

#include <memory>

#include "platform/exec/tasks.h"
#include "platform/exec/types.h"

namespace core {

struct BufferRing {
    exec::SignalSemaphore lock;  // guards every index, cursor, length and side below
    // Entered by each worker when it starts and cleared before it ends, both
    // while it holds lock (the ring signals under it); 0 when the ring is made.
    exec::UBYTE consumerSignal = 0;        // signal bit number of the consumer
    exec::UBYTE producerSignal = 0;        // signal bit number of the producer
    exec::Task* consumerTask = nullptr;    // signalled by the producer
    exec::Task* producerTask = nullptr;    // signalled by the consumer
    exec::ULONG bufferSize = 0;            // bytes in every buffer
    exec::ULONG count = 0;                 // number of buffers, at least 2
    exec::LONG readIndex = -1;             // buffer the consumer holds, -1 for none
    exec::LONG writeIndex = -1;            // buffer the producer fills, -1 for none
    exec::LONG readPosition = -1;          // consumer's offset in its buffer, -1 for none; it advances it itself
    exec::LONG writeFill = -1;             // bytes in the producer's buffer, -1 for none; set when filling in place
    exec::LONG finalLength = -1;           // length of the most recently handed-over buffer
    exec::LONG readLength = -1;            // valid bytes in the consumer's buffer
    exec::ULONG readCursor = 0;            // next buffer the consumer takes (= readIndex while it holds one)
    exec::ULONG writeCursor = 0;           // next buffer the producer takes
    exec::ULONG readCount = 0;             // buffers the consumer holds from readIndex on (a run), 0 for none
    exec::ULONG wakeBatch = 1;             // the producer wakes the consumer when this many buffers wait (1: at every buffer)
    exec::ULONG roomBatch = 1;             // the consumer wakes the producer when this many buffers are free (1: at every buffer)
    exec::UBYTE** buffers = nullptr;       // count buffers of bufferSize bytes, 32-byte aligned, one after the other in memory
    exec::LONG* bufferLengths = nullptr;   // count valid lengths, set when a buffer is handed over
    exec::APTR pool = nullptr;             // holds this record, both arrays and the buffers
};

// The ring with every index at -1 and both cursors at 0, or null when
// bufferSize is 0 or too large, count is below 2, or memory ran out.
BufferRing* BufferRingCreate(exec::ULONG bufferSize, exec::ULONG count);
// Frees the ring and all its buffers at once; null is allowed. No side may use it any more.
void BufferRingDelete(BufferRing* ring);
// Empties a ring that neither side is using; nothing is freed.
void BufferRingReset(BufferRing* ring);

// Producer: copies source[position, length) into the ring and returns the new
// position. Below length: the ring is full; wait for the producer signal and
// call again with the returned position.
exec::ULONG BufferRingWrite(const void* source, exec::ULONG length, exec::ULONG position, BufferRing* ring);
// Producer: hands over the open buffer as full and takes the next free one to
// fill in place; its index, or -1 when the ring is full.
exec::LONG BufferRingNextEmpty(BufferRing* ring);
// Producer, filling in place what BufferRingWrite would copy: the free part
// of the open buffer in *room and its size; a full open buffer is handed
// over and the next free one taken first. 0 when the ring is full: wait for
// the producer signal and ask again. BufferRingFilled then says how many of
// those bytes were filled (none at all is allowed).
exec::ULONG BufferRingRoom(BufferRing* ring, exec::UBYTE** room);
void BufferRingFilled(BufferRing* ring, exec::ULONG count);
// Producer: hands over the open buffer with its present fill (end of a stream,
// or a flush before a stream break) and signals the consumer.
void BufferRingFinishWrite(BufferRing* ring);

// Consumer: frees the buffer it holds and takes the next filled one; its index
// with its valid length in readLength, or -1 when none is ready.
exec::LONG BufferRingNextFull(BufferRing* ring);
// Consumer, as BufferRingNextFull, but takes up to `most` filled buffers that
// follow each other in memory (a run ends at the ring's end and after a short
// buffer): the first one's index, the run's buffers in readCount and all
// their valid bytes, which lie end to end, in readLength.
exec::LONG BufferRingNextFullRun(BufferRing* ring, exec::ULONG most);

// Wakes fewer: the producer wakes the consumer only when `buffers` filled
// ones wait, the ring is full or the write is finished. A producer of such a
// ring calls BufferRingWakeConsumer before it waits for anything but room.
void BufferRingWakeEvery(BufferRing* ring, exec::ULONG buffers);
// Producer: wakes the consumer of such a ring when any filled buffer waits for it.
void BufferRingWakeConsumer(BufferRing* ring);

// The same the other way: the consumer wakes the producer only when
// `buffers` (at most a quarter of the ring) are free for it or the consumer
// has found the ring empty. A
// consumer of such a ring calls BufferRingWakeProducer before it waits for
// anything but filled buffers.
void BufferRingWakeProducerEvery(BufferRing* ring, exec::ULONG buffers);
// Consumer: wakes the producer of such a ring when any buffer is free for it.
void BufferRingWakeProducer(BufferRing* ring);

struct BufferRingDeleter {
    void operator()(BufferRing* ring) const { BufferRingDelete(ring); }
};
using BufferRingPtr = std::unique_ptr<BufferRing, BufferRingDeleter>;

}  // namespace core
