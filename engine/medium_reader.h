// The Reader's access to the backup medium, whatever it is. The stream
// reading calls ReadMediumStream; it goes to the reader of the medium chosen
// in the settings, or to a stand-in a test has set.
//
// Results: 0 all bytes copied; -1 quit, -2 abort, -3 out of memory (end the
// pass); 16 the bytes are not there (this entry is lost, later ones may not
// be); 17 given up for this entry.
#pragma once

#include <functional>

#include "core/bigsize.h"
#include "platform/exec/types.h"

namespace engine {

using core::BigSize;
using exec::LONG;
using exec::ULONG;

constexpr LONG kMediumDataMissing = 16;
constexpr LONG kEntryGivenUp = 17;

// Copies `length` bytes of the stream that begin at *position into buffer.
// *position is left where it was.
LONG ReadMediumStream(void* buffer, ULONG length, BigSize* position);

// A stand-in for the medium (tests: an in-memory medium). Null restores the
// medium of the settings.
using MediumStreamReader = std::function<LONG(void* buffer, ULONG length, BigSize* position)>;
void set_medium_stream_reader(MediumStreamReader reader);

}  // namespace engine
