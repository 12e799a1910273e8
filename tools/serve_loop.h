// The tools' blocking serve loop: it drives the run control's steps, waiting
// on the run ports between them, until the run has ended.
#pragma once

#include "operation/backup_run.h"
#include "operation/restore_run.h"

namespace tools {

operation::BackupReport run_backup_to_end(const operation::BackupRunOptions& options);
operation::RestoreReport run_restore_to_end(const operation::RestoreRunOptions& options);

}  // namespace tools
