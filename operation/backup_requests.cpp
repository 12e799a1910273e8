/*
 * Turns a request raised by a backup worker into what a requester shows, and the button pressed
 * back into the worker's answer. backup_request_form looks the request code up in a constant table
 * and adjusts the row by the arguments; backup_request_text then fills the chosen catalog message,
 * so it needs the form made from the same request. backup_request_answer maps the button number by
 * the form's group. No state is kept between calls: apart from the tables, the message catalog and
 * the settings are read.
 */
#include "operation/backup_requests.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstring>
#include <initializer_list>
#include <span>

#include "core/message_catalog.h"
#include "core/settings_values.h"
#include "platform/dos/errors.h"

namespace operation {

namespace {

using core::TaskAnswer;
using core::TaskRequest;
using core::code_of;

constexpr LONG kFloppyErrorBase = 141;       // + trackdisk code 20..35
constexpr LONG kVideoErrorBase = 998;        // + code 1..12
constexpr LONG kMsgUnspecifiedError = 1030;
constexpr std::size_t kErrorTextSize = 300;  // as the system's Fault buffer

// One row: the request, its text and buttons, its kind and group. Rows
// whose text or buttons depend on an argument are completed in
// backup_request_form.
struct Row {
    TaskRequest code;
    LONG text;
    LONG buttons;
    ULONG kind;
    RequestGroup group;
};

using G = RequestGroup;
// The kind doesn't identify a request: 0x700002 and 0x501201, for instance, are shared by several
// rows, and the insert requests share button text 117. Only the code is searched for, so the order
// of rows is free, but a second row for the same code would never be reached. The group decides
// what the buttons answer, so it has to suit the button text chosen beside it.
constexpr Row kRows[] = {
    {TaskRequest::DiskWriteProtected, 114, 115, 0x501104, G::Medium},
    {TaskRequest::InsertDisk, 116, 117, 0x300101, G::Insert},
    {TaskRequest::DiskOfOtherSet, 122, 123, 0x501101, G::Medium},
    {TaskRequest::DiskOfThisSetInDrive, 124, 125, 0x501102, G::Medium},
    {TaskRequest::DiskDosFormatted, 126, 127, 0x501103, G::Medium},
    {TaskRequest::CancelQuestion, 128, 129, 0x400001, G::CancelQuestion},
    {TaskRequest::InsertDiskForDirectory, 152, 117, 0x301101, G::Insert},
    {TaskRequest::VerifyError, 177, 178, 0x501105, G::ReadWriteError},
    {TaskRequest::ReadWriteError, 183, 184, 0x501108, G::ReadWriteError},
    {TaskRequest::FileCannotBeOpened, 264, 265, 0x601001, G::WorkerFault},
    {TaskRequest::FileReadError, 266, 267, 0x601002, G::WorkerFault},
    {TaskRequest::FileSizeMismatch, 268, 269, 0x700002, G::WorkerFault},
    {TaskRequest::SenderGaveUp, 270, 271, 0x700002, G::WorkerFault},
    {TaskRequest::XpkNotLoaded, 272, 273, 0x700003, G::WorkerFault},
    {TaskRequest::PackerError, 274, 275, 0x601003, G::WorkerFault},
    {TaskRequest::PackerControlOverflow, 276, 277, 0x700002, G::WorkerFault},
    {TaskRequest::PackerGaveUp, 278, 279, 0x700002, G::WorkerFault},
    {TaskRequest::ReceiverGaveUp, 280, 281, 0x700002, G::WorkerFault},
    {TaskRequest::NoValidFileName, 284, 285, 0x501201, G::Medium},
    {TaskRequest::PathWithoutDevice, 286, 287, 0x501201, G::Medium},
    {TaskRequest::CannotLockDevice, 288, 289, 0x501201, G::Medium},
    {TaskRequest::NoDeviceInformation, 290, 291, 0x501201, G::Medium},
    {TaskRequest::DeviceFull, 292, 293, 0x501202, G::Medium},
    {TaskRequest::FileExists, 294, 295, 0x501203, G::Medium},
    {TaskRequest::CannotOpenForWriting, 296, 297, 0x501201, G::Medium},
    {TaskRequest::ChooseFirstFileForDirectory, 298, 299, 0x301201, G::Medium},
    {TaskRequest::FileWriteError, 300, 301, 0x501201, G::Medium},
    {TaskRequest::ScsiError, 580, 581, 0x600301, G::Medium},
    {TaskRequest::InsertTape, 622, 117, 0x300301, G::Insert},
    {TaskRequest::TapeIndexWriteError, 653, 655, 0x501301, G::Medium},
    {TaskRequest::UnexpectedEndOfTape, 688, 689, 0x600302, G::Medium},
    {TaskRequest::TapeFull, 739, 740, 0x501304, G::Medium},
    {TaskRequest::TapeAlreadyInSet, 737, 738, 0x501302, G::Medium},
    {TaskRequest::NoMediumDeviceInformation, 859, 860, 0x600401, G::Medium},
    {TaskRequest::UnknownDataOnMedium, 861, 862, 0x501402, G::Medium},
    {TaskRequest::OtherMediumOfSetInserted, 870, 871, 0x501406, G::Medium},
    {TaskRequest::MediumReadWriteError, 863, 864, 0x501403, G::ReadWriteError},
    {TaskRequest::InsertMedium, 858, 117, 0x300401, G::Insert},
    {TaskRequest::InsertMediumForDirectory, 869, 117, 0x301401, G::Insert},
    {TaskRequest::OtherMediumOfSetInsertedAgain, 872, 873, 0x501407, G::Medium},
    {TaskRequest::MediumOfOtherSet, 874, 875, 0x501408, G::Medium},
    {TaskRequest::DeviceReadError, 905, 906, 0x601004, G::WorkerFault},
    {TaskRequest::VideoLibraryError, 917, 919, 0x601005, G::VideoProject},
    {TaskRequest::FileSizeLimit, 1032, 1033, 0x501204, G::Medium},
    {TaskRequest::FileNumberOfSet, 1034, 1035, 0x501205, G::Medium},
};

// Linear search; the pointer leads into the constant table and stays valid. Null means that no
// requester form exists for the code.
const Row* row_of(LONG code)
{
    for (const Row& row : kRows)
        if (code_of(row.code) == code)
            return &row;
    return nullptr;
}

// By argument 3, 0 to 2: the verify, read/write and medium errors' three forms.
struct ThreeForms {
    TaskRequest code;
    std::array<LONG, 3> texts, buttons;
    std::array<ULONG, 3> kinds;
};
// Form 0 repeats the values of the request's row in kRows, so a change to one has to be made in
// the other too.
constexpr ThreeForms kThreeForms[] = {
    {TaskRequest::VerifyError, {177, 179, 181}, {178, 180, 182}, {0x501105, 0x501106, 0x501107}},
    {TaskRequest::ReadWriteError, {183, 185, 187}, {184, 186, 188}, {0x501108, 0x501108, 0x501109}},
    {TaskRequest::MediumReadWriteError, {863, 865, 867}, {864, 866, 868}, {0x501403, 0x501404, 0x501405}},
};

// The span only borrows the list's array, which lives until the caller's full expression ends; the
// result is a string of its own.
std::string format(LONG message, std::initializer_list<exec::IPTR> args)
{
    return core::FormatCatalogString(message, std::span<const exec::IPTR>(args.begin(), args.size()));
}

// Hands out the string's own buffer, not a copy. The string must outlive the format call, which is
// why the callers below hold error texts in named locals first.
exec::IPTR text_arg(const std::string& text) { return reinterpret_cast<exec::IPTR>(text.c_str()); }

// Going through LONG keeps the low 32 bits and carries the sign into a wider IPTR, so -1 stays -1
// for a signed placeholder.
exec::IPTR number(core::TaskArg value) { return static_cast<exec::IPTR>(static_cast<LONG>(value)); }

// A text argument of the asking worker, which stays in place until its
// answer; "" when none is given.
std::string worker_text(core::TaskArg value)
{
    const char* text = reinterpret_cast<const char*>(value);
    // Copies at most 400 bytes, so a text without a terminator within that length is cut there.
    return text ? std::string(text, strnlen(text, 400)) : std::string();
}

}  // namespace

bool backup_takes_request(LONG code)
{
    // TapeIndexNeeded is accepted although it has no row: backup_request_form yields nothing for
    // it, so a caller can't take acceptance here as a promise of a form.
    return row_of(code) != nullptr || code == code_of(TaskRequest::TapeIndexNeeded);
}

// Starts from the table row and overrides only what the arguments change; the group always stays
// the row's. Empty when the code has no row. The form's last field is false for CancelQuestion
// alone.
std::optional<BackupRequestForm> backup_request_form(const SeenRequest& request)
{
    const Row* row = row_of(request.code);
    if (!row)
        return std::nullopt;
    BackupRequestForm form{row->text, row->buttons, row->kind, row->group,
                           row->code != TaskRequest::CancelQuestion};
    // Cut to LONG, these serve for numbers and flags only. For some requests argument 2 is a text
    // pointer, which this cut could damage.
    const LONG p2 = static_cast<LONG>(request.argument2);
    const LONG p3 = static_cast<LONG>(request.argument3);
    for (const ThreeForms& three : kThreeForms) {
        if (three.code != row->code)
            continue;
        // Anything outside 0 to 2 falls back to form 0. A ReadWriteError with argument 3 = 2 gets
        // text 187, buttons 188 and kind 0x501109; with 5 or -1 it gets 183, 184 and 0x501108.
        const std::size_t i = p3 >= 0 && p3 <= 2 ? static_cast<std::size_t>(p3) : 0;
        form.text = three.texts[i];
        form.buttons = three.buttons[i];
        form.kind = three.kinds[i];
    }
    switch (row->code) {
    case TaskRequest::ScsiError:
        if (p3 != 0)
            form.buttons = 826;
        break;
    case TaskRequest::InsertTape:
        // Text and kind change together, while the buttons stay 117 and the group Insert, so the
        // answers are the same for both texts.
        if (p3 != 0) {
            form.text = 769;
            form.kind = 0x501303;
        }
        break;
    case TaskRequest::TapeIndexWriteError:
        if (p2 != 0)
            form.buttons = 654;
        break;
    case TaskRequest::InsertMedium:
    case TaskRequest::InsertMediumForDirectory:
        if (p2 != 0) {
            form.text = 857;
            form.kind = 0x501401;
        }
        break;
    case TaskRequest::VideoLibraryError:
        // Tests the uncut argument, because it is a pointer to the partition text here: its low 32
        // bits alone could be zero. Text 918 also tells backup_request_text to pass that
        // additional argument.
        if (request.argument2 != 0)
            form.text = 918;
        break;
    default:
        break;
    }
    return form;
}

// Buttons count from 1 at the left, and 0 is the last one, as in the system's requesters. Empty
// means the requester was withdrawn and there is no answer to pass on.
std::optional<LONG> backup_request_answer(LONG code, RequestGroup group, LONG result)
{
    constexpr LONG kWithdrawn = -2;
    if (result == kWithdrawn)
        return std::nullopt;
    const LONG first = code_of(TaskAnswer::First);
    const LONG cancel = code_of(TaskAnswer::Cancel);
    const LONG second = code_of(TaskAnswer::Second);
    const LONG none = code_of(TaskAnswer::NoUsableChoice);
    const LONG quit = code_of(TaskAnswer::Quit);
    const LONG third = code_of(TaskAnswer::Third);
    const LONG ignore = code_of(TaskAnswer::Ignore);
    // Answers for buttons 1, 2, 3 and 0.
    std::array<LONG, 4> answers{};
    switch (group) {
    case G::Medium:
        // The second button usually answers Second; for TapeIndexWriteError it answers Ignore.
        answers = {first, code == code_of(TaskRequest::TapeIndexWriteError) ? ignore : second, none, cancel};
        break;
    case G::Insert: answers = {first, none, none, cancel}; break;
    case G::CancelQuestion: answers = {first, none, none, quit}; break;
    case G::ReadWriteError: answers = {first, second, third, cancel}; break;
    case G::WorkerFault:
        // For FileSizeMismatch buttons 1 and 2 both answer Ignore; for the other worker faults
        // button 1 answers First.
        answers = {code == code_of(TaskRequest::FileSizeMismatch) ? ignore : first, ignore, none, cancel};
        break;
    case G::VideoProject: answers = {first, ignore, none, quit}; break;
    }
    // The array holds button 0 last, so result 0 reads index 3. Any other number, such as 4 or -1,
    // gives NoUsableChoice.
    switch (result) {
    case 1: return answers[0];
    case 2: return answers[1];
    case 3: return answers[2];
    case 0: return answers[3];
    default: return none;
    }
}

std::string dos_error_text(LONG code)
{
    // Code 0 means no DOS error, so the message gets an empty text in its place.
    if (code == 0)
        return {};
    std::array<char, kErrorTextSize> text{};
    dos::Fault(code, "", text.data(), static_cast<LONG>(text.size()));
    // The buffer starts zeroed and strnlen stops at its end, so the length is bounded whatever
    // Fault wrote.
    return std::string(text.data(), strnlen(text.data(), text.size()));
}

// Code 29 gives message 170. Codes outside 20 to 35 take the text of 20, message 161, so the
// number never reaches a neighbouring catalog entry.
std::string floppy_error_text(LONG code)
{
    return core::GetString(kFloppyErrorBase + (code >= 20 && code <= 35 ? code : 20));
}

// Code 5 gives message 1003; 0, 13 or a negative code gives the unspecified error, 1030.
std::string video_error_text(LONG code)
{
    return core::GetString(code >= 1 && code <= 12 ? kVideoErrorBase + code : kMsgUnspecifiedError);
}

// The arguments are passed in the order the catalog text's placeholders expect, and their number
// and types must match it. The same argument means different things by request: argument 2 is a
// floppy error, a DOS error, a plain number or a text pointer.
std::string backup_request_text(const SeenRequest& request, const BackupRequestForm& form)
{
    const core::TaskArg p1 = request.argument1, p2 = request.argument2, p3 = request.argument3;
    const std::string& text1 = request.text;
    switch (static_cast<TaskRequest>(request.code)) {
    case TaskRequest::DiskWriteProtected:
    case TaskRequest::InsertDisk:
    case TaskRequest::DiskOfOtherSet:
    case TaskRequest::DiskDosFormatted:
    case TaskRequest::InsertDiskForDirectory:
    case TaskRequest::InsertTape:
    case TaskRequest::InsertMedium:
    case TaskRequest::InsertMediumForDirectory:
        return format(form.text, {number(p1)});
    case TaskRequest::DiskOfThisSetInDrive:
        return format(form.text, {number(p1), number(p2), number(p3)});
    case TaskRequest::VerifyError:
    case TaskRequest::ReadWriteError: {
        const std::string error = floppy_error_text(static_cast<LONG>(p2));
        return format(form.text, {number(p1), text_arg(error)});
    }
    case TaskRequest::MediumReadWriteError: {
        const std::string error = floppy_error_text(static_cast<LONG>(p2));
        return format(form.text, {text_arg(error)});
    }
    case TaskRequest::FileCannotBeOpened:
    case TaskRequest::FileReadError:
    case TaskRequest::CannotLockDevice:
    case TaskRequest::NoDeviceInformation:
    case TaskRequest::CannotOpenForWriting:
    case TaskRequest::FileWriteError: {
        const std::string error = dos_error_text(static_cast<LONG>(p2));
        return format(form.text, {text_arg(text1), text_arg(error)});
    }
    case TaskRequest::FileSizeMismatch:
        return format(form.text, {text_arg(text1), number(p2), number(p3)});
    case TaskRequest::DeviceFull:
    case TaskRequest::FileExists:
    case TaskRequest::FileSizeLimit:
        return format(form.text, {text_arg(text1)});
    case TaskRequest::FileNumberOfSet:
        return format(form.text, {text_arg(text1), number(p2)});
    case TaskRequest::PackerError: {
        const std::string error = worker_text(p2);
        return format(form.text, {number(p1), text_arg(error)});
    }
    case TaskRequest::ScsiError: {
        // The sense data come with the tape layer; until then the command alone.
        return format(form.text, {text_arg(text1), text_arg(std::string())});
    }
    case TaskRequest::TapeIndexWriteError: {
        // The DOS error comes in argument 1 here; argument 2 has already chosen the buttons in
        // backup_request_form.
        const std::string error = dos_error_text(static_cast<LONG>(p1));
        return format(form.text, {text_arg(error)});
    }
    case TaskRequest::NoMediumDeviceInformation: {
        const auto& name = core::Settings.blockDevice;
        // Bounded by the field's size, so a name that fills it without a terminator is still read
        // correctly.
        const std::string device(name.data(), strnlen(name.data(), name.size()));
        return format(form.text, {text_arg(device)});
    }
    case TaskRequest::UnknownDataOnMedium: {
        // The medium's four id bytes, printable ones as they are.
        std::string id;
        // Highest byte first: 0x444F5300 becomes D, O, S and then the four characters \x00.
        for (int shift = 24; shift >= 0; shift -= 8) {
            const auto c = static_cast<unsigned char>((static_cast<ULONG>(p2) >> shift) & 0xFF);
            char hex[8];
            std::snprintf(hex, sizeof hex, "\\x%02X", c);
            // Escaping a zero byte matters beyond looks: the text is passed on as a C string and
            // would end at a raw zero.
            id += c >= 0x20 && c < 0x7F ? std::string(1, static_cast<char>(c)) : std::string(hex);
        }
        return format(form.text, {text_arg(id)});
    }
    case TaskRequest::OtherMediumOfSetInserted:
    case TaskRequest::OtherMediumOfSetInsertedAgain:
        // Argument 2 goes before argument 1, the reverse of the other requests.
        return format(form.text, {number(p2), number(p1)});
    case TaskRequest::DeviceReadError: {
        const std::string error = floppy_error_text(static_cast<LONG>(p3));
        return format(form.text, {text_arg(text1), number(p2), text_arg(error)});
    }
    case TaskRequest::VideoLibraryError: {
        const std::string error = video_error_text(static_cast<LONG>(p3));
        // The form's text decides the argument list: 918 takes the partition between the first
        // text and the error, 917 has no place for it.
        if (form.text == 918) {
            const std::string partition = worker_text(p2);
            return format(form.text, {text_arg(text1), text_arg(partition), text_arg(error), number(p3)});
        }
        return format(form.text, {text_arg(text1), text_arg(error), number(p3)});
    }
    // Texts without placeholders, such as CancelQuestion's, are fetched unformatted. A new request
    // whose text takes arguments needs its own case above.
    default:
        return core::GetString(form.text);
    }
}

}  // namespace operation
