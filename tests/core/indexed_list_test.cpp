// Indexed lists with and without their array behave alike by position; the
// array grows by its step, keeps its unused entries zero, and a failed growth
// changes nothing. Named nodes own their names unless given length 0.
#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <string>
#include <vector>

#include "core/indexed_list.h"
#include "platform/exec/memory.h"

using namespace core;
using exec::LONG;

namespace {

// The 8 bytes beyond the head give the node a small body. Because the length passed is that of the
// name, a name that is not empty is copied into the node. The caller owns the node until a list
// accepts it.
NamedNode* make_node(const char* name)
{
    return AllocNamedNode(sizeof(NamedNode) + 8, name, static_cast<LONG>(std::strlen(name)));
}

std::string names_of(const IndexedList* list)
{
    std::string out;
    for (LONG i = 0; i < CountIndexedList(list); ++i)
        out += GetIndexedNode(list, static_cast<exec::ULONG>(i))->node.ln_Name;
    return out;
}

// The exec list in order, which must always agree with the positions.
std::string linked_names(const IndexedList* list)
{
    std::string out;
    // The end marker of an exec list is a node whose ln_Succ is null. Testing ln_Succ, not n,
    // stops the loop before the marker is read as an entry, and an empty list gives an empty
    // string.
    for (exec::Node* n = list->list.lh_Head; n->ln_Succ; n = n->ln_Succ)
        out += n->ln_Name;
    return out;
}

// Makes all allocations that ask the hook fail while the object is in scope, and ends that even if
// an assertion leaves the test. There is a single hook, so two of these must not be nested: the
// inner one would switch off the outer.
struct FailAllocations {
    FailAllocations() { exec::set_allocation_failure_hook([](exec::ULONG) { return true; }); }
    ~FailAllocations() { exec::set_allocation_failure_hook(nullptr); }
};

}  // namespace

// The capacity a list is created with: 10 has an array, 0 has none.
class IndexedListByPosition : public ::testing::TestWithParam<LONG> {
protected:
    void SetUp() override
    {
        list.reset(CreateIndexedList(&user_data, GetParam(), GetParam() ? 5 : 0));
        ASSERT_TRUE(list);
        for (const char* name : {"a", "b", "c", "d"})
            ASSERT_EQ(AddIndexedNode(list.get(), make_node(name)), 1);
    }

    // The list keeps the address of this field. Members are destroyed in reverse order, so the
    // list goes before the data it points to.
    int user_data = 0;
    IndexedListPtr list;
};

TEST_P(IndexedListByPosition, PositionsFollowTheList)
{
    EXPECT_EQ(list->userData, &user_data);
    EXPECT_EQ(CountIndexedList(list.get()), 4);
    EXPECT_EQ(names_of(list.get()), "abcd");
    EXPECT_EQ(GetIndexedNode(list.get(), 1)->node.ln_Name, std::string("b"));
    EXPECT_EQ(GetIndexedNode(list.get(), 4), nullptr) << "an index equal to the count";
    // Read as a signed LONG this index is -1, which a signed comparison with the count would let
    // through.
    EXPECT_EQ(GetIndexedNode(list.get(), 0xFFFFFFFF), nullptr);
    EXPECT_EQ(IndexOfIndexedNode(list.get(), GetIndexedNode(list.get(), 2)), 2);

    // The list refuses this node in the calls below, so it stays with the test and is freed here
    // once.
    NamedNodePtr stranger(make_node("x"));
    EXPECT_EQ(IndexOfIndexedNode(list.get(), stranger.get()), -1);
    EXPECT_EQ(UnlinkIndexedNode(list.get(), stranger.get()), -1);
    EXPECT_FALSE(RemoveIndexedNode(list.get(), stranger.get())) << "not ours to free";
    EXPECT_EQ(names_of(list.get()), "abcd");
}

TEST_P(IndexedListByPosition, RemovingKeepsListAndPositionsInStep)
{
    // Removing by position unlinks the node and hands it to the caller, who must free it. Taking
    // the last entry first and then entry 0 covers both a removal that moves nothing and one that
    // moves all the others down.
    NamedNodePtr last(RemoveIndexedNodeAt(list.get(), 3));
    ASSERT_TRUE(last);
    EXPECT_EQ(last->node.ln_Name, std::string("d"));
    EXPECT_EQ(RemoveIndexedNodeAt(list.get(), 3), nullptr);
    NamedNodePtr first(RemoveIndexedNodeAt(list.get(), 0));
    EXPECT_EQ(first->node.ln_Name, std::string("a"));
    EXPECT_EQ(names_of(list.get()), "bc");
    EXPECT_EQ(linked_names(list.get()), "bc");

    NamedNode* c = GetIndexedNode(list.get(), 1);
    // Unlinking does not free the node, so it gets an owner here.
    NamedNodePtr unlinked(c);
    // Without an array there is no position to report, so the result is -1 although the node has
    // been unlinked. For such a list -1 does not mean that nothing happened, and the check of the
    // names below is what shows the removal.
    EXPECT_EQ(UnlinkIndexedNode(list.get(), c), GetParam() ? 1 : -1);
    EXPECT_EQ(names_of(list.get()), "b");

    EXPECT_TRUE(RemoveIndexedNode(list.get(), GetIndexedNode(list.get(), 0)));
    EXPECT_EQ(CountIndexedList(list.get()), 0);
    EXPECT_EQ(linked_names(list.get()), "");

    ASSERT_EQ(AddIndexedNode(list.get(), make_node("e")), 1);
    EXPECT_EQ(names_of(list.get()), "e");
}

TEST_P(IndexedListByPosition, FreeAllEmptiesTheListAndKeepsTheArray)
{
    // Kept to show that emptying the list neither replaces nor frees the array.
    NamedNode** items = list->items;
    FreeAllNamedNodes(list.get());
    EXPECT_EQ(CountIndexedList(list.get()), 0);
    EXPECT_TRUE(exec::IsListEmpty(&list->list));
    EXPECT_EQ(list->items, items);
    EXPECT_EQ(list->capacity, GetParam());
    for (LONG i = 0; i < list->capacity; ++i)
        EXPECT_EQ(list->items[i], nullptr) << "no stale pointer at " << i;
}

INSTANTIATE_TEST_SUITE_P(WithAndWithoutArray, IndexedListByPosition, ::testing::Values(10, 0),
                         [](const auto& info) { return info.param ? "Array" : "ListOnly"; });

// The step of 5 asked for here is stored as 0, because a list created without an array stays
// without one. Growing it then reports failure.
TEST(IndexedList, WithoutArrayHasNoGrowStep)
{
    IndexedListPtr list(CreateIndexedList(nullptr, 0, 5));
    ASSERT_TRUE(list);
    EXPECT_EQ(list->items, nullptr);
    EXPECT_EQ(list->growStep, 0);
    EXPECT_EQ(GrowIndexedList(list.get()), 0);
}

TEST(IndexedList, GrowsByItsStepWhenTheEleventhNodeIsAdded)
{
    IndexedListPtr list(CreateIndexedList(nullptr, 10, 5));
    // Ten nodes fill entries 0 to 9 without growing. The eleventh finds no room, the capacity
    // becomes 10 + 5 = 15, and entries 11 to 14 are left unused.
    for (int i = 0; i < 10; ++i)
        ASSERT_EQ(AddIndexedNode(list.get(), make_node("n")), 1);
    EXPECT_EQ(list->capacity, 10);
    ASSERT_EQ(AddIndexedNode(list.get(), make_node("n")), 1);
    EXPECT_EQ(list->capacity, 15);
    EXPECT_EQ(list->count, 11);
    for (LONG i = 11; i < 15; ++i)
        EXPECT_EQ(list->items[i], nullptr) << i;
}

TEST(IndexedList, GrowingBeforeTheArrayIsFullZeroesEverythingPastCount)
{
    IndexedListPtr list(CreateIndexedList(nullptr, 10, 5));
    ASSERT_EQ(AddIndexedNode(list.get(), make_node("a")), 1);
    // Growing is asked for directly with one entry of ten in use, so entries 1 to 14 must be zero
    // in the new array, not merely the five that were added.
    ASSERT_EQ(GrowIndexedList(list.get()), 1);
    EXPECT_EQ(list->capacity, 15);
    for (LONG i = 1; i < 15; ++i)
        EXPECT_EQ(list->items[i], nullptr) << i;
}

TEST(IndexedList, RemovingZeroesTheVacatedEntry)
{
    IndexedListPtr list(CreateIndexedList(nullptr, 10, 5));
    for (const char* name : {"a", "b", "c"})
        ASSERT_EQ(AddIndexedNode(list.get(), make_node(name)), 1);
    // Entry 2 moves down to entry 1, which leaves a second pointer to the same node in entry 2
    // unless it is cleared.
    NamedNodePtr b(RemoveIndexedNodeAt(list.get(), 1));
    EXPECT_EQ(list->count, 2);
    EXPECT_EQ(names_of(list.get()), "ac");
    EXPECT_EQ(list->items[2], nullptr);
}

TEST(IndexedList, FailedGrowthChangesNothing)
{
    // With a capacity of 1 the second node cannot be added without growing.
    IndexedListPtr list(CreateIndexedList(nullptr, 1, 5));
    ASSERT_EQ(AddIndexedNode(list.get(), make_node("a")), 1);
    // Made before allocations start to fail. A refused node stays with the caller, so this pointer
    // frees it at the end of the test.
    NamedNodePtr b(make_node("b"));
    NamedNode** items = list->items;
    {
        FailAllocations fail;
        EXPECT_EQ(AddIndexedNode(list.get(), b.get()), 0);
    }
    EXPECT_EQ(list->items, items);
    EXPECT_EQ(list->capacity, 1);
    EXPECT_EQ(linked_names(list.get()), "a") << "the node is not added at all";
    EXPECT_EQ(names_of(list.get()), "a");
}

TEST(IndexedList, CreationFailsCleanlyWithoutMemory)
{
    FailAllocations fail;
    EXPECT_EQ(CreateIndexedList(nullptr, 10, 5), nullptr);
    EXPECT_EQ(AllocNamedNode(sizeof(NamedNode), "a", 1), nullptr);
}

TEST(IndexedList, HugeCapacityIsRefused)
{
    // With pointers of 8 bytes this many entries need about 16 GiB, more than a 32-bit size can
    // express.
    EXPECT_EQ(CreateIndexedList(nullptr, 0x7FFFFFFF, 5), nullptr);
    IndexedListPtr list(CreateIndexedList(nullptr, 1, 0x7FFFFFFF));
    ASSERT_TRUE(list);
    // 1 + 0x7FFFFFFF is one more than a signed 32-bit capacity can hold, so the step must be
    // refused before the sum is used.
    EXPECT_EQ(GrowIndexedList(list.get()), 0);
    EXPECT_EQ(list->capacity, 1);
}

TEST(NamedNode, OwnsACopyOfAtMostNameLengthCharacters)
{
    struct Case {
        const char* name;
        LONG nameLength;
        const char* stored;
    };
    // The cases are a name that fits exactly, one that is cut, one shorter than its room, and no
    // name at all, which is stored as an empty text.
    const Case cases[] = {
        {"Work", 4, "Work"},
        {"Workbench", 4, "Work"},
        {"DH0", 6, "DH0"},
        {nullptr, 1, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.stored);
        NamedNodePtr node(AllocNamedNode(122, c.name, c.nameLength));
        ASSERT_TRUE(node);
        EXPECT_NE(node->node.ln_Name, c.name);
        EXPECT_STREQ(node->node.ln_Name, c.stored);
        EXPECT_EQ(node->nameLength, c.nameLength);
        EXPECT_EQ(node->size, 122);
        // The room for a name is its length plus one for the terminator, hence the <=. For DH0
        // with length 6, characters 3 to 6 must all be zero.
        for (LONG i = static_cast<LONG>(std::strlen(c.stored)); i <= c.nameLength; ++i)
            EXPECT_EQ(node->node.ln_Name[i], '\0');
        const auto* element = reinterpret_cast<const unsigned char*>(node.get());
        for (std::size_t i = sizeof(NamedNode); i < 122; ++i)
            ASSERT_EQ(element[i], 0) << "the element is zeroed at " << i;
    }
}

TEST(NamedNode, NameLengthZeroKeepsTheCallersPointer)
{
    static char name[] = "Images";
    // A negative length is treated like 0, and both are recorded as 0. That value is what tells
    // FreeNamedNode that the name belongs to someone else.
    for (LONG length : {0, -3}) {
        NamedNode* node = AllocNamedNode(sizeof(NamedNode), name, length);
        ASSERT_TRUE(node);
        EXPECT_EQ(node->node.ln_Name, name);
        EXPECT_EQ(node->nameLength, 0);
        FreeNamedNode(node);  // must not free name: the sanitizer would say so
    }
    EXPECT_STREQ(name, "Images");
    EXPECT_EQ(AllocNamedNode(sizeof(NamedNode) - 1, name, 0), nullptr) << "smaller than its own head";
    FreeNamedNode(nullptr);
}

TEST(NamedNodeHead, EncodesTheStreamHead)
{
    // The length 7 is larger than the four letters of the name. The head carries the length the
    // node was given, so 7 is expected below and not 4.
    NamedNodePtr node(AllocNamedNode(sizeof(NamedNode), "Work", 7));
    node->node.ln_Type = 5;
    node->node.ln_Pri = -2;
    // Pointers mean nothing in a stream, so the caller supplies ids for the two neighbours and the
    // name. The record size also comes from the caller: 122 is written although this node is only
    // as large as its head.
    const NamedNodeHead head = make_named_node_head(*node, 0x11223344, 0x55667788, 0x0A0B0C0D, 122);
    std::array<std::uint8_t, kNamedNodeHeadSize> out{};
    exec::BeWriter w(out);
    EncodeNamedNodeHead(w, head);
    ASSERT_TRUE(w.ok());
    // Numbers are written with the highest byte first, and the priority -2 becomes 0xFE. The
    // fields add up to 4 + 4 + 1 + 1 + 4 + 4 + 4 = 22 bytes.
    const std::array<std::uint8_t, kNamedNodeHeadSize> expected = {
        0x11, 0x22, 0x33, 0x44,  // 0 successor id
        0x55, 0x66, 0x77, 0x88,  // 4 predecessor id
        0x05, 0xFE,              // 8 type, 9 priority
        0x0A, 0x0B, 0x0C, 0x0D,  // 10 name id
        0x00, 0x00, 0x00, 0x07,  // 14 name length
        0x00, 0x00, 0x00, 0x7A,  // 18 record size 122
    };
    EXPECT_EQ(out, expected);

    exec::BeReader r(out);
    NamedNodeHead back;
    ASSERT_TRUE(DecodeNamedNodeHead(r, &back));
    EXPECT_EQ(back.succ, head.succ);
    EXPECT_EQ(back.pred, head.pred);
    EXPECT_EQ(back.type, 5);
    EXPECT_EQ(back.pri, -2);
    EXPECT_EQ(back.name, head.name);
    EXPECT_EQ(back.nameLength, 7);
    EXPECT_EQ(back.size, 122);

    // One byte less than the 22 of a whole head. Decoding fails and the caller's structure keeps
    // its initial values.
    exec::BeReader truncated(std::span<const std::uint8_t>(out).first(21));
    NamedNodeHead untouched;
    EXPECT_FALSE(DecodeNamedNodeHead(truncated, &untouched));
    EXPECT_EQ(untouched.size, 0);
}
