// Settings files: saving and loading the settings record through the dos
// layer, and the settings UI that the windows supply.
#include "core/settings_file.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <string_view>

#include "core/message_catalog.h"
#include "core/settings_record.h"
#include "platform/dos/errors.h"
#include "platform/dos/files.h"
#include "platform/dos/names.h"

namespace core {

bool SettingsChanged = false;

namespace {

using exec::BOOL;
using exec::IPTR;
using exec::LONG;

constexpr const char* kRequesterTitle = "Brisolk Backup";
constexpr LONG kMsgOk = 0;
constexpr LONG kMsgWriteError = 28;
constexpr LONG kMsgLoadError = 29;
constexpr LONG kMsgNotSettingsFile = 30;
constexpr LONG kMsgQuitQuestion = 342;
constexpr LONG kMsgQuitButtons = 343;
constexpr LONG kMsgSaveTitle = 437;
constexpr LONG kMsgSaveButton = 438;
constexpr LONG kMsgSaveCancel = 439;
constexpr LONG kMsgLoadTitle = 440;
constexpr LONG kMsgLoadButton = 441;
constexpr LONG kMsgLoadCancel = 442;

constexpr std::size_t kChosenNameSize = kPathTextSize + 1;  // at most 400 characters
constexpr std::size_t kFullNameSize = 512;
constexpr std::string_view kTemporarySuffix = ".tmp";

SettingsUi g_ui;

// The one file requester for settings files; it remembers the last choice.
std::string g_requester_drawer;
std::string g_requester_file = kStandardSettingsName;

LONG ask_file(const SettingsFileRequest& request, std::string& drawer, std::string& file)
{
    return g_ui.ask_file ? g_ui.ask_file(request, drawer, file) : -1;
}

LONG show_requester(exec::ULONG kind, LONG message, const std::string& text, const char* buttons)
{
    return g_ui.show_requester ? g_ui.show_requester(kind, message, kRequesterTitle, text.c_str(), buttons) : 0;
}

// A DOS error message of the form "\n'name'\n\nDOS Error message: text".
void show_dos_error(exec::ULONG kind, LONG message, const std::string& name, LONG error)
{
    std::array<char, 100> fault{};
    dos::Fault(error, "", fault.data(), static_cast<LONG>(fault.size()));
    const IPTR args[] = {reinterpret_cast<IPTR>(name.c_str()), reinterpret_cast<IPTR>(fault.data())};
    show_requester(kind, message, FormatCatalogString(message, args), GetString(kMsgOk));
}

// The requester's choice as one name: the drawer joined with the file.
bool chosen_name(const std::string& drawer, const std::string& file, bool add_suffix, std::string& name)
{
    std::array<char, kChosenNameSize> joined{};
    if (drawer.size() >= joined.size())
        return false;
    std::copy(drawer.begin(), drawer.end(), joined.begin());
    if (!dos::AddPart(joined.data(), file.c_str(), static_cast<exec::ULONG>(joined.size())))
        return false;
    name = joined.data();
    if (add_suffix && file.find('.') == std::string::npos) {
        name += ".prefs";
        if (name.size() >= kChosenNameSize)
            return false;
    }
    return true;
}

// A name in the program's directory unless it has its own volume or assign.
bool full_name(const char* directory, const std::string& name, std::string& full)
{
    std::array<char, kFullNameSize> joined{};
    std::strcpy(joined.data(), directory);
    if (!dos::AddPart(joined.data(), name.c_str(), static_cast<exec::ULONG>(joined.size())))
        return false;
    full = joined.data();
    return true;
}

// Reads up to length bytes; fewer only at the end of the file or on error.
LONG read_fully(exec::BPTR file, std::uint8_t* buffer, LONG length)
{
    LONG total = 0;
    while (total < length) {
        const LONG n = dos::Read(file, buffer + total, length - total);
        if (n <= 0)
            break;
        total += n;
    }
    return total;
}

// Writes the record to a temporary file beside full and puts it in place of
// full; the old file is set aside until the new one stands. 0, or the DOS
// error with the old file as it was.
LONG write_settings_file(const std::string& full, const SettingsRecord& record)
{
    const std::string temporary = full + std::string(kTemporarySuffix);
    const exec::BPTR file = dos::Open(temporary.c_str(), dos::MODE_NEWFILE);
    if (!file)
        return dos::IoErr();
    const LONG written = dos::Write(file, record.bytes.data(), static_cast<LONG>(record.bytes.size()));
    LONG error = written == static_cast<LONG>(record.bytes.size()) ? 0 : dos::IoErr();
    if (error == 0 && written != static_cast<LONG>(record.bytes.size()))
        error = dos::ERROR_DISK_FULL;
    // On the medium before it takes the old file's place.
    if (error == 0 && !dos::commit_file(file))
        error = dos::IoErr();
    if (!dos::Close(file) && error == 0)
        error = dos::IoErr();
    if (error == 0 && !dos::replace_file(temporary.c_str(), full.c_str()))
        error = dos::IoErr();
    if (error != 0) {
        dos::DeleteFile(temporary.c_str());
        return error;
    }
    return 0;
}

struct FileCloser {
    exec::BPTR file;
    ~FileCloser()
    {
        if (file)
            dos::Close(file);
    }
};

}  // namespace

SettingsUi& settings_ui() { return g_ui; }
void set_settings_ui(SettingsUi ui) { g_ui = std::move(ui); }

void reset_settings_file_requester()
{
    g_requester_drawer.clear();
    g_requester_file = kStandardSettingsName;
}

BOOL SaveSettings(BOOL ask, const char* name)
{
    std::string chosen = name ? name : "";
    if (ask) {
        SettingsFileRequest request;
        request.title = GetString(kMsgSaveTitle);
        request.positive = GetString(kMsgSaveButton);
        request.negative = GetString(kMsgSaveCancel);
        request.save_mode = true;
        const LONG result = ask_file(request, g_requester_drawer, g_requester_file);
        if (result == 0)
            return exec::TRUE;
        if (result < 0)
            return exec::FALSE;
        if (!chosen_name(g_requester_drawer, g_requester_file, true, chosen)) {
            show_dos_error(kRequesterSettingsWriteError, kMsgWriteError, g_requester_file, dos::ERROR_LINE_TOO_LONG);
            return exec::FALSE;
        }
    }
    std::string full;
    if (!full_name("progdir:", chosen, full)) {
        show_dos_error(kRequesterSettingsWriteError, kMsgWriteError, chosen, dos::ERROR_LINE_TOO_LONG);
        return exec::FALSE;
    }
    // A name that ends in a volume or drawer names no file to write.
    if (*dos::FilePart(full.c_str()) == '\0') {
        show_dos_error(kRequesterSettingsWriteError, kMsgWriteError, full, dos::ERROR_OBJECT_WRONG_TYPE);
        return exec::FALSE;
    }
    SettingsRecord record;
    PackSettings(&record);
    if (const LONG error = write_settings_file(full, record); error != 0) {
        show_dos_error(kRequesterSettingsWriteError, kMsgWriteError, full, error);
        return exec::FALSE;
    }
    SettingsChanged = false;
    return exec::TRUE;
}

BOOL LoadSettings(BOOL ask, const char* name)
{
    std::string chosen = name ? name : "";
    if (ask) {
        SettingsFileRequest request;
        request.title = GetString(kMsgLoadTitle);
        request.positive = GetString(kMsgLoadButton);
        request.negative = GetString(kMsgLoadCancel);
        const LONG result = ask_file(request, g_requester_drawer, g_requester_file);
        if (result == 0)
            return exec::TRUE;
        if (result < 0)
            return exec::FALSE;
        if (!chosen_name(g_requester_drawer, g_requester_file, false, chosen)) {
            show_dos_error(kRequesterSettingsLoadError, kMsgLoadError, g_requester_file, dos::ERROR_LINE_TOO_LONG);
            return exec::FALSE;
        }
    }
    std::string full;
    if (!full_name("PROGDIR:", chosen, full)) {
        if (ask)
            show_dos_error(kRequesterSettingsLoadError, kMsgLoadError, chosen, dos::ERROR_LINE_TOO_LONG);
        return exec::FALSE;
    }
    const FileCloser file{dos::Open(full.c_str(), dos::MODE_OLDFILE)};
    if (!file.file) {
        if (ask)
            show_dos_error(kRequesterSettingsLoadError, kMsgLoadError, full, dos::IoErr());
        return exec::FALSE;
    }

    // A file that ends early, without a DOS error of its own, is reported as
    // not being of the kind wanted.
    const auto read_error = [] {
        const LONG error = dos::IoErr();
        return error != 0 ? error : dos::ERROR_OBJECT_WRONG_TYPE;
    };
    std::array<std::uint8_t, kSettingsHeadSize> head{};
    dos::SetIoErr(0);
    if (read_fully(file.file, head.data(), static_cast<LONG>(head.size())) != static_cast<LONG>(head.size())) {
        show_dos_error(kRequesterSettingsLoadError, kMsgLoadError, full, read_error());
        return exec::FALSE;
    }
    exec::BeReader in(head);
    const ULONG magic = in.get_u32();
    const ULONG stored_length = in.get_u32();
    if (magic != kSettingsMagic) {
        const IPTR args[] = {reinterpret_cast<IPTR>(full.c_str())};
        show_requester(kRequesterSettingsLoadError, kMsgNotSettingsFile,
                       FormatCatalogString(kMsgNotSettingsFile, args), GetString(kMsgOk));
        return exec::FALSE;
    }
    if (stored_length < kSettingsHeadSize) {
        show_dos_error(kRequesterSettingsLoadError, kMsgLoadError, full, dos::ERROR_OBJECT_WRONG_TYPE);
        return exec::FALSE;
    }

    // The defaults stand for every field a shorter record lacks; what a
    // longer one has beyond them is ignored.
    SettingsRecord record = DefaultSettingsRecord();
    std::copy(head.begin(), head.end(), record.bytes.begin());
    const LONG wanted = static_cast<LONG>(std::min<ULONG>(stored_length, kSettingsRecordSize) - kSettingsHeadSize);
    if (read_fully(file.file, record.bytes.data() + kSettingsHeadSize, wanted) != wanted) {
        show_dos_error(kRequesterSettingsLoadError, kMsgLoadError, full, read_error());
        return exec::FALSE;
    }
    if (!ApplySettings(&record)) {
        const IPTR args[] = {reinterpret_cast<IPTR>(full.c_str())};
        show_requester(kRequesterSettingsLoadError, kMsgNotSettingsFile,
                       FormatCatalogString(kMsgNotSettingsFile, args), GetString(kMsgOk));
        return exec::FALSE;
    }
    SettingsChanged = false;
    return exec::TRUE;
}

BOOL ConfirmQuitSettings()
{
    if (!SettingsChanged)
        return exec::TRUE;
    const LONG button = show_requester(kRequesterQuitQuestion, kMsgQuitQuestion, GetString(kMsgQuitQuestion),
                                       GetString(kMsgQuitButtons));
    switch (button) {
    case 1:
        // The user wants the changes kept: a failed save keeps the program open.
        return SaveSettings(exec::FALSE, kStandardSettingsName);
    case 2:
        return exec::TRUE;
    default:
        return exec::FALSE;
    }
}

}  // namespace core
