// The device selection's medium area (floppy drives, backup file, device),
// its summary of what is selected with the media and time estimates, and
// the start actions that check the medium and hand over to the run control.
//   Main process only. The refreshes do nothing while the device selection
//   is not up; the starts return 1 when the run started, 0 when refused.
#pragma once

#include <array>
#include <string>

#include "core/bigsize.h"
#include "core/indexed_list.h"
#include "platform/exec/types.h"

namespace windows {

using exec::BOOL;
using exec::LONG;
using exec::ULONG;
using exec::UWORD;

// What CurrentVolumeList has selected, with the estimates; written only by
// ComputeSelectionTotals.
struct SelectionEstimate {
    ULONG volumes = 0;
    ULONG directories = 0;
    ULONG files = 0;
    core::BigSize totalBytes;
    ULONG media = 0;    // disks of a backup; the backup's own count in a restore
    ULONG seconds = 0;  // estimated duration
};
extern SelectionEstimate SelectionTotals;

constexpr ULONG kFloppyDiskBytes = 901120;     // one DD disk of a backup set
constexpr LONG kBackupBytesPerSecond = 10560;
constexpr LONG kRestoreBytesPerSecond = 21120;

// The totals of a list for a mode (1 backup; 2, 3 restore and compare with
// the backup's medium count).
SelectionEstimate estimate_selection(const core::IndexedList* list, LONG mode, ULONG backupMedia);
// The summary's texts: bytes, disks, "hh:mm:ss", dirs, files, volumes.
struct SummaryTexts {
    std::string bytes, media, time, directories, files, volumes;
};
SummaryTexts summary_texts(const SelectionEstimate& totals);

// The four floppy drives' present flags: a device of the drive's DOS name
// that is a file system and names an exec device in its start-up message.
// TODO(#21): the floppy drives' own table takes this over.
extern std::array<UWORD, 4> FloppyDrivePresent;
void FindFloppyDrives();

void RefreshMediumGadgets();
void DrawDeviceInfoLine();
// The device line's text: the block device's name, or the drive's vendor,
// product and revision (each trimmed, one space between) cut to 26
// characters, or nothing.
std::string device_info_text();
void UpdateDestinationGadget();
void ComputeSelectionTotals();
void DrawSelectionSummary();
void RefreshSelectionDisplay();

// The file requester for the backup file, from the path gadget's drawer and
// file; the choice goes into the gadget.
void SelectTargetFile();
// The path split as the file requester gets it: everything before PathPart
// (the drawer) and FilePart (the file).
void split_target_path(const char* path, std::string* drawer, std::string* file);
// The backup file path made true (NameFromLock of its directory, the file
// name added); 0 after the error message when the directory cannot be
// locked or named, or the result does not fit the setting.
BOOL ResolveBackupPath();
// The medium check of the three starts, after the path gadget's text went
// into the setting: 1 go on, 0 refused (the message has been shown).
BOOL CheckMediumChoice(LONG mode);

LONG StartBackupFromSelection();
LONG StartRestoreFromSelection();
LONG ReadBackupDirectoryFromSelection();

}  // namespace windows
