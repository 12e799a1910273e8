// The removable-medium slot: every call goes to the medium in it now.
#include "platform/devices/medium_slot.h"

#include <cerrno>

namespace devices {

// Forwards each leaf call to the medium now in the slot and answers for an empty slot itself, with
// size 0, not present, not protected, or -ENOMEDIUM. The lock guards just the pointer: current()
// copies it, and the call on the medium runs unlocked, so a slow transfer does not hold up
// insert().
void MediumSlot::insert(std::shared_ptr<BlockLeaf> medium)
{
    std::lock_guard guard(lock_);
    // A call already running holds its own reference, so it finishes on the old medium.
    medium_ = std::move(medium);
}

std::shared_ptr<BlockLeaf> MediumSlot::current()
{
    std::lock_guard guard(lock_);
    return medium_;
}

std::uint64_t MediumSlot::size()
{
    const auto medium = current();
    return medium ? medium->size() : 0;
}

bool MediumSlot::present()
{
    const auto medium = current();
    return medium && medium->present();
}

bool MediumSlot::write_protected()
{
    const auto medium = current();
    return medium && medium->write_protected();
}

int MediumSlot::read(std::uint64_t at, std::span<std::uint8_t> bytes)
{
    const auto medium = current();
    return medium ? medium->read(at, bytes) : -ENOMEDIUM;
}

int MediumSlot::write(std::uint64_t at, std::span<const std::uint8_t> bytes)
{
    const auto medium = current();
    return medium ? medium->write(at, bytes) : -ENOMEDIUM;
}

}  // namespace devices
