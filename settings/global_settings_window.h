// The global settings window: where the interface is shown (a public screen
// or our own screen in a chosen mode) and in which font, how the directory
// tree and byte counts are shown, how directories are read, the compare
// after a backup, the Writer's packet I/O, the buffer memory and the
// workers' priorities. A change of screen or font reopens the display.
//   Main process only; one window of its kind (window_family.h).
#pragma once

#include <array>
#include <string>
#include <string_view>

#include "core/settings_values.h"
#include "platform/exec/types.h"
#include "platform/intuition/intuition.h"

namespace settings {

using exec::BOOL;
using exec::LONG;
using exec::ULONG;
using exec::UWORD;

constexpr UWORD kGadgetBufferSize = 35;
constexpr UWORD kGadgetByteDisplay = 36;
constexpr UWORD kGadgetDiskPriority = 37;
constexpr UWORD kGadgetPackingPriority = 38;
constexpr UWORD kGadgetMediumPriority = 39;
constexpr UWORD kGadgetUsePublicScreen = 105;
constexpr UWORD kGadgetPublicScreen = 106;
constexpr UWORD kGadgetScreenMode = 107;
constexpr UWORD kGadgetFont = 108;
constexpr UWORD kGadgetFlatTree = 109;
constexpr UWORD kGadgetFileSystem = 110;
constexpr UWORD kGadgetAutoCompare = 111;
constexpr UWORD kGadgetPacketIo = 112;

constexpr ULONG kBufferLevelBytes = 40960;
constexpr ULONG kBufferBaseBytes = 307200;

// The workers' priorities a user may give: a priority above the main
// process's (0) would let a busy worker starve the windows.
constexpr LONG kPriorityMin = -128;
constexpr LONG kPriorityMax = 0;

// The window's working values.
struct GlobalWorkingValues {
    bool usePublicScreen = true;
    std::array<char, core::kPublicScreenNameSize> publicScreen{};
    ULONG screenMode = 0;
    LONG screenWidth = -1;
    LONG screenHeight = -1;
    ULONG screenDepth = 0;
    UWORD autoScroll = 0;
    std::array<char, core::kFontNameSize> fontName{};
    UWORD fontSize = 0;
    bool flatTree = false;
    UWORD sizeDisplay = 1;  // as stored: 1 with units
    LONG scanChoice = 1;    // file system level - 1
    bool autoCompare = false;
    bool packetIo = true;
    LONG bufferLevel = 1;   // the slider's level; the maximum stands for -1
    std::array<exec::BYTE, 3> priorities{};  // disk, packing, medium
};

// The highest buffer level for a largest free block of `largest` bytes:
// (largest - 307,200) / 40,960 + 2, at least 2, at most what the settings
// can hold.
LONG max_buffer_level(ULONG largest);
// The slider's level text: "Max available" at the maximum, else the bytes.
const char* FormatBufferSizeLevel(LONG level);
// A priority field's text as a decimal number, clamped to the priorities
// above; anything that is no number is 0.
exec::BYTE parse_priority(std::string_view text);
// Whether these working values need the display reopened: a screen or font
// value differs from the settings'.
bool display_must_reopen(const GlobalWorkingValues& working, const core::SettingsValues& settings);

void ShowGlobalSettings();
BOOL OpenGlobalSettingsWindow();
BOOL LayoutGlobalSettingsWindow();
void HandleGlobalSettingsEvent(intuition::IntuiMessage* message);
void RefreshGlobalSettingsWindow(intuition::IntuiMessage* message);
void ApplyGlobalSettings();
void CloseGlobalSettingsWindow();
void RememberGlobalSettingsWindowPos(BOOL on);
void SyncGlobalSettingsWindow();
void AskScreenMode();
void AskGuiFont();

// For tests: the window (null while closed), its working values and its
// maximum level; the largest free block may be given in place of AvailMem's
// (0 puts it back).
intuition::Window* global_settings_window();
GlobalWorkingValues global_working_values();
LONG global_max_buffer_level();
void set_largest_free_block(ULONG bytes);

// Registers the window's close and position memory with the display.
void install_global_settings_window();

}  // namespace settings
