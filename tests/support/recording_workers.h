// Stand-ins for any of the six workers that only write down what they are
// sent ("Receiver Start", "Sender Pause", "Reader Quit", "Reader ended"), so
// that a run control's order and decisions can be read off one log. A hook
// runs in the worker on every command; from it the worker may send a
// notification of its own, which it waits for before it ends.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "core/server.h"
#include "core/task_message.h"
#include "platform/exec/tasks.h"

namespace test_support {

// The entry for a worker slot.
exec::ProcessEntry recording_worker(core::Worker worker);

// Runs in the worker after it has replied a command (not the quit).
extern std::function<void(core::Worker self, exec::LONG command)> OnRecordedCommand;
// From OnRecordedCommand: a notification of the calling worker's own.
void recorded_notify(exec::LONG code);
// From OnRecordedCommand: a question of the calling worker's own; its answer
// arrives as a command ("Writer 79").
void recorded_request(exec::LONG code);
// The same with every field of `payload` (a ReceiverState with its status, say).
void recorded_notify_message(const core::TaskMessage& payload);

std::vector<std::string> recorded();  // the log so far
void clear_recorded();

}  // namespace test_support
