// The global error list: order of appends, emptying, the texts each kind
// keeps, out of memory, and appends from two workers at once.
#include <gtest/gtest.h>

#include <atomic>
#include <latch>
#include <string>
#include <thread>
#include <vector>

#include "core/error_list.h"
#include "platform/exec/memory.h"

using namespace core;

namespace {

// The list under test is global to the process, so the fixture empties it on both sides of a test.
// Records left by one test would otherwise be counted by the next.
class ErrorList : public ::testing::Test {
protected:
    void SetUp() override { FreeErrorRecords(); }
    void TearDown() override
    {
        // The hook outlives the test that installs it, so it is taken out here even when a test
        // ends early.
        exec::set_allocation_failure_hook(nullptr);
        FreeErrorRecords();
    }
};

std::vector<exec::LONG> numbers()
{
    std::vector<exec::LONG> out;
    for_each_error_record([&out](const ErrorRecord& record) { out.push_back(record.number); });
    return out;
}

// A failed assertion returns from this helper alone and the calling test goes on. The number is
// set before the move, because afterwards the list owns the record and the local pointer is empty.
void append(ErrorKind kind, exec::LONG number)
{
    ErrorRecordPtr record = alloc_error_record(kind, "file", nullptr);
    ASSERT_TRUE(record);
    record->number = number;
    AppendErrorRecord(std::move(record));
}

}  // namespace

TEST_F(ErrorList, KeepsTheOrderOfAppends)
{
    EXPECT_FALSE(has_error_records());
    append(ErrorKind::Synchronisation, 1);
    EXPECT_TRUE(has_error_records());
    EXPECT_EQ(numbers(), std::vector<exec::LONG>{1});
    append(ErrorKind::Xpk, 2);
    append(ErrorKind::StreamerBlock, 3);
    // The extra parentheses keep the macro from splitting the braced list at its commas.
    EXPECT_EQ(numbers(), (std::vector<exec::LONG>{1, 2, 3}));
}

TEST_F(ErrorList, FreeingEmptiesTheList)
{
    FreeErrorRecords();  // on an empty list: nothing
    EXPECT_FALSE(has_error_records());
    append(ErrorKind::Xpk, 1);
    append(ErrorKind::Xpk, 2);
    FreeErrorRecords();
    EXPECT_FALSE(has_error_records());
    EXPECT_TRUE(numbers().empty());
    append(ErrorKind::Xpk, 3);
    EXPECT_EQ(numbers(), std::vector<exec::LONG>{3}) << "appends start again from an empty list";
}

TEST_F(ErrorList, RecordsKeepCopiesOfTheTextsTheirKindCarries)
{
    std::string message = "checksum error", file = "Work:a/b";
    ErrorRecordPtr xpk = alloc_error_record(ErrorKind::Xpk, message.c_str(), file.c_str());
    ErrorRecordPtr xpk_no_file = alloc_error_record(ErrorKind::Xpk, message.c_str(), nullptr);
    ErrorRecordPtr sync = alloc_error_record(ErrorKind::Synchronisation, nullptr, "ignored");
    ErrorRecordPtr block = alloc_error_record(ErrorKind::StreamerBlock, "ignored", "ignored");
    ASSERT_TRUE(xpk && xpk_no_file && sync && block);
    // The sources change after the records are made, so a record that had kept the caller's
    // pointer would no longer show the first text.
    message.assign("overwritten");
    file.assign("overwritten");
    EXPECT_STREQ(xpk->text, "checksum error");
    EXPECT_STREQ(xpk->secondText, "Work:a/b");
    ASSERT_NE(xpk_no_file->secondText, nullptr) << "an unknown file is an empty text";
    EXPECT_STREQ(xpk_no_file->secondText, "");
    // A null text becomes an empty string when the kind carries that text. A text the kind does
    // not carry stays null, even though an argument was passed for it.
    ASSERT_NE(sync->text, nullptr);
    EXPECT_STREQ(sync->text, "");
    EXPECT_EQ(sync->secondText, nullptr);
    EXPECT_EQ(block->text, nullptr);
    EXPECT_EQ(block->secondText, nullptr);
    EXPECT_EQ(xpk->number, 0);
    EXPECT_EQ(xpk->position.kilobytes, 0u);
    EXPECT_EQ(xpk->next, nullptr);
}

TEST_F(ErrorList, OutOfMemoryGivesNoRecordAndLeaksNothing)
{
    // The failure is moved along one allocation at a time: with allowed at 2, two allocations
    // succeed and the third fails. An Xpk record with both texts must therefore need at least
    // three.
    for (int allowed = 0; allowed < 3; ++allowed) {
        SCOPED_TRACE(allowed);
        // An atomic cannot be copied, so the hook holds it through a shared pointer and copies of
        // the lambda count down together.
        auto left = std::make_shared<std::atomic<int>>(allowed);
        exec::set_allocation_failure_hook([left](exec::ULONG) { return left->fetch_sub(1) <= 0; });
        EXPECT_EQ(alloc_error_record(ErrorKind::Xpk, "message", "file"), nullptr);
        exec::set_allocation_failure_hook(nullptr);
    }
    AppendErrorRecord(nullptr);
    EXPECT_FALSE(has_error_records());
}

TEST_F(ErrorList, TwoWorkersAppendAtOnce)
{
    constexpr int kPerWorker = 500;
    std::latch start(2);
    auto worker = [&start](exec::LONG base) {
        start.arrive_and_wait();  // together, so that the appends interleave
        for (int i = 0; i < kPerWorker; ++i)
            append(ErrorKind::Synchronisation, base + i);
    };
    // The ranges 0 to 499 and 10000 to 10499 do not overlap, so a number alone tells which worker
    // appended it.
    std::thread first(worker, 0), second(worker, 10000);
    first.join();
    second.join();

    const std::vector<exec::LONG> seen = numbers();
    ASSERT_EQ(seen.size(), 2u * kPerWorker);
    exec::LONG next[2] = {0, 10000};
    for (exec::LONG n : seen) {
        exec::LONG& expected = next[n >= 10000];
        EXPECT_EQ(n, expected) << "each worker's records in its order";
        // Continuing from the number just seen makes one lost record fail once, not for all the
        // records after it.
        expected = n + 1;
    }
}
