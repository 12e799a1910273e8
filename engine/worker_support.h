// What the six workers share of their process shape: their pump state and
// own port, the messages they send and get back replied, the loop of a pump
// and the arms every pump shares, a request and its answer, the idle loop
// with the end of a job, the rings they enter and their end. Each worker
// keeps its own pump (its …CheckMessages; the Reader's is core's
// PumpTaskPort) with its own commands and its own table of answers.
//
//   worker --own messages--> neighbours, request port, notification port
//     ^------replied-------'  (freed by the worker, counted until then)
#pragma once

#include <chrono>
#include <span>

#include "core/bigsize.h"
#include "engine/progress_pace.h"
#include "core/buffer_ring.h"
#include "core/server.h"
#include "core/task_message.h"
#include "platform/exec/ports.h"
#include "platform/exec/types.h"

namespace engine {

using exec::LONG;
using exec::ULONG;

enum class RingSide { Producer, Consumer };


// A worker's pump state (port, own messages out, the kept quit, the pause,
// the request awaited, the main process's ports) and what its process shape
// adds. Cleared when the worker starts; the worker then fills in its pump.
struct WorkerLink : core::PumpState {
    exec::BYTE signal = -1;             // the bit its rings wake it with, -1 none
    ULONG waitMask = 0;                 // port and ring signal
    core::TaskMessage* held = nullptr;  // the one notification the user interface still holds, or null
    struct EnteredRing {
        core::BufferRing* ring = nullptr;
        RingSide side = RingSide::Producer;
    } rings[2];                         // the rings it entered, left when it closes

    // Its pump, and how its requests wait for their answer.
    LONG (*pump)() = nullptr;                        // one pass over its port
    std::span<const core::PumpAnswer> answers;       // its answers and what its pump returns for them
    LONG streamBreak = 0;                            // what its pump returns for StreamBreak; 0: not taken
    bool streamBreakAnswers = false;                 // StreamBreak ends a request's wait as an answer does
    const core::BigSize* requestPosition = nullptr;  // put into every request as positionA; null none
    LONG (*flush)() = nullptr;     // sends the newest state that waits, before a request or JobUnfinished; or null
    void (*heldBack)() = nullptr;  // the held notification came back; or null
    bool mediumArrived = false;    // the poll timer found a changed floppy disk; the pump reports it
};

// The answers of a worker whose requests offer retry, ignore and cancel (the
// Sender and the Packer): no requester shown means nobody can answer, which
// stands for Cancel.
constexpr core::PumpAnswer kRetryIgnoreCancelAnswers[] = {
    {core::TaskAnswer::First, core::code_of(core::PumpResult::First)},
    {core::TaskAnswer::Cancel, core::code_of(core::PumpResult::Cancel)},
    {core::TaskAnswer::NoUsableChoice, core::code_of(core::PumpResult::Cancel)},
    {core::TaskAnswer::Ignore, core::code_of(core::PumpResult::Ignore)},
};

// Takes the calling worker's port and a free signal bit, and points its
// pump state at the main process's ports. False (nothing held) when no bit
// is free.
bool open_worker_link(WorkerLink& link);
// Publishes the worker's port and reports its start to the server.
void report_worker_started(const WorkerLink& link, core::Worker worker);
// Replies the kept quit, if any; whoever waits for it takes the worker as gone.
void reply_quit(WorkerLink& link);
// Leaves its rings, frees the signal bit and replies the kept quit.
void close_worker_link(WorkerLink& link);
// The end of a worker whose idle loop has returned: its own messages back,
// its port unpublished, `release` (what else it holds), then closed.
void end_worker(WorkerLink& link, core::Worker worker, void (*release)() = nullptr);
// Blocks until the port or the ring signals.
void wait_for_work(const WorkerLink& link);
// Buffers a restore consumer frees before it wakes its producer: one wake-up
// per buffer costs more than the buffer's bytes at full speed.
constexpr exec::ULONG kRoomBuffers = 16;
// Before any other wait: wakes the other side of each ring that wakes only
// every few buffers, when a buffer waits for it.
void wake_ring_partners(const WorkerLink& link);

// Puts a message of ours; it comes back replied and goes to free_own_reply.
void put_own(WorkerLink& link, exec::MsgPort* to, core::TaskMessage* message);
// A bare command or notification with argument 1. False when out of memory
// or `to` is null.
bool send_code(WorkerLink& link, exec::MsgPort* to, LONG code, core::TaskArg argument = 0);
// A notification to the main process; left out when out of memory or nobody serves it.
void send_notification(WorkerLink& link, core::TaskNotification code);

// The next message for the worker's pump: its own replies and its timer
// freed, answers to requests no longer open dropped, the last command value
// kept. Null when the port is empty, unless `wait` (the worker is paused) or
// more than core::kMaxOutstanding of its messages are out: then it blocks
// until one comes.
core::TaskMessage* next_message(WorkerLink& link, bool wait);
// The arms every pump shares, with the worker's table: 0 (the pump goes on)
// or the result of the pass (core::take_common_message).
LONG take_common_message(WorkerLink& link, core::TaskMessage* message);
// Blocks until every own message is back, the timer stopped; what else
// arrives meanwhile is replied unread, as nobody acts on it any more. The
// held slot ends empty.
void drain_own_messages(WorkerLink& link);

// Whether a pump result ends a request's wait: a negative, an answer of the
// worker's table, or StreamBreak's result with streamBreakAnswers.
bool answers_request(const WorkerLink& link, LONG result);
// Puts request `code`, tied to its answer by a sequence, after the newest
// state that waited. 0, -2 when nobody serves requests, -3 when out of
// memory, or flush's negative result.
LONG put_request(WorkerLink& link, LONG code, core::TaskArg argument1, core::TaskArg argument2,
                 core::TaskArg argument3, const core::BigSize* positionA);
// Request `code` and its answer through the worker's pump: its answer's
// result, or a negative one.
LONG ask_once(WorkerLink& link, core::TaskRequest code, core::TaskArg argument1, core::TaskArg argument2,
              core::TaskArg argument3);
// The request exchange: a cancel asks the cancel question, whose Resume goes
// on as the first choice. A cancel question that itself comes back cancelled
// (no requester could be shown) stops the job (-2) rather than ask for ever.
LONG ask_with_cancel_question(WorkerLink& link, core::TaskRequest code, core::TaskArg argument1,
                              core::TaskArg argument2, core::TaskArg argument3);

// The idle loop's end of a job: -3 and below first ask `gaveUp` with the
// result; -2 and below then tell JobUnfinished. False when the worker must
// end: a quit, in the job or in the question.
bool settle_job(WorkerLink& link, LONG result, core::TaskRequest gaveUp);
// The idle loop: serves the port until Quit, which is kept. Every other
// command is replied first; Start then runs `job` (not paused: a pause
// belongs to the job it came in), Abort tells JobUnfinished, and any other
// goes to `other` when given. A false from either ends the loop.
void serve_commands(WorkerLink& link, bool (*job)(), bool (*other)(LONG command, core::TaskArg argument) = nullptr);

// The medium the settings choose; a medium worker reads it once, at its start.
enum class Medium { None, Floppy, Files, Tape, Removable };
Medium medium_of_settings();
// What a medium's writer or reader that is not built in this program returns
// besides 0 and the pump's negatives.
constexpr LONG kMediumNotAvailable = -10;

// Sets the side's task and signal under the ring's lock; the ring wakes that
// task from then on. A null ring: nothing.
void enter_ring(core::BufferRing* ring, RingSide side, exec::Task* task, exec::UBYTE signal);
// Clears the side again: nobody is woken for it any more.
void leave_ring(core::BufferRing* ring, RingSide side);
// Enters `ring` for the calling worker with its signal; close_worker_link
// leaves it. A null ring: nothing.
void join_ring(WorkerLink& link, core::BufferRing* ring, RingSide side);

}  // namespace engine
