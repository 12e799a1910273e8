#include "platform/devices/builtin_devices.h"

#include "platform/devices/scsi.h"
#include "platform/devices/timer.h"

namespace devices {

void register_builtin_devices()
{
    register_timer_device();
    register_scsi_device();
}

}  // namespace devices
