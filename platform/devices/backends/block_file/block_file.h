// The block_file leaf: a block device (/dev/sdX, /dev/mmcblkN, /dev/loopN)
// or an image file, through pread and pwrite, every short count carried on
// until the whole range is moved or an error ends it.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "platform/devices/block_leaf.h"

namespace devices::block_file {

// Whether a mount table (the text of /proc/self/mounts) mounts the block
// device `device` or one of its partitions. source_device gives a source
// path's device number (0 when it is no block device); parent_of gives a
// partition's whole disk (0 for a whole disk).
bool mounted_in(std::string_view mounts, std::uint64_t device,
                const std::function<std::uint64_t(const std::string& source)>& source_device,
                const std::function<std::uint64_t(std::uint64_t device)>& parent_of);

}  // namespace devices::block_file
