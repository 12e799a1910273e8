// The devices that exist without being configured; OpenDevice registers
// them on its first call.
#pragma once

namespace devices {

void register_builtin_devices();

}  // namespace devices
