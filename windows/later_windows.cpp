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

}  // namespace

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
    install_select_window();
}

}  // namespace windows
