// What the tape code asks of the windows above it: the program's requester,
// its modeless busy notes, the tape contents window, the tape scan of the
// run control, the wait of a drive's stall, and where a long command runs.
// The windows fill the hooks (tape_ui()); tests fill them with a script. An
// empty hook behaves as a user who cancels, so nothing destructive happens
// unasked.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/exec/types.h"
#include "tape/tape_catalog.h"

namespace tape {

using exec::LONG;
using exec::ULONG;

// RequesterKind values of the tape code. The erase tool's questions and the
// drive test's warning destroy data: their kinds keep them local, never
// forwarded to a control client.
constexpr ULONG kKindLocal = 0x800000;            // local only
constexpr ULONG kKindEraseQuestion = 0x800301;    // erase: fast, full or cancel
constexpr ULONG kKindPartitionQuestion = 0x800302;  // erase: reformat or erase each partition
constexpr ULONG kKindTapeIndex = 0x501305;        // the tape index file cannot be read
constexpr ULONG kKindTapeHeader = 0x501306;       // the tape header is old or not ours
constexpr ULONG kKindScsiError = 0x600301;
constexpr ULONG kKindOutOfMemory = 0x700001;
constexpr ULONG kKindDevice = 0x700004;           // cannot open, not a tape device, not a streamer medium

struct TapeNote;  // a modeless busy note, the windows' own

struct TapeUi {
    // ShowRequester with the program's title; the text is formatted already.
    // Returns the button: 1 leftmost .. 0 rightmost; -1 when it cannot be shown.
    std::function<LONG(ULONG kind, const std::string& text, const char* buttons)> request;
    // A modeless note (buttons "" for none); null when it cannot be opened.
    std::function<TapeNote*(const std::string& text, const char* buttons)> open_note;
    // Serves the note once (waiting for input when `wait`); true when it was
    // ended by a button, Return or Esc (Cancel).
    std::function<bool(TapeNote* note, bool wait)> poll_note;
    std::function<void(TapeNote* note)> close_note;
    // The tape contents window in show-only mode; it takes the records.
    std::function<bool(std::unique_ptr<TapeCatalog> catalog)> show_tape_contents;
    // The run control's scan of the tape in the drive into a new index
    // (StartBackupScan(2)); 1 when it was started.
    std::function<LONG()> start_tape_scan;
    // Whether the streamer settings window is open (the drive test needs it).
    std::function<bool()> settings_window_open;
    // The names of the system's devices, for the auto-configuration.
    std::function<std::vector<std::string>()> device_names;
    // Delay in ticks of 1/50 s; empty: the dos layer's Delay.
    std::function<void(LONG ticks)> delay;
    // Runs a long command (rewind, erase, retension, the partition page) off
    // the main loop while the note and the windows are served
    // (run_in_scsi_task); true when the note was cancelled meanwhile. The
    // command itself always ends: the drives here take no abort, so a Cancel
    // can only stop what would come after it. Empty: at once, in the caller.
    std::function<bool(const std::function<void()>& command, TapeNote* note)> run_long;
};

TapeUi& tape_ui();
void set_tape_ui(TapeUi ui);

// Waits for a drive that may stall after a tape went in: with the
// streamer option that switches tape detection off, 30 seconds in steps
// of 5 ticks beside a note that ends the wait early. Returns value.
LONG WaitForStalledDrive(LONG value);

}  // namespace tape
