// The SCSI unit of the tape streamer and its command core: opening the
// configured device and unit, sending one CDB through HD_SCSICMD, fetching
// and judging the sense data, and the texts and trace of the SCSI traffic.
//
//   scsi_tape / scsi_pages (SCSI_* operations: position, marks, flags)
//        |  DoScsiCommand
//   scsi_core (this: sense, the success rules)
//        |  DoIO(HD_SCSICMD)
//   scsi.device --> SG_IO | libiscsi | the virtual tape drive
//
// One unit for the whole program, used by one task at a time (the one that
// opened it). Commands block. A failed command is judged in one place:
// sense rules apply only to a CHECK CONDITION that brought fresh, valid
// fixed-format sense; everything else is a hard failure with its own code,
// never a success.
#pragma once

#include <array>
#include <cstddef>
#include <functional>
#include <string>

#include "platform/exec/types.h"

namespace exec {
struct MsgPort;
struct IORequest;
}  // namespace exec

namespace tape {

using exec::BOOL;
using exec::LONG;
using exec::UBYTE;
using exec::ULONG;
using exec::UWORD;

constexpr std::size_t kSenseDataSize = 18;

// Sense byte 2: the flags and the key.
constexpr UBYTE kSenseFilemark = 0x80;
constexpr UBYTE kSenseEndOfMedium = 0x40;
constexpr UBYTE kSenseIncorrectLength = 0x20;
constexpr UBYTE kSenseKeyMask = 0x0F;

enum class SenseKey : UBYTE {
    NoSense = 0x0,
    RecoveredError = 0x1,
    NotReady = 0x2,
    MediumError = 0x3,
    HardwareError = 0x4,
    IllegalRequest = 0x5,
    UnitAttention = 0x6,
    DataProtect = 0x7,
    BlankCheck = 0x8,
    AbortedCommand = 0xB,
    VolumeOverflow = 0xD,
};

// Why the last failed command failed.
enum class ScsiFailure : UBYTE {
    None,                 // the last command ended with GOOD status
    CheckCondition,       // CHECK CONDITION with fresh, valid sense in ScsiSenseData
    NotOpen,              // no unit is open
    Rejected,             // the driver does not take the command (IOERR_NOCMD and the like)
    Transport,            // the command never reached its end (selection time-out, link, host adapter)
    Busy,                 // status BUSY or TASK SET FULL
    ReservationConflict,  // status RESERVATION CONFLICT
    OtherStatus,          // any other status
    SenseMissing,         // CHECK CONDITION, and no usable sense: none, a failed or empty REQUEST SENSE, not fixed format
    SettingsInvalid,      // the block sizes of the live settings cannot drive a transfer
    Unsupported,          // the operation cannot be done this way (spacing backwards by reading)
    ReplyInvalid,         // the drive's data do not hold what they must (a mode page that is not there)
};

// The value an operation stores in its caller's sense byte for a hard
// failure: key 15 (reserved, so that no key rule passes it and no caller
// takes it for BLANK CHECK or VOLUME OVERFLOW), no flag bits, and the
// failure above it.
constexpr LONG hard_failure_sense(ScsiFailure failure) { return static_cast<LONG>(failure) << 8 | 0x0F; }
constexpr bool is_hard_failure_sense(LONG sense) { return sense > 0xFF; }

// The sense bytes of the last failed command (fixed format); cleared before
// every command.
extern std::array<UBYTE, kSenseDataSize> ScsiSenseData;

// What the last operation reported. Every operation of scsi_tape clears and sets them.
struct ScsiStatusFlagsRecord {
    UWORD Filemark = 0;         // 0/1: sense byte bit 7
    UWORD EndOfMedium = 0;      // 0/1: sense byte bit 6
    UWORD IncorrectLength = 0;  // 0/1: sense byte bit 5
    LONG Residue = 0;           // SCSI_Read/SCSI_Write: blocks of this call not transferred
    UWORD RecordTooLong = 0;    // 0/1: a variable-mode read met a record longer than asked for
};
extern ScsiStatusFlagsRecord ScsiStatusFlags;

extern ScsiFailure LastScsiFailure;
extern UBYTE LastScsiStatus;      // the status byte of the last command
extern ULONG LastScsiActual;      // data bytes the last command moved
// Medium information of the last MODE SENSE.
extern ULONG ScsiMediumType;   // header byte 1
extern ULONG ScsiDensityCode;  // block descriptor byte 0

// Opens the configured device and unit (Settings.scsiDevice, scsiUnit) when
// it is not open yet and runs SCSI_Inquiry then. 1 when the unit is open, 0
// when it cannot be opened (nothing stays allocated).
BOOL OpenScsiDevice();
// Closes the unit; harmless when nothing is open.
void CloseScsiDevice();
bool scsi_unit_open();  // whether a unit is open (the request exists)

// Lends the open unit to the calling task for as long as the loan lives: the
// unit's request is cloned onto a port of this task, so each reply wakes the
// task that waits for it, not the one that opened the unit. One loan at a
// time; meanwhile the opener sends nothing and keeps the unit open.
class ScsiUnitLoan {
public:
    ScsiUnitLoan();
    ~ScsiUnitLoan();
    ScsiUnitLoan(const ScsiUnitLoan&) = delete;
    ScsiUnitLoan& operator=(const ScsiUnitLoan&) = delete;
    bool taken() const { return request_ != nullptr; }

private:
    exec::MsgPort* port_ = nullptr;
    exec::IORequest* request_ = nullptr;
};

constexpr UBYTE SCSIF_READ_DATA = 1;  // `flags` of DoScsiCommand: data in; 0: data out or none

// Sends one CDB; data may be null with length 0. 1: GOOD status. 0: failed;
// LastScsiFailure says how, and for CheckCondition ScsiSenseData holds the
// fresh sense (by autosense, or by one REQUEST SENSE when the driver gave none).
BOOL DoScsiCommand(void* data, ULONG length, const UBYTE* cdb, UWORD cdbLength, UBYTE flags);

// REQUEST SENSE into ScsiSenseData; true when it brought usable sense.
bool SCSI_RequestSense();

// The sense evaluation after a failed DoScsiCommand: the sense byte (byte 2)
// for a CHECK CONDITION, with Filemark, EndOfMedium and IncorrectLength set
// from it; hard_failure_sense for any other failure, flags untouched.
LONG evaluate_sense();

// The success rules. Rule 0/1: the command succeeded, or its sense key is 0
// or 1. Rule 0: succeeded, or key 0. A hard failure passes neither.
bool key_rule_0_1(BOOL ok, LONG sense);
bool key_rule_0(BOOL ok, LONG sense);

// The information field (sense bytes 3-6) and whether it is valid (byte 0 bit 7).
LONG sense_information();
bool sense_information_valid();

// The text of the current sense data (or of the hard failure), at most max
// bytes with its terminator; returns out.
char* FormatSenseText(char* out, std::size_t max);

// The debug trace. Lines go to the sink, or else to the calling task's
// console. Level 2 names each operation, level 3 adds results and raw bytes.
extern LONG ScsiDebugLevel;
void set_scsi_debug_sink(std::function<void(const char*)> sink);
void scsi_debug(LONG level, const char* format, ...) __attribute__((format(printf, 2, 3)));

// Debug dump of mode parameter data: the bytes behind the header and the
// block descriptors, sixteen to a line.
void LogScsiPageData(const UBYTE* page, std::size_t length);

}  // namespace tape
