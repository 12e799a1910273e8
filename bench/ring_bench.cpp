// Throughput of a buffer ring between a producer and a consumer thread,
// against memcpy of the same bytes, and the round trip of one message
// between two exec tasks.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <random>
#include <thread>
#include <vector>

#include "core/buffer_ring.h"
#include "platform/exec/ports.h"
#include "platform/exec/tasks.h"

namespace {

using exec::LONG;
using exec::ULONG;
using Clock = std::chrono::steady_clock;

// The stream is not a whole number of buffers: 67,108,864 / 10,240 leaves 6,144 bytes for the last
// one, so each run also covers a partly filled buffer.
constexpr ULONG kBufferSize = 10240;
constexpr std::size_t kStreamSize = 64u << 20;

// The fixed seed gives the same bytes in each run. Words are stored 8 bytes at a time, so
// kStreamSize must stay a multiple of 8 or the last memcpy would run past the end.
std::vector<exec::UBYTE> make_stream()
{
    std::vector<exec::UBYTE> stream(kStreamSize);
    std::mt19937_64 random(1);
    for (std::size_t i = 0; i < stream.size(); i += 8) {
        const std::uint64_t word = random();
        std::memcpy(stream.data() + i, &word, 8);
    }
    return stream;
}

// Write sizes: all kBufferSize, or random up to twice that.
std::vector<ULONG> make_writes(bool random_sizes)
{
    std::vector<ULONG> writes;
    std::mt19937 random(2);
    std::uniform_int_distribution<ULONG> size(1, 2 * kBufferSize);
    // The last write is cut to what is left, so the sizes add up to exactly kStreamSize, which is
    // where consume() stops. With fixed sizes that makes 6,553 writes of 10,240 bytes and one of
    // 6,144.
    for (std::size_t total = 0; total < kStreamSize;) {
        const ULONG want = random_sizes ? size(random) : kBufferSize;
        const ULONG step = static_cast<ULONG>(std::min<std::size_t>(want, kStreamSize - total));
        writes.push_back(step);
        total += step;
    }
    return writes;
}

// Adds the data as 8-byte words, modulo 2^64, then any odd bytes at the end singly. Sums of
// separate pieces add up to the sum of the whole only if each piece but the last is a multiple of
// 8 long, as a full buffer of 10,240 is.
std::uint64_t sum_bytes(const exec::UBYTE* data, std::size_t length)
{
    std::uint64_t sum = 0;
    std::size_t i = 0;
    for (; i + 8 <= length; i += 8) {
        std::uint64_t word;
        std::memcpy(&word, data + i, 8);
        sum += word;
    }
    for (; i < length; ++i)
        sum += data[i];
    return sum;
}

// Must run on the consumer thread itself, because the signal bit and the task found belong to the
// caller. The ring's lock is held so that the producer side sees task and signal change together.
// Returns the mask to wait on: bit 5 gives 32.
ULONG enter_consumer(core::BufferRing* ring)
{
    const exec::BYTE bit = exec::AllocSignal(-1);
    exec::ObtainSemaphore(&ring->lock);
    ring->consumerTask = exec::FindTask(nullptr);
    ring->consumerSignal = static_cast<exec::UBYTE>(bit);
    exec::ReleaseSemaphore(&ring->lock);
    return 1u << bit;
}

// Takes the task out of the ring before its thread ends, so the ring keeps no pointer to a task
// that is gone.
void leave_consumer(core::BufferRing* ring)
{
    exec::ObtainSemaphore(&ring->lock);
    ring->consumerTask = nullptr;
    exec::ReleaseSemaphore(&ring->lock);
}

// Reads buffers in place until the whole stream has passed.
std::uint64_t consume(core::BufferRing* ring)
{
    const ULONG mask = enter_consumer(ring);
    std::uint64_t sum = 0;
    for (std::size_t seen = 0; seen < kStreamSize;) {
        const LONG index = core::BufferRingNextFull(ring);
        // A negative index means no buffer is full yet. A signal that arrives between this check
        // and the Wait stays pending, so the wakeup is not lost, and the loop asks the ring again
        // after each one.
        if (index < 0) {
            exec::Wait(mask);
            continue;
        }
        sum += sum_bytes(ring->buffers[index], static_cast<std::size_t>(ring->readLength));
        seen += static_cast<std::size_t>(ring->readLength);
    }
    // The loop has no separate release step: asking for the next buffer is all that follows
    // reading one. This call does the same for the last buffer, and its result is not needed since
    // the whole stream has been counted.
    core::BufferRingNextFull(ring);
    leave_consumer(ring);
    return sum;
}

// Runs on the thread registered as the ring's producer, since it waits for that task's signal.
void produce(core::BufferRing* ring, const std::vector<exec::UBYTE>& stream, const std::vector<ULONG>& writes,
             ULONG mask)
{
    std::size_t offset = 0;
    for (ULONG size : writes) {
        for (ULONG position = 0;;) {
            // The ring may take just part of a write. The returned position says how far it got
            // and is handed back after the wait, while the data pointer stays at the start of the
            // write.
            position = core::BufferRingWrite(stream.data() + offset, size, position, ring);
            if (position == size)
                break;
            exec::Wait(mask);
        }
        offset += size;
    }
    // Hands over the partly filled last buffer; the consumer needs its bytes to reach kStreamSize
    // and leave its loop.
    core::BufferRingFinishWrite(ring);
}

// The same bytes copied without the ring: once as one memcpy into a
// destination of the stream's size, and once in the same writes into a
// destination of the ring's size, which stays in cache as the ring does.
void copy_flat(std::vector<exec::UBYTE>& target, const std::vector<exec::UBYTE>& stream)
{
    std::memcpy(target.data(), stream.data(), stream.size());
    benchmark::DoNotOptimize(target.data());
    benchmark::ClobberMemory();
}

void copy_cached(std::vector<exec::UBYTE>& target, const std::vector<exec::UBYTE>& stream,
                 const std::vector<ULONG>& writes)
{
    std::size_t offset = 0;
    std::size_t at = 0;
    for (ULONG size : writes) {
        // A write that crosses the end of the target is split. With 8 buffers the target has
        // 81,920 bytes: a write of 15,000 at 75,000 copies 6,920 bytes, wraps to 0 and copies the
        // other 8,080.
        for (ULONG done = 0; done < size;) {
            if (at == target.size())
                at = 0;
            const std::size_t step = std::min<std::size_t>(size - done, target.size() - at);
            std::memcpy(target.data() + at, stream.data() + offset + done, step);
            at += step;
            done += static_cast<ULONG>(step);
        }
        offset += size;
    }
    benchmark::DoNotOptimize(target.data());
    benchmark::ClobberMemory();
}

double seconds_since(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

// Args: buffer count, random write sizes (0/1).
void BM_BufferRingThroughput(benchmark::State& state)
{
    const auto count = static_cast<ULONG>(state.range(0));
    const bool random_sizes = state.range(1) != 0;
    // Static, so the stream is generated once and shared by the runs with other arguments.
    static const std::vector<exec::UBYTE> stream = make_stream();
    const std::vector<ULONG> writes = make_writes(random_sizes);
    const std::uint64_t expected = sum_bytes(stream.data(), stream.size());

    core::BufferRingPtr ring(core::BufferRingCreate(kBufferSize, count));
    if (!ring) {
        state.SkipWithError("no memory for the ring");
        return;
    }
    const exec::BYTE bit = exec::AllocSignal(-1);
    // Set without the lock, as no consumer thread exists yet. This thread is the one that calls
    // produce().
    ring->producerTask = exec::FindTask(nullptr);
    ring->producerSignal = static_cast<exec::UBYTE>(bit);
    const ULONG mask = 1u << bit;
    // Both targets are zero-filled here, so their pages are already touched before the first timed
    // copy.
    std::vector<exec::UBYTE> flat(kStreamSize);
    std::vector<exec::UBYTE> cached(std::size_t{kBufferSize} * count);

    double ring_seconds = 0;
    double flat_seconds = 0;
    double cached_seconds = 0;
    for (auto _ : state) {
        // The ring is emptied and a signal left from the previous iteration is cleared before the
        // consumer starts, so that each iteration begins from the same state.
        core::BufferRingReset(ring.get());
        exec::SetSignal(0, mask);
        std::uint64_t sum = 0;
        const auto start = Clock::now();
        std::thread consumer([&] { sum = consume(ring.get()); });
        produce(ring.get(), stream, writes, mask);
        // The join must come before sum is read, as the consumer writes it on its own thread. The
        // measured time therefore includes starting and ending that thread.
        consumer.join();
        const double elapsed = seconds_since(start);
        ring_seconds += elapsed;
        // Just the ring's time is reported as the iteration's time; the two copies below run in
        // the same iteration but go into the counters alone.
        state.SetIterationTime(elapsed);
        if (sum != expected) {
            state.SkipWithError("the consumer saw other bytes");
            break;
        }
        const auto flat_start = Clock::now();
        copy_flat(flat, stream);
        flat_seconds += seconds_since(flat_start);
        const auto cached_start = Clock::now();
        copy_cached(cached, stream, writes);
        cached_seconds += seconds_since(cached_start);
    }
    exec::FreeSignal(bit);
    const double bytes = static_cast<double>(kStreamSize) * static_cast<double>(state.iterations());
    state.SetBytesProcessed(static_cast<std::int64_t>(bytes));
    state.counters["ring_GBps"] = bytes / ring_seconds / 1e9;
    state.counters["memcpy_GBps"] = bytes / flat_seconds / 1e9;
    state.counters["cached_copy_GBps"] = bytes / cached_seconds / 1e9;
    // Both times are for the same bytes, so this is the ring's speed as a share of memcpy's: 0.5
    // means the ring took twice as long.
    state.counters["ratio_to_memcpy"] = flat_seconds / ring_seconds;
    state.counters["ratio_to_cached_copy"] = cached_seconds / ring_seconds;
}
BENCHMARK(BM_BufferRingThroughput)
    ->ArgNames({"count", "random"})
    ->Args({8, 0})
    ->Args({8, 1})
    ->Args({32, 0})
    ->Args({32, 1})
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

// The exec message must stay the first member: the echo process gets a pointer to it and casts
// that back to the whole struct.
struct EchoMessage {
    exec::Message message;
    bool quit = false;
};

// Replies to every message on its process port until told to quit.
void echo_entry()
{
    auto* self = static_cast<exec::Process*>(exec::FindTask(nullptr));
    exec::MsgPort* port = self->pr_TaskMsgPort;
    for (bool quit = false; !quit;) {
        exec::WaitPort(port);
        // Takes all queued messages after one wait, since several arrivals can share one signal.
        while (exec::Message* message = exec::GetMsg(port)) {
            // Read before the reply, because after it the message belongs to the sender again and
            // may be changed.
            quit = quit || reinterpret_cast<EchoMessage*>(message)->quit;
            exec::ReplyMsg(message);
        }
    }
}

void BM_MessageRoundTrip(benchmark::State& state)
{
    exec::MsgPortPtr reply(exec::CreateMsgPort());
    exec::MsgPort* echo_port = nullptr;
    exec::Process* echo =
        exec::CreateNewProcTags(exec::TagItem{exec::NP_Entry, reinterpret_cast<exec::IPTR>(&echo_entry)},
                                exec::TagItem{exec::NP_Name, reinterpret_cast<exec::IPTR>("echo")},
                                exec::TagItem{exec::NP_TaskMsgPort, reinterpret_cast<exec::IPTR>(&echo_port)});
    if (!reply || !echo || !echo_port) {
        state.SkipWithError("no echo process");
        return;
    }
    // One message on the stack serves all the trips, so each must be back from the reply port
    // before it is sent again or the function returns.
    EchoMessage message;
    message.message.mn_ReplyPort = reply.get();
    message.message.mn_Length = sizeof message;
    for (auto _ : state) {
        exec::PutMsg(echo_port, &message.message);
        exec::WaitPort(reply.get());
        benchmark::DoNotOptimize(exec::GetMsg(reply.get()));
    }
    // A rate of iterations per microsecond, inverted: microseconds per round trip.
    state.counters["round_trip_us"] = benchmark::Counter(static_cast<double>(state.iterations()) * 1e-6,
                                                         benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
    // The quit message makes the same trip as the others. Its reply is collected before the join,
    // and the join keeps the process from outliving the benchmark.
    message.quit = true;
    exec::PutMsg(echo_port, &message.message);
    exec::WaitPort(reply.get());
    exec::GetMsg(reply.get());
    exec::join_process(echo);
}
// Real time, because this thread sleeps while the echo process works, and its own CPU time would
// leave that part out.
BENCHMARK(BM_MessageRoundTrip)->UseRealTime()->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
