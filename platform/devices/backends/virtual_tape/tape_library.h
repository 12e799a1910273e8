// A library of cartridges for the virtual tape drive: a folder in which
// cartridge k is the image "tape-NNN.img" (NNN = k, three digits at least).
// A cartridge that is asked for and missing is made empty with the
// library's capacity. The drive is the library's own; whoever attaches it as
// a SCSI unit shares it.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "platform/devices/backends/virtual_tape/virtual_tape.h"

namespace devices::virtual_tape {

class TapeLibrary {
public:
    // capacity and earlyWarning (bytes) are those of cartridges made from now
    // on; an early warning of 0 takes a zone of its own (capacity / 16, at
    // least 4 MiB, at most half the capacity).
    TapeLibrary(std::string folder, std::uint64_t capacity, std::uint64_t earlyWarning = 0,
                VirtualTapeProfile profile = {});

    std::shared_ptr<VirtualTapeDrive> drive() const { return drive_; }
    std::string image(unsigned cartridge) const;
    bool exists(unsigned cartridge) const;
    // Puts the cartridge in the drive (made when missing; the one in the
    // drive before comes out). False with *why.
    bool load(unsigned cartridge, std::string* why);
    void eject();
    unsigned loaded() const { return loaded_; }  // 0: none
    // The highest cartridge number of the folder's images; 0 when there is none.
    unsigned highest() const;
    const std::string& folder() const { return folder_; }

private:
    std::string folder_;
    std::uint64_t capacity_;
    std::uint64_t earlyWarning_;
    std::shared_ptr<VirtualTapeDrive> drive_;
    unsigned loaded_ = 0;
};

}  // namespace devices::virtual_tape
