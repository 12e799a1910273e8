// The main process's side of a run's task messages, below the backup and the
// restore run control: the workers' questions and reports taken from the
// run ports one message at a time, the answers and commands sent to the
// workers, and the stop of the workers while the ports are still served.
//
//   worker --request-->      RequestPort       replied at once; the answer follows as a message of ours
//   worker --notification--> NotificationPort  replied at once
//   our answers, commands and the server's stop come back to NotificationPort
//
// Nothing here blocks but send_command_and_wait, which waits for one reply.
#pragma once

#include <functional>
#include <initializer_list>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "core/bigsize.h"
#include "core/server.h"
#include "core/task_message.h"
#include "platform/exec/types.h"

namespace operation {

using core::TaskArg;
using exec::LONG;
using exec::ULONG;

// A question a worker put, as the main process took it.
struct SeenRequest {
    LONG code = 0;
    TaskArg argument1 = 0, argument2 = 0, argument3 = 0;
    core::BigSize positionA, positionB;  // the stream positions the request carries
    std::string text;      // argument 1 as a text, for the requests that carry one
    LONG answer = 0;       // what was sent back; 0 while the answer is still to come
    exec::MsgPort* worker = nullptr;  // the asking worker's port
    bool fromWorker = false;          // it was a worker's command port (not a test's stand-in)
    ULONG sequence = 0;    // ties the answer to the request
};

// What an answerer gives for a question whose answer follows later, from a
// window or another step of the caller: no answer is sent now, and
// send_late_answer sends it.
constexpr LONG kAnswerLater = 0;

// The answers: request code -> TaskAnswer code (Quit ends the job). The hook
// is asked first; a request that neither answers is a failure, and the job
// is quit.
struct RunScript {
    std::map<LONG, LONG> answers;
    std::function<std::optional<LONG>(const SeenRequest&)> answer;  // may give kAnswerLater
    // The value that goes with an answer given now (its argument 1, e.g. the
    // set chosen on a tape); asked just after the answer. Empty: 0.
    std::function<TaskArg(const SeenRequest&)> value;
};

// One run's traffic with its workers.
struct RunMessages {
    RunScript script;
    std::function<void(const core::TaskMessage&)> observe;  // each notification, before it is replied

    std::vector<SeenRequest> requests;     // in arrival order
    std::vector<LONG> notifications;       // codes in arrival order
    std::vector<std::string> failures;     // unexpected requests and set-up faults
    bool finished = false;                 // JobFinished arrived
    bool unfinished = false;               // JobUnfinished arrived

    // Kept by the procedures below.
    std::vector<std::size_t> awaiting;     // requests (indexes) whose answer follows later
    std::set<core::TaskMessage*> sent;     // answers and commands of ours not yet back
    std::vector<core::Worker> toStop;      // workers still to stop, in order
    core::TaskMessage* stopMessage = nullptr;  // the server's stop of the worker ending now
    bool ownPorts = false;                 // open_run made the run ports
    bool ownServer = false;                // open_run started the server
};

// Makes the run ports when there are none and starts the server when none
// runs. False, with a failure noted, when something is missing.
bool open_run(RunMessages& run);
// After the workers have ended: takes what is left on the ports, frees what
// of ours never came back (it went with a worker's port), and deletes the
// ports and stops the server where open_run made them.
void close_run(RunMessages& run);

// The run ports' signals, for the caller's wait between two serve passes.
ULONG run_wait_mask();

// A request taken from the request port: replied at once, then answered from
// the script now, or later. A notification taken from the notification
// port: replied at once (unless `reply` is false: the caller, a slow user
// interface, replies it itself), or, coming back replied (a TaskMessage of
// the main process's), freed. Each takes the one message it is given; false
// only for no message (or a reply on the request port, which nothing sends).
bool take_request(RunMessages& run, exec::Message* message);
bool take_notification(RunMessages& run, exec::Message* message, bool reply = true);
// Takes every message waiting on the two ports, one at a time, by turns.
// Returns how many it took.
ULONG serve_run_ports(RunMessages& run);

// Sends a command (or an answer) to a worker's port without waiting; the
// message is freed when it comes back. False when there is no port or no memory.
bool send_command(RunMessages& run, exec::MsgPort* to, LONG command, TaskArg value = 0, ULONG sequence = 0);
// The same to a worker's published command port, put under its exit guard
// (engine::put_to_worker). False when the worker has no port or no memory.
bool send_worker_command(RunMessages& run, core::Worker worker, LONG command);
// Sends a command from the stack and waits until exactly it is back (the
// start of a job: the worker replies it before it starts). False when no port.
bool send_command_and_wait(exec::MsgPort* to, LONG command);
// The late answer to the oldest request that waits for one. False when none
// waits (a notification JobFinished, JobUnfinished or the asking worker's
// RequestWithdrawn has withdrawn it) or no memory.
// A worker's answer goes under its exit guard, and only while its port is
// still published: nothing reaches a worker that has ended.
bool send_late_answer(RunMessages& run, LONG answer, TaskArg value = 0);

// Overwrites a password's characters where they are held.
void wipe_text(char* text, std::size_t size);

// Has the server stop the workers in this order, each once the one before has
// ended, while the ports are served: a worker waits for its own messages to
// come back before it ends. Never blocks; stopping() holds until the last
// has ended. A worker that does not run is passed over.
void begin_stop(RunMessages& run, std::initializer_list<core::Worker> order);
bool stopping(const RunMessages& run);

}  // namespace operation
