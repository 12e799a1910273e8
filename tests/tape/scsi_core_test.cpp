// The command core against the virtual drive with injected faults: which
// outcomes are failures, how each is told apart, and the sense texts.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>

#include "platform/devices/builtin_devices.h"
#include "platform/exec/io.h"
#include "tape/scsi_core.h"
#include "tape/scsi_tape.h"
#include "tests/support/tape_drive_fixture.h"

using namespace tape;
using namespace tape_test;
using devices::virtual_tape::fixed_sense;

namespace {

using Kind = VirtualTapeFault::Kind;

// Sends commands through DoScsiCommand() to a virtual drive with injected faults and checks what
// each outcome leaves behind: the return value, LastScsiFailure and the sense that
// evaluate_sense() interprets. These results are global, so a test reads them before it sends the
// next command. A fault names the opcode it strikes, which lets one test disturb a command and the
// REQUEST SENSE after it separately. The last tests cover a driver that refuses commands, the
// debug trace and the wording of the sense texts.
constexpr UBYTE kTestUnitReady[6] = {0x00, 0, 0, 0, 0, 0};

// The default opcode 0x00 is TEST UNIT READY, the command most tests here send.
VirtualTapeFault fault(Kind kind, int opcode = 0x00)
{
    VirtualTapeFault f;
    f.kind = kind;
    f.opcode = opcode;
    return f;
}

VirtualTapeFault check_condition(std::array<std::uint8_t, 18> sense, int opcode = 0x00)
{
    VirtualTapeFault f = fault(Kind::CheckCondition, opcode);
    f.sense = sense;
    return f;
}

struct CoreFixture : TapeDriveFixture {};

}  // namespace

TEST_F(CoreFixture, GoodStatusIsTheOnlySuccessWithoutSense)
{
    EXPECT_EQ(DoScsiCommand(nullptr, 0, kTestUnitReady, 6, 0), 1);
    EXPECT_EQ(LastScsiFailure, ScsiFailure::None);
}

TEST_F(CoreFixture, EachSenseKeyOfACheckConditionReachesTheRules)
{
    // The sense carries no flags and no additional code, so the evaluated value is the bare key.
    for (UBYTE key = 0; key < 16; ++key) {
        SCOPED_TRACE(key);
        drive->inject(check_condition(fixed_sense(key, 0x0000)));
        const BOOL ok = DoScsiCommand(nullptr, 0, kTestUnitReady, 6, 0);
        ASSERT_EQ(ok, 0);
        EXPECT_EQ(LastScsiFailure, ScsiFailure::CheckCondition);
        const LONG sense = evaluate_sense();
        EXPECT_EQ(sense, key);
        // The command itself failed, yet the rules can still accept it: key 0 passes both, key 1
        // (recovered error) passes key_rule_0_1 alone, and keys 2 to 15 pass neither.
        EXPECT_EQ(key_rule_0_1(ok, sense), key <= 1);
        EXPECT_EQ(key_rule_0(ok, sense), key == 0);
    }
}

// Failures that bring no fresh, valid sense: each has its own code, and no
// key rule passes it, whatever an earlier command left behind.
TEST_F(CoreFixture, FailuresWithoutSenseAreHardFailures)
{
    struct Row {
        const char* name;
        std::vector<VirtualTapeFault> faults;
        ScsiFailure expected;
    };
    // Key 0 on purpose of the check: if this sense were read in spite of its format byte, it would
    // look like NO SENSE and pass the rules.
    VirtualTapeFault descriptorSense = check_condition(fixed_sense(0, 0));
    descriptorSense.sense[0] = 0x72;  // descriptor format, which this layer does not read
    // 0x03 is REQUEST SENSE, so this fault strikes the follow-up command and not the read before
    // it.
    VirtualTapeFault requestSenseFails = fault(Kind::TransportError, 0x03);
    const std::vector<Row> rows = {
        {"transport error", {fault(Kind::TransportError)}, ScsiFailure::Transport},
        {"busy", {fault(Kind::Busy)}, ScsiFailure::Busy},
        {"reservation conflict", {fault(Kind::ReservationConflict)}, ScsiFailure::ReservationConflict},
        {"sense not fixed format", {descriptorSense}, ScsiFailure::SenseMissing},
        // A CHECK CONDITION without autosense whose REQUEST SENSE says nothing.
        {"request sense empty", {fault(Kind::SenseLost, 0x08)}, ScsiFailure::SenseMissing},
        {"request sense fails", {fault(Kind::NoAutosense, 0x08), requestSenseFails}, ScsiFailure::SenseMissing},
    };
    variable_mode(512);
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // An earlier failure leaves sense that reads as NO SENSE with ILI: it must not be taken.
        drive->inject(check_condition(fixed_sense(0, 0, 0x20, true, 100)));
        ASSERT_EQ(DoScsiCommand(nullptr, 0, kTestUnitReady, 6, 0), 0);
        for (const VirtualTapeFault& f : row.faults)
            drive->inject(f);
        // The failing command: a read at the end of data (BLANK CHECK when it gets that far), or the TUR.
        const bool read = row.faults.front().opcode == 0x08;
        UBYTE buffer[512];
        // Bytes 2 to 4 hold the length, 0x000200 = 512, which counts bytes because the fixed bit
        // in byte 1 is clear.
        const UBYTE readCdb[6] = {0x08, 0x00, 0x00, 0x02, 0x00, 0x00};
        const BOOL ok = read ? DoScsiCommand(buffer, sizeof buffer, readCdb, 6, SCSIF_READ_DATA)
                             : DoScsiCommand(nullptr, 0, kTestUnitReady, 6, 0);
        EXPECT_EQ(ok, 0);
        EXPECT_EQ(LastScsiFailure, row.expected);
        const LONG sense = evaluate_sense();
        EXPECT_TRUE(is_hard_failure_sense(sense));
        EXPECT_FALSE(key_rule_0_1(ok, sense));
        EXPECT_FALSE(key_rule_0(ok, sense));
        // The key bits read 0x0F, so code that looks for one particular key does not match by
        // accident.
        EXPECT_EQ(sense & kSenseKeyMask, 0x0F) << "never BLANK CHECK or VOLUME OVERFLOW either";
        // The earlier sense must have been wiped. Only the rows for missing sense may hold bytes,
        // as the drive may have delivered some that were not usable.
        EXPECT_TRUE(std::all_of(ScsiSenseData.begin(), ScsiSenseData.end(), [](UBYTE b) { return b == 0; }) ||
                    row.expected == ScsiFailure::SenseMissing);
        // A fault left over from this row would strike the next one.
        drive->clear_faults();
    }
}

TEST_F(CoreFixture, AutosenseNeedsNoRequestSenseAndItsAbsenceExactlyOne)
{
    variable_mode(512);
    UBYTE buffer[512];
    const UBYTE readCdb[6] = {0x08, 0x00, 0x00, 0x02, 0x00, 0x00};
    ASSERT_EQ(DoScsiCommand(buffer, sizeof buffer, readCdb, 6, SCSIF_READ_DATA), 0);
    // The tape is empty, so the read fails with BLANK CHECK, and the log shows that no REQUEST
    // SENSE followed it.
    EXPECT_EQ(opcodes(), (std::vector<std::uint8_t>{0x08}));
    EXPECT_EQ(evaluate_sense() & kSenseKeyMask, static_cast<LONG>(SenseKey::BlankCheck));

    drive->inject(fault(Kind::NoAutosense, 0x08));
    ASSERT_EQ(DoScsiCommand(buffer, sizeof buffer, readCdb, 6, SCSIF_READ_DATA), 0);
    // The same read without autosense: exactly one 0x03 follows, and it brings the same key.
    EXPECT_EQ(opcodes(), (std::vector<std::uint8_t>{0x08, 0x03}));
    EXPECT_EQ(LastScsiFailure, ScsiFailure::CheckCondition) << "the sense REQUEST SENSE brought is fresh";
    EXPECT_EQ(evaluate_sense() & kSenseKeyMask, static_cast<LONG>(SenseKey::BlankCheck));
}

// A write that fails in any of these ways is never taken as written.
TEST_F(CoreFixture, AFailedWriteIsNeverCountedAsWritten)
{
    variable_mode(1024);
    const Bytes data = pattern(4096, 3);
    for (Kind kind : {Kind::TransportError, Kind::Busy, Kind::ReservationConflict, Kind::SenseLost}) {
        SCOPED_TRACE(static_cast<int>(kind));
        VirtualTapeFault f = fault(kind, 0x0A);
        if (kind == Kind::SenseLost) {
            // The drive refuses the write (write protected) and loses its sense.
            drive->set_write_protected(true);
        }
        drive->inject(f);
        LONG sense = 0;
        // Starting at 99 shows that the zeros below are written by the call and are not left from
        // before.
        ULONG records = 99, bytes = 99;
        EXPECT_EQ(SCSI_Write(data.data(), 8, &sense, &records, &bytes), 0);
        EXPECT_EQ(records, 0u);
        EXPECT_EQ(bytes, 0u);
        // All 8 blocks asked for remain unwritten.
        EXPECT_EQ(ScsiStatusFlags.Residue, 8);
        EXPECT_TRUE(is_hard_failure_sense(sense));
        // Protection is set for one kind only and is lifted again here, so that it cannot decide
        // the result of another.
        drive->set_write_protected(false);
        drive->clear_faults();
    }
    // Confirmed from the drive's side: no failed write put anything on the tape.
    EXPECT_EQ(drive->object_count(), 0u);
}

// A driver that refuses the command itself: the core's own code, no sense.
TEST(ScsiCoreRejected, ADriverThatDoesNotTakeTheCommandIsAHardFailure)
{
    // Static because add_device() gets its address and the test does not remove the device again.
    static exec::Device device;
    device.name = "nocmd.device";
    // Opening succeeds and each command is refused. The request is still completed, as a caller
    // waiting for it would otherwise never go on.
    device.ops = {[](exec::IORequest*, ULONG, ULONG) -> exec::BYTE { return 0; }, [](exec::IORequest*) {},
                  [](exec::IORequest* request) {
                      request->io_Error = exec::IOERR_NOCMD;
                      exec::complete_io(request);
                  },
                  [](exec::IORequest*) {}};
    exec::add_device(&device);
    core::Settings.scsiDevice = {};
    std::strcpy(core::Settings.scsiDevice.data(), "nocmd.device");
    devices::register_builtin_devices();
    // Opening counts as successful although the INQUIRY failed; only the drive stays unidentified.
    ASSERT_EQ(OpenScsiDevice(), 1);
    EXPECT_EQ(core::LiveStreamerSettings.DriveIdentified, 0) << "its INQUIRY failed too";
    EXPECT_EQ(DoScsiCommand(nullptr, 0, kTestUnitReady, 6, 0), 0);
    EXPECT_EQ(LastScsiFailure, ScsiFailure::Rejected);
    EXPECT_TRUE(is_hard_failure_sense(evaluate_sense()));
    CloseScsiDevice();
    CloseScsiDevice();  // twice is harmless
    EXPECT_FALSE(scsi_unit_open());
}

TEST_F(CoreFixture, OpeningAnOpenUnitSendsNothing)
{
    devices::register_builtin_devices();
    // The fixture has already opened the unit, so this second call reports success without a
    // command.
    EXPECT_EQ(OpenScsiDevice(), 1);
    EXPECT_TRUE(opcodes().empty()) << "no second INQUIRY";
}

TEST_F(CoreFixture, TheTraceShowsTheRawSenseOfAFailedCommand)
{
    std::string trace;
    set_scsi_debug_sink([&](const char* line) { trace += line; });
    ScsiDebugLevel = 3;
    drive->inject(check_condition(fixed_sense(3, 0x1100)));
    DoScsiCommand(nullptr, 0, kTestUnitReady, 6, 0);
    // The dump is the 18 sense bytes in hex: byte 0 is 70, byte 2 the key 03, byte 7 the
    // additional length 0a, and bytes 12 and 13 the code 1100.
    EXPECT_EQ(trace, "  -> CHECK CONDITION set. RequestSense result:\n"
                     "        700003000000000a00000000110000000000\n");
}

namespace {

// senseByte is byte 2 of the sense: the key in the low four bits, the flags in the top three. 0xE3
// is filemark 0x80, end of medium 0x40, incorrect length 0x20 and key 3.
struct TextRow {
    const char* name;
    UBYTE senseByte;
    UBYTE additionalLength;
    UWORD code;
    std::size_t max;
    const char* text;
};

}  // namespace

TEST(ScsiSenseText, TextsOfTheSenseData)
{
    // An additional length of 5 ends the sense at byte 12, before the second code byte, so 3B08 is
    // not shown; a length of 10 reaches byte 17. The maximum counts the closing null: 10 leaves
    // the nine characters of "Sense Key", and 1 leaves an empty string.
    const TextRow rows[] = {
        {"filemark", 0x80, 10, 0x0000, 256, "Sense Key: » No Sense «\nSense Flags: » Filemark «"},
        {"reserved bit only", 0x10, 10, 0x0000, 256, "Sense Key: » No Sense «\nSense Flags:"},
        {"all flags", 0xE3, 5, 0x0000, 256,
         "Sense Key: » Medium Error «\nSense Flags: » Filemark « » End of Medium « » Incorrect length indicator «"},
        {"short additional length", 0x05, 5, 0x3B08, 256, "Sense Key: » Illegal Request «"},
        {"code 0000", 0x08, 10, 0x0000, 256, "Sense Key: » Blank Check «"},
        {"position error", 0x03, 10, 0x3B08, 256,
         "Sense Key: » Medium Error «\nAdditional sense: » Position error « (Code: 3b08)"},
        {"unknown code", 0x04, 10, 0x4400, 256,
         "Sense Key: » Hardware Error «\nAdditional sense: » Generic error « (Code: 4400)"},
        {"cut to max", 0x80, 10, 0x0000, 10, "Sense Key"},
        {"max 1", 0x80, 10, 0x0000, 1, ""},
    };
    for (const TextRow& row : rows) {
        SCOPED_TRACE(row.name);
        ScsiSenseData.fill(0);
        ScsiSenseData[0] = 0x70;
        ScsiSenseData[2] = row.senseByte;
        ScsiSenseData[7] = row.additionalLength;
        ScsiSenseData[12] = static_cast<UBYTE>(row.code >> 8);
        ScsiSenseData[13] = static_cast<UBYTE>(row.code);
        // The sense bytes are put into words only for this kind of failure; the Busy case below
        // gets a text of its own.
        LastScsiFailure = ScsiFailure::CheckCondition;
        char out[256];
        // Filled with x, so a missing closing null would show as extra characters in the
        // comparison.
        std::memset(out, 'x', sizeof out);
        FormatSenseText(out, row.max);
        EXPECT_STREQ(out, row.text);
    }
    LastScsiFailure = ScsiFailure::Busy;
    char out[128];
    EXPECT_STREQ(FormatSenseText(out, sizeof out), "Unspecified error: status BUSY");
    // The value is global, so it is put back for the tests that follow.
    LastScsiFailure = ScsiFailure::None;
}
