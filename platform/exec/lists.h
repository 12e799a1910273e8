// Exec lists: intrusive doubly-linked lists of nodes. The head and tail are
// sentinel nodes inside the list, so the usual walk works unchanged:
//   for (Node* n = list.lh_Head; n->ln_Succ; n = n->ln_Succ) ...
// A list must not be copied or moved once nodes are linked into it.
#pragma once

#include "platform/exec/types.h"

namespace exec {

// Node types.
constexpr UBYTE NT_UNKNOWN = 0;
constexpr UBYTE NT_TASK = 1;
constexpr UBYTE NT_DEVICE = 3;
constexpr UBYTE NT_MSGPORT = 4;
constexpr UBYTE NT_MESSAGE = 5;
constexpr UBYTE NT_FREEMSG = 6;
constexpr UBYTE NT_REPLYMSG = 7;
constexpr UBYTE NT_PROCESS = 13;
constexpr UBYTE NT_SEMAPHORE = 15;
constexpr UBYTE NT_USER = 254;

struct MinNode {
    MinNode* mln_Succ = nullptr;
    MinNode* mln_Pred = nullptr;
};

struct Node {
    Node* ln_Succ = nullptr;
    Node* ln_Pred = nullptr;
    UBYTE ln_Type = NT_UNKNOWN;
    BYTE ln_Pri = 0;
    char* ln_Name = nullptr;
};

struct List;
struct MinList;
void NewList(List* list);
void NewMinList(MinList* list);

struct List {
    List() { NewList(this); }
    List(const List&) = delete;
    List& operator=(const List&) = delete;

    Node head;  // sentinels; head.ln_Pred and tail.ln_Succ stay null
    Node tail;
    Node*& lh_Head = head.ln_Succ;      // first node, or &tail when empty
    Node*& lh_TailPred = tail.ln_Pred;  // last node, or &head when empty
    UBYTE lh_Type = NT_UNKNOWN;
};

struct MinList {
    MinList() { NewMinList(this); }
    MinList(const MinList&) = delete;
    MinList& operator=(const MinList&) = delete;

    MinNode head;
    MinNode tail;
    MinNode*& mlh_Head = head.mln_Succ;
    MinNode*& mlh_TailPred = tail.mln_Pred;
};

bool IsListEmpty(const List* list);
bool IsMinListEmpty(const MinList* list);

void AddHead(List* list, Node* node);
void AddTail(List* list, Node* node);
void Insert(List* list, Node* node, Node* after);  // after null: at the head
void Remove(Node* node);
Node* RemHead(List* list);  // null when empty
Node* RemTail(List* list);
void Enqueue(List* list, Node* node);  // by ln_Pri, highest first, FIFO among equals
Node* FindName(List* list, const char* name);  // from the head, case-sensitive

// The same calls on a MinList, whose nodes have no type, priority or name.
void AddHead(MinList* list, MinNode* node);
void AddTail(MinList* list, MinNode* node);
void Remove(MinNode* node);
MinNode* RemHead(MinList* list);
MinNode* RemTail(MinList* list);

}  // namespace exec
