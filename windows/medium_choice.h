// The medium gadgets of the device selection: what the rest of the program
// asks of them.
#pragma once

namespace windows {

// Sets the medium, drive, Verify and path gadgets from the settings; does
// nothing when the device selection is not up.
void RefreshMediumGadgets();

}  // namespace windows
