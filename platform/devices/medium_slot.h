// A drive for removable media over leaves: the medium in it can be taken
// out and another put in while the unit stays open, as a card or disk is
// swapped in a real drive. An empty slot has no medium (TD_CHANGESTATE says
// so and every transfer fails with TDERR_DiskChanged).
#pragma once

#include <memory>
#include <mutex>

#include "platform/devices/block_leaf.h"

namespace devices {

class MediumSlot : public BlockLeaf {
public:
    // Puts a medium in (null takes it out).
    void insert(std::shared_ptr<BlockLeaf> medium);
    std::uint64_t size() override;
    bool present() override;
    bool write_protected() override;
    int read(std::uint64_t at, std::span<std::uint8_t> bytes) override;
    int write(std::uint64_t at, std::span<const std::uint8_t> bytes) override;

private:
    std::shared_ptr<BlockLeaf> current();
    std::mutex lock_;
    std::shared_ptr<BlockLeaf> medium_;
};

}  // namespace devices
