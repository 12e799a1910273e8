// Callback hooks in the system's shape: a record with an entry point and the
// user's data, called with an object and a message.
#pragma once

#include "platform/exec/types.h"

namespace graphics {

struct Hook {
    exec::ULONG (*h_Entry)(Hook* hook, exec::APTR object, exec::APTR message) = nullptr;
    exec::APTR h_Data = nullptr;
};

inline exec::ULONG CallHookPkt(Hook* hook, exec::APTR object, exec::APTR message)
{
    return hook && hook->h_Entry ? hook->h_Entry(hook, object, message) : 0;
}

}  // namespace graphics
