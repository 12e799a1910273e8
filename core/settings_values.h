// The program's settings: the values that the windows, the workers and the
// SCSI layer read directly. The settings code sets them while no worker runs;
// the workers only read them. The settings record packs them for files and
// the control port (core/settings_record.h); the streamer's own settings are
// core::StoredStreamerSettings.
#pragma once

#include <array>
#include <cstddef>

#include "platform/exec/types.h"

namespace core {

using exec::BYTE;
using exec::LONG;
using exec::UBYTE;
using exec::ULONG;
using exec::UWORD;
using exec::WORD;

enum class CompressionMode : UBYTE {
    None = 0,
    Fast = 1,
    Medium = 2,
    Strong = 3,  // slow and strong
};
constexpr UBYTE kCompressionModeCount = 4;

enum class RestorePolicy : UBYTE {
    Ask = 0,
    KeepExisting = 1,
    Replace = 2,
    ReplaceOlder = 3,
    RenameExisting = 4,
    RestoreUnderOtherName = 5,
};
constexpr UBYTE kRestorePolicyCount = 6;

// A remembered window box; -1 everywhere means not set (centred, default size).
struct WindowBox {
    WORD left = -1;
    WORD top = -1;
    WORD width = -1;
    WORD height = -1;

    bool operator==(const WindowBox&) const = default;
};

// The windows whose boxes are remembered, in record order.
enum class WindowBoxIndex : std::size_t {
    Main = 0,
    DeviceSelection = 1,
    Select = 2,
    BackupProgress = 3,
    RestoreProgress = 4,
    Unused = 5,
    DirectoryScanner = 6,
    GlobalSettings = 7,
    BackupSettings = 8,
    RestoreSettings = 9,
    StreamerSettings = 10,
    TapeContents = 11,
    TitleAndPassword = 12,
    FilterProgress = 13,
};
constexpr std::size_t kWindowBoxCount = 14;

constexpr std::size_t kFloppyDriveCount = 4;
constexpr std::size_t kXpkMethodCount = 5;   // entry 0 unused, 1..3 by CompressionMode, 4 encryption
constexpr std::size_t kXpkMethodSize = 15;
constexpr std::size_t kEncryptionMethodIndex = 4;
constexpr std::size_t kPathTextSize = 400;
constexpr std::size_t kDeviceNameSize = 31;
constexpr std::size_t kBlockDeviceNameSize = 32;
constexpr std::size_t kPublicScreenNameSize = 100;
constexpr std::size_t kFontNameSize = 31;

// Texts are NUL-terminated within their arrays. The initial values are the
// built-in defaults.
struct SettingsValues {
    std::array<UWORD, kFloppyDriveCount> floppyDrives{1, 1, 1, 1};  // DF0..DF3 chosen for floppy backups
    UWORD verifyFloppies = 1;
    UBYTE medium = 0;  // 0 floppy disks, 1 backup file, 2 tape streamer or removable medium
    std::array<char, kPathTextSize> backupPath{};
    std::array<char, kDeviceNameSize> scsiDevice{};  // device driver of the tape streamer
    ULONG scsiUnit = 0;
    LONG bufferLevel = 20;  // units of 40,960 bytes; -1 as much as is available
    UWORD sizeDisplay = 1;  // 1 sizes with units, 0 exact byte counts
    BYTE diskPriority = 0;     // Sender and Writer
    BYTE packingPriority = 0;  // Packer and Unpacker
    BYTE mediumPriority = 0;   // Reader and Receiver
    UBYTE compressionMode = static_cast<UBYTE>(CompressionMode::Fast);
    std::array<std::array<char, kXpkMethodSize>, kXpkMethodCount> xpkMethods{
        {{""}, {"FAST.50"}, {"FAST.100"}, {"NUKE.100"}, {"BRSK.100"}}};
    UWORD askNameAndPassword = 1;
    UWORD dosDiskCheck = 1;     // warn before overwriting an AmigaDOS floppy
    UWORD backupDiskCheck = 1;  // warn before overwriting a floppy of another backup set
    UBYTE restorePolicy = static_cast<UBYTE>(RestorePolicy::Ask);
    UWORD setArchiveFlags = 1;
    UWORD rebuildDirectories = 1;
    UWORD saveLinkedDirectories = 0;  // non-zero: hard links to directories are saved as directories
    UWORD saveLinkedFiles = 0;        // non-zero: hard links to files are saved as plain files
    UWORD reserved1112 = 0;           // no effect; kept as loaded
    UWORD autoCompare = 0;
    std::array<WindowBox, kWindowBoxCount> windowBoxes{};
    UWORD blockDeviceMedium = 0;  // medium 2 is 0 a SCSI tape streamer, 1 a DOS device used raw
    std::array<char, kBlockDeviceNameSize> blockDevice{};
    WindowBox imageWindowBox{};
    UWORD usePublicScreen = 1;
    std::array<char, kPublicScreenNameSize> publicScreen{"Workbench"};
    ULONG screenMode = 0x8000;
    LONG screenWidth = -1;   // -1 the mode's default
    LONG screenHeight = -1;  // -1 the mode's default
    ULONG screenDepth = 3;
    UWORD autoScroll = 0;
    std::array<char, kFontNameSize> fontName{"xhelvetica.font"};  // empty: topaz.font 8
    UWORD fontSize = 11;
    UWORD flatTree = 0;
    UWORD fileSystemLevel = 2;  // 1 "1.3 compatible", 2 "2.0 - 3.0 compatible", 3 "3.1 or better"
    UWORD packetIo = 1;
    std::array<char, kPathTextSize> fileReport{"FileReport"};
    std::array<char, kPathTextSize> errorReport{"ErrorReport"};
    std::array<std::array<char, kDeviceNameSize>, kFloppyDriveCount> floppyNames{{{"DF0"}, {"DF1"}, {"DF2"}, {"DF3"}}};

    bool operator==(const SettingsValues&) const = default;
};

// The settings in use. ApplySettings sets them; a settings window sets the
// ones it edits on Ok.
extern SettingsValues Settings;

// sizeDisplay as the shared helpers read it, from any thread: true shows
// sizes with units ("12.34 MB"), false exact byte counts ("12,340,000").
// ApplySettings keeps it equal to Settings.sizeDisplay.
bool size_display_units();
void set_size_display_units(bool units);

}  // namespace core
