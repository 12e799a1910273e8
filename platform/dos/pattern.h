// AmigaDOS wildcard patterns: ? any character, #x any number of x, #? any
// text, (a|b) either, ~x anything x does not match, [a-z] and [~a-z] classes,
// % the empty text, ' takes the next character as it is.
//   ParsePattern: tokenises source into dest, which needs 2*strlen(source)+2
//   bytes. Returns 1 when the pattern has wildcards, 0 when it is plain text
//   (escapes included), -1 when dest is too small or the pattern is malformed;
//   dest then holds a form that matches nothing.
//   MatchPattern: takes only what a ParsePattern call wrote. TRUE on a match.
//   FALSE otherwise, with IoErr ERROR_TOO_MANY_LEVELS when the pattern needed
//   more work than a match may take, and ERROR_BAD_TEMPLATE when the parsed
//   form is not one.
//   The NoCase forms fold both sides with fold_case.
#pragma once

#include "platform/exec/types.h"

namespace dos {

using exec::BOOL;
using exec::CONST_STRPTR;
using exec::LONG;
using exec::STRPTR;

// Nesting of (), # and ~ beyond this is refused by ParsePattern.
constexpr int kMaxPatternNesting = 64;

LONG ParsePattern(CONST_STRPTR source, STRPTR dest, LONG destLength);
LONG ParsePatternNoCase(CONST_STRPTR source, STRPTR dest, LONG destLength);
BOOL MatchPattern(CONST_STRPTR pattern, CONST_STRPTR string);
BOOL MatchPatternNoCase(CONST_STRPTR pattern, CONST_STRPTR string);

}  // namespace dos
