// Indexed lists and named nodes over exec lists and exec memory.
#include "core/indexed_list.h"

#include <algorithm>
#include <cassert>
#include <cstddef>
#include <limits>
#include <memory>
#include <type_traits>

#include "platform/exec/memory.h"

namespace core {

namespace {

using exec::LONG;
using exec::ULONG;

// A NamedNode is reached from its exec node by a cast, so the node must come first.
static_assert(std::is_standard_layout_v<NamedNode>);
static_assert(offsetof(NamedNode, node) == 0);

// Valid only for nodes embedded in a NamedNode, so no plain exec node may be linked into these
// lists.
NamedNode* named_of(exec::Node* node) { return reinterpret_cast<NamedNode*>(node); }

bool has_array(const IndexedList* list) { return list->items != nullptr; }

// A zeroed array of n node pointers; null when out of memory or too large.
NamedNode** alloc_array(LONG n)
{
    // The byte count must fit a ULONG. With 8-byte pointers, at most 536870911 entries pass.
    if (n <= 0 || static_cast<std::size_t>(n) > std::numeric_limits<ULONG>::max() / sizeof(NamedNode*))
        return nullptr;
    return static_cast<NamedNode**>(exec::AllocVec(static_cast<ULONG>(n * sizeof(NamedNode*)), exec::MEMF_CLEAR));
}

LONG count_along(const IndexedList* list)
{
    LONG n = 0;
    // An exec list ends in a tail marker whose ln_Succ is null. An empty list's head points
    // straight at it, so the count is 0.
    for (exec::Node* at = list->list.lh_Head; at->ln_Succ; at = at->ln_Succ)
        ++n;
    return n;
}

NamedNode* walk_to(const IndexedList* list, ULONG index)
{
    exec::Node* at = list->list.lh_Head;
    for (; at->ln_Succ && index > 0; at = at->ln_Succ)
        --index;
    // An index past the end leaves the walk on the tail marker, which is no element and must not
    // be cast to one.
    return at->ln_Succ ? named_of(at) : nullptr;
}

LONG position_along(const IndexedList* list, const NamedNode* node)
{
    LONG n = 0;
    for (exec::Node* at = list->list.lh_Head; at->ln_Succ; at = at->ln_Succ, ++n)
        if (at == &node->node)
            return n;
    return -1;
}

void free_array(IndexedList* list)
{
    exec::FreeVec(list->items);
    list->items = nullptr;
}

}  // namespace

IndexedList::~IndexedList() { exec::FreeVec(items); }

IndexedList* CreateIndexedList(exec::APTR userData, LONG capacity, LONG growStep)
{
    void* memory = exec::AllocVec(sizeof(IndexedList), exec::MEMF_ANY);
    if (!memory)
        return nullptr;
    // The raw memory is not cleared. Construction must come before InitIndexedList, which frees
    // whatever items holds and needs it to be null.
    IndexedList* list = std::construct_at(static_cast<IndexedList*>(memory));
    if (!InitIndexedList(list, userData, capacity, growStep)) {
        std::destroy_at(list);
        exec::FreeVec(memory);
        return nullptr;
    }
    return list;
}

LONG InitIndexedList(IndexedList* list, exec::APTR userData, LONG capacity, LONG growStep)
{
    // Nodes still linked are dropped, not freed; a list in use must be emptied by its owner first.
    exec::NewList(&list->list);
    free_array(list);
    list->userData = userData;
    list->capacity = 0;
    list->growStep = 0;
    list->count = 0;
    if (capacity <= 0)
        return 1;
    list->items = alloc_array(capacity);
    if (!list->items)
        return 0;
    // Capacity and step are set only once the array exists, so a failed allocation leaves a
    // consistent list without array. A step of 0 fixes the capacity, and adding to a full array
    // then fails.
    list->capacity = capacity;
    list->growStep = growStep > 0 ? growStep : 0;
    return 1;
}

void ResetListHeader(IndexedList* list)
{
    exec::NewList(&list->list);
    // Clearing count entries is enough, since those beyond are kept null. The nodes themselves are
    // not freed.
    if (has_array(list))
        std::fill_n(list->items, list->count, nullptr);  // no stale pointers past count
    list->count = 0;
}

LONG GrowIndexedList(IndexedList* list)
{
    // A list without array has step 0 and stops here too. The second test keeps the sum below from
    // overflowing.
    if (list->growStep <= 0 || list->capacity > std::numeric_limits<LONG>::max() - list->growStep)
        return 0;
    const LONG capacity = list->capacity + list->growStep;
    NamedNode** items = alloc_array(capacity);  // zeroed, so [count, capacity) is null
    if (!items)
        return 0;
    if (list->items)
        std::copy_n(list->items, list->count, items);
    // The old array is freed only after its pointers are copied, so a failed allocation above
    // leaves the list as it was.
    exec::FreeVec(list->items);
    list->items = items;
    list->capacity = capacity;
    return 1;
}

LONG AddIndexedNode(IndexedList* list, NamedNode* node)
{
    if (!node)
        return 0;
    if (has_array(list)) {
        // Room is made before the node is linked, so a failure changes neither array nor list.
        // With capacity 2, step 4 and count 2, the array grows to 6 and the node becomes entry 2.
        if (list->count >= list->capacity && !GrowIndexedList(list))
            return 0;
        list->items[list->count++] = node;
    }
    exec::AddTail(&list->list, &node->node);
    return 1;
}

LONG CountIndexedList(const IndexedList* list) { return has_array(list) ? list->count : count_along(list); }

NamedNode* GetIndexedNode(const IndexedList* list, ULONG index)
{
    if (!has_array(list))
        return walk_to(list, index);
    return index < static_cast<ULONG>(list->count) ? list->items[index] : nullptr;
}

// Both ways are linear searches by address; names are not compared.
LONG IndexOfIndexedNode(const IndexedList* list, const NamedNode* node)
{
    if (!has_array(list))
        return position_along(list, node);
    for (LONG i = 0; i < list->count; ++i)
        if (list->items[i] == node)
            return i;
    return -1;
}

NamedNode* RemoveIndexedNodeAt(IndexedList* list, ULONG index)
{
    NamedNode* node = GetIndexedNode(list, index);
    if (!node)
        return nullptr;
    exec::Remove(&node->node);
    if (has_array(list)) {
        // Closes the gap to keep rows and links in the same order. Removing index 1 from A B C D
        // gives A C D D, then the last entry is cleared and count becomes 3.
        std::copy(list->items + index + 1, list->items + list->count, list->items + index);
        list->items[--list->count] = nullptr;
    }
    return node;
}

LONG UnlinkIndexedNode(IndexedList* list, NamedNode* node)
{
    if (!node)
        return -1;
    const LONG position = IndexOfIndexedNode(list, node);
    if (position < 0)
        return -1;
    RemoveIndexedNodeAt(list, static_cast<ULONG>(position));
    // Without an array the node has been taken out as well, so -1 does not tell the caller that
    // nothing happened.
    return has_array(list) ? position : -1;
}

bool RemoveIndexedNode(IndexedList* list, NamedNode* node)
{
    // Membership is tested here because the result of UnlinkIndexedNode can't show it for a list
    // without array.
    if (!node || IndexOfIndexedNode(list, node) < 0)
        return false;
    UnlinkIndexedNode(list, node);
    FreeNamedNode(node);
    return true;
}

NamedNode* AllocNamedNode(ULONG size, const char* name, LONG nameLength)
{
    if (size < sizeof(NamedNode))
        return nullptr;
    void* memory = exec::AllocVec(size, exec::MEMF_CLEAR);
    if (!memory)
        return nullptr;
    // Only the head is constructed; the element's remaining bytes stay zero from the allocation.
    NamedNode* node = std::construct_at(static_cast<NamedNode*>(memory));
    node->size = static_cast<LONG>(size);
    if (nameLength <= 0) {
        node->node.ln_Name = const_cast<char*>(name);  // the caller's; never written or freed here
        return node;
    }
    // Cleared, so a name shorter than nameLength leaves only NULs behind it.
    auto* copy = static_cast<char*>(exec::AllocVec(static_cast<ULONG>(nameLength) + 1, exec::MEMF_CLEAR));
    if (!copy) {
        exec::FreeVec(memory);
        return nullptr;
    }
    for (LONG i = 0; name && i < nameLength && name[i] != '\0'; ++i)
        copy[i] = name[i];
    node->node.ln_Name = copy;
    // Stores the length asked for, not the name's own: "ab" with 10 gets 11 bytes and a nameLength
    // of 10. Non-zero also marks the copy as owned, even when it is empty.
    node->nameLength = nameLength;
    return node;
}

void FreeNamedNode(NamedNode* node)
{
    if (!node)
        return;
    // nameLength decides ownership, so changing it after allocation would leak the copy or free
    // the caller's string.
    if (node->nameLength != 0)
        exec::FreeVec(node->node.ln_Name);
    exec::FreeVec(node);
}

void FreeAllNamedNodes(IndexedList* list)
{
    exec::Node* at = list->list.lh_Head;
    // The successor is read before the node is freed. The loop ends at the tail marker, which
    // belongs to the header and is never freed.
    while (exec::Node* next = at->ln_Succ) {
        FreeNamedNode(named_of(at));
        at = next;
    }
    // The header and array still point at freed nodes until this reset.
    ResetListHeader(list);
}

void DeleteIndexedList(IndexedList* list)
{
    if (!list)
        return;
    // The nodes must go while the header still exists, since the walk starts from it.
    FreeAllNamedNodes(list);
    std::destroy_at(list);  // frees the array
    exec::FreeVec(list);
}

NamedNodeHead make_named_node_head(const NamedNode& node, ULONG succId, ULONG predId, ULONG nameId, LONG recordSize)
{
    assert(succId != 0 && predId != 0 && nameId != 0);
    NamedNodeHead head;
    head.succ = succId;
    head.pred = predId;
    head.type = node.node.ln_Type;
    head.pri = node.node.ln_Pri;
    head.name = nameId;
    head.nameLength = node.nameLength;
    // The size on the stream comes from the caller and may differ from node.size, the size in
    // memory.
    head.size = recordSize;
    return head;
}

void EncodeNamedNodeHead(exec::BeWriter& out, const NamedNodeHead& head)
{
    // The fields are written without padding, 4+4+1+1+4+4+4 = 22 bytes, in the order the decoder
    // reads them.
    out.put_u32(head.succ);
    out.put_u32(head.pred);
    out.put_u8(head.type);
    out.put_u8(static_cast<exec::UBYTE>(head.pri));
    out.put_u32(head.name);
    out.put_i32(head.nameLength);
    out.put_i32(head.size);
}

bool DecodeNamedNodeHead(exec::BeReader& in, NamedNodeHead* head)
{
    NamedNodeHead read;
    read.succ = in.get_u32();
    read.pred = in.get_u32();
    read.type = in.get_u8();
    // The cast restores the sign: a priority of -1 travels as 255.
    read.pri = static_cast<exec::BYTE>(in.get_u8());
    read.name = in.get_u32();
    read.nameLength = in.get_i32();
    read.size = in.get_i32();
    if (!in.ok())
        return false;
    *head = read;
    return true;
}

}  // namespace core
