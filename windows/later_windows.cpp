// Stand-ins for the windows the device selection opens that come later.
#include "windows/later_windows.h"

#include <string>

#include "core/message_catalog.h"
#include "gui/later_windows.h"
#include "gui/requester.h"
#include "gui/screen.h"
#include "selection/scanner.h"
#include "selection/selection_engine.h"
#include "selection/selection_ui.h"
#include "selection/tree_building.h"
#include "selection/node_pool.h"
#include "windows/device_selection.h"
#include "windows/device_selection_state.h"
#include "windows/medium_choice.h"

namespace windows {

namespace {

constexpr exec::ULONG kRequesterLocal = 0x800000;
constexpr exec::LONG kMessageNoVideoLibrary = 976;
constexpr exec::LONG kMessageOk = 0;

// What the select window's stand-in says before it takes an entry whole.
constexpr const char* kWholeEntryText =
    "The select window is not available in this version yet.\n"
    "The whole of %s is taken into the selection.";

void note_whole_entry(const selection::VolumeEntry& entry)
{
    const char* name = selection::volume_entry_name(entry);
    std::string text = kWholeEntryText;
    text.replace(text.find("%s"), 2, std::string(name ? name : "") + ":");
    gui::ShowRequester(kRequesterLocal, gui::MainWindow, gui::kProgramTitle, text.c_str(),
                       core::GetString(kMessageOk));
}

}  // namespace

BOOL OpenSelectWindowForVolume(selection::VolumeEntry* entry)
{
    if (entry) {
        note_whole_entry(*entry);
        // Image and project entries have their trees already; a volume, an
        // assign or a path is locked and scanned first, as the select window
        // does it. A failure has told the user already.
        bool opened = entry->root != nullptr;
        if (!opened && selection::LockVolumeForScan(entry)) {
            opened = selection::BuildSelectionTree(entry, gui::MainWindow) != 0;
            selection::ScanningFlag = 0;
            if (!opened) {
                selection::FreeNodePool(entry->poolFirst);
                entry->poolFirst = entry->poolCurrent = nullptr;
                entry->root = nullptr;
            }
        }
        if (opened && !(entry->root->flags & selection::kDirMarked))
            selection::ApplySelection(entry->root, nullptr, selection::kSelectIconDrop, nullptr, nullptr);
    }
    EnableDeviceSelection();
    RefreshSelectionDisplay();
    return 0;
}

void CloseSelectWindowAndRefresh() {}
void CloseSelectWindow() {}

void ChooseAndRunFilter()
{
    gui::show_not_yet("Selection filters");
    EnableDeviceSelection();
}

void CloseFilterWindowAndRefresh() {}
void StopFilterRecording() {}

void AddVideoProjectEntry()
{
    if (DS.mode != selection::kModeBackup || DS.ghosted)
        return;
    if (!selection::DeviceSelection.videoLibraryOpen) {
        gui::ShowRequester(kRequesterLocal, gui::MainWindow, gui::kProgramTitle,
                           core::GetString(kMessageNoVideoLibrary), core::GetString(kMessageOk));
        return;
    }
    gui::show_not_yet("Video projects");
}

void install_later_windows()
{
    selection::selection_ui().OpenSelectWindowForVolume = OpenSelectWindowForVolume;
}

}  // namespace windows
