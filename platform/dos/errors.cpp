/*
 * Keeps the calling task's last error, turns error codes into text, and turns host errno values
 * into AmigaDOS codes. IoErr and SetIoErr reach pr_Result2 through self(), so each process sees
 * its own value. Fault and error_from_errno are plain table lookups that leave pr_Result2 alone:
 * after a failed host call, the caller has to pass the result of error_from_errno to SetIoErr
 * itself for IoErr to report it.
 */
#include "platform/dos/errors.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string_view>

#include "platform/exec/tasks.h"

namespace dos {

namespace {

// The static_cast checks nothing at run time, so IoErr and SetIoErr may be called only from a task
// that is an exec::Process.
exec::Process* self() { return static_cast<exec::Process*>(exec::FindTask(nullptr)); }

struct ErrorText {
    LONG code;
    const char* text;
};

// A code without a row still gets a text from Fault, as "Error N"; that includes 0.
constexpr ErrorText kTexts[] = {
    {ERROR_NO_FREE_STORE, "not enough memory available"},
    {ERROR_TASK_TABLE_FULL, "process table full"},
    {ERROR_BAD_TEMPLATE, "bad template"},
    {ERROR_BAD_NUMBER, "bad number"},
    {ERROR_REQUIRED_ARG_MISSING, "required argument missing"},
    {ERROR_KEY_NEEDS_ARG, "value after keyword missing"},
    {ERROR_TOO_MANY_ARGS, "wrong number of arguments"},
    {ERROR_UNMATCHED_QUOTES, "unmatched quotes"},
    {ERROR_LINE_TOO_LONG, "argument line invalid or too long"},
    {ERROR_FILE_NOT_OBJECT, "file is not executable"},
    {ERROR_NO_DEFAULT_DIR, "no default directory"},
    {ERROR_OBJECT_IN_USE, "object in use"},
    {ERROR_OBJECT_EXISTS, "object already exists"},
    {ERROR_DIR_NOT_FOUND, "directory not found"},
    {ERROR_OBJECT_NOT_FOUND, "object not found"},
    {ERROR_BAD_STREAM_NAME, "invalid window description"},
    {ERROR_OBJECT_TOO_LARGE, "object too large"},
    {ERROR_ACTION_NOT_KNOWN, "packet request type unknown"},
    {ERROR_INVALID_COMPONENT_NAME, "object name invalid"},
    {ERROR_INVALID_LOCK, "invalid object lock"},
    {ERROR_OBJECT_WRONG_TYPE, "object not of required type"},
    {ERROR_DISK_NOT_VALIDATED, "disk not validated"},
    {ERROR_DISK_WRITE_PROTECTED, "disk is write-protected"},
    {ERROR_RENAME_ACROSS_DEVICES, "rename across devices attempted"},
    {ERROR_DIRECTORY_NOT_EMPTY, "directory not empty"},
    {ERROR_TOO_MANY_LEVELS, "too many levels"},
    {ERROR_DEVICE_NOT_MOUNTED, "device (or volume) is not mounted"},
    {ERROR_SEEK_ERROR, "seek failure"},
    {ERROR_COMMENT_TOO_BIG, "comment is too long"},
    {ERROR_DISK_FULL, "disk is full"},
    {ERROR_DELETE_PROTECTED, "object is protected from deletion"},
    {ERROR_WRITE_PROTECTED, "file is write protected"},
    {ERROR_READ_PROTECTED, "file is read protected"},
    {ERROR_NOT_A_DOS_DISK, "not a valid DOS disk"},
    {ERROR_NO_DISK, "no disk in drive"},
    {ERROR_NO_MORE_ENTRIES, "no more entries in directory"},
    {ERROR_IS_SOFT_LINK, "object is soft linked"},
    {ERROR_OBJECT_LINKED, "object is linked"},
    {ERROR_BAD_HUNK, "bad loadfile hunk"},
    {ERROR_NOT_IMPLEMENTED, "function not implemented"},
    {ERROR_BUFFER_OVERFLOW, "buffer overflow"},
    {ERROR_BREAK, "***Break"},
};

// Several errno values may share one code, so a mapping cannot be turned back: ENOMEM and EMFILE
// both become 103.
struct ErrnoMapping {
    int error;
    LONG code;
};

// One host cause per row; where Linux has several names for one condition
// they all map to the same AmigaDOS number.
constexpr ErrnoMapping kErrnoTable[] = {
    {ENOMEM, ERROR_NO_FREE_STORE},
    {EMFILE, ERROR_NO_FREE_STORE},  // out of descriptors: every lock holds one
    {ENFILE, ERROR_NO_FREE_STORE},
    {EDOM, ERROR_BAD_NUMBER},
    {ERANGE, ERROR_BAD_NUMBER},
    {EINVAL, ERROR_BAD_NUMBER},
    {EBUSY, ERROR_OBJECT_IN_USE},
    {ETXTBSY, ERROR_OBJECT_IN_USE},
    {EEXIST, ERROR_OBJECT_EXISTS},
    {ENOTDIR, ERROR_DIR_NOT_FOUND},
    {ENOENT, ERROR_OBJECT_NOT_FOUND},
    {EILSEQ, ERROR_BAD_STREAM_NAME},
    {EFBIG, ERROR_OBJECT_TOO_LARGE},
    {EOVERFLOW, ERROR_OBJECT_TOO_LARGE},
    {ENOSYS, ERROR_ACTION_NOT_KNOWN},
    {ENOTSUP, ERROR_ACTION_NOT_KNOWN},
    {ENOTTY, ERROR_ACTION_NOT_KNOWN},
    {ENAMETOOLONG, ERROR_INVALID_COMPONENT_NAME},
    {EBADF, ERROR_INVALID_LOCK},
    {EISDIR, ERROR_OBJECT_WRONG_TYPE},
    {EUCLEAN, ERROR_DISK_NOT_VALIDATED},
    {EROFS, ERROR_DISK_WRITE_PROTECTED},
    {EXDEV, ERROR_RENAME_ACROSS_DEVICES},
    {ENOTEMPTY, ERROR_DIRECTORY_NOT_EMPTY},
    {ELOOP, ERROR_TOO_MANY_LEVELS},
    {EMLINK, ERROR_TOO_MANY_LEVELS},
    {ENODEV, ERROR_DEVICE_NOT_MOUNTED},
    {ENXIO, ERROR_DEVICE_NOT_MOUNTED},
    {ESPIPE, ERROR_SEEK_ERROR},
    {E2BIG, ERROR_COMMENT_TOO_BIG},
    {ENOSPC, ERROR_DISK_FULL},
    {EDQUOT, ERROR_DISK_FULL},
    {EPERM, ERROR_WRITE_PROTECTED},
    {EACCES, ERROR_READ_PROTECTED},
    {EMEDIUMTYPE, ERROR_NOT_A_DOS_DISK},
    {EIO, ERROR_NOT_A_DOS_DISK},  // the handler could not read its medium
    {ENOMEDIUM, ERROR_NO_DISK},
    {ENODATA, ERROR_NO_MORE_ENTRIES},
    {EINTR, ERROR_BREAK},
};

}  // namespace

LONG IoErr() { return self()->pr_Result2; }

LONG SetIoErr(LONG code)
{
    // Read before the store, so that a caller can put the old error back after cleanup that
    // changes it.
    const LONG old = self()->pr_Result2;
    self()->pr_Result2 = code;
    return old;
}

LONG error_from_errno(int error)
{
    for (const ErrnoMapping& row : kErrnoTable)
        if (row.error == error)
            return row.code;
    // Reached for 0 as well, so call this only after a real failure. ENOENT gives 205, while
    // EAGAIN has no row and gives 236.
    return ERROR_NOT_IMPLEMENTED;
}

LONG Fault(LONG code, exec::CONST_STRPTR header, exec::STRPTR buffer, LONG len)
{
    // Must come first: a negative len cast to size_t below would become a huge buffer size.
    if (!buffer || len <= 0)
        return 0;
    // Declared at function level because text may point into it until the last snprintf. The
    // longest result, "Error " with a 64-bit number, takes 27 bytes with its terminator.
    char unknown[32];
    const char* text = nullptr;
    for (const ErrorText& row : kTexts)
        if (row.code == code)
            text = row.text;
    if (!text) {
        std::snprintf(unknown, sizeof unknown, "Error %ld", static_cast<long>(code));
        text = unknown;
    }
    // The header is passed as an argument, never as the format, so a percent sign in it is printed
    // as it stands.
    const int written = header ? std::snprintf(buffer, static_cast<std::size_t>(len), "%s: %s", header, text)
                               : std::snprintf(buffer, static_cast<std::size_t>(len), "%s", text);
    // A negative result is an output error, which leaves the buffer's contents unreliable; the
    // caller gets an empty string instead.
    if (written < 0) {
        buffer[0] = '\0';
        return 0;
    }
    // snprintf returns the length the full text needs, not what it stored. Code 205 with header
    // "Type" needs 22 characters; with len 10 the buffer holds "Type: obj" and 9 is returned.
    return written < len ? written : len - 1;
}

}  // namespace dos
