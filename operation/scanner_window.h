// The scanner window: a small window of its own while the Reader reads a
// backup's directory, with the backup's title and creation date, a status
// line and one button, Abort, which becomes Ok when the directory is
// complete. Its values come from RestoreProgress.scanner (restore_display).
// It shares its window port slot with the restore progress panel; the run
// control of the windows (restore_control) opens and closes it and serves
// its events.
//   Main process only. Sizes are design units of topaz 8 scaled per mille.
#pragma once

#include "gui/main_loop.h"
#include "platform/exec/types.h"
#include "platform/intuition/intuition.h"

namespace operation {

using exec::BOOL;
using exec::LONG;
using exec::UBYTE;

constexpr exec::UWORD kGadgetScannerButton = 57;
constexpr LONG kScannerDesignWidth = 400;
constexpr LONG kScannerDesignHeight = 70;
// REFRESHWINDOW, GADGETUP, MENUPICK, CLOSEWINDOW, RAWKEY.
constexpr exec::ULONG kScannerIdcmp = 0x744;

// Opens the window at the remembered place or centred, its port in the
// ScannerWindow slot with the handlers given. 0 when it did not open.
BOOL OpenScannerWindow(gui::WindowHandler handler, gui::WindowHandler refresh);
// The gadget context and the Abort button, then the labels and values. 0 on failure.
BOOL CreateScannerGadgets();
// Abort becomes Ok (the directory is complete). 0 on failure.
BOOL ReplaceScannerButtonWithOk();
void DrawScannerLabels();
// The values: all of them, or only the marked ones (and only when the
// whole-panel mark is set), clearing the marks painted.
void DrawScannerInfo(bool all);
// Closes the window and frees its gadgets; the slot is cleared. Harmless when closed.
void close_scanner_window();
intuition::Window* scanner_window();
UBYTE scanner_button_key();  // upper case, 0 none
void RememberScannerWindowPos(BOOL on);

}  // namespace operation
