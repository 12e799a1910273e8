// The entry points of the windows the device selection opens that are not
// built yet: the filter requester and
// window, the video-project requester and the filter recorder. Each keeps
// its name and says in the program's requester what is not there yet, so no
// button is dead, and gives the device selection back its input.
//   Main process only.
#pragma once

#include "platform/exec/types.h"
#include "selection/volume_entry.h"
#include "windows/select_window.h"

namespace windows {

using exec::BOOL;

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

// Installs the select window and the stand-ins above.
void install_later_windows();

}  // namespace windows
