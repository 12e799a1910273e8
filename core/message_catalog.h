// The message catalog: the text of every message number, from the user's
// catalog or the built-in English default, and formatting a message with its
// argument words through the locale's formatter.
#pragma once

#include <span>
#include <string>

#include "platform/exec/types.h"

namespace core {

// The text of a message; "" for a number that has none (a caller's fault).
const char* GetString(exec::LONG number);

// The message's text formatted with args, one word per conversion (a number,
// or a text pointer for %s). The result is as long as it needs to be.
std::string FormatCatalogString(exec::LONG number, std::span<const exec::IPTR> args);

}  // namespace core
