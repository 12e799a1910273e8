/*
 * Keeps a set of floppy disks as numbered image files in one folder and makes the chosen file the
 * source of drive 0; use_floppy_drive() registers the devices and switches that drive on, and
 * insert_floppy_image() then changes disks.
 */
#include "tools/floppy_images.h"

#include <cstdio>
#include <filesystem>
#include <fstream>

#include "core/settings_values.h"
#include "engine/floppy_drives.h"
#include "platform/devices/builtin_devices.h"

namespace tools {

bool floppy_shape_of(const std::string& type, devices::FloppyShape* shape)
{
    if (type == "dd")
        *shape = devices::kShapeDD;
    else if (type == "hd")
        *shape = devices::kShapeHD;
    else
        return false;
    return true;
}

std::string floppy_image_path(const FloppyImages& images, unsigned long disk)
{
    char name[32];
    // Three digits are a minimum: disk 7 gives disk-007.adf and disk 1000 gives disk-1000.adf.
    // Even a 20-digit number fits the 32 bytes.
    std::snprintf(name, sizeof name, "disk-%03lu.adf", disk);
    return (std::filesystem::path(images.dir) / name).string();
}

std::string floppy_drive_mount_line() { return "device DF0 exec=trackdisk.device unit=0\n"; }

void use_floppy_drive()
{
    devices::register_builtin_devices();
    core::Settings.medium = 0;
    core::Settings.floppyDrives = {1, 0, 0, 0};
    engine::FindFloppyDrives();
}

bool insert_floppy_image(const FloppyImages& images, unsigned long disk, bool make)
{
    const std::string path = floppy_image_path(images, disk);
    std::error_code error;
    // With an error code passed, a path that cannot be examined does not throw but counts as
    // having no image.
    if (!std::filesystem::exists(path, error)) {
        if (!make)
            return false;
        // An empty file is a blank, unformatted disk of the drive's shape.
        std::ofstream(path, std::ios::binary).flush();
    }
    devices::set_floppy_drive(0, devices::FloppyDriveSource{devices::FloppyTarget::Image, path, images.shape});
    return true;
}

}  // namespace tools
