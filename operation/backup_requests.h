// The questions the Sender, the Packer and the Receiver put during a backup,
// as the program's requester shows them: for each request its text, buttons
// and requester kind, and the answer each button gives. Pure: the windows'
// run control (operation/backup_control) shows the form and sends the answer.
//   Buttons count from the left as 1, 2, 3, the rightmost as 0; -1 (no
//   requester could be shown) and any other result give the group's
//   fallback; -2 (withdrawn: the job ended) sends nothing.
#pragma once

#include <optional>
#include <string>

#include "core/task_message.h"
#include "operation/run_messages.h"
#include "platform/exec/types.h"

namespace operation {

// The rule that maps a button to a TaskAnswer.
enum class RequestGroup {
    Medium,          // Retry / second choice / - / Cancel
    Insert,          // Retry / - / - / Cancel
    CancelQuestion,  // Resume / - / - / Quit
    ReadWriteError,  // Retry / Other disk / Skip track / Cancel
    WorkerFault,     // Retry / Ignore / - / Cancel
    VideoProject,    // Retry / Ignore / - / Quit
};

struct BackupRequestForm {
    LONG text = 0;      // catalog number
    LONG buttons = 0;   // catalog number
    ULONG kind = 0;     // RequesterKind
    RequestGroup group = RequestGroup::Medium;
    bool beep = true;   // the screen flashes first
};

// The form of a request the backup side takes; nullopt for any other code
// (a restore's, or TapeIndexNeeded, which is answered from the tape's index).
std::optional<BackupRequestForm> backup_request_form(const SeenRequest& request);

// Whether the backup side takes the request code at all.
bool backup_takes_request(LONG code);

// The answer for a requester result; nullopt for kRequesterWithdrawn (-2).
std::optional<LONG> backup_request_answer(LONG code, RequestGroup group, LONG result);

// The request's text with its arguments filled in (file names, drive and
// disk numbers, the system's error texts), bounded.
std::string backup_request_text(const SeenRequest& request, const BackupRequestForm& form);

// The system's text for a DOS error code, as ": text" ("" for 0).
std::string dos_error_text(LONG code);
// The floppy error text for a trackdisk error code (20 to 35; others as 20).
std::string floppy_error_text(LONG code);
// The video-library error text for codes 1 to 12, else "Unspecified error".
std::string video_error_text(LONG code);

}  // namespace operation
