/*
 * Checks a ring of buffers that passes a byte stream from a producer to a consumer, first with one
 * thread playing both sides and then with two real threads. The producer copies bytes in or fills
 * the room in place, and a buffer is handed over when the producer moves on from it or finishes.
 * The consumer takes single buffers or runs and holds them until its next take. Signal tests pin
 * down when each side wakes the other, and the threaded test relies on those wakes to get through
 * without stalling.
 */
#include "core/buffer_ring.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstring>
#include <mutex>
#include <random>
#include <thread>
#include <utility>
#include <vector>

#include "platform/exec/memory.h"
#include "platform/exec/tasks.h"

namespace core {
namespace {

using exec::LONG;
using exec::ULONG;

// The same seed gives the same bytes, so a misplaced or repeated piece of the stream shows up as a
// mismatch.
std::vector<exec::UBYTE> make_stream(std::size_t size, std::uint32_t seed)
{
    std::mt19937 random(seed);
    std::vector<exec::UBYTE> stream(size);
    for (auto& byte : stream)
        byte = static_cast<exec::UBYTE>(random());
    return stream;
}

TEST(BufferRingCreate, RefusesRingsThatCannotCarryData)
{
    struct Case {
        ULONG bufferSize;
        ULONG count;
    };
    // A ring needs at least two buffers, since one is kept unused between the two sides. The last
    // two cases have total sizes of 2^33 and 2^34 bytes, which would both wrap to 0 in 32 bits and
    // pass as tiny allocations.
    for (const Case& c : {Case{0, 4}, Case{10240, 0}, Case{10240, 1}, Case{0x80000000u, 4}, Case{16, 0x40000000u}}) {
        SCOPED_TRACE(testing::Message() << c.bufferSize << " x " << c.count);
        BufferRingPtr ring(BufferRingCreate(c.bufferSize, c.count));
        EXPECT_EQ(ring, nullptr);
    }
}

TEST(BufferRingCreate, GivesDistinctAlignedBuffersAndAnEmptyRing)
{
    BufferRingPtr ring(BufferRingCreate(10240, 6));
    ASSERT_NE(ring, nullptr);
    EXPECT_EQ(ring->bufferSize, 10240u);
    EXPECT_EQ(ring->count, 6u);
    EXPECT_EQ(ring->consumerTask, nullptr);
    EXPECT_EQ(ring->producerTask, nullptr);
    // -1 stands for "none" in the indexes, positions and lengths, because 0 is a valid index and a
    // valid position. The cursors start at 0.
    EXPECT_EQ(ring->readIndex, -1);
    EXPECT_EQ(ring->writeIndex, -1);
    EXPECT_EQ(ring->readPosition, -1);
    EXPECT_EQ(ring->writeFill, -1);
    EXPECT_EQ(ring->finalLength, -1);
    EXPECT_EQ(ring->readLength, -1);
    EXPECT_EQ(ring->readCursor, 0u);
    EXPECT_EQ(ring->writeCursor, 0u);
    for (ULONG i = 0; i < ring->count; ++i) {
        const auto address = reinterpret_cast<std::uintptr_t>(ring->buffers[i]);
        EXPECT_EQ(address % 32, 0u) << "buffer " << i;
        if (i > 0) {
            // Holds here because 10240 is a multiple of 32. Buffers of another size are padded to
            // the next 32-byte boundary and do not touch.
            EXPECT_EQ(ring->buffers[i], ring->buffers[i - 1] + ring->bufferSize) << "buffers follow each other in memory";
        }
        // Writing every byte of every buffer shows they do not overlap (ASan).
        std::memset(ring->buffers[i], static_cast<int>(i), ring->bufferSize);
    }
    // Read back only after the last buffer was written: an overlap would have replaced the end of
    // an earlier buffer with a later number.
    for (ULONG i = 0; i < ring->count; ++i)
        EXPECT_EQ(ring->buffers[i][ring->bufferSize - 1], i);
}

TEST(BufferRingCreate, ReturnsNullWhenAnyAllocationFails)
{
    // Fails the n-th allocation for each n until creation succeeds; the leak
    // checker sees whatever a failed creation forgot to free.
    for (int failing = 1;; ++failing) {
        SCOPED_TRACE(failing);
        int seen = 0;
        // The hook counts the allocations of this one creation and fails the one whose number is
        // reached.
        exec::set_allocation_failure_hook([&](ULONG) { return ++seen == failing; });
        BufferRingPtr ring(BufferRingCreate(10240, 8));
        // Removed before the checks, so a failed assertion cannot leave the hook behind with
        // references to locals that are gone.
        exec::set_allocation_failure_hook(nullptr);
        // Fewer allocations than the number to fail means that none was refused, so this creation
        // must succeed. By then each earlier one has been failed in turn, and there must have been
        // at least three.
        if (seen < failing) {
            ASSERT_NE(ring, nullptr);
            EXPECT_GT(failing, 3);
            break;
        }
        EXPECT_EQ(ring, nullptr);
    }
}

// One thread plays both sides, step by step, and checks what each side gets.
enum class Step {
    Write,      // amount stream bytes offered; expect: bytes taken
    Finish,     // BufferRingFinishWrite
    NextEmpty,  // expect: index or -1; a taken buffer is filled in place
    NextFull,   // expect: the buffer's length, -1 for none; its bytes are checked
    Fill,       // amount stream bytes filled in place through BufferRingRoom; expect: bytes filled
    NextRun,    // up to amount buffers; expect: the run's length, -1 for none, with `buffers` in it
};

// The meaning of expect depends on the step: a byte count, a buffer index or a length, with -1 for
// nothing to take.
struct Action {
    Step step;
    LONG expect = 0;
    ULONG amount = 0;
    ULONG buffers = 0;
};

Action write(ULONG amount, LONG taken) { return {Step::Write, taken, amount}; }
Action write(ULONG amount) { return write(amount, static_cast<LONG>(amount)); }
Action finish() { return {Step::Finish}; }
Action next_empty(LONG index) { return {Step::NextEmpty, index}; }
Action next_full(LONG length) { return {Step::NextFull, length}; }
Action fill(ULONG amount, LONG filled) { return {Step::Fill, filled, amount}; }
Action fill(ULONG amount) { return fill(amount, static_cast<LONG>(amount)); }
Action next_run(ULONG most, LONG length, ULONG buffers) { return {Step::NextRun, length, most, buffers}; }
// The run count must be 0 when there is nothing to take, not the count of the run before.
Action no_run(ULONG most) { return {Step::NextRun, -1, most, 0}; }

struct Scenario {
    const char* name;
    ULONG bufferSize;
    ULONG count;
    std::vector<Action> actions;
    // The length of the last buffer handed over by a finish. It stays -1 in a scenario that never
    // finishes.
    LONG finalLength;  // after the last action
};

void play(const Scenario& scenario)
{
    SCOPED_TRACE(scenario.name);
    BufferRingPtr ring(BufferRingCreate(scenario.bufferSize, scenario.count));
    ASSERT_NE(ring, nullptr);
    const auto stream = make_stream(1 << 16, 7);
    // Offsets into the one stream. The producer's moves by what the ring took and the consumer's
    // by what it handed out, so the comparison below also proves order and completeness.
    std::size_t written = 0;
    std::size_t read = 0;
    int number = 0;
    for (const Action& action : scenario.actions) {
        SCOPED_TRACE(testing::Message() << "action " << number++);
        switch (action.step) {
        case Step::Write: {
            const ULONG taken = BufferRingWrite(stream.data() + written, action.amount, 0, ring.get());
            EXPECT_EQ(taken, static_cast<ULONG>(action.expect));
            // The refused part is not skipped: the next write step offers those bytes again.
            written += taken;
            break;
        }
        case Step::Finish:
            BufferRingFinishWrite(ring.get());
            break;
        case Step::NextEmpty: {
            const LONG index = BufferRingNextEmpty(ring.get());
            // Fatal on a wrong index, because the index is used for the copy that follows.
            ASSERT_EQ(index, action.expect);
            if (index >= 0) {
                std::memcpy(ring->buffers[index], stream.data() + written, ring->bufferSize);
                // A buffer filled directly needs its fill recorded by hand. The next call for an
                // empty buffer, or a finish, then hands it over with this length.
                ring->writeFill = static_cast<LONG>(ring->bufferSize);
                written += ring->bufferSize;
            }
            break;
        }
        case Step::Fill: {
            // At most 7 bytes a time: rooms are used in part as well as whole.
            ULONG filled = 0;
            while (filled < action.amount) {
                exec::UBYTE* room = nullptr;
                const ULONG space = BufferRingRoom(ring.get(), &room);
                if (space == 0)
                    break;
                ASSERT_NE(room, nullptr);
                // An empty 16-byte buffer is filled in pieces of 7, 7 and 2, so a room that begins
                // in the middle of a buffer is used too.
                const ULONG n = std::min({space, action.amount - filled, ULONG{7}});
                std::memcpy(room, stream.data() + written + filled, n);
                // Adds the bytes to the open buffer. The buffer is not handed over here, even when
                // this fills it; the next request for room or a finish does that.
                BufferRingFilled(ring.get(), n);
                filled += n;
            }
            EXPECT_EQ(filled, static_cast<ULONG>(action.expect));
            written += filled;
            break;
        }
        case Step::NextFull:
        case Step::NextRun: {
            const bool run = action.step == Step::NextRun;
            // Both calls return the index of the first buffer and leave the byte count in
            // readLength. They also give back what the consumer held before, so the earlier
            // buffers must not be read afterwards.
            const LONG index = run ? BufferRingNextFullRun(ring.get(), action.amount) : BufferRingNextFull(ring.get());
            if (run) {
                EXPECT_EQ(ring->readCount, action.buffers);
            }
            if (action.expect < 0) {
                EXPECT_EQ(index, -1);
                EXPECT_EQ(ring->readPosition, -1);
                break;
            }
            ASSERT_GE(index, 0);
            EXPECT_EQ(ring->readPosition, 0);
            ASSERT_EQ(ring->readLength, action.expect);
            // Must hold before the comparison: the ring may not hand out more than was written.
            ASSERT_LE(read + static_cast<std::size_t>(ring->readLength), written);
            // For a run this one comparison crosses buffer borders, which works only because the
            // buffers of a run touch in memory.
            EXPECT_EQ(std::memcmp(ring->buffers[index], stream.data() + read, ring->readLength), 0);
            read += ring->readLength;
            break;
        }
        }
    }
    EXPECT_EQ(ring->finalLength, scenario.finalLength);
}

TEST(BufferRing, HandsEachBufferOverWithItsLength)
{
    // A ring of 4 takes three buffers, and taking one does not make room yet, because the consumer
    // still holds it; its next take does. A full buffer stays open until the producer moves on or
    // finishes, so 10 and 6 bytes in a 16-byte buffer give the consumer nothing. A finish closes a
    // buffer early: 25,000 bytes come out as 10240, 10240 and 4520.
    const std::vector<Scenario> scenarios = {
        {"ring of 4 holds three filled buffers before the consumer takes one", 10240, 4,
         {write(4 * 10240, 3 * 10240), next_full(10240), write(10240, 0), next_full(10240), write(10240),
          next_full(10240), next_full(-1), finish(), next_full(10240), next_full(-1)},
         10240},
        {"25,000 bytes end in a short buffer", 10240, 8,
         {write(25000), finish(), next_full(10240), next_full(10240), next_full(4520), next_full(-1)}, 4520},
        {"25,000 bytes in small writes", 10240, 8,
         {write(7000), next_full(-1), write(7000), next_full(10240), write(7000), next_full(10240), write(4000),
          finish(), next_full(4520), next_full(-1)},
         4520},
        {"an exact multiple ends in a full buffer", 10240, 8,
         {write(10240), write(10240), finish(), next_full(10240), next_full(10240), next_full(-1)}, 10240},
        {"a buffer being filled is not ready", 16, 4, {write(10), next_full(-1), write(6), next_full(-1)}, -1},
        {"a short buffer keeps its length when the producer goes on before it is taken", 16, 8,
         {write(20), finish(), write(40), next_full(16), next_full(4), next_full(16), next_full(16), next_full(-1),
          finish(), next_full(8), next_full(-1)},
         8},
        {"several short buffers wait in the ring", 16, 8,
         {write(3), finish(), write(5), finish(), write(16), finish(), write(1), next_full(3), next_full(5),
          next_full(16), next_full(-1), finish(), next_full(1)},
         1},
        {"finishing a full ring leaves the last full buffer's length", 16, 4,
         {write(64, 48), finish(), next_full(16), next_full(16), next_full(16), next_full(-1)}, 16},
        {"finishing twice hands over nothing more", 16, 4,
         {write(5), finish(), finish(), next_full(5), next_full(-1)}, 5},
        {"a ring of two alternates its buffers", 16, 2,
         {write(40, 16), next_full(16), write(24, 0), next_full(-1), write(24, 16), next_full(16), next_full(-1),
          write(8), finish(), next_full(8)},
         8},
        {"filling the room in place, as writing does", 16, 4,
         {fill(10), next_full(-1), fill(6), next_full(-1), fill(5), next_full(16), write(11), fill(40, 16),
          next_full(16), next_full(16), fill(3), finish(), next_full(3), next_full(-1)},
         3},
        {"room and writes mixed in one buffer, ended by a finish", 16, 8,
         {write(5), fill(4), write(2), finish(), next_full(11), fill(16), finish(), next_full(16), next_full(-1)}, 16},
        {"filling in place", 16, 4,
         {next_empty(0), next_empty(1), next_empty(2), next_empty(-1), next_full(16), next_full(16), next_empty(3),
          next_full(16), finish(), next_full(16), next_full(-1)},
         16},
    };
    for (const Scenario& scenario : scenarios)
        play(scenario);
}

// A run is the filled buffers that follow each other in memory from the
// consumer's cursor on: their bytes are checked end to end.
TEST(BufferRing, HandsOverRunsOfFilledBuffers)
{
    // 166 bytes in 32-byte buffers are five full ones and 6 bytes in the open one, so the run is
    // 160 bytes long and the 6 follow after the finish. A short buffer can only be the last of a
    // run, since unused space follows its bytes. A run cannot wrap either: buffers 3 and 0 of a
    // ring of 4 come out as two runs.
    const std::vector<Scenario> scenarios = {
        {"a run takes every filled buffer up to the open one", 32, 8,
         {write(166), next_run(16, 160, 5), no_run(16), finish(), next_run(16, 6, 1), no_run(16)}, 6},
        {"a run stops at the most asked", 32, 8,
         {write(160), finish(), next_run(2, 64, 2), next_run(2, 64, 2), next_run(2, 32, 1), no_run(2)}, 32},
        {"a held run keeps the producer out of its buffers, and a run ends at the ring's end", 32, 4,
         {write(128, 96), next_run(16, 96, 3), write(64, 0), no_run(16), write(80), next_run(16, 32, 1),
          next_run(16, 32, 1), finish(), next_run(16, 16, 1), no_run(16)},
         16},
        {"a short buffer ends a run", 32, 8,
         {write(40), finish(), write(32), finish(), next_run(16, 40, 2), next_run(16, 32, 1), no_run(16)}, 32},
        {"single buffers and runs mixed", 32, 8,
         {write(128), next_full(32), next_run(16, 64, 2), write(32), finish(), next_full(32), next_run(16, 32, 1),
          no_run(16)},
         32},
        // Each buffer starts on a 32-byte boundary: 16-byte ones lie apart.
        {"buffers apart in memory go one at a time", 16, 8,
         {write(48), finish(), next_run(16, 16, 1), next_run(16, 16, 1), next_run(16, 16, 1), no_run(16)}, 16},
    };
    for (const Scenario& scenario : scenarios)
        play(scenario);
}

class BufferRingSignals : public testing::Test {
protected:
    void SetUp() override
    {
        // With -1 any free signal bit will do; a negative result means there is none left. Two
        // separate bits let one task tell which side was signalled.
        producerBit_ = exec::AllocSignal(-1);
        consumerBit_ = exec::AllocSignal(-1);
        ASSERT_GE(producerBit_, 0);
        ASSERT_GE(consumerBit_, 0);
        remake(16, 4);
        // Clears bits left over from earlier, so that a test sees only the signals it causes.
        pending();
    }
    // A new ring whose both sides are this task, each with its own bit.
    void remake(ULONG bufferSize, ULONG count)
    {
        ring_.reset(BufferRingCreate(bufferSize, count));
        // A fatal failure in a helper returns from the helper alone. Tests that call this
        // themselves therefore look at HasFatalFailure before they go on.
        ASSERT_NE(ring_, nullptr);
        ring_->producerTask = ring_->consumerTask = exec::FindTask(nullptr);
        ring_->producerSignal = static_cast<exec::UBYTE>(producerBit_);
        ring_->consumerSignal = static_cast<exec::UBYTE>(consumerBit_);
    }
    void TearDown() override
    {
        // A task has a limited number of signal bits, and the same task runs the other tests, so
        // they are given back.
        exec::FreeSignal(producerBit_);
        exec::FreeSignal(consumerBit_);
    }
    // The pending bits of both sides, which are cleared.
    ULONG pending() { return exec::SetSignal(0, mask()); }
    ULONG mask() const { return producer() | consumer(); }
    ULONG producer() const { return 1u << producerBit_; }
    ULONG consumer() const { return 1u << consumerBit_; }

    BufferRingPtr ring_;
    exec::BYTE producerBit_ = -1;
    exec::BYTE consumerBit_ = -1;
};

TEST_F(BufferRingSignals, EmptyRingStillSignalsTheProducer)
{
    // The take found nothing, but it may have given back the buffer held before, so a producer
    // waiting for room must still hear of it.
    EXPECT_EQ(BufferRingNextFull(ring_.get()), -1);
    EXPECT_EQ(pending(), producer());
}

TEST_F(BufferRingSignals, EachSideWakesTheOther)
{
    const exec::UBYTE bytes[40] = {};
    EXPECT_EQ(BufferRingWrite(bytes, 10, 0, ring_.get()), 10u);
    // Taking a fresh buffer wakes the consumer, although none is ready for it yet.
    EXPECT_EQ(pending(), consumer()) << "taking a buffer";
    EXPECT_EQ(BufferRingWrite(bytes, 6, 0, ring_.get()), 6u);
    EXPECT_EQ(pending(), 0u) << "filling the open buffer";
    // The open buffer is full, so 32 of the 40 bytes go into buffers 1 and 2. The fourth buffer
    // stays unused, and the rest is refused.
    EXPECT_EQ(BufferRingWrite(bytes, 40, 0, ring_.get()), 32u);
    EXPECT_EQ(pending(), consumer()) << "filling up the ring";
    EXPECT_EQ(BufferRingNextFull(ring_.get()), 0);
    EXPECT_EQ(pending(), producer()) << "taking a filled buffer";
    BufferRingFinishWrite(ring_.get());
    EXPECT_EQ(pending(), consumer()) << "finishing";
}

TEST_F(BufferRingSignals, FillingInPlaceWakesTheConsumerAsWritingDoes)
{
    exec::UBYTE* room = nullptr;
    ASSERT_EQ(BufferRingRoom(ring_.get(), &room), 16u);
    EXPECT_EQ(pending(), consumer()) << "taking a buffer";
    BufferRingFilled(ring_.get(), 16);
    EXPECT_EQ(pending(), 0u) << "filling the open buffer";
    // This request hands over the full buffer and opens the next one, which is why the signal
    // comes here and not with the fill before.
    ASSERT_EQ(BufferRingRoom(ring_.get(), &room), 16u);
    EXPECT_EQ(pending(), consumer()) << "handing a full one over";
    BufferRingFilled(ring_.get(), 16);
    ASSERT_EQ(BufferRingRoom(ring_.get(), &room), 16u);
    BufferRingFilled(ring_.get(), 16);
    pending();
    // Even a request that gets no room hands over the open buffer and wakes the consumer. Without
    // that, both sides could wait for each other.
    EXPECT_EQ(BufferRingRoom(ring_.get(), &room), 0u) << "the ring is full";
    EXPECT_EQ(pending(), consumer());
    EXPECT_EQ(BufferRingNextFull(ring_.get()), 0);
    EXPECT_EQ(pending(), producer()) << "taking a filled buffer";
}

// Woken every 3 buffers: the consumer hears of filled buffers only when 3
// wait, the ring is full, the write is finished or the producer is about to
// wait for something else.
TEST_F(BufferRingSignals, AConsumerWokenEveryFewBuffersHearsOfEachWaitingOne)
{
    remake(32, 6);
    ASSERT_FALSE(HasFatalFailure());
    const exec::UBYTE bytes[192] = {};
    EXPECT_EQ(BufferRingWrite(bytes, 64, 0, ring_.get()), 64u);
    EXPECT_EQ(pending(), consumer()) << "woken at every buffer";
    BufferRingWakeConsumer(ring_.get());
    EXPECT_EQ(pending(), 0u) << "nothing it has not been woken for";
    // The reset empties the ring, so the counts below start from nothing waiting.
    BufferRingReset(ring_.get());
    BufferRingWakeEvery(ring_.get(), 3);
    EXPECT_EQ(BufferRingWrite(bytes, 32, 0, ring_.get()), 32u);
    EXPECT_EQ(pending(), 0u) << "taking a buffer";
    // Fills buffers 1 and 2. Buffer 2 is full but still open, so two wait: 0 and 1.
    EXPECT_EQ(BufferRingWrite(bytes, 64, 0, ring_.get()), 64u);
    EXPECT_EQ(pending(), 0u) << "two buffers wait";
    // The producer must call this before it waits elsewhere: with two of three buffers waiting,
    // the consumer would otherwise not hear of them.
    BufferRingWakeConsumer(ring_.get());
    EXPECT_EQ(pending(), consumer()) << "the producer is about to wait for something else";
    EXPECT_EQ(BufferRingWrite(bytes, 32, 0, ring_.get()), 32u);
    EXPECT_EQ(pending(), consumer()) << "three buffers wait";

    // Takes buffers 0 to 2 as one run; buffer 3 is full but still open and stays behind.
    EXPECT_EQ(BufferRingNextFullRun(ring_.get(), 16), 0);
    EXPECT_EQ(ring_->readCount, 3u);
    EXPECT_EQ(pending(), producer());
    BufferRingWakeConsumer(ring_.get());
    EXPECT_EQ(pending(), 0u) << "nothing waits that the consumer has not taken";
    EXPECT_EQ(BufferRingWrite(bytes, 32, 0, ring_.get()), 32u);
    EXPECT_EQ(pending(), 0u) << "one buffer waits";
    // Nothing fits: the consumer holds 0 to 2, buffers 3 and 4 are filled and 5 is the unused one.
    // The call still hands over buffer 4, so two wait, and it signals below the batch of three
    // because the producer is stuck.
    EXPECT_EQ(BufferRingWrite(bytes, 192, 0, ring_.get()), 0u);
    EXPECT_EQ(pending(), consumer()) << "the ring is full with two waiting";

    EXPECT_EQ(BufferRingNextFullRun(ring_.get(), 16), 3);
    EXPECT_EQ(ring_->readCount, 2u);
    pending();
    // Fits again, as the take before gave back buffers 0 to 2. The bytes go into buffer 5.
    EXPECT_EQ(BufferRingWrite(bytes, 16, 0, ring_.get()), 16u);
    EXPECT_EQ(pending(), 0u);
    BufferRingFinishWrite(ring_.get());
    EXPECT_EQ(pending(), consumer()) << "finishing";
}

// Woken when 3 buffers are free: the producer of a full ring hears of room
// only then, when the consumer finds the ring empty or is about to wait for
// something else.
TEST_F(BufferRingSignals, AProducerWokenEveryFewFreeBuffersHearsOfRoom)
{
    remake(32, 16);
    ASSERT_FALSE(HasFatalFailure());
    BufferRingWakeProducerEvery(ring_.get(), 3);
    EXPECT_EQ(ring_->roomBatch, 3u);
    static const exec::UBYTE bytes[16 * 32] = {};
    // Fifteen of the 16 buffers are taken and one stays unused, so the producer is now short of
    // room.
    EXPECT_EQ(BufferRingWrite(bytes, sizeof bytes, 0, ring_.get()), 15u * 32u) << "buffers 0 to 14";
    pending();

    EXPECT_EQ(BufferRingNextFull(ring_.get()), 0);
    EXPECT_EQ(pending(), 0u) << "none free: the consumer holds buffer 0";
    BufferRingWakeProducer(ring_.get());
    EXPECT_EQ(pending(), 0u) << "nothing free to wake it for";
    // Taking buffer 1 gives back buffer 0. The number of free buffers thus lags one behind the
    // number taken.
    EXPECT_EQ(BufferRingNextFull(ring_.get()), 1);
    EXPECT_EQ(pending(), 0u) << "one free";
    // The mirror image of waking the consumer: below the batch of three, one free buffer is
    // reported only because the consumer asks for it before it waits elsewhere.
    BufferRingWakeProducer(ring_.get());
    EXPECT_EQ(pending(), producer()) << "the consumer is about to wait for something else";
    EXPECT_EQ(BufferRingNextFull(ring_.get()), 2);
    EXPECT_EQ(pending(), 0u) << "two free";
    EXPECT_EQ(BufferRingNextFull(ring_.get()), 3);
    EXPECT_EQ(pending(), producer()) << "three free";

    EXPECT_EQ(BufferRingWrite(bytes, 96, 0, ring_.get()), 96u) << "buffers 15, 0 and 1, the last one open";
    pending();
    for (LONG expected : {4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 0})
        EXPECT_EQ(BufferRingNextFull(ring_.get()), expected);
    pending();
    // Buffer 1 is full but still open, so the consumer finds nothing. The producer must be woken
    // now whatever the batch, or both would wait.
    EXPECT_EQ(BufferRingNextFull(ring_.get()), -1);
    EXPECT_EQ(pending(), producer()) << "the consumer found the ring empty";

    BufferRingWakeProducerEvery(ring_.get(), 100);
    // 100 is cut to 16 / 4 = 4. A batch larger than the ring can free would never be reached.
    EXPECT_EQ(ring_->roomBatch, 4u) << "at most a quarter of the ring";
}

TEST(BufferRingReset, EmptiesAUsedRingAndKeepsItsBuffers)
{
    BufferRingPtr ring(BufferRingCreate(16, 4));
    ASSERT_NE(ring, nullptr);
    const std::vector<exec::UBYTE*> buffers(ring->buffers, ring->buffers + ring->count);
    const auto stream = make_stream(64, 3);
    // Leaves buffers 0 and 1 full and 8 bytes in buffer 2. The reset has to drop those 8 bytes as
    // well as the two buffers taken below.
    ASSERT_EQ(BufferRingWrite(stream.data(), 40, 0, ring.get()), 40u);
    ASSERT_EQ(BufferRingNextFull(ring.get()), 0);
    ASSERT_EQ(BufferRingNextFull(ring.get()), 1);

    BufferRingReset(ring.get());
    EXPECT_EQ(BufferRingNextFull(ring.get()), -1);
    EXPECT_EQ(std::vector<exec::UBYTE*>(ring->buffers, ring->buffers + ring->count), buffers);

    // The ring then starts again at buffer 0 with its whole capacity.
    EXPECT_EQ(BufferRingWrite(stream.data(), 64, 0, ring.get()), 48u);
    BufferRingFinishWrite(ring.get());
    for (LONG expected = 0; expected < 3; ++expected) {
        ASSERT_EQ(BufferRingNextFull(ring.get()), expected);
        EXPECT_EQ(ring->readLength, 16);
        EXPECT_EQ(std::memcmp(ring->buffers[expected], stream.data() + 16 * expected, 16), 0);
    }
    EXPECT_EQ(BufferRingNextFull(ring.get()), -1);
}

// Two threads stream through a ring, each waiting on its own signal bit when
// the ring is full or empty. A watchdog breaks both waits (Ctrl-C) should the
// pair ever stall, so that a fault fails the test instead of hanging it.
struct Plan {
    std::vector<exec::UBYTE> stream;
    std::vector<std::pair<ULONG, bool>> writes;  // length, flush after it
    std::vector<LONG> lengths;                   // every buffer the consumer must get
};

// Works out, apart from the ring, which buffer lengths the consumer must see for a random series
// of writes and flushes.
Plan make_plan(ULONG bufferSize, std::size_t total, std::uint32_t seed)
{
    Plan plan;
    plan.stream = make_stream(total, seed);
    std::mt19937 random(seed);
    // Up to three buffers long, so a write may end inside a buffer, fill it exactly or run over
    // several.
    std::uniform_int_distribution<ULONG> length(1, 3 * bufferSize);
    std::size_t segment = 0;
    // Cuts the bytes since the last flush into full buffers and a short rest: with 1000-byte
    // buffers, 2500 bytes give 1000, 1000 and 500. An exact multiple adds no empty buffer at the
    // end.
    auto close_segment = [&] {
        for (; segment >= bufferSize; segment -= bufferSize)
            plan.lengths.push_back(static_cast<LONG>(bufferSize));
        if (segment > 0)
            plan.lengths.push_back(static_cast<LONG>(segment));
        segment = 0;
    };
    for (std::size_t offset = 0; offset < total;) {
        const ULONG size = static_cast<ULONG>(std::min<std::size_t>(length(random), total - offset));
        const bool flush = random() % 16 == 0;
        plan.writes.emplace_back(size, flush);
        offset += size;
        segment += size;
        if (flush)
            close_segment();
    }
    // Stands for the finish that ends the producer's run. After a flush on the last write nothing
    // is left, and this adds nothing, just as finishing twice hands over nothing.
    close_segment();
    return plan;
}

enum class Side { Producer, Consumer };

// Has to run on the side's own thread, since both the signal bit and the task found belong to the
// caller. Returns the mask to wait on, or 0 when no bit was free.
ULONG enter(BufferRing* ring, Side side)
{
    const exec::BYTE bit = exec::AllocSignal(-1);
    // The task and its bit change together under the ring's lock, so the other side cannot pair a
    // new task with an old bit.
    exec::ObtainSemaphore(&ring->lock);
    if (side == Side::Producer) {
        ring->producerTask = exec::FindTask(nullptr);
        ring->producerSignal = static_cast<exec::UBYTE>(bit);
    } else {
        ring->consumerTask = exec::FindTask(nullptr);
        ring->consumerSignal = static_cast<exec::UBYTE>(bit);
    }
    exec::ReleaseSemaphore(&ring->lock);
    return bit < 0 ? 0 : 1u << bit;
}

// A thread's task record ends with the thread, so each side leaves first.
void leave(BufferRing* ring, Side side)
{
    exec::ObtainSemaphore(&ring->lock);
    (side == Side::Producer ? ring->producerTask : ring->consumerTask) = nullptr;
    exec::ReleaseSemaphore(&ring->lock);
}

bool produce(BufferRing* ring, const Plan& plan)
{
    const ULONG mask = enter(ring, Side::Producer);
    bool broken = mask == 0;
    std::size_t offset = 0;
    for (auto [size, flush] : plan.writes) {
        for (ULONG position = 0; !broken;) {
            // The returned position is where the next try goes on, so a write larger than the free
            // room is completed over several waits.
            position = BufferRingWrite(plan.stream.data() + offset, size, position, ring);
            if (position == size)
                break;
            // A signal sent between the refused write and this wait stays pending, so the wait
            // returns at once and no wake is lost. Ctrl-C is in the mask so that the watchdog can
            // end it.
            broken = (exec::Wait(mask | exec::SIGBREAKF_CTRL_C) & exec::SIGBREAKF_CTRL_C) != 0;
        }
        offset += size;
        if (flush)
            BufferRingFinishWrite(ring);
    }
    // Hands over the last, possibly short buffer; without it the consumer would wait for the end
    // of the stream in vain.
    BufferRingFinishWrite(ring);
    leave(ring, Side::Producer);
    return !broken;
}

bool consume(BufferRing* ring, const Plan& plan, std::vector<LONG>& lengths, std::size_t& mismatches)
{
    const ULONG mask = enter(ring, Side::Consumer);
    bool broken = mask == 0;
    for (std::size_t offset = 0; offset < plan.stream.size() && !broken;) {
        // Gives back the buffer of the round before, so its contents must have been compared by
        // now.
        const LONG index = BufferRingNextFull(ring);
        if (index < 0) {
            broken = (exec::Wait(mask | exec::SIGBREAKF_CTRL_C) & exec::SIGBREAKF_CTRL_C) != 0;
            continue;
        }
        const auto length = static_cast<std::size_t>(ring->readLength);
        lengths.push_back(ring->readLength);
        // The length is tested first, which keeps the comparison inside the stream when a buffer
        // comes out too long. A mismatch is counted and not asserted, so the consumer goes on
        // draining and the producer does not stall.
        if (length > plan.stream.size() - offset ||
            std::memcmp(ring->buffers[index], plan.stream.data() + offset, length) != 0)
            ++mismatches;
        offset += length;
    }
    if (!broken && BufferRingNextFull(ring) != -1)
        ++mismatches;  // nothing may follow the end of the stream
    leave(ring, Side::Consumer);
    return !broken;
}

TEST(BufferRingThreads, StreamArrivesWhole)
{
    struct Case {
        ULONG bufferSize;
        ULONG count;
        std::size_t total;
        std::uint32_t seed;
    };
    // The ring of two is the tightest: the sides take turns on it and wait most often. Its
    // 1000-byte buffers are also no multiple of the 32-byte alignment.
    for (const Case& c : {Case{10240, 4, 3 << 20, 1}, Case{1000, 2, 1 << 20, 2}, Case{4096, 16, 3 << 20, 3}}) {
        SCOPED_TRACE(testing::Message() << c.bufferSize << " x " << c.count);
        const Plan plan = make_plan(c.bufferSize, c.total, c.seed);
        BufferRingPtr ring(BufferRingCreate(c.bufferSize, c.count));
        ASSERT_NE(ring, nullptr);

        std::mutex lock;
        std::condition_variable done;
        int finished = 0;
        auto report = [&] {
            std::lock_guard guard(lock);
            ++finished;
            done.notify_all();
        };
        bool produced = false;
        bool consumed = false;
        std::vector<LONG> lengths;
        std::size_t mismatches = 0;
        std::thread producer([&] { produced = produce(ring.get(), plan); report(); });
        std::thread consumer([&] { consumed = consume(ring.get(), plan, lengths, mismatches); report(); });
        {
            // The scope releases the mutex before the joins. A side that ends after the timeout
            // still needs it to report, and joining with it held would deadlock.
            std::unique_lock guard(lock);
            if (!done.wait_for(guard, std::chrono::seconds(60), [&] { return finished == 2; })) {
                // Not fatal on purpose: leaving the test here would destroy threads that are still
                // joinable, which ends the program.
                ADD_FAILURE() << "the two sides stalled";
                // Keeps both sides from clearing their task pointers while these are read and
                // signalled.
                exec::ObtainSemaphore(&ring->lock);
                exec::Signal(ring->producerTask, exec::SIGBREAKF_CTRL_C);
                exec::Signal(ring->consumerTask, exec::SIGBREAKF_CTRL_C);
                exec::ReleaseSemaphore(&ring->lock);
            }
        }
        producer.join();
        consumer.join();
        // Read only after the joins, which make the results of both threads visible here.
        EXPECT_TRUE(produced);
        EXPECT_TRUE(consumed);
        EXPECT_EQ(mismatches, 0u);
        // Equal bytes alone would not show that each flush ended its buffer. The lengths do: no
        // buffer may mix bytes from before and after a flush.
        EXPECT_EQ(lengths, plan.lengths);
    }
}

}  // namespace
}  // namespace core
