// Registers the devices that need no configuration, once.
#include "platform/devices/builtin_devices.h"

#include <mutex>

#include "platform/devices/partition.h"
#include "platform/devices/scsi.h"
#include "platform/devices/timer.h"
#include "platform/devices/trackdisk.h"

namespace devices {

void register_builtin_devices()
{
    static std::once_flag once;
    std::call_once(once, [] {
        register_timer_device();
        register_scsi_device();
        register_trackdisk_device();
        register_partition_device();
    });
}

}  // namespace devices
