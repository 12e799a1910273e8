// The headless restore harness: plays the main process of a restore or a
// compare from backup files. It has the Reader read the backup's directory,
// gives every entry a destination, selects everything, runs the Reader (the
// Unpacker when the backup is packed) and the Writer, answers every request
// from a script and collects the Writer's counts.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "core/bigsize.h"
#include "core/task_message.h"
#include "tools/harness_ports.h"

namespace tools {

struct RestoreOptions {
    std::string backupFile;         // the first file of the set (a host path or a DOS path)
    std::string destination;        // host directory: entry NAME goes to destination/NAME
    bool compare = false;           // compare with destination/NAME instead of restoring
    int policy = -1;                // RestorePolicy 0-5; -1 leaves the settings' value
    std::string password;           // for an encrypted backup; wiped after the run
    ULONG ringBuffers = 64;
    RunScript script;
    std::function<void(const core::TaskMessage&)> onNotification;
    // Called after the directory is read and the destinations are set, before
    // the read pass: a test may change the selection. Empty text: go on.
    std::function<std::string()> beforePass;
};

// The Writer's result counters (notification 59).
struct WriterCounts {
    ULONG entries = 0, directories = 0, restoredOrEqual = 0, differentContents = 0, unreadable = 0,
          notWrittenOrMissing = 0, newer = 0, differentHeaders = 0, linksFailed = 0;
    core::BigSize consumed;
};

// A selected file of the backup after the run, by its path inside the entry.
struct RestoredFile {
    std::string path;       // ENTRY/dir/.../name
    exec::UWORD status = 0;  // FileStatusBits
};

struct RestoreReport {
    bool catalogRead = false;  // notification 57
    bool finished = false;     // notification 8
    bool unfinished = false;   // notification 21
    WriterCounts counts;
    std::vector<std::string> entries;   // the backup's entries and where they went
    std::vector<RestoredFile> files;    // every selected file, in tree order
    std::vector<SeenRequest> requests;
    std::vector<LONG> notifications;
    std::vector<std::string> failures;
};

RestoreReport run_restore(const RestoreOptions& options);

}  // namespace tools
