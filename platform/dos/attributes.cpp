#include "platform/dos/attributes.h"

#include <algorithm>
#include <cinttypes>
#include <cstdio>
#include <cstring>

#include "platform/dos/dos_internal.h"
#include "platform/dos/locks.h"

namespace dos {

namespace {

constexpr const char* kProtectionAttribute = "user.amiga.protection";
constexpr const char* kCommentAttribute = "user.xdg.comment";

// The bits the POSIX mode holds; all others live in the xattr.
constexpr ULONG kModeBits = FIBF_READ | FIBF_WRITE | FIBF_EXECUTE | FIBF_GRP_READ | FIBF_GRP_WRITE |
                            FIBF_GRP_EXECUTE | FIBF_OTR_READ | FIBF_OTR_WRITE | FIBF_OTR_EXECUTE;

thread_local bool t_fell_back = false;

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
    return protection;
}

std::uint32_t mode_from_protection(ULONG protection, std::uint32_t old_mode)
{
    std::uint32_t mode = old_mode & 07000;
    if (!(protection & FIBF_READ)) mode |= 0400;
    if (!(protection & FIBF_WRITE)) mode |= 0200;
    if (!(protection & FIBF_EXECUTE)) mode |= 0100;
    if (protection & FIBF_GRP_READ) mode |= 0040;
    if (protection & FIBF_GRP_WRITE) mode |= 0020;
    if (protection & FIBF_GRP_EXECUTE) mode |= 0010;
    if (protection & FIBF_OTR_READ) mode |= 0004;
    if (protection & FIBF_OTR_WRITE) mode |= 0002;
    if (protection & FIBF_OTR_EXECUTE) mode |= 0001;
    return mode;
}

// The archive bit means "unchanged since the last backup". Linux does not
// clear it when a program rewrites the file, so it is stored with the
// file's mtime and size and reads as clear once they differ.
std::string stamp_of(const posix::Stat& st)
{
    char text[80];
    std::snprintf(text, sizeof text, "%" PRId64 ".%09" PRId64 ":%" PRId64, st.mtime_sec, st.mtime_nsec, st.size);
    return text;
}

std::string encode_protection(ULONG protection, const posix::Stat& st)
{
    char text[16];
    std::snprintf(text, sizeof text, "%08" PRIx32, protection);
    std::string value = text;
    if (protection & FIBF_ARCHIVE) {
        value += ' ';
        value += stamp_of(st);
    }
    return value;
}

// A value we did not write, or one damaged, counts as absent.
bool decode_protection(const std::string& value, const posix::Stat& st, ULONG& protection)
{
    if (value.size() < 8)
        return false;
    ULONG bits = 0;
    for (std::size_t i = 0; i < 8; ++i) {
        const char c = value[i];
        const int digit = c >= '0' && c <= '9' ? c - '0' : (c >= 'a' && c <= 'f' ? c - 'a' + 10 : -1);
        if (digit < 0)
            return false;
        bits = bits << 4 | static_cast<ULONG>(digit);
    }
    if (bits & FIBF_ARCHIVE) {
        if (value.size() < 9 || value[8] != ' ' || value.substr(9) != stamp_of(st))
            bits &= ~FIBF_ARCHIVE;
    } else if (value.size() != 8) {
        return false;
    }
    protection = bits;
    return true;
}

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

XattrSupport xattr_support(const std::string& host)
{
    std::string value;
    const int error = posix::get_xattr(host, kProtectionAttribute, value);
    if (error == -ENOTSUP)
        return XattrSupport::Absent;
    return error >= 0 || error == -ENODATA ? XattrSupport::Present : XattrSupport::Unknown;
}

Attributes read_attributes(const std::string& host, const posix::Stat& st, XattrSupport support,
                           const posix::Directory* dir, const std::string* name)
{
    Attributes attributes;
    const ULONG from_mode = protection_from_mode(st.mode);
    attributes.protection = from_mode;
    // Most files carry neither xattr: one listing says so, and only the
    // names it holds are read. Reading a name needs read permission where
    // listing does not, so a listed name can still fail and count as absent.
    attributes.support = support;
    bool protection_present = true, comment_present = true;
    if (support == XattrSupport::Absent) {
        protection_present = comment_present = false;
        attributes.fell_back = true;
    } else if (std::string names; (dir && name ? posix::list_xattrs_at(*dir, *name, host, names)
                                               : posix::list_xattrs(host, names)) >= 0) {
        const auto listed = [&names](std::string_view name) {
            for (std::size_t at = 0; at < names.size();) {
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
        if (protection_present)
            attributes.support = XattrSupport::Present;
        else if (support == XattrSupport::Unknown)
            protection_present = true;
        comment_present = listed(kCommentAttribute);
    }
    std::string value;
    if (protection_present) {
        const int error = posix::get_xattr(host, kProtectionAttribute, value);
        ULONG stored = 0;
        if (error >= 0 && decode_protection(value, st, stored))
            attributes.protection = (from_mode & kModeBits) | (stored & ~kModeBits);
        if (error == -ENOTSUP) {
            attributes.fell_back = true;
            attributes.support = XattrSupport::Absent;
            comment_present = false;
        } else if (error >= 0 || error == -ENODATA) {
            attributes.support = XattrSupport::Present;
        }
    }
    if (comment_present && posix::get_xattr(host, kCommentAttribute, value) >= 0)
        attributes.comment = value.substr(0, std::min(value.find('\0'), kMaxCommentLength));
    if (st.uid <= 0xFFFF && st.gid <= 0xFFFF) {
        attributes.uid = static_cast<UWORD>(st.uid);
        attributes.gid = static_cast<UWORD>(st.gid);
    }
    t_fell_back = attributes.fell_back;
    return attributes;
}

void fill_fib(const Place& place, const std::string& name, const posix::Stat& st, FileInfoBlock* fib)
{
    const Attributes attributes = read_attributes(place.host(), st);
    fill_fib(name, st, entry_type(place, st), attributes, fib);
}

void fill_fib(const std::string& name, const posix::Stat& st, LONG type, const Attributes& attributes,
              FileInfoBlock* fib)
{
    *fib = FileInfoBlock{};
    fib->fib_DirEntryType = fib->fib_EntryType = type;
    std::snprintf(fib->fib_FileName, sizeof fib->fib_FileName, "%s", name.c_str());
    fib->fib_Protection = static_cast<LONG>(attributes.protection);
    const std::int64_t size = st.is_file() ? st.size : 0;
    fib->fib_Size64 = size;
    fib->fib_Size = static_cast<LONG>(std::min<std::int64_t>(size, 0x7FFFFFFF));
    fib->fib_NumBlocks = static_cast<LONG>(std::min<std::int64_t>(st.blocks, 0x7FFFFFFF));
    fib->fib_Date = date_stamp_from_unix(static_cast<std::time_t>(st.mtime_sec), st.mtime_nsec);
    std::snprintf(fib->fib_Comment, sizeof fib->fib_Comment, "%s", attributes.comment.c_str());
    fib->fib_OwnerUID = attributes.uid;
    fib->fib_OwnerGID = attributes.gid;
}

bool attributes_fell_back() { return t_fell_back; }

LONG SetProtection(CONST_STRPTR name, ULONG protection)
{
    Resolution found;
    if (const LONG error = resolve_existing(name, true, found); error != 0)
        return fail(error);
    if (!writable(found.place))
        return fail(ERROR_DISK_WRITE_PROTECTED);
    const std::string host = found.place.host();
    if (const int error = posix::chmod(host, mode_from_protection(protection, found.st.mode)); error != 0)
        return fail_errno(error);
    posix::Stat st;
    if (const int error = posix::lstat(host, st); error != 0)
        return fail_errno(error);
    // Only what the mode cannot say goes in the xattr; a file whose extra bits
    // are what the mode implies carries none.
    const bool plain = (protection & ~kModeBits) == (protection_from_mode(st.mode) & ~kModeBits);
    const int error = plain ? posix::remove_xattr(host, kProtectionAttribute)
                            : posix::set_xattr(host, kProtectionAttribute, encode_protection(protection, st));
    t_fell_back = error == -ENOTSUP;
    if (error == -ENOTSUP)
        return plain ? DOSTRUE : fail(ERROR_ACTION_NOT_KNOWN);
    if (error != 0 && error != -ENODATA)
        return fail_errno(error);
    return DOSTRUE;
}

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
    const int error = text.empty() ? posix::remove_xattr(host, kCommentAttribute)
                                   : posix::set_xattr(host, kCommentAttribute, text);
    t_fell_back = error == -ENOTSUP;
    if (error == -ENOTSUP)
        return text.empty() ? DOSTRUE : fail(ERROR_ACTION_NOT_KNOWN);
    if (error != 0 && error != -ENODATA)
        return fail_errno(error);
    return DOSTRUE;
}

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
    // A valid archive bit stays valid: setting the date is not a change of contents.
    std::string value;
    ULONG protection = 0;
    const bool archived = posix::get_xattr(host, kProtectionAttribute, value) >= 0 &&
                          decode_protection(value, found.st, protection) && (protection & FIBF_ARCHIVE);
    const std::time_t seconds = unix_from_date_stamp(*date);
    const std::int64_t nanoseconds = static_cast<std::int64_t>(date->ds_Tick % TICKS_PER_SECOND) * 20000000;
    if (const int error = posix::set_mtime(host, seconds, nanoseconds); error != 0)
        return fail_errno(error);
    if (archived) {
        posix::Stat st;
        if (posix::lstat(host, st) == 0)
            posix::set_xattr(host, kProtectionAttribute, encode_protection(protection, st));
    }
    return DOSTRUE;
}

LONG SetOwner(CONST_STRPTR name, ULONG owner_info)
{
    Resolution found;
    if (const LONG error = resolve_existing(name, true, found); error != 0)
        return fail(error);
    if (owner_info == 0)
        return DOSTRUE;  // 0/0 is "no owner data", not root
    if (!writable(found.place))
        return fail(ERROR_DISK_WRITE_PROTECTED);
    if (const int error = posix::lchown(found.place.host(), owner_info >> 16, owner_info & 0xFFFF); error != 0)
        return fail_errno(error);
    return DOSTRUE;
}

LONG MakeLink(CONST_STRPTR name, IPTR dest, LONG soft)
{
    Resolution found;
    if (!name)
        return fail(ERROR_OBJECT_NOT_FOUND);
    if (const LONG error = resolve(name, 0, false, found); error != 0)
        return fail(error);
    if (found.exists)
        return fail(ERROR_OBJECT_EXISTS);
    if (!writable(found.place))
        return fail(ERROR_DISK_WRITE_PROTECTED);
    const std::string host = found.place.host();
    if (soft) {
        const char* text = reinterpret_cast<const char*>(dest);
        if (!text || !*text)
            return fail(ERROR_OBJECT_NOT_FOUND);
        std::string target;
        if (const LONG error = host_link_target(found.place, text, target); error != 0)
            return fail(error);
        if (const int error = posix::symlink(target, host); error != 0)
            return fail_errno(error);
        return DOSTRUE;
    }
    const auto record = find_lock(static_cast<BPTR>(dest));
    if (!record)
        return fail(ERROR_INVALID_LOCK);
    if (record->is_dir)
        return fail(ERROR_OBJECT_WRONG_TYPE);
    if (record->place.volume != found.place.volume)
        return fail(ERROR_RENAME_ACROSS_DEVICES);
    if (const int error = posix::link(record->place.host(), host); error != 0)
        return fail_errno(error);
    return DOSTRUE;
}

LONG ReadLink(exec::MsgPort* port, BPTR lock, CONST_STRPTR path, STRPTR buffer, ULONG size)
{
    (void)port;  // every handler here is the same code; the lock says where
    if (!path || !buffer || size == 0)
        return fail(ERROR_BAD_NUMBER);
    Resolution found;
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
    if (const LONG error = amiga_link_text(target, text); error != 0)
        return fail(error);
    if (text.size() + 1 > size)
        return fail(ERROR_LINE_TOO_LONG);
    std::memcpy(buffer, text.c_str(), text.size() + 1);
    return DOSTRUE;
}

}  // namespace dos
