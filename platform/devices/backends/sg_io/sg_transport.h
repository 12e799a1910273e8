// The SG_IO transport: a real drive through Linux's SCSI generic interface,
// on /dev/sg* or on a tape's /dev/nst* node (which also takes SG_IO).
#pragma once

#include <memory>
#include <string>

#include "platform/devices/scsi_transport.h"

namespace devices::sg_io {

// Null with *why set when the node cannot be opened.
std::shared_ptr<ScsiTransport> open_sg_transport(const std::string& path, std::string* why);

}  // namespace devices::sg_io
