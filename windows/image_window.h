// The image window: the partitions that can be saved as block images, the
// chosen one's ID, file system, block size, size and bitmap state, the
// choice "Save used blocks only" when its bitmap is valid, and on Ok an
// image entry in the backup volume list. The device selection opens it
// (ghosting itself meanwhile); every way of closing it gives the device
// selection back.
//   Main process only.
#pragma once

#include <string>
#include <vector>

#include "platform/exec/types.h"
#include "platform/intuition/intuition.h"
#include "selection/partition_analysis.h"

namespace windows {

using exec::BOOL;
using exec::LONG;
using exec::UWORD;

constexpr UWORD kGadgetImageList = 101;
constexpr UWORD kGadgetUsedBlocksOnly = 102;
constexpr UWORD kGadgetImageOk = 40;
constexpr UWORD kGadgetImageCancel = 18;

// REFRESHWINDOW, MOUSEBUTTONS, MOUSEMOVE, GADGETDOWN, GADGETUP, MENUPICK,
// CLOSEWINDOW, RAWKEY, INTUITICKS.
constexpr exec::ULONG kImageWindowIdcmp = 0x0040077C;

// Brings an open window to the front; else builds the partition list and
// opens and lays out the window. A list that cannot be had, or a window that
// cannot be opened or laid out, shows the out-of-memory message, leaves no
// window and gives the device selection back.
void OpenImageWindow();
BOOL CreateImageWindow();
BOOL LayoutImageWindow();
void DrawImageInfo();
void HandleImageWindowMessage(intuition::IntuiMessage* message);
void HandleImageWindowRefresh(intuition::IntuiMessage* message);
// Ok: with a partition chosen and analysed, its new image entry is built
// first and replaces an image entry of the same device only when it was
// built; then the window closes and the device selection comes back.
void AcceptImageWindow();
void CloseImageWindow();
// CloseImageWindow, then the device selection enabled again.
void CloseImageWindowAndRefresh();
void SnapshotImageWindow(BOOL on);

// --- What the window shows, for tests ---------------------------------------------------
struct ImageWindowView {
    bool open = false;
    std::vector<std::string> labels;     // the list's rows
    LONG selected = -1;
    bool usedBlocksEnabled = false;
    bool usedBlocksChecked = false;
    std::vector<std::string> info;       // the five values of the info panel; empty without an analysis
};
ImageWindowView image_window_view();
intuition::Window* image_window();
// The file-system text of the info panel for a DOS type.
const char* image_file_system_text(exec::ULONG dosType);
// Test hook: the entry builder Ok uses (null restores AddImageEntry).
using ImageEntryBuilder = selection::VolumeEntry* (*)(const char* device, BOOL usedBlocksOnly,
                                                      const core::IndexedList* list,
                                                      const selection::VolumeEntry* replacing);
void set_image_entry_builder(ImageEntryBuilder builder);

void install_image_window();

}  // namespace windows
