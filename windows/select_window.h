// The select window: where the user browses the selection tree of one
// volume-list entry and marks its directories and files, with the totals of
// the whole selection on top, the directory tree on the left, the files of
// the directory under the tree cursor on the right and the selection options
// at the bottom. While the entry is scanned it shows the scan box only.
//
//   device selection --Select/double click--> OpenSelectWindowForVolume
//        (ghosted)       <--Return, close gadget-- CloseSelectWindowAndRefresh
//
//   Main process only; the main loop serves the window through its
//   SelectWindow slot and its auto-scroll timers through the first timer
//   claimer. Every mark and total goes through the selection engine.
#pragma once

#include "core/settings_values.h"
#include "platform/exec/types.h"
#include "platform/intuition/intuition.h"
#include "selection/selection_engine.h"
#include "selection/volume_entry.h"

namespace windows {

using exec::BOOL;
using exec::LONG;

// NEWSIZE, REFRESHWINDOW, MOUSEBUTTONS, MOUSEMOVE, GADGETDOWN, GADGETUP,
// MENUPICK, CLOSEWINDOW, RAWKEY, ACTIVEWINDOW, INACTIVEWINDOW, INTUITICKS.
constexpr exec::ULONG kSelectWindowIdcmp = 0x004C077E;
constexpr LONG kSelectMinWidth = 616;   // plus the window borders
constexpr LONG kSelectMinHeight = 153;  // plus the screen font's height and the borders

// Opens the window for the entry, builds or reuses its tree and shows it;
// the device selection is ghosted meanwhile. Nothing while the window is
// open. 1 when the window is up afterwards.
BOOL OpenSelectWindowForVolume(selection::VolumeEntry* entry);
// 1 window open, 0 not (the screen too small after its message, or no window).
BOOL OpenSelectWindow();
// Closes the window and releases what it holds; harmless when nothing is
// open. During the scan it only asks the scan to stop: the opening closes
// the window once the scanner has returned.
void CloseSelectWindow();
// CloseSelectWindow, then the device selection enabled and refreshed.
void CloseSelectWindowAndRefresh();
// Both panes and the statistics values, when the window is open.
void RedrawSelectPanes();
void SnapshotSelectWindow(BOOL on);

void HandleSelectWindowMessage(intuition::IntuiMessage* message);
void HandleSelectWindowMessageBusy(intuition::IntuiMessage* message);
BOOL HandleSelectWindowScrollTimer(exec::Message* message);

// The window's size and place on a screen whose visible area ends at
// (clipRight, clipBottom), for a stored box; tooSmall when the screen itself
// cannot hold the minimum.
struct SelectWindowGeometry {
    LONG left = 0, top = 0, width = 0, height = 0;
    LONG minWidth = 0, minHeight = 0;
    bool tooSmall = false;
};
SelectWindowGeometry select_window_geometry(LONG clipRight, LONG clipBottom, LONG screenLeft, LONG screenTop,
                                            LONG screenWidth, LONG screenHeight, LONG borderX, LONG borderY,
                                            LONG screenFontHeight, const core::WindowBox& box);

// What the window shows, for tests and the benchmark.
struct SelectWindowView {
    intuition::Window* window = nullptr;
    bool scanning = false;
    exec::WORD panelMode = 0;
    selection::SelectionFlags flags = 0;
    exec::UBYTE focus = 0;
    LONG treeCount = 0, treeTop = 0, treeCursor = 0, treeVisible = 0, treeOffset = 0, treeVirtualWidth = 0;
    selection::DirNode* treeNode = nullptr;
    selection::DirNode* fileDir = nullptr;
    LONG fileCount = 0, fileTop = 0, fileCursor = 0, fileVisible = 0, fileOffset = 0, rowWidth = 0;
    selection::FileNode* file = nullptr;
    LONG fileColumns[4] = {};  // size right edge, protection, date, time
    LONG treeRowHeight = 0;
    LONG treeInnerLeft = 0, treeInnerTop = 0, fileInnerLeft = 0, fileInnerTop = 0;
    LONG fileRowHeight = 0;
    const char* sinceDate = "";
    const char* pattern = "";
    exec::UBYTE countdowns[3] = {};  // file refill, statistics, panes
    bool treeTimer = false, fileTimer = false;
    exec::ULONG fileFills = 0;
};
SelectWindowView select_window_view();

// The file pane's texts for a file: name with its link mark, size,
// protection, date and time.
struct FileRowTexts {
    std::string name, size, protection, date, time;
};
FileRowTexts file_row_texts(const selection::FileNode& file);
// The statistics box's four values.
struct StatisticsTexts {
    std::string directories, files, size, required;
};
StatisticsTexts statistics_texts();

// Registers the window with the shell (the device selection's select hook,
// the display's close and snapshot, the timer claimer, the scan box hooks).
void install_select_window();
// Forgets everything kept between openings (tests).
void reset_select_window();

}  // namespace windows
