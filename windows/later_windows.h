// The entry points of the windows the device selection opens that are not
// built yet: the select window, the filter requester and
// window, the video-project requester and the filter recorder. Each keeps
// its name and says in the program's requester what is not there yet, so no
// button is dead, and gives the device selection back its input.
//   Main process only.
#pragma once

#include "platform/exec/types.h"
#include "selection/volume_entry.h"

namespace windows {

using exec::BOOL;

// The select window on an entry; the device selection is ghosted by the
// caller. Until the window exists, the entry is taken whole: it is scanned
// (its tree kept, as the select window keeps it) and everything in it is
// selected, after a note saying so. The ghosting ends here; 0, no window
// was opened.
BOOL OpenSelectWindowForVolume(selection::VolumeEntry* entry);
// Closes the select window and refreshes the device selection; nothing
// while it is not open (it never is yet).
void CloseSelectWindowAndRefresh();
void CloseSelectWindow();

// Asks for a filter file and runs it; the caller has ghosted the device
// selection. The note, then the ghosting ends.
void ChooseAndRunFilter();
void CloseFilterWindowAndRefresh();
// Ends a running filter recording; none runs yet.
void StopFilterRecording();

// A video-editing project as an entry of the backup list: in backup mode
// and not ghosted only; without the video system's support library the
// message that it is missing, and nothing else.
void AddVideoProjectEntry();

// Fills the selection model's select-window hook with the stand-in above.
void install_later_windows();

}  // namespace windows
