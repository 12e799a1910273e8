// The tape operations against the virtual drive: the CDBs they send, how
// reads and writes split and count, the sense cases of reading and writing,
// spacing of every kind, and positions.
#include <gtest/gtest.h>

#include <string>

#include "tape/scsi_core.h"
#include "tape/scsi_tape.h"
#include "tests/support/tape_drive_fixture.h"

using namespace tape;
using namespace tape_test;

namespace {

// The helpers that set up a mode or rewind also empty the command log, so a test can compare
// cdbs() with just the commands it sent itself.
struct TapeOps : TapeDriveFixture {
    // Fixed block mode with blocks of `length`, selected on the drive.
    void fixed_mode(ULONG length, ULONG maxTransfer = 32768)
    {
        // The settings come first because SCSI_ModeSelect takes the block mode and length from
        // them and sends them to the drive.
        core::LiveStreamerSettings.FixedBlockLength = 1;
        core::LiveStreamerSettings.BlockLength = length;
        core::LiveStreamerSettings.MaxTransfer = maxTransfer;
        LONG sense = 0;
        ASSERT_EQ(SCSI_ModeSelect(&sense), 1);
        drive->take_command_log();
    }

    // A record of exactly n bytes, whatever the settings say.
    void raw_record(const Bytes& data)
    {
        // Byte 1 is 0, so the length in bytes 2 to 4 counts bytes and the whole buffer becomes one
        // record. The high byte goes first: 1000 bytes are 0x00, 0x03, 0xE8. SCSI_Write is
        // bypassed because it would work in whole blocks of 512.
        const UBYTE cdb[6] = {0x0A, 0x00, static_cast<UBYTE>(data.size() >> 16), static_cast<UBYTE>(data.size() >> 8),
                              static_cast<UBYTE>(data.size()), 0x00};
        ASSERT_EQ(DoScsiCommand(const_cast<std::uint8_t*>(data.data()), static_cast<ULONG>(data.size()), cdb, 6, 0), 1);
    }

    // Writes n marks in one call, setmarks if the flag is set and filemarks otherwise. The command
    // stays in the log.
    void marks(ULONG n, bool setmark = false)
    {
        LONG sense = 0;
        ASSERT_EQ(SCSI_WriteFileMark(n, setmark, &sense), 1);
    }

    void rewind()
    {
        LONG sense = 0;
        ASSERT_EQ(SCSI_Rewind(0, &sense), 1);
        drive->take_command_log();
    }

    // Taking the log also empties it, so each call returns the commands sent since the one before.
    std::vector<Bytes> cdbs() { return drive->take_command_log(); }
};

}  // namespace

// One command moves at most 32768 / 512 = 64 blocks, so 200 blocks go out as 64 + 64 + 64 + 8. In
// fixed mode a record is one block, which gives 200 records and 200 * 512 = 102400 bytes.
TEST_F(TapeOps, FixedModeSplitsAtTheMaximumTransfer)
{
    fixed_mode(512, 32768);
    const Bytes data = pattern(200 * 512, 1);
    LONG sense = 0;
    ULONG records = 0, bytes = 0;
    ASSERT_EQ(SCSI_Write(data.data(), 200, &sense, &records, &bytes), 1);
    EXPECT_EQ(records, 200u);
    EXPECT_EQ(bytes, 102400u);
    // The 0x01 in byte 1 says that the length counts blocks: 0x40 is 64 and 0x08 is 8.
    EXPECT_EQ(cdbs(), (std::vector<Bytes>{{0x0A, 0x01, 0x00, 0x00, 0x40, 0x00},
                                          {0x0A, 0x01, 0x00, 0x00, 0x40, 0x00},
                                          {0x0A, 0x01, 0x00, 0x00, 0x40, 0x00},
                                          {0x0A, 0x01, 0x00, 0x00, 0x08, 0x00}}));
    rewind();
    Bytes back(data.size());
    // The read goes through the same settings, so this also shows that the split parts join up
    // again in the right places of the buffer.
    ASSERT_EQ(SCSI_Read(back.data(), 200, &sense, &records, &bytes), 1);
    EXPECT_EQ(back, data);
}

// 2000 / 512 rounds down to 3 blocks for each record, so 7 blocks become records of 3, 3 and 1.
// Records are counted as they lie on the tape, here 3, and not in blocks.
TEST_F(TapeOps, VariableModeSendsWholeRecordsAndAShorterLastOne)
{
    variable_mode(2000);  // 3 blocks of 512 to a record: 1536 bytes
    const Bytes data = pattern(7 * 512, 2);
    LONG sense = 0;
    ULONG records = 0, bytes = 0;
    ASSERT_EQ(SCSI_Write(data.data(), 7, &sense, &records, &bytes), 1);
    EXPECT_EQ(records, 3u);
    EXPECT_EQ(bytes, 3584u);
    // Byte 1 is 0, so the length counts bytes: 0x0600 is 1536 and 0x0200 is 512.
    EXPECT_EQ(cdbs(), (std::vector<Bytes>{{0x0A, 0x00, 0x00, 0x06, 0x00, 0x00},
                                          {0x0A, 0x00, 0x00, 0x06, 0x00, 0x00},
                                          {0x0A, 0x00, 0x00, 0x02, 0x00, 0x00}}));
}

// The tape holds 4 blocks, a filemark and 6 blocks. The read of 10 gets the first 4 and then meets
// the mark, which leaves a residue of 10 - 4 = 6 blocks.
TEST_F(TapeOps, AFixedReadStopsAtAFilemark)
{
    fixed_mode(512);
    const Bytes first = pattern(4 * 512, 3);
    LONG sense = 0;
    ULONG records = 0, bytes = 0;
    ASSERT_EQ(SCSI_Write(first.data(), 4, &sense, &records, &bytes), 1);
    marks(1);
    ASSERT_EQ(SCSI_Write(pattern(6 * 512, 4).data(), 6, &sense, &records, &bytes), 1);
    rewind();
    Bytes back(10 * 512);
    EXPECT_EQ(SCSI_Read(back.data(), 10, &sense, &records, &bytes), 0);
    // 0x80 is the filemark bit alone, with sense key 0: the read fell short, but the drive reports
    // no error.
    EXPECT_EQ(sense, 0x80);
    EXPECT_EQ(ScsiStatusFlags.Filemark, 1);
    EXPECT_EQ(ScsiStatusFlags.Residue, 6);
    EXPECT_EQ(records, 4u);
    EXPECT_EQ(bytes, 4u * 512);
    EXPECT_TRUE(std::equal(first.begin(), first.end(), back.begin()));
    // Past the mark the next file reads, then the end of data.
    ASSERT_EQ(SCSI_Read(back.data(), 6, &sense, &records, &bytes), 1);
    // All 6 blocks of the second file have been read, so this read starts at the end of data.
    // Nothing arrives, and the residue is the full 3 blocks asked for.
    EXPECT_EQ(SCSI_Read(back.data(), 3, &sense, &records, &bytes), 0);
    EXPECT_EQ(sense & kSenseKeyMask, static_cast<LONG>(SenseKey::BlankCheck));
    EXPECT_EQ(ScsiStatusFlags.Residue, 3);
    EXPECT_EQ(records, 0u);
}

// Records of other lengths in variable mode: a shorter one is a short read
// with its own bytes, a longer one an error that counts nothing.
TEST_F(TapeOps, VariableReadsOfRecordsShorterAndLongerThanAsked)
{
    variable_mode(512);
    const Bytes shortRecord = pattern(412, 5);
    raw_record(shortRecord);
    raw_record(pattern(1000, 6));
    raw_record(pattern(512, 7));
    rewind();
    // The fill value differs from a fresh zeroed buffer, so bytes that the read did not deliver
    // would stand out.
    Bytes back(512, 0xEE);
    LONG sense = 0;
    ULONG records = 0, bytes = 0;
    EXPECT_EQ(SCSI_Read(back.data(), 1, &sense, &records, &bytes), 0);
    EXPECT_EQ(ScsiStatusFlags.IncorrectLength, 1);
    EXPECT_EQ(ScsiStatusFlags.RecordTooLong, 0);
    EXPECT_EQ(bytes, 412u);
    // The short record counts as a record with its 412 bytes, but it does not complete the one
    // block asked for, so the residue stays 1. A caller needs bytes, not the residue, to know how
    // much arrived.
    EXPECT_EQ(records, 1u);
    EXPECT_EQ(ScsiStatusFlags.Residue, 1);
    EXPECT_TRUE(std::equal(shortRecord.begin(), shortRecord.end(), back.begin()));

    EXPECT_EQ(SCSI_Read(back.data(), 1, &sense, &records, &bytes), 0);
    EXPECT_EQ(ScsiStatusFlags.IncorrectLength, 1);
    // The record has 1000 bytes and the request was for 512. IncorrectLength is set for both kinds
    // of mismatch; RecordTooLong is what tells them apart.
    EXPECT_EQ(ScsiStatusFlags.RecordTooLong, 1);
    EXPECT_EQ(bytes, 0u);
    EXPECT_EQ(records, 0u);
    EXPECT_EQ(ScsiStatusFlags.Residue, 1);

    ASSERT_EQ(SCSI_Read(back.data(), 1, &sense, &records, &bytes), 1) << "the drive stands after the long record";
    // The whole buffer is compared, so nothing of the two earlier records may remain in it.
    EXPECT_EQ(back, pattern(512, 7));
}

TEST_F(TapeOps, CdbsOfSpaceAndTheEndOfData)
{
    LONG sense = 0;
    ASSERT_EQ(SCSI_Space(kSpaceToEndOfData, kSpaceBlocks, &sense), 1);
    // With this option set, spacing is sent to the drive as SPACE commands. The results of the
    // next four calls are not checked, because the test is about the bytes sent and not about
    // where the tape ends up.
    core::LiveStreamerSettings.Options |= core::kStreamerOptionLocateByMarks;
    SCSI_Space(-1, kSpaceFilemarks, &sense);
    SCSI_Space(3, kSpaceSetmarks, &sense);
    SCSI_Space(-2, kSpaceBlocks, &sense);
    SCSI_SpaceSequence(2, 1, &sense);
    // Byte 1 holds the kind: 3 for the end of data, 1 for filemarks, 4 for setmarks, 0 for blocks
    // and 2 for sequential filemarks. The count is a 24-bit two's complement number, so -1 is FF
    // FF FF and -2 is FF FF FE.
    EXPECT_EQ(cdbs(), (std::vector<Bytes>{{0x11, 0x03, 0x00, 0x00, 0x00, 0x00},
                                          {0x11, 0x01, 0xFF, 0xFF, 0xFF, 0x00},
                                          {0x11, 0x04, 0x00, 0x00, 0x03, 0x00},
                                          {0x11, 0x00, 0xFF, 0xFF, 0xFE, 0x00},
                                          {0x11, 0x02, 0x00, 0x00, 0x02, 0x00}}));
    // The complement is an int after promotion, so the cast brings it back to the width of
    // Options.
    core::LiveStreamerSettings.Options &= static_cast<UWORD>(~core::kStreamerOptionLocateByMarks);
    // A count of 0 succeeds at once in the emulated way too, where spacing would otherwise read.
    EXPECT_EQ(SCSI_Space(0, kSpaceFilemarks, &sense), 1);
    EXPECT_TRUE(cdbs().empty()) << "nothing to read for a count of 0";
}

namespace {

// Layout: B0 B1 FM B2 SM B3 FM FM B4, objects 0..8, end of data at 9.
struct SpaceRow {
    const char* name;
    std::uint32_t from;
    LONG count;
    // The value -2 is used by this table alone: it picks SCSI_SpaceSequence instead of SCSI_Space.
    LONG kind;  // a kSpace* kind, or -2 for sequential filemarks
    bool byMarks;
    BOOL result;
    // The expected position after the move. It is checked for failed moves as well, since a caller
    // has to know where a stopped tape stands.
    std::uint32_t at;
};

}  // namespace

// Each row starts with a locate of its own, so rows can be reordered or added without affecting
// one another. The writes below must produce exactly the layout given above, because the positions
// in the table depend on it.
TEST_F(TapeOps, SpaceOfEachKind)
{
    variable_mode(512);
    LONG sense = 0;
    ULONG records = 0, bytes = 0;
    const Bytes block = pattern(512, 8);
    // One block of 512 bytes with a record length of 512 makes one record, so each call adds
    // exactly one object to the layout.
    const auto write_block = [&] { ASSERT_EQ(SCSI_Write(block.data(), 1, &sense, &records, &bytes), 1); };
    write_block();
    write_block();
    marks(1);
    write_block();
    marks(1, true);
    write_block();
    marks(2);
    write_block();
    // Failed moves show the rules best. Three blocks forward from 0 pass blocks 0 and 1, meet the
    // filemark at 2 and stop behind it at 3. Two blocks backward from 4 pass block 3, meet the
    // same mark from the other side and stop in front of it at 2.
    const SpaceRow rows[] = {
        {"blocks forward", 0, 2, kSpaceBlocks, true, 1, 2},
        {"blocks stop at a filemark", 0, 3, kSpaceBlocks, true, 0, 3},
        {"blocks backward", 4, -1, kSpaceBlocks, true, 1, 3},
        {"blocks backward stop at a filemark", 4, -2, kSpaceBlocks, true, 0, 2},
        {"blocks backward at BOT", 1, -3, kSpaceBlocks, true, 0, 0},
        {"filemarks forward", 0, 1, kSpaceFilemarks, true, 1, 3},
        {"filemarks forward over a setmark", 3, 1, kSpaceFilemarks, true, 1, 7},
        {"filemarks backward", 9, -1, kSpaceFilemarks, true, 1, 7},
        {"filemarks past the last one", 8, 1, kSpaceFilemarks, true, 0, 9},
        {"setmarks forward", 0, 1, kSpaceSetmarks, true, 1, 5},
        {"setmarks backward", 9, -1, kSpaceSetmarks, true, 1, 4},
        {"sequential filemarks", 0, 2, -2, true, 1, 8},
        {"end of data", 0, kSpaceToEndOfData, kSpaceBlocks, true, 1, 9},
        {"emulated blocks", 0, 2, kSpaceBlocks, false, 1, 2},
        {"emulated blocks never pass a filemark", 0, 3, kSpaceBlocks, false, 0, 3},
        {"emulated filemarks", 0, 2, kSpaceFilemarks, false, 1, 7},
        {"emulated setmarks are not seen unless reported", 0, 1, kSpaceSetmarks, false, 0, 9},
        {"emulated backwards", 4, -1, kSpaceFilemarks, false, 0, 4},
        {"emulated past the end", 8, 1, kSpaceFilemarks, false, 0, 9},
    };
    for (const SpaceRow& row : rows) {
        SCOPED_TRACE(row.name);
        LONG s = 0;
        ASSERT_EQ(SCSI_Locate(row.from, &s), 1);
        // Both branches set the option explicitly, so a row does not inherit the choice of the row
        // before it.
        if (row.byMarks)
            core::LiveStreamerSettings.Options |= core::kStreamerOptionLocateByMarks;
        else
            core::LiveStreamerSettings.Options &= static_cast<UWORD>(~core::kStreamerOptionLocateByMarks);
        const BOOL result =
            row.kind == -2 ? SCSI_SpaceSequence(row.count, 1, &s) : SCSI_Space(row.count, row.kind, &s);
        EXPECT_EQ(result, row.result);
        EXPECT_EQ(drive->position(), row.at);
        // A hard failure is expected in just one case: an emulated move backward. Reading cannot
        // go back, so that row also stays at its starting position 4. Stops at a mark, at the
        // beginning or at the end of data are not hard failures.
        EXPECT_EQ(is_hard_failure_sense(s), !row.byMarks && row.count < 0);
    }
}

// An emulated block space reads whole records, whatever their length.
TEST_F(TapeOps, EmulatedBlockSpaceReadsWholeRecords)
{
    variable_mode(512);
    // The first record is longer than the block size of 512 and the second is shorter. Both must
    // count as one block each, which leaves the third unread and the drive at position 2.
    raw_record(pattern(3000, 1));
    raw_record(pattern(100, 2));
    raw_record(pattern(512, 3));
    rewind();
    core::LiveStreamerSettings.Options &= static_cast<UWORD>(~core::kStreamerOptionLocateByMarks);
    LONG sense = 0;
    ASSERT_EQ(SCSI_Space(2, kSpaceBlocks, &sense), 1);
    EXPECT_EQ(drive->position(), 2u);
    for (const Bytes& cdb : cdbs())
        EXPECT_EQ(cdb, (Bytes{0x08, 0x00, 0x10, 0x00, 0x00, 0x00})) << "one read of up to MaxBlockLength per record";
}

TEST_F(TapeOps, ReadPositionAndLocateRoundTrip)
{
    // Both position commands are sent only to drives that report at least this version; the end of
    // the test lowers it to show the difference.
    core::LiveStreamerSettings.AnsiVersion = 2;
    variable_mode(512);
    LONG sense = 0;
    // The start value 99 is not a position this test expects, so a call that left block untouched
    // would be noticed.
    ULONG records = 0, bytes = 0, block = 99;
    // Record i is filled from pattern i, so reading a record back also tells which one it was.
    for (std::uint8_t i = 0; i < 5; ++i)
        ASSERT_EQ(SCSI_Write(pattern(512, i).data(), 1, &sense, &records, &bytes), 1);
    ASSERT_EQ(SCSI_ReadPosition(&block, &sense), 1);
    EXPECT_EQ(block, 5u);
    ASSERT_EQ(SCSI_Locate(2, &sense), 1);
    ASSERT_EQ(SCSI_ReadPosition(&block, &sense), 1);
    EXPECT_EQ(block, 2u);
    Bytes back(512);
    ASSERT_EQ(SCSI_Read(back.data(), 1, &sense, &records, &bytes), 1);
    // After a locate to 2 the next read returns the third record, since positions start at 0.
    EXPECT_EQ(back, pattern(512, 2));
    EXPECT_EQ(SCSI_Locate(50, &sense), 0) << "beyond the end of data";
    EXPECT_EQ(sense & kSenseKeyMask, static_cast<LONG>(SenseKey::BlankCheck));

    core::LiveStreamerSettings.AnsiVersion = 1;
    // The log still holds the commands of the first half and has to be emptied before the check
    // that nothing is sent.
    drive->take_command_log();
    EXPECT_EQ(SCSI_ReadPosition(&block, &sense), 0);
    EXPECT_EQ(SCSI_Locate(1, &sense), 0);
    EXPECT_TRUE(cdbs().empty()) << "a SCSI-1 drive gets neither";
}

struct DeviceAddressesOnly : TapeOps {
    VirtualTapeProfile profile() override
    {
        VirtualTapeProfile p;
        p.positionForms = VirtualTapeProfile::PositionForms::DeviceOnly;
        return p;
    }
};

// The drive refuses the logical form: the other one is found once and both
// commands keep it, so a position read is one LOCATE understands.
TEST_F(DeviceAddressesOnly, OneAddressFormServesBothCommands)
{
    core::LiveStreamerSettings.AnsiVersion = 2;
    variable_mode(512);
    LONG sense = 0;
    ULONG records = 0, bytes = 0, block = 0;
    for (std::uint8_t i = 0; i < 3; ++i)
        ASSERT_EQ(SCSI_Write(pattern(512, i).data(), 1, &sense, &records, &bytes), 1);
    drive->take_command_log();
    ASSERT_EQ(SCSI_ReadPosition(&block, &sense), 1);
    // Three records have been written, and in its own form this drive gives position 3 as 0x10003.
    // A caller must hand such a value back unchanged and not treat it as a record count.
    EXPECT_EQ(block, 0x10003u);
    const std::vector<Bytes> first = cdbs();
    // The first READ POSITION asks for the logical form and is refused; the second sets bit 0x01
    // and is answered.
    ASSERT_EQ(first.size(), 2u);
    EXPECT_EQ(first[0][1], 0x00);
    EXPECT_EQ(first[1][1], 0x01);
    ASSERT_EQ(SCSI_ReadPosition(&block, &sense), 1);
    ASSERT_EQ(SCSI_Locate(0x10001, &sense), 1);
    const std::vector<Bytes> later = cdbs();
    ASSERT_EQ(later.size(), 2u);
    EXPECT_EQ(later[0][1], 0x01) << "the accepted form at once";
    // LOCATE marks the same form with 0x04 in byte 1. The address stands in bytes 3 to 6 with the
    // high byte first: 00 01 00 01 is 0x10001, which the drive takes as position 1.
    EXPECT_EQ(later[1], (Bytes{0x2B, 0x04, 0x00, 0x00, 0x01, 0x00, 0x01, 0x00, 0x00, 0x00}));
    EXPECT_EQ(drive->position(), 1u);
    EXPECT_TRUE(position_form_device_specific());
}

// A tape of 64 KiB whose last 16 KiB are the early-warning zone, so the zone begins at 48 KiB.
struct SmallTape : TapeOps {
    std::uint64_t capacity() override { return 64u << 10; }
    std::uint64_t early_warning() override { return 16u << 10; }
};

// Writing into the early-warning zone completes with EndOfMedium; at the
// hard end the write is refused as VOLUME OVERFLOW and nothing counts.
TEST_F(SmallTape, EarlyWarningThenEndOfMediumOnWrite)
{
    variable_mode(4096);
    const Bytes record = pattern(4096, 9);
    LONG sense = 0;
    ULONG records = 0, bytes = 0;
    int written = 0;
    // Success alone does not end the loop, because a write that meets early warning still returns
    // 1. That write is not counted in written: 11 records take 45188 bytes, and the twelfth
    // reaches 49296, past the 49152 where the zone begins.
    while (SCSI_Write(record.data(), 8, &sense, &records, &bytes) == 1 && !ScsiStatusFlags.EndOfMedium)
        ++written;
    ASSERT_EQ(ScsiStatusFlags.EndOfMedium, 1);
    // 0x40 is the end-of-medium bit with sense key 0, so the data is on the tape and the flag is
    // only a warning.
    EXPECT_EQ(sense, 0x40);
    EXPECT_EQ(bytes, 4096u) << "the record that met early warning is written";
    EXPECT_EQ(written, 11);  // 12 records of 4108 bytes pass 48 KiB
    int more = 0;
    // Writing on inside the zone is allowed. Records 13 to 15 fit; record 16 would end at 65728,
    // past the 65536 bytes of the tape.
    while (SCSI_Write(record.data(), 8, &sense, &records, &bytes) == 1)
        ++more;
    EXPECT_EQ(sense & kSenseKeyMask, static_cast<LONG>(SenseKey::VolumeOverflow));
    EXPECT_EQ(ScsiStatusFlags.EndOfMedium, 1);
    // The refused record is 8 blocks of 512, and all of them are reported as not written.
    EXPECT_EQ(ScsiStatusFlags.Residue, 8);
    EXPECT_EQ(bytes, 0u);
    EXPECT_EQ(more, 3);  // up to 61620 bytes; a fourth would pass 64 KiB
    LONG s = 0;
    EXPECT_EQ(SCSI_WriteFileMark(1, 0, &s), 1) << "a mark still fits to close the tape";
}

TEST_F(TapeOps, WriteProtectionAndNoMedium)
{
    variable_mode(512);
    drive->set_write_protected(true);
    LONG sense = 0;
    ASSERT_EQ(SCSI_ModeSense(&sense), 1);
    EXPECT_EQ(core::LiveStreamerSettings.WriteProtected, 1);
    ULONG records = 0, bytes = 0;
    EXPECT_EQ(SCSI_Write(pattern(512, 1).data(), 1, &sense, &records, &bytes), 0);
    // The whole value is compared and not just the key, so no filemark, end-of-medium or length
    // bit may be set with it.
    EXPECT_EQ(sense, static_cast<LONG>(SenseKey::DataProtect));
    drive->set_write_protected(false);
    // Protection is lifted first, so that the failures that follow can come from the missing
    // medium alone.
    ASSERT_EQ(SCSI_LoadUnload(0, 0, &sense), 1);
    EXPECT_EQ(SCSI_UnitReady(), 0);
    EXPECT_EQ(SCSI_Rewind(0, &sense), 0);
    EXPECT_EQ(sense, static_cast<LONG>(SenseKey::NotReady));
    ASSERT_EQ(SCSI_LoadUnload(1, 1, &sense), 1);
    EXPECT_EQ(SCSI_UnitReady(), 1);
}

// The first command after the change fails with a unit attention, and that failure clears it. The
// second check succeeds with no other step in between.
TEST_F(TapeOps, AChangedMediumIsReportedOnce)
{
    const std::string other = dir + "/other.img";
    std::string why;
    ASSERT_TRUE(devices::virtual_tape::create_tape_image(other, 1u << 20, 0, &why));
    ASSERT_TRUE(drive->load_image(other, &why));
    EXPECT_EQ(SCSI_UnitReady(), 0);
    // The key shares its byte with the flag bits, so it is masked out. Byte 12 holds the
    // additional code; 0x28 says that the medium may have changed.
    EXPECT_EQ(ScsiSenseData[2] & kSenseKeyMask, static_cast<int>(SenseKey::UnitAttention));
    EXPECT_EQ(ScsiSenseData[12], 0x28);
    EXPECT_EQ(SCSI_UnitReady(), 1);
}

TEST_F(TapeOps, ModeSenseAndBlockLimitsFillTheSettings)
{
    LONG sense = 0;
    // Both values differ from what the drive reports, so the checks below show that the sense
    // really overwrites them.
    core::LiveStreamerSettings.FixedBlockLength = 1;
    core::LiveStreamerSettings.BlockSize = 1024;
    ASSERT_EQ(SCSI_ModeSense(&sense), 1);
    EXPECT_EQ(core::LiveStreamerSettings.FixedBlockLength, 0) << "block length 0: variable";
    EXPECT_EQ(core::LiveStreamerSettings.BlockSize, 512u);
    EXPECT_EQ(core::LiveStreamerSettings.DeviceBufferActive, 1);
    ASSERT_EQ(SCSI_BlockLimits(&sense), 1);
    EXPECT_EQ(core::LiveStreamerSettings.MinBlockLength, 512u) << "the drive's 1 is raised";
    EXPECT_EQ(core::LiveStreamerSettings.MaxBlockLength, 0x100000u);
    // The 0x0C is an allocation length of 12 bytes: the 4-byte header and one block descriptor of
    // 8 bytes.
    EXPECT_EQ(cdbs(), (std::vector<Bytes>{{0x1A, 0x00, 0x00, 0x00, 0x0C, 0x00}, {0x05, 0x00, 0x00, 0x00, 0x00, 0x00}}));
}

struct NoBlockDescriptor : TapeOps {
    VirtualTapeProfile profile() override
    {
        VirtualTapeProfile p;
        p.blockDescriptor = false;
        return p;
    }
};

// The sense still succeeds with the header alone. Since no block length came back, the mode and
// size set above must stay; reading the gap as length 0 would wrongly switch to variable mode.
TEST_F(NoBlockDescriptor, AMissingDescriptorLeavesTheBlockModeAlone)
{
    core::LiveStreamerSettings.FixedBlockLength = 1;
    core::LiveStreamerSettings.BlockSize = 1024;
    LONG sense = 0;
    ASSERT_EQ(SCSI_ModeSense(&sense), 1);
    EXPECT_EQ(core::LiveStreamerSettings.FixedBlockLength, 1);
    EXPECT_EQ(core::LiveStreamerSettings.BlockSize, 1024u);
}

TEST_F(TapeOps, UnusableBlockSizesFailWithoutACommand)
{
    core::LiveStreamerSettings.BlockSize = 0;
    LONG sense = 0;
    ULONG records = 0, bytes = 0;
    Bytes buffer(512);
    EXPECT_EQ(SCSI_Read(buffer.data(), 1, &sense, &records, &bytes), 0);
    EXPECT_EQ(LastScsiFailure, ScsiFailure::SettingsInvalid);
    // The settings are checked before a CDB is built, so a block size of 0 costs no command and
    // does not move the tape.
    EXPECT_TRUE(cdbs().empty());
    // A record length below one block, and a transfer below one block, still move one block.
    variable_mode(100);
    // 100 / 512 rounds down to 0 blocks, which would never get the transfer done, so the count is
    // raised to 1.
    ASSERT_EQ(SCSI_Write(buffer.data(), 1, &sense, &records, &bytes), 1);
    core::LiveStreamerSettings.FixedBlockLength = 1;
    core::LiveStreamerSettings.BlockLength = 512;
    ASSERT_EQ(SCSI_ModeSelect(&sense), 1);
    // The same rule applies in fixed mode to the transfer limit: 100 bytes hold no block of 512,
    // yet one block is sent.
    core::LiveStreamerSettings.MaxTransfer = 100;
    ASSERT_EQ(SCSI_Write(buffer.data(), 1, &sense, &records, &bytes), 1);
    EXPECT_EQ(records, 1u);
}
