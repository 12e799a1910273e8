// What the two run tools share for partitions and removable media: the
// --geometry words, the mount-list line of a partition in an image file,
// and the drive of a block-device set whose media are image files in one
// directory (medium k is DIR/medium-NNN.img), put in as the run asks.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "operation/run_messages.h"
#include "platform/devices/medium_slot.h"

namespace tools {

struct Geometry {
    std::uint32_t sectorSize = 512;
    std::uint32_t sectorsPerTrack = 0;
    std::uint32_t heads = 0;
    std::uint32_t lowCylinder = 0;
    std::uint32_t highCylinder = 0;

    std::uint64_t end() const  // the byte after the partition's last
    {
        return std::uint64_t{sectorSize} * sectorsPerTrack * heads * (std::uint64_t{highCylinder} + 1);
    }
};

// "SECTOR-SIZE,SECTORS-PER-TRACK,HEADS,LOW-CYL,HIGH-CYL"; "" when parsed, else the problem.
std::string parse_geometry(const std::string& text, Geometry& out);

// "device NAME file=PATH ..." for an image file (reserved 2, as AmigaDOS
// partitions have); "" in *problem when the file exists and holds the
// whole partition, else why not.
std::string image_partition_line(const std::string& name, const std::string& path, const Geometry& geometry,
                                 std::string* problem);

// Whether a PARTITION word names a DOS device ("HD1:") rather than an image file.
bool names_dos_device(const std::string& word);

// The drive of a set of media in DIR: the DOS device MEDIUM, 64 KB cylinders.
struct MediaDrive {
    std::string dir;
    std::uint64_t mediumSize = 0;  // bytes of a new medium
    bool create = false;           // media that are not there are made (backup); else the run is told none came
    std::shared_ptr<devices::MediumSlot> slot = std::make_shared<devices::MediumSlot>();
    std::string problem;           // a medium that could not be made or opened
};
constexpr std::uint64_t kMediaCylinder = 65536;
constexpr std::uint64_t kDefaultMediumSize = 64ull << 20;
// The mount-list line of MEDIUM, and the drive attached to partition.device.
std::string media_drive_line(const MediaDrive& drive);
void attach_media_drive(MediaDrive& drive);
void detach_media_drive();
// The answers of the media requests: the medium asked for is put in and the
// request answered with its first choice. Other requests: nothing.
std::optional<exec::LONG> answer_media_request(MediaDrive& drive, const operation::SeenRequest& request);

}  // namespace tools
