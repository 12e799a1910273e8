/*
 * Builds indexed lists of volume entries from the DOS list, adds single devices and paths on
 * request, and frees entries with the locks, texts and tree pools they own. A rebuild copies the
 * DOS entries under the DOS list's lock and notes which old entry each new one may inherit from.
 * With that lock released it drops devices and volumes without a file system, reads sizes, moves
 * selection trees across and takes in the old entries worth keeping. Then it frees the old list
 * and switches the shared list pointers. An EntryPtr owns a new entry until a list has accepted
 * it.
 */
#include "selection/volume_list.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <string_view>
#include <vector>

#include "core/message_catalog.h"
#include "platform/dos/errors.h"
#include "platform/dos/locks.h"
#include "platform/exec/memory.h"
#include "platform/exec/tasks.h"

namespace selection {

core::IndexedList* BackupVolumeList = nullptr;
core::IndexedList* RestoreVolumeList = nullptr;
core::IndexedList* CurrentVolumeList = nullptr;

namespace {

// No system requesters while the DOS list and the volumes are examined.
struct NoRequesters {
    exec::Process* process;
    exec::APTR previous;
    NoRequesters()
        : process(static_cast<exec::Process*>(exec::FindTask(nullptr))),
          previous(process->pr_WindowPtr)
    {
        // A window pointer of -1 makes DOS calls return an error where they would otherwise ask
        // for a disk; the destructor puts the former value back.
        process->pr_WindowPtr = reinterpret_cast<exec::APTR>(-1);
    }
    ~NoRequesters() { process->pr_WindowPtr = previous; }
    NoRequesters(const NoRequesters&) = delete;
    NoRequesters& operator=(const NoRequesters&) = delete;
};

// Unlocks the DOS list once, on the first of unlock() or the end of scope.
struct DosListGuard {
    ULONG flags;
    dos::DosList* head;
    explicit DosListGuard(ULONG lockFlags) : flags(lockFlags), head(dos::LockDosList(lockFlags)) {}
    ~DosListGuard() { unlock(); }
    void unlock()
    {
        if (head)
            dos::UnLockDosList(flags);
        // A null head means the list is not held, so the destructor does nothing after an early
        // unlock() or a failed lock.
        head = nullptr;
    }
    DosListGuard(const DosListGuard&) = delete;
    DosListGuard& operator=(const DosListGuard&) = delete;
};

struct EntryDeleter {
    void operator()(VolumeEntry* entry) const { free_volume_entry(entry); }
};
using EntryPtr = std::unique_ptr<VolumeEntry, EntryDeleter>;

// text need not end in a NUL; the extra byte of cleared memory supplies it. The caller owns the
// result, which is null when memory is short.
char* copy_text(std::string_view text)
{
    auto* copy = static_cast<char*>(exec::AllocVec(static_cast<ULONG>(text.size() + 1), exec::MEMF_CLEAR));
    if (copy)
        std::memcpy(copy, text.data(), text.size());
    return copy;
}

// The entry's own copies of the DOS entry's fields, taken while the DOS list
// is locked: the system may change or free the entry once it is unlocked, so
// its locks are duplicated here. False when out of memory.
bool copy_dos_entry(VolumeEntry* entry, const dos::DosList* dos)
{
    entry->type = dos->dol_Type;
    entry->diskType = static_cast<ULONG>(dos->dol_DiskType);
    entry->infoValid = 0;
    entry->volumeDate = dos->dol_VolumeDate;
    entry->ownLock = dos::DupLock(dos->dol_Lock);
    if (dos->dol_Type != dos::DLT_DIRECTORY)
        return true;
    // tail points at the link to fill next, which keeps the assign's order. Each record is linked
    // as soon as it is made, so if a later allocation fails, freeing the entry also frees the
    // earlier records.
    MultiAssignDir** tail = &entry->multiAssign;
    for (const dos::AssignList* dir = dos->dol_List; dir; dir = dir->al_Next) {
        void* memory = exec::AllocVec(sizeof(MultiAssignDir), exec::MEMF_CLEAR);
        if (!memory)
            return false;
        MultiAssignDir* record = std::construct_at(static_cast<MultiAssignDir*>(memory));
        record->lock = dos::DupLock(dir->al_Lock);
        record->id = next_node_id();
        *tail = record;
        tail = &record->next;
    }
    return true;
}

// Takes the name of the first entry of the given kinds that has the same handler: LDF_DEVICES
// finds a volume's device, LDF_VOLUMES a device's volume. Without a handler, a match or memory,
// companionName stays null and no error is reported.
void set_companion(VolumeEntry* entry, exec::MsgPort* handler, ULONG flags)
{
    dos::DosList copy;
    std::string name;
    if (GetDeviceOfVolume(handler, flags, &copy, &name))
        entry->companionName = copy_text(name);
}

std::string with_colon(const VolumeEntry* entry) { return std::string(volume_entry_name(*entry)) + ":"; }

// Fills the size and state fields through a short-lived lock on "name:". If the lock or Info
// fails, infoValid stays 0 and the fields keep their initial zeros.
void read_info(VolumeEntry* entry)
{
    const std::string device = with_colon(entry);
    const BPTR lock = dos::Lock(device.c_str(), dos::ACCESS_READ);
    if (!lock)
        return;
    dos::InfoData info;
    if (dos::Info(lock, &info)) {
        entry->infoValid = 1;
        entry->diskState = static_cast<ULONG>(info.id_DiskState);
        entry->numBlocks = static_cast<ULONG>(info.id_NumBlocks);
        entry->numBlocksUsed = static_cast<ULONG>(info.id_NumBlocksUsed);
        entry->numSoftErrors = static_cast<ULONG>(info.id_NumSoftErrors);
        entry->bytesPerBlock = static_cast<ULONG>(info.id_BytesPerBlock);
        entry->inUse = static_cast<UWORD>(info.id_InUse);
        // 64-bit products: a volume above 4 GiB blocks x bytes must not wrap.
        core::BigSizeSetUInt64(&entry->capacity, std::uint64_t{entry->numBlocks} * entry->bytesPerBlock);
        // For example, 10,000,000 blocks of 512 bytes are 5,120,000,000 bytes; a 32-bit product
        // would leave 825,032,704.
        core::BigSizeSetUInt64(&entry->used, std::uint64_t{entry->numBlocksUsed} * entry->bytesPerBlock);
    }
    dos::UnLock(lock);
}

// New entries and the old entries they may take the tree of.
using Claims = std::vector<std::pair<VolumeEntry*, VolumeEntry*>>;

bool is_device_or_volume(LONG type) { return type == kVolumeDevice || type == kVolumeVolume; }

bool is_file_system(const VolumeEntry* entry) { return dos::IsFileSystem(with_colon(entry).c_str()) != 0; }

VolumeEntry* entry_at(core::IndexedList* list, ULONG index)
{
    core::NamedNode* node = core::GetIndexedNode(list, index);
    return node ? volume_entry_of(node) : nullptr;
}

// The old entry of the same name exactly, the same type and, for a volume,
// the same creation date; not yet claimed by another new entry.
VolumeEntry* matching_old_entry(core::IndexedList* oldList, const VolumeEntry* entry, const Claims& claims)
{
    if (!oldList)
        return nullptr;
    for (exec::Node* node = oldList->list.lh_Head; node->ln_Succ; node = node->ln_Succ) {
        VolumeEntry* old = volume_entry_of(reinterpret_cast<core::NamedNode*>(node));
        if (!old->head.node.ln_Name || std::strcmp(old->head.node.ln_Name, volume_entry_name(*entry)) != 0)
            continue;
        if (old->type != entry->type)
            continue;
        if (entry->type == kVolumeVolume && dos::CompareDates(&old->volumeDate, &entry->volumeDate) != 0)
            continue;
        // Two new entries may agree in name, type and date. Each must get an old entry of its own,
        // or take_over_tree would free the same one twice.
        const bool claimed = std::any_of(claims.begin(), claims.end(), [&](const auto& c) { return c.second == old; });
        if (!claimed)
            return old;
    }
    return nullptr;
}

// The same object on the file system: the old scan lock and the place the
// new entry reaches. A different disk under the same name does not inherit
// a tree and a lock on a disk that is gone.
bool same_place(const VolumeEntry* entry, const VolumeEntry* old)
{
    // Without a scan lock there is no disk to compare, so the match already made on name, type and
    // date decides.
    if (!old->scanLock)
        return true;
    dos::LockIdentity was;
    if (!dos::lock_identity(old->scanLock, &was))
        return false;
    dos::LockIdentity now;
    if (entry->ownLock)
        return dos::lock_identity(entry->ownLock, &now) && now == was;
    const BPTR lock = dos::Lock(with_colon(entry).c_str(), dos::ACCESS_READ);
    const bool same = dos::lock_identity(lock, &now) && now == was;
    dos::UnLock(lock);
    return same;
}

// Moves lock, tree and pool together, since the tree lives in the pool, then unlinks and frees
// old, which must not be used afterwards.
void take_over_tree(VolumeEntry* entry, core::IndexedList* oldList, VolumeEntry* old)
{
    entry->scanLock = old->scanLock;
    entry->root = old->root;
    entry->poolFirst = old->poolFirst;
    entry->poolCurrent = old->poolCurrent;
    entry->maxDepth = old->maxDepth;
    // Cleared before free_volume_entry, which would otherwise release the pool and the lock that
    // entry now holds.
    old->scanLock = 0;
    old->root = nullptr;
    old->poolFirst = nullptr;
    old->poolCurrent = nullptr;
    core::UnlinkIndexedNode(oldList, &old->head);
    free_volume_entry(old);
}

// Zero when the names are equal. The longer length is passed so that a name does not match one it
// merely begins: "DH0" and "DH01" are compared over 4 characters, not 3.
LONG name_compare(const char* a, const char* b)
{
    const auto longer = static_cast<LONG>(std::max(std::strlen(a), std::strlen(b)));
    return core::LocaleStrnCmp(a, b, longer);
}

// Adds an entry for each DOS entry of the given kinds and records in claims the old entry it may
// inherit from. Nothing is moved yet, because same_place may have to lock a volume, which waits
// until the DOS list is unlocked. A failure returns 0 at once and leaves the entries added so far
// in list.
LONG build_entries(LONG dosListFlags, core::IndexedList* oldList, core::IndexedList* list, Claims& claims)
{
    const ULONG flags = static_cast<ULONG>(dosListFlags);
    DosListGuard dosList(flags | dos::LDF_READ);
    if (!dosList.head)
        return 0;
    for (dos::DosList* dos = dos::NextDosEntry(dosList.head, flags); dos; dos = dos::NextDosEntry(dos, flags)) {
        const std::string name = dos::dos_entry_name(dos);
        EntryPtr entry(alloc_volume_entry(name));
        if (!entry)
            return 0;
        if (!copy_dos_entry(entry.get(), dos))
            return 0;
        set_companion(entry.get(), dos->dol_Task, dos::LDF_DEVICES);
        if (!core::AddIndexedNode(list, &entry->head))
            return 0;
        if (VolumeEntry* old = matching_old_entry(oldList, entry.get(), claims))
            claims.emplace_back(entry.get(), old);
        entry.release();
    }
    return 1;
}

// Kept although no DOS entry stands for them any more: what the user opened,
// named or added.
bool kept_from_old_list(const VolumeEntry* entry)
{
    // Entries used up by take_over_tree have already left the old list. One that same_place
    // refused still has its scan lock, so it is kept beside the new entry of the same name.
    return entry->scanLock != 0 || entry->type == kVolumePath || entry->type == kVolumeImage ||
           entry->type == kVolumeVideoProject;
}

void replace_list_pointer(core::IndexedList* oldList, core::IndexedList* newList)
{
    for (core::IndexedList** holder : {&BackupVolumeList, &RestoreVolumeList, &CurrentVolumeList})
        if (*holder == oldList)
            *holder = newList;
}

}  // namespace

VolumeEntry* alloc_volume_entry(std::string_view name)
{
    const std::string text(name);
    // A missing name counts as one character long.
    const auto length = static_cast<LONG>(std::max<std::size_t>(text.size(), 1));
    core::NamedNode* node = core::AllocNamedNode(static_cast<ULONG>(sizeof(VolumeEntry)), text.c_str(), length);
    if (!node)
        return nullptr;
    // Constructing the VolumeEntry resets its head to defaults, so the name and size that
    // AllocNamedNode stored there are saved first and copied back.
    const core::NamedNode head = *node;
    VolumeEntry* entry = std::construct_at(reinterpret_cast<VolumeEntry*>(node));
    entry->head = head;
    entry->origin = kOriginLive;
    entry->recordLength = static_cast<UWORD>(kVolumeEntrySize);
    entry->id = next_node_id();
    return entry;
}

// Each field is cleared once its object is released, so a second call finds nothing left. The head
// and its links are untouched, which lets FreeVolumeList call this while it walks the list.
void release_volume_entry(VolumeEntry* entry)
{
    FreeNodePool(entry->poolFirst);
    entry->poolFirst = nullptr;
    entry->poolCurrent = nullptr;
    entry->root = nullptr;
    dos::UnLock(entry->scanLock);
    entry->scanLock = 0;
    exec::FreeVec(entry->companionName);
    entry->companionName = nullptr;
    exec::FreeVec(entry->destinationPath);
    entry->destinationPath = nullptr;
    for (MultiAssignDir* record = entry->multiAssign; record;) {
        MultiAssignDir* next = record->next;
        dos::UnLock(record->scanLock);
        dos::UnLock(record->lock);
        exec::FreeVec(record);
        record = next;
    }
    entry->multiAssign = nullptr;
    dos::UnLock(entry->ownLock);
    entry->ownLock = 0;
}

void free_volume_entry(VolumeEntry* entry)
{
    if (!entry)
        return;
    release_volume_entry(entry);
    core::FreeNamedNode(&entry->head);
}

// entryCopy and nameOut may each be null, and stay unchanged without a match. The copied entry is
// shallow: its pointers and locks still belong to the DOS list, which this function has unlocked
// by the time it returns.
LONG GetDeviceOfVolume(exec::MsgPort* handler, ULONG dosListFlags, dos::DosList* entryCopy, std::string* nameOut)
{
    if (!handler)
        return 0;
    DosListGuard dosList(dosListFlags | dos::LDF_READ);
    if (!dosList.head)
        return 0;
    for (dos::DosList* dos = dos::NextDosEntry(dosList.head, dosListFlags); dos;
         dos = dos::NextDosEntry(dos, dosListFlags)) {
        if (dos->dol_Task != handler)
            continue;
        if (entryCopy)
            *entryCopy = *dos;
        if (nameOut)
            *nameOut = dos::dos_entry_name(dos);
        return 1;
    }
    return 0;
}

LONG BuildVolumeList(LONG dosListFlags, core::IndexedList* oldList, core::IndexedList** newList)
{
    const NoRequesters quiet;
    core::IndexedList* list = core::CreateIndexedList(nullptr, kVolumeListCapacity, kVolumeListGrowStep);
    *newList = list;
    Claims claims;
    // If even the list could not be made, the build is skipped, but the old list is still freed
    // below and its pointers become null.
    LONG built = list ? build_entries(dosListFlags, oldList, list, claims) : 0;
    if (built) {
        // Devices and volumes must be file systems; other types pass unchecked. After a removal
        // the index stays, because the next entry moves into the freed place.
        for (ULONG index = 0; index < static_cast<ULONG>(core::CountIndexedList(list));) {
            VolumeEntry* entry = entry_at(list, index);
            if (!is_device_or_volume(entry->type)) {
                ++index;
                continue;
            }
            if (!is_file_system(entry)) {
                core::RemoveIndexedNodeAt(list, index);
                // A claim left on the removed entry would give the loop below a dangling pointer.
                std::erase_if(claims, [&](const auto& c) { return c.first == entry; });
                free_volume_entry(entry);
                continue;
            }
            read_info(entry);
            ++index;
        }
        // With the DOS list unlocked: the trees of the same volumes come over.
        for (const auto& [entry, old] : claims)
            if (same_place(entry, old))
                take_over_tree(entry, oldList, old);
        if (oldList) {
            // Gathered first, since unlinking during the walk would change the links it follows.
            std::vector<VolumeEntry*> kept;
            for (exec::Node* node = oldList->list.lh_Head; node->ln_Succ; node = node->ln_Succ) {
                VolumeEntry* old = volume_entry_of(reinterpret_cast<core::NamedNode*>(node));
                if (kept_from_old_list(old))
                    kept.push_back(old);
            }
            for (VolumeEntry* old : kept) {
                core::UnlinkIndexedNode(oldList, &old->head);
                // An entry the new list cannot take is in neither list, so it is freed here. The
                // loop still moves the others, and the result becomes 0.
                if (!core::AddIndexedNode(list, &old->head)) {
                    free_volume_entry(old);
                    built = 0;
                }
            }
        }
    }
    FreeVolumeListIfAny(oldList);
    replace_list_pointer(oldList, list);
    return built;
}

LONG FindOrAddDevice(char* name, core::IndexedList* list)
{
    if (!list || !name)
        return kFindBadName;
    const std::size_t length = std::strlen(name);
    if (length == 0 || length > kMaxDeviceNameLength || name[length - 1] != ':')
        return kFindBadName;
    // "DH0:" becomes "DH0", the form in which entries hold their names. Names refused above are
    // left unchanged; from here on the colon is gone even if the search fails, so the caller's
    // text must be writable.
    name[length - 1] = '\0';

    for (ULONG index = 0; index < static_cast<ULONG>(core::CountIndexedList(list)); ++index) {
        const VolumeEntry* entry = entry_at(list, index);
        if (volume_entry_name(*entry) && name_compare(volume_entry_name(*entry), name) == 0)
            return static_cast<LONG>(index);
    }

    const NoRequesters quiet;
    const ULONG flags = dos::LDF_DEVICES | dos::LDF_VOLUMES | dos::LDF_ASSIGNS;
    DosListGuard dosList(flags | dos::LDF_READ);
    if (!dosList.head)
        return kFindNoDosList;
    const dos::DosList* found = nullptr;
    std::string foundName;
    for (dos::DosList* dos = dos::NextDosEntry(dosList.head, flags); dos && !found;
         dos = dos::NextDosEntry(dos, flags)) {
        const std::string dosName = dos::dos_entry_name(dos);
        if (dosName.size() == std::strlen(name) &&
            core::LocaleStrnCmp(dosName.c_str(), name, static_cast<LONG>(dosName.size())) == 0) {
            found = dos;
            foundName = dosName;
        }
    }
    if (!found)
        return kFindNotFound;
    // Everything of the DOS entry is copied before the list is unlocked.
    EntryPtr entry(alloc_volume_entry(foundName));
    if (!entry)
        return kFindNoMemory;
    if (!copy_dos_entry(entry.get(), found))
        return kFindNoMemory;
    // found must not be used after the unlock, so its handler is kept. The list is released before
    // the calls that reach the volume and before set_companion, which locks it again.
    exec::MsgPort* handler = found->dol_Task;
    dosList.unlock();

    if (!is_file_system(entry.get()))
        return kFindNotFileSystem;
    if (entry->type == kVolumeDevice)
        set_companion(entry.get(), handler, dos::LDF_VOLUMES);
    else if (entry->type == kVolumeVolume)
        set_companion(entry.get(), handler, dos::LDF_DEVICES);
    if (is_device_or_volume(entry->type))
        read_info(entry.get());
    // The new entry goes to the end, so its index is the count before adding.
    const LONG index = core::CountIndexedList(list);
    if (!core::AddIndexedNode(list, &entry->head))
        return kFindNoMemory;
    entry.release();
    return index;
}

LONG FindOrAddPath(char* path, core::IndexedList* list)
{
    if (!list || !path)
        return kFindBadName;
    const std::size_t length = std::strlen(path);
    if (length > 0 && path[length - 1] == ':')
        return FindOrAddDevice(path, list);

    // Device, volume and assign names are the system's and ignore case. Two
    // path texts that differ only in case may name two host directories, so
    // they are the same entry only when they reach the same directory.
    std::vector<ULONG> sameButCase;
    for (ULONG index = 0; index < static_cast<ULONG>(core::CountIndexedList(list)); ++index) {
        const VolumeEntry* entry = entry_at(list, index);
        const bool searched = (entry->type >= kVolumeDevice && entry->type <= kVolumeNonBindingAssign) ||
                              entry->type == kVolumePath;
        if (!searched || !volume_entry_name(*entry) || name_compare(volume_entry_name(*entry), path) != 0)
            continue;
        // A system name or the identical text settles it. A path that differs in case, such as
        // "Work/Src" for "work/src", waits until its lock can be compared.
        if (entry->type != kVolumePath || std::strcmp(volume_entry_name(*entry), path) == 0)
            return static_cast<LONG>(index);
        sameButCase.push_back(index);
    }

    const BPTR lock = dos::Lock(path, dos::ACCESS_READ);
    if (!lock)
        return kFindPathNotFound;
    dos::LockIdentity wanted;
    // If the new lock's identity cannot be read, no earlier entry can be shown to be the same, and
    // the path gets its own entry.
    const bool known = dos::lock_identity(lock, &wanted);
    for (const ULONG index : sameButCase) {
        dos::LockIdentity have;
        if (known && dos::lock_identity(entry_at(list, index)->ownLock, &have) && have == wanted) {
            dos::UnLock(lock);
            return static_cast<LONG>(index);
        }
    }
    EntryPtr entry(alloc_volume_entry(path));
    if (!entry) {
        dos::UnLock(lock);
        return kFindNoMemory;
    }
    entry->type = kVolumePath;
    // The entry owns the lock from here, so a failure below unlocks it through the EntryPtr; the
    // exits above have to unlock it themselves.
    entry->ownLock = lock;
    const LONG index = core::CountIndexedList(list);
    if (!core::AddIndexedNode(list, &entry->head))
        return kFindNoMemory;
    entry.release();
    return index;
}

// What the entries own is released first, while they can still be reached; FreeAllNamedNodes then
// frees the nodes themselves.
void FreeVolumeList(core::IndexedList* list)
{
    if (!list)
        return;
    for (exec::Node* node = list->list.lh_Head; node->ln_Succ; node = node->ln_Succ)
        release_volume_entry(volume_entry_of(reinterpret_cast<core::NamedNode*>(node)));
    core::FreeAllNamedNodes(list);
}

void FreeVolumeListIfAny(core::IndexedList* list)
{
    if (!list)
        return;
    FreeVolumeList(list);
    core::DeleteIndexedList(list);
}

}  // namespace selection
