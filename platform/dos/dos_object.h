// AllocDosObject and FreeDosObject: the records that dos hands out and takes
// back by type.
//   AllocDosObject: null when out of memory (IoErr ERROR_NO_FREE_STORE) or for a
//   type this layer does not make (IoErr ERROR_NOT_IMPLEMENTED).
//   FreeDosObject: takes only what AllocDosObject gave for that type; null is
//   ignored.
#pragma once

#include "platform/exec/types.h"

namespace dos {

using exec::APTR;
using exec::TagItem;
using exec::ULONG;

constexpr ULONG DOS_FILEHANDLE = 0;
constexpr ULONG DOS_EXALLCONTROL = 1;
constexpr ULONG DOS_FIB = 2;
constexpr ULONG DOS_STDPKT = 3;
constexpr ULONG DOS_CLI = 4;
constexpr ULONG DOS_RDARGS = 5;

APTR AllocDosObject(ULONG type, const TagItem* tags);
void FreeDosObject(ULONG type, APTR object);

}  // namespace dos
