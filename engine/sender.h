// The Sender, worker 4 ("Brisolk Sender"): walks the selected volumes of the
// job twice (listing, then data with every file read from disk), then, after
// the section break, the JobHeader and the listing again with their final
// positions, and writes that BackupStream into the first ring. It corrects
// sizes that changed since the scan, asks the user through the request port
// when a file cannot be opened or read, and regenerates the stream from an
// earlier position when the medium side asks for it.
//
//   run control --Start--> Sender --ring--> Packer or Receiver
//       ^ Continue, Reposition, SizeCorrectionDone  | SectionBreak, EndOfData,
//                                                   | RepositionDone, SizeCorrection
#pragma once

#include <functional>
#include <string_view>

#include "core/bigsize.h"
#include "core/buffer_ring.h"
#include "core/task_message.h"
#include "engine/run_state.h"
#include "platform/dos/files.h"
#include "selection/job_header.h"
#include "selection/tree_nodes.h"
#include "selection/volume_entry.h"

namespace engine {

using core::BigSize;
using exec::BPTR;
using exec::LONG;
using exec::ULONG;
using exec::UWORD;

constexpr ULONG kSenderReadSize = 20480;  // bytes per Read of a file

// Job results beside 0, -1 quit, -2 abort and -3 out of memory.
constexpr LONG kSenderNoPipeline = -4;      // started without a ring, a job or a next stage
constexpr LONG kSenderImageRefused = -5;    // video projects are not streamed yet; a block the image does not have

// Set by the Packer when it starts; the rest of the Sender's run state is in
// engine/run_state.h.
extern bool PackingOn;                // the Packer compresses: files may get the pack mark; cleared without a Packer

// SenderProgress, the payload of TaskNotification 4. The texts are copies
// inside the message, valid until it is replied.
struct SenderProgress {
    const char* file = nullptr;   // the current file's name, when fileValid
    const char* path = nullptr;   // the current directory's path, when pathValid
    UWORD fileValid = 0;
    UWORD pathValid = 0;
    ULONG files = 0;              // files sent so far
    ULONG directories = 0;        // directories sent so far
    BigSize position;             // current input position
};
const SenderProgress& sender_progress_of(const core::TaskMessage& message);

void SenderTask();
// One pass over the own port: 0, 2 (answer First), 3 (Cancel or NoUsableChoice), 9 (command StreamBreak),
// 15 (Ignore), -1 quit, -2 abort.
LONG SenderCheckMessages();
// Appends bytes to the stream; bytes before the restart position are only
// counted. 0, or the pump's negative result. Blocks while the ring is full.
LONG SenderPutData(const void* data, ULONG length, BigSize* position);
LONG SenderDoWork();
LONG SendDirectoryTree(selection::DirNode* dir, const char* path, BigSize* position, bool dataPass, bool setPositions,
                       ULONG* dirCount, ULONG* fileCount);
// A partition image in place of SendDirectoryTree: the root, the bitmap item
// (-501, the bitmap blocks as read) and the data item (-502, each saved block
// behind its u32 number). A partition that cannot be switched off, analysed
// or opened gives an empty data item; the backup goes on.
LONG SendPartitionImage(selection::VolumeEntry* entry, BigSize* position, bool dataPass, bool setPositions,
                        ULONG* dirCount, ULONG* fileCount);
// Block n of the image's partition through the window cache; 0, a negative
// job result, or kSenderImageRefused outside an image. A window whose read
// was given up holds zeros and the data item is marked (kFileBackupError).
LONG ReadSourcePartitionBlock(void** block, ULONG blockNumber);

// Whether a file of this name, type and size gets the pack mark when packing is on.
bool file_may_be_packed(std::string_view name, exec::WORD nodeType, const BigSize& size);

// The file calls the Sender reads through; tests put faults in here. An empty
// member is the dos layer's own call.
struct SenderFileCalls {
    std::function<BPTR(const char* path, LONG mode)> open;
    std::function<LONG(BPTR file, void* buffer, LONG length)> read;
    std::function<LONG(BPTR file, dos::FileInfoBlock* fib)> examine;
};
void set_sender_file_calls(SenderFileCalls calls);

}  // namespace engine
