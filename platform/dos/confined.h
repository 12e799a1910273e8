// Calls for writing below a chosen directory without being led out of it by
// what already stands there: examining an object itself (a soft link is not
// followed), examining a path below a base through no soft link, and putting
// a finished file in place of an old object in one step.
//   examine_below and replace_object take names as spelt, examine_object
//   when asked: where the host tells names apart by case, another spelling
//   is another object (names.h, LastName).
//   Every call: DOSTRUE, or DOSFALSE with IoErr.
#pragma once

#include "platform/dos/errors.h"
#include "platform/dos/locks.h"
#include "platform/dos/names.h"
#include "platform/exec/types.h"

namespace dos {

using exec::CONST_STRPTR;

// The object name itself: a soft link is examined as ST_SOFTLINK and not
// followed (a soft link as any earlier component is followed as usual).
// ERROR_OBJECT_NOT_FOUND when nothing has the name; AsSpelt looks at what a
// call that makes an object of that name would meet, AnyCase finds it as
// Lock does.
LONG examine_object(CONST_STRPTR name, FileInfoBlock* fib, LastName last = LastName::AnyCase);

// The object at relative below the directory base (base resolves as usual).
// relative is a run of single names joined by '/' (no ':', no empty, "." or
// ".." component: ERROR_INVALID_COMPONENT_NAME); every component but the last
// must be a directory that is no soft link (ERROR_IS_SOFT_LINK,
// ERROR_OBJECT_WRONG_TYPE; ERROR_DIR_NOT_FOUND when missing), and the last is
// examined itself (ERROR_OBJECT_NOT_FOUND when missing). An empty relative
// examines base.
LONG examine_below(CONST_STRPTR base, CONST_STRPTR relative, FileInfoBlock* fib);

// Puts the file from in place of the object to, in one step: whoever looks
// finds the old object or the new file, never neither. to may be missing, a
// file or a soft link (replaced itself, never followed); a directory is
// refused (ERROR_OBJECT_WRONG_TYPE). Both on one volume, neither open nor
// locked (ERROR_OBJECT_IN_USE).
LONG replace_object(CONST_STRPTR from, CONST_STRPTR to);

}  // namespace dos
