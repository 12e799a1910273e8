// The virtual drive's library of cartridge images in a folder.
#include "platform/devices/backends/virtual_tape/tape_library.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>

namespace devices::virtual_tape {

namespace {

// 4 MiB, the least zone aimed at when the caller asks for none.
constexpr std::uint64_t kMinimumEarlyWarning = std::uint64_t{4} << 20;

// A zone that was asked for is only cut to the capacity. Otherwise 4 GiB gets 256 MiB; 32 MiB
// would get 2 MiB and is raised to 4 MiB; 6 MiB is raised to 4 MiB, then cut to 3 MiB, half the
// tape.
std::uint64_t zone_for(std::uint64_t capacity, std::uint64_t asked)
{
    if (asked != 0)
        return std::min(asked, capacity);
    return std::min(std::max(capacity / 16, kMinimumEarlyWarning), capacity / 2);
}

}  // namespace

TapeLibrary::TapeLibrary(std::string folder, std::uint64_t capacity, std::uint64_t earlyWarning,
                         VirtualTapeProfile profile)
    : folder_(std::move(folder)),
      capacity_(capacity),
      earlyWarning_(zone_for(capacity, earlyWarning)),
      drive_(std::make_shared<VirtualTapeDrive>(std::move(profile)))
{
    drive_->eject();
}

std::string TapeLibrary::image(unsigned cartridge) const
{
    char name[32];
    std::snprintf(name, sizeof name, "tape-%03u.img", cartridge);
    return (std::filesystem::path(folder_) / name).string();
}

bool TapeLibrary::exists(unsigned cartridge) const
{
    std::error_code error;
    return cartridge > 0 && std::filesystem::is_regular_file(image(cartridge), error);
}

bool TapeLibrary::load(unsigned cartridge, std::string* why)
{
    if (cartridge == 0) {
        *why = "there is no cartridge 0";
        return false;
    }
    // A missing image is made before the drive is touched, so a failure here leaves the present
    // cartridge in place.
    const std::string path = image(cartridge);
    if (!exists(cartridge) && !create_tape_image(path, capacity_, earlyWarning_, why))
        return false;
    drive_->eject();
    // Cleared before the load, so a load that fails leaves the library reporting no cartridge.
    loaded_ = 0;
    if (!drive_->load_image(path, why))
        return false;
    loaded_ = cartridge;
    return true;
}

void TapeLibrary::eject()
{
    drive_->eject();
    loaded_ = 0;
}

unsigned TapeLibrary::highest() const
{
    unsigned top = 0;
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator(folder_, error)) {
        const std::string name = entry.path().filename().string();
        // Twelve characters are "tape-", three digits and ".img"; shorter names cannot be
        // cartridges.
        if (name.size() < 12 || name.rfind("tape-", 0) != 0 || name.substr(name.size() - 4) != ".img")
            continue;
        // Nine characters are prefix and suffix: "tape-012.img" leaves "012", which counts as 12
        // in base ten.
        const std::string digits = name.substr(5, name.size() - 9);
        if (digits.empty() || digits.find_first_not_of("0123456789") != std::string::npos)
            continue;
        top = std::max(top, static_cast<unsigned>(std::strtoul(digits.c_str(), nullptr, 10)));
    }
    return top;
}

}  // namespace devices::virtual_tape
