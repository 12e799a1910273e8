// Settings files: the settings record saved to and loaded from a file, by
// default "BrisolkStandard.prefs" in the program's directory, and the
// question whether to save changed settings before quitting.
//   Every call here runs in the main process and may show a requester through
//   the settings UI; a failure shows one requester and leaves the settings in
//   memory unchanged.
#pragma once

#include <functional>
#include <string>

#include "platform/exec/types.h"

namespace core {

constexpr const char* kStandardSettingsName = "BrisolkStandard.prefs";
constexpr const char* kSettingsFilePattern = "#?.prefs";

constexpr exec::ULONG kRequesterSettingsWriteError = 0x600004;
constexpr exec::ULONG kRequesterSettingsLoadError = 0x600005;
constexpr exec::ULONG kRequesterQuitQuestion = 0x200001;

// What the settings file requester is asked with; texts are catalog texts.
struct SettingsFileRequest {
    const char* title = "";
    const char* positive = "";
    const char* negative = "";
    const char* pattern = kSettingsFilePattern;
    bool save_mode = false;
};

// The windows that the settings files use, supplied by the GUI (and by tests).
// An empty member means there is no such window: the file requester fails and
// a requester answers 0, its rightmost button, as Esc would.
struct SettingsUi {
    // The file requester. It starts at drawer and file and leaves the choice
    // there. 1 chosen, 0 cancelled, -1 failed.
    std::function<exec::LONG(const SettingsFileRequest& request, std::string& drawer, std::string& file)> ask_file;
    // ShowRequester with the program's title; message is the catalog number
    // of text. Returns the chosen button: 1 leftmost .. 0 rightmost.
    std::function<exec::LONG(exec::ULONG kind, exec::LONG message, const char* title, const char* text,
                             const char* buttons)>
        show_requester;
    // After settings were applied: the open windows take the new values into
    // their gadgets. Filled by the windows; empty while none can be open.
    std::function<void()> refresh_windows;
};

// The hooks as they are now, to fill in place, and a whole new set (tests).
SettingsUi& settings_ui();
void set_settings_ui(SettingsUi ui);

// Set by the settings windows when a change is accepted; cleared by saving
// and by a successful load.
extern bool SettingsChanged;

// Saves the settings to name, or with ask to a name chosen in the file
// requester (".prefs" appended when the chosen file has no dot). A name
// without its own volume or assign is in the program's directory. The file is
// written under a temporary name and then put in place, so a failed save
// keeps the old file. 1 when saved or the requester was cancelled, 0 on error.
exec::BOOL SaveSettings(exec::BOOL ask, const char* name);

// Loads the settings from name, or with ask from a chosen one. A record
// shorter than 2,358 bytes gets the defaults for what it lacks, and bytes
// beyond them are ignored. 1 when loaded or the requester was cancelled, 0 on
// error; without ask a file that cannot be opened fails without a requester.
exec::BOOL LoadSettings(exec::BOOL ask, const char* name);

// 1 when the program may quit: nothing changed, "Save & quit" saved, or
// "Quit without save"; 0 to stay (also when the save failed).
exec::BOOL ConfirmQuitSettings();

// The file requester's remembered drawer and file go back to their first-use
// values; for tests.
void reset_settings_file_requester();

}  // namespace core
