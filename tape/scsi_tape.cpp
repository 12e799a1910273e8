// The SSC operations over their CDB templates. A template is patched in place
// before each send; what a patch sets stays until it is patched again.
#include "tape/scsi_tape.h"

#include <algorithm>
#include <vector>

#include "core/streamer_settings.h"

namespace tape {

namespace {

using core::LiveStreamerSettings;

// Drives a tape unit with SCSI commands and turns the drive's answers into 1 or 0, a sense byte
// and counts. An operation patches a command template, sends it with DoScsiCommand and, when that
// fails, has evaluate_sense read the reason; the key rules then decide whether the failure still
// counts as success. SCSI_ModeSense brings BlockSize and FixedBlockLength into
// LiveStreamerSettings, and transfer, read_object and emulate_space build their commands from
// them, so the block mode has to be known before data move. The templates, Form and the status
// globals are shared by the calls, so operations must run one after another.
UBYTE ReadCdb[6] = {0x08, 0x01, 0x00, 0x00, 0x00, 0x00};
UBYTE WriteCdb[6] = {0x0A, 0x01, 0x00, 0x00, 0x01, 0x00};
UBYTE WriteFileMarkCdb[6] = {0x10, 0x00, 0x00, 0x00, 0x01, 0x00};
UBYTE RewindCdb[6] = {0x01, 0x00, 0x00, 0x00, 0x00, 0x00};
UBYTE LoadUnloadCdb[6] = {0x1B, 0x00, 0x00, 0x00, 0x00, 0x00};
UBYTE EraseCdb[6] = {0x19, 0x00, 0x00, 0x00, 0x00, 0x00};
UBYTE SpaceCdb[6] = {0x11, 0x01, 0x00, 0x00, 0x00, 0x00};
UBYTE SpaceSequenceCdb[6] = {0x11, 0x02, 0x00, 0x00, 0x00, 0x00};
UBYTE ReadPositionCdb[10] = {0x34, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00};
UBYTE LocateCdb[10] = {0x2B, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00};
const UBYTE kUnitReadyCdb[6] = {0x00, 0x00, 0x00, 0x00, 0x00, 0x00};
// PF set: with the block descriptor alone it changes nothing, and targets
// that follow SCSI-2 strictly refuse a select without it.
UBYTE ModeSenseCdb[6] = {0x1A, 0x00, 0x00, 0x00, 0x0C, 0x00};
UBYTE ModeSelectCdb[6] = {0x15, 0x10, 0x00, 0x00, 0x0C, 0x00};
const UBYTE kBlockLimitsCdb[6] = {0x05, 0x00, 0x00, 0x00, 0x00, 0x00};

constexpr std::size_t kModeDataSize = 12;  // header and one block descriptor
constexpr ULONG kVariableBlockSize = 512;
constexpr UWORD kOptionLocateByMarks = core::kStreamerOptionLocateByMarks;

// The one block-address form of READ POSITION and LOCATE.
struct PositionForm {
    bool deviceSpecific = false;  // BT
    bool settled = false;         // a command has succeeded with it
};
// One instance serves both commands, so what READ POSITION finds out also holds for LOCATE. It
// lasts until reset_position_form().
PositionForm Form;

// Stores the low 24 bits, high byte first. Negative counts for SPACE come out in two's complement:
// -3 gives FF FF FD. Bits above 23 are dropped, so callers must keep lengths and counts within the
// field.
void put24(UBYTE* at, LONG value)
{
    const auto v = static_cast<ULONG>(value);
    at[0] = static_cast<UBYTE>(v >> 16);
    at[1] = static_cast<UBYTE>(v >> 8);
    at[2] = static_cast<UBYTE>(v);
}

void put32(UBYTE* at, ULONG v)
{
    at[0] = static_cast<UBYTE>(v >> 24);
    at[1] = static_cast<UBYTE>(v >> 16);
    at[2] = static_cast<UBYTE>(v >> 8);
    at[3] = static_cast<UBYTE>(v);
}

ULONG be(const UBYTE* at, int n)
{
    ULONG v = 0;
    for (int i = 0; i < n; ++i)
        v = v << 8 | at[i];
    return v;
}

void clear(LONG* sense)
{
    *sense = 0;
    ScsiStatusFlags = ScsiStatusFlagsRecord{};
}

const char* yes_no(BOOL v) { return v ? "Yes" : "No"; }

// Sends a command without data and applies rule 0/1.
BOOL send_plain(const UBYTE* cdb, UWORD length, LONG* sense)
{
    const BOOL ok = DoScsiCommand(nullptr, 0, cdb, length, 0);
    if (!ok)
        *sense = evaluate_sense();
    return key_rule_0_1(ok, *sense) ? 1 : 0;
}

BOOL fail_hard(LONG* sense, ScsiFailure failure)
{
    LastScsiFailure = failure;
    *sense = hard_failure_sense(failure);
    return 0;
}

// --- reads and writes ---------------------------------------------------------

BOOL transfer(UBYTE* at, ULONG blocks, LONG* sense, ULONG* records, ULONG* bytes, bool read)
{
    clear(sense);
    *records = 0;
    *bytes = 0;
    const core::StreamerSettings& ss = LiveStreamerSettings;
    const ULONG blockSize = ss.BlockSize;
    if (blockSize == 0) {
        ScsiStatusFlags.Residue = static_cast<LONG>(blocks);
        return fail_hard(sense, ScsiFailure::SettingsInvalid);
    }
    const bool fixed = ss.FixedBlockLength != 0;
    UBYTE* cdb = read ? ReadCdb : WriteCdb;
    // A record shorter than a block, or a transfer below one, still moves one block.
    ULONG perRecord = std::max<ULONG>(1, ss.BlockLength / blockSize);
    const ULONG perFixedCommand = std::max<ULONG>(1, ss.MaxTransfer / blockSize);
    // In variable mode the length field is in bytes and stays the same from record to record, so
    // it is patched once here and again only for a shorter last record.
    if (!fixed) {
        cdb[1] = 0;
        put24(cdb + 2, static_cast<LONG>(perRecord * blockSize));
    }
    ULONG remaining = blocks;
    while (remaining > 0) {
        ULONG n = 0;
        if (!fixed) {
            // The last record carries what is left: with 64 blocks a record, a call for 100 blocks
            // sends 64, then 36, which is 18432 bytes at 512.
            if (remaining < perRecord) {
                perRecord = remaining;
                put24(cdb + 2, static_cast<LONG>(perRecord * blockSize));
            }
            n = perRecord;
            *records += 1;
        } else {
            n = std::min(remaining, perFixedCommand);
            cdb[1] = 1;
            put24(cdb + 2, static_cast<LONG>(n));
            *records += n;
        }
        // Records and bytes are counted before the send as if everything will move; the failure
        // branches below take back what did not.
        const ULONG commandBytes = n * blockSize;
        *bytes += commandBytes;
        if (read)
            scsi_debug(2, "SCSI_Read Recover: %s, Bytes: %d...\n", "No", static_cast<int>(commandBytes));
        else
            scsi_debug(2, "SCSI_Write Bytes: %d...\n", static_cast<int>(commandBytes));
        if (DoScsiCommand(at, commandBytes, cdb, 6, read ? SCSIF_READ_DATA : 0)) {
            remaining -= n;
            at += commandBytes;
            continue;
        }
        *sense = evaluate_sense();
        ULONG notDone = n;  // blocks of this command not transferred
        if (!is_hard_failure_sense(*sense)) {
            const bool valid = sense_information_valid();
            const LONG info = sense_information();
            const bool keyOk = (*sense & 0x0E) == 0;
            const bool marked = ScsiStatusFlags.Filemark || ScsiStatusFlags.IncorrectLength;
            // In fixed mode the information field is the number of blocks left over. With n = 64
            // and 10 left over, 54 records count; if 100 blocks remained before the command,
            // Residue is 10 + 36 = 46. Without a valid field the command counts in full only when
            // the key is 0 or 1 and neither the mark nor the length flag is set.
            if (fixed) {
                if (valid)
                    notDone = info > 0 ? std::min(static_cast<ULONG>(info), n) : 0;
                else
                    notDone = keyOk && !marked ? 0 : n;
                *records -= notDone;
                *bytes -= notDone * blockSize;
            } else if (read && keyOk && valid && ScsiStatusFlags.IncorrectLength && info > 0 &&
                       static_cast<ULONG>(info) < commandBytes) {
                // A short record: its bytes came, the rest of the request did not.
                *bytes -= static_cast<ULONG>(info);
                // Rounded up, since a partly filled block is not a whole one: 32768 bytes asked
                // and 20000 missing leave 12768 in *bytes and 40 blocks not done.
                notDone = (static_cast<ULONG>(info) + blockSize - 1) / blockSize;
            } else if (keyOk && !marked && (!valid || info == 0)) {
                notDone = 0;  // written in full; early warning, with or without an information field
            } else {
                // A negative information field means the record on tape is longer than the
                // request. Marks and real errors also end in this branch, and the record counts as
                // not moved.
                if (read && valid && ScsiStatusFlags.IncorrectLength && info < 0)
                    ScsiStatusFlags.RecordTooLong = 1;
                *records -= 1;
                *bytes -= commandBytes;
            }
            // A recovered error or early warning with nothing missing does not end the loop.
            // *sense keeps its byte even when the rest succeeds, unless a later failure overwrites
            // it.
            if (keyOk && notDone == 0 && !marked) {
                remaining -= n;
                at += commandBytes;
                continue;
            }
        } else {
            *records -= fixed ? n : 1;
            *bytes -= commandBytes;
        }
        ScsiStatusFlags.Residue = static_cast<LONG>(notDone + (remaining - n));
        if (read)
            scsi_debug(3, "  -> Residue: %d, ActualBytes: %d\n", static_cast<int>(ScsiStatusFlags.Residue),
                       static_cast<int>(*bytes));
        else
            scsi_debug(3, "  -> Residue: %d, ActualBytes: %ld\n", static_cast<int>(ScsiStatusFlags.Residue),
                       static_cast<long>(commandBytes) - static_cast<long>(notDone * blockSize));
        return 0;
    }
    return 1;
}

// --- spacing by reading ---------------------------------------------------------

enum class ReadObject { Block, Filemark, Setmark, Failed };

// Reads the next object whole: a record of any length in variable mode (ILI
// taken), `fixedBlocks` blocks in fixed mode. *blocksRead counts the blocks
// passed before a mark.
ReadObject read_object(std::vector<UBYTE>& buffer, ULONG fixedBlocks, LONG* sense, ULONG* blocksRead)
{
    const core::StreamerSettings& ss = LiveStreamerSettings;
    const bool fixed = ss.FixedBlockLength != 0;
    ReadCdb[1] = fixed ? 1 : 0;
    const ULONG length = fixed ? fixedBlocks * ss.BlockSize : static_cast<ULONG>(buffer.size());
    put24(ReadCdb + 2, static_cast<LONG>(fixed ? fixedBlocks : length));
    *blocksRead = fixed ? fixedBlocks : 1;
    if (DoScsiCommand(buffer.data(), length, ReadCdb, 6, SCSIF_READ_DATA))
        return ReadObject::Block;
    *sense = evaluate_sense();
    if (is_hard_failure_sense(*sense) || (*sense & kSenseKeyMask) != 0)
        return ReadObject::Failed;
    // The information field counts blocks not read, so in fixed mode 64 asked with 14 left over
    // means 50 passed before the mark. Without a valid field none is counted.
    if (ScsiStatusFlags.Filemark) {
        if (fixed)
            *blocksRead = sense_information_valid() ? fixedBlocks - std::min<ULONG>(fixedBlocks, static_cast<ULONG>(std::max<LONG>(0, sense_information()))) : 0;
        else
            *blocksRead = 0;
        // A setmark raises the Filemark flag too; additional sense code 00 with qualifier 03 tells
        // it apart.
        const bool setmark = ScsiSenseData[12] == 0x00 && ScsiSenseData[13] == 0x03;
        return setmark ? ReadObject::Setmark : ReadObject::Filemark;
    }
    if (ScsiStatusFlags.IncorrectLength && !fixed)
        return ReadObject::Block;  // a record of another length: passed all the same
    return ReadObject::Failed;
}

// Stands in for SPACE by reading forwards and dropping the data. Only objects of the asked kind
// count towards the total: when marks are wanted, data and the other kind of mark are passed over
// uncounted.
BOOL emulate_space(LONG count, LONG kind, LONG* sense)
{
    if (count == 0)
        return 1;
    if (count < 0)
        return fail_hard(sense, ScsiFailure::Unsupported);
    const core::StreamerSettings& ss = LiveStreamerSettings;
    if (ss.BlockSize == 0)
        return fail_hard(sense, ScsiFailure::SettingsInvalid);
    const bool fixed = ss.FixedBlockLength != 0;
    const ULONG perCommand = std::max<ULONG>(1, ss.MaxTransfer / ss.BlockSize);
    // The buffer has to hold the longest record the drive may return, but the length field of READ
    // ends at 0xFFFFFF.
    const ULONG recordBytes = std::min<ULONG>(0xFFFFFF, std::max({ss.MaxBlockLength, ss.BlockLength, kVariableBlockSize}));
    std::vector<UBYTE> buffer(fixed ? perCommand * ss.BlockSize : recordBytes);
    ULONG passed = 0;
    const auto wanted = static_cast<ULONG>(count);
    while (passed < wanted) {
        // Only blocks in fixed mode are read several at a time, and never beyond the count: 100
        // wanted with 64 per command reads 64, then 36. Otherwise each read asks for one block or
        // one record.
        const ULONG chunk = kind == kSpaceBlocks && fixed ? std::min(perCommand, wanted - passed) : 1;
        ULONG blocks = 0;
        const ReadObject got = read_object(buffer, chunk, sense, &blocks);
        switch (got) {
        case ReadObject::Failed: return 0;
        case ReadObject::Block:
            if (kind == kSpaceBlocks)
                passed += blocks;
            break;
        // Spacing over blocks ends here with the mark's sense left for the caller; how many blocks
        // were passed before it is not reported.
        case ReadObject::Filemark:
            if (kind == kSpaceBlocks)
                return 0;  // a filemark is never passed in place of blocks
            if (kind == kSpaceFilemarks)
                ++passed;
            break;
        case ReadObject::Setmark:
            if (kind == kSpaceBlocks)
                return 0;
            if (kind == kSpaceSetmarks)
                ++passed;
            break;
        }
        *sense = 0;  // a mark passed on the way is no failure
        ScsiStatusFlags = ScsiStatusFlagsRecord{};
    }
    *sense = 0;
    return 1;
}

// A drive's space succeeded when it says so, or ends with key 0/1 and
// neither a mark nor an end met and nothing left over.
BOOL space_result(BOOL ok, LONG* sense)
{
    if (ok)
        return 1;
    *sense = evaluate_sense();
    if (!key_rule_0_1(ok, *sense))
        return 0;
    if (*sense & (kSenseFilemark | kSenseEndOfMedium | kSenseIncorrectLength))
        return 0;
    // With 5 filemarks asked and 2 left over, the space has failed even though the key was
    // accepted.
    return !(sense_information_valid() && sense_information() != 0);
}

// Sends a READ POSITION or LOCATE; before the form is settled, a plain
// ILLEGAL REQUEST switches it and the command goes once more.
BOOL send_positioned(UBYTE* cdb, UBYTE btBit, void* data, ULONG length, LONG* sense)
{
    // Changes only the BT bit, which sits at 0x01 in READ POSITION and at 0x04 in LOCATE; the rest
    // of byte 1 stays.
    const auto patch = [&] { cdb[1] = static_cast<UBYTE>((cdb[1] & ~btBit) | (Form.deviceSpecific ? btBit : 0)); };
    patch();
    BOOL ok = DoScsiCommand(data, length, cdb, 10, data ? SCSIF_READ_DATA : 0);
    // The whole byte is compared, so an ILLEGAL REQUEST with a flag set does not switch the form.
    // Once the form is settled the same sense is a real refusal, for example of the address, and
    // goes to the caller.
    if (!ok && !Form.settled && evaluate_sense() == static_cast<LONG>(SenseKey::IllegalRequest)) {
        Form.deviceSpecific = !Form.deviceSpecific;
        patch();
        *sense = 0;
        ok = DoScsiCommand(data, length, cdb, 10, data ? SCSIF_READ_DATA : 0);
    }
    // When the second try fails as well, the form stays switched but unsettled, so the next
    // command starts with it and may switch back.
    if (ok)
        Form.settled = true;
    else
        *sense = evaluate_sense();
    return ok;
}

}  // namespace

BOOL SCSI_Read(void* buffer, ULONG blocks, LONG* sense, ULONG* records, ULONG* bytes)
{
    return transfer(static_cast<UBYTE*>(buffer), blocks, sense, records, bytes, true);
}

BOOL SCSI_Write(const void* buffer, ULONG blocks, LONG* sense, ULONG* records, ULONG* bytes)
{
    // The data go out only; the buffer is never written.
    return transfer(const_cast<UBYTE*>(static_cast<const UBYTE*>(buffer)), blocks, sense, records, bytes, false);
}

BOOL SCSI_WriteFileMark(ULONG count, BOOL setmark, LONG* sense)
{
    clear(sense);
    // Bit 1 selects setmarks. A count of 0 writes no mark; on SCSI drives it flushes buffered data
    // to the medium.
    WriteFileMarkCdb[1] = setmark ? 2 : 0;
    put24(WriteFileMarkCdb + 2, static_cast<LONG>(count));
    scsi_debug(2, "SCSI_WriteFileMark Number: %d  Typ: %s...\n", static_cast<int>(count),
               setmark ? "SetMark" : "FileMark");
    return send_plain(WriteFileMarkCdb, 6, sense);
}

BOOL SCSI_Rewind(BOOL immediate, LONG* sense)
{
    clear(sense);
    // With the immediate bit set the drive answers before the tape is back, so a return of 1 then
    // means only that the rewind was accepted.
    RewindCdb[1] = immediate ? 1 : 0;
    scsi_debug(2, "SCSI_Rewind Immed: %s...\n", yes_no(immediate));
    return send_plain(RewindCdb, 6, sense);
}

BOOL SCSI_LoadUnload(BOOL retension, BOOL load, LONG* sense)
{
    clear(sense);
    LoadUnloadCdb[4] = static_cast<UBYTE>((retension ? 2 : 0) | (load ? 1 : 0));
    scsi_debug(2, "SCSI_LoadUnload Retension: %s  Load: %s...\n", yes_no(retension), yes_no(load));
    return send_plain(LoadUnloadCdb, 6, sense);
}

BOOL SCSI_Erase(BOOL longErase, LONG* sense)
{
    clear(sense);
    EraseCdb[1] = longErase ? 1 : 0;
    scsi_debug(2, "SCSI_Erase Long: %s...\n", yes_no(longErase));
    return send_plain(EraseCdb, 6, sense);
}

BOOL SCSI_Space(LONG count, LONG kind, LONG* sense)
{
    clear(sense);
    // Tested before the kind, so 100000 cannot be used as a real distance here, and the kind is
    // ignored.
    if (count == kSpaceToEndOfData) {
        SpaceCdb[1] = 3;
        put24(SpaceCdb + 2, 0);
        scsi_debug(2, "SCSI_Space  Mode: %s  Count: %d...\n", "", static_cast<int>(count));
        return space_result(DoScsiCommand(nullptr, 0, SpaceCdb, 6, 0), sense);
    }
    if (LiveStreamerSettings.Options & kOptionLocateByMarks) {
        const char* mode = kind == kSpaceSetmarks ? "SetMark" : kind == kSpaceFilemarks ? "FileMark" : "Blocks";
        // The kinds are not the SPACE codes and have to be mapped: 0 becomes 4, 1 stays 1 and 2
        // becomes 0.
        SpaceCdb[1] = kind == kSpaceSetmarks ? 4 : kind == kSpaceFilemarks ? 1 : 0;
        put24(SpaceCdb + 2, count);
        scsi_debug(2, "SCSI_Space  Mode: %s  Count: %d...\n", mode, static_cast<int>(count));
        return space_result(DoScsiCommand(nullptr, 0, SpaceCdb, 6, 0), sense);
    }
    return emulate_space(count, kind, sense);
}

BOOL SCSI_SpaceSequence(LONG count, BOOL filemarks, LONG* sense)
{
    clear(sense);
    // 2 and 5 are the SPACE codes for sequential filemarks and sequential setmarks: the drive
    // looks for that many marks in a row. kSpaceToEndOfData has no special meaning here.
    SpaceSequenceCdb[1] = filemarks ? 2 : 5;
    put24(SpaceSequenceCdb + 2, count);
    scsi_debug(2, "SCSI_Space (Sequence)  Mode: %s  Count: %d...\n", filemarks ? "FileMark" : "SetMark",
               static_cast<int>(count));
    return space_result(DoScsiCommand(nullptr, 0, SpaceSequenceCdb, 6, 0), sense);
}

void reset_position_form() { Form = PositionForm{}; }
bool position_form_device_specific() { return Form.deviceSpecific; }

BOOL SCSI_ReadPosition(ULONG* block, LONG* sense)
{
    if (LiveStreamerSettings.AnsiVersion < 2)
        return 0;
    clear(sense);
    scsi_debug(2, "SCSI_ReadPosition...\n");
    UBYTE data[20] = {};
    const BOOL ok = send_positioned(ReadPositionCdb, 0x01, data, sizeof data, sense);
    if (!ok && !key_rule_0_1(ok, *sense))
        return 0;
    // Short data or BPU: the drive does not know where it is.
    const BOOL result = LastScsiActual >= 8 && !(data[0] & 0x04) ? 1 : 0;
    *block = be(data + 4, 4);
    scsi_debug(3, "  -> Ok: %d - Result: %d\n", result, static_cast<int>(*block));
    return result;
}

BOOL SCSI_Locate(ULONG block, LONG* sense)
{
    if (LiveStreamerSettings.AnsiVersion < 2)
        return 0;
    clear(sense);
    put32(LocateCdb + 3, block);
    scsi_debug(2, "SCSI_Locate  Position: %d\n", static_cast<int>(block));
    const BOOL ok = send_positioned(LocateCdb, 0x04, nullptr, 0, sense);
    return key_rule_0_1(ok, *sense) ? 1 : 0;
}

BOOL SCSI_UnitReady()
{
    ScsiStatusFlags = ScsiStatusFlagsRecord{};
    scsi_debug(2, "SCSI_UnitReady\n");
    if (DoScsiCommand(nullptr, 0, kUnitReadyCdb, 6, 0)) {
        scsi_debug(3, "  -> Unit ready ok\n");
        // The sense of the mode command stays local, so the caller learns only 1 or 0. A unit that
        // answers ready but whose parameters cannot be read is reported as not ready.
        LONG sense = 0;
        return SCSI_ModeSense(&sense);
    }
    scsi_debug(3, "  -> Unit NOT ready\n");
    evaluate_sense();
    return 0;
}

BOOL SCSI_ModeSense(LONG* sense)
{
    clear(sense);
    scsi_debug(2, "SCSI_ModeSense...\n");
    // Zeroed so that an answer too short to reach data[3] leaves it at 0 and the block descriptor
    // is skipped.
    UBYTE data[kModeDataSize] = {};
    const BOOL ok = DoScsiCommand(data, sizeof data, ModeSenseCdb, 6, SCSIF_READ_DATA);
    if (!ok)
        *sense = evaluate_sense();
    if (!key_rule_0_1(ok, *sense))
        return 0;
    core::StreamerSettings& ss = LiveStreamerSettings;
    if (LastScsiActual >= 4) {
        ss.DeviceBufferActive = (data[2] & 0x70) != 0;
        ss.WriteProtected = (data[2] & 0x80) != 0;
        ScsiMediumType = data[1];
    }
    // The block descriptor only when the drive sent one.
    if (data[3] >= 8 && LastScsiActual >= kModeDataSize) {
        ScsiDensityCode = data[4];
        // A block length of 0 is how the drive reports variable mode: 1024 sets fixed mode with
        // BlockSize 1024, 0 sets variable mode with BlockSize 512.
        const ULONG length = be(data + 9, 3);
        ss.FixedBlockLength = length != 0;
        ss.BlockSize = length != 0 ? length : kVariableBlockSize;
    }
    scsi_debug(3, "  -> BlockSize: %ld, Fixed: %d, Buffered: %d, WriteProtect: %d, Medium: %d, Density: %d\n",
               static_cast<long>(ss.BlockSize), ss.FixedBlockLength, ss.DeviceBufferActive, ss.WriteProtected,
               static_cast<int>(ScsiMediumType), static_cast<int>(ScsiDensityCode));
    // Two rules apply: key_rule_0_1 above lets the parameters in, key_rule_0 decides the return
    // value. The settings can therefore be updated by a call that returns 0.
    return key_rule_0(ok, *sense) ? 1 : 0;
}

BOOL SCSI_ModeSelect(LONG* sense)
{
    clear(sense);
    scsi_debug(2, "SCSI_ModeSelect...\n");
    core::StreamerSettings& ss = LiveStreamerSettings;
    // The mode data length and medium type stay 0. In variable mode so do the three block length
    // bytes, and a block length of 0 asks the drive for variable mode.
    UBYTE list[kModeDataSize] = {};
    list[2] = ss.DeviceBufferActive ? 0x10 : 0;
    list[3] = 8;
    list[4] = static_cast<UBYTE>(ss.TapeType & 0xFF);
    if (ss.FixedBlockLength) {
        put24(list + 9, static_cast<LONG>(ss.BlockLength));
        ss.BlockSize = ss.BlockLength;
    } else {
        ss.BlockSize = kVariableBlockSize;
    }
    ModeSelectCdb[4] = kModeDataSize;
    scsi_debug(3, "  -> BlockSize: %ld, Fixed: %d, Buffered: %d, Density: %d\n", static_cast<long>(ss.BlockSize),
               ss.FixedBlockLength, ss.DeviceBufferActive, ss.TapeType);
    const BOOL ok = DoScsiCommand(list, sizeof list, ModeSelectCdb, 6, 0);
    if (!ok)
        *sense = evaluate_sense();
    return key_rule_0(ok, *sense) ? 1 : 0;
}

BOOL SCSI_BlockLimits(LONG* sense)
{
    clear(sense);
    scsi_debug(2, "SCSI_BlockLimits...\n");
    UBYTE data[6] = {};
    const BOOL ok = DoScsiCommand(data, sizeof data, kBlockLimitsCdb, 6, SCSIF_READ_DATA);
    if (!ok)
        *sense = evaluate_sense();
    if (!key_rule_0_1(ok, *sense))
        return 0;
    core::StreamerSettings& ss = LiveStreamerSettings;
    ss.MaxBlockLength = be(data + 1, 3);
    ss.MinBlockLength = be(data + 4, 2);
    scsi_debug(3, "  -> MinBlock : %d, MaxBlock: %d\n", static_cast<int>(ss.MinBlockLength),
               static_cast<int>(ss.MaxBlockLength));
    // A drive that reports 1 is logged with 1 but stored with 512, which matches the smallest
    // record transfer() makes in variable mode.
    if (ss.MinBlockLength < kVariableBlockSize)
        ss.MinBlockLength = kVariableBlockSize;
    return key_rule_0(ok, *sense) ? 1 : 0;
}

}  // namespace tape
