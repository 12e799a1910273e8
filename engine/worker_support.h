// What the workers share of their process shape: their own port and ring
// signal, the messages they send and get back replied, a request and its
// answer, the end of a job in the idle loop, the rings they enter and the
// drain before they end. Each worker keeps its own pump and message table.
//
//   worker --own messages--> neighbours, request port, notification port
//     ^------replied-------'  (freed by the worker, counted until then)
#pragma once

#include "core/bigsize.h"
#include "core/buffer_ring.h"
#include "core/task_message.h"
#include "platform/exec/ports.h"
#include "platform/exec/types.h"

namespace engine {

using exec::LONG;
using exec::ULONG;

// A worker's own port and what it waits for; cleared when the worker starts.
struct WorkerLink {
    exec::MsgPort* port = nullptr;      // the worker's own port
    exec::BYTE signal = -1;             // the bit its rings wake it with, -1 none
    ULONG waitMask = 0;                 // port and ring signal
    ULONG outstanding = 0;              // own messages not yet back
    core::TaskMessage* quit = nullptr;  // kept, replied once the worker has cleaned up
    core::TaskMessage* held = nullptr;  // the one notification the user interface still holds, or null

    // How its requests wait for their answer.
    LONG (*pump)() = nullptr;                  // the worker's own pump: one pass over its port
    bool streamBreakAnswers = false;           // 9 (command 32) ends the wait, as 2, 3 and 15 do
    const core::BigSize* requestPosition = nullptr;  // put into every request as positionA; null none
};

// Takes the calling worker's port and a free signal bit. False (nothing held)
// when no bit is free.
bool open_worker_link(WorkerLink& link);
// Frees the signal bit and replies the kept quit: the worker's last step.
void close_worker_link(WorkerLink& link);
// Blocks until the port or the ring signals.
void wait_for_work(const WorkerLink& link);

// Puts a message of ours; it comes back replied and goes to free_own_reply.
void put_own(WorkerLink& link, exec::MsgPort* to, core::TaskMessage* message);
// A bare command or notification with argument 1. False when out of memory
// or `to` is null.
bool send_code(WorkerLink& link, exec::MsgPort* to, LONG code, core::TaskArg argument = 0);
// A notification to the main process; left out when out of memory.
void send_notification(WorkerLink& link, core::TaskNotification code);
// Frees a replied message of ours. True when it was the held one: the slot is open again.
bool free_own_reply(WorkerLink& link, exec::Message* raw);
// The next message for the worker, its own replies freed on the way. Null
// when the port is empty, unless `wait`: then it blocks until one comes.
core::TaskMessage* next_message(WorkerLink& link, bool wait);
// Blocks until every own message is back; what else arrives meanwhile is
// replied unread, as nobody acts on it any more. The held slot ends empty.
void drain_own_messages(WorkerLink& link);

// Request `code` and its answer through the worker's pump: 2, 3, 15 (and 9
// with streamBreakAnswers) or its negative result; -3 when out of memory.
LONG ask_once(WorkerLink& link, core::TaskRequest code, core::TaskArg argument1, core::TaskArg argument2,
              core::TaskArg argument3);
// The request exchange: a cancel asks the cancel question, whose Resume goes
// on as the first choice. A cancel question that itself comes back cancelled
// (no requester could be shown) stops the job (-2) rather than ask for ever.
LONG ask_with_cancel_question(WorkerLink& link, core::TaskRequest code, core::TaskArg argument1,
                              core::TaskArg argument2, core::TaskArg argument3);

// The idle loop's end of a job: -3 and below first ask `gaveUp` with the
// result; -2 and below then tell 21. False when the worker must end: a quit,
// in the job or in the question.
bool settle_job(WorkerLink& link, LONG result, core::TaskRequest gaveUp);
// The idle loop: serves the port until quit, which is kept. 3 is replied and
// runs `job`, whose false ends the loop; 20 tells 21; anything else is replied.
void serve_commands(WorkerLink& link, bool (*job)());

// The medium the settings choose; a medium worker reads it once, at its start.
enum class Medium { None, Floppy, Files, Tape, Removable };
Medium medium_of_settings();
// What a medium's writer or reader that is not built in this program returns
// besides 0 and the pump's negatives.
constexpr LONG kMediumNotAvailable = -10;

enum class RingSide { Producer, Consumer };
// Sets the side's task and signal under the ring's lock; the ring wakes that
// task from then on. A null ring: nothing.
void enter_ring(core::BufferRing* ring, RingSide side, exec::Task* task, exec::UBYTE signal);
// Clears the side again: nobody is woken for it any more.
void leave_ring(core::BufferRing* ring, RingSide side);

}  // namespace engine
