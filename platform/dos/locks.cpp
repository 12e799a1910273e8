// Locks, directory reading and the claims that keep exclusive access exclusive.
#include "platform/dos/locks.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <map>
#include <memory>

#include "platform/dos/dos_internal.h"
#include "platform/exec/memory.h"

namespace dos {

namespace {

// Turns names and places into lock handles, keeps exclusive objects to one holder, and reads
// directories through those handles. A lock starts in Lock or lock_place, which holds the host
// object open, claims its device and inode in g_claims and puts a LockRecord in this table; UnLock
// undoes both. Examine, ExNext and ExAll find the record again by its handle and keep their
// listing in it, under the record's scan_lock. Examine marks the listing for renewal, ExNext walks
// it by fib_DiskKey and ExAll by eac_LastKey.
HandleTable<LockRecord> g_locks;

// Who holds one object: either one exclusive holder or a number of shared ones, never both. An
// entry with neither is erased, so that being in the map means being claimed.
struct Claim {
    int shared = 0;
    bool exclusive = false;
};
std::mutex g_claims_mutex;
// Keyed by device and inode, so two names of one file meet in the same claim.
std::map<std::pair<std::uint64_t, std::uint64_t>, Claim> g_claims;

std::mutex g_links_mutex;
// For files with several hard links, the name first seen here. It decides which name counts as the
// file and which as links to it, so the answer depends on the order in which names were met.
std::map<std::pair<std::uint64_t, std::uint64_t>, Place> g_first_names;

// An error code that ExAll acts out, 0 for none. ERROR_ACTION_NOT_KNOWN refuses every call,
// ERROR_BAD_NUMBER only the type ED_OWNER; other codes change nothing.
std::atomic<LONG> g_exall_failure{0};

exec::Process* self() { return static_cast<exec::Process*>(exec::FindTask(nullptr)); }

bool same_place(const Place& a, const Place& b) { return a.volume == b.volume && a.parts == b.parts; }

// A volume whose entry name is Work with the parts a and b gives "Work:a/b"; with no parts it
// gives "Work:", the colon kept.
std::string place_name(const Place& place)
{
    std::string name = dos_entry_name(place.volume) + ":";
    for (std::size_t i = 0; i < place.parts.size(); ++i)
        name += (i ? "/" : "") + place.parts[i];
    return name;
}

// ExAll records are placed in the caller's buffer at this alignment.
constexpr std::size_t kRecordAlign = alignof(ExAllData);

// Rounds up to the next multiple of kRecordAlign. The mask works because an alignment is a power
// of two: with 8, 13 becomes 20 & ~7 = 16, and 16 stays 16.
std::size_t align_up(std::size_t value) { return (value + kRecordAlign - 1) & ~(kRecordAlign - 1); }

// The read failure a test asked for: reading directory dev/ino fails with
// code at entry after.
struct ReadFailure {
    std::uint64_t dev = 0;
    std::uint64_t ino = 0;
    LONG code = 0;
    std::size_t after = 0;
};
std::mutex g_read_failure_mutex;
ReadFailure g_read_failure;
// Lets each directory read skip the mutex while no failure is asked for, which is the usual case.
std::atomic<bool> g_read_failure_set{false};

// The entry index at which reading record fails, or SIZE_MAX.
std::size_t failing_index(const LockRecord& record, LONG& code)
{
    // Relaxed order is enough: the flag is only a shortcut, and the failure itself is read under
    // its mutex below.
    if (!g_read_failure_set.load(std::memory_order_relaxed))
        return SIZE_MAX;
    std::lock_guard guard(g_read_failure_mutex);
    if (g_read_failure.code == 0 || g_read_failure.dev != record.dev || g_read_failure.ino != record.ino)
        return SIZE_MAX;
    code = g_read_failure.code;
    return g_read_failure.after;
}

// Drops the names and the open directory, but not directory_host nor what is known of the extended
// attributes. With listed false, ExNext takes a new listing on its next call.
void end_listing(LockRecord& record)
{
    record.listing.clear();
    record.listed = false;
    record.directory.close();
}

// Reads all names of the directory at once into the record; the caller holds scan_lock. The
// results are gathered in locals and moved in only when every step worked, so a failure leaves the
// record with no listing, never half of one. IoErr is set here, so callers just return DOSFALSE.
bool take_listing(LockRecord& record)
{
    // What Examine learnt of the file system holds for the listing it asked
    // for; a listing of its own asks again.
    if (!record.relist)
        record.xattr_asked = false;
    record.relist = false;
    end_listing(record);
    record.directory_host = record.place.host();
    posix::Directory directory;
    std::vector<std::string> names;
    int error = posix::open_directory(record.directory_host, directory);
    posix::Stat st;
    if (error == 0)
        error = posix::fstat(directory.fd, st);
    // The device is taken from the open directory, not from its path, so it belongs to the same
    // directory as the names. entry_attributes compares entries with it to notice mount points.
    if (error == 0)
        error = posix::list_directory(directory, names);
    if (error != 0) {
        SetIoErr(error_from_errno(-error));
        return false;
    }
    record.directory = std::move(directory);
    record.directory_dev = st.dev;
    record.listing = std::move(names);
    record.listed = true;
    return true;
}

// The host path of an entry, in the record's buffer: valid until the next call.
const std::string& entry_host(LockRecord& record, const std::string& name)
{
    std::string& path = record.entry_path;
    path.assign(record.directory_host);
    // A host directory of "/" already ends in the separator; a second one is not added.
    if (path.back() != '/')
        path += '/';
    path += name;
    return path;
}

// lstat of an entry, by name in the open directory.
int stat_entry(LockRecord& record, const std::string& name, posix::Stat& st)
{
    // ExNext closes the directory at the end of the listing but keeps the names, so a caller that
    // steps back gets here with it closed and goes by the full path.
    if (record.directory.is_open())
        return posix::lstat_at(record.directory, name, st);
    return posix::lstat(entry_host(record, name), st);
}

Attributes entry_attributes(LockRecord& record, const std::string& name, const posix::Stat& st)
{
    const std::string& host = entry_host(record, name);
    // An entry on another file system is a mount point; its own is asked.
    if (st.dev != record.directory_dev)
        return read_attributes(host, st);
    // Asks once per directory whether its file system supports extended attributes, then reuses
    // the answer for each entry on the same device. An answer left by Examine is used only when it
    // was for this device.
    if (!record.xattr_asked || record.xattr_dev != record.directory_dev) {
        // Unknown too is an answer: each entry then finds out for itself.
        record.xattr_support = xattr_support(record.directory_host);
        record.xattr_dev = record.directory_dev;
        record.xattr_asked = true;
    }
    return read_attributes(host, st, record.xattr_support, &record.directory, &name);
}

// entry_type for an entry of the directory, building its place only for a
// file with several names.
LONG listed_entry_type(const LockRecord& record, const std::string& name, const posix::Stat& st)
{
    // The order matters: directories often have a link count above 1 and must be settled before
    // nlink is looked at. ST_ROOT cannot occur here, since an entry has at least one part in its
    // place.
    if (st.is_dir())
        return ST_USERDIR;
    if (st.is_link())
        return ST_SOFTLINK;
    if (!st.is_file())
        return ST_PIPEFILE;
    if (st.nlink <= 1)
        return ST_FILE;
    Place child = record.place;
    child.parts.push_back(name);
    return entry_type(child, st);
}

}  // namespace

// Takes the claim, or returns false and changes nothing. Shared claims add up; an exclusive one
// needs the object free of both kinds. A true result must be paired with one release_object of the
// same access.
bool claim_object(std::uint64_t dev, std::uint64_t ino, LONG access)
{
    std::lock_guard guard(g_claims_mutex);
    // This creates the entry when there is none. A new entry is free and so cannot be refused
    // below, which means that no empty entry is left behind by the early return.
    Claim& claim = g_claims[{dev, ino}];
    if (claim.exclusive || (access == EXCLUSIVE_LOCK && claim.shared > 0))
        return false;
    if (access == EXCLUSIVE_LOCK)
        claim.exclusive = true;
    else
        ++claim.shared;
    return true;
}

// Gives back one claim; an object without an entry is ignored. With two shared claims the first
// release leaves shared at 1, and the second brings it to 0 and erases the entry.
void release_object(std::uint64_t dev, std::uint64_t ino, LONG access)
{
    std::lock_guard guard(g_claims_mutex);
    const auto at = g_claims.find({dev, ino});
    if (at == g_claims.end())
        return;
    if (access == EXCLUSIVE_LOCK)
        at->second.exclusive = false;
    else if (at->second.shared > 0)
        --at->second.shared;
    // object_claimed only asks whether an entry exists, so an empty one left here would make a
    // free object look taken.
    if (!at->second.exclusive && at->second.shared == 0)
        g_claims.erase(at);
}

bool object_claimed(std::uint64_t dev, std::uint64_t ino)
{
    std::lock_guard guard(g_claims_mutex);
    return g_claims.count({dev, ino}) > 0;
}

std::shared_ptr<LockRecord> find_lock(BPTR lock) { return g_locks.find(lock, kLockTag); }

// Returns an error code and leaves IoErr to the caller. Lock 0 stands for the default place and
// has no record, so *record is then left untouched and callers must test it before use.
LONG place_of_lock(BPTR lock, Place& place, std::shared_ptr<LockRecord>* record)
{
    if (!lock)
        return default_place(place) ? 0 : ERROR_OBJECT_NOT_FOUND;
    auto found = find_lock(lock);
    if (!found)
        return ERROR_INVALID_LOCK;
    place = found->place;
    if (record)
        *record = std::move(found);
    return 0;
}

// The identity is the one read when the lock was made, not looked up again by name. False for 0 or
// an unknown lock, with *identity unchanged.
bool lock_identity(BPTR lock, LockIdentity* identity)
{
    const auto record = lock ? find_lock(lock) : nullptr;
    if (!record)
        return false;
    identity->device = record->dev;
    identity->inode = record->ino;
    return true;
}

BPTR current_dir() { return self()->pr_CurrentDir; }

// True when this file was met earlier under another name that still leads to it; first is then
// that name. Otherwise the given place is noted as the first name. With links a and b, asking for
// a gives false, then b gives true with first = a; once a is deleted, b takes its place, provided
// the file still has more than one link.
bool hard_link_first(const Place& place, const posix::Stat& st, Place& first)
{
    if (st.nlink <= 1 || st.is_dir())
        return false;
    std::lock_guard guard(g_links_mutex);
    const auto key = std::make_pair(st.dev, st.ino);
    const auto at = g_first_names.find(key);
    if (at != g_first_names.end() && !same_place(at->second, place)) {
        posix::Stat first_st;
        // The noted name may be gone or lead to another file by now, so its device and inode are
        // compared before it is believed.
        if (posix::lstat(at->second.host(), first_st) == 0 && first_st.dev == st.dev && first_st.ino == st.ino) {
            first = at->second;
            return true;
        }
    }
    // The first name seen of this file, or its first name has gone.
    g_first_names[key] = place;
    return false;
}

// Makes a lock on whatever is at the place now, or returns 0 with IoErr. The record takes over
// both the claim and the held object, and UnLock ends them.
BPTR lock_place(const Place& place, LONG access)
{
    // The object's identity is read from the object held, not the name, so
    // that the claim and the hold are on one and the same.
    posix::HeldObject held;
    posix::Stat st;
    int error = posix::hold_object(place.host(), held);
    if (error == 0)
        error = posix::fstat(held.fd, st);
    if (error != 0) {
        SetIoErr(error_from_errno(-error));
        return 0;
    }
    // Any access other than EXCLUSIVE_LOCK counts as shared. The record stores this settled mode,
    // so that UnLock releases the same kind of claim as was taken.
    const LONG mode = access == EXCLUSIVE_LOCK ? EXCLUSIVE_LOCK : SHARED_LOCK;
    if (!claim_object(st.dev, st.ino, mode)) {
        SetIoErr(ERROR_OBJECT_IN_USE);
        return 0;
    }
    auto record = std::make_shared<LockRecord>();
    record->place = place;
    record->access = mode;
    record->dev = st.dev;
    record->ino = st.ino;
    record->is_dir = st.is_dir();
    record->held = std::move(held);
    return g_locks.add(std::move(record), kLockTag);
}

BPTR Lock(CONST_STRPTR name, LONG accessMode)
{
    if (!name) {
        SetIoErr(ERROR_OBJECT_NOT_FOUND);
        return 0;
    }
    Resolution found;
    if (const LONG error = resolve(name, 0, true, found); error != 0) {
        SetIoErr(error);
        return 0;
    }
    if (!found.exists) {
        SetIoErr(ERROR_OBJECT_NOT_FOUND);
        return 0;
    }
    // A later name of a hard-linked file locks its first name.
    Place first;
    if (hard_link_first(found.place, found.st, first))
        found.place = first;
    // With the place exchanged, locks made through different names of one file carry the same
    // name, as NameFromLock then shows.
    return lock_place(found.place, accessMode);
}

void UnLock(BPTR lock)
{
    if (!lock)
        return;
    // The claim goes before the object is let go (with the last reference
    // to the record): never a moment with the number free but still claimed.
    const auto record = g_locks.remove(lock, kLockTag);
    if (record)
        release_object(record->dev, record->ino, record->access);
}

// The copy is a full lock of its own, with its own claim and hold, made from the stored place;
// both must be unlocked. An exclusive lock cannot be copied, since a second holder would break
// what it stands for.
BPTR DupLock(BPTR lock)
{
    if (!lock)
        return 0;
    const auto record = find_lock(lock);
    if (!record) {
        SetIoErr(ERROR_INVALID_LOCK);
        return 0;
    }
    if (record->access == EXCLUSIVE_LOCK) {
        SetIoErr(ERROR_OBJECT_IN_USE);
        return 0;
    }
    return lock_place(record->place, SHARED_LOCK);
}

// Only exchanges the handle: nothing is copied or unlocked. The caller gets the old lock back and
// remains answerable for both.
BPTR CurrentDir(BPTR lock)
{
    exec::Process* process = self();
    const BPTR old = process->pr_CurrentDir;
    process->pr_CurrentDir = lock;
    return old;
}

BPTR ParentDir(BPTR lock)
{
    Place place;
    if (const LONG error = place_of_lock(lock, place); error != 0) {
        SetIoErr(error);
        return 0;
    }
    // A volume's root has no parent. The 0 returned then comes with IoErr 0, which tells it apart
    // from a failure.
    if (place.parts.empty()) {
        SetIoErr(0);
        return 0;
    }
    place.parts.pop_back();
    return lock_place(place, SHARED_LOCK);
}

LONG NameFromLock(BPTR lock, STRPTR buffer, LONG length)
{
    Place place;
    if (const LONG error = place_of_lock(lock, place); error != 0)
        return fail(error);
    const std::string name = place_name(place);
    // The ending zero needs room too: "Work:a/b" has 8 characters and takes a length of 9 or more.
    // A name that does not fit is refused whole, not cut.
    if (!buffer || length <= 0 || name.size() + 1 > static_cast<std::size_t>(length))
        return fail(ERROR_LINE_TOO_LONG);
    std::memcpy(buffer, name.c_str(), name.size() + 1);
    return DOSTRUE;
}

// Asking this of a file with several links may note the place as its first name, through
// hard_link_first. The first name met gives ST_FILE and later ones ST_LINKFILE.
LONG entry_type(const Place& place, const posix::Stat& st)
{
    if (st.is_dir())
        return place.parts.empty() ? ST_ROOT : ST_USERDIR;
    if (st.is_link())
        return ST_SOFTLINK;
    if (!st.is_file())
        return ST_PIPEFILE;
    Place first;
    if (hard_link_first(place, st, first))
        return ST_LINKFILE;
    return ST_FILE;
}

// Describes the locked object by its place and prepares the scan that may follow: fib_DiskKey 0
// makes ExNext begin with the first entry, and relist makes it read the directory again.
LONG Examine(BPTR lock, FileInfoBlock* fib)
{
    Place place;
    std::shared_ptr<LockRecord> record;
    if (const LONG error = place_of_lock(lock, place, &record); error != 0)
        return fail(error);
    posix::Stat st;
    if (const int error = posix::lstat(place.host(), st); error != 0)
        return fail_errno(error);
    const std::string name = place.parts.empty() ? dos_entry_name(place.volume) : place.parts.back();
    const Attributes attributes = read_attributes(place.host(), st);
    fill_fib(name, st, entry_type(place, st), attributes, fib);
    fib->fib_DiskKey = 0;
    if (record && record->is_dir) {
        // ExNext lists the directory afresh; ExAll lists it anyway. What was
        // learnt of its file system saves a question per listing.
        std::lock_guard guard(record->scan_lock);
        record->relist = true;
        record->xattr_asked = attributes.support != XattrSupport::Unknown;
        record->xattr_support = attributes.support;
        record->xattr_dev = st.dev;
    }
    return DOSTRUE;
}

// fib_DiskKey is the index of the next entry to try, so the caller must pass the same fib on
// unchanged. With three entries and key 1, if entry 1 has vanished, entry 2 is returned and the
// key becomes 3; the next call ends with ERROR_NO_MORE_ENTRIES.
LONG ExNext(BPTR lock, FileInfoBlock* fib)
{
    const auto record = find_lock(lock);
    if (!record)
        return fail(lock ? ERROR_INVALID_LOCK : ERROR_OBJECT_WRONG_TYPE);
    if (!record->is_dir)
        return fail(ERROR_NO_MORE_ENTRIES);
    std::lock_guard guard(record->scan_lock);
    if ((!record->listed || record->relist) && !take_listing(*record))
        return DOSFALSE;
    LONG failure = 0;
    const std::size_t failing = failing_index(*record, failure);
    for (std::size_t index = static_cast<std::size_t>(std::max<LONG>(fib->fib_DiskKey, 0));
         index < record->listing.size(); ++index) {
        if (index >= failing)
            return fail(failure);
        const std::string& name = record->listing[index];
        posix::Stat st;
        if (stat_entry(*record, name, st) != 0)
            continue;  // gone since the directory was read
        const Attributes attributes = entry_attributes(*record, name, st);
        fill_fib(name, st, listed_entry_type(*record, name, st), attributes, fib);
        fib->fib_DiskKey = static_cast<LONG>(index + 1);
        return DOSTRUE;
    }
    fib->fib_DiskKey = static_cast<LONG>(record->listing.size());
    // The names stay for a caller that steps back; the directory is let go.
    record->directory.close();
    return fail(ERROR_NO_MORE_ENTRIES);
}

// Packs as many entries as fit into the buffer, as a list linked by ed_Next, and stores in
// eac_LastKey where the next call goes on. The last batch comes with DOSFALSE and
// ERROR_NO_MORE_ENTRIES, so a caller must handle eac_Entries entries before it looks at the
// result.
LONG ExAll(BPTR lock, void* buffer, LONG size, LONG type, ExAllControl* control)
{
    if (!control || !buffer || size <= 0)
        return fail(ERROR_BAD_NUMBER);
    control->eac_Entries = 0;
    const LONG failure = g_exall_failure.load();
    if (failure == ERROR_ACTION_NOT_KNOWN)
        return fail(ERROR_ACTION_NOT_KNOWN);
    // The types build on each other: each one fills its own fields and those of all lower types,
    // hence the >= tests below.
    if (type < ED_NAME || type > ED_OWNER || (failure == ERROR_BAD_NUMBER && type >= ED_OWNER))
        return fail(ERROR_BAD_NUMBER);
    const auto record = find_lock(lock);
    if (!record)
        return fail(ERROR_INVALID_LOCK);
    if (!record->is_dir)
        return fail(ERROR_OBJECT_WRONG_TYPE);

    std::lock_guard guard(record->scan_lock);
    if ((control->eac_LastKey == 0 || record->relist) && !take_listing(*record))
        return DOSFALSE;
    // The batch that reached the end has dropped the listing. A further call with its key left
    // above 0 stops here instead of starting over.
    if (!record->listed)
        return fail(ERROR_NO_MORE_ENTRIES);
    LONG read_failure = 0;
    const std::size_t failing = failing_index(*record, read_failure);

    auto* bytes = static_cast<unsigned char*>(buffer);
    const std::size_t capacity = static_cast<std::size_t>(size);
    const std::size_t base_misalign = reinterpret_cast<std::uintptr_t>(bytes) % kRecordAlign;
    // Skips to the first aligned address in the caller's buffer. With an alignment of 8 and a
    // buffer address ending 4 past a multiple of 8, the first record starts at offset 4.
    std::size_t used = base_misalign ? kRecordAlign - base_misalign : 0;
    ExAllData* previous = nullptr;
    std::size_t index = static_cast<std::size_t>(control->eac_LastKey);
    for (; index < record->listing.size(); ++index) {
        if (index >= failing) {
            if (control->eac_Entries == 0)
                return fail(read_failure);
            // The key stays at the failing index, so this call still delivers its entries and the
            // next one, having none, reports the failure.
            break;  // what came before the failure is this batch
        }
        const std::string& name = record->listing[index];
        posix::Stat st;
        if (stat_entry(*record, name, st) != 0)
            continue;
        Attributes attributes;
        // Reading attributes costs extra host calls per entry, so the types below ED_PROTECTION go
        // without.
        if (type >= ED_PROTECTION)
            attributes = entry_attributes(*record, name, st);
        const std::size_t comment_bytes = type >= ED_COMMENT ? attributes.comment.size() + 1 : 0;
        // One record is the structure, the name with its zero and, if asked for, the comment with
        // its zero. Rounding the sum up keeps the next record aligned.
        const std::size_t need = align_up(sizeof(ExAllData) + name.size() + 1 + comment_bytes);
        if (used + need > capacity) {
            if (control->eac_Entries == 0)
                return fail(ERROR_BUFFER_OVERFLOW);  // not even one entry fits
            break;
        }
        ExAllData* data = std::construct_at(reinterpret_cast<ExAllData*>(bytes + used));
        // The texts lie directly behind their structure, so ed_Name and ed_Comment point into the
        // caller's buffer and last as long as it does.
        char* text = reinterpret_cast<char*>(data + 1);
        std::memcpy(text, name.c_str(), name.size() + 1);
        data->ed_Name = text;
        if (type >= ED_TYPE)
            data->ed_Type = listed_entry_type(*record, name, st);
        if (type >= ED_SIZE) {
            const std::int64_t bytes_size = st.is_file() ? st.size : 0;
            // The old field stops at 31 bits: a file of 3221225472 bytes shows 2147483647 here and
            // its true size in ed_Size64. Anything but a plain file shows 0.
            data->ed_Size = static_cast<ULONG>(std::min<std::int64_t>(bytes_size, 0x7FFFFFFF));
            data->ed_Size64 = bytes_size;
        }
        if (type >= ED_PROTECTION)
            data->ed_Prot = attributes.protection;
        if (type >= ED_DATE) {
            const struct DateStamp date = date_stamp_from_unix(static_cast<std::time_t>(st.mtime_sec), st.mtime_nsec);
            data->ed_Days = static_cast<ULONG>(date.ds_Days);
            data->ed_Mins = static_cast<ULONG>(date.ds_Minute);
            data->ed_Ticks = static_cast<ULONG>(date.ds_Tick);
        }
        if (type >= ED_COMMENT) {
            char* comment = text + name.size() + 1;
            std::memcpy(comment, attributes.comment.c_str(), attributes.comment.size() + 1);
            data->ed_Comment = comment;
        }
        if (type >= ED_OWNER) {
            data->ed_OwnerUID = attributes.uid;
            data->ed_OwnerGID = attributes.gid;
        }
        if (previous)
            previous->ed_Next = data;
        previous = data;
        used += need;
        ++control->eac_Entries;
    }
    control->eac_LastKey = index;
    if (index >= record->listing.size()) {
        end_listing(*record);
        return fail(ERROR_NO_MORE_ENTRIES);
    }
    return DOSTRUE;
}

// For a caller that stops before the end: lets the names and the open directory go, and sets the
// key to 0 so that the control can start a new scan.
void ExAllEnd(BPTR lock, void*, LONG, LONG, ExAllControl* control)
{
    if (control) {
        control->eac_LastKey = 0;
        control->eac_Entries = 0;
    }
    if (const auto record = find_lock(lock)) {
        std::lock_guard guard(record->scan_lock);
        end_listing(*record);
    }
}

void set_exall_failure(LONG code) { g_exall_failure = code; }

// Replaces the failure asked for before. With no directory, code 0 or a directory that cannot be
// locked, the empty record is stored, which turns the failure off. With after_entries 2, entries 0
// and 1 are read and index 2 fails; a directory with no more than two entries never gets that far.
void set_read_failure(CONST_STRPTR directory, LONG code, ULONG after_entries)
{
    ReadFailure failure;
    if (directory && code != 0) {
        const BPTR lock = Lock(directory, SHARED_LOCK);
        const auto record = lock ? find_lock(lock) : nullptr;
        if (record)
            failure = {record->dev, record->ino, code, after_entries};
        // The lock served only to learn the device and inode; kept, it would stand in the way of
        // later exclusive locks.
        UnLock(lock);
    }
    std::lock_guard guard(g_read_failure_mutex);
    g_read_failure = failure;
    g_read_failure_set = failure.code != 0;
}

exec::APTR alloc_exall_control()
{
    auto* control = static_cast<ExAllControl*>(exec::AllocVec(sizeof(ExAllControl), exec::MEMF_CLEAR));
    if (!control) {
        SetIoErr(ERROR_NO_FREE_STORE);
        return nullptr;
    }
    return std::construct_at(control);
}

// Runs no destructor, only returns the memory that alloc_exall_control got from AllocVec.
void free_exall_control(exec::APTR control) { exec::FreeVec(control); }

exec::APTR alloc_fib()
{
    auto* fib = static_cast<FileInfoBlock*>(exec::AllocVec(sizeof(FileInfoBlock), exec::MEMF_CLEAR));
    if (!fib) {
        SetIoErr(ERROR_NO_FREE_STORE);
        return nullptr;
    }
    return std::construct_at(fib);
}

void free_fib(exec::APTR fib) { exec::FreeVec(fib); }

}  // namespace dos
