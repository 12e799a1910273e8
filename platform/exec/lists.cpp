// Exec list operations over sentinel-headed lists.
#include "platform/exec/lists.h"

#include <cstring>

namespace exec {

// Links and unlinks nodes between two sentinels, so a real node has a neighbour on both sides and
// no operation needs a special case for the first or last one. An empty list is head and tail
// pointing at each other. The Node and MinNode versions follow the same steps on their own types.
// Nothing here locks or owns nodes: callers that share a list serialise their calls, as the
// message ports do.
void NewList(List* list)
{
    list->head.ln_Succ = &list->tail;
    list->head.ln_Pred = nullptr;
    list->tail.ln_Succ = nullptr;
    list->tail.ln_Pred = &list->head;
}

void NewMinList(MinList* list)
{
    list->head.mln_Succ = &list->tail;
    list->head.mln_Pred = nullptr;
    list->tail.mln_Succ = nullptr;
    list->tail.mln_Pred = &list->head;
}

bool IsListEmpty(const List* list) { return list->head.ln_Succ == &list->tail; }
bool IsMinListEmpty(const MinList* list) { return list->head.mln_Succ == &list->tail; }

// The node must not be on a list already, as its old neighbours would keep pointing at it. With a
// non-null after, list itself is not looked at.
void Insert(List* list, Node* node, Node* after)
{
    Node* pred = after ? after : &list->head;
    node->ln_Succ = pred->ln_Succ;
    node->ln_Pred = pred;
    pred->ln_Succ->ln_Pred = node;
    pred->ln_Succ = node;
}

void AddHead(List* list, Node* node) { Insert(list, node, nullptr); }
// On an empty list tail.ln_Pred is the head sentinel, so this gives the same result as AddHead.
void AddTail(List* list, Node* node) { Insert(list, node, list->tail.ln_Pred); }

// The node must be linked: a second Remove would follow null links. Clearing them lets WaitIO tell
// a queued reply from one already taken.
void Remove(Node* node)
{
    node->ln_Pred->ln_Succ = node->ln_Succ;
    node->ln_Succ->ln_Pred = node->ln_Pred;
    node->ln_Succ = nullptr;
    node->ln_Pred = nullptr;
}

Node* RemHead(List* list)
{
    if (IsListEmpty(list))
        return nullptr;
    Node* node = list->head.ln_Succ;
    Remove(node);
    return node;
}

Node* RemTail(List* list)
{
    if (IsListEmpty(list))
        return nullptr;
    Node* node = list->tail.ln_Pred;
    Remove(node);
    return node;
}

void Enqueue(List* list, Node* node)
{
    Node* next = list->head.ln_Succ;
    // Stops at the first node of lower priority, or at the tail, whose ln_Succ is null. With 5, 3,
    // 0 queued, a new 3 passes 5 and 3 and goes in before 0.
    while (next->ln_Succ && next->ln_Pri >= node->ln_Pri)
        next = next->ln_Succ;
    Insert(list, node, next->ln_Pred);
}

Node* FindName(List* list, const char* name)
{
    for (Node* n = list->lh_Head; n->ln_Succ; n = n->ln_Succ)
        if (n->ln_Name && std::strcmp(n->ln_Name, name) == 0)
            return n;
    return nullptr;
}

void AddHead(MinList* list, MinNode* node)
{
    MinNode* pred = &list->head;
    node->mln_Succ = pred->mln_Succ;
    node->mln_Pred = pred;
    pred->mln_Succ->mln_Pred = node;
    pred->mln_Succ = node;
}

void AddTail(MinList* list, MinNode* node)
{
    MinNode* pred = list->tail.mln_Pred;
    node->mln_Succ = pred->mln_Succ;
    node->mln_Pred = pred;
    pred->mln_Succ->mln_Pred = node;
    pred->mln_Succ = node;
}

void Remove(MinNode* node)
{
    node->mln_Pred->mln_Succ = node->mln_Succ;
    node->mln_Succ->mln_Pred = node->mln_Pred;
    node->mln_Succ = nullptr;
    node->mln_Pred = nullptr;
}

MinNode* RemHead(MinList* list)
{
    if (IsMinListEmpty(list))
        return nullptr;
    MinNode* node = list->head.mln_Succ;
    Remove(node);
    return node;
}

MinNode* RemTail(MinList* list)
{
    if (IsMinListEmpty(list))
        return nullptr;
    MinNode* node = list->tail.mln_Pred;
    Remove(node);
    return node;
}

}  // namespace exec
