// The main process's side of a headless run: the request and notification
// ports, the scripted answers, the notifications collected, and stopping the
// workers while their last messages are still served. The backup and the
// restore harnesses are built on it.
#pragma once

#include <functional>
#include <map>
#include <initializer_list>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "core/bigsize.h"
#include "core/server.h"
#include "core/task_message.h"
#include "platform/exec/types.h"

namespace tools {

using exec::LONG;
using exec::ULONG;

// A question a worker put, as the harness took it.
struct SeenRequest {
    LONG code = 0;
    core::TaskArg argument1 = 0, argument2 = 0, argument3 = 0;
    core::BigSize positionA, positionB;  // the stream positions the request carries
    std::string text;   // argument 1 as a text, for the requests that carry a name
    LONG answer = 0;    // what the harness sent back
};

// The answers: request number -> TaskAnswer code (20 quits the job). A
// request that neither the hook nor the table answers is a failure, and the
// job is quit.
struct RunScript {
    std::map<LONG, LONG> answers;
    std::function<std::optional<LONG>(const SeenRequest&)> answer;  // asked first
};

// Sends a message from the stack and waits for exactly it to come back.
void send_and_wait(exec::MsgPort* to, LONG command);

struct HarnessPorts {
    const RunScript& script;
    std::function<void(const core::TaskMessage&)> observe;  // each notification, before it is replied

    std::vector<SeenRequest> requests;
    std::vector<LONG> notifications;
    std::vector<std::string> failures;
    bool finished = false;    // notification 8
    bool unfinished = false;  // notification 21

    explicit HarnessPorts(const RunScript& given) : script(given) {}
    HarnessPorts(const HarnessPorts&) = delete;
    HarnessPorts& operator=(const HarnessPorts&) = delete;
    ~HarnessPorts();

    // Makes the two ports in place of the main process's (and a server when
    // none runs). False, with a failure noted, when something is missing.
    bool open();
    // Sends `command` with a value to a worker; the harness frees it when it comes back.
    void send(exec::MsgPort* to, LONG command, core::TaskArg value, ULONG sequence);
    // One round over both ports.
    void serve();
    // Serves until `done` holds, or the job has ended (8 or 21).
    void serve_until(const std::function<bool()>& done);
    bool ended() const { return finished || unfinished; }
    // Pauses and then stops the workers, serving their last messages.
    void stop_workers(std::initializer_list<core::Worker> workers);

private:
    exec::MsgPort* savedRequestPort_ = nullptr;
    exec::MsgPort* savedNotificationPort_ = nullptr;
    bool opened_ = false;
    bool ownServer_ = false;
    exec::BYTE doneSignal_ = -1;
    std::set<core::TaskMessage*> sent_;  // answers and commands not yet back

    LONG answer_for(const SeenRequest& seen);
    void take_request(exec::Message* raw);
    void take_notification(exec::Message* raw);
    ULONG wait_mask() const;
};

}  // namespace tools
