// The questions the Reader, the Unpacker and the Writer put while a backup's
// directory is read and while a restore or compare runs, as the program's
// requester shows them: for each request and phase its text, buttons and
// requester kind, whether the screen flashes and the clock halts, and the
// answer each button gives. Pure: the windows' restore control
// (operation/restore_control) shows the form and sends the answer.
//   Buttons count from the left as 1, 2, 3, the rightmost as 0; -1 (no
//   requester could be shown) and a button without a rule give
//   NoUsableChoice; -2 (withdrawn: the worker ended or the medium came)
//   sends nothing.
#pragma once

#include <array>
#include <optional>
#include <string>

#include "core/task_message.h"
#include "operation/run_messages.h"
#include "platform/exec/types.h"

namespace operation {

enum class RestorePhase {
    Directory,  // the backup's directory is read
    Rebuild,    // ... and the Reader rebuilds it from every disk (RebuildScanMode)
    Run,        // the restore or compare runs
};

// Stands in a form's answers for "opens the restore settings window; the
// Writer's answer follows when it closes" (the Options button of RestoreFileExists).
constexpr LONG kAnswerRestoreOptions = -100;

struct RestoreRequestForm {
    LONG text = 0;     // catalog number
    LONG buttons = 0;  // catalog number
    ULONG kind = 0;    // RequesterKind
    // The TaskAnswer of buttons 1, 2, 3 and 0 (the rightmost).
    std::array<LONG, 4> answers{};
    bool beep = true;       // the screen flashes first
    bool haltClock = true;  // the run clock stands while it is up
};

// Whether the restore side takes the request (PasswordNeeded and
// TapeIndexNeeded included, which have no plain form).
bool restore_takes_request(LONG code);

// The form of a request in its phase; nullopt for PasswordNeeded,
// TapeIndexNeeded, VideoPartitionsOverwritten and codes the restore side
// does not take. `compare` chooses the cancel question's wording, `floppy`
// the forms of StructureInvalid for a floppy set.
std::optional<RestoreRequestForm> restore_request_form(const SeenRequest& request, RestorePhase phase, bool compare,
                                                       bool floppy);

// The answer for a requester result; nullopt for -2 (withdrawn).
std::optional<LONG> restore_request_answer(const RestoreRequestForm& form, LONG result);

// The request's text with its arguments filled in, bounded.
std::string restore_request_text(const SeenRequest& request, const RestoreRequestForm& form);

// A control client's backup number for TapeIndexNeeded (n from 1, -1 the
// last) over a tape index of `count` sets: the set's index from 0; a number
// beyond the last set is the last; nullopt when the index holds no set
// (not found) or no number was given (0).
std::optional<LONG> tape_set_of_control_number(LONG number, ULONG count);

}  // namespace operation
