// The StatusRecord: the 1,068-byte answer to a control client's status
// command, big-endian, filled by whichever operation window is up and
// written here at its fixed offsets. Layout: docs/formats/status_record.md.
//   A field the state does not use stays zero; texts are cut to their
//   limits and terminated, the rest of their field zero.
#pragma once

#include <array>
#include <cstddef>
#include <string>

#include "core/bigsize.h"
#include "platform/dos/date_stamp.h"
#include "platform/exec/big_endian.h"
#include "platform/exec/types.h"

namespace core {

using exec::UBYTE;
using exec::ULONG;
using exec::UWORD;

constexpr std::size_t kStatusRecordSize = 1068;
constexpr ULONG kStatusRecordMagic = 0xF18AB128;

enum class StatusState : ULONG {
    Idle = 0,
    BackupSelection = 1,
    RestoreSelection = 2,
    CompareSelection = 3,
    BackupRunning = 4,
    BackupFinished = 5,
    ReadingDirectory = 6,
    RestoreRunning = 7,
    RestoreFinished = 8,
    CompareRunning = 9,
    CompareFinished = 10,
};

namespace status_offset {
constexpr std::size_t kMagic = 0, kLength = 4, kState = 8, kMedium = 12, kTitle = 16, kDate = 76, kRandom = 88,
                      kStreamSize = 92, kFiles = 100, kDirectories = 104, kVolumes = 108, kCurrentFile = 112,
                      kCurrentDirectory = 147, kFilesDone = 548, kDirectoriesDone = 552, kBytesRead = 556,
                      kBytesWritten = 564, kFreeSpace = 572, kCapacity = 580, kMediumFile = 588, kTapeStatus = 988,
                      kBlocksWritten = 990, kMediumNumber = 994, kDriveStates = 998, kDriveTracks = 1002,
                      kDriveBytes = 1006, kDisksDone = 1022, kResultCounters = 1024, kPackerIn = 1052,
                      kPackerOut = 1060;
}  // namespace status_offset

// Field widths and the characters a text keeps (its terminator and zeros fill the rest).
constexpr std::size_t kStatusTitleField = 60, kStatusTitleChars = 58;
constexpr std::size_t kStatusFileField = 35, kStatusFileChars = 24;
constexpr std::size_t kStatusDirectoryField = 401, kStatusDirectoryChars = 399;
constexpr std::size_t kStatusMediumFileField = 400, kStatusMediumFileChars = 399;
constexpr std::size_t kStatusResultCounters = 7;

struct StatusRecord {
    StatusState state = StatusState::Idle;
    ULONG medium = 0;             // 0 floppy disks, 1 backup file, 2 tape or removable medium
    std::string title;            // the JobHeader's
    struct dos::DateStamp date;   // the backup's
    ULONG random = 0;             // the backup's random id
    BigSize streamSize;           // expected size of the data stream
    ULONG files = 0, directories = 0, volumes = 0;  // selected
    std::string currentFile;
    std::string currentDirectory;
    ULONG filesDone = 0, directoriesDone = 0;
    BigSize bytesRead, bytesWritten;
    BigSize freeSpace, capacity;  // backup file, tape, removable medium
    std::string mediumFile;       // the backup file being written
    UBYTE tapeStatus = 0;         // tape or removable medium
    ULONG blocksWritten = 0;
    ULONG mediumNumber = 0;       // tape or medium number
    std::array<UBYTE, 4> driveStates{};  // floppy drives 0 to 3
    std::array<UBYTE, 4> driveTracks{};
    std::array<ULONG, 4> driveBytes{};   // bytes on the disk in each drive
    UWORD disksDone = 0;
    std::array<ULONG, kStatusResultCounters> resultCounters{};  // a restore's or compare's
    BigSize packerIn, packerOut;
};

// All 1,068 bytes at the cursor, the header (magic, length, state) first.
void EncodeStatusRecord(exec::BeWriter& out, const StatusRecord& record);

}  // namespace core
