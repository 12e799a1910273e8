// The headless run harness: plays the main process of a backup without
// windows. It prepares the JobHeader, makes the rings, has the server start the
// Sender, the Packer when compressing or encrypting, and the Receiver (or a
// test's stand-in for it), sends the start
// commands, answers every request from a script and collects the
// notifications until the job has finished or ended unfinished. Test code and
// the command-line tool's core; the program's run control replaces it.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "core/bigsize.h"
#include "core/indexed_list.h"
#include "core/settings_values.h"
#include "core/task_message.h"
#include "selection/job_header.h"
#include "tools/harness_ports.h"

namespace tools {

using exec::LONG;
using exec::ULONG;

struct RunOptions {
    core::IndexedList* volumes = nullptr;    // the backup's list, its entries opened and selected
    selection::BackupJob* job = nullptr;
    ULONG ringBuffers = 64;                  // 10,240-byte buffers in each ring
    bool fakeReceiver = false;               // TheFakeReceiver below in place of the Receiver
    // Compression and encryption: with a mode other than None, or a password,
    // the Packer runs between the Sender and the Receiver (two rings). The
    // mode goes into the settings for the run; the password (at most 10
    // characters) into the run's password buffer, which is wiped afterwards.
    core::CompressionMode compression = core::CompressionMode::None;
    std::string password;
    bool encrypt = false;                    // EncryptBackup: the data part too
    RunScript script;
    std::function<void(const core::TaskMessage&)> onNotification;  // each one, before it is replied
};

struct RunReport {
    bool started = false;      // both workers ran and took the start command
    bool finished = false;     // notification 8
    bool unfinished = false;   // notification 21
    std::vector<SeenRequest> requests;
    std::vector<LONG> notifications;      // codes in arrival order
    ULONG progressMessages = 0;
    ULONG files = 0;                      // the Sender's last counts and position
    ULONG directories = 0;
    core::BigSize position;
    std::vector<std::string> failures;    // unexpected requests and set-up faults
    bool packed = false;                  // the Packer ran
    core::BigSize packerInput, packerOutput;  // the Packer's last counters (notification 5)
};

// Adds the DOS path (a directory) to the list as a path entry, scans it and
// selects all of it, or only the file of that name directly in it. "" when
// done, else what failed.
std::string add_selected_path(core::IndexedList* list, const std::string& path, const std::string& onlyFile = {});

// Runs one backup to its end. Blocks; serves the main process's ports itself.
RunReport run_backup(const RunOptions& options);

// The stand-in for the Receiver in tests: it drains the ring into memory,
// answers 24 with 25 and 91 with 92, asks for repositions where told, and
// reports 8 after 7 and an empty ring. When a Packer runs, 25 and 29 go to it
// and the Packer sets the break's positions. Configure before run_backup;
// read after.
struct FakeReceiver {
    // When this many stream bytes have arrived, ask for the stream again from `to`.
    struct Reposition {
        std::uint64_t at = 0;
        std::uint64_t to = 0;
    };
    std::vector<Reposition> repositions;
    bool actAsPacker = false;  // takes the Packer's port too, for 91

    std::vector<std::uint8_t> stream;       // what arrived, with repositions applied
    // "24@n" and "7@n" when carried out (the ring drained), "29@n>m" when
    // asked, "91+i-d@n" when taken; n = stream bytes arrived by then.
    std::vector<std::string> events;
};
extern FakeReceiver TheFakeReceiver;
void fake_receiver_task();

}  // namespace tools
