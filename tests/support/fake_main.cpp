/*
 * Plays the run control's message side on the test's own thread. FakeMain::serve() empties the two
 * run ports without sleeping; the loops around it sleep in exec::Wait on the run's signals plus
 * one signal of a Watchdog, whose thread raises it when the time is up. Each loop therefore
 * serves, asks whether it is finished, looks at the watchdog and only then waits. The helpers for
 * whole runs use the same pattern with the run control's own serve, ended and abort functions.
 */
#include "tests/support/fake_main.h"

#include <gtest/gtest.h>

#include "engine/run_state.h"
#include "platform/exec/ports.h"
#include "platform/exec/tasks.h"

namespace test_support {

namespace {

using core::code_of;

// Serves a whole run until it has ended; when the watchdog fires, the test
// fails and the run is aborted.
void serve_run(void (*serve)(), bool (*ended)(), void (*abort)(), const char* what)
{
    Watchdog watchdog(120s);
    bool aborted = false;
    for (;;) {
        serve();
        if (ended())
            return;
        // The abort is asked for once; the loop then keeps serving until the run reports its end,
        // and goes round at once so that what abort() set going is served before the next sleep.
        if (watchdog.fired && !aborted) {
            ADD_FAILURE() << "the " << what << " did not end in time";
            aborted = true;
            abort();
            continue;
        }
        exec::Wait(operation::run_wait_mask() | watchdog.mask());
    }
}

}  // namespace

// The thread starts in the initializer list, so thread_ has to stay the last member: the mutex,
// the condition and over_ must exist before it runs.
Watchdog::Watchdog(std::chrono::seconds limit)
    : task_(exec::FindTask(nullptr)), signal_(exec::AllocSignal(-1)), thread_([this, limit] {
          std::unique_lock lock(mutex_);
          // wait_for gives false only when the limit passed with over_ still false. fired is set
          // before the signal, so the woken task finds it true.
          if (!done_.wait_for(lock, limit, [this] { return over_; })) {
              fired = true;
              exec::Signal(task_, mask());
          }
      })
{
}

Watchdog::~Watchdog()
{
    {
        // Setting over_ under the mutex keeps the thread from missing it between its check and its
        // sleep. The signal is freed after the join, as the thread may still be raising it.
        std::lock_guard lock(mutex_);
        over_ = true;
    }
    done_.notify_all();
    thread_.join();
    if (signal_ >= 0)
        exec::FreeSignal(signal_);
}

FakeMain::~FakeMain()
{
    release_held();
    if (opened_)
        operation::close_run(*this);
}

bool FakeMain::open()
{
    // Set before the attempt, so the destructor closes the run even when opening it failed.
    opened_ = true;
    return operation::open_run(*this);
}

void FakeMain::send(core::Worker worker, LONG command, core::TaskArg value)
{
    operation::send_command(*this, engine::WorkerCommandPort[code_of(worker)], command, value);
}

void FakeMain::send_and_wait(core::Worker worker, LONG command)
{
    operation::send_command_and_wait(engine::WorkerCommandPort[code_of(worker)], command);
}

void FakeMain::release_held()
{
    for (core::TaskMessage* message : held)
        exec::ReplyMsg(&message->tm_Message);
    held.clear();
}

void FakeMain::serve()
{
    for (;;) {
        bool took = false;
        if (exec::Message* request = exec::GetMsg(engine::RequestPort)) {
            took = true;
            operation::take_request(*this, request);
        }
        if (exec::Message* raw = exec::GetMsg(engine::NotificationPort)) {
            took = true;
            core::TaskMessage* message = core::as_task_message(raw);
            // Decided before the message is passed on, because take_notification must be told
            // whether to reply. Replies coming back to us are never held.
            const bool keep = raw->mn_Node.ln_Type != exec::NT_REPLYMSG && hold && hold(*message);
            operation::take_notification(*this, raw, !keep);
            if (keep)
                held.push_back(message);
        }
        // Serving one message can bring another, so the loop ends only after a pass that found
        // both ports empty.
        if (!took)
            return;
    }
}

bool FakeMain::serve_until(const std::function<bool()>& done, std::chrono::seconds limit)
{
    Watchdog watchdog(limit);
    for (;;) {
        serve();
        // The end of the job also counts as success here, even if done() never held; a caller that
        // needs to know must check for itself.
        if (ended() || done())
            break;
        if (watchdog.fired) {
            failures.push_back("the run did not end in time");
            release_held();
            return false;
        }
        exec::Wait(operation::run_wait_mask() | watchdog.mask());
    }
    release_held();
    return true;
}

void FakeMain::stop_workers(std::initializer_list<core::Worker> workers)
{
    for (const core::Worker worker : workers)
        send(worker, code_of(core::TaskCommand::Pause));
    operation::begin_stop(*this, workers);
    Watchdog watchdog(60s);
    while (operation::stopping(*this)) {
        serve();
        // Asked again because serve() may just have taken the last message, and the wait would
        // then have nothing left to wake it but the watchdog.
        if (!operation::stopping(*this))
            break;
        // exchange clears the flag, so the failure is added once and the loop goes on serving.
        if (watchdog.fired.exchange(false))
            ADD_FAILURE() << "the workers did not end in time";
        exec::Wait(operation::run_wait_mask() | watchdog.mask());
    }
    serve();
    release_held();
}

operation::BackupReport run_backup(const operation::BackupRunOptions& options)
{
    operation::start_backup(options);
    return serve_backup_to_end();
}

operation::RestoreReport run_restore(const operation::RestoreRunOptions& options)
{
    operation::start_restore(options);
    return serve_restore_to_end();
}

operation::BackupReport serve_backup_to_end()
{
    serve_run(operation::serve_backup, operation::backup_ended, operation::AbortBackup, "backup");
    return operation::take_backup_report();
}

operation::RestoreReport serve_restore_to_end()
{
    serve_run(operation::serve_restore, operation::restore_ended, operation::AbortRestore, "restore");
    return operation::take_restore_report();
}

}  // namespace test_support
