// The block-device medium: a backup written raw to a set of removable media
// (a card, a drive, a disk image), one medium after another, on the DOS
// device the settings name (blockDevice). Each medium is that partition;
// whatever it held is overwritten from its first cylinder on.
//
//   ReceiverDoWork --> WriteBlockDeviceData --> PrepareBlockDeviceMedium (111/112, 107-110, 113, 114)
//                  \-> FlushBlockDeviceBlock (the partial last block, completed from the medium)
//   stream reading --> ReadBlockDeviceStream --> LoadBlockDeviceMedium (111, 107, 110, 115)
//
// Block 0 of a medium holds the BlockDeviceHeader and B - 574 stream bytes;
// every block k >= 1 a u32 sequence number and B - 4 stream bytes. No write
// ever reaches past block N - 1, and what a medium says of B and N is
// checked against the partition before it is used.
#pragma once

#include "core/bigsize.h"
#include "platform/exec/types.h"

namespace engine {

using core::BigSize;
using exec::LONG;
using exec::ULONG;

// --- Writer side, in the Receiver ---------------------------------------------------
// A new job: medium 1 wanted, no medium present, nothing buffered, sequence 0.
void block_medium_writer_start();
// The Receiver's clean-up: device closed, file system on again, buffers freed.
void block_medium_writer_cleanup();
// Brings the wanted medium in, checks it and puts its header into the block
// buffer. 0, the pump's negatives, or -3 (out of memory, no medium fits).
LONG PrepareBlockDeviceMedium(BigSize* position);
// Writes stream bytes, changing media when one is full, advancing *position
// by every byte taken. 0, negative, or kWriteAgainElsewhere when the user
// chose another medium after a write error.
LONG WriteBlockDeviceData(const void* data, ULONG length, BigSize* position);
// Writes the block in the buffer when it holds stream bytes. 0, negative or kWriteAgainElsewhere.
LONG FlushBlockDeviceBlock(BigSize* position);
// The section break: the last block written, the media used noted, medium 1
// wanted again for the info pass, whose bytes go over the start of its
// stream whatever the stream position says. 0 or negative.
LONG block_medium_section_break(BigSize* position, ULONG* mediaUsed);
// After kWriteAgainElsewhere: the stream position the current medium began
// at; the sequence counter goes back with it and the medium is asked for again.
BigSize block_medium_restart_position();

// --- Reader side, in the Reader ------------------------------------------------------
// Loads a medium that holds the wanted position. 0, the pump's negatives, -3.
LONG LoadBlockDeviceMedium(BigSize* pumpPosition, const BigSize* wantedPosition);
// Copies length stream bytes from *position on; *position is not changed.
// 0, the pump's negatives, -3, or kMediumDataMissing (the bytes are lost).
LONG ReadBlockDeviceStream(void* destination, ULONG length, BigSize* position);
// A read pass begins: medium 1 wanted, the one in the drive read again.
void block_medium_reader_reset();
void block_medium_reader_cleanup();
// On: every medium must carry the JobHeader identity of CurrentBackupJob.
void set_block_medium_identity_check(bool on);

}  // namespace engine
