// AmigaDOS error numbers, kept per task in pr_Result2.
//   IoErr: the calling task's last error. SetIoErr: sets it, returns the old one.
//   Fault: the error's text after "header: " (": text" for an empty header,
//   the bare text for a null one), always terminated within len; returns the
//   length written, 0 when len is 0.
#pragma once

#include "platform/exec/types.h"

namespace dos {

using exec::LONG;

constexpr LONG DOSTRUE = -1;
constexpr LONG DOSFALSE = 0;

constexpr LONG ERROR_NO_FREE_STORE = 103;
constexpr LONG ERROR_TASK_TABLE_FULL = 105;
constexpr LONG ERROR_BAD_TEMPLATE = 114;
constexpr LONG ERROR_BAD_NUMBER = 115;
constexpr LONG ERROR_REQUIRED_ARG_MISSING = 116;
constexpr LONG ERROR_KEY_NEEDS_ARG = 117;
constexpr LONG ERROR_TOO_MANY_ARGS = 118;
constexpr LONG ERROR_UNMATCHED_QUOTES = 119;
constexpr LONG ERROR_LINE_TOO_LONG = 120;
constexpr LONG ERROR_FILE_NOT_OBJECT = 121;
constexpr LONG ERROR_NO_DEFAULT_DIR = 201;
constexpr LONG ERROR_OBJECT_IN_USE = 202;
constexpr LONG ERROR_OBJECT_EXISTS = 203;
constexpr LONG ERROR_DIR_NOT_FOUND = 204;
constexpr LONG ERROR_OBJECT_NOT_FOUND = 205;
constexpr LONG ERROR_BAD_STREAM_NAME = 206;
constexpr LONG ERROR_OBJECT_TOO_LARGE = 207;
constexpr LONG ERROR_ACTION_NOT_KNOWN = 209;
constexpr LONG ERROR_INVALID_COMPONENT_NAME = 210;
constexpr LONG ERROR_INVALID_LOCK = 211;
constexpr LONG ERROR_OBJECT_WRONG_TYPE = 212;
constexpr LONG ERROR_DISK_NOT_VALIDATED = 213;
constexpr LONG ERROR_DISK_WRITE_PROTECTED = 214;
constexpr LONG ERROR_RENAME_ACROSS_DEVICES = 215;
constexpr LONG ERROR_DIRECTORY_NOT_EMPTY = 216;
constexpr LONG ERROR_TOO_MANY_LEVELS = 217;
constexpr LONG ERROR_DEVICE_NOT_MOUNTED = 218;
constexpr LONG ERROR_SEEK_ERROR = 219;
constexpr LONG ERROR_COMMENT_TOO_BIG = 220;
constexpr LONG ERROR_DISK_FULL = 221;
constexpr LONG ERROR_DELETE_PROTECTED = 222;
constexpr LONG ERROR_WRITE_PROTECTED = 223;
constexpr LONG ERROR_READ_PROTECTED = 224;
constexpr LONG ERROR_NOT_A_DOS_DISK = 225;
constexpr LONG ERROR_NO_DISK = 226;
constexpr LONG ERROR_NO_MORE_ENTRIES = 232;
constexpr LONG ERROR_IS_SOFT_LINK = 233;
constexpr LONG ERROR_OBJECT_LINKED = 234;
constexpr LONG ERROR_BAD_HUNK = 235;
constexpr LONG ERROR_NOT_IMPLEMENTED = 236;
constexpr LONG ERROR_BUFFER_OVERFLOW = 303;
constexpr LONG ERROR_BREAK = 304;

LONG IoErr();
LONG SetIoErr(LONG code);

LONG Fault(LONG code, exec::CONST_STRPTR header, exec::STRPTR buffer, LONG len);

// The AmigaDOS error for a host errno (positive), ERROR_NOT_IMPLEMENTED for
// one without a meaning here.
LONG error_from_errno(int error);

}  // namespace dos
