// The StreamerSettings record: what the tape drive said about itself, how the
// program drives it, and the option bits. It is a format: 554 bytes inside
// every settings record and every TapeHeader. The program keeps three copies
// of it here; the fourth, the recorded one, is the copy in each TapeHeader.
#pragma once

#include <array>
#include <cstddef>
#include <span>

#include "platform/exec/big_endian.h"
#include "platform/exec/types.h"

namespace core {

using exec::UBYTE;
using exec::ULONG;
using exec::UWORD;

constexpr std::size_t kStreamerSettingsSize = 554;
constexpr ULONG kStreamerSettingsIdentifier = 0x27FD82C2;

// Field offsets; every field is big-endian and packed.
constexpr std::size_t kStreamerOffsetIdentifier = 0;
constexpr std::size_t kStreamerOffsetRecordLength = 4;
constexpr std::size_t kStreamerOffsetDriveIdentified = 8;
constexpr std::size_t kStreamerOffsetDeviceType = 10;
constexpr std::size_t kStreamerOffsetAnsiVersion = 11;
constexpr std::size_t kStreamerOffsetRemovable = 12;
constexpr std::size_t kStreamerOffsetVendor = 14;
constexpr std::size_t kStreamerOffsetProduct = 23;
constexpr std::size_t kStreamerOffsetRevision = 40;
constexpr std::size_t kStreamerOffsetReserved45 = 45;
constexpr std::size_t kStreamerOffsetWriteProtected = 46;
constexpr std::size_t kStreamerOffsetMinBlockLength = 48;
constexpr std::size_t kStreamerOffsetMaxBlockLength = 52;
constexpr std::size_t kStreamerOffsetMaxTransfer = 56;
constexpr std::size_t kStreamerOffsetBufferMemType = 60;
constexpr std::size_t kStreamerOffsetBlockSize = 62;
constexpr std::size_t kStreamerOffsetBlockLength = 66;
constexpr std::size_t kStreamerOffsetDeviceBufferSupported = 70;
constexpr std::size_t kStreamerOffsetDeviceBufferActive = 72;
constexpr std::size_t kStreamerOffsetBlockModeSelectable = 74;
constexpr std::size_t kStreamerOffsetFixedBlockLength = 76;
constexpr std::size_t kStreamerOffsetPartitionsSupported = 78;
constexpr std::size_t kStreamerOffsetPartitionMode = 80;
constexpr std::size_t kStreamerOffsetReserved82 = 82;
constexpr std::size_t kStreamerOffsetReserved84 = 84;
constexpr std::size_t kStreamerOffsetCatalogPath = 86;
constexpr std::size_t kStreamerOffsetReserved486 = 486;
constexpr std::size_t kStreamerOffsetSetmarksSupported = 488;
constexpr std::size_t kStreamerOffsetUseSetmarks = 490;
constexpr std::size_t kStreamerOffsetSpaceLocateSupported = 492;
constexpr std::size_t kStreamerOffsetUseSpaceLocate = 494;
constexpr std::size_t kStreamerOffsetDirectLocateSupported = 496;
constexpr std::size_t kStreamerOffsetUseDirectLocate = 498;
constexpr std::size_t kStreamerOffsetUpdateInPlaceSupported = 500;
constexpr std::size_t kStreamerOffsetOverwriteEnabled = 502;
constexpr std::size_t kStreamerOffsetCompressionSupported = 504;
constexpr std::size_t kStreamerOffsetCompressionEnabled = 506;
constexpr std::size_t kStreamerOffsetOptions = 508;
constexpr std::size_t kStreamerOffsetReserved510 = 510;
constexpr std::size_t kStreamerOffsetTapeCapacityMB = 512;
constexpr std::size_t kStreamerOffsetAdditionalPartitions = 516;
constexpr std::size_t kStreamerOffsetTapeType = 518;
constexpr std::size_t kStreamerOffsetReserved520 = 520;

constexpr std::size_t kVendorSize = 9;
constexpr std::size_t kProductSize = 17;
constexpr std::size_t kRevisionSize = 5;
constexpr std::size_t kCatalogPathSize = 400;
constexpr std::size_t kReserved520Size = 34;

// StreamerOption bits of Options.
constexpr UWORD kStreamerOptionEarlyWarning = 0x8000;        // an EOM flag ends the tape
constexpr UWORD kStreamerOptionFixedCapacity = 0x4000;       // use TapeCapacityMB
constexpr UWORD kStreamerOptionLocateByMarks = 0x2000;       // the drive does SPACE over filemarks
constexpr UWORD kStreamerOptionWaitForRewind = 0x1000;       // no IMMED on the final rewind
constexpr UWORD kStreamerOptionSyncCounter = 0x0800;         // a u32 sequence number opens every data block
constexpr UWORD kStreamerOptionRepositionAfterScan = 0x0400;
constexpr UWORD kStreamerOptionNoTapeDetection = 0x0200;     // no polling for a new tape; wait 30 s instead

// MEMF_24BITDMA: Zorro II DMA memory. It means nothing here but is kept.
constexpr UWORD kBufferMemType24BitDma = 0x0200;

// Bounds that a record from outside must keep before the tape code uses it.
constexpr ULONG kMinBlockSize = 512;
// The largest buffer a record may ask for: a transfer the SCSI layer can pass
// in one command (its 24-bit length field, rounded up).
constexpr ULONG kMaxTransferLimit = 0x1000000;

struct StreamerSettings {
    ULONG Identifier = kStreamerSettingsIdentifier;
    ULONG RecordLength = kStreamerSettingsSize;
    UWORD DriveIdentified = 0;              // 1 after a successful INQUIRY
    UBYTE DeviceType = 0;                   // INQUIRY peripheral type: 0 direct access, 1 tape
    UBYTE AnsiVersion = 0;                  // 2 or more: READ POSITION, LOCATE, mode pages
    UWORD Removable = 0;
    std::array<char, kVendorSize> Vendor{};      // NUL-terminated, 8 characters
    std::array<char, kProductSize> Product{};    // 16 characters
    std::array<char, kRevisionSize> Revision{};  // 4 characters
    UBYTE reserved45 = 0;                   // carried unchanged
    UWORD WriteProtected = 0;
    ULONG MinBlockLength = 512;             // bytes
    ULONG MaxBlockLength = 512;             // bytes
    ULONG MaxTransfer = 32768;              // bytes per command in fixed block mode
    UWORD BufferMemType = kBufferMemType24BitDma;
    ULONG BlockSize = 512;                  // bytes; 512 in variable block mode
    ULONG BlockLength = 512;                // bytes; the record length in variable block mode
    UWORD DeviceBufferSupported = 1;
    UWORD DeviceBufferActive = 0;
    UWORD BlockModeSelectable = 1;
    UWORD FixedBlockLength = 1;             // 1 fixed, 0 variable block mode
    UWORD PartitionsSupported = 1;
    UWORD PartitionMode = 0;
    UWORD reserved82 = 0;                   // carried unchanged
    UWORD reserved84 = 5;                   // carried unchanged
    std::array<char, kCatalogPathSize> CatalogPath{"Tape Catalogs"};  // NUL-terminated
    UWORD reserved486 = 0;                  // carried unchanged
    UWORD SetmarksSupported = 1;
    UWORD UseSetmarks = 0;
    UWORD SpaceLocateSupported = 1;
    UWORD UseSpaceLocate = 0;
    UWORD DirectLocateSupported = 1;
    UWORD UseDirectLocate = 0;
    UWORD UpdateInPlaceSupported = 1;
    UWORD OverwriteEnabled = 0;
    UWORD CompressionSupported = 1;
    UWORD CompressionEnabled = 0;
    UWORD Options = 0xBA00;                 // StreamerOption bits
    UWORD reserved510 = 0;                  // carried unchanged
    ULONG TapeCapacityMB = 0;               // megabytes, with kStreamerOptionFixedCapacity
    UWORD AdditionalPartitions = 0;
    UWORD TapeType = 0;                     // density code for MODE SELECT; 0 the drive detects it
    std::array<UBYTE, kReserved520Size> reserved520{};  // carried unchanged

    bool operator==(const StreamerSettings&) const = default;
};

// Writes all 554 bytes at the cursor; decoding reads them back as they stand,
// identifier and length included. Overrun goes to the cursor's flag.
void EncodeStreamerSettings(exec::BeWriter& out, const StreamerSettings& record);
void DecodeStreamerSettings(exec::BeReader& in, StreamerSettings& record);

// The gate for every record from outside (a settings file, a control client,
// a tape) before it is used. Texts without a terminator are cut at their last
// byte. Returns false, and changes nothing, when the record is not
// one (identifier or length wrong) or its sizes would stall or overrun the tape
// code: BlockSize from 512 to the transfer limit, BlockLength from 512 to
// MaxBlockLength, MaxTransfer at least BlockLength and BlockSize and at most
// the transfer limit. Reserved words are never touched.
bool ValidateStreamerSettings(StreamerSettings* record);

// The copies. Stored: the settings' own, in settings files. Live: what the
// SCSI layer and the tape code use and update; written by the process that
// holds the SCSI unit, and by the main process only while no worker holds it.
// Edit: the streamer settings window's working copy.
extern StreamerSettings StoredStreamerSettings;
extern StreamerSettings LiveStreamerSettings;
extern StreamerSettings EditStreamerSettings;

// The tape catalog directory as last applied; the tape catalog files are made
// below it.
extern std::array<char, kCatalogPathSize> TapeCatalogPath;

}  // namespace core
