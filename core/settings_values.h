// Settings values that the shared helpers read. The settings code sets them
// while no worker runs; the workers only read them.
#pragma once

namespace core {

// sizeDisplay: true shows sizes with units ("12.34 MB"), false exact byte
// counts ("12,340,000"). On until the settings say otherwise.
bool size_display_units();
void set_size_display_units(bool units);

}  // namespace core
