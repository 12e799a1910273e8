// The built-in English texts of the messages, which a catalog translates.
// Internal to the message catalog.
#pragma once

#include <span>

#include "platform/exec/types.h"

namespace core {

struct MessageDefault {
    exec::ULONG number;  // message number; catalogs are addressed by it
    const char* text;
};

// Sorted by number.
std::span<const MessageDefault> message_defaults();

}  // namespace core
