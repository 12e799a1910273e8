/*
 * Writes volume entries and the directory records of an assign as fixed big-endian records, and
 * reads them back. Pointers and locks mean nothing outside the running process, so a record holds
 * an id where one was set and 0 where not. The decoders return these ids in separate slot
 * structures and leave the entry's own pointers and locks alone; the caller decides what to make
 * of them.
 */
#include "selection/volume_entry.h"

namespace selection {

namespace {

// A memory-only slot: the owner's id when the field is set.
template <typename Value>
ULONG slot_of(Value value, ULONG id)
{
    return value ? id : 0;
}

}  // namespace

void EncodeVolumeEntry(exec::BeWriter& out, const VolumeEntry& entry)
{
    const ULONG id = entry.id;
    core::NamedNodeHead head;
    // Both list links carry the entry's own id, not those of its neighbours, so they tell nothing
    // about the list order.
    head.succ = id;
    head.pred = id;
    head.type = entry.head.node.ln_Type;
    head.pri = entry.head.node.ln_Pri;
    head.name = slot_of(entry.head.node.ln_Name, id);
    head.nameLength = entry.head.nameLength;
    // The size goes out twice, here and after origin, from the constant and not from the entry's
    // recordLength; the decoder insists on both.
    head.size = static_cast<LONG>(kVolumeEntrySize);
    core::EncodeNamedNodeHead(out, head);
    out.put_u16(entry.origin);
    out.put_u16(static_cast<UWORD>(kVolumeEntrySize));
    out.put_u32(slot_of(entry.poolFirst, id));
    out.put_u32(slot_of(entry.poolCurrent, id));
    out.put_i32(entry.type);
    out.put_u32(entry.diskType);
    out.put_u32(slot_of(entry.companionName, id));
    out.put_u32(entry.diskState);
    out.put_u32(entry.numBlocks);
    out.put_u32(entry.numBlocksUsed);
    out.put_u32(entry.numSoftErrors);
    out.put_u32(entry.bytesPerBlock);
    core::EncodeBigSize(out, entry.capacity);
    core::EncodeBigSize(out, entry.used);
    out.put_u16(entry.inUse);
    out.put_u16(entry.infoValid);
    out.put_u32(slot_of(entry.scanLock, id));
    // Unlike the slots filled by slot_of, this one and multiAssign name the object pointed to by
    // its own id.
    out.put_u32(entry.root ? entry.root->id : 0);
    // One slot serves two fields: for a catalog entry it tells of a destination path, for other
    // origins of the entry's own lock. A reader needs origin to tell which.
    const bool hasOwn = entry.origin == kOriginCatalog ? entry.destinationPath != nullptr : entry.ownLock != 0;
    out.put_u32(hasOwn ? id : 0);
    out.put_u32(entry.multiAssign ? entry.multiAssign->id : 0);
    out.put_u32(entry.maxDepth);
    core::EncodeBigSize(out, entry.inputPosition);
    core::EncodeBigSize(out, entry.outputPosition);
}

// The caller supplies the entry, and fields without a place in the record keep their values. After
// a failure past the length check, the entry may hold some of the new values, so its contents
// count only when the result is true.
bool DecodeVolumeEntry(exec::BeReader& in, VolumeEntry* entry, VolumeSlots* slots)
{
    core::NamedNodeHead head;
    if (!core::DecodeNamedNodeHead(in, &head))
        return false;
    VolumeSlots read;
    read.succ = head.succ;
    read.pred = head.pred;
    read.name = head.name;
    const UWORD origin = in.get_u16();
    const UWORD recordLength = in.get_u16();
    // Checked before anything is stored, so a record of another length leaves the entry unchanged.
    if (!in.ok() || head.size != static_cast<LONG>(kVolumeEntrySize) || recordLength != kVolumeEntrySize)
        return false;
    entry->head.node.ln_Type = head.type;
    entry->head.node.ln_Pri = head.pri;
    entry->head.nameLength = head.nameLength;
    entry->origin = origin;
    entry->recordLength = recordLength;
    // Slots collect in a local copy, and the caller's structure is written only after the last
    // field was read.
    read.poolFirst = in.get_u32();
    read.poolCurrent = in.get_u32();
    entry->type = in.get_i32();
    entry->diskType = in.get_u32();
    read.companionName = in.get_u32();
    entry->diskState = in.get_u32();
    entry->numBlocks = in.get_u32();
    entry->numBlocksUsed = in.get_u32();
    entry->numSoftErrors = in.get_u32();
    entry->bytesPerBlock = in.get_u32();
    if (!core::DecodeBigSize(in, &entry->capacity) || !core::DecodeBigSize(in, &entry->used))
        return false;
    entry->inUse = in.get_u16();
    entry->infoValid = in.get_u16();
    read.scanLock = in.get_u32();
    read.root = in.get_u32();
    read.ownLockOrDestination = in.get_u32();
    read.multiAssign = in.get_u32();
    entry->maxDepth = in.get_u32();
    if (!core::DecodeBigSize(in, &entry->inputPosition) || !core::DecodeBigSize(in, &entry->outputPosition))
        return false;
    if (!in.ok())
        return false;
    if (slots)
        *slots = read;
    return true;
}

// Three longs: the id of the next record, which chains the list, then the record's own id for each
// lock it holds.
void EncodeMultiAssignDir(exec::BeWriter& out, const MultiAssignDir& record)
{
    out.put_u32(record.next ? record.next->id : 0);
    out.put_u32(slot_of(record.lock, record.id));
    out.put_u32(slot_of(record.scanLock, record.id));
}

// Yields presence and chaining only, as locks cannot be restored from a record. Here slots is
// required, and stays unchanged when the input runs short.
bool DecodeMultiAssignDir(exec::BeReader& in, MultiAssignSlots* slots)
{
    MultiAssignSlots read;
    read.next = in.get_u32();
    read.lock = in.get_u32();
    read.scanLock = in.get_u32();
    if (!in.ok())
        return false;
    *slots = read;
    return true;
}

}  // namespace selection
