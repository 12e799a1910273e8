// The one fake main process of the worker tests and the whole-run tests: the
// run control's own message side (the run ports, and a server when none
// runs) with a script of answers, every wait bounded by a watchdog, the
// workers stopped while the ports are served, and the blocking loops that
// drive a whole backup or restore run to its end.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <initializer_list>
#include <mutex>
#include <thread>
#include <vector>

#include "core/server.h"
#include "platform/exec/types.h"
#include "core/task_message.h"
#include "operation/backup_run.h"
#include "operation/restore_run.h"
#include "operation/run_messages.h"

namespace test_support {

using namespace std::chrono_literals;
using exec::LONG;
using exec::ULONG;

// Wakes the task that made it, with a signal of its own, when a wait takes
// too long. The task waits on mask() beside its ports.
class Watchdog {
public:
    explicit Watchdog(std::chrono::seconds limit);
    ~Watchdog();
    Watchdog(const Watchdog&) = delete;
    Watchdog& operator=(const Watchdog&) = delete;
    ULONG mask() const { return signal_ >= 0 ? ULONG{1} << signal_ : 0; }
    std::atomic<bool> fired{false};

private:
    exec::Task* task_;
    exec::BYTE signal_;
    std::mutex mutex_;
    std::condition_variable done_;
    bool over_ = false;
    std::thread thread_;
};

// The fields are the run control's (requests, notifications, failures,
// finished, unfinished, script, observe).
struct FakeMain : operation::RunMessages {
    explicit FakeMain(operation::RunScript given = {}) { script = std::move(given); }
    FakeMain(const FakeMain&) = delete;
    FakeMain& operator=(const FakeMain&) = delete;
    ~FakeMain();  // releases what it holds and closes the run

    // The run ports and a server. False, with a failure noted, when missing.
    bool open();
    // A command to the worker's published port, freed when it comes back.
    void send(core::Worker worker, LONG command, core::TaskArg value = 0);
    // A command from the stack, awaited (the start of a job).
    void send_and_wait(core::Worker worker, LONG command);
    // One pass: takes every message waiting on the two ports; never waits.
    void serve();
    // Serves both ports until `done` holds or the job has ended (JobFinished or
    // JobUnfinished). False when the watchdog fired first (a failure is noted).
    bool serve_until(const std::function<bool()>& done, std::chrono::seconds limit = 60s);
    bool ended() const { return finished || unfinished; }
    // Pauses the workers, then stops them in this order, serving their last messages.
    void stop_workers(std::initializer_list<core::Worker> workers);

    // A slow user interface: a notification for which this says true is
    // taken but not replied; it waits in `held` until release_held.
    std::function<bool(const core::TaskMessage&)> hold;
    std::vector<core::TaskMessage*> held;
    void release_held();

private:
    bool opened_ = false;
};

// Whole runs through the run control, served with a watchdog that aborts a
// run that does not end.
operation::BackupReport run_backup(const operation::BackupRunOptions& options);
operation::RestoreReport run_restore(const operation::RestoreRunOptions& options);
// The same for a run already started.
operation::BackupReport serve_backup_to_end();
operation::RestoreReport serve_restore_to_end();

}  // namespace test_support
