// AmigaDOS path texts: joining and splitting "Volume:dir/file" names, and the
// one folding rule that every case-insensitive name comparison goes through.
//   AddPart: DOSTRUE, or DOSFALSE with IoErr ERROR_LINE_TOO_LONG when the
//   result and its terminator would not fit in size bytes (dirname unchanged).
//   FilePart/PathPart: pointers into path, never null for a non-null path.
#pragma once

#include <string>
#include <string_view>

#include "platform/exec/types.h"

namespace dos {

exec::LONG AddPart(exec::STRPTR dirname, exec::CONST_STRPTR filename, exec::ULONG size);
exec::STRPTR FilePart(exec::CONST_STRPTR path);  // the last component
exec::STRPTR PathPart(exec::CONST_STRPTR path);  // where the last component and its '/' begin

// Names are the host's bytes, folded byte by byte with fold_case, the same
// rule the patterns use.
std::string fold_name(std::string_view name);
bool names_equal_nocase(std::string_view a, std::string_view b);

// How the last name of a path is matched. Finding an object takes its exact
// spelling, else another spelling that folds to the same. Making or replacing
// one takes the exact spelling only: where the host tells names apart by
// case, a name in another case is another object, and writing to it would
// put one file's content under the other's name.
enum class LastName { AnyCase, AsSpelt };

}  // namespace dos
