// The run tools' floppy drive: DF0: served by trackdisk.device over a folder
// of image files, one per disk of the set (DIR/disk-001.adf, disk-002.adf,
// ...). The tools "insert" a disk by putting its image in the drive.
#pragma once

#include <string>

#include "platform/devices/trackdisk.h"

namespace tools {

struct FloppyImages {
    std::string dir;                            // absolute
    devices::FloppyShape shape = devices::kShapeDD;  // of a new, blank disk
};

// "dd" or "hd"; false for anything else.
bool floppy_shape_of(const std::string& type, devices::FloppyShape* shape);
std::string floppy_image_path(const FloppyImages& images, unsigned long disk);
// The mount list line of the drive DF0:, for mount_host_volumes.
std::string floppy_drive_mount_line();
// Sets the tool's settings for a set in DF0: alone and finds the drive.
void use_floppy_drive();
// Puts disk `disk`'s image into DF0:, making a blank one when `make` and
// there is none. False when there is no image to put in.
bool insert_floppy_image(const FloppyImages& images, unsigned long disk, bool make);

}  // namespace tools
