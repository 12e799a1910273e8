// The medium gadgets of the device selection. The window does not exist yet,
// so it is never up and the refresh does nothing.
#include "windows/medium_choice.h"

namespace windows {

void RefreshMediumGadgets() {}

}  // namespace windows
