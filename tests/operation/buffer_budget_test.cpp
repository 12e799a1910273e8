// The rings' memory budget: units of 40,960 bytes from free memory, less the
// reserves and the medium's buffer, limited by the buffer level.
#include "operation/buffer_budget.h"

#include <gtest/gtest.h>

#include <string>

namespace {

using operation::LONG;
using operation::ULONG;

// Each row feeds one free-memory picture to buffer_units. With 1,000,000 bytes of fast memory,
// 692,800 remain after the 307,200 reserve, which is 16 whole units; level 20 asks for more, so 16
// is the answer. A level of -1 sets no limit, and no row expects fewer than one unit.
TEST(BufferBudget, UnitsFromFreeMemoryTheMediumAndTheLevel)
{
    constexpr std::uint64_t kMB = 1'000'000;
    struct Case {
        const char* name;
        // In the rows, any counts only where fast is 0, and then loses 204,800 on top of the usual
        // 307,200.
        std::uint64_t fast, any, medium;
        LONG level;
        ULONG units;
    };
    const Case cases[] = {
        {"level 20 with 100 MB of fast memory", 100 * kMB, 0, 0, 20, 20},
        {"no limit: the whole budget", 100 * kMB, 0, 0, -1, (100 * kMB - 307'200) / 40'960},
        {"a level beyond the budget gives the budget", 1'000'000, 0, 0, 20, (1'000'000 - 307'200) / 40'960},
        {"the level exactly at the budget is taken", 307'200 + 5 * 40'960, 0, 0, 5, 5},
        {"no fast memory: any memory less 204,800", 0, 307'200 + 204'800 + 3 * 40'960, 0, -1, 3},
        {"a budget of 0 gives one unit", 307'200, 0, 0, 20, 1},
        {"a negative budget gives one unit", 100'000, 0, 0, -1, 1},
        {"no memory known at all", 0, 0, 0, 20, 1},
        {"a tape's buffer comes off the budget", 307'200 + 4 * 40'960, 0, 2 * 40'960, -1, 2},
        {"level 0 still gives one unit", 100 * kMB, 0, 0, 0, 1},
    };
    for (const Case& c : cases) {
        // Names the row in a failure, since all rows share one EXPECT line.
        SCOPED_TRACE(c.name);
        EXPECT_EQ(operation::buffer_units(c.fast, c.any, c.medium, c.level), c.units);
    }
}

}  // namespace
