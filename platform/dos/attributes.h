// What AmigaDOS keeps beside a file's data, on Linux: protection bits on the
// POSIX mode plus the xattr user.amiga.protection, the comment in
// user.xdg.comment, the date as mtime and the owner as uid/gid (16 bits each,
// 0/0 meaning none). Links: soft links are symlinks, hard links hard links.
//   Every call: DOSTRUE, or DOSFALSE with IoErr. Where the file system has no
//   user xattrs, what the mode holds is applied, and a call whose value needed
//   the xattr returns DOSFALSE with ERROR_ACTION_NOT_KNOWN rather than drop it.
#pragma once

#include "platform/dos/date_stamp.h"
#include "platform/dos/errors.h"
#include "platform/exec/ports.h"
#include "platform/exec/tasks.h"

namespace dos {

using exec::BPTR;
using exec::CONST_STRPTR;
using exec::IPTR;
using exec::STRPTR;
using exec::ULONG;

constexpr std::size_t kMaxCommentLength = 79;

LONG SetProtection(CONST_STRPTR name, ULONG protection);
LONG SetComment(CONST_STRPTR name, CONST_STRPTR comment);  // at most 79 characters
LONG SetFileDate(CONST_STRPTR name, const struct DateStamp* date);
LONG SetOwner(CONST_STRPTR name, ULONG owner_info);  // uid << 16 | gid; 0 changes nothing

// The same on the object an open file is open on, whatever its name is now,
// without looking a name up; what the file's buffer holds is written first.
// Not AmigaDOS calls: they spare a restore the lookups of every file's name.
// A file this opening made counts as carrying no protection xattr until one
// is set through the handle, so its new date reads none.
LONG set_open_file_protection(BPTR file, ULONG protection);
LONG set_open_file_comment(BPTR file, CONST_STRPTR comment);
LONG set_open_file_date(BPTR file, const struct DateStamp* date);
LONG set_open_file_owner(BPTR file, ULONG owner_info);

constexpr LONG LINK_HARD = 0;
constexpr LONG LINK_SOFT = 1;

// Soft: dest is the link text (CONST_STRPTR), stored so that it reads back the
// same. Hard: dest is a lock on a file on the same volume; never a directory.
LONG MakeLink(CONST_STRPTR name, IPTR dest, LONG soft);
// The text of the soft link path (relative to lock): relative texts stay
// relative ("/" for each parent), absolute ones name their volume.
LONG ReadLink(exec::MsgPort* port, BPTR lock, CONST_STRPTR path, STRPTR buffer, ULONG size);

// Not AmigaDOS calls: a soft link's host text as data, for a backup that
// brings the link back as it was whatever the volumes are then. The text
// is the host's own, byte for byte ("../lib", "/usr/share/zoneinfo/UTC"),
// never turned into an AmigaDOS text and never resolved.
constexpr std::size_t kMaxLinkText = 4095;  // the longest a Linux link text is, without its terminator
// read_host_link: the text of the soft link name (the link itself, not
// followed); ERROR_OBJECT_WRONG_TYPE when it is no soft link,
// ERROR_LINE_TOO_LONG when the text and its terminator do not fit in size.
LONG read_host_link(CONST_STRPTR name, STRPTR buffer, ULONG size);
// make_host_link: a new soft link name whose host text is text. The name is
// taken as spelt and must be free (ERROR_OBJECT_EXISTS), as MakeLink's.
LONG make_host_link(CONST_STRPTR name, CONST_STRPTR text);
// The date of the object name itself: a soft link gets its own date, the
// object it leads to is not touched.
LONG set_object_date(CONST_STRPTR name, const struct DateStamp* date);

// True when the calling task's last Examine, ExNext, ExAll or Set call met a
// file system without user xattrs, so that only the mode was read or written.
bool attributes_fell_back();

}  // namespace dos
