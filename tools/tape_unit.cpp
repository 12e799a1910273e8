/*
 * Turns a tape unit's name into the program's global SCSI, streamer and catalog settings. The
 * streamer settings are reset to common values, then the branch for a virtual or a real drive
 * attaches the unit and adds its block format, and the shared tail stores device, medium and
 * catalog path. Only the virtual branch fills answers. The call has to come before the run that
 * uses the tape.
 */
#include "tools/tape_unit.h"

#include <cstdio>
#include <cstring>
#include <filesystem>

#include "core/settings_values.h"
#include "core/streamer_settings.h"
#include "platform/devices/builtin_devices.h"
#include "platform/devices/scsi.h"
#include "tape/tape_ui.h"

namespace tools {

namespace {

constexpr exec::ULONG kToolUnit = 0;
constexpr std::uint64_t kDefaultCapacity = std::uint64_t{16} << 30;  // 16 GiB of cartridge

}  // namespace

std::string open_tape_unit(const TapeUnit& unit, const std::string& catalogVolume, operation::TapeRunAnswers* answers)
{
    devices::register_builtin_devices();
    core::StreamerSettings& s = core::StoredStreamerSettings;
    s = core::StreamerSettings{};
    // The tools wait for no stalled drive: the tape must be in it.
    s.Options = core::kStreamerOptionEarlyWarning | core::kStreamerOptionLocateByMarks |
                core::kStreamerOptionSyncCounter | core::kStreamerOptionWaitForRewind;
    s.MaxBlockLength = 0x100000;
    const std::string virtualPrefix = "virtual:";
    // rfind with position 0 can match only at the very start, which makes it a prefix test.
    if (unit.name.rfind(virtualPrefix, 0) == 0) {
        const std::string folder = unit.name.substr(virtualPrefix.size());
        std::error_code error;
        std::filesystem::create_directories(folder, error);
        // The result of create_directories is not looked at; whether a directory is there now
        // decides, be it new or old.
        if (folder.empty() || !std::filesystem::is_directory(folder, error))
            return "no directory for the tape library " + folder;
        answers->library = std::make_shared<devices::virtual_tape::TapeLibrary>(
            std::filesystem::canonical(folder, error).string(), unit.capacity ? unit.capacity : kDefaultCapacity);
        std::string why;
        // An empty library reports 0 and so starts with cartridge 1; one whose highest is 3 starts
        // with 3.
        if (!answers->library->load(std::max(1u, answers->library->highest()), &why))
            return why;
        devices::attach_scsi_unit(kToolUnit, answers->library->drive());
        // Fixed blocks with direct LOCATE: a chosen set can be written over.
        // Blocks of 64 KiB: the image keeps a head per block.
        s.FixedBlockLength = 1;
        s.BlockSize = 65536;
        s.BlockLength = 65536;
        s.MinBlockLength = 1;
        s.MaxTransfer = 1048576;
        s.UseDirectLocate = 1;
        s.OverwriteEnabled = 1;
        answers->firstCartridge = answers->library->loaded();
    } else if (unit.name.rfind("/dev/sg", 0) == 0 || unit.name.rfind("/dev/nst", 0) == 0 ||
               unit.name.rfind("iscsi://", 0) == 0) {
        // Builds one line of the unit table, for example "0 /dev/nst0".
        devices::load_scsi_units_text(std::to_string(kToolUnit) + " " + unit.name + "\n");
        if (!devices::scsi_unit_problems().empty())
            return "the tape unit " + unit.name + ": " + devices::scsi_unit_problems().front();
        // Variable blocks, found again by their marks: every drive can.
        s.FixedBlockLength = 0;
        s.BlockSize = 512;
        s.BlockLength = 65536;
        s.MaxTransfer = 262144;
    } else {
        return "unknown tape unit " + unit.name + " (virtual:DIR, /dev/sgN, /dev/nstN or iscsi://...)";
    }
    core::Settings.scsiDevice = {};
    std::snprintf(core::Settings.scsiDevice.data(), core::Settings.scsiDevice.size(), "%s", devices::SCSINAME);
    core::Settings.scsiUnit = kToolUnit;
    core::Settings.medium = 2;
    core::Settings.blockDeviceMedium = 0;
    core::TapeCatalogPath = {};
    const std::string path = catalogVolume.empty() ? std::string("Tape Catalogs") : catalogVolume + ":";
    // The equal case is refused because the zeroed array must keep a terminating zero behind the
    // copied text.
    if (path.size() >= core::TapeCatalogPath.size())
        return "the tape catalog path is too long";
    std::memcpy(core::TapeCatalogPath.data(), path.data(), path.size());
    tape::TapeUi ui;
    // Pauses asked for through the tape interface return at once.
    ui.delay = [](exec::LONG) {};
    tape::set_tape_ui(ui);
    return {};
}

}  // namespace tools
