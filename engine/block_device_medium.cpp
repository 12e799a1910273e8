// The block-device medium's writer (Receiver) and reader (Reader) sides.
#include "engine/block_device_medium.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <string>
#include <vector>

#include "core/partition_device.h"
#include "core/settings_values.h"
#include "core/task_message.h"
#include "engine/block_device_header.h"
#include "engine/medium_reader.h"
#include "engine/reader.h"
#include "engine/receiver.h"
#include "engine/run_state.h"
#include "platform/dos/errors.h"
#include "platform/exec/big_endian.h"

namespace engine {

namespace {

using core::PumpResult;
using core::TaskArg;
using core::TaskRequest;
using core::code_of;

// Carries a backup stream on raw partition blocks, with one state for writing (BW) and one for
// reading (BR). Written bytes collect in a one-block buffer that is flushed when full; with no
// usable medium, PrepareBlockDeviceMedium asks for one, checks its block 0 and builds the new
// header. Reading maps a stream position to a block and offset, and a position outside the current
// medium leads to LoadBlockDeviceMedium. block_medium_writer_start must run before the first
// write, because it sets the device name; the reader fetches its name on first load.
constexpr LONG kFirst = code_of(PumpResult::First);
constexpr LONG kCancel = code_of(PumpResult::Cancel);
constexpr LONG kSecond = code_of(PumpResult::Second);
constexpr LONG kThird = code_of(PumpResult::Third);
constexpr LONG kMediumArrived = code_of(PumpResult::MediumChanged);
constexpr LONG kNoMemory = code_of(PumpResult::OutOfMemory);

ULONG be32(const UBYTE* at) { return ULONG{at[0]} << 24 | ULONG{at[1]} << 16 | ULONG{at[2]} << 8 | at[3]; }
void put_be32(UBYTE* at, ULONG v)
{
    at[0] = static_cast<UBYTE>(v >> 24);
    at[1] = static_cast<UBYTE>(v >> 16);
    at[2] = static_cast<UBYTE>(v >> 8);
    at[3] = static_cast<UBYTE>(v);
}

std::uint64_t count(const BigSize& value)
{
    std::uint64_t n = 0;
    core::BigSizeToUInt64(&value, &n);
    return n;
}

BigSize big(std::uint64_t n)
{
    BigSize value;
    core::BigSizeSetUInt64(&value, n);
    return value;
}

std::string configured_device()
{
    const auto& name = core::Settings.blockDevice;
    // The setting is a fixed-size array, so the scan stops at its size even when no terminator is
    // found.
    return std::string(name.data(), strnlen(name.data(), name.size()));
}

// The job's identity as its encoded JobHeader.
std::array<UBYTE, selection::kJobHeaderSize> current_job_header()
{
    std::array<UBYTE, selection::kJobHeaderSize> bytes{};
    if (CurrentBackupJob) {
        exec::BeWriter out(bytes);
        // Task switching is off while the header is encoded, so that no other task can change it
        // halfway through. Without a current job the bytes stay zero.
        exec::Forbid();
        selection::EncodeJobHeader(out, CurrentBackupJob->header);
        exec::Permit();
    }
    return bytes;
}

BigSize block_position(const core::PartitionDevice& record, ULONG blockSize, std::uint64_t block)
{
    // Block 0 lies at the partition's start for every block size, which lets load_attempt pass 0
    // before it knows B.
    return big(core::partition_start(record) + block * blockSize);
}

// --- Writer ---------------------------------------------------------------------------

struct BlockWriter {
    core::PartitionDevice record;   // the configured device, reopened for every medium
    std::string device;
    ULONG wanted = 1;               // medium number
    // Cleared whenever the next write must go through PrepareBlockDeviceMedium again, even if the
    // same disk is still in the drive.
    bool present = false;           // the medium in the drive is the one being written
    ULONG blockSize = 0;            // B
    // Zero until a medium has been laid out; WriteBlockDeviceData uses this to send no medium
    // state before the first one.
    ULONG blocks = 0;               // N
    ULONG written = 0;              // blocks written on this medium
    std::vector<UBYTE> buffer;      // B + 10
    ULONG fill = 0;
    // Kept after block 0 has left the buffer: the info pass compares its medium number, and a
    // restart takes its first position and sequence number from it.
    std::array<UBYTE, kBlockDeviceHeaderSize> header{};  // of the current medium
    bool haveHeader = false;
    // Counts on across media; the number of a medium's block 0 stands in the header, that of later
    // blocks in their first four bytes.
    ULONG sequence = 0;
    bool inhibited = false;
};

BlockWriter BW;

// A request through the Receiver; Cancel asks the cancel question, whose
// confirmation ends the job. The answer, or negative.
LONG writer_ask(TaskRequest code, TaskArg a, TaskArg b, TaskArg c, bool waits, BigSize* position)
{
    const LONG answer = ReceiverRequest(code_of(code), a, b, c, waits, position);
    if (answer != kCancel)
        return answer;
    const LONG question = ReceiverRequest(code_of(TaskRequest::CancelQuestion), 0, 0, 0, false, position);
    // Cancel means yes here: cancelling the request and then the question as well gives Stop. Any
    // other non-negative reply returns kCancel, and the caller decides whether to try again.
    if (question == kCancel)
        return code_of(PumpResult::Stop);
    return question < 0 ? question : kCancel;
}

void writer_inhibit(bool on)
{
    // The device name is needed to release the device again, so it must not be cleared or replaced
    // while BW.inhibited is set.
    if (BW.device.empty())
        return;
    core::InhibitDosDevice(BW.device.c_str(), on ? dos::DOSTRUE : dos::DOSFALSE);
    BW.inhibited = on;
}

LONG send_writer_state(const BigSize& position, bool mustArrive)
{
    core::TaskMessage payload{};
    const BigSize capacity = big(std::uint64_t{BW.blockSize} * BW.blocks);
    // The written count is capped at N so that the unsigned subtraction cannot wrap. The figures
    // are raw block bytes, headers included: B = 1024, N = 50 and 10 blocks written report 40960
    // of 51200.
    const BigSize room = big(std::uint64_t{BW.blockSize} * (BW.blocks - std::min(BW.written, BW.blocks)));
    std::memcpy(payload.payload + 0, &position, sizeof(BigSize));
    std::memcpy(payload.payload + 8, &room, sizeof(BigSize));
    std::memcpy(payload.payload + 16, &capacity, sizeof(BigSize));
    std::memcpy(payload.payload + 36, &BW.wanted, sizeof(ULONG));
    payload.positionA = position;
    return ReceiverSendMediumState(payload, mustArrive);
}

// Step 4 and 5: geometry, open, layout, buffer. 1 ready, 0 a new attempt, negative.
LONG open_writer_medium(BigSize* position)
{
    // The record is closed and filled afresh because the medium now in the drive may have another
    // geometry than the last one, and B and N are derived from it.
    core::ClosePartitionDevice(&BW.record);
    if (core::GetDosDeviceGeometry(BW.device.c_str(), &BW.record) == dos::DOSFALSE) {
        const LONG answer = writer_ask(TaskRequest::NoMediumDeviceInformation, BW.wanted, 0, 0, false, position);
        return answer < 0 ? answer : 0;
    }
    if (core::OpenPartitionDevice(&BW.record) == dos::DOSFALSE) {
        // Said, not tried again in silence.
        const LONG answer =
            writer_ask(TaskRequest::MediumReadWriteError, 0, exec::IOERR_OPENFAIL, 0, false, position);
        return answer < 0 ? answer : 0;
    }
    // One factor is widened first so that the product is formed in 64 bits. The cylinder range
    // includes both ends, so 2 to 79 gives 78; a reversed range gives 0, which the layout refuses.
    const std::uint64_t bytesPerCylinder = std::uint64_t{BW.record.bytesPerSector} * BW.record.sectorsPerCylinder;
    const std::uint64_t cylinders =
        BW.record.highCylinder >= BW.record.lowCylinder ? BW.record.highCylinder - BW.record.lowCylinder + 1ull : 0;
    if (!block_medium_layout(bytesPerCylinder, cylinders, &BW.blockSize, &BW.blocks))
        return kNoMemory;
    // B and N go into the record because build_header encodes it into the medium's header, and the
    // reader takes both from there instead of working them out again.
    BW.record.mediumBlockSize = BW.blockSize;
    BW.record.mediumBlocks = BW.blocks;
    BW.written = 0;
    BW.buffer.assign(std::uint64_t{BW.blockSize} + 10, 0);
    return 1;
}

// Step 7: what block 0 holds. 1 accepted, 0 a new attempt, negative.
LONG check_found_medium(BigSize* position, bool infoPass)
{
    const std::array<UBYTE, selection::kJobHeaderSize> ours = current_job_header();
    // The layout guarantees a block larger than 574 bytes, so the header fields read below lie
    // inside the buffer.
    if (!SniffBlockDeviceHeader(std::span<const UBYTE>(BW.buffer.data(), BW.blockSize))) {
        const LONG answer = writer_ask(TaskRequest::UnknownDataOnMedium, BW.wanted, be32(BW.buffer.data()), 0, false,
                                       position);
        if (answer < 0)
            return answer;
        if (answer == kFirst)
            return 1;
        BW.present = false;
        return 0;
    }
    const std::span<const UBYTE, selection::kJobHeaderSize> found(BW.buffer.data() + block_header_offset::kJobHeader,
                                                                  selection::kJobHeaderSize);
    const ULONG number = be32(BW.buffer.data() + block_header_offset::kMediumNumber);
    const bool thisBackup = same_backup(found, ours);
    // The info pass goes back to media this job has written, so only the wanted number of this
    // very backup is accepted. Block 0 of a foreign medium must not be taken over by build_header.
    if (infoPass) {
        if (!thisBackup) {
            BW.present = false;
            return 0;
        }
        if (number != BW.wanted) {
            const LONG answer =
                writer_ask(TaskRequest::OtherMediumOfSetInserted, BW.wanted, number, 0, true, position);
            return answer < 0 ? answer : 0;
        }
        return 1;
    }
    // A lower number of the same backup holds data written earlier in this job, and accepting it
    // would destroy that. With medium 3 wanted, a found medium 2 is refused, even when the setting
    // tested next turns the other check off.
    if (thisBackup && number < BW.wanted) {
        const LONG answer =
            writer_ask(TaskRequest::OtherMediumOfSetInsertedAgain, BW.wanted, number, 0, true, position);
        return answer < 0 ? answer : 0;
    }
    if (!core::Settings.backupDiskCheck)
        return 1;
    const LONG answer = writer_ask(TaskRequest::MediumOfOtherSet, BW.wanted, 0, 0, false, position);
    if (answer < 0)
        return answer;
    if (answer == kFirst)
        return 1;
    BW.present = false;
    return 0;
}

void build_header(const BigSize& position, bool infoPass)
{
    const std::array<UBYTE, selection::kJobHeaderSize> job = current_job_header();
    // The info pass keeps the header found on the medium, with its layout, first position,
    // sequence and number, and replaces just the job header. A new one would record the current
    // position as the start of data that was written long before.
    if (infoPass) {
        std::copy_n(BW.buffer.begin(), kBlockDeviceHeaderSize, BW.header.begin());
        std::copy(job.begin(), job.end(), BW.header.begin() + block_header_offset::kJobHeader);
    } else {
        BlockDeviceHeader header;
        header.partition = BW.record;
        header.jobHeader = job;
        header.firstPosition = position;
        header.sequence = BW.sequence;
        header.mediumNumber = BW.wanted;
        EncodeBlockDeviceHeader(BW.header, header);
    }
    BW.haveHeader = true;
    std::copy(BW.header.begin(), BW.header.end(), BW.buffer.begin());
    // Stream bytes start right behind the header. FlushBlockDeviceBlock takes a fill of 574 in
    // block 0 as nothing to write.
    BW.fill = kBlockDeviceHeaderSize;
}

// --- Reader ---------------------------------------------------------------------------

struct BlockReader {
    core::PartitionDevice record;
    std::string device;
    ULONG wanted = 1;
    bool present = false;
    bool laterMedium = false;       // the position lies on a medium after this one
    // When set, load_attempt refuses media whose backup differs from the current job, except while
    // a catalog is read.
    bool identity = false;
    ULONG blockSize = 0;
    ULONG blocks = 0;
    std::vector<UBYTE> buffer;
    BlockDeviceHeader header;
    std::uint64_t mediumFirst = 0;  // stream position of the medium's first stream byte
    std::uint64_t block = 0;        // the block in the buffer
    ULONG readOffset = 0;
    // Moves in step with readOffset; together with blockFirst it tells which stream positions the
    // buffer can serve without a device read.
    std::uint64_t cursor = 0;       // stream position of the byte at readOffset
    std::uint64_t blockFirst = 0;   // stream position of the block's first stream byte
    bool inhibited = false;
};

BlockReader BR;

LONG reader_ask(TaskRequest code, TaskArg a, TaskArg b, TaskArg c, bool waits, BigSize* pumpPosition)
{
    core::PumpState& pump = reader_pump();
    const LONG answer = code_of(core::SendTaskRequest(pump, code, a, b, c, waits, pumpPosition, nullptr, nullptr));
    // While a catalog is read, Cancel goes straight back to the caller, with no second question.
    if (answer != kCancel || pump.readingCatalog)
        return answer;
    const LONG question =
        code_of(core::SendTaskRequest(pump, TaskRequest::CancelQuestion, 0, 0, 0, false, pumpPosition, nullptr, nullptr));
    if (question == kCancel)
        return code_of(PumpResult::Stop);
    return question < 0 ? question : kCancel;
}

void reader_inhibit(bool on)
{
    if (BR.device.empty())
        return;
    core::InhibitDosDevice(BR.device.c_str(), on ? dos::DOSTRUE : dos::DOSFALSE);
    BR.inhibited = on;
}

bool reader_device_ready()
{
    // A record that already has a request is taken as open and is not opened again; load_attempt
    // closes it before it reads a new medium.
    if (BR.record.request)
        return true;
    return core::GetDosDeviceGeometry(BR.device.c_str(), &BR.record) != dos::DOSFALSE &&
           core::OpenPartitionDevice(&BR.record) != dos::DOSFALSE;
}

// One attempt's reading of a medium's header. 1 accepted, 0 ask for the medium, 2 try again at once, negative.
LONG load_attempt(BigSize* pumpPosition, std::uint64_t wantedPosition)
{
    core::ClosePartitionDevice(&BR.record);
    if (core::GetDosDeviceGeometry(BR.device.c_str(), &BR.record) == dos::DOSFALSE) {
        const LONG answer = reader_ask(TaskRequest::NoMediumDeviceInformation, BR.wanted, 0, 0, false, pumpPosition);
        return answer < 0 ? answer : 0;
    }
    if (core::OpenPartitionDevice(&BR.record) == dos::DOSFALSE)
        return 0;
    const ULONG sector = BR.record.bytesPerSector;
    const std::uint64_t partitionBytes = core::partition_end(BR.record) - core::partition_start(BR.record);
    // The rounding below divides by the sector size, so zero must be turned away first.
    if (sector == 0)
        return 0;
    // B is still unknown, so just the sectors that cover the header are read: with 512-byte
    // sectors, 574 rounds up to 1024.
    const ULONG headerBytes = (kBlockDeviceHeaderSize + sector - 1) / sector * sector;
    std::vector<UBYTE> head(headerBytes);
    BigSize at = block_position(BR.record, 0, 0);
    LONG error = 0;
    if (headerBytes > partitionBytes ||
        core::ReadPartition64(&BR.record, &at, head.data(), headerBytes, &error) == dos::DOSFALSE) {
        const LONG answer = reader_ask(TaskRequest::MediumReadWriteError, 0, error, 0, false, pumpPosition);
        return answer < 0 ? answer : 0;
    }
    BlockDeviceHeader header;
    // Passing this bounds B and N by the partition, which the buffer allocation and the capacity
    // below depend on.
    if (DecodeBlockDeviceHeader(head, sector, partitionBytes, &header) != BlockHeaderError::None)
        return 0;
    const bool catalog = reader_pump().readingCatalog;
    if (!catalog && BR.identity && CurrentBackupJob && !same_backup(header.jobHeader, current_job_header()))
        return 0;
    const ULONG blockSize = header.partition.mediumBlockSize;
    const ULONG blocks = header.partition.mediumBlocks;
    const std::uint64_t first = count(header.firstPosition);
    const std::uint64_t end = first + block_medium_capacity(blockSize, blocks);
    // A catalog is looked up by medium number, stream data by position. With first = 0, B = 1024
    // and N = 50 the medium serves positions 0 to 50429, and 50430 belongs to the next one.
    bool accepted = catalog ? header.mediumNumber == BR.wanted : wantedPosition >= first && wantedPosition < end;
    if (!accepted) {
        const ULONG found = header.mediumNumber;
        // The number to ask for is corrected when the found header contradicts it. If medium 3 is
        // found while 2 is wanted, and the stream position lies past its end, medium 4 is asked
        // for; if the position lies before its start, a wanted 3 or more becomes 2.
        if (BR.wanted <= found && wantedPosition > first)
            BR.wanted = found + 1;
        else if (BR.wanted >= found && wantedPosition < first && found > 1)
            BR.wanted = found - 1;
        const TaskArg noUse = catalog || wantedPosition >= end ? 1 : 0;
        const LONG answer = reader_ask(TaskRequest::WrongMediumForReading, BR.wanted, found, noUse, true, pumpPosition);
        if (answer < 0)
            return answer;
        // Another medium arrived while the request was open, so its header is read at once,
        // without an insert request in between.
        if (answer == kMediumArrived)
            return 2;
        if (answer == kSecond && !catalog && wantedPosition < first + std::uint64_t{blocks} * blockSize)
            accepted = true;
        if (!accepted)
            return 0;
    }
    BR.header = header;
    BR.blockSize = blockSize;
    BR.blocks = blocks;
    BR.buffer.assign(std::uint64_t{blockSize} + 10, 0);
    at = block_position(BR.record, blockSize, 0);
    // The first read covered just the header's sectors; now the whole of block 0 is fetched,
    // because stream bytes follow the header in it.
    if (core::ReadPartition64(&BR.record, &at, BR.buffer.data(), blockSize, &error) == dos::DOSFALSE) {
        const LONG answer = reader_ask(TaskRequest::MediumReadWriteError, 0, error, 0, false, pumpPosition);
        return answer < 0 ? answer : 0;
    }
    BR.mediumFirst = first;
    BR.block = 0;
    BR.readOffset = kBlockDeviceHeaderSize;
    BR.cursor = first;
    BR.blockFirst = first;
    BR.present = true;
    // The position may have led to another number than the one asked for. Later steps to a
    // neighbouring medium count from here, so it must match the medium in the drive.
    BR.wanted = header.mediumNumber;
    return 1;
}

}  // namespace

// --- Writer side ------------------------------------------------------------------------

void block_medium_writer_start()
{
    // Cleanup comes first because it needs the old device name to release the device, and it
    // resets the name set next.
    block_medium_writer_cleanup();
    BW.device = configured_device();
}

void block_medium_writer_cleanup()
{
    core::ClosePartitionDevice(&BW.record);
    // The release uses BW.device, so it has to come before the state is reset.
    if (BW.inhibited)
        writer_inhibit(false);
    BW = BlockWriter{};
}

LONG PrepareBlockDeviceMedium(BigSize* position)
{
    const bool infoPass = receiver_info_pass();
    bool askFirst = false;  // a refused medium: the next must be put in
    for (;;) {
        // If the last header built carries the wanted number, that medium may still be in the
        // drive. A backup that fits on one medium can then go on to its info pass without an
        // insert request.
        if (infoPass && BW.haveHeader && BW.wanted == be32(BW.header.data() + block_header_offset::kMediumNumber))
            BW.present = BW.record.request && core::DiskChangeState(&BW.record) != dos::DOSFALSE;
        // The device is released while the user is asked and media are changed, and inhibited
        // again once a medium has been accepted.
        writer_inhibit(false);
        if (const LONG pumped = ReceiverCheckMessages(position); pumped < 0)
            return pumped;
        // A writable medium in the drive.
        for (;;) {
            const bool ready = BW.record.request || (core::GetDosDeviceGeometry(BW.device.c_str(), &BW.record) &&
                                                     core::OpenPartitionDevice(&BW.record));
            const bool inDrive = ready && core::DiskChangeState(&BW.record) != dos::DOSFALSE;
            const bool protectedMedium = inDrive && core::DiskProtectState(&BW.record) != dos::DOSFALSE;
            // Outside the info pass BW.present is normally false on entry, so the user is asked
            // even if a disk is already inserted. A write-protected one leads to another request,
            // which carries a 1 to say so.
            if (BW.present && !askFirst && inDrive && !protectedMedium)
                break;
            askFirst = false;
            const TaskRequest insert = infoPass ? TaskRequest::InsertMediumForDirectory : TaskRequest::InsertMedium;
            const LONG answer = writer_ask(insert, BW.wanted, protectedMedium ? 1 : 0, 0, true, position);
            if (answer < 0)
                return answer;
            BW.present = BW.record.request && core::DiskChangeState(&BW.record) != dos::DOSFALSE;
        }
        // This reopens the device even if the loop above has just opened it, since the medium may
        // have changed during the request.
        const LONG opened = open_writer_medium(position);
        if (opened < 0)
            return opened;
        if (opened == 0)
            continue;
        LONG error = 0;
        BigSize at = block_position(BW.record, BW.blockSize, 0);
        if (core::ReadPartition64(&BW.record, &at, BW.buffer.data(), BW.blockSize, &error) == dos::DOSFALSE) {
            const LONG answer = writer_ask(TaskRequest::MediumReadWriteError, 0, error, 0, false, position);
            if (answer < 0)
                return answer;
            // BW.present is still set and askFirst is not, so the same medium is tried again
            // unless it has been removed or is protected.
            continue;
        }
        const LONG checked = check_found_medium(position, infoPass);
        if (checked < 0)
            return checked;
        if (checked == 0) {
            askFirst = true;
            continue;
        }
        // This must follow the check: both use the buffer, and the new header overwrites the one
        // that was found there.
        build_header(*position, infoPass);
        writer_inhibit(true);
        return 0;
    }
}

LONG WriteBlockDeviceData(const void* data, ULONG length, BigSize* position)
{
    const auto* bytes = static_cast<const UBYTE*>(data);
    while (length > 0) {
        // A full medium is noticed when the next byte arrives, not when its last block is written.
        // A stream that ends exactly there asks for no further medium and leaves the number
        // unchanged.
        if (BW.present && BW.written >= BW.blocks) {
            ++BW.wanted;
            BW.present = false;
        }
        if (!BW.present) {
            if (BW.blocks > 0)
                if (const LONG sent = send_writer_state(*position, true); sent < 0)
                    return sent;
            if (const LONG prepared = PrepareBlockDeviceMedium(position); prepared != 0)
                return prepared;
        }
        // With B = 1024 and a fresh header, 1000 bytes are split into 450 for block 0 and, after
        // the flush, 550 for block 1 from offset 4.
        const ULONG n = std::min(length, BW.blockSize - BW.fill);
        std::memcpy(BW.buffer.data() + BW.fill, bytes, n);
        BW.fill += n;
        bytes += n;
        length -= n;
        // The position moves before the flush, which reports it. After a medium's last block it is
        // the first position of the next medium, as its header will record it.
        core::BigSizeAddInt(position, position, static_cast<LONG>(n));
        if (BW.fill == BW.blockSize) {
            const LONG flushed = FlushBlockDeviceBlock(position);
            if (flushed != 0)
                return flushed;
        }
    }
    return 0;
}

LONG FlushBlockDeviceBlock(BigSize* position)
{
    // Only a block that holds stream bytes is written, and never one past the
    // medium's last: a stream that ends at a medium's end leaves nothing to write.
    const ULONG bare = BW.written == 0 ? kBlockDeviceHeaderSize : 4;
    if (!BW.present || BW.fill <= bare || BW.written >= BW.blocks)
        return 0;
    const bool infoPass = receiver_info_pass();
    for (;;) {
        LONG error = 0;
        bool good = true;
        if (BW.fill < BW.blockSize) {
            // The rest of the block stays as the medium holds it.
            if (const LONG sent = send_writer_state(*position, false); sent < 0)
                return sent;
            // A separate buffer is used because BW.buffer holds stream bytes not yet written. With
            // a fill of 700 and B = 1024, just bytes 700 to 1023 are taken from the medium.
            std::vector<UBYTE> behind(std::uint64_t{BW.blockSize} + 10);
            BigSize at = block_position(BW.record, BW.blockSize, BW.written);
            good = core::ReadPartition64(&BW.record, &at, behind.data(), BW.blockSize, &error) != dos::DOSFALSE;
            if (good)
                std::copy(behind.begin() + BW.fill, behind.begin() + BW.blockSize, BW.buffer.begin() + BW.fill);
        }
        if (good) {
            BigSize at = block_position(BW.record, BW.blockSize, BW.written);
            good = core::WritePartition64(&BW.record, &at, BW.buffer.data(), BW.blockSize, &error) != dos::DOSFALSE;
        }
        if (good) {
            // Counting and clearing happen after a good write, so a failed block keeps its number
            // and content for the next attempt. The new number opens the next block; if that
            // starts a medium, build_header stores it in the header instead.
            ++BW.sequence;
            put_be32(BW.buffer.data(), BW.sequence);
            BW.fill = 4;
            ++BW.written;
            return send_writer_state(*position, false);
        }
        const LONG answer =
            writer_ask(TaskRequest::MediumReadWriteError, 0, error, infoPass ? 2 : 1, false, position);
        if (answer < 0)
            return answer;
        // In the info pass there is no earlier stream to make again: the block is written again.
        if (answer == kSecond && !infoPass) {
            BW.present = false;
            return kWriteAgainElsewhere;
        }
        if (const LONG sent = send_writer_state(*position, false); sent < 0)
            return sent;
    }
}

LONG block_medium_section_break(BigSize* position, ULONG* mediaUsed)
{
    if (const LONG flushed = FlushBlockDeviceBlock(position); flushed < 0)
        return flushed;
    *mediaUsed = BW.wanted;
    // The next write goes back to medium 1. The last header is kept, so PrepareBlockDeviceMedium
    // can tell whether that medium is the one just written.
    BW.present = false;
    BW.wanted = 1;
    return 0;
}

BigSize block_medium_restart_position()
{
    BigSize first{};
    if (BW.haveHeader) {
        exec::BeReader in(std::span<const UBYTE>(BW.header).subspan(block_header_offset::kFirstPosition, 8));
        core::DecodeBigSize(in, &first);
        // The sequence goes back to that of the medium's block 0, and BW.wanted stays, so the
        // replacement gets the same numbers as the medium it stands in for.
        BW.sequence = be32(BW.header.data() + block_header_offset::kSequence);
    }
    BW.present = false;
    BW.fill = 0;
    return first;
}

// --- Reader side ------------------------------------------------------------------------

LONG LoadBlockDeviceMedium(BigSize* pumpPosition, const BigSize* wantedPosition)
{
    if (BR.device.empty())
        BR.device = configured_device();
    // The value is taken before any message is handled, since ReadBlockDeviceStream passes the
    // same object for both positions.
    const std::uint64_t wanted = count(*wantedPosition);
    bool askFirst = false;
    for (;;) {
        reader_inhibit(false);
        if (const LONG pumped = code_of(core::PumpTaskPort(reader_pump(), pumpPosition)); pumped < 0)
            return pumped;
        BR.present = reader_device_ready() && core::DiskChangeState(&BR.record) != dos::DOSFALSE;
        // A disk already in the drive is tried without asking. After a refused attempt askFirst
        // forces one request, or the same disk would be read over and over.
        while (!BR.present || askFirst) {
            askFirst = false;
            const LONG answer = reader_ask(TaskRequest::InsertMedium, BR.wanted, 0, 0, true, pumpPosition);
            if (answer < 0)
                return answer;
            BR.present = reader_device_ready() && core::DiskChangeState(&BR.record) != dos::DOSFALSE;
        }
        LONG result = 2;
        while (result == 2)
            result = load_attempt(pumpPosition, wanted);
        if (result < 0)
            return result;
        if (result == 0) {
            BR.present = false;
            askFirst = true;
            continue;
        }
        reader_inhibit(true);
        return 0;
    }
}

LONG ReadBlockDeviceStream(void* destination, ULONG length, BigSize* position)
{
    auto* out = static_cast<UBYTE*>(destination);
    // The caller's position is read once and not advanced here; pos does the counting.
    std::uint64_t pos = count(*position);
    while (length > 0) {
        BigSize here = big(pos);
        if (const LONG pumped = code_of(core::PumpTaskPort(reader_pump(), &here)); pumped < 0)
            return pumped;
        if (!BR.present || BR.laterMedium || pos < BR.mediumFirst) {
            BR.laterMedium = false;
            // The position lies before this medium, so the one before it is asked for. Medium 1
            // has none before it.
            if (BR.present && pos < BR.mediumFirst && BR.wanted > 1)
                --BR.wanted;
            if (const LONG loaded = LoadBlockDeviceMedium(&here, &here); loaded != 0)
                return loaded;
            // The loop starts over because a medium taken by its number need not hold this
            // position; all tests run again on the new one.
            continue;
        }
        // The buffer serves positions from blockFirst up to the end of the block, so short steps
        // back or forward need no device read.
        if (pos < BR.blockFirst || pos >= BR.cursor + (BR.blockSize - BR.readOffset)) {
            std::uint64_t block = 0;
            ULONG offset = 0;
            block_medium_locate(BR.blockSize, pos - BR.mediumFirst, &block, &offset);
            if (block >= BR.blocks) {
                // An estimate that takes the following media to have the same N: with N = 50,
                // block 120 is two media further on. The headers found while loading correct it.
                BR.wanted += static_cast<ULONG>(block / BR.blocks);
                BR.laterMedium = true;
                continue;
            }
            BigSize at = block_position(BR.record, BR.blockSize, block);
            LONG error = 0;
            if (core::ReadPartition64(&BR.record, &at, BR.buffer.data(), BR.blockSize, &error) == dos::DOSFALSE) {
                const LONG answer = reader_ask(TaskRequest::MediumReadWriteError, 0, error, 1, false, &here);
                if (answer < 0)
                    return answer;
                if (answer == kThird) {
                    BR.present = true;
                    BR.block = ~std::uint64_t{0};
                    // The next read finds its position below blockFirst and fetches a block again.
                    // Half the 64-bit range is used so that adding the rest of the block in the
                    // test above cannot wrap.
                    BR.blockFirst = BR.cursor = ~std::uint64_t{0} >> 1;  // nothing valid is buffered
                    return kMediumDataMissing;
                }
                continue;
            }
            BR.block = block;
            // These fields change after a good read and together, since each describes the same
            // buffer. With B = 1024, block 3 starts 450 + 2 x 1020 = 2490 bytes after the medium's
            // first stream byte.
            BR.blockFirst = BR.mediumFirst + block_medium_block_start(BR.blockSize, block);
            BR.readOffset = offset;
            BR.cursor = pos;
        }
        // The position is inside the buffered block here, so a seek moves readOffset and cursor by
        // the same distance. Right after a device read they already agree.
        if (pos < BR.cursor) {
            BR.readOffset -= static_cast<ULONG>(BR.cursor - pos);
            BR.cursor = pos;
        } else if (pos > BR.cursor) {
            BR.readOffset += static_cast<ULONG>(pos - BR.cursor);
            BR.cursor = pos;
        }
        const ULONG n = std::min<ULONG>(length, BR.blockSize - BR.readOffset);
        std::memcpy(out, BR.buffer.data() + BR.readOffset, n);
        out += n;
        length -= n;
        pos += n;
        BR.readOffset += n;
        BR.cursor += n;
    }
    // File progress is sent once per call, after the copying, and not for catalog reads. A
    // negative result from it is returned even though the data has been delivered.
    if (!reader_pump().readingCatalog) {
        ReaderFileState state;
        state.position = big(pos);
        if (const LONG sent = ReaderSendFileState(state, false); sent < 0)
            return sent;
    }
    return 0;
}

void block_medium_reader_reset()
{
    BR.wanted = 1;
    // The next read must load a header again; the device record and its name are kept.
    BR.present = false;
    BR.laterMedium = false;
}

void block_medium_reader_cleanup()
{
    core::ClosePartitionDevice(&BR.record);
    if (BR.inhibited)
        reader_inhibit(false);
    // The identity check is set by a call of its own, so it survives the reset; the device name
    // does not and is fetched again at the next load.
    const bool identity = BR.identity;
    BR = BlockReader{};
    BR.identity = identity;
}

// Takes effect when the next medium is loaded; one already accepted is not checked again.
void set_block_medium_identity_check(bool on) { BR.identity = on; }

}  // namespace engine
