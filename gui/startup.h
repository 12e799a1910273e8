// Start-up and shutdown of the program: the command line and tool types, the
// layers and devices the rest needs, the server, locale and catalog, the
// ports, fonts and settings, the display, and then the main loop. Every exit,
// through the quit flag or a fatal error, runs ShutdownProgram once, which
// undoes it all in a fixed order.
//   FatalError and a failed display end the process (exit codes 40 and 20);
//   a snapshot that cannot be written ends the run with 10.
#pragma once

#include <string>

#include "gui/main_loop.h"
#include "platform/exec/types.h"
#include "platform/graphics/text.h"

namespace gui {

constexpr int kExitFatal = 40;    // a library, device, port, font or memory failure
constexpr int kExitNoDisplay = 20;
constexpr int kExitSnapshotFailed = 10;

constexpr std::size_t kProgramNameSize = 108;   // at most 107 characters
constexpr std::size_t kLanguageSize = 40;
constexpr std::size_t kDebugFileSize = 80;
constexpr LONG kDefaultRefreshDelay = 5;        // ticks
constexpr int kControlPortNames = 50;           // "Brisolk.1" .. "Brisolk.50"
constexpr exec::BYTE kControlPortPriority = 5;
constexpr std::size_t kBackupJobSize = 146;
constexpr const char* kEditionLabel = "2007 QV";

// The globals of start-up.
extern char ProgramName[kProgramNameSize];
extern BOOL NOUNPACK;
extern char Language21[kLanguageSize];  // LANGUAGE_2.1, "AUTO": the user's languages
extern char Language20[kLanguageSize];  // LANGUAGE_2.0, read only
extern LONG REFRESHDELAY;
extern LONG DEBUGLEVEL;
extern char DEBUGFILE[kDebugFileSize];
extern char EditionLabel[8];
// The display fonts: Times New Roman 30 and 24, the catalog-971 font 13 and
// 11; each replaced by topaz 8 when it cannot be opened.
extern graphics::TextFont* TitleFont30;
extern graphics::TextFont* TitleFont24;
extern graphics::TextFont* PanelFont13;
extern graphics::TextFont* PanelFont11;
extern exec::UBYTE* BackupJob;  // kBackupJobSize bytes, cleared
// Whether xpkmaster and the video-editing support library are there.
extern bool XpkAvailable;
extern bool VideoLibraryAvailable;

// Reads the tool types (Brisolk.tooltypes beside the program, and KEY=VALUE
// words of the command line) into the globals; a missing file keeps the
// defaults.
void ReadToolTypes(int argc, const char* const* argv);
// A number as the tool types give it: decimal with an optional sign; a value
// that does not begin with a number gives fallback.
LONG tool_type_number(const char* value, LONG fallback);
// The font as named, first from the program's Fonts folder; null when
// neither opens at that height.
graphics::TextFont* OpenFontProgdir(const graphics::TextAttr* font);
// Checks that one of our linked-in layers is ready; 1 ready, 0 not. No
// search path is changed.
BOOL OpenLibraryProgdir(const char* name, ULONG version);
// The plain requester with text and "Ok" (stderr when headless), then exit 40.
[[noreturn]] void FatalError(const char* text);
// The shutdown sequence; runs once, harmless before start-up finished.
void ShutdownProgram();
void AtExitCleanup();

// The whole program: start-up, the main loop (until Quit or a break),
// shutdown. Returns the exit code (0, or kExitSnapshotFailed); fatal errors
// exit from inside.
int run_program(int argc, char** argv);

// Start-up alone (the steps before the main loop), for tests and main.
void start_program(int argc, char** argv);

// Failures that tests inject: the step's check fails as if its object could
// not be had. Empty name: none.
enum class StartupFault : int {
    None = 0,
    Library,       // the library named by fault_library
    Server,
    Timer,
    SystemFont,
    Ports,         // the notification and request ports
    BackupJob,
    Display,
    ControlPort,   // all fifty names taken
};
void inject_startup_fault(StartupFault fault, const char* library = nullptr);

// Where the screen goes after start-up has settled when BRISOLK_SNAPSHOT is
// set, as PNG; the program then quits. Empty: none.
std::string snapshot_path();

}  // namespace gui
