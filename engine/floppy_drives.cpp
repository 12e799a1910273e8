// The floppy drives: the table, the workers' rows, the probe, the status and
// the guarded transfers.
#include "engine/floppy_drives.h"

#include <algorithm>
#include <cstring>
#include <string>

#include "core/message_catalog.h"
#include "core/settings_values.h"
#include "core/task_message.h"
#include "engine/reader.h"
#include "engine/receiver.h"
#include "engine/worker_support.h"
#include "platform/dos/dos_list.h"
#include "platform/dos/errors.h"
#include "platform/exec/io.h"
#include "platform/exec/tasks.h"

namespace engine {

// Finds the floppy drives, takes them from the file system for a worker, and runs device commands
// on them with a question to the user on failure. FindFloppyDrives fills the shared table, which
// open_floppy_drives then reads to set up one worker's side: the Receiver's side writes, the
// Reader's side reads. Probing keeps each drive's change count current, and commands built by
// floppy_command carry that count, so a swapped disk is noticed. The status functions turn a side
// into a message, and close_floppy_drives gives the drives back.
std::array<FloppyDriveTableRow, kFloppyDriveCount> FloppyDriveTable;
FloppySide ReceiverFloppy;
FloppySide ReaderFloppy;

namespace {

using core::PumpResult;
using core::TaskArg;
using core::TaskMessage;
using core::TaskNotification;
using core::TaskRequest;
using core::code_of;
using devices::IOExtTD;

constexpr LONG kRetry = code_of(PumpResult::First);
constexpr LONG kCancel = code_of(PumpResult::Cancel);
constexpr LONG kSecond = code_of(PumpResult::Second);
constexpr LONG kThird = code_of(PumpResult::Third);

// Payload offsets (TaskMessage offsets less +52) of the two floppy forms.
struct StatusLayout {
    // Byte offsets into the payload: state and cylinder take one byte per drive, capacity four
    // bytes per drive, done and current two bytes each.
    std::size_t state, cylinder, capacity, done, current;
};
// This gives 40, 44, 48, 64 and 66. The gaps leave room for four drives: 4 state bytes, 4 cylinder
// bytes and 16 bytes of capacities.
constexpr StatusLayout kReceiverLayout{92 - 52, 96 - 52, 100 - 52, 116 - 52, 118 - 52};
// The same fields, each four bytes earlier than in the Receiver's form.
constexpr StatusLayout kReaderLayout{88 - 52, 92 - 52, 96 - 52, 112 - 52, 114 - 52};

// A request of the owning worker: its answer, 1 when a medium came first, or negative.
LONG ask(const FloppySide& side, TaskRequest code, TaskArg a, TaskArg b, TaskArg c, bool waitForMedium,
         BigSize* position)
{
    if (!side.reader)
        return ReceiverRequest(code_of(code), a, b, c, waitForMedium, position);
    // The Reader flushes its medium state before it asks; if that fails, the question is not sent
    // and the failure is the answer.
    if (const LONG flushed = ReaderFlushMediumState(); flushed < 0)
        return flushed;
    return code_of(core::SendTaskRequest(reader_pump(), code, a, b, c, waitForMedium, position, position, nullptr));
}

// The cancel question after a Cancel: negative to end, else 0 (ask again).
LONG cancel_question(const FloppySide& side, BigSize* position)
{
    const LONG answer = ask(side, TaskRequest::CancelQuestion, 0, 0, 0, false, position);
    // Answers that are not negative become 0, so callers need only test for below zero.
    return answer < 0 ? answer : 0;
}

void motor_off(const FloppyDriveState& drive)
{
    // A length of 0 switches the motor off. TD_MOTOR is not an extended command, so it works
    // whatever the change count is.
    IOExtTD motor = floppy_command(drive, devices::TD_MOTOR, 0, 0);
    exec::DoIO(exec::as_io(&motor));
}

std::string dos_device(const FloppyDriveTableRow& row) { return std::string(row.dosName) + ":"; }

void copy_name(char* out, std::size_t size, const std::string& text)
{
    // Clearing the whole field and copying at most size - 1 characters keeps the text terminated;
    // a longer name is cut.
    std::memset(out, 0, size);
    text.copy(out, size - 1);
}

// Returns 1 when a disk is in and the change count differs from the one last stored, 0 when there
// is nothing new or the drive is unusable or busy, and a negative value when a question ended the
// work. Declared here because open_floppy_drives needs it before its definition.
LONG probe_drive(FloppySide& side, LONG index, BigSize* position, bool requests);

}  // namespace

IOExtTD floppy_command(const FloppyDriveState& drive, exec::UWORD command, ULONG offset, ULONG length, void* data)
{
    // The copy inherits the opened device, unit and reply port, and the drive's own request stays
    // as OpenDevice left it.
    IOExtTD copy = *drive.request;
    copy.iotd_Req.io_Command = command;
    copy.iotd_Req.io_Offset = offset;
    copy.iotd_Req.io_Length = length;
    copy.iotd_Req.io_Data = data;
    copy.iotd_Req.io_Actual = 0;
    copy.iotd_Req.io_Error = 0;
    // Extended (ETD_) commands fail with TDERR_DiskChanged when the disk has changed since this
    // count was stored, so a drive must be probed before its new disk can be used.
    copy.iotd_Count = drive.changeCount;
    return copy;
}

void FindFloppyDrives()
{
    auto* self = static_cast<exec::Process*>(exec::FindTask(nullptr));
    const exec::APTR window = self ? self->pr_WindowPtr : nullptr;
    // A window pointer of -1 keeps DOS from opening requesters in this process, such as one for a
    // drive without a disk. The loop below has no early return, so the old pointer is put back at
    // the end.
    if (self)
        self->pr_WindowPtr = reinterpret_cast<exec::APTR>(-1);
    for (std::size_t i = 0; i < kFloppyDriveCount; ++i) {
        FloppyDriveTableRow& row = FloppyDriveTable[i];
        copy_name(row.dosName, sizeof row.dosName, core::Settings.floppyNames[i].data());
        row.enabled = core::Settings.floppyDrives[i] ? 1 : 0;
        // A row counts as present only after it passes all the tests below, so a repeated search
        // also drops drives that have gone.
        row.present = 0;
        if (!row.dosName[0])
            continue;
        std::string device;
        ULONG unit = 0, flags = 0;
        bool found = false;
        // The list is unlocked on the one path below, found or not, before the file system is
        // asked.
        dos::DosList* list = dos::LockDosList(dos::LDF_DEVICES | dos::LDF_READ);
        if (dos::DosList* entry = dos::FindDosEntry(list, row.dosName, dos::LDF_DEVICES)) {
            // Copied while the list is locked: the entry may go once it is not.
            if (entry->dol_Type == dos::DLT_DEVICE && entry->dol_Startup) {
                // dol_Startup is a BCPL pointer, which BADDR turns into a usable address;
                // fssm_Device is a BCPL string and needs converting too.
                const auto* startup = static_cast<const dos::FileSysStartupMsg*>(dos::BADDR(entry->dol_Startup));
                device = core::BStrToCStr(startup->fssm_Device);
                unit = startup->fssm_Unit;
                flags = startup->fssm_Flags;
                found = true;
            }
        }
        dos::UnLockDosList(dos::LDF_DEVICES | dos::LDF_READ);
        if (!found || device.empty())
            continue;
        // A drive without a disk is still a file system's drive.
        const std::string name = dos_device(row);
        if (!dos::IsFileSystem(name.c_str()) && dos::IoErr() != dos::ERROR_NO_DISK)
            continue;
        row.present = 1;
        // These three values are what OpenDevice needs later; the DOS name stays in use for
        // Inhibit.
        copy_name(row.execDevice, sizeof row.execDevice, device);
        row.unit = unit;
        row.flags = flags;
    }
    if (self)
        self->pr_WindowPtr = window;
}

void open_floppy_drives(FloppySide& side, bool reader)
{
    // This forgets the ports and requests the side held without releasing them, so a side in use
    // has to go through close_floppy_drives first.
    side = FloppySide{};
    side.reader = reader;
    for (std::size_t i = 0; i < kFloppyDriveCount; ++i) {
        const FloppyDriveTableRow& row = FloppyDriveTable[i];
        FloppyDriveState& drive = side.drives[i];
        if (!core::Settings.floppyDrives[i] || !row.present)
            continue;
        const std::string name = dos_device(row);
        // Inhibiting keeps the file system off the drive while the worker uses the device
        // directly.
        drive.inhibited = dos::Inhibit(name.c_str(), dos::DOSTRUE) != dos::DOSFALSE;
        drive.port = exec::CreateMsgPort();
        if (drive.port)
            drive.request = exec::as_request<IOExtTD>(exec::CreateIORequest(drive.port, sizeof(IOExtTD)));
        // If one step fails, the others are undone and the drive stays disabled while the loop
        // goes on to the next. The device did not open in this branch, so the request is deleted
        // without CloseDevice.
        if (!drive.inhibited || !drive.request ||
            exec::OpenDevice(row.execDevice, row.unit, exec::as_io(drive.request), row.flags) != 0) {
            if (drive.request)
                exec::DeleteIORequest(exec::as_io(drive.request));
            drive.request = nullptr;
            if (drive.port)
                exec::DeleteMsgPort(drive.port);
            drive.port = nullptr;
            if (drive.inhibited)
                dos::Inhibit(name.c_str(), dos::DOSFALSE);
            drive.inhibited = false;
            continue;
        }
        // Set before the probe, which passes over drives that are not enabled.
        drive.enabled = true;
        BigSize none{};
        // The result is ignored: this call is there to store the change count, disk state and
        // geometry, and it asks no questions.
        probe_drive(side, static_cast<LONG>(i), &none, false);
        // The Receiver does not write the disk that was in the drive when it started.
        drive.nextFresh = reader ? drive.changeCount : drive.changeCount + 1;
    }
}

void close_floppy_drives(FloppySide& side)
{
    for (std::size_t i = 0; i < kFloppyDriveCount; ++i) {
        FloppyDriveState& drive = side.drives[i];
        // The order matters: the motor command and CloseDevice need the request, the request is
        // deleted before its port, and the file system gets the drive back only once the device is
        // closed. A drive that failed to open has none of these and is merely reset.
        if (drive.request) {
            motor_off(drive);
            exec::CloseDevice(exec::as_io(drive.request));
            exec::DeleteIORequest(exec::as_io(drive.request));
        }
        if (drive.port)
            exec::DeleteMsgPort(drive.port);
        if (drive.inhibited)
            dos::Inhibit(dos_device(FloppyDriveTable[i]).c_str(), dos::DOSFALSE);
        drive = FloppyDriveState{};
    }
    side.current = -1;
}

// Lends the drives to the file system while the devices stay open. The inhibited flag is left set
// on purpose: it tells retake_floppy_drives which drives to take again.
void release_floppy_drives(FloppySide& side)
{
    for (std::size_t i = 0; i < kFloppyDriveCount; ++i)
        if (side.drives[i].inhibited)
            dos::Inhibit(dos_device(FloppyDriveTable[i]).c_str(), dos::DOSFALSE);
}

void retake_floppy_drives(FloppySide& side)
{
    for (std::size_t i = 0; i < kFloppyDriveCount; ++i)
        if (side.drives[i].inhibited)
            dos::Inhibit(dos_device(FloppyDriveTable[i]).c_str(), dos::DOSTRUE);
}

namespace {

// The probe; without requests (the set-up) a failed command leaves the drive as it came back.
LONG probe_drive(FloppySide& side, LONG index, BigSize* position, bool requests)
{
    // An index out of range, such as -1 for no drive, counts as nothing new.
    if (index < 0 || index >= static_cast<LONG>(kFloppyDriveCount))
        return 0;
    FloppyDriveState& drive = side.drives[static_cast<std::size_t>(index)];
    // A busy drive is in the middle of a transfer, so its stored count and state are left alone.
    if (!drive.enabled || drive.busy)
        return 0;
    const UBYTE number = static_cast<UBYTE>(index);
    // Both sides share this probe, and each goes through its own guarded transfer, without verify
    // and without offering a skip.
    const auto guarded = [&](IOExtTD& request, bool errorRequests) {
        return side.reader ? DoFloppyReadIO(&request, errorRequests, number, position, kModeNoSkip)
                           : DoFloppyWriteIO(&request, errorRequests, false, number, position, kModeNoSkip);
    };
    IOExtTD count = floppy_command(drive, devices::TD_CHANGENUM);
    if (const LONG r = guarded(count, requests); r < 0)
        return r;
    const ULONG changeCount = count.iotd_Req.io_Actual;
    IOExtTD state = floppy_command(drive, devices::TD_CHANGESTATE);
    if (const LONG r = guarded(state, false); r < 0)
        return r;
    // With questions off, the guarded call returns 0 even when the command failed, so io_Error
    // must be tested here. An io_Actual of 0 means a disk is in the drive.
    drive.diskIn = state.iotd_Req.io_Error == 0 && state.iotd_Req.io_Actual == 0;
    // A removal is stored but not reported. If the count goes from 4 to 5 on removal, 5 is kept
    // and the result is 0; the next disk makes it 6 and the result is 1.
    if (!drive.diskIn) {
        drive.changeCount = changeCount;
        return 0;
    }
    // Compared before the new count is stored, which must in turn happen before the next commands
    // are built from it.
    const LONG changed = changeCount != drive.changeCount ? 1 : 0;
    drive.changeCount = changeCount;
    IOExtTD protect = floppy_command(drive, devices::TD_PROTSTATUS);
    if (const LONG r = guarded(protect, false); r < 0)
        return r;
    drive.writeProtected = protect.iotd_Req.io_Error == 0 && protect.iotd_Req.io_Actual != 0;
    devices::DriveGeometry g;
    IOExtTD geometry = floppy_command(drive, devices::TD_GETGEOMETRY, 0, sizeof g, &g);
    if (const LONG r = guarded(geometry, false); r < 0)
        return r;
    // If the geometry cannot be read, the values of the last successful probe stay in place.
    if (geometry.iotd_Req.io_Error == 0) {
        drive.sectorSize = g.dg_SectorSize;
        drive.cylSectors = g.dg_CylSectors;
        drive.cylinders = g.dg_Cylinders;
        // For a double-density disk, 512 bytes x 22 sectors = 11264 bytes.
        drive.bytesPerCylinder = g.dg_SectorSize * g.dg_CylSectors;
    }
    return changed;
}

}  // namespace

// The Receiver and the Reader run the same probe, each on its own side and with questions allowed.
LONG ProbeFloppyDrive(LONG drive, BigSize* position) { return probe_drive(ReceiverFloppy, drive, position, true); }
LONG PollFloppyDrive(LONG drive, BigSize* position) { return probe_drive(ReaderFloppy, drive, position, true); }

bool probe_all_floppies(FloppySide& side, BigSize* position, LONG* failed)
{
    bool changed = false;
    for (LONG i = 0; i < static_cast<LONG>(kFloppyDriveCount); ++i) {
        const LONG r = probe_drive(side, i, position, true);
        // The first failure ends the round, leaving later drives unprobed. *failed is written only
        // here, so the caller must set it to 0 beforehand.
        if (r < 0) {
            if (failed)
                *failed = r;
            return changed;
        }
        changed = changed || r == 1;
    }
    return changed;
}

UBYTE floppy_drive_state(const FloppySide& side, std::size_t i)
{
    const FloppyDriveState& drive = side.drives[i];
    if (!drive.enabled)
        return 0;
    // Busy is tested before the missing disk, so a drive in a transfer reports 2 even if its disk
    // has been taken out.
    if (drive.busy)
        return 2;
    if (!drive.diskIn)
        return 1;
    // 3 is a disk the worker must not use yet, 5 one it may. If the Receiver opens at count 7,
    // nextFresh is 8 and the state is 3 until a change brings the count to 8; the Reader starts
    // with nextFresh 7 and so with 5.
    return drive.nextFresh > drive.changeCount ? 3 : 5;
}

void put_floppy_status(TaskMessage& message, const FloppyStatus& status, bool reader)
{
    // get_floppy_status must be given the same reader flag, or the fields after the position are
    // read four bytes off.
    const StatusLayout& at = reader ? kReaderLayout : kReceiverLayout;
    std::memcpy(message.payload, &status.position, sizeof(BigSize));
    message.positionA = status.position;
    for (std::size_t i = 0; i < kFloppyDriveCount; ++i) {
        message.payload[at.state + i] = status.state[i];
        message.payload[at.cylinder + i] = status.cylinder[i];
        std::memcpy(message.payload + at.capacity + 4 * i, &status.capacity[i], 4);
    }
    std::memcpy(message.payload + at.done, &status.disksDone, 2);
    std::memcpy(message.payload + at.current, &status.currentDisk, 2);
}

FloppyStatus get_floppy_status(const TaskMessage& message, bool reader)
{
    const StatusLayout& at = reader ? kReaderLayout : kReceiverLayout;
    FloppyStatus status;
    std::memcpy(&status.position, message.payload, sizeof(BigSize));
    for (std::size_t i = 0; i < kFloppyDriveCount; ++i) {
        status.state[i] = message.payload[at.state + i];
        status.cylinder[i] = message.payload[at.cylinder + i];
        std::memcpy(&status.capacity[i], message.payload + at.capacity + 4 * i, 4);
    }
    std::memcpy(&status.disksDone, message.payload + at.done, 2);
    std::memcpy(&status.currentDisk, message.payload + at.current, 2);
    return status;
}

namespace {

FloppyStatus status_of(const FloppySide& side, const BigSize* position)
{
    FloppyStatus status;
    if (position)
        status.position = *position;
    bool anyBusy = false;
    for (std::size_t i = 0; i < kFloppyDriveCount; ++i) {
        const FloppyDriveState& drive = side.drives[i];
        status.state[i] = floppy_drive_state(side, i);
        if (status.state[i] == 2) {
            anyBusy = true;
            // The side has one cylinder number for its current transfer, and the message has one
            // byte for it.
            status.cylinder[i] = static_cast<UBYTE>(side.cylinder & 0xFF);
        }
        // A capacity is given only for states with a disk to describe: 11264 bytes x 80 cylinders
        // = 901120.
        if (status.state[i] >= 2)
            status.capacity[i] = drive.bytesPerCylinder * drive.cylinders;
    }
    const auto counter = static_cast<exec::UWORD>(side.diskCounter);
    // The disk being worked on is not counted as done: with counter 3, two disks are done, and the
    // current one is 3 while a drive is busy, otherwise 2. The test keeps counter 0 from wrapping.
    status.disksDone = static_cast<exec::UWORD>(counter > 0 ? counter - 1 : 0);
    status.currentDisk = anyBusy ? counter : status.disksDone;
    return status;
}

}  // namespace

LONG ReceiverSendFloppyStatus(const BigSize* position)
{
    FloppyStatus status = status_of(ReceiverFloppy, position);
    // In this pass the number of disks comes from the job's header instead of the side's counter.
    if (receiver_info_pass() && CurrentBackupJob)
        status.disksDone = static_cast<exec::UWORD>(CurrentBackupJob->header.mediaUsed);
    TaskMessage payload{};
    put_floppy_status(payload, status, false);
    return ReceiverSendMediumState(payload, false);
}

LONG ReaderSendFloppyStatus(const BigSize* position)
{
    FloppySide& side = ReaderFloppy;
    core::PumpState& pump = reader_pump();
    if (pump.readingCatalog) {
        // Once per cylinder while a catalog is read.
        const LONG cylinder = side.current >= 0 ? static_cast<LONG>(side.cylinder) : -1;
        // With no current drive the cylinder is -1, which is never held back, so that status goes
        // out each time.
        if (cylinder >= 0 && cylinder == side.lastStatusCylinder)
            return 0;
        side.lastStatusCylinder = cylinder;
    }
    const FloppyStatus status = status_of(side, position);
    // Without a port there is nobody to tell, and that counts as success.
    if (!pump.notificationPort)
        return 0;
    TaskMessage* message = core::AllocTaskMessage(pump.port);
    if (!message)
        return code_of(PumpResult::OutOfMemory);
    message->command = code_of(TaskNotification::ReaderState);
    put_floppy_status(*message, status, true);
    put_own(static_cast<WorkerLink&>(pump), pump.notificationPort, message);
    return 0;
}

LONG DoFloppyWriteIO(IOExtTD* request, bool errorRequests, bool verify, UBYTE number, BigSize* position,
                     LONG requesterMode)
{
    FloppySide& side = ReceiverFloppy;
    const FloppyDriveState& drive = side.drives[number];
    // DoIO changes the request, so each try starts again from this copy.
    const IOExtTD kept = *request;
    for (;;) {
        *request = kept;
        exec::BYTE error = exec::DoIO(exec::as_io(request));
        TaskRequest asked = TaskRequest::ReadWriteError;
        if (error == 0) {
            // Without questions the result is 0 for success and failure alike, and the caller has
            // to look at io_Error. Verify is then left out as well.
            if (!verify || !errorRequests)
                return 0;
            IOExtTD update = kept;
            // The device buffers tracks. The update forces the data onto the disk and the clear
            // then empties the buffer; without both, the read below could compare memory with
            // memory.
            update.iotd_Req.io_Command = devices::ETD_UPDATE;
            update.iotd_Req.io_Length = 0;
            error = exec::DoIO(exec::as_io(&update));
            if (error == 0) {
                update.iotd_Req.io_Command = devices::ETD_CLEAR;
                error = exec::DoIO(exec::as_io(&update));
            }
            if (error == 0) {
                side.verify.resize(kept.iotd_Req.io_Length);
                IOExtTD back = kept;
                back.iotd_Req.io_Command = devices::ETD_READ;
                back.iotd_Req.io_Data = side.verify.data();
                error = exec::DoIO(exec::as_io(&back));
                if (error == 0 &&
                    std::memcmp(side.verify.data(), kept.iotd_Req.io_Data, kept.iotd_Req.io_Length) != 0)
                    error = 19;  // the data read back differ from the data written
            }
            if (error == 0)
                return 0;
            // A failed update, clear or read back is put to the user in the same way as differing
            // data.
            asked = TaskRequest::VerifyError;
        } else if (!errorRequests) {
            return 0;
        }
        // The question may stay open for a long time, and the motor should not run meanwhile.
        motor_off(drive);
        for (;;) {
            const LONG answer = ask(side, asked, number, error, requesterMode, false, position);
            if (answer < 0)
                return answer;
            if (answer == kRetry) {
                // The seek to offset 0 moves the head away, so the repeated write has to step to
                // its cylinder anew. Its result is ignored, as the write will show any fault.
                if (asked == TaskRequest::VerifyError) {
                    IOExtTD seek = kept;
                    seek.iotd_Req.io_Command = devices::ETD_SEEK;
                    seek.iotd_Req.io_Offset = 0;
                    seek.iotd_Req.io_Length = 0;
                    exec::DoIO(exec::as_io(&seek));
                }
                // Leaves only the question loop; the outer loop repeats the write and, if wanted,
                // the whole verify.
                break;
            }
            // An answer the mode does not offer means Retry: a final write is
            // never moved to another disk, and only mode 0 skips.
            if (answer == kSecond) {
                if (requesterMode != kModeFinal)
                    return kFloppyOtherDisk;
                break;
            }
            if (answer == kThird) {
                if (requesterMode == kModeMaySkip)
                    return kFloppySkipTrack;
                break;
            }
            // If the user decides not to end, the loop puts the first question again.
            if (answer == kCancel) {
                if (const LONG ended = cancel_question(side, position); ended < 0)
                    return ended;
            }
        }
    }
}

LONG DoFloppyReadIO(IOExtTD* request, bool errorRequests, UBYTE number, BigSize* position, LONG requesterMode)
{
    FloppySide& side = ReaderFloppy;
    FloppyDriveState& drive = side.drives[number];
    // Not constant, unlike in the write: a swapped disk that comes back needs a new change count
    // in it.
    IOExtTD kept = *request;
    for (;;) {
        *request = kept;
        const exec::BYTE error = exec::DoIO(exec::as_io(request));
        if (error == 0 || !errorRequests)
            return 0;
        motor_off(drive);
        // Only data reads with the identity check on take this path; other commands and errors get
        // the general question below.
        if (error == devices::TDERR_DiskChanged && side.identityCheck && kept.iotd_Req.io_Command == devices::ETD_READ) {
            // The disk was swapped during the read: the right disk again goes on at once.
            drive.busy = false;
            // The busy flag was cleared because probe_drive passes over busy drives and would
            // leave this one's count and disk state stale. The loop ends with the right disk or a
            // negative result.
            for (;;) {
                LONG failed = 0;
                // The probe comes back into this function, but with commands other than ETD_READ,
                // so it cannot enter this branch again.
                probe_all_floppies(side, position, &failed);
                if (failed < 0)
                    return failed;
                if (const LONG sent = ReaderSendFloppyStatus(position); sent < 0)
                    return sent;
                bool right = false;
                if (drive.diskIn) {
                    // Makes the drive's state 5 instead of 3, as the disk now in it is about to be
                    // looked at.
                    drive.nextFresh = drive.changeCount;
                    std::vector<UBYTE> cylinder(drive.bytesPerCylinder);
                    // With no usable geometry the cylinder is empty, and the disk is treated as
                    // the wrong one.
                    if (cylinder.size() >= kFloppyDiskHeaderSize) {
                        IOExtTD read = floppy_command(drive, devices::ETD_READ, 0, drive.bytesPerCylinder,
                                                      cylinder.data());
                        // Read without the guard: an unreadable disk is simply not the right one
                        // and raises no question of its own.
                        const bool readOk = exec::DoIO(exec::as_io(&read)) == 0;
                        motor_off(drive);
                        FloppyDiskHeader seen, wanted;
                        right = readOk &&
                                DecodeFloppyDiskHeader(cylinder, &seen) == FloppyDiskHeaderError::None &&
                                DecodeFloppyDiskHeader(side.reference, &wanted) == FloppyDiskHeaderError::None &&
                                same_floppy_set(seen, wanted.job) && seen.diskNumber == wanted.diskNumber;
                    }
                }
                if (right) {
                    // With the old count the repeated read would fail with TDERR_DiskChanged
                    // again, although the right disk is in.
                    kept.iotd_Count = drive.changeCount;
                    drive.busy = true;
                    break;
                }
                FloppyDiskHeader wanted;
                // If the reference does not decode, the side's own counter says which disk to ask
                // for.
                const ULONG wantedNumber =
                    DecodeFloppyDiskHeader(side.reference, &wanted) == FloppyDiskHeaderError::None ? wanted.diskNumber
                                                                                                   : side.diskCounter;
                // This question also ends when a medium arrives. Whatever the answer, unless it is
                // negative, the loop probes and compares again, so a confirmation alone is never
                // taken as proof of the right disk.
                const LONG answer = ask(side, TaskRequest::ReinsertDisk, wantedNumber, number, 0, true, position);
                if (answer < 0)
                    return answer;
                if (answer == kCancel) {
                    if (const LONG ended = cancel_question(side, position); ended < 0)
                        return ended;
                }
            }
            continue;
        }
        for (;;) {
            const LONG answer = ask(side, TaskRequest::ReadWriteError, number, error, requesterMode, false, position);
            if (answer < 0)
                return answer;
            if (answer == kRetry)
                break;
            // These choices concern more than this one read, so they go back to the caller
            // unchanged; Retry reads again, and Cancel asks for confirmation first.
            if (answer == kSecond || answer == kThird || answer == code_of(PumpResult::SkipDisk) ||
                answer == code_of(PumpResult::Rebuild))
                return answer;
            if (answer == kCancel) {
                if (const LONG ended = cancel_question(side, position); ended < 0)
                    return ended;
            }
        }
    }
}

}  // namespace engine
