// Files with the AmigaDOS modes, and the calls that change directories.
// A file handle is a BPTR into the layer's handle table; 0 is none.
//   Open: 0 with IoErr. MODE_OLDFILE opens an existing file (for reading and,
//   where allowed, writing) and shares it; MODE_NEWFILE creates or empties
//   one and holds it exclusively; MODE_READWRITE opens or creates, shared.
//   A name is found in any case, its exact spelling first; but what makes or
//   empties an object (MODE_NEWFILE, CreateDir, the new name of Rename and
//   replace_file, MakeLink) takes the name as spelt, so that on a host that
//   tells names apart by case "abc.h" beside "ABC.h" is a file of its own.
//   Read/Write: the count, or -1 with IoErr. Seek: the old position, or -1.
//   The buffered calls (FRead, FWrite, FGets, FPuts) and the plain ones may
//   be mixed: each plain call settles the buffer first.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "platform/dos/errors.h"
#include "platform/dos/locks.h"
#include "platform/exec/types.h"

namespace dos {

using exec::APTR;
using exec::BPTR;
using exec::CONST_STRPTR;
using exec::STRPTR;
using exec::ULONG;

constexpr LONG MODE_OLDFILE = 1005;
constexpr LONG MODE_NEWFILE = 1006;
constexpr LONG MODE_READWRITE = 1004;

constexpr LONG OFFSET_BEGINNING = -1;
constexpr LONG OFFSET_CURRENT = 0;
constexpr LONG OFFSET_END = 1;

BPTR Open(CONST_STRPTR name, LONG accessMode);
// With it on, Open keeps the directory of the last file the task opened with
// MODE_OLDFILE by a volume name, to open the next one of it without walking
// the path again (a backup reads a directory's files in turn). Off lets the
// directory go, so that nothing stays held open on a medium; off is the
// default of every task.
void use_open_cursor(bool on);
// Through the open cursor only, opening nothing: whether name is a plain
// file of size 0 with one link that Open with MODE_OLDFILE would open now
// (its read bit, no exclusive lock, the host's permission). False whenever
// the cursor cannot tell exactly as Open would; then Open it.
bool empty_file_through_cursor(CONST_STRPTR name);
// The host path of "Volume:dir/.../leaf" on a listed volume, made from the
// names as spelt without looking at the host; false for any other name. For
// a read-ahead hint only: what is opened for real takes Open.
bool host_path_as_spelt(std::string_view name, std::string& host);
// Asks the host to read the first `bytes` of the plain file at a host path
// into its cache, without waiting; opened for reading only, and quiet on any
// error. True when its end was in the cache already. Needs no task: any
// thread may call it.
bool read_ahead_host_file(const std::string& host, std::uint64_t bytes);
// DOSFALSE when data still buffered could not be written or the host close
// failed: the file is closed either way and the handle is gone.
LONG Close(BPTR file);
LONG Read(BPTR file, APTR buffer, LONG length);
LONG Write(BPTR file, const void* buffer, LONG length);
// Positions beyond the end are refused (ERROR_SEEK_ERROR), as AmigaDOS does.
// Seek fails with ERROR_OBJECT_TOO_LARGE when the old position needs more
// than 31 bits; Seek64 has no such limit.
LONG Seek(BPTR file, LONG position, LONG mode);
std::int64_t Seek64(BPTR file, std::int64_t position, LONG mode);
// Cuts or extends the file to offset from mode's origin; the new size, or -1
// with IoErr. A position beyond the new end moves back to it.
LONG SetFileSize(BPTR file, LONG offset, LONG mode);
// The same without the 31-bit limit of the new size.
std::int64_t SetFileSize64(BPTR file, std::int64_t offset, LONG mode);

// Whole blocks read, or -1; the bytes of a partial last block are in block too.
LONG FRead(BPTR file, APTR block, ULONG blocklen, ULONG number);
LONG FWrite(BPTR file, const void* block, ULONG blocklen, ULONG number);  // whole blocks written, or -1
// Reads up to len - 1 bytes, through the first '\n' (kept). A longer line
// comes in pieces of len - 1 bytes. Null at the end (IoErr 0) or on error.
STRPTR FGets(BPTR file, STRPTR buffer, ULONG len);
LONG FPuts(BPTR file, CONST_STRPTR text);  // 0, or -1 with IoErr
LONG Flush(BPTR file);

LONG ExamineFH(BPTR file, FileInfoBlock* fib);

// Never replaces an existing object (ERROR_OBJECT_EXISTS); a change of case
// only is a rename of the same object, and a name that differs from an
// existing one in case alone is free where the host tells them apart. A
// locked or open object is refused (ERROR_OBJECT_IN_USE): locks here name
// their object by its path.
LONG Rename(CONST_STRPTR oldName, CONST_STRPTR newName);

// For the program's own files (settings), never for restored ones: puts the
// file oldName in place of the file newName in one atomic step, so a reader
// sees the old file or the new one and never neither. Both on one volume;
// newName must not be a directory, nor open or locked. DOSTRUE, or DOSFALSE
// with IoErr.
LONG replace_file(CONST_STRPTR oldName, CONST_STRPTR newName);

// For a compare, one lookup instead of two: examines the object name itself
// as examine_object does (a soft link is not followed; found in any case)
// and, when it is a file, opens it as MODE_OLDFILE does but for reading only.
// DOSTRUE with fib filled, and *file the handle, or 0 with IoErr
// (ERROR_OBJECT_WRONG_TYPE when the object is no file); DOSFALSE with IoErr
// when nothing can be examined.
LONG examine_and_open(CONST_STRPTR name, FileInfoBlock* fib, BPTR* file);

// Puts what was written to the file on the medium before it returns.
LONG commit_file(BPTR file);
// Files, soft links (the link itself) and empty directories.
LONG DeleteFile(CONST_STRPTR name);
// An exclusive lock on the new directory, or 0 with IoErr.
BPTR CreateDir(CONST_STRPTR name);

}  // namespace dos
