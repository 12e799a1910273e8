// Tag-list walking shared by every call that takes tags.
#include "platform/exec/types.h"

namespace exec {

// Leaves the cursor just past the returned item, or null at the end, so one more call after the
// end returns null again.
const TagItem* NextTagItem(const TagItem** cursor)
{
    const TagItem* item = *cursor;
    while (item) {
        switch (item->ti_Tag) {
        case TAG_DONE:
            *cursor = nullptr;
            return nullptr;
        case TAG_IGNORE:
            ++item;
            break;
        case TAG_MORE:
            // The walk moves to the other array for good; items behind TAG_MORE are not read, and
            // a null pointer ends the list.
            item = reinterpret_cast<const TagItem*>(item->ti_Data);
            break;
        case TAG_SKIP:
            // With ti_Data 2 the item moves on by 3.
            item += 1 + item->ti_Data;
            break;
        default:
            *cursor = item + 1;
            return item;
        }
    }
    *cursor = nullptr;
    return nullptr;
}

const TagItem* FindTagItem(Tag tag, const TagItem* list)
{
    const TagItem* cursor = list;
    while (const TagItem* item = NextTagItem(&cursor))
        if (item->ti_Tag == tag)
            return item;
    return nullptr;
}

// The fallback stands in only for an absent tag; a tag present with data 0 gives 0.
IPTR GetTagData(Tag tag, IPTR fallback, const TagItem* list)
{
    const TagItem* item = FindTagItem(tag, list);
    return item ? item->ti_Data : fallback;
}

}  // namespace exec
