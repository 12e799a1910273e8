// The medium reader of the settings, or the stand-in a test has set. The
// settings are not changed while the Reader runs.
#include "engine/medium_reader.h"

#include "core/settings_values.h"
#include "engine/block_device_medium.h"
#include "engine/file_medium.h"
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
    case 1:
        return ReadFileMediumStream(buffer, length, position);
    case 2:
        if (core::Settings.blockDeviceMedium)
            return ReadBlockDeviceStream(buffer, length, position);
        return ReadTapeStream(buffer, length, position);
    default:
        // Floppy disks: their reader comes later.
        return kMediumNotAvailable;
    }
}

void set_medium_stream_reader(MediumStreamReader reader) { stand_in = std::move(reader); }

bool medium_stand_in_active() { return static_cast<bool>(stand_in); }

}  // namespace engine
