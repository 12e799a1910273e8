// The windows the selection model talks to (the requester, the file
// requester, the scan box, the select and device-selection windows), as one
// record of hooks that the GUI fills in and tests script. A hook left empty
// means there is no such window: the call does nothing and answers as a
// closed window would (noted at each call).
#pragma once

#include <functional>
#include <string>

#include "platform/exec/types.h"

namespace selection {

using exec::APTR;
using exec::BOOL;
using exec::LONG;
using exec::ULONG;

struct VolumeEntry;

// One question to the ASL file requester. The choice comes back in drawer
// (and file); the kept requester of a caller remembers its last drawer.
struct FileRequestArgs {
    APTR parent = nullptr;       // window it stands over; null: the main window
    const char* title = "";
    const char* positive = "";
    const char* negative = "";
    std::string initialDrawer;
    std::string initialFile;
    const char* pattern = nullptr;  // null: no pattern gadget
    bool drawersOnly = false;
    bool saveMode = false;          // the chosen file is to be written
};

// Operation mode of the device selection.
constexpr LONG kModeBackup = 1;
constexpr LONG kModeRestore = 2;
constexpr LONG kModeCompare = 3;

struct SelectionUi {
    // The program's requester: the chosen button, 1 leftmost .. 0 rightmost.
    // Empty: 0, as Esc would answer.
    std::function<LONG(ULONG kind, APTR parent, const char* title, const char* text, const char* buttons)>
        ShowRequester;
    // 1 chosen (drawer/file set), 0 cancelled, -1 failed. Empty: -1.
    std::function<LONG(const FileRequestArgs& args, std::string& drawer, std::string& file)> FileRequest;
    // One pass over the ports; 1 when nothing was handled. Empty: 1.
    std::function<BOOL(ULONG* signalMask)> DispatchAllMessages;

    // Scan progress box. Empty OpenScanProgress: 1 (a scan without a box).
    std::function<BOOL(APTR window)> OpenScanProgress;
    std::function<void(APTR window)> DrawScanCounters;
    std::function<void(APTR window)> RemoveScanProgressGadget;
    // Fills the window's inner area (inside its borders) with the background pen.
    std::function<void(APTR window)> EraseScanProgress;

    // Device-selection window (drawing only; the totals arithmetic is the model's).
    std::function<void()> ComputeSelectionTotals;
    std::function<void(LONG index)> SetVolumeListSelection;
    std::function<void()> DisableDeviceSelection;
    std::function<void()> EnableDeviceSelection;
    std::function<void(bool on)> BlockDeviceSelection;  // intuition Request / EndRequest over the window
    std::function<void()> DrawSelectionSummary;
    std::function<void()> DrawVolumeList;
    std::function<void()> UpdateDestinationGadget;
    std::function<void()> DrawDeviceInfoLine;

    // Select window. Empty OpenSelectWindowForVolume: 0 (no window opened).
    std::function<BOOL(VolumeEntry* entry)> OpenSelectWindowForVolume;
    std::function<void()> RedrawSelectPanes;
};

// The state of the device-selection window that the model reads.
struct DeviceSelectionState {
    LONG operationMode = kModeBackup;   // kMode...
    bool windowOpen = false;            // the device-selection window is up
    LONG selectedEntry = 0;             // row of the selected entry in the current list
    bool backupRunning = false;
    bool operationWindowOpen = false;   // the catalog-reading or restore/compare window is open
    APTR selectWindow = nullptr;        // parent for the engine's requesters
    bool videoLibraryOpen = false;      // the video-editing system's support library is open
};

void set_selection_ui(SelectionUi ui);
SelectionUi& selection_ui();
extern DeviceSelectionState DeviceSelection;

// The calls, by their procedure names; each goes to its hook when set.
LONG ShowRequester(ULONG kind, APTR parent, const char* title, const char* text, const char* buttons);
LONG FileRequest(const FileRequestArgs& args, std::string& drawer, std::string& file);
BOOL DispatchAllMessages(ULONG* signalMask);
BOOL OpenScanProgress(APTR window);
void DrawScanCounters(APTR window);
void RemoveScanProgressGadget(APTR window);
void EraseScanProgress(APTR window);
void ComputeSelectionTotals();
void SetVolumeListSelection(LONG index);
void DisableDeviceSelection();
void EnableDeviceSelection();
void BlockDeviceSelection(bool on);
void DrawSelectionSummary();
void DrawVolumeList();
void UpdateDestinationGadget();
void DrawDeviceInfoLine();
BOOL OpenSelectWindowForVolume(VolumeEntry* entry);
void RedrawSelectPanes();

// The requester title of every message here.
constexpr const char* kRequesterTitle = "Brisolk Backup";

}  // namespace selection
