/*
 * Blocks until a backup or restore has ended by alternating a serve step with a wait on the run's
 * signals; the end is tested between the two, since an ended run may never signal again.
 */
#include "tools/serve_loop.h"

#include "operation/run_messages.h"
#include "platform/exec/tasks.h"

namespace tools {

operation::BackupReport run_backup_to_end(const operation::BackupRunOptions& options)
{
    operation::start_backup(options);
    for (;;) {
        operation::serve_backup();
        if (operation::backup_ended())
            return operation::take_backup_report();
        exec::Wait(operation::run_wait_mask());
    }
}

operation::RestoreReport run_restore_to_end(const operation::RestoreRunOptions& options)
{
    operation::start_restore(options);
    for (;;) {
        operation::serve_restore();
        if (operation::restore_ended())
            return operation::take_restore_report();
        exec::Wait(operation::run_wait_mask());
    }
}

}  // namespace tools
