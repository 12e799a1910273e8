// The medium reader of the settings, or the stand-in a test has set. The
// settings are not changed while the Reader runs.
#include "engine/medium_reader.h"

#include "core/settings_values.h"
#include "engine/block_device_medium.h"
#include "engine/file_medium.h"
#include "engine/floppy_reader.h"
#include "engine/reader.h"
#include "engine/run_state.h"
#include "engine/tape_reader.h"

namespace engine {

namespace {

MediumStreamReader stand_in;  // set while no Reader runs

}  // namespace

LONG ReadMediumStream(void* buffer, ULONG length, BigSize* position)
{
    if (stand_in)
        return stand_in(buffer, length, position);
    switch (core::Settings.medium) {
    case 0: {
        // A lost stretch is bytes that are not there; a rebuild goes up as it is.
        const LONG result = ReadFloppyStream(static_cast<exec::UBYTE*>(buffer), length, position, false);
        return result == kFloppyStretchLost ? kMediumDataMissing : result;
    }
    case 1:
        return ReadFileMediumStream(buffer, length, position);
    case 2:
        if (core::Settings.blockDeviceMedium)
            return ReadBlockDeviceStream(buffer, length, position);
        return ReadTapeStream(buffer, length, position);
    default:
        return kMediumNotAvailable;
    }
}

void set_medium_stream_reader(MediumStreamReader reader) { stand_in = std::move(reader); }

bool medium_stand_in_active() { return static_cast<bool>(stand_in); }

}  // namespace engine
