// Indexed lists: exec lists of named nodes that list views and requesters
// also reach by row number, through an optional growable array of node
// pointers kept in step with the list. A list made without an array counts
// along the list instead. Each element is a record that begins with a
// NamedNode and is allocated through it. A list belongs to one process at a
// time and takes no lock.
#pragma once

#include <memory>

#include "platform/exec/big_endian.h"
#include "platform/exec/lists.h"
#include "platform/exec/types.h"

namespace core {

struct NamedNode {
    exec::Node node;            // links, type, pri, name (ln_Name)
    exec::LONG nameLength = 0;  // length of the owned copy of the name, without NUL; 0: name not owned
    exec::LONG size = 0;        // bytes the whole element was allocated with, this head included
};

struct IndexedList {
    IndexedList() = default;
    IndexedList(const IndexedList&) = delete;
    IndexedList& operator=(const IndexedList&) = delete;
    ~IndexedList();  // frees the array; the nodes are the owner's to free

    exec::List list;                // the nodes in order, linked through NamedNode::node
    exec::APTR userData = nullptr;  // the owner's; never used here
    NamedNode** items = nullptr;    // entry i is the node at position i; null without array
    exec::LONG capacity = 0;        // entries the array has room for (0 without array)
    exec::LONG growStep = 0;        // entries added when the array is full (0 without array)
    exec::LONG count = 0;           // entries in use; those from count to capacity - 1 are null
};

// Null when the header or its array could not be allocated.
IndexedList* CreateIndexedList(exec::APTR userData, exec::LONG capacity, exec::LONG growStep);
// Empties the header and, for a capacity above 0, gives it a zeroed array
// (an array it had is freed first). 0 when that allocation failed: the list
// then has no array.
exec::LONG InitIndexedList(IndexedList* list, exec::APTR userData, exec::LONG capacity, exec::LONG growStep);
// Empties the list; the array keeps its capacity, its entries cleared.
void ResetListHeader(IndexedList* list);
// Adds growStep entries; 0 (and nothing changed) without a grow step or memory.
exec::LONG GrowIndexedList(IndexedList* list);
// Appends at the tail; 0 when the array could not grow: the node is then not added.
exec::LONG AddIndexedNode(IndexedList* list, NamedNode* node);
exec::LONG CountIndexedList(const IndexedList* list);
NamedNode* GetIndexedNode(const IndexedList* list, exec::ULONG index);  // null past the last
exec::LONG IndexOfIndexedNode(const IndexedList* list, const NamedNode* node);  // -1 when not in it
// Takes the node out and returns it (not freed); null when index is out of range.
NamedNode* RemoveIndexedNodeAt(IndexedList* list, exec::ULONG index);
// Takes the node out when it is in the list. Returns its position with an
// array; -1 when it was not in the list, and always -1 without an array.
exec::LONG UnlinkIndexedNode(IndexedList* list, NamedNode* node);
// Unlinks the node and frees it; a node that is not in the list is left
// alone (it may be linked elsewhere) and false returned.
bool RemoveIndexedNode(IndexedList* list, NamedNode* node);

// A zeroed element of size bytes (at least the head). A nameLength above 0
// makes the node own a terminated copy of at most that many characters of
// name ("" for a null name); 0 (or less) stores the name pointer unowned.
// Null when out of memory.
NamedNode* AllocNamedNode(exec::ULONG size, const char* name, exec::LONG nameLength);
void FreeNamedNode(NamedNode* node);  // null does nothing
// Frees every node with its name and empties the list; the array is kept.
void FreeAllNamedNodes(IndexedList* list);
// Frees every node, the array and the header; null does nothing.
void DeleteIndexedList(IndexedList* list);

struct IndexedListDeleter {
    void operator()(IndexedList* list) const { DeleteIndexedList(list); }
};
using IndexedListPtr = std::unique_ptr<IndexedList, IndexedListDeleter>;

struct NamedNodeDeleter {
    void operator()(NamedNode* node) const { FreeNamedNode(node); }
};
using NamedNodePtr = std::unique_ptr<NamedNode, NamedNodeDeleter>;

// The 22-byte head of a NamedNode as records on the stream carry it. The
// pointer fields become stable non-zero ids, never addresses.
constexpr std::size_t kNamedNodeHeadSize = 22;
constexpr std::size_t kNamedNodeSuccOffset = 0;         // u32 id of the successor
constexpr std::size_t kNamedNodePredOffset = 4;         // u32 id of the predecessor
constexpr std::size_t kNamedNodeTypeOffset = 8;         // u8 ln_Type
constexpr std::size_t kNamedNodePriOffset = 9;          // i8 ln_Pri
constexpr std::size_t kNamedNodeNameOffset = 10;        // u32 id of the name
constexpr std::size_t kNamedNodeNameLengthOffset = 14;  // i32 name length without NUL
constexpr std::size_t kNamedNodeSizeOffset = 18;        // i32 the record's size on the stream

struct NamedNodeHead {
    exec::ULONG succ = 0;  // ids standing for the pointers, each non-zero
    exec::ULONG pred = 0;
    exec::UBYTE type = 0;
    exec::BYTE pri = 0;
    exec::ULONG name = 0;
    exec::LONG nameLength = 0;
    exec::LONG size = 0;
};

// The head of node with the given ids (each non-zero) and the record's size
// on the stream, which the element's record knows.
NamedNodeHead make_named_node_head(const NamedNode& node, exec::ULONG succId, exec::ULONG predId, exec::ULONG nameId,
                                   exec::LONG recordSize);
void EncodeNamedNodeHead(exec::BeWriter& out, const NamedNodeHead& head);
// False on overrun; *head is then untouched.
bool DecodeNamedNodeHead(exec::BeReader& in, NamedNodeHead* head);

}  // namespace core
