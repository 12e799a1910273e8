// The SCSI unit, DoScsiCommand and the one place where sense is judged.
#include "tape/scsi_core.h"

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "core/message_catalog.h"
#include "core/settings_values.h"
#include "core/streamer_settings.h"
#include "platform/devices/scsi.h"
#include "platform/dos/files.h"
#include "platform/exec/io.h"
#include "platform/exec/ports.h"
#include "platform/exec/tasks.h"
#include "tape/scsi_pages.h"
#include "tape/scsi_tape.h"

namespace tape {

// Sends SCSI commands to one open unit and turns each outcome into a stored failure code, a sense
// byte or a text. DoScsiCommand fills the shared Command record, send_copy passes it to the driver
// with DoIO, and the result lands in the globals below. After a failure, a caller runs
// evaluate_sense and passes its value to one of the key rules, or asks FormatSenseText for words.
// These read the outcome of the latest command, so they must run before the next one is sent.
// OpenScsiDevice has to succeed first; a second task needs a ScsiUnitLoan to send.
std::array<UBYTE, kSenseDataSize> ScsiSenseData{};
ScsiStatusFlagsRecord ScsiStatusFlags;
// Decides how ScsiSenseData may be read: evaluate_sense, sense_information_valid and
// FormatSenseText all look here first. The mode page code also writes it when a command succeeded
// but its reply cannot be used.
ScsiFailure LastScsiFailure = ScsiFailure::None;
UBYTE LastScsiStatus = 0;
ULONG LastScsiActual = 0;
ULONG ScsiMediumType = 0;
ULONG ScsiDensityCode = 0;
LONG ScsiDebugLevel = 0;

namespace {

// The port and request live and die together, and the request needs the port for its replies. The
// lent pair is set and cleared by ScsiUnitLoan, which also owns the clone, so CloseScsiDevice does
// not free it.
struct ScsiUnit {
    exec::MsgPort* port = nullptr;
    exec::IORequest* request = nullptr;  // non-null exactly while the unit is open
    // Another task's clone of the request (ScsiUnitLoan), used only by that task.
    exec::Task* lentTo = nullptr;
    exec::IORequest* lent = nullptr;
};

ScsiUnit Unit;
// Because this record is shared, a REQUEST SENSE overwrites the result of the command before it;
// anything still needed must be copied out first.
devices::SCSICmd Command;  // one record, reused for every command
std::function<void(const char*)> DebugSink;

constexpr UBYTE kRequestSenseCdb[6] = {0x03, 0x00, 0x00, 0x00, kSenseDataSize, 0x00};

// Fixed-format sense, current (0x70) or deferred (0x71), with room for the key byte.
bool sense_usable(std::size_t actual)
{
    // The mask drops bit 7, which marks the information field as valid and is not part of the
    // response code: 0xF0 and 0x70 both count as current sense.
    const UBYTE code = ScsiSenseData[0] & 0x7F;
    return actual >= 3 && (code == 0x70 || code == 0x71);
}

// Sense that says nothing: no key, no flag, no additional sense code. A
// REQUEST SENSE that brings only this after a CHECK CONDITION has lost the
// condition (some targets answer it so whatever happened).
bool sense_empty()
{
    // The mask 0xEF leaves out bit 4, which is neither a flag nor part of the key. A filemark with
    // key 0 (0x80) therefore counts as content.
    return (ScsiSenseData[2] & 0xEF) == 0 && ScsiSenseData[12] == 0 && ScsiSenseData[13] == 0;
}

// DoIO waits for the reply, so a request on the stack lives long enough. The copy carries over the
// device, unit and reply port of its source, and the reply port decides which task is woken.
void send_copy(exec::BYTE* error)
{
    // The unit's own request is never sent: a copy goes, so the unit's stays ready.
    // A task the unit is lent to sends its own clone, so the reply wakes it.
    exec::IORequest* own = Unit.lent && Unit.lentTo == exec::FindTask(nullptr) ? Unit.lent : Unit.request;
    exec::IOStdReq io = *exec::as_request<exec::IOStdReq>(own);
    io.io_Command = devices::HD_SCSICMD;
    io.io_Data = &Command;
    io.io_Length = sizeof Command;
    *error = exec::DoIO(exec::as_io(&io));
}

// Splits driver errors into those of the connection and the rest. HFERR_BadStatus does not come
// here, since DoScsiCommand judges that by the SCSI status.
ScsiFailure failure_of_error(exec::BYTE error)
{
    switch (error) {
    case devices::HFERR_SelTimeout:
    case devices::HFERR_Phase:
    case devices::HFERR_DMA:
    case devices::HFERR_Parity:
    case devices::HFERR_SelfUnit:
    case devices::HFERR_NoBoard: return ScsiFailure::Transport;
    default: return ScsiFailure::Rejected;
    }
}

void write_debug(const char* text)
{
    if (DebugSink) {
        DebugSink(text);
        return;
    }
    // Without a sink the text goes to the console of the calling task; if that task has none, the
    // text is dropped.
    auto* self = static_cast<exec::Process*>(exec::FindTask(nullptr));
    if (self && self->pr_COS)
        dos::FPuts(self->pr_COS, text);
}

// Appends text to out (max bytes with the terminator), cutting what does not fit.
void append_within(char* out, std::size_t max, const std::string& text)
{
    const std::size_t used = std::strlen(out);
    // The caller must have terminated out already. With max 10 and 6 characters present, 3 more
    // fit and the terminator takes index 9.
    if (used + 1 >= max)
        return;
    const std::size_t n = std::min(text.size(), max - 1 - used);
    std::memcpy(out + used, text.data(), n);
    out[used + n] = '\0';
}

struct AscText {
    UWORD code;
    LONG message;
};

// ASC/ASCQ codes and their texts; 0x0000 adds nothing, any other code not here is "Generic error".
constexpr AscText kAscTexts[] = {
    {0x0003, 602}, {0x0302, 591}, {0x0C00, 591}, {0x1100, 597}, {0x1101, 597}, {0x110A, 597}, {0x1108, 593},
    {0x1109, 598}, {0x1402, 592}, {0x1404, 587}, {0x1501, 594}, {0x2700, 603}, {0x2D00, 599}, {0x3000, 588},
    {0x3001, 588}, {0x3002, 588}, {0x3003, 590}, {0x3100, 596}, {0x3B00, 600}, {0x3B01, 600}, {0x3B02, 600},
    {0x3B08, 600}, {0x4700, 601}, {0x5200, 589}, {0x5300, 595}, {0x5301, 595},
};
// Used for a nonzero code that is missing from the table; the code itself is still printed beside
// this text.
constexpr LONG kAscGenericText = 604;

// The hard failures in words; they stand behind "Unspecified error".
const char* failure_text(ScsiFailure failure)
{
    switch (failure) {
    case ScsiFailure::NotOpen: return "no SCSI unit is open";
    case ScsiFailure::Rejected: return "the driver does not take the command";
    case ScsiFailure::Transport: return "transport error: the command did not reach its end";
    case ScsiFailure::Busy: return "status BUSY";
    case ScsiFailure::ReservationConflict: return "status RESERVATION CONFLICT";
    case ScsiFailure::OtherStatus: return "unexpected SCSI status";
    case ScsiFailure::SenseMissing: return "CHECK CONDITION without sense data";
    case ScsiFailure::SettingsInvalid: return "the block sizes of the streamer settings are not usable";
    case ScsiFailure::Unsupported: return "the drive cannot do this without locating by marks";
    case ScsiFailure::ReplyInvalid: return "the drive's reply is not what the command asks for";
    default: return "";
    }
}
constexpr LONG kUnspecifiedErrorText = 1030;

}  // namespace

bool scsi_unit_open() { return Unit.request != nullptr; }

// Returns 1 at once when the unit is already open, without another inquiry. Each failing path
// releases what it had obtained and leaves both pointers null, so a later call can try again.
BOOL OpenScsiDevice()
{
    if (Unit.request)
        return 1;
    Unit.port = exec::CreateMsgPort();
    if (!Unit.port)
        return 0;
    Unit.request = exec::CreateIORequest(Unit.port, sizeof(exec::IOStdReq));
    if (!Unit.request) {
        exec::DeleteMsgPort(Unit.port);
        Unit.port = nullptr;
        core::LiveStreamerSettings.DriveIdentified = 0;
        return 0;
    }
    const char* name = core::Settings.scsiDevice.data();
    scsi_debug(2, "Opening %s Unit %d...\n", name, static_cast<int>(core::Settings.scsiUnit));
    // After a failed open there is no device to close, so just the request and then its port are
    // deleted.
    if (exec::OpenDevice(name, core::Settings.scsiUnit, Unit.request, 0) != 0) {
        exec::DeleteIORequest(Unit.request);
        exec::DeleteMsgPort(Unit.port);
        Unit.request = nullptr;
        Unit.port = nullptr;
        core::LiveStreamerSettings.DriveIdentified = 0;
        return 0;
    }
    reset_position_form();
    // Must follow the successful open, because SCSI_Inquiry checks scsi_unit_open and sends
    // commands. Its outcome does not change the return value: the unit can be open while
    // DriveIdentified is 0.
    SCSI_Inquiry();
    return 1;
}

void CloseScsiDevice()
{
    if (Unit.request) {
        scsi_debug(2, "Closing %s Unit %d...\n", core::Settings.scsiDevice.data(),
                   static_cast<int>(core::Settings.scsiUnit));
        // The device is closed while its request still exists, then the request goes, then the
        // port it replies to. The null pointers make a second call do nothing.
        exec::CloseDevice(Unit.request);
        exec::DeleteIORequest(Unit.request);
        Unit.request = nullptr;
    }
    if (Unit.port) {
        exec::DeleteMsgPort(Unit.port);
        Unit.port = nullptr;
    }
}

ScsiUnitLoan::ScsiUnitLoan()
{
    // With no open unit, or with a loan already running, this object stays empty and taken()
    // returns false. The same holds when the port or request cannot be created, so callers must
    // test it.
    if (!Unit.request || Unit.lent)
        return;
    port_ = exec::CreateMsgPort();
    if (!port_)
        return;
    request_ = exec::CreateIORequest(port_, sizeof(exec::IOStdReq));
    if (!request_) {
        exec::DeleteMsgPort(port_);
        port_ = nullptr;
        return;
    }
    *exec::as_request<exec::IOStdReq>(request_) = *exec::as_request<exec::IOStdReq>(Unit.request);
    // The structure copy above also brought over the opener's reply port; without this line
    // replies would signal the wrong task.
    request_->io_Message.mn_ReplyPort = port_;
    Unit.lentTo = exec::FindTask(nullptr);
    // The loan takes effect here, once the clone is complete, because send_copy looks at Unit.lent
    // before it compares the task.
    Unit.lent = request_;
}

ScsiUnitLoan::~ScsiUnitLoan()
{
    // An empty loan must not clear the unit's fields, as they may belong to another loan.
    if (!request_)
        return;
    Unit.lent = nullptr;
    Unit.lentTo = nullptr;
    exec::DeleteIORequest(request_);
    exec::DeleteMsgPort(port_);
}

// The buffers behind data and cdb must stay valid until this returns. The flags value contributes
// just its read bit; autosense is always requested.
BOOL DoScsiCommand(void* data, ULONG length, const UBYTE* cdb, UWORD cdbLength, UBYTE flags)
{
    ScsiSenseData.fill(0);  // nothing of an earlier command may be read as this one's
    LastScsiStatus = 0;
    LastScsiActual = 0;
    if (!Unit.request) {
        LastScsiFailure = ScsiFailure::NotOpen;
        return 0;
    }
    Command = devices::SCSICmd{};
    Command.scsi_Data = static_cast<UWORD*>(data);
    Command.scsi_Length = length;
    Command.scsi_Command = const_cast<UBYTE*>(cdb);
    Command.scsi_CmdLength = cdbLength;
    Command.scsi_Flags = static_cast<UBYTE>((flags & SCSIF_READ_DATA) | devices::SCSIF_AUTOSENSE);
    Command.scsi_SenseData = ScsiSenseData.data();
    Command.scsi_SenseLength = kSenseDataSize;
    Command.scsi_SenseActual = 0;
    exec::BYTE error = 0;
    send_copy(&error);
    // Saved now because SCSI_RequestSense below reuses Command. Both values keep describing the
    // caller's command, not the sense request.
    LastScsiStatus = Command.scsi_Status;
    LastScsiActual = Command.scsi_Actual;
    if (error == 0 && Command.scsi_Status == devices::kScsiStatusGood) {
        LastScsiFailure = ScsiFailure::None;
        return 1;
    }
    // HFERR_BadStatus means the target answered, so its status byte decides below. A zero error
    // with a status other than GOOD takes the same path.
    if (error != devices::HFERR_BadStatus && error != 0) {
        LastScsiFailure = failure_of_error(error);
        scsi_debug(3, "  -> Command failed, driver error %d\n", error);
        return 0;
    }
    switch (Command.scsi_Status) {
    case devices::kScsiStatusCheckCondition: break;
    case devices::kScsiStatusBusy:
    case devices::kScsiStatusTaskSetFull: LastScsiFailure = ScsiFailure::Busy; return 0;
    case devices::kScsiStatusReservationConflict: LastScsiFailure = ScsiFailure::ReservationConflict; return 0;
    default: LastScsiFailure = ScsiFailure::OtherStatus; return 0;
    }
    bool usable = Command.scsi_SenseActual > 0 && sense_usable(Command.scsi_SenseActual);
    // A separate request is made just when the driver delivered no sense bytes. Delivered bytes in
    // an unusable format end as SenseMissing without another request.
    if (Command.scsi_SenseActual == 0)
        usable = SCSI_RequestSense();
    LastScsiFailure = usable ? ScsiFailure::CheckCondition : ScsiFailure::SenseMissing;
    if (ScsiDebugLevel > 2) {
        // The prefix takes 55 characters, the 18 sense bytes 36 and the newline 1, so 93 bytes
        // with the terminator fit in 96.
        char line[96];
        char* at = line + std::snprintf(line, sizeof line, "  -> CHECK CONDITION set. RequestSense result:\n        ");
        for (UBYTE byte : ScsiSenseData)
            at += std::snprintf(at, 3, "%02x", byte);
        std::snprintf(at, 2, "\n");
        write_debug(line);
    }
    return 0;
}

bool SCSI_RequestSense()
{
    scsi_debug(2, "SCSI_RequestSense...\n");
    ScsiSenseData.fill(0);
    // Sent without autosense, with the sense buffer as the ordinary data target. LastScsiFailure
    // is left for the caller to set.
    Command = devices::SCSICmd{};
    Command.scsi_Data = reinterpret_cast<UWORD*>(ScsiSenseData.data());
    Command.scsi_Length = kSenseDataSize;
    Command.scsi_Command = const_cast<UBYTE*>(kRequestSenseCdb);
    Command.scsi_CmdLength = sizeof kRequestSenseCdb;
    Command.scsi_Flags = devices::SCSIF_READ;
    exec::BYTE error = 0;
    send_copy(&error);
    // Stricter than the autosense test: at least 8 bytes must arrive and they must say something.
    // Otherwise the buffer is zeroed, so that no partial reply is taken for sense.
    if (error != 0 || Command.scsi_Status != devices::kScsiStatusGood || !sense_usable(Command.scsi_Actual) ||
        Command.scsi_Actual < 8 || sense_empty()) {
        ScsiSenseData.fill(0);
        return false;
    }
    return true;
}

// Flags are set here but not cleared; the operation must reset ScsiStatusFlags before it sends its
// command.
LONG evaluate_sense()
{
    if (LastScsiFailure == ScsiFailure::None)
        return 0;
    if (LastScsiFailure != ScsiFailure::CheckCondition)
        return hard_failure_sense(LastScsiFailure);
    const UBYTE byte = ScsiSenseData[2];
    if (byte & kSenseFilemark)
        ScsiStatusFlags.Filemark = 1;
    if (byte & kSenseEndOfMedium)
        ScsiStatusFlags.EndOfMedium = 1;
    if (byte & kSenseIncorrectLength)
        ScsiStatusFlags.IncorrectLength = 1;
    return byte;
}

// Flag bits do not matter to either rule. Sense 0x81, a filemark with key 1, passes this one and
// fails key_rule_0; a transport failure, 0x040F, fails both.
bool key_rule_0_1(BOOL ok, LONG sense) { return ok || (!is_hard_failure_sense(sense) && (sense & 0x0E) == 0); }
bool key_rule_0(BOOL ok, LONG sense) { return ok || (!is_hard_failure_sense(sense) && (sense & 0x0F) == 0); }

LONG sense_information()
{
    // The bytes are big-endian and the result is signed, so FF FF FF FE reads as -2. Check
    // sense_information_valid before relying on it.
    return static_cast<LONG>(ULONG{ScsiSenseData[3]} << 24 | ULONG{ScsiSenseData[4]} << 16 |
                             ULONG{ScsiSenseData[5]} << 8 | ScsiSenseData[6]);
}

bool sense_information_valid() { return LastScsiFailure == ScsiFailure::CheckCondition && (ScsiSenseData[0] & 0x80); }

char* FormatSenseText(char* out, std::size_t max)
{
    if (max == 0)
        return out;
    out[0] = '\0';
    if (LastScsiFailure != ScsiFailure::CheckCondition && LastScsiFailure != ScsiFailure::None) {
        append_within(out, max, std::string(core::GetString(kUnspecifiedErrorText)) + ": " + failure_text(LastScsiFailure));
        return out;
    }
    const UBYTE byte = ScsiSenseData[2];
    // Key texts follow one another in the catalogue from 606, so key 8 takes text 614.
    const exec::IPTR keyName = reinterpret_cast<exec::IPTR>(core::GetString(606 + (byte & kSenseKeyMask)));
    append_within(out, max, core::FormatCatalogString(582, std::span<const exec::IPTR>(&keyName, 1)));
    if (byte & 0xF0) {
        std::string flags = core::GetString(583);
        if (byte & kSenseFilemark)
            flags += core::GetString(584);
        if (byte & kSenseEndOfMedium)
            flags += core::GetString(585);
        if (byte & kSenseIncorrectLength)
            flags += core::GetString(586);
        append_within(out, max, flags.substr(0, 99));  // the flag text keeps to 100 bytes
    }
    // Byte 7 counts the bytes that follow it. The code pair sits in bytes 12 and 13, so a count of
    // at least 6 is needed to cover both.
    if (ScsiSenseData[7] <= 5)
        return out;
    // Joins both bytes into the table's form: 0x11 and 0x01 give 0x1101, which selects text 597.
    const UWORD code = static_cast<UWORD>(ScsiSenseData[12] << 8 | ScsiSenseData[13]);
    if (code == 0)
        return out;
    LONG message = kAscGenericText;
    for (const AscText& entry : kAscTexts)
        if (entry.code == code)
            message = entry.message;
    const exec::IPTR args[2] = {reinterpret_cast<exec::IPTR>(core::GetString(message)), code};
    append_within(out, max, core::FormatCatalogString(605, args));
    return out;
}

void set_scsi_debug_sink(std::function<void(const char*)> sink) { DebugSink = std::move(sink); }

void scsi_debug(LONG level, const char* format, ...)
{
    if (ScsiDebugLevel < level)
        return;
    // A longer line is cut at 511 characters.
    char line[512];
    va_list args;
    va_start(args, format);
    std::vsnprintf(line, sizeof line, format, args);
    va_end(args);
    write_debug(line);
}

void LogScsiPageData(const UBYTE* page, std::size_t length)
{
    if (ScsiDebugLevel < 3)
        return;
    std::string text = "  -> PageData:";
    // Byte 3 holds the length of the block descriptors: with 8, the dump starts at byte 12. The
    // counter k starts at the page, so line breaks do not depend on the header. The caller must
    // supply at least the four header bytes.
    for (std::size_t i = std::size_t{page[3]} + 4, k = 0; i < length; ++i, ++k) {
        // The longest piece is a newline, four spaces and two digits, which fills the 8 bytes with
        // its terminator.
        char hex[8];
        std::snprintf(hex, sizeof hex, "%s%02x", k % 16 == 0 ? "\n    " : "", page[i]);
        text += hex;
    }
    text += "\n";
    write_debug(text.c_str());
}

}  // namespace tape
