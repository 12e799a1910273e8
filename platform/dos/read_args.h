// ReadArgs on one line, as filter files use it: the line comes from the
// RDArgs' CSource, never from a prompt.
//   Template: comma-separated items "NAME=ALIAS/modifiers", with /A required,
//   /K only after its keyword, /S switch, /N number, /M any number of values.
//   Line: blank-separated values; "KEY value" or "KEY=value" for a keyword
//   (names ignore case); "..." quotes a value, inside which *" ** *N *E stand
//   for a quote, a star, a line feed and an escape. Values without a keyword
//   fill the items that are not /S or /K, in template order; an /M item takes
//   what is left over, but for the /A items after it, which take the last.
//   ReadArgs: returns args (or, when args is null, a record of its own) and
//   writes array[i] for each item given, only when the whole line is good:
//   a switch gets DOSTRUE, a number a pointer to a LONG, /M a pointer to a
//   null-terminated array (of texts, or of LONG pointers with /N), anything
//   else the text. Items not given keep what the caller put there. On failure
//   returns null, with the reason in IoErr. The values live until FreeArgs,
//   also those of earlier calls on the same record. Once the template is
//   good, CS_CurChr moves past the line (to after its '\n').
//   /F and /T are not offered: such a template is ERROR_BAD_TEMPLATE.
#pragma once

#include <memory>

#include "platform/dos/errors.h"  // DOSTRUE
#include "platform/exec/types.h"

namespace dos {

using exec::APTR;
using exec::CONST_STRPTR;
using exec::IPTR;
using exec::LONG;

struct CSource {
    CONST_STRPTR CS_Buffer = nullptr;  // null reads as an empty line
    LONG CS_Length = 0;                // bytes in CS_Buffer
    LONG CS_CurChr = 0;                // where the next line starts
};

// The texts, numbers and arrays that one RDArgs has handed out.
struct ReadArgsValues;
struct ReadArgsValuesDeleter {
    void operator()(ReadArgsValues* values) const;
};

struct RDArgs {
    CSource RDA_Source;
    std::unique_ptr<ReadArgsValues, ReadArgsValuesDeleter> RDA_DAList;  // freed by FreeArgs
    bool made_by_read_args = false;  // FreeArgs frees the record as well
};

RDArgs* ReadArgs(CONST_STRPTR arg_template, IPTR* array, RDArgs* args);
void FreeArgs(RDArgs* args);  // null is ignored

// AllocDosObject(DOS_RDARGS) and FreeDosObject(DOS_RDARGS).
APTR alloc_rdargs();
void free_rdargs(APTR args);

}  // namespace dos
