#include "core/shared_words.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

namespace core {
namespace {

TEST(SharedPosition, StoresAndLoadsAValueAndTheUnknownMark)
{
    BigSize word{kBigSizeUnknownKilobytes, 0};
    EXPECT_TRUE(BigSizeIsUnknown(&word));
    store_shared_position(&word, BigSize{7, 300});
    BigSize seen = load_shared_position(word);
    EXPECT_EQ(seen.kilobytes, 7u);
    EXPECT_EQ(seen.bytes, 300);
    BigSize unknown;
    BigSizeSetUnknown(&unknown);
    store_shared_position(&word, unknown);
    seen = load_shared_position(word);
    EXPECT_TRUE(BigSizeIsUnknown(&seen));
}

// One thread stores two values in turn, with the unknown mark between them
// as the Packer does; every load in another thread is one of them or
// unknown, never the kilobyte word of one with the bytes word of the other.
TEST(SharedPosition, ALoadNeverMixesTwoValues)
{
    const BigSize first{5, 1}, second{9, 1000};
    BigSize word = first;
    std::atomic<bool> done{false};
    std::thread writer([&] {
        BigSize unknown;
        BigSizeSetUnknown(&unknown);
        for (int round = 0; round < 200000; ++round) {
            store_shared_position(&word, unknown);
            store_shared_position(&word, round % 2 ? first : second);
        }
        done.store(true, std::memory_order_release);
    });
    std::size_t mixed = 0, loads = 0;
    while (!done.load(std::memory_order_acquire) || loads < 1000) {
        const BigSize seen = load_shared_position(word);
        ++loads;
        if (BigSizeIsUnknown(&seen))
            continue;
        const bool isFirst = seen.kilobytes == first.kilobytes && seen.bytes == first.bytes;
        const bool isSecond = seen.kilobytes == second.kilobytes && seen.bytes == second.bytes;
        mixed += !isFirst && !isSecond;
    }
    writer.join();
    EXPECT_EQ(mixed, 0u);
}

}  // namespace
}  // namespace core
