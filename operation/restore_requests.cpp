/*
 * Turns a worker's question into a requester and the user's button back into an answer code. A
 * request is first admitted by its code, then restore_request_form picks texts, kind and button
 * answers from the phase and the arguments. Both later steps read that form: restore_request_text
 * uses its catalog number to decide which arguments to fill in, and restore_request_answer looks
 * the pressed button up in its table. Form and request therefore have to belong together. Nothing
 * is kept between calls; the one global read here is the device name in core::Settings.
 */
#include "operation/restore_requests.h"

#include <cstring>
#include <initializer_list>
#include <span>

#include "core/bigsize.h"
#include "core/message_catalog.h"
#include "core/settings_values.h"
#include "operation/backup_requests.h"
#include "platform/dos/date_stamp.h"
#include "selection/job_header.h"
#include "tape/tape_format.h"

namespace operation {

namespace {

using core::TaskAnswer;
using core::TaskRequest;
using core::code_of;

// The answers are held as LONG codes because a form's table also carries kAnswerRestoreOptions,
// which is no TaskAnswer and has to fit beside them.
constexpr LONG kFirst = code_of(TaskAnswer::First);
constexpr LONG kCancel = code_of(TaskAnswer::Cancel);
constexpr LONG kSecond = code_of(TaskAnswer::Second);
constexpr LONG kNone = code_of(TaskAnswer::NoUsableChoice);
constexpr LONG kQuit = code_of(TaskAnswer::Quit);
constexpr LONG kThird = code_of(TaskAnswer::Third);
constexpr LONG kRebuild = code_of(TaskAnswer::Rebuild);
constexpr LONG kSkipDisk = code_of(TaskAnswer::SkipDisk);
constexpr LONG kSkipFile = code_of(TaskAnswer::SkipFile);
constexpr LONG kOverwrite = code_of(TaskAnswer::Overwrite);
constexpr LONG kIgnore = code_of(TaskAnswer::Ignore);

// Buttons 1, 2, 3, 0 by default: the first choice, nothing, nothing, Cancel.
constexpr std::array<LONG, 4> kDefault = {kFirst, kNone, kNone, kCancel};

// Only the two middle buttons are parameters. The first keeps First and the rightmost Cancel, so a
// case that needs Overwrite or Quit there changes answers[0] or answers[3] afterwards. A middle
// button that is not named answers NoUsableChoice.
RestoreRequestForm form(LONG text, LONG buttons, ULONG kind, LONG second = kNone, LONG third = kNone)
{
    RestoreRequestForm f;
    f.text = text;
    f.buttons = buttons;
    f.kind = kind;
    f.answers = kDefault;
    f.answers[1] = second;
    f.answers[2] = third;
    return f;
}

// The arguments are plain machine words, strings among them as addresses, so their number, order
// and type must match the catalog text's placeholders; the compiler cannot check that.
std::string format(LONG message, std::initializer_list<exec::IPTR> args)
{
    return core::FormatCatalogString(message, std::span<const exec::IPTR>(args.begin(), args.size()));
}

// Hands out the string's own buffer. The string has to live until format has returned, which is
// why the callers keep named locals or build the string inside the very call.
exec::IPTR text_arg(const std::string& text) { return reinterpret_cast<exec::IPTR>(text.c_str()); }
// Narrowed to a LONG first, so only that part of the argument counts, and a negative number keeps
// its sign if IPTR is wider.
exec::IPTR number(core::TaskArg value) { return static_cast<exec::IPTR>(static_cast<LONG>(value)); }

// A text the asking worker keeps in place until its answer; "" when none.
std::string worker_text(core::TaskArg value)
{
    // The argument is an address in disguise. The copy stops after 400 characters even if no
    // terminator has come by then, which bounds the requester's text.
    const char* text = reinterpret_cast<const char*>(value);
    return text ? std::string(text, strnlen(text, 400)) : std::string();
}

// Catalog texts that stand in when a set's date cannot be converted or its title is empty.
constexpr LONG kMsgInvalid = 35;
constexpr LONG kMsgUntitled = 478;

// A set's creation date as "date time" in the DOS format.
std::string set_date_text(const struct dos::DateStamp& date)
{
    // DateToStr writes into the buffers given here, each of the length DOS demands for a date
    // string. A stamp it rejects gives the catalog's text instead of half a date.
    dos::DateTime dt;
    dt.dat_Stamp = date;
    dt.dat_Format = dos::FORMAT_DOS;
    char day[dos::LEN_DATSTRING] = {}, time[dos::LEN_DATSTRING] = {};
    dt.dat_StrDate = day;
    dt.dat_StrTime = time;
    if (!dos::DateToStr(&dt))
        return core::GetString(kMsgInvalid);
    return std::string(day) + " " + time;
}

}  // namespace

// Unknown codes fall to the default and are refused. Three accepted codes, PasswordNeeded,
// TapeIndexNeeded and VideoPartitionsOverwritten, get no form from restore_request_form, so being
// accepted here does not promise a plain requester. A new request needs its case here as well as
// in the form and, if it has arguments, in the text.
bool restore_takes_request(LONG code)
{
    switch (static_cast<TaskRequest>(code)) {
    case TaskRequest::CancelQuestion:
    case TaskRequest::InsertDisk:
    case TaskRequest::InsertTape:
    case TaskRequest::InsertMedium:
    case TaskRequest::ReadWriteError:
    case TaskRequest::MediumReadWriteError:
    case TaskRequest::XpkNotLoaded:
    case TaskRequest::ReaderGaveUp:
    case TaskRequest::UnpackerError:
    case TaskRequest::UnpackerGaveUp:
    case TaskRequest::WriterGaveUp:
    case TaskRequest::ReaderInternalError:
    case TaskRequest::UnpackerInternalError:
    case TaskRequest::WriterInternalError:
    case TaskRequest::WrongPassword:
    case TaskRequest::RestoreWriteError:
    case TaskRequest::RestoreProtectionError:
    case TaskRequest::RestoreFileExists:
    case TaskRequest::RestoreRenameError:
    case TaskRequest::RestoreCreateFileError:
    case TaskRequest::RestoreCreateDirectoryError:
    case TaskRequest::CannotRestoreVersion:
    case TaskRequest::FileIncomplete:
    case TaskRequest::NoValidFileName:
    case TaskRequest::PathWithoutDevice:
    case TaskRequest::WrongDiskOfSet:
    case TaskRequest::StructureInvalid:
    case TaskRequest::ReinsertDisk:
    case TaskRequest::BackupFileNotFound:
    case TaskRequest::AnotherFileNeeded:
    case TaskRequest::BackupFileReadError:
    case TaskRequest::ScsiError:
    case TaskRequest::TapeIndexWriteError:
    case TaskRequest::TapeCatalogReadError:
    case TaskRequest::UnexpectedEndOfTape:
    case TaskRequest::SelectedBackupNotFound:
    case TaskRequest::TapeEmpty:
    case TaskRequest::LastBackupIncomplete:
    case TaskRequest::NoMediumDeviceInformation:
    case TaskRequest::WrongMediumForReading:
    case TaskRequest::DeviceReadError:
    case TaskRequest::PartitionNotFound:
    case TaskRequest::OverwritePartition:
    case TaskRequest::DeviceWriteError:
    case TaskRequest::VideoLibraryError:
    case TaskRequest::VideoPartitionsOverwritten:
    case TaskRequest::BackupFoundOnTape:
    case TaskRequest::TapeIndexNeeded:
    case TaskRequest::PasswordNeeded:
        return true;
    default:
        return false;
    }
}

std::optional<RestoreRequestForm> restore_request_form(const SeenRequest& request, RestorePhase phase, bool compare,
                                                       bool floppy)
{
    // True for Rebuild as well as Directory. Where the two differ, a case must also look at
    // rebuild, as InsertDisk does by testing it first.
    const bool directory = phase != RestorePhase::Run;
    const bool rebuild = phase == RestorePhase::Rebuild;
    // The narrowed copies serve for flags and small numbers. An argument that may be an address is
    // tested uncut, as under VideoLibraryError.
    const auto p1 = static_cast<LONG>(request.argument1);
    const auto p2 = static_cast<LONG>(request.argument2);
    const auto p3 = static_cast<LONG>(request.argument3);
    RestoreRequestForm f;
    switch (static_cast<TaskRequest>(request.code)) {
    case TaskRequest::CancelQuestion:
        // The rightmost button answers Quit here instead of Cancel, and the first one First. This
        // is also the one form that leaves out the flash.
        f = compare ? form(510, 511, 0x400001) : form(507, 508, 0x400001);
        f.answers[3] = kQuit;
        f.beep = false;
        break;
    case TaskRequest::InsertDisk:
        // The second button depends on the phase: during the plain directory read it begins a
        // rebuild, while in a rebuild or a run it skips the disk.
        if (rebuild)
            f = form(120, 121, 0x302102, kSkipDisk);
        else if (directory)
            f = form(118, 119, 0x302101, kRebuild);
        else
            f = form(533, 534, 0x300101, kSkipDisk);
        break;
    // Just the low 16 bits count, so a P2 of 0x10000 reads as not set. P3 is looked at before P2
    // and wins when both are set; while a restore or compare runs neither matters and text 622 is
    // used.
    case TaskRequest::InsertTape:
        // P2 and P3 are 16-bit flags.
        if (directory && (p3 & 0xFFFF) != 0)
            f = form(845, 846, 0x300301);
        else if (directory && (p2 & 0xFFFF) != 0)
            f = form(623, 624, 0x302301);
        else
            f = form(622, 117, 0x300301);
        break;
    case TaskRequest::InsertMedium: f = form(858, 117, 0x300401); break;
    case TaskRequest::ReadWriteError:
        // With P3 zero the three left buttons have different answers; otherwise the second and
        // third share one. In a run with P3 = 0, button 2 gives Third and button 3 SkipDisk; with
        // P3 = 1 both give SkipDisk.
        if (directory && !rebuild)
            f = p3 == 0 ? form(189, 190, 0x502106, kSkipDisk, kRebuild) : form(191, 192, 0x502107, kRebuild, kRebuild);
        else if (rebuild)
            f = p3 == 0 ? form(193, 194, 0x502104, kThird, kSkipDisk) : form(195, 196, 0x502105, kSkipDisk, kSkipDisk);
        else
            f = p3 == 0 ? form(197, 198, 0x502108, kThird, kSkipDisk) : form(199, 200, 0x502109, kSkipDisk, kSkipDisk);
        break;
    case TaskRequest::MediumReadWriteError:
        // The phase makes a difference only when P3 is set; with P3 zero one form serves the
        // directory read and the run alike.
        if (p3 == 0)
            f = form(880, 881, 0x502403, kThird);
        else
            f = directory ? form(882, 883, 0x502404, kThird) : form(884, 885, 0x502405, kThird);
        break;
    case TaskRequest::XpkNotLoaded: f = form(272, 273, 0x700003); break;
    case TaskRequest::ReaderGaveUp: f = form(282, 283, 0x700002); break;
    case TaskRequest::UnpackerError: f = form(274, 275, 0x602003); break;
    case TaskRequest::UnpackerGaveUp: f = form(513, 514, 0x700002); break;
    case TaskRequest::WriterGaveUp: f = form(515, 516, 0x700002); break;
    case TaskRequest::ReaderInternalError: f = form(527, 528, 0x700002); break;
    case TaskRequest::UnpackerInternalError: f = form(529, 530, 0x700002); break;
    case TaskRequest::WriterInternalError: f = form(531, 532, 0x700002); break;
    case TaskRequest::WrongPassword: f = form(535, 536, 0x602004); break;
    case TaskRequest::RestoreWriteError: f = form(537, 538, 0x502002); break;
    case TaskRequest::RestoreProtectionError: f = form(539, 540, 0x502003); break;
    case TaskRequest::RestoreFileExists:
        // The table becomes Overwrite, SkipFile, kAnswerRestoreOptions, Cancel. The third entry is
        // a marker and no answer for the Writer, so it has to be caught before anything is sent.
        f = form(541, 542, 0x502001, kSkipFile, kAnswerRestoreOptions);
        f.answers[0] = kOverwrite;
        break;
    case TaskRequest::RestoreRenameError: f = form(545, 546, 0x502004); break;
    case TaskRequest::RestoreCreateFileError: f = form(547, 548, 0x502002, kSkipFile); break;
    case TaskRequest::RestoreCreateDirectoryError: f = form(549, 550, 0x502002); break;
    // The choice of text also settles the arguments: restore_request_text fills in P2 for 567 and
    // takes 989 as it stands.
    case TaskRequest::CannotRestoreVersion: f = p1 != 0 ? form(989, 990, 0x602002) : form(567, 568, 0x602002); break;
    case TaskRequest::FileIncomplete:
        f = form(543, 544, 0x502005, kSkipFile);
        f.answers[0] = kOverwrite;
        break;
    case TaskRequest::NoValidFileName: f = form(557, 558, 0x502201); break;
    case TaskRequest::PathWithoutDevice: f = form(559, 560, 0x502201); break;
    case TaskRequest::WrongDiskOfSet: {
        // Rebuild is offered only while the directory is read in the plain way; a rebuild already
        // going on, or a run, offers to skip the disk. In a run the unsigned comparison picks the
        // wording: P2 = 5 and P3 = 3 give text 136, while 2 and 3, or two equal numbers, give 130.
        const LONG third = directory && !rebuild ? kRebuild : kSkipDisk;
        if (!directory)
            f = static_cast<ULONG>(p2) > static_cast<ULONG>(p3) ? form(136, 137, 0x502101, kSecond, third)
                                                                : form(130, 131, 0x502101, kSecond, third);
        else if (rebuild)
            f = form(134, 135, 0x502102, kSecond, third);
        else
            f = form(132, 133, 0x502101, kSecond, third);
        break;
    }
    case TaskRequest::StructureInvalid:
        // The floppy rebuild is tested first because its form does not depend on P2. In the other
        // cases a P2 of exactly 100 selects text 470 or 471, which restore_request_text shows
        // without arguments.
        if (floppy && rebuild)
            f = form(474, 475, 0x602002);
        else if (floppy)
            f = p2 == 100 ? form(470, 473, 0x602101) : form(472, 473, 0x602101);
        else
            f = p2 == 100 ? form(471, 477, 0x602002) : form(476, 477, 0x602002);
        break;
    case TaskRequest::ReinsertDisk: f = form(551, 552, 0x502103); break;
    case TaskRequest::BackupFileNotFound: f = form(561, 562, 0x502201, kSecond); break;
    case TaskRequest::AnotherFileNeeded: f = form(563, 564, 0x301202, kSecond); break;
    case TaskRequest::BackupFileReadError: f = form(565, 566, 0x502201); break;
    // P3 changes the buttons' text only; the message and the answers stay the same.
    case TaskRequest::ScsiError: f = form(580, p3 != 0 ? 826 : 581, 0x600301, kSecond); break;
    case TaskRequest::TapeIndexWriteError: f = form(653, p2 != 0 ? 654 : 655, 0x501301, kSecond); break;
    case TaskRequest::TapeCatalogReadError: f = form(656, 657, 0x502301); break;
    case TaskRequest::UnexpectedEndOfTape: f = form(688, 689, 0x600302, kSecond); break;
    case TaskRequest::SelectedBackupNotFound:
        // P1 tells the reasons apart, and any value outside 1 to 4 gets the general text 741.
        // Texts 747 and 749 carry numbers, so changing them here means changing their tests in
        // restore_request_text too.
        switch (p1) {
        case 1: f = form(743, 744, 0x602302, kSecond); break;
        case 2: f = form(745, 746, 0x502303, kSecond); break;
        case 3: f = form(747, 748, 0x502302, kSecond); break;
        case 4: f = form(749, 750, 0x502302, kSecond); break;
        default: f = form(741, 742, 0x602301, kSecond); break;
        }
        break;
    case TaskRequest::TapeEmpty: f = form(651, 652, 0x502304); break;
    case TaskRequest::LastBackupIncomplete: f = form(832, 833, 0x502305, kSecond); break;
    case TaskRequest::NoMediumDeviceInformation: f = form(859, 860, 0x600401); break;
    case TaskRequest::WrongMediumForReading:
        f = p3 != 0 ? form(876, 877, 0x502401, kSecond) : form(878, 879, 0x502402, kSecond);
        break;
    case TaskRequest::DeviceReadError: f = form(905, 906, 0x602007, kIgnore); break;
    case TaskRequest::PartitionNotFound: f = form(908, 906, 0x602006, kIgnore); break;
    case TaskRequest::OverwritePartition: f = form(909, 910, 0x502006, kIgnore); break;
    case TaskRequest::DeviceWriteError: f = form(911, 906, 0x602008, kIgnore); break;
    case TaskRequest::VideoLibraryError:
        // argument2 is the address of the partition's name or null. It is tested at full width,
        // since an address cut to a LONG could come out as zero and lose the name.
        f = form(request.argument2 ? 922 : 921, 919, 0x602010, kIgnore);
        f.answers[3] = kQuit;
        break;
    // The buttons from the left give First, Ignore and Second, the rightmost Cancel.
    case TaskRequest::BackupFoundOnTape: f = form(686, 687, 0x302302, kIgnore, kSecond); break;
    default: return std::nullopt;
    }
    // Settled after the switch, so no case can set the clock on its own. InsertDisk lets the clock
    // run on during a directory read and halts it during a restore.
    const auto code = static_cast<TaskRequest>(request.code);
    // While the directory is read the clock stands only for the questions
    // that wait on the user's choice of a backup.
    f.haltClock = !directory || code == TaskRequest::CancelQuestion || code == TaskRequest::BackupFoundOnTape;
    return f;
}

// The result is no direct index: 1, 2 and 3 lead to entries 0, 1 and 2, and 0, the rightmost
// button, to entry 3. For the RestoreFileExists form a 2 gives SkipFile and a 0 Cancel. The caller
// has to keep nullopt apart from NoUsableChoice, which is an answer to be sent.
std::optional<LONG> restore_request_answer(const RestoreRequestForm& form, LONG result)
{
    switch (result) {
    case -2: return std::nullopt;
    case 1: return form.answers[0];
    case 2: return form.answers[1];
    case 3: return form.answers[2];
    case 0: return form.answers[3];
    default: return kNone;
    }
}

// Each case knows how its request uses the three arguments: as a number, as an error code to be
// put into words, or as the address of a text. Where one request has several texts, the form's
// catalog number decides. Requests without a case of their own show the catalog text unchanged.
std::string restore_request_text(const SeenRequest& request, const RestoreRequestForm& form)
{
    const core::TaskArg p1 = request.argument1, p2 = request.argument2, p3 = request.argument3;
    const std::string& text1 = request.text;
    switch (static_cast<TaskRequest>(request.code)) {
    case TaskRequest::InsertDisk:
    case TaskRequest::InsertTape:
    case TaskRequest::InsertMedium:
        return format(form.text, {number(p1)});
    case TaskRequest::ReadWriteError: {
        const std::string error = floppy_error_text(static_cast<LONG>(p2));
        return format(form.text, {number(p1), text_arg(error)});
    }
    case TaskRequest::MediumReadWriteError: {
        const std::string error = floppy_error_text(static_cast<LONG>(p2));
        return format(form.text, {text_arg(error)});
    }
    case TaskRequest::UnpackerError: {
        const std::string error = worker_text(p2);
        return format(form.text, {number(p1), text_arg(error)});
    }
    case TaskRequest::ReaderInternalError:
    case TaskRequest::UnpackerInternalError:
    case TaskRequest::WriterInternalError:
    case TaskRequest::RestoreFileExists:
    case TaskRequest::FileIncomplete:
    case TaskRequest::BackupFileNotFound:
        return format(form.text, {text_arg(text1)});
    case TaskRequest::RestoreWriteError:
    case TaskRequest::RestoreProtectionError:
    case TaskRequest::RestoreCreateFileError:
    case TaskRequest::RestoreCreateDirectoryError:
    case TaskRequest::BackupFileReadError: {
        const std::string error = dos_error_text(static_cast<LONG>(p2));
        return format(form.text, {text_arg(text1), text_arg(error)});
    }
    case TaskRequest::RestoreRenameError: {
        const std::string renamed = worker_text(p2);
        const std::string error = dos_error_text(static_cast<LONG>(p3));
        return format(form.text, {text_arg(text1), text_arg(renamed), text_arg(error)});
    }
    case TaskRequest::CannotRestoreVersion:
        // Only text 567 has a place for the version number in P2.
        return form.text == 567 ? format(form.text, {number(p2)}) : core::GetString(form.text);
    case TaskRequest::WrongDiskOfSet:
        return format(form.text, {number(p1), number(p2), number(p3)});
    case TaskRequest::StructureInvalid: {
        if (form.text == 470 || form.text == 471)
            return core::GetString(form.text);
        // Texts 472, 474 and 476 show the stream position and P2; the two texts for a P2 of 100
        // were returned above.
        const std::string position = core::FormatBigSize(&request.positionA, 0);
        return format(form.text, {text_arg(position), number(p2)});
    }
    case TaskRequest::ReinsertDisk:
        return format(form.text, {number(p1), number(p2)});
    case TaskRequest::AnotherFileNeeded: {
        // The wanted position comes first and the end second, although the request holds them the
        // other way round as positionB and positionA.
        const std::string wanted = core::FormatBigSize(&request.positionB, 255);
        const std::string end = core::FormatBigSize(&request.positionA, 255);
        return format(form.text, {text_arg(wanted), text_arg(end)});
    }
    case TaskRequest::ScsiError:
        // The sense data are the tape layer's to format; the command alone until then.
        return format(form.text, {text_arg(text1), text_arg(std::string())});
    case TaskRequest::TapeIndexWriteError:
    case TaskRequest::TapeCatalogReadError: {
        const std::string error = dos_error_text(static_cast<LONG>(p1));
        return format(form.text, {text_arg(error)});
    }
    case TaskRequest::SelectedBackupNotFound:
        // Text 747 takes both numbers, 749 only P3, and the remaining reasons none.
        if (form.text == 747)
            return format(form.text, {number(p2), number(p3)});
        if (form.text == 749)
            return format(form.text, {number(p3)});
        return core::GetString(form.text);
    case TaskRequest::NoMediumDeviceInformation: {
        // The device name sits in an array of fixed size, so its length is bounded by the array
        // and a name that fills it needs no terminator.
        const auto& name = core::Settings.blockDevice;
        const std::string device(name.data(), strnlen(name.data(), name.size()));
        return format(form.text, {text_arg(device)});
    }
    case TaskRequest::WrongMediumForReading:
        // P2 goes before P1 here, in the order of the text's placeholders.
        return format(form.text, {number(p2), number(p1)});
    case TaskRequest::DeviceReadError:
    case TaskRequest::DeviceWriteError: {
        const std::string error = floppy_error_text(static_cast<LONG>(p3));
        return format(form.text, {text_arg(text1), number(p2), text_arg(error)});
    }
    case TaskRequest::PartitionNotFound:
        // The temporary string lasts until the end of the whole expression, so its address holds
        // while format runs.
        return format(form.text, {text_arg(worker_text(p1))});
    case TaskRequest::OverwritePartition: {
        // The DOS type as four characters, the unprintable ones in hex.
        std::string id;
        // Goes from the highest byte to the lowest. A P2 of 0x444F5301 gives D, O and S as they
        // are and then \x01, so the text reads DOS\x01.
        for (int shift = 24; shift >= 0; shift -= 8) {
            const auto c = static_cast<unsigned char>((static_cast<ULONG>(p2) >> shift) & 0xFF);
            char hex[8];
            std::snprintf(hex, sizeof hex, "\\x%02X", c);
            id += c >= 0x20 && c < 0x7F ? std::string(1, static_cast<char>(c)) : std::string(hex);
        }
        const std::string partition = worker_text(p1);
        return format(form.text, {text_arg(partition), text_arg(id)});
    }
    case TaskRequest::BackupFoundOnTape: {
        // The Reader keeps the set's header in place until its answer.
        const auto* set = reinterpret_cast<const tape::TapeSetHeader*>(p1);
        // Without a header there is nothing to fill in, and the catalog text is shown unformatted.
        if (!set)
            return core::GetString(form.text);
        std::string title = selection::job_title(set->job);
        if (title.empty())
            title = core::GetString(kMsgUntitled);
        const std::string date = set_date_text(set->job.date);
        const std::string size = core::FormatBigSize(&set->job.streamLength, 3);
        return format(form.text, {text_arg(title), text_arg(date), text_arg(size), number(set->tapeNumber)});
    }
    case TaskRequest::VideoLibraryError: {
        const std::string project = worker_text(p1);
        const std::string error = video_error_text(static_cast<LONG>(p3));
        // Only text 922 names a partition, so its argument list is one longer than that of 921.
        // The error goes in twice, in words and as a number.
        if (form.text == 922) {
            const std::string partition = worker_text(p2);
            return format(form.text, {text_arg(project), text_arg(partition), text_arg(error), number(p3)});
        }
        return format(form.text, {text_arg(project), text_arg(error), number(p3)});
    }
    default:
        return core::GetString(form.text);
    }
}

// For an index of 5 sets, number 3 gives 2, and both 9 and -1 give 4. An empty index has to be
// turned away first, because count - 1 would wrap round.
std::optional<LONG> tape_set_of_control_number(LONG number, ULONG count)
{
    if (number == 0 || count == 0)
        return std::nullopt;
    // The unsigned comparison also catches negative numbers other than -1: they become very large
    // and therefore mean the last set.
    if (number == -1 || static_cast<ULONG>(number) > count)
        return static_cast<LONG>(count - 1);
    return number - 1;
}

}  // namespace operation
