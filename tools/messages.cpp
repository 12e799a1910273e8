// The run tools' lines: requests in their catalog texts, host paths for DOS names.
#include "tools/messages.h"

#include <array>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <vector>

#include "core/bigsize.h"
#include "core/message_catalog.h"
#include "core/task_message.h"
#include "platform/dos/errors.h"
#include "platform/locale/format_string.h"
#include "tools/host_volumes.h"

namespace tools {

namespace {

namespace fs = std::filesystem;
using core::TaskRequest;

// How a request's words fill its text's conversions.
enum class Arg : std::uint8_t {
    None,
    Path1,      // argument 1 names a file or drawer: its host path
    Path2,
    Text1,      // argument 1 is a text, shown as it is
    Text2,
    Fault2,     // argument 2 is a DOS error: ": " and its Fault text ("DOS Error message%s")
    Fault3,
    Number1,
    Number2,
    Number3,
    PositionA,  // the request's position A, as an exact byte count
    Id2,        // argument 2 is a medium's or partition's first long word, shown as its ID
    DeviceError2,  // argument 2 (or 3) is an exec device's error code
    DeviceError3,
    PositionB,
};

struct RequestText {
    TaskRequest code;
    LONG backup;   // the message of a backup's requester
    LONG restore;  // of a restore's or a compare's, where it differs; 0 the same
    std::array<Arg, 3> args;
};

// The requests a backup to files or its restore and compare can put, with
// the texts their requesters show. The cancel question, StructureInvalid and
// CannotRestoreVersion pick their text by the run or an argument (message_for).
constexpr RequestText kTexts[] = {
    {TaskRequest::CancelQuestion, 128, 507, {}},
    // The block-device medium and partition images.
    {TaskRequest::InsertMedium, 858, 0, {Arg::Number1}},
    {TaskRequest::InsertMediumForDirectory, 869, 0, {Arg::Number1}},
    {TaskRequest::UnknownDataOnMedium, 861, 0, {Arg::Id2}},
    {TaskRequest::MediumOfOtherSet, 874, 0, {}},
    {TaskRequest::OtherMediumOfSetInsertedAgain, 872, 0, {Arg::Number2, Arg::Number1}},
    {TaskRequest::OtherMediumOfSetInserted, 870, 0, {Arg::Number2, Arg::Number1}},
    {TaskRequest::WrongMediumForReading, 876, 0, {Arg::Number2, Arg::Number1}},
    {TaskRequest::MediumReadWriteError, 867, 0, {Arg::DeviceError2}},
    {TaskRequest::DeviceReadError, 905, 0, {Arg::Text1, Arg::Number2, Arg::DeviceError3}},
    {TaskRequest::PartitionNotFound, 908, 0, {Arg::Text1}},
    {TaskRequest::OverwritePartition, 909, 0, {Arg::Text1, Arg::Id2}},
    {TaskRequest::DeviceWriteError, 911, 0, {Arg::Text1, Arg::Number2, Arg::DeviceError3}},
    {TaskRequest::FileCannotBeOpened, 264, 0, {Arg::Path1, Arg::Fault2}},
    {TaskRequest::FileReadError, 266, 0, {Arg::Path1, Arg::Fault2}},
    {TaskRequest::FileSizeMismatch, 268, 0, {Arg::Path1, Arg::Number2, Arg::Number3}},
    {TaskRequest::SenderGaveUp, 270, 0, {}},
    {TaskRequest::XpkNotLoaded, 272, 0, {}},
    {TaskRequest::PackerError, 274, 0, {Arg::Number1, Arg::Text2}},
    {TaskRequest::PackerControlOverflow, 276, 0, {}},
    {TaskRequest::PackerGaveUp, 278, 0, {}},
    {TaskRequest::ReceiverGaveUp, 280, 0, {}},
    {TaskRequest::NoValidFileName, 284, 557, {}},
    {TaskRequest::PathWithoutDevice, 286, 559, {}},
    {TaskRequest::CannotLockDevice, 288, 0, {Arg::Path1, Arg::Fault2}},
    {TaskRequest::NoDeviceInformation, 290, 0, {Arg::Path1, Arg::Fault2}},
    {TaskRequest::DeviceFull, 292, 0, {Arg::Path1}},
    {TaskRequest::FileExists, 294, 0, {Arg::Path1}},
    {TaskRequest::CannotOpenForWriting, 296, 0, {Arg::Path1, Arg::Fault2}},
    {TaskRequest::ChooseFirstFileForDirectory, 298, 0, {}},
    {TaskRequest::FileWriteError, 300, 0, {Arg::Path1, Arg::Fault2}},
    {TaskRequest::ReaderGaveUp, 282, 0, {}},
    {TaskRequest::StructureInvalid, 474, 0, {Arg::PositionA, Arg::Number2}},
    {TaskRequest::UnpackerError, 274, 0, {Arg::Number1, Arg::Text2}},
    {TaskRequest::UnpackerGaveUp, 513, 0, {}},
    {TaskRequest::WriterGaveUp, 515, 0, {}},
    {TaskRequest::ReaderInternalError, 527, 0, {Arg::Text1}},
    {TaskRequest::UnpackerInternalError, 529, 0, {Arg::Text1}},
    {TaskRequest::WriterInternalError, 531, 0, {Arg::Text1}},
    {TaskRequest::WrongPassword, 535, 0, {}},
    {TaskRequest::RestoreWriteError, 537, 0, {Arg::Path1, Arg::Fault2}},
    {TaskRequest::RestoreProtectionError, 539, 0, {Arg::Path1, Arg::Fault2}},
    {TaskRequest::RestoreFileExists, 541, 0, {Arg::Path1}},
    {TaskRequest::RestoreRenameError, 545, 0, {Arg::Path1, Arg::Path2, Arg::Fault3}},
    {TaskRequest::RestoreCreateFileError, 547, 0, {Arg::Path1, Arg::Fault2}},
    {TaskRequest::RestoreCreateDirectoryError, 549, 0, {Arg::Path1, Arg::Fault2}},
    {TaskRequest::BackupFileNotFound, 561, 0, {Arg::Path1}},
    {TaskRequest::AnotherFileNeeded, 563, 0, {Arg::PositionB, Arg::PositionA}},
    {TaskRequest::BackupFileReadError, 565, 0, {Arg::Path1, Arg::Fault2}},
    {TaskRequest::CannotRestoreVersion, 567, 0, {Arg::Number2}},
    {TaskRequest::FileIncomplete, 543, 0, {Arg::Path1}},
    {TaskRequest::FileSizeLimit, 1032, 0, {Arg::Path1}},
    {TaskRequest::FileNumberOfSet, 1034, 0, {Arg::Path1, Arg::Number2}},
};

constexpr LONG kCompareCancelQuestion = 510;
constexpr LONG kCatalogNeverWrittenText = 471;  // StructureInvalid of kind 100: the directory was not written
constexpr LONG kCatalogNeverWritten = 100;
constexpr LONG kOldFormatText = 989;            // CannotRestoreVersion for a backup of an older format generation

std::string g_tool = "brisolk";
RunKind g_kind = RunKind::Backup;
std::string g_backupFile;

const RequestText* row_of(LONG code)
{
    for (const RequestText& row : kTexts)
        if (core::code_of(row.code) == code)
            return &row;
    return nullptr;
}

// The message the requester shows; 0 for none.
LONG message_for(const RequestText& row, const operation::SeenRequest& request)
{
    if (row.code == TaskRequest::CancelQuestion && g_kind == RunKind::Compare)
        return kCompareCancelQuestion;
    if (row.code == TaskRequest::StructureInvalid && request.argument2 == kCatalogNeverWritten)
        return kCatalogNeverWrittenText;
    if (row.code == TaskRequest::CannotRestoreVersion && request.argument1 == 1)
        return kOldFormatText;
    return g_kind != RunKind::Backup && row.restore ? row.restore : row.backup;
}

// One line: the requester's line breaks become spaces, runs of blanks one.
std::string one_line(std::string_view text)
{
    std::string out;
    for (const char c : text) {
        const bool blank = c == '\n' || c == ' ' || c == '\t';
        if (blank) {
            if (!out.empty() && out.back() != ' ')
                out += ' ';
        } else {
            out += c;
        }
    }
    while (!out.empty() && out.back() == ' ')
        out.pop_back();
    return out;
}

const char* text_at(exec::IPTR word)
{
    const char* text = reinterpret_cast<const char*>(word);
    return text ? text : "";
}

// The file of the set that is not there: the first of FILE.002, FILE.003 ...
// missing on the host. "" when each of them is there.
std::string missing_set_file()
{
    if (g_backupFile.empty())
        return {};
    const std::string first = host_path(g_backupFile);
    for (unsigned n = 2; n < 1000; ++n) {
        char suffix[8];
        std::snprintf(suffix, sizeof suffix, ".%03u", n);
        std::error_code error;
        if (!fs::exists(first + suffix, error))
            return first + suffix;
    }
    return {};
}

// What a file named in a request is when it is no file: a directory, a FIFO
// or a device in the place of a backup file (or of a file that was one at
// the scan) is not a missing file. And a path that Linux does not take
// whole is said to be one.
std::string kind_note(const operation::SeenRequest& request)
{
    if (const std::string note = host_path_note(host_path(request.text)); !note.empty())
        return note;
    switch (static_cast<TaskRequest>(request.code)) {
    case TaskRequest::FileCannotBeOpened:
    case TaskRequest::FileReadError:
    case TaskRequest::BackupFileNotFound:
    case TaskRequest::BackupFileReadError:
    case TaskRequest::FileExists:
    case TaskRequest::CannotOpenForWriting:
    case TaskRequest::FileWriteError: {
        const std::string kind = host_object_kind(host_path(request.text));
        // A file to be made is not there as a rule; one to be read is missing.
        const bool reading = request.code == core::code_of(TaskRequest::BackupFileNotFound) ||
                             request.code == core::code_of(TaskRequest::BackupFileReadError);
        if (kind.empty() || (kind == "not there" && !reading))
            return {};
        return host_path(request.text) + " is " + kind;
    }
    default:
        return {};
    }
}

}  // namespace

void set_run(const char* tool, RunKind kind, std::string backupFile)
{
    g_tool = tool;
    g_kind = kind;
    g_backupFile = std::move(backupFile);
}

int say(const std::string& text)
{
    std::fprintf(stderr, "%s: %s\n", g_tool.c_str(), text.c_str());
    return 2;
}

std::string catalog_line(LONG number, std::span<const exec::IPTR> args)
{
    // The formatter cuts a %s text at its field limit, and a host path may
    // be longer: such a text goes in as a mark, and whole in its place after.
    const std::string_view templ = core::GetString(number);
    std::vector<exec::IPTR> words(args.begin(), args.end());
    std::vector<std::pair<std::string, const char*>> marks;
    marks.reserve(words.size());  // the words point into it
    std::size_t word = 0;
    for (std::size_t i = 0; i < templ.size(); ++i) {
        if (templ[i] != '%')
            continue;
        if (i + 1 < templ.size() && templ[i + 1] == '%') {
            ++i;
            continue;
        }
        std::size_t at = i + 1;
        while (at < templ.size() && std::string_view("-0123456789.l").find(templ[at]) != std::string_view::npos)
            ++at;
        if (at >= templ.size())
            break;
        const bool limited = templ.substr(i, at - i).find('.') != std::string_view::npos;
        if (templ[at] == 's' && !limited && word < words.size() && words[word] &&
            std::strlen(text_at(words[word])) >= locale::kMaxFieldWidth) {
            marks.emplace_back("\x01" + std::to_string(marks.size()) + "\x01", text_at(words[word]));
            words[word] = reinterpret_cast<exec::IPTR>(marks.back().first.c_str());
        }
        if (std::string_view("ducxXs").find(templ[at]) != std::string_view::npos)
            ++word;
        i = at;
    }
    std::string text = core::FormatCatalogString(number, words);
    for (const auto& [mark, whole] : marks)
        if (const std::size_t at = text.find(mark); at != std::string::npos)
            text.replace(at, mark.size(), whole);
    return one_line(text);
}

std::string fault_text(LONG error)
{
    char buffer[120];
    dos::Fault(error, nullptr, buffer, sizeof buffer);
    return buffer;
}

std::string request_text(const operation::SeenRequest& request)
{
    const RequestText* row = row_of(request.code);
    if (!row) {
        // Floppy, tape and device questions: the tools use none of those media.
        return "a question about a floppy disk, tape or device, which this tool does not use (request " +
               std::to_string(request.code) + ")";
    }
    std::vector<std::string> held;  // the texts the words point to
    held.reserve(row->args.size());
    std::vector<exec::IPTR> words;
    const auto hold = [&](std::string text) {
        held.push_back(std::move(text));
        words.push_back(reinterpret_cast<exec::IPTR>(held.back().c_str()));
    };
    // Argument 1's text as the run control took it; the others are read now,
    // while the worker still waits for its answer.
    const std::string first = !request.text.empty() ? request.text : std::string{};
    for (const Arg arg : row->args) {
        switch (arg) {
        case Arg::None:
            break;
        case Arg::Path1:
            hold(host_path(first));
            break;
        case Arg::Path2:
            hold(host_path(text_at(static_cast<exec::IPTR>(request.argument2))));
            break;
        case Arg::Text1:
            hold(first);
            break;
        case Arg::Text2:
            hold(text_at(static_cast<exec::IPTR>(request.argument2)));
            break;
        case Arg::Fault2:
            hold(": " + fault_text(static_cast<LONG>(request.argument2)));
            break;
        case Arg::Fault3:
            hold(": " + fault_text(static_cast<LONG>(request.argument3)));
            break;
        case Arg::Number1:
            words.push_back(static_cast<exec::IPTR>(request.argument1));
            break;
        case Arg::Number2:
            words.push_back(static_cast<exec::IPTR>(request.argument2));
            break;
        case Arg::Number3:
            words.push_back(static_cast<exec::IPTR>(request.argument3));
            break;
        case Arg::PositionA:
            hold(core::FormatBigSize(&request.positionA, 255));
            break;
        case Arg::PositionB:
            hold(core::FormatBigSize(&request.positionB, 255));
            break;
        case Arg::Id2: {
            const auto id = static_cast<std::uint32_t>(request.argument2);
            const std::array<exec::UBYTE, 4> bytes = {static_cast<exec::UBYTE>(id >> 24), static_cast<exec::UBYTE>(id >> 16),
                                                     static_cast<exec::UBYTE>(id >> 8), static_cast<exec::UBYTE>(id)};
            hold(core::FormatIdString(bytes));
            break;
        }
        case Arg::DeviceError2:
        case Arg::DeviceError3:
            hold("device error " +
                 std::to_string(static_cast<LONG>(arg == Arg::DeviceError2 ? request.argument2 : request.argument3)));
            break;
        }
    }
    std::string text = catalog_line(message_for(*row, request), words);
    if (request.code == core::code_of(TaskRequest::AnotherFileNeeded)) {
        const std::string missing = missing_set_file();
        text += missing.empty() ? " No file of the set holds it." : " " + missing + " is not there.";
    }
    if (const std::string note = kind_note(request); !note.empty())
        text += " (" + note + ")";
    return text;
}

void say_request(const operation::SeenRequest& request, std::string_view outcome)
{
    std::string text = request_text(request);
    if (!outcome.empty())
        text += " (" + std::string(outcome) + ")";
    say(text);
}

std::string host_path_note(const std::string& hostPath)
{
    if (hostPath.size() <= kHostPathMax)
        return {};
    return "the path has " + std::to_string(hostPath.size()) + " bytes, more than the " +
           std::to_string(kHostPathMax) + " Linux takes";
}

std::string host_object_kind(const std::string& hostPath)
{
    std::error_code error;
    const fs::file_status status = fs::status(hostPath, error);
    switch (status.type()) {
    case fs::file_type::regular:
        return {};
    case fs::file_type::directory:
        return "a directory";
    case fs::file_type::fifo:
        return "a FIFO";
    case fs::file_type::socket:
        return "a socket";
    case fs::file_type::character:
        return "a character device";
    case fs::file_type::block:
        return "a block device";
    case fs::file_type::not_found:
        return "not there";
    default:
        return error ? "not to be examined (" + error.message() + ")" : "not a regular file";
    }
}

std::string with_host_paths(std::string_view text)
{
    std::string out;
    std::size_t at = 0;
    while (at < text.size()) {
        const bool wordStart = at == 0 || text[at - 1] == ' ' || text[at - 1] == '\'' || text[at - 1] == '"' ||
                               text[at - 1] == '(';
        bool replaced = false;
        if (wordStart) {
            for (const HostVolume& volume : mounted_host_volumes()) {
                const std::size_t length = volume.name.size();
                if (text.compare(at, length, volume.name) != 0 || at + length >= text.size() ||
                    text[at + length] != ':')
                    continue;
                std::size_t end = at + length + 1;
                while (end < text.size() && text[end] != ' ' && text[end] != '\'' && text[end] != '"' &&
                       text[end] != ')' && text[end] != '\n')
                    ++end;
                out += host_path(text.substr(at, end - at));
                at = end;
                replaced = true;
                break;
            }
        }
        if (!replaced)
            out += text[at++];
    }
    return out;
}

}  // namespace tools
