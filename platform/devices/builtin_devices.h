// The devices that exist without being configured. Start-up registers them
// before anything opens a device (and so does every test or tool that opens
// one); exec itself knows no device by name.
#pragma once

namespace devices {

void register_builtin_devices();  // once per process; later calls do nothing

}  // namespace devices
