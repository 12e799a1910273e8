// The device selection's volume list: four own-drawn rows of
// CurrentVolumeList with a scroller, its title and headings, and the row of
// buttons and the string gadget below it. A cursor row marks the entry the
// buttons and keys act on; entries with something selected stand out.
//   Main process only. Drawing does nothing while the window is not up.
#pragma once

#include <string>

#include "platform/exec/ports.h"
#include "platform/exec/types.h"
#include "selection/volume_entry.h"

namespace windows {

using exec::BOOL;
using exec::LONG;

// The texts of one row: the name (not yet clipped), the size (backup) or
// destination (restore, compare) column, and the selected bytes.
struct VolumeRowTexts {
    std::string name;
    std::string middle;
    std::string selected;
};
VolumeRowTexts volume_row_texts(const selection::VolumeEntry& entry, LONG mode);

// The list's key table: the cursor a key moves to from cursor in a list of
// count entries (before the limits), or -1 when the key is not a moving key.
// Open keys (space, Enter, Return) give -2.
LONG list_key_target(exec::UWORD code, exec::UWORD qualifier, LONG cursor, LONG count);
constexpr LONG kListKeyOpens = -2;

// The main loop offers every message of the notification port here; true
// when it was the list's auto-scroll timer request (it is freed then).
BOOL HandleVolumeListScrollTimer(exec::Message* message);

// The list's position, for tests and the redraw after a run.
struct VolumeListPosition {
    LONG count = 0;
    LONG top = 0;
    LONG cursor = 0;
    const selection::VolumeEntry* selected = nullptr;
    bool scrolling = false;  // an auto-scroll request is pending
};
VolumeListPosition volume_list_position();

}  // namespace windows
