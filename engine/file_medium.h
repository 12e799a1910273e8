// The file medium: the stream goes into a set of AmigaDOS files, each opened
// by a FileMediumHeader and holding a contiguous piece of the stream. The
// writer runs inside the Receiver, the reader inside the Reader; each talks
// to the user only through its own worker's requests.
//
//   ReceiverDoWork -> WriteFileMediumData -> set-up (path, volume, room, header)
//                                         -> Write, with retries from where the file really ends
//   stream reading -> ReadFileMediumStream -> open (path, header, identity)
//                                          -> 16-byte aligned Seek, 20,480-byte read packets, one ahead
#pragma once

#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <string_view>

#include "core/bigsize.h"
#include "core/task_message.h"
#include "engine/file_medium_header.h"
#include "platform/exec/tasks.h"
#include "platform/exec/types.h"

namespace engine {

using core::BigSize;
using exec::LONG;
using exec::ULONG;

constexpr ULONG kFileMediumSizeLimit = 0x7FFF0000;  // data bytes of one file stay below it: every file under 2 GB
constexpr std::size_t kMediumPathSize = 400;        // the medium path with its terminator

// Writes length bytes that begin at stream *position into the current file,
// setting up files as needed. 0, or the request sender's negatives (-1, -2,
// -3). A length of 0 returns 0 at once. Blocks in requests.
LONG WriteFileMediumData(const void* data, ULONG length, BigSize* position);
// The same for consecutive blocks of `block` bytes (the last may be
// shorter): each block meets the same checks and requests as it would alone,
// and those that need none in between go out in one Write.
LONG WriteFileMediumBlocks(const void* data, ULONG length, ULONG block, BigSize* position);

// Makes the medium path absolute (Volume:drawer/file). 0 or negative.
LONG ReceiverResolveMediumFilePath(BigSize* position);

// The file requester on the medium path. 0 (the path is the choice, or
// unchanged on Cancel), or -3 when the requester cannot be made.
LONG ReceiverSelectMediumFile(std::string& path);

// --- Driven by the Receiver ----------------------------------------------------------
// A new job on the backup file path of the settings: no file, counter 0.
void file_medium_start(std::string_view backupPath);
// The section break: closes the current file; the info part then goes over
// the start of file 1 of this set. 0, or a negative from a request.
LONG file_medium_section_break(BigSize* position);
// The end of the backup: closes the file. The set is complete and stays. 0 or negative.
LONG file_medium_finish(BigSize* position);
// Clean-up: an open file is closed; when the job did not finish, every file
// this job created is deleted (and no other file).
void file_medium_cleanup();
ULONG file_medium_file_count();  // files of the set made so far (the media counter)
void file_medium_set_info_pass(bool on);

// The name of the file being written, for the medium status display (the
// notification's flag says when it changed). Safe from any process.
std::string receiver_medium_file_name();

// --- Seams for tests and the command-line tool ----------------------------------------
// Replaces the file requester: called with the current path, true with a new
// one in it when chosen, false when cancelled. Null restores the requester.
using MediumFileChooser = std::function<bool(std::string& path)>;
void set_medium_file_chooser(MediumFileChooser chooser);
// The most bytes a file of the set may have, its header included (the
// user's limit on a file); 0 restores kFileMediumSizeLimit for the data
// alone. A file holds its header and at least one byte of data, so a limit
// below kFileMediumSmallestLimit is refused (false, the limit unchanged).
constexpr ULONG kFileMediumSmallestLimit = kFileMediumHeaderSize + 1;  // 171
bool set_file_medium_size_limit(ULONG bytes);

// The backup-file form of ReceiverMediumState in a ReceiverState payload.
struct ReceiverFileState {
    BigSize position;    // +52: stream bytes handed to the medium
    BigSize freeBytes;   // +60: free space of the volume
    BigSize totalBytes;  // +68: size of the volume
    bool nameIncluded = false;  // +80: the file's name is new (read it with receiver_medium_file_name)
};
void put_receiver_file_state(core::TaskMessage& message, const ReceiverFileState& state);
ReceiverFileState get_receiver_file_state(const core::TaskMessage& message);

// --- Reader side ------------------------------------------------------------------------
constexpr ULONG kFileReadBufferSize = 20480;  // bytes per read of the backup file
// The Reader's area for the two read buffers: 41,160 bytes, from which the
// buffers are cut 32-byte aligned, the second 20,480 bytes behind the first.
constexpr ULONG kFileReadAreaSize = 41160;

// Copies length bytes of the stream that begin at *position into buffer,
// opening and changing files as needed; *position is left as it was. 0; -1,
// -2, -3 from the requests; 16 (kMediumDataMissing) when the bytes are given
// up: a missing file, a position outside the file or a failed read that the
// user cancelled, declining to cancel the operation, twice in a row (once
// tries again): the bytes are lost, the caller goes on. Blocks in requests
// and while a read packet is out. Runs in the Reader process (its pump).
LONG ReadFileMediumStream(void* buffer, ULONG length, BigSize* position);

// Makes the reader's medium path absolute (Volume:drawer/file). 0 or negative.
LONG ReaderResolveMediumFilePath(BigSize* position);

// The file requester of the reader; as ReceiverSelectMediumFile.
LONG ReaderSelectMediumFile(std::string& path);

// The Reader's set-up for backup files, in the Reader's process: the path
// from the settings, the two read buffers cut from `area` (at least
// kFileReadAreaSize bytes, kept by the Reader until
// file_medium_reader_cleanup), the packet and its reply port. False when the
// area is too small or the packet or its port cannot be had.
bool file_medium_reader_start(std::string_view backupPath, std::span<exec::UBYTE> area);
// Waits for a read still out, closes the file, frees the packet and its
// port; the buffers are forgotten. The path stays.
void file_medium_reader_cleanup();
// Start of a read pass: nothing buffered (the file may stay open).
void file_medium_reader_reset();
// On: every file must carry the JobHeader identity of CurrentBackupJob.
void set_file_medium_identity_check(bool on);
// On: the reader sends its medium state (ReaderState).
void set_file_medium_status(bool on);

// The file calls the reader goes through (the header's Read and every
// Seek; the data come by packets); tests count seeks and put faults in
// here. An empty member is the dos layer's own call.
struct FileMediumReadCalls {
    std::function<LONG(exec::BPTR file, void* buffer, LONG length)> read;
    std::function<std::int64_t(exec::BPTR file, std::int64_t position, LONG mode)> seek;
};
void set_file_medium_read_calls(FileMediumReadCalls calls);

}  // namespace engine
