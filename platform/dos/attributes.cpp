/*
 * Translates between AmigaDOS file attributes and what Linux stores: mode bits, two user xattrs,
 * mtime and uid/gid. Reading starts at the mode and lays the xattr's extra bits over it;
 * read_attributes gathers the result and fill_fib copies it into a FileInfoBlock. The Set calls
 * resolve a name or reach an open handle, refuse a read-only volume, wrap the object in a Target
 * and share one helper for each attribute. Order matters where the mode or mtime changes, since an
 * xattr needs owner write permission and the archive bit is tied to the mtime. A per-thread flag
 * records whether the last read or xattr update met a file system without xattrs.
 */
#include "platform/dos/attributes.h"

#include <algorithm>
#include <charconv>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <vector>

#include "platform/dos/dos_internal.h"
#include "platform/dos/locks.h"

namespace dos {

namespace {

constexpr const char* kProtectionAttribute = "user.amiga.protection";
constexpr const char* kCommentAttribute = "user.xdg.comment";

// The bits the POSIX mode holds; all others live in the xattr.
constexpr ULONG kModeBits = FIBF_READ | FIBF_WRITE | FIBF_EXECUTE | FIBF_GRP_READ | FIBF_GRP_WRITE |
                            FIBF_GRP_EXECUTE | FIBF_OTR_READ | FIBF_OTR_WRITE | FIBF_OTR_EXECUTE |
                            kProtectionSetUid | kProtectionSetGid | kProtectionSticky;

// One flag for each thread, so a task that asks after its own call is not answered about another
// task's. Both read_attributes and finish_xattr_call overwrite it.
thread_local bool t_fell_back = false;

// The owner's three bits are inverted: set means denied, while group and other bits set mean
// allowed. Mode 0644 gives FIBF_EXECUTE, because the owner lacks it, plus FIBF_GRP_READ and
// FIBF_OTR_READ. Write permission for group or others also implies their delete bit, for which
// POSIX has no bit of its own.
ULONG protection_from_mode(std::uint32_t mode)
{
    ULONG protection = 0;
    if (!(mode & 0400)) protection |= FIBF_READ;
    if (!(mode & 0200)) protection |= FIBF_WRITE;
    if (!(mode & 0100)) protection |= FIBF_EXECUTE;
    if (mode & 0040) protection |= FIBF_GRP_READ;
    if (mode & 0020) protection |= FIBF_GRP_WRITE | FIBF_GRP_DELETE;
    if (mode & 0010) protection |= FIBF_GRP_EXECUTE;
    if (mode & 0004) protection |= FIBF_OTR_READ;
    if (mode & 0002) protection |= FIBF_OTR_WRITE | FIBF_OTR_DELETE;
    if (mode & 0001) protection |= FIBF_OTR_EXECUTE;
    if (mode & 04000) protection |= kProtectionSetUid;
    if (mode & 02000) protection |= kProtectionSetGid;
    if (mode & 01000) protection |= kProtectionSticky;
    return protection;
}

// The reverse of protection_from_mode, with the same inversion for the owner: a protection of 0
// gives 0700. Delete bits have no influence here; set_protection notices when they differ from
// what the mode implies and stores them in the xattr.
std::uint32_t mode_from_protection(ULONG protection)
{
    std::uint32_t mode = 0;
    if (!(protection & FIBF_READ)) mode |= 0400;
    if (!(protection & FIBF_WRITE)) mode |= 0200;
    if (!(protection & FIBF_EXECUTE)) mode |= 0100;
    if (protection & FIBF_GRP_READ) mode |= 0040;
    if (protection & FIBF_GRP_WRITE) mode |= 0020;
    if (protection & FIBF_GRP_EXECUTE) mode |= 0010;
    if (protection & FIBF_OTR_READ) mode |= 0004;
    if (protection & FIBF_OTR_WRITE) mode |= 0002;
    if (protection & FIBF_OTR_EXECUTE) mode |= 0001;
    if (protection & kProtectionSetUid) mode |= 04000;
    if (protection & kProtectionSetGid) mode |= 02000;
    if (protection & kProtectionSticky) mode |= 01000;
    return mode;
}

// The archive bit means "unchanged since the last backup". Linux does not
// clear it when a program rewrites the file, so it is stored with the
// file's mtime and size and reads as clear once they differ.
// text, cut to what fits with its terminator (as "%s" through snprintf).
void copy_text(char* field, std::size_t size, const std::string& text)
{
    // strlen rather than size(), so a text with an embedded zero ends there. The field must hold
    // at least one byte, or size - 1 wraps around.
    const std::size_t n = std::min(std::strlen(text.c_str()), size - 1);
    std::memcpy(field, text.data(), n);
    field[n] = '\0';
}

// Read and written for every file: formatted by hand rather than by printf.
void put_number(std::string& out, std::int64_t value, int base = 10, int width = 0)
{
    // Enough for a sign and any 64-bit value in base 10 or 16, the two bases used here; a base as
    // small as 2 would not fit.
    char digits[24];
    const auto end = std::to_chars(digits, digits + sizeof digits, value, base).ptr;
    const auto length = static_cast<int>(end - digits);
    if (length < width)
        out.append(static_cast<std::size_t>(width - length), '0');
    out.append(digits, end);
}

// The text is seconds, a dot, nanoseconds, a colon and the size: an mtime of 1700000000 s and 5 ns
// with 42 bytes gives "1700000000.000000005:42". It is compared as text, so a change of format
// would make each stored archive bit read as clear.
std::string stamp_of(const posix::Stat& st)
{
    std::string text;
    text.reserve(40);
    put_number(text, st.mtime_sec);
    text += '.';
    // Nine digits with leading zeros, so that the fraction has one spelling and reads as a decimal
    // part.
    put_number(text, st.mtime_nsec, 10, 9);
    text += ':';
    put_number(text, st.size);
    return text;
}

// Eight lowercase hex digits, followed by a space and the stamp only when the archive bit is set.
// Bits of 0x5 without the archive bit become "00000005". decode_protection accepts exactly this
// form, so the two must change together.
std::string encode_protection(ULONG protection, const posix::Stat& st)
{
    std::string value;
    put_number(value, protection, 16, 8);
    if (protection & FIBF_ARCHIVE) {
        value += ' ';
        value += stamp_of(st);
    }
    return value;
}

// A value we did not write, or one damaged, counts as absent.
bool decode_protection(const std::string& value, const posix::Stat& st, ULONG& protection)
{
    // Checked first because the loop below reads eight characters without looking at the length
    // again.
    if (value.size() < 8)
        return false;
    ULONG bits = 0;
    for (std::size_t i = 0; i < 8; ++i) {
        const char c = value[i];
        // Upper-case digits are refused, as encode_protection never writes them.
        const int digit = c >= '0' && c <= '9' ? c - '0' : (c >= 'a' && c <= 'f' ? c - 'a' + 10 : -1);
        if (digit < 0)
            return false;
        bits = bits << 4 | static_cast<ULONG>(digit);
    }
    if (bits & FIBF_ARCHIVE) {
        // A stale or missing stamp costs the archive bit alone; the other stored bits remain valid
        // after the file's contents have changed.
        if (value.size() < 9 || value[8] != ' ' || value.substr(9) != stamp_of(st))
            bits &= ~FIBF_ARCHIVE;
    } else if (value.size() != 8) {
        // Without the archive bit nothing may follow the digits, so a longer value is not one of
        // ours.
        return false;
    }
    protection = bits;
    return true;
}

// Returns an error code and leaves IoErr to the caller, which passes the code to fail(). resolve()
// succeeds for a name that is free, so the existence test is separate. With follow_final false a
// soft link is found as itself.
LONG resolve_existing(CONST_STRPTR name, bool follow_final, Resolution& found)
{
    if (!name)
        return ERROR_OBJECT_NOT_FOUND;
    if (const LONG error = resolve(name, 0, follow_final, found); error != 0)
        return error;
    return found.exists ? 0 : ERROR_OBJECT_NOT_FOUND;
}

bool writable(const Place& place) { return !place.volume->dol_Host->read_only; }

}  // namespace

namespace {

struct KnownSupport {
    std::uint64_t dev = 0;
    XattrSupport support = XattrSupport::Unknown;
};

// Guards g_known. learn_xattr_support searches and inserts under one hold of it, so a device gets
// no second entry.
std::mutex g_known_lock;
std::vector<KnownSupport> g_known;  // a few file systems at most

}  // namespace

// Returns the remembered answer for a device number without touching the file system; Unknown
// means nobody has learnt it yet.
XattrSupport known_xattr_support(std::uint64_t dev)
{
    std::lock_guard guard(g_known_lock);
    for (const KnownSupport& known : g_known)
        if (known.dev == dev)
            return known.support;
    return XattrSupport::Unknown;
}

// Unknown is dropped so that an inconclusive probe cannot erase an earlier answer. A definite
// answer replaces the old one, as a device number may come to stand for another file system.
void learn_xattr_support(std::uint64_t dev, XattrSupport support)
{
    if (support == XattrSupport::Unknown)
        return;
    std::lock_guard guard(g_known_lock);
    for (KnownSupport& known : g_known)
        if (known.dev == dev) {
            known.support = support;
            return;
        }
    g_known.push_back({dev, support});
}

// Probes by reading the protection xattr. -ENODATA proves support just as a value does, since the
// file system understood the question; other errors, such as a missing file, prove nothing and
// give Unknown.
XattrSupport xattr_support(const std::string& host)
{
    std::string value;
    const int error = posix::get_xattr(host, kProtectionAttribute, value);
    if (error == -ENOTSUP)
        return XattrSupport::Absent;
    return error >= 0 || error == -ENODATA ? XattrSupport::Present : XattrSupport::Unknown;
}

// Xattrs are read through fd when it is not negative, else by path; dir and name serve only to
// list the names more cheaply. Passing a known support value saves calls: Absent makes none at all
// for xattrs. What was found out comes back in the support field, for the caller to remember.
Attributes read_attributes(const std::string& host, const posix::Stat& st, XattrSupport support,
                           const posix::Directory* dir, const std::string* name, int fd)
{
    const auto get = [&](const char* attribute, std::string& value) {
        return fd >= 0 ? posix::get_xattr(fd, attribute, value) : posix::get_xattr(host, attribute, value);
    };
    Attributes attributes;
    const ULONG from_mode = protection_from_mode(st.mode);
    // The mode's answer stands unless a valid xattr adds to it below, so a damaged value or a
    // failed read still leaves usable protection bits.
    attributes.protection = from_mode;
    // Most files carry neither xattr: one listing says so, and only the
    // names it holds are read. Reading a name needs read permission where
    // listing does not, so a listed name can still fail and count as absent.
    attributes.support = support;
    // Both start as true so that a failed listing leads to a direct read of each name instead of
    // losing the attributes.
    bool protection_present = true, comment_present = true;
    if (support == XattrSupport::Absent) {
        protection_present = comment_present = false;
        attributes.fell_back = true;
    } else if (std::string names; (fd >= 0            ? posix::list_xattrs(fd, names)
                                   : dir && name ? posix::list_xattrs_at(*dir, *name, host, names)
                                                 : posix::list_xattrs(host, names)) >= 0) {
        const auto listed = [&names](std::string_view name) {
            // The names come as one string with a zero after each, such as "user.a" zero "user.b"
            // zero. Whole names are compared, so a longer name with the same beginning does not
            // match.
            for (std::size_t at = 0; at < names.size();) {
                // find gives npos when the last zero is missing; the limit then takes the rest of
                // the string as the name and ends the loop.
                const std::size_t end = std::min(names.find('\0', at), names.size());
                if (std::string_view(names).substr(at, end - at) == name)
                    return true;
                at = end + 1;
            }
            return false;
        };
        // Where the file system is not known, only a read tells a missing
        // name from a file system that keeps none.
        protection_present = listed(kProtectionAttribute);
        // A user xattr in the list is itself proof of support. An empty list is not, so with
        // Unknown the name is read after all and the error decides.
        if (protection_present)
            attributes.support = XattrSupport::Present;
        else if (support == XattrSupport::Unknown)
            protection_present = true;
        comment_present = listed(kCommentAttribute);
    }
    std::string value;
    if (protection_present) {
        const int error = get(kProtectionAttribute, value);
        ULONG stored = 0;
        // The mode bits come from the real mode and the others from the xattr. A chmod made by
        // another program is therefore seen at once, even though the stored value still carries
        // the old bits.
        if (error >= 0 && decode_protection(value, st, stored))
            attributes.protection = (from_mode & kModeBits) | (stored & ~kModeBits);
        if (error == -ENOTSUP) {
            attributes.fell_back = true;
            attributes.support = XattrSupport::Absent;
            // The comment would fail in the same way, so the second call is spared.
            comment_present = false;
        } else if (error >= 0 || error == -ENODATA) {
            attributes.support = XattrSupport::Present;
        }
    }
    // value is reused and overwritten by a successful read. The comment ends at its first zero or
    // after 79 bytes, whichever comes first; with no zero, npos makes the 79 count.
    if (comment_present && get(kCommentAttribute, value) >= 0)
        attributes.comment = value.substr(0, std::min(value.find('\0'), kMaxCommentLength));
    // The Amiga fields have 16 bits each. If either id is above 65535 both keep their defaults, as
    // a shortened id would name another user or group.
    if (st.uid <= 0xFFFF && st.gid <= 0xFFFF) {
        attributes.uid = static_cast<UWORD>(st.uid);
        attributes.gid = static_cast<UWORD>(st.gid);
    }
    t_fell_back = attributes.fell_back;
    return attributes;
}

// For an object found by name: reads by path, with no descriptor and no listing to help. Callers
// that already hold the attributes use the other fill_fib.
void fill_fib(const Place& place, const std::string& name, const posix::Stat& st, FileInfoBlock* fib)
{
    const Attributes attributes = read_attributes(place.host(), st);
    fill_fib(name, st, entry_type(place, st), attributes, fib);
}

// Clears the whole block first, so nothing from an earlier entry remains in fields not set here.
// No system call is made: all comes from st and attributes.
void fill_fib(const std::string& name, const posix::Stat& st, LONG type, const Attributes& attributes,
              FileInfoBlock* fib)
{
    *fib = FileInfoBlock{};
    fib->fib_DirEntryType = fib->fib_EntryType = type;
    copy_text(fib->fib_FileName, sizeof fib->fib_FileName, name);
    fib->fib_Protection = static_cast<LONG>(attributes.protection);
    // Directories and links have a host size too, but it is no file length, so they report 0.
    const std::int64_t size = st.is_file() ? st.size : 0;
    fib->fib_Size64 = size;
    // The old field is signed with 32 bits. A file of 3221225472 bytes shows 2147483647 here and
    // its true length in fib_Size64.
    fib->fib_Size = static_cast<LONG>(std::min<std::int64_t>(size, 0x7FFFFFFF));
    fib->fib_NumBlocks = static_cast<LONG>(std::min<std::int64_t>(st.blocks, 0x7FFFFFFF));
    fib->fib_Date = date_stamp_from_unix(static_cast<std::time_t>(st.mtime_sec), st.mtime_nsec);
    copy_text(fib->fib_Comment, sizeof fib->fib_Comment, attributes.comment);
    fib->fib_OwnerUID = attributes.uid;
    fib->fib_OwnerGID = attributes.gid;
}

bool attributes_fell_back() { return t_fell_back; }

namespace {

// What a Set call changes: the object at a host path (a soft link there is
// the link itself), or the object an open file is open on.
struct Target {
    // Not owned: the string must outlive the Target, which is why callers keep the host path in a
    // local variable. When it is set, fd is ignored.
    const std::string* path = nullptr;
    int fd = -1;

    // lstat on the path, so that size and mtime are those of a link and not of what it leads to.
    int stat(posix::Stat& st) const { return path ? posix::lstat(*path, st) : posix::fstat(fd, st); }
    int chmod(unsigned mode) const { return path ? posix::chmod(*path, mode) : posix::fchmod(fd, mode); }
    int chown(std::uint32_t uid, std::uint32_t gid) const
    {
        return path ? posix::lchown(*path, uid, gid) : posix::fchown(fd, uid, gid);
    }
    int set_mtime(std::int64_t sec, std::int64_t nsec) const
    {
        return path ? posix::set_mtime(*path, sec, nsec) : posix::set_mtime(fd, sec, nsec);
    }
    int get_xattr(const char* name, std::string& value) const
    {
        return path ? posix::get_xattr(*path, name, value) : posix::get_xattr(fd, name, value);
    }
    int set_xattr(const char* name, std::string_view value) const
    {
        return path ? posix::set_xattr(*path, name, value) : posix::set_xattr(fd, name, value);
    }
    int remove_xattr(const char* name) const
    {
        return path ? posix::remove_xattr(*path, name) : posix::remove_xattr(fd, name);
    }
    // Sets value, or removes the xattr when value is null.
    int put_xattr(const char* name, const std::string* value) const
    {
        return value ? set_xattr(name, *value) : remove_xattr(name);
    }
};

// Only the owner's write permission lets a user write a file's xattrs. A
// file write-protected to its owner is made writable for the moment the
// xattr takes, and then protected again; root never needs it.
int put_xattr_of_protected(const Target& target, std::uint32_t mode, const char* name, const std::string* value)
{
    // Tried as it is first, so the mode is touched only after a refusal. mode must be the file's
    // present mode, as it is also what gets put back.
    int error = target.put_xattr(name, value);
    if (error != -EACCES || (mode & 0200))
        return error;
    // If permission cannot be lifted, the first error is reported, since that is what stopped the
    // xattr.
    if (target.chmod((mode & 07777) | 0200) != 0)
        return error;
    error = target.put_xattr(name, value);
    // Runs whether or not the second try worked, so that a failed write does not leave the file
    // writable. An error of the xattr itself takes precedence over one from putting the mode back.
    if (const int back = target.chmod(mode & 07777); back != 0 && error == 0)
        error = back;
    return error;
}

// Turns an xattr result into a DOS result. needed says whether a value had to be stored: without
// xattrs a removal has nothing to remove and succeeds, while a value that would be lost fails.
// -ENODATA is a removal of something already absent and counts as success.
LONG finish_xattr_call(int error, bool needed)
{
    t_fell_back = error == -ENOTSUP;
    if (error == -ENOTSUP)
        return needed ? fail(ERROR_ACTION_NOT_KNOWN) : DOSTRUE;
    if (error != 0 && error != -ENODATA)
        return fail_errno(error);
    return DOSTRUE;
}

// st must describe the object before the change: its mode decides the order of the two writes and
// its mtime and size go into the stamp.
LONG set_protection(const Target& target, const posix::Stat& st, ULONG protection)
{
    const std::uint32_t mode = mode_from_protection(protection);
    // Only what the mode cannot say goes in the xattr; a file whose extra bits
    // are what the mode implies carries none. chmod changes neither the date
    // nor the size the archive bit's stamp is made of.
    const bool plain = (protection & ~kModeBits) == (protection_from_mode(mode) & ~kModeBits);
    // With group write but not group delete, the mode implies the delete bit, the two sides differ
    // and the value is stored. A protection of 0 gives mode 0700, which implies nothing more, so
    // no xattr is needed.
    const std::string value = plain ? std::string() : encode_protection(protection, st);
    // Null removes the xattr. Merely skipping the write would leave old extra bits that the next
    // read would lay over the new mode.
    const std::string* put = plain ? nullptr : &value;
    if ((st.mode & 0200) && !(mode & 0200)) {
        // The mode takes the owner's write permission away: the xattr goes
        // first, while the file is still writable, and back when the mode
        // cannot be set.
        std::string old;
        // Not negative means that old holds the previous value; negative means there was none to
        // bring back.
        const int had = target.get_xattr(kProtectionAttribute, old);
        const int error = target.put_xattr(kProtectionAttribute, put);
        // A missing xattr or a file system without them does not stop the mode from being set; any
        // other error ends the call before anything has changed.
        if (error != 0 && error != -ENODATA && error != -ENOTSUP)
            return fail_errno(error);
        if (const int chmodError = target.chmod(mode); chmodError != 0) {
            // Only an xattr that really changed is undone: the old value again, or removal where
            // there was none. The result reports the chmod error, not that of the undo.
            if (error == 0)
                target.put_xattr(kProtectionAttribute, had >= 0 ? &old : nullptr);
            return fail_errno(chmodError);
        }
        return finish_xattr_call(error, !plain);
    }
    // The same mode again would change nothing but the status time.
    if ((st.mode & 07777) != mode)
        if (const int error = target.chmod(mode); error != 0)
            return fail_errno(error);
    // Here the mode is already the new one. A file that gains owner write permission is writable
    // by now, and one that stays without it gets it for a moment in put_xattr_of_protected.
    return finish_xattr_call(put_xattr_of_protected(target, mode, kProtectionAttribute, put), !plain);
}

// An empty text removes the xattr, so it succeeds even where xattrs are not supported. The copy
// gives put_xattr a string to point to.
LONG set_comment(const Target& target, std::string_view text)
{
    const std::string value(text);
    return finish_xattr_call(target.put_xattr(kCommentAttribute, text.empty() ? nullptr : &value), !text.empty());
}

// known: the object's stat when the caller has it, else it is asked for when
// needed. keepArchive false: the object has no protection xattr.
LONG set_file_date(const Target& target, const posix::Stat* known, const struct DateStamp& date,
                   bool keepArchive = true)
{
    // A valid archive bit stays valid: setting the date is not a change of contents.
    std::string value;
    ULONG protection = 0;
    posix::Stat st;
    // The old stamp has to be checked before the mtime changes, since afterwards it can no longer
    // match. The tests run left to right and stop at the first failure, so st is filled before
    // decode_protection uses it.
    const bool archived = keepArchive && target.get_xattr(kProtectionAttribute, value) >= 0 &&
                          (known ? (st = *known, true) : target.stat(st) == 0) &&
                          decode_protection(value, st, protection) && (protection & FIBF_ARCHIVE);
    const std::time_t seconds = unix_from_date_stamp(date);
    // The part of the tick count below a second, at 20 ms a tick: ds_Tick 75 leaves 25 ticks, or
    // 500000000 ns. Whole seconds are the business of unix_from_date_stamp.
    const std::int64_t nanoseconds = static_cast<std::int64_t>(date.ds_Tick % TICKS_PER_SECOND) * 20000000;
    if (const int error = target.set_mtime(seconds, nanoseconds); error != 0)
        return fail_errno(error);
    if (archived) {
        // Asked again rather than computed, because a file system may store the time more coarsely
        // than it was given, and the stamp must match what later reads will see.
        posix::Stat now;
        if (target.stat(now) == 0) {
            const std::string stamped = encode_protection(protection, now);
            // The result is not passed on: the date is set by now, and without a new stamp the
            // archive bit reads as clear.
            put_xattr_of_protected(target, now.mode, kProtectionAttribute, &stamped);
        }
    }
    return DOSTRUE;
}

// The high half is the uid and the low half the gid: 0x03E80064 means uid 1000 and gid 100.
// Callers deal with 0 beforehand, as here it would ask for root.
LONG set_owner(const Target& target, ULONG owner_info)
{
    if (const int error = target.chown(owner_info >> 16, owner_info & 0xFFFF); error != 0)
        return fail_errno(error);
    return DOSTRUE;
}

// Runs call on the object of an open file, on a writable volume. writes:
// the call may set an xattr, so the file is no longer bare.
template <typename Call>
LONG on_open_file(BPTR file, bool writes, Call call)
{
    // Two results are kept apart: error says that the handle or volume was refused, result is what
    // call itself returned, with IoErr already set by it.
    LONG result = DOSFALSE;
    const LONG error = with_open_file(file, [&](const OpenFile& open) {
        if (!writable(*open.place))
            return ERROR_DISK_WRITE_PROTECTED;
        // call gets the bare flag as it was before this operation; set_open_file_date depends on
        // that to decide whether to read the xattr.
        result = call(Target{nullptr, open.fd}, *open.bare);
        // Cleared even when call failed, since it may have written the xattr before failing. A
        // wrong false costs one extra read; a wrong true would lose a valid archive bit.
        if (writes)
            *open.bare = false;
        return LONG{0};
    });
    return error != 0 ? fail(error) : result;
}

}  // namespace

// Acts on the object a soft link leads to. The stat made while resolving is handed on, so no
// second one is needed.
LONG SetProtection(CONST_STRPTR name, ULONG protection)
{
    Resolution found;
    if (const LONG error = resolve_existing(name, true, found); error != 0)
        return fail(error);
    if (!writable(found.place))
        return fail(ERROR_DISK_WRITE_PROTECTED);
    const std::string host = found.place.host();
    return set_protection(Target{&host}, found.st, protection);
}

// A null comment counts as an empty one and removes what is there. The length is tested before the
// name is resolved, so a text that is too long is reported even for a name that does not exist.
LONG SetComment(CONST_STRPTR name, CONST_STRPTR comment)
{
    const std::string_view text = comment ? comment : "";
    if (text.size() > kMaxCommentLength)
        return fail(ERROR_COMMENT_TOO_BIG);
    Resolution found;
    if (const LONG error = resolve_existing(name, true, found); error != 0)
        return fail(error);
    if (!writable(found.place))
        return fail(ERROR_DISK_WRITE_PROTECTED);
    const std::string host = found.place.host();
    return set_comment(Target{&host}, text);
}

// Follows a final soft link, unlike set_object_date. found.st is passed along so that the archive
// stamp can be checked without another stat.
LONG SetFileDate(CONST_STRPTR name, const struct DateStamp* date)
{
    if (!date)
        return fail(ERROR_BAD_NUMBER);
    Resolution found;
    if (const LONG error = resolve_existing(name, true, found); error != 0)
        return fail(error);
    if (!writable(found.place))
        return fail(ERROR_DISK_WRITE_PROTECTED);
    const std::string host = found.place.host();
    return set_file_date(Target{&host}, &found.st, *date);
}

LONG SetOwner(CONST_STRPTR name, ULONG owner_info)
{
    Resolution found;
    if (const LONG error = resolve_existing(name, true, found); error != 0)
        return fail(error);
    // Tested after the name but before the volume: a missing object is still an error, while "no
    // owner" succeeds on a read-only volume, where nothing would be written.
    if (owner_info == 0)
        return DOSTRUE;  // 0/0 is "no owner data", not root
    if (!writable(found.place))
        return fail(ERROR_DISK_WRITE_PROTECTED);
    const std::string host = found.place.host();
    return set_owner(Target{&host}, owner_info);
}

// A handle brings no stat along, so the present mode, mtime and size are read through the
// descriptor first.
LONG set_open_file_protection(BPTR file, ULONG protection)
{
    return on_open_file(file, true, [&](const Target& target, bool) {
        posix::Stat st;
        if (const int error = target.stat(st); error != 0)
            return fail_errno(error);
        return set_protection(target, st, protection);
    });
}

// The length is checked before the handle is looked up. The text is only viewed, so comment must
// stay valid until the call returns.
LONG set_open_file_comment(BPTR file, CONST_STRPTR comment)
{
    const std::string_view text = comment ? comment : "";
    if (text.size() > kMaxCommentLength)
        return fail(ERROR_COMMENT_TOO_BIG);
    return on_open_file(file, true, [&](const Target& target, bool) { return set_comment(target, text); });
}

// writes is false although a valid archive bit may be stamped anew: that happens only on a file
// that is no longer bare, so the flag needs no change.
LONG set_open_file_date(BPTR file, const struct DateStamp* date)
{
    if (!date)
        return fail(ERROR_BAD_NUMBER);
    // A bare file has no archive bit to keep valid: no need to read it.
    return on_open_file(file, false, [&](const Target& target, bool bare) {
        return set_file_date(target, nullptr, *date, !bare);
    });
}

LONG set_open_file_owner(BPTR file, ULONG owner_info)
{
    // Nothing is changed, but an invalid handle still has to fail, so the file is looked up with
    // an empty action.
    if (owner_info == 0) {
        const LONG error = with_open_file(file, [](const OpenFile&) { return LONG{0}; });
        return error != 0 ? fail(error) : DOSTRUE;
    }
    return on_open_file(file, false, [&](const Target& target, bool) { return set_owner(target, owner_info); });
}

// The new name is resolved without following it and kept as spelt. The kind of link decides what
// dest is: a text pointer for a soft one, a lock for a hard one, so a wrong soft value would
// misread dest.
LONG MakeLink(CONST_STRPTR name, IPTR dest, LONG soft)
{
    Resolution found;
    if (!name)
        return fail(ERROR_OBJECT_NOT_FOUND);
    if (const LONG error = resolve(name, 0, false, found, LastName::AsSpelt); error != 0)
        return fail(error);
    if (found.exists)
        return fail(ERROR_OBJECT_EXISTS);
    if (!writable(found.place))
        return fail(ERROR_DISK_WRITE_PROTECTED);
    const std::string host = found.place.host();
    if (soft) {
        const char* text = reinterpret_cast<const char*>(dest);
        // dest comes as a number, so a null text is possible and is tested before it is read.
        if (!text || !*text)
            return fail(ERROR_OBJECT_NOT_FOUND);
        std::string target;
        // Turns the Amiga text into a host path as seen from the new link's place. The object it
        // names need not be opened or locked for this.
        if (const LONG error = host_link_target(found.place, text, target); error != 0)
            return fail(error);
        if (const int error = posix::symlink(target, host); error != 0)
            return fail_errno(error);
        return DOSTRUE;
    }
    // The record supplies the host path, the volume and whether the object is a directory, so the
    // source needs no lookup by name.
    const auto record = find_lock(static_cast<BPTR>(dest));
    if (!record)
        return fail(ERROR_INVALID_LOCK);
    if (record->is_dir)
        return fail(ERROR_OBJECT_WRONG_TYPE);
    // Compared by volume before the host is asked, so the caller gets the AmigaDOS error for it.
    if (record->place.volume != found.place.volume)
        return fail(ERROR_RENAME_ACROSS_DEVICES);
    if (const int error = posix::link(record->place.host(), host); error != 0)
        return fail_errno(error);
    return DOSTRUE;
}

// The final link is not followed, as its own text is wanted. Unlike ReadLink, the text is copied
// without going through amiga_link_text.
LONG read_host_link(CONST_STRPTR name, STRPTR buffer, ULONG size)
{
    if (!name || !buffer || size == 0)
        return fail(ERROR_BAD_NUMBER);
    Resolution found;
    if (const LONG error = resolve_existing(name, false, found); error != 0)
        return fail(error);
    if (!found.st.is_link())
        return fail(ERROR_OBJECT_WRONG_TYPE);
    std::string target;
    if (const int error = posix::readlink(found.place.host(), target); error != 0)
        return fail_errno(error);
    // The terminator counts: "../lib" has 6 characters and needs a size of at least 7. Nothing is
    // written when it does not fit, so a shortened path is never mistaken for the whole.
    if (target.size() + 1 > size)
        return fail(ERROR_LINE_TOO_LONG);
    std::memcpy(buffer, target.c_str(), target.size() + 1);
    return DOSTRUE;
}

// Differs from a soft MakeLink in that the text goes to symlink directly, without
// host_link_target, so it may name something no volume covers.
LONG make_host_link(CONST_STRPTR name, CONST_STRPTR text)
{
    if (!name || !text || !*text)
        return fail(ERROR_OBJECT_NOT_FOUND);
    Resolution found;
    if (const LONG error = resolve(name, 0, false, found, LastName::AsSpelt); error != 0)
        return fail(error);
    if (found.exists)
        return fail(ERROR_OBJECT_EXISTS);
    if (!writable(found.place))
        return fail(ERROR_DISK_WRITE_PROTECTED);
    if (const int error = posix::symlink(text, found.place.host()); error != 0)
        return fail_errno(error);
    return DOSTRUE;
}

// Resolves without following, and the path calls for stat, xattr and mtime in Target do not follow
// either, so the whole change stays on the link.
LONG set_object_date(CONST_STRPTR name, const struct DateStamp* date)
{
    if (!date)
        return fail(ERROR_BAD_NUMBER);
    Resolution found;
    if (const LONG error = resolve_existing(name, false, found); error != 0)
        return fail(error);
    if (!writable(found.place))
        return fail(ERROR_DISK_WRITE_PROTECTED);
    const std::string host = found.place.host();
    return set_file_date(Target{&host}, &found.st, *date);
}

LONG ReadLink(exec::MsgPort* port, BPTR lock, CONST_STRPTR path, STRPTR buffer, ULONG size)
{
    (void)port;  // every handler here is the same code; the lock says where
    if (!path || !buffer || size == 0)
        return fail(ERROR_BAD_NUMBER);
    Resolution found;
    // lock is where a relative path starts. The last part is not followed, or the link would be
    // replaced by what it leads to.
    if (const LONG error = resolve(path, lock, false, found); error != 0)
        return fail(error);
    if (!found.exists)
        return fail(ERROR_OBJECT_NOT_FOUND);
    if (!found.st.is_link())
        return fail(ERROR_OBJECT_WRONG_TYPE);
    std::string target;
    if (const int error = posix::readlink(found.place.host(), target); error != 0)
        return fail_errno(error);
    std::string text;
    // A host path has to be expressed in AmigaDOS terms, which can fail; the error is passed on
    // and the buffer stays as it was.
    if (const LONG error = amiga_link_text(target, text); error != 0)
        return fail(error);
    // Measured after the translation, as the Amiga text may be longer or shorter than the host's.
    if (text.size() + 1 > size)
        return fail(ERROR_LINE_TOO_LONG);
    std::memcpy(buffer, text.c_str(), text.size() + 1);
    return DOSTRUE;
}

}  // namespace dos
