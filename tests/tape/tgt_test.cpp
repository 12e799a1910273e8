// The sequential path against Debian's tgt, a real SSC target written
// elsewhere, over libiscsi, with the same tape layer that drives the virtual
// drive. Only what tgt supports is asserted (see the tgt notes): variable
// blocks, filemarks, the read sense, SPACE filemarks forward and to the end
// of data, rewind, append, early warning, write protection.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>

#include "core/settings_values.h"
#include "core/streamer_settings.h"
#include "platform/devices/builtin_devices.h"
#include "platform/devices/scsi.h"
#include "tape/scsi_core.h"
#include "tape/scsi_pages.h"
#include "tape/scsi_tape.h"
#include "tests/support/tape_drive_fixture.h"
#include "tests/support/tgt_target.h"

using namespace tape;
using tape_test::Bytes;
using tape_test::pattern;

namespace {

// Drives the tape layer's own calls against a SCSI target served by tgt, so that the layer is
// checked against a second implementation. One target with three tapes is started for the whole
// suite and a text table maps each LUN to a scsi.device unit. Each test first calls open_lun,
// which fills the global settings, opens the unit and rewinds; the helpers then write or read
// records and judge results by the return value, the sense key and the global ScsiStatusFlags.
// Records carry a seeded pattern, so reading one back also proves where the tape stood.
constexpr int kTapeLun = 1;      // 200 MB
constexpr int kTinyLun = 2;      // 1 MB: early warning after 16 records of 64 KiB
constexpr int kReadonlyLun = 3;  // write protected
constexpr ULONG kUnitBase = 20;  // scsi.device units 21..23 are the LUNs

class Tgt : public ::testing::Test {
protected:
    static std::string folder;
    // Shared by the tests of the suite, so a tape keeps what an earlier test wrote. Tests
    // therefore start at the beginning of the tape, and a write there makes the new data the last
    // on it.
    static std::unique_ptr<tgt_test::TgtTarget> target;

    static void SetUpTestSuite()
    {
        folder = tape_test::make_temp_dir("tgt");
        // Made before start() can fail, because TearDownTestSuite uses the pointer in either case.
        target = std::make_unique<tgt_test::TgtTarget>();
        if (!target->start(folder, {{kTapeLun, 200, false}, {kTinyLun, 1, false}, {kReadonlyLun, 10, true}})) {
            failure = target->why();
            return;
        }
        std::string table;
        // One line per tape, unit number then URL: LUN 1 becomes unit 20 + 1 = 21.
        for (int lun : {kTapeLun, kTinyLun, kReadonlyLun})
            table += std::to_string(kUnitBase + lun) + " " + target->url(lun) + "\n";
        devices::load_scsi_units_text(table);
    }

    static void TearDownTestSuite()
    {
        target->stop();
        target.reset();
        std::error_code ignored;
        std::filesystem::remove_all(folder, ignored);
    }

    // Why the target did not start; empty when it did. Each test reports it through open_lun.
    static std::string failure;

    void open_lun(int lun)
    {
        ASSERT_TRUE(failure.empty()) << failure;
        core::Settings.scsiDevice = {};
        std::strcpy(core::Settings.scsiDevice.data(), devices::SCSINAME);
        core::Settings.scsiUnit = kUnitBase + static_cast<ULONG>(lun);
        // Fresh settings, so that the identification checked below comes from this open and not
        // from the test before.
        core::LiveStreamerSettings = core::StreamerSettings{};
        devices::register_builtin_devices();
        ASSERT_EQ(OpenScsiDevice(), 1) << "unit " << lun;
        ASSERT_EQ(core::LiveStreamerSettings.DriveIdentified, 1);
        // 1 is the SCSI device type for sequential access, a tape.
        ASSERT_EQ(core::LiveStreamerSettings.DeviceType, 1);
        tape_test::TapeDriveFixture::variable_mode(65536);
        // Must follow the reset of the settings above, which would drop it. With it set,
        // SCSI_Space is expected to space by command; one test clears it to get spacing by
        // reading.
        core::LiveStreamerSettings.Options |= core::kStreamerOptionLocateByMarks;
        LONG sense = 0;
        ASSERT_EQ(SCSI_Rewind(0, &sense), 1);
    }

    void TearDown() override { CloseScsiDevice(); }

    void write_records(int n, std::uint8_t seed)
    {
        for (int i = 0; i < n; ++i) {
            // Record i has the seed plus i: write_records(3, 10) leaves records 10, 11 and 12.
            const Bytes data = pattern(65536, static_cast<std::uint8_t>(seed + i));
            LONG sense = 0;
            ULONG records = 0, bytes = 0;
            // The count is in units of 512 bytes: 128 * 512 = 65536, one whole record in the
            // variable mode set by open_lun.
            ASSERT_EQ(SCSI_Write(data.data(), 128, &sense, &records, &bytes), 1) << i;
            ASSERT_EQ(bytes, 65536u);
        }
    }

    void marks(ULONG n)
    {
        LONG sense = 0;
        ASSERT_EQ(SCSI_WriteFileMark(n, 0, &sense), 1);
    }

    // Reads one record and checks it against its pattern.
    void expect_record(std::uint8_t seed)
    {
        Bytes back(65536);
        LONG sense = 0;
        ULONG records = 0, bytes = 0;
        ASSERT_EQ(SCSI_Read(back.data(), 128, &sense, &records, &bytes), 1);
        EXPECT_EQ(back, pattern(65536, seed));
    }

    // The next read meets a filemark.
    void expect_filemark()
    {
        Bytes back(65536);
        LONG sense = 0;
        ULONG records = 0, bytes = 0;
        // A filemark makes the read return 0 though nothing went wrong: the flag is set, the sense
        // key stays 0 and the residue is the full count of 128. The tape then stands behind the
        // mark.
        EXPECT_EQ(SCSI_Read(back.data(), 128, &sense, &records, &bytes), 0);
        EXPECT_EQ(ScsiStatusFlags.Filemark, 1);
        EXPECT_EQ(sense & kSenseKeyMask, 0);
        EXPECT_EQ(bytes, 0u);
        EXPECT_EQ(ScsiStatusFlags.Residue, 128);
    }

    void expect_end_of_data()
    {
        Bytes back(65536);
        LONG sense = 0;
        ULONG records = 0, bytes = 0;
        // Also a return of 0, but told from a filemark by the sense key, BLANK CHECK.
        EXPECT_EQ(SCSI_Read(back.data(), 128, &sense, &records, &bytes), 0);
        EXPECT_EQ(sense & kSenseKeyMask, static_cast<LONG>(SenseKey::BlankCheck));
    }
};

std::string Tgt::folder;
std::string Tgt::failure;
std::unique_ptr<tgt_test::TgtTarget> Tgt::target;

}  // namespace

TEST_F(Tgt, VariableBlocksAndFilemarksReadBack)
{
    open_lun(kTapeLun);
    write_records(3, 10);
    marks(1);
    write_records(2, 20);
    marks(1);
    LONG sense = 0;
    ASSERT_EQ(SCSI_Rewind(0, &sense), 1);
    expect_record(10);
    expect_record(11);
    expect_record(12);
    expect_filemark();
    expect_record(20);
    expect_record(21);
    expect_filemark();
    expect_end_of_data();
}

TEST_F(Tgt, AShortRecordIsAShortRead)
{
    open_lun(kTapeLun);
    const Bytes shortRecord = pattern(412, 5);
    // WRITE(6) built by hand, since 412 bytes are no multiple of the 512-byte unit that SCSI_Write
    // counts in. The fixed bit in byte 1 is 0, so bytes 2 to 4 are a length in bytes: 0x00019C =
    // 412.
    const UBYTE cdb[6] = {0x0A, 0x00, 0x00, 0x01, 0x9C, 0x00};
    ASSERT_EQ(DoScsiCommand(const_cast<std::uint8_t*>(shortRecord.data()), 412, cdb, 6, 0), 1);
    LONG sense = 0;
    ASSERT_EQ(SCSI_Rewind(0, &sense), 1);
    // Now a count of 1 asks for 512 bytes, 100 more than the record holds.
    tape_test::TapeDriveFixture::variable_mode(512);
    Bytes back(512);
    ULONG records = 0, bytes = 0;
    EXPECT_EQ(SCSI_Read(back.data(), 1, &sense, &records, &bytes), 0);
    EXPECT_EQ(ScsiStatusFlags.IncorrectLength, 1);
    EXPECT_EQ(ScsiStatusFlags.RecordTooLong, 0);
    // 512 asked less a residue of 100. The same 100 is the number of bytes compared below.
    EXPECT_EQ(bytes, 412u);
    // tgt 1.0.85 moves only the first R - B bytes of such a record (its residual
    // fault), so the length comes from the sense and the bytes are compared
    // only against the virtual drive.
    EXPECT_TRUE(std::equal(shortRecord.begin(), shortRecord.begin() + 100, back.begin()));
}

TEST_F(Tgt, SpaceFilemarksForwardAndToTheEndOfDataThenAppend)
{
    open_lun(kTapeLun);
    write_records(2, 30);
    marks(1);
    write_records(1, 40);
    marks(1);
    LONG sense = 0;
    ASSERT_EQ(SCSI_Rewind(0, &sense), 1);
    // Passes records 30 and 31 and stops behind the first mark, so the next record is 40.
    ASSERT_EQ(SCSI_Space(1, kSpaceFilemarks, &sense), 1);
    expect_record(40);
    ASSERT_EQ(SCSI_Space(kSpaceToEndOfData, kSpaceFilemarks, &sense), 1);
    write_records(1, 50);  // appended after the last mark
    marks(1);
    ASSERT_EQ(SCSI_Rewind(0, &sense), 1);
    // The second mark is the one that ended the tape before the append, so record 50 follows it.
    ASSERT_EQ(SCSI_Space(2, kSpaceFilemarks, &sense), 1);
    expect_record(50);
    expect_filemark();
    expect_end_of_data();
}

TEST_F(Tgt, FilemarksSpacedByReadingWithoutLocateByMarks)
{
    open_lun(kTapeLun);
    write_records(2, 60);
    marks(1);
    write_records(1, 70);
    marks(1);
    LONG sense = 0;
    ASSERT_EQ(SCSI_Rewind(0, &sense), 1);
    // Cleared only after open_lun has set it; from here SCSI_Space has to find the mark by reading
    // over records 60 and 61.
    core::LiveStreamerSettings.Options &= static_cast<exec::UWORD>(~core::kStreamerOptionLocateByMarks);
    ASSERT_EQ(SCSI_Space(1, kSpaceFilemarks, &sense), 1);
    expect_record(70);
    ASSERT_EQ(SCSI_Space(-1, kSpaceFilemarks, &sense), 0) << "backwards cannot be done by reading";
}

TEST_F(Tgt, EarlyWarningOnASmallTape)
{
    open_lun(kTinyLun);
    const Bytes data = pattern(65536, 1);
    LONG sense = 0;
    ULONG records = 0, bytes = 0;
    int written = 0;
    // The limit of 40 ends the loop if the warning never comes.
    while (written < 40) {
        ASSERT_EQ(SCSI_Write(data.data(), 128, &sense, &records, &bytes), 1) << written;
        ++written;
        // Early warning comes with a write that succeeded, so the flag is looked at after each
        // write and the record counted first. 16 * 65536 bytes is exactly 1 MiB.
        if (ScsiStatusFlags.EndOfMedium)
            break;
    }
    ASSERT_EQ(ScsiStatusFlags.EndOfMedium, 1) << "no early warning in 40 records";
    EXPECT_EQ(bytes, 65536u) << "the record that met early warning is written";
    EXPECT_EQ(written, 16);
    // A filemark must still fit behind the early warning.
    marks(1);
    ASSERT_EQ(SCSI_Rewind(0, &sense), 1);
    Bytes back(65536);
    for (int i = 0; i < written; ++i) {
        ASSERT_EQ(SCSI_Read(back.data(), 128, &sense, &records, &bytes), 1) << i;
        ASSERT_EQ(back, data);
    }
    expect_filemark();
}

TEST_F(Tgt, AWriteProtectedTapeRefusesWrites)
{
    open_lun(kReadonlyLun);
    LONG sense = 0;
    // The mode sense is what fills in WriteProtected, which open_lun had reset.
    ASSERT_EQ(SCSI_ModeSense(&sense), 1);
    EXPECT_EQ(core::LiveStreamerSettings.WriteProtected, 1);
    ULONG records = 0, bytes = 0;
    const Bytes data = pattern(65536, 1);
    EXPECT_EQ(SCSI_Write(data.data(), 128, &sense, &records, &bytes), 0);
    EXPECT_EQ(sense & kSenseKeyMask, static_cast<LONG>(SenseKey::DataProtect));
    EXPECT_EQ(bytes, 0u);
    // A filemark changes the tape too, so it is refused like a record.
    EXPECT_EQ(SCSI_WriteFileMark(1, 0, &sense), 0);
}

TEST_F(Tgt, TheInquiryOfARealTarget)
{
    open_lun(kTapeLun);
    const core::StreamerSettings& ss = core::LiveStreamerSettings;
    // The vendor field of an INQUIRY is 8 bytes padded with spaces, and the padding is kept: 3
    // letters and 5 spaces.
    EXPECT_STREQ(ss.Vendor.data(), "IET     ");
    EXPECT_EQ(ss.PartitionsSupported, 0) << "tgt has no partition page";
    LONG sense = 0;
    EXPECT_EQ(SetupDeviceConfigPage(&sense), 0) << "tgt refuses every mode page";
    EXPECT_EQ(sense & kSenseKeyMask, static_cast<LONG>(SenseKey::IllegalRequest));
    ULONG block = 0;
    EXPECT_EQ(SCSI_ReadPosition(&block, &sense), 0) << "its READ POSITION says the position is unknown";
}
