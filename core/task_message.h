// Task messages: the one message shape between the main process, the server
// and the six workers, the five code tables, the pump state every worker
// keeps, the arms every worker's pump shares, and the Reader's pump with
// which it serves its port between the steps of its job.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

#include "core/bigsize.h"
#include "core/timer_request.h"
#include "platform/exec/ports.h"

namespace core {

using exec::LONG;
using exec::ULONG;
using TaskArg = std::intptr_t;  // a number, or a pointer into the sender's memory

constexpr std::size_t kTaskPayloadSize = 68;

struct TaskMessage {
    exec::Message tm_Message;   // mn_Length is always sizeof(TaskMessage)
    LONG command = 0;           // a code from one of the tables below
    TaskArg argument1 = 0;
    TaskArg argument2 = 0;
    TaskArg argument3 = 0;
    BigSize positionA{};        // a stream position (request position, reposition target)
    BigSize positionB{};        // a second position or a length
    ULONG sequence = 0;         // ties an answer to its request; 0 ties nothing
    alignas(8) unsigned char payload[kTaskPayloadSize]{};  // notification fields, by the sender's record
};

inline TaskMessage* as_task_message(exec::Message* message) { return reinterpret_cast<TaskMessage*>(message); }

enum class ServerCommand : LONG {
    Quit = 1,
    WorkerStarted = 2,
    StartWorker = 124,
    StopWorker = 125,
    WorkerEnded = 126,
};

enum class TaskCommand : LONG {
    Quit = 1,
    Start = 3,
    EndOfData = 7,
    Abort = 20,
    Pause = 22,
    Resume = 23,
    SectionBreak = 24,
    Continue = 25,
    Reposition = 29,
    RepositionDone = 30,
    StreamBreak = 32,
    ReadCatalog = 53,
    EntryDone = 65,
    Password = 67,
    SizeCorrection = 91,
    SizeCorrectionDone = 92,
    ReleaseDrives = 100,
    DrivesReleased = 101,
    RetakeDrives = 102,
};

enum class TaskAnswer : LONG {
    First = 12,           // Retry, Use, Continue, Yes, Resume; argument 1 may carry a number
    Cancel = 13,
    Second = 14,          // Next drive, Other disk, Change path, Change tape
    NoUsableChoice = 15,  // the requester could not be shown
    Quit = 20,            // quit the operation (answer to the cancel question)
    Third = 31,           // Skip track and the like
    Rebuild = 58,
    SkipDisk = 63,
    Password = 67,
    SkipFile = 71,
    Overwrite = 79,
    Ignore = 87,
    ScanTape = 104,
};

enum class TaskNotification : LONG {
    SenderProgress = 4,
    PackerCounters = 5,
    ReceiverState = 6,
    JobFinished = 8,
    RequestWithdrawn = 11,
    JobUnfinished = 21,
    ReaderState = 51,
    JobHeaderRead = 56,
    CatalogRead = 57,
    WriterProgress = 59,
};

enum class TaskRequest : LONG {
    DiskWriteProtected = 9,
    InsertDisk = 10,
    DiskOfOtherSet = 16,
    DiskOfThisSetInDrive = 17,
    DiskDosFormatted = 18,
    CancelQuestion = 19,
    InsertDiskForDirectory = 26,
    VerifyError = 27,
    ReadWriteError = 28,
    FileCannotBeOpened = 33,
    FileReadError = 34,
    FileSizeMismatch = 35,
    SenderGaveUp = 36,
    XpkNotLoaded = 37,
    PackerError = 38,
    PackerControlOverflow = 39,
    PackerGaveUp = 40,
    ReceiverGaveUp = 41,
    NoValidFileName = 42,
    PathWithoutDevice = 43,
    CannotLockDevice = 44,
    NoDeviceInformation = 45,
    DeviceFull = 46,
    FileExists = 47,
    CannotOpenForWriting = 48,
    ChooseFirstFileForDirectory = 49,
    FileWriteError = 50,
    WrongDiskOfSet = 52,
    ReaderGaveUp = 54,
    StructureInvalid = 55,
    UnpackerError = 60,
    UnpackerGaveUp = 61,
    WriterGaveUp = 62,
    ReaderInternalError = 64,
    PasswordNeeded = 66,
    UnpackerInternalError = 68,
    WriterInternalError = 69,
    WrongPassword = 70,
    RestoreWriteError = 72,
    RestoreProtectionError = 73,
    RestoreFileExists = 74,
    RestoreRenameError = 75,
    RestoreCreateFileError = 76,
    RestoreCreateDirectoryError = 77,
    ReinsertDisk = 78,
    BackupFileNotFound = 80,
    AnotherFileNeeded = 81,
    BackupFileReadError = 82,
    CannotRestoreVersion = 83,
    ScsiError = 84,
    InsertTape = 85,
    NoRequester = 86,
    TapeIndexNeeded = 88,
    TapeIndexWriteError = 89,
    TapeCatalogReadError = 90,
    FileIncomplete = 93,
    UnexpectedEndOfTape = 94,
    BackupFoundOnTape = 95,
    TapeFull = 96,
    SelectedBackupNotFound = 97,
    TapeAlreadyInSet = 99,
    TapeEmpty = 103,
    LastBackupIncomplete = 105,
    NoMediumDeviceInformation = 107,
    UnknownDataOnMedium = 108,
    OtherMediumOfSetInserted = 109,
    MediumReadWriteError = 110,
    InsertMedium = 111,
    InsertMediumForDirectory = 112,
    OtherMediumOfSetInsertedAgain = 113,
    MediumOfOtherSet = 114,
    WrongMediumForReading = 115,
    DeviceReadError = 116,
    PartitionNotFound = 117,
    OverwritePartition = 118,
    DeviceWriteError = 119,
    VideoLibraryError = 120,
    VideoPartitionsOverwritten = 121,
    FileSizeLimit = 122,
    FileNumberOfSet = 123,
};

// Whether the request's argument 1 points to a text of the asking worker (a
// file, drawer, device, partition or project name, a command name or an
// internal error's text), which stays in place until the answer comes.
constexpr bool request_carries_text(TaskRequest code)
{
    switch (code) {
    case TaskRequest::FileCannotBeOpened:
    case TaskRequest::FileReadError:
    case TaskRequest::FileSizeMismatch:
    case TaskRequest::CannotLockDevice:
    case TaskRequest::NoDeviceInformation:
    case TaskRequest::DeviceFull:
    case TaskRequest::FileExists:
    case TaskRequest::CannotOpenForWriting:
    case TaskRequest::FileWriteError:
    case TaskRequest::ReaderInternalError:
    case TaskRequest::UnpackerInternalError:
    case TaskRequest::WriterInternalError:
    case TaskRequest::RestoreWriteError:
    case TaskRequest::RestoreProtectionError:
    case TaskRequest::RestoreFileExists:
    case TaskRequest::RestoreRenameError:
    case TaskRequest::RestoreCreateFileError:
    case TaskRequest::RestoreCreateDirectoryError:
    case TaskRequest::BackupFileNotFound:
    case TaskRequest::BackupFileReadError:
    case TaskRequest::ScsiError:
    case TaskRequest::FileIncomplete:
    case TaskRequest::DeviceReadError:
    case TaskRequest::PartitionNotFound:
    case TaskRequest::OverwritePartition:
    case TaskRequest::DeviceWriteError:
    case TaskRequest::VideoLibraryError:
    case TaskRequest::VideoPartitionsOverwritten:
    case TaskRequest::FileSizeLimit:
    case TaskRequest::FileNumberOfSet:
        return true;
    default:
        return false;
    }
}

template <typename Code>
constexpr LONG code_of(Code code)
{
    return static_cast<LONG>(code);
}

// What PumpTaskPort and SendTaskRequest return. These are not TaskAnswer
// numbers: Ignore is 15 here, where TaskAnswer 15 means "no usable choice".
enum class PumpResult : LONG {
    OutOfMemory = -3,
    Stop = -2,
    Quit = -1,
    Empty = 0,
    MediumChanged = 1,
    First = 2,
    Cancel = 3,
    Second = 4,
    Third = 8,
    StreamBreak = 9,  // a skip (command StreamBreak) arrived while an answer was awaited
    SkipDisk = 10,
    Rebuild = 12,
    SkipFile = 13,   // the Writer's pump
    Overwrite = 14,  // the Writer's pump
    Ignore = 15,
    ScanTape = 18,
};

// What a worker's pump returns for a TaskAnswer it takes; an answer that
// is not in its table is replied without effect.
struct PumpAnswer {
    TaskAnswer answer;
    LONG result;  // a PumpResult, or a number of the worker's own
};

// The Reader's answers, which PumpTaskPort takes. NoUsableChoice comes when
// no requester could be shown: nobody can answer, so it stands for Cancel.
inline constexpr PumpAnswer kPumpTaskPortAnswers[] = {
    {TaskAnswer::First, code_of(PumpResult::First)},
    {TaskAnswer::Password, code_of(PumpResult::First)},
    {TaskAnswer::Cancel, code_of(PumpResult::Cancel)},
    {TaskAnswer::NoUsableChoice, code_of(PumpResult::Cancel)},
    {TaskAnswer::Second, code_of(PumpResult::Second)},
    {TaskAnswer::Third, code_of(PumpResult::Third)},
    {TaskAnswer::SkipDisk, code_of(PumpResult::SkipDisk)},
    {TaskAnswer::Rebuild, code_of(PumpResult::Rebuild)},
    {TaskAnswer::Ignore, code_of(PumpResult::Ignore)},
    {TaskAnswer::ScanTape, code_of(PumpResult::ScanTape)},
};

enum class PumpMedium { None, Floppy, Tape, Removable, Files };

struct PumpState;

// What the pump asks of the medium code. Null entries do nothing.
struct PumpMediumHooks {
    bool (*poll_floppies)(PumpState& state, BigSize* position) = nullptr;  // true: a disk changed
    bool (*unit_ready)(PumpState& state) = nullptr;          // tape or removable medium ready now
    void (*report_medium_state)(PumpState& state) = nullptr; // the Reader's ReaderState
    void (*motor_off)(PumpState& state) = nullptr;           // the current floppy's motor
    void (*release_drives)(PumpState& state) = nullptr;      // un-inhibit the chosen floppies
    void (*retake_drives)(PumpState& state) = nullptr;       // inhibit them again
};

constexpr std::size_t kPasswordSize = 11;  // at most 10 characters and a zero
constexpr ULONG kMaxOutstanding = 50;

// A worker's pump state, the same record for every worker: cleared when the
// worker starts.
struct PumpState {
    exec::MsgPort* port = nullptr;               // the worker's own port
    exec::MsgPort* requestPort = nullptr;        // the main process's request port
    exec::MsgPort* notificationPort = nullptr;   // the main process's notification port
    PumpMedium medium = PumpMedium::None;
    PumpMediumHooks hooks;
    bool noAutomaticTapeDetection = false;       // the streamer option
    bool readingCatalog = false;                 // no cancel question meanwhile
    OperationClock* clock = nullptr;             // the operation's clock, or null
    const char* mainPassword = nullptr;          // the main process's buffer, kPasswordSize bytes

    bool paused = false;
    bool drivesReleased = false;
    ULONG outstanding = 0;                       // own messages not yet back
    TaskMessage* keptQuit = nullptr;             // replied by the worker when it has cleaned up
    TaskArg lastCommandValue = 0;
    TaskArg lastAnswerValue = 0;
    bool entryDone = false;                      // EntryDone arrived
    bool waitingForMedium = false;
    bool unitReady = false;                      // last known ready state
    timerequest* timer = nullptr;                // the one-second poll
    char password[kPasswordSize]{};              // the worker's own copy
    ULONG nextSequence = 0;
    ULONG awaitedSequence = 0;                   // the request an answer must match, 0 none
    ULONG droppedAnswers = 0;                    // stale answers dropped
};

// Clears the state for a new job on the given ports.
void InitPumpState(PumpState& state, exec::MsgPort* port, exec::MsgPort* requestPort, exec::MsgPort* notificationPort);
// Stops the poll timer and waits for the worker's outstanding messages.
void DrainPumpState(PumpState& state);

// The arms every worker's pump shares, for a message that its own arms leave:
// Quit is kept for the worker's last reply (-1) and Abort is replied (-2),
// both ending a pause; Pause and Resume set and clear the pause; an answer
// of `answers` gives its result, its argument 1 kept as the last answer
// value; StreamBreak gives `streamBreak` unless that is 0. Everything but
// the quit is replied, as a synchronous sender may wait for it. 0: nothing
// to report, the pump goes on.
LONG take_common_message(PumpState& state, TaskMessage* message, std::span<const PumpAnswer> answers,
                         LONG streamBreak = 0);
// An answer of `answers` whose sequence ties it to a request that is no
// longer open (withdrawn, or an earlier one) must not be taken for the answer
// to what is asked now: it is replied and counted. True when it was one.
bool drop_stale_answer(PumpState& state, TaskMessage* message, std::span<const PumpAnswer> answers);

// The Reader's pump: its own arms (the password, Ignore, Pause, EntryDone,
// the drives, the timer) and the common ones with kPumpTaskPortAnswers.
// Blocks while paused, while the drives are released and while more than
// kMaxOutstanding messages are out.
PumpResult PumpTaskPort(PumpState& state, BigSize* position);

PumpResult SendTaskRequest(PumpState& state, TaskRequest code, TaskArg argument1, TaskArg argument2, TaskArg argument3,
                           bool waitForMedium, BigSize* pumpPosition, const BigSize* positionA,
                           const BigSize* positionB);

// A cleared TaskMessage from AllocVec with its length set; null when out of memory.
TaskMessage* AllocTaskMessage(exec::MsgPort* replyPort);
void FreeTaskMessage(TaskMessage* message);

}  // namespace core
