// The leaf under partition.device: a run of bytes on a block device or in an
// image file, read and written at byte positions. It knows nothing of
// partitions; partition.device checks every range against the leaf's size
// before it calls, and the partition layer above (core/partition_device)
// keeps a transfer inside its partition.
//
//   core/partition_device --CMD_READ/TD_READ64...--> partition.device --> BlockLeaf
//                                                                          |- block_file (/dev/sdX, /dev/loopN, an image file)
//                                                                          '- a test's or a tool's own (media that are swapped)
//
//   read/write block until done and move every byte or fail: 0, or a
//   negative errno. They never throw.
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <string>

namespace devices {

struct BlockLeaf {
    virtual ~BlockLeaf() = default;
    virtual std::uint64_t size() = 0;           // bytes; 0 without a medium
    virtual bool present() { return true; }     // a medium is in the drive
    virtual bool write_protected() = 0;         // read-only, or a mounted block device
    virtual int read(std::uint64_t at, std::span<std::uint8_t> bytes) = 0;
    virtual int write(std::uint64_t at, std::span<const std::uint8_t> bytes) = 0;
};

// A block device or image file by its host path; null with *why set when it
// cannot be opened. readOnly opens it for reading only. A block device that
// is mounted (or whose partitions are) opens write-protected.
std::shared_ptr<BlockLeaf> open_block_file(const std::string& path, bool readOnly, std::string* why);

}  // namespace devices
