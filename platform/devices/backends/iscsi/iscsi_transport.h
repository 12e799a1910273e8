// The iSCSI transport: a unit "iscsi://host[:port]/target-iqn/lun" reached
// through libiscsi, one synchronous command at a time.
#pragma once

#include <memory>
#include <string>

#include "platform/devices/scsi_transport.h"

namespace devices::iscsi {

// Connects and logs in; null with *why set when the target cannot be reached.
std::shared_ptr<ScsiTransport> open_iscsi_transport(const std::string& url, std::string* why);

}  // namespace devices::iscsi
