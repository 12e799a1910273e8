// The program's start-up and shutdown.
#include "gui/startup.h"

#include <array>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string_view>
#include <vector>

#include "core/error_list.h"
#include "core/message_catalog.h"
#include "core/server.h"
#include "core/settings_file.h"
#include "core/settings_record.h"
#include "core/timer_request.h"
#include "engine/run_state.h"
#include "gui/file_requester.h"
#include "gui/menus.h"
#include "gui/requester.h"
#include "gui/screen.h"
#include "gui/start_panel.h"
#include "platform/devices/builtin_devices.h"
#include "platform/diskfont/diskfont.h"
#include "platform/display/backends/headless/headless_display.h"
#include "platform/dos/files.h"
#include "platform/exec/memory.h"
#include "platform/exec/random.h"
#include "platform/exec/tasks.h"
#include "platform/gadtools/gadtools.h"
#include "platform/icon/tool_types.h"
#include "platform/locale/catalog.h"
#include "platform/locale/locale.h"
#include "selection/selection_totals.h"
#include "selection/selection_ui.h"
#include "selection/volume_list.h"

namespace gui {

// Brings the program up in a fixed order and takes it down again from whatever stage it reached.
// start_program checks libraries, reads options, starts the server, then opens texts, timers,
// fonts, settings, ports and finally the display; later steps rely on earlier ones. A step the
// program cannot do without ends in an exit code, while optional parts only set a flag.
// ShutdownProgram can be reached from a fatal error, the exit handler and the normal end, and one
// running flag makes it act once. Injected faults make chosen steps fail for testing.
char ProgramName[kProgramNameSize] = {};
BOOL NOUNPACK = 0;
char Language21[kLanguageSize] = "AUTO";
char Language20[kLanguageSize] = "english";
LONG REFRESHDELAY = kDefaultRefreshDelay;
// Nonzero only while a debug file could be opened; start_program sets it back to 0 if the opening
// fails.
LONG DEBUGLEVEL = 0;
char DEBUGFILE[kDebugFileSize] = "CON:0/10/640/100/Brisolk Debug Output/AUTO/INACTIVE";
char EditionLabel[8] = {};
graphics::TextFont* TitleFont30 = nullptr;
graphics::TextFont* TitleFont24 = nullptr;
graphics::TextFont* PanelFont13 = nullptr;
graphics::TextFont* PanelFont11 = nullptr;
exec::UBYTE* BackupJob = nullptr;
bool XpkAvailable = false;
bool VideoLibraryAvailable = false;

namespace {

constexpr LONG kMessageNoGraphics = 3;
constexpr LONG kMessageNoLayers = 4;
constexpr LONG kMessageNoUtility = 5;
constexpr LONG kMessageNoGadtools = 9;
constexpr LONG kMessageNoFonts = 10;
constexpr LONG kMessageNoTimer = 11;
constexpr LONG kMessageOutOfMemory = 23;
constexpr LONG kMessageNoXpk = 102;
constexpr LONG kMessagePanelFont = 971;
constexpr LONG kMessageNoIcon = 980;
constexpr LONG kMessageOk = 0;
constexpr ULONG kRequesterNoXpk = 0x500001;
// 4 << 20 is 4194304 bytes. It bounds how much OpenFontProgdir reads into memory.
constexpr std::size_t kMaxFontFile = 4u << 20;  // no bitmap font is larger

// An entry stands for a library that can be asked for; version is the highest number granted.
struct Library {
    const char* name;
    ULONG version;
    bool linked;  // false: the layer is not part of this build
};

// The libraries of the original system. Ours are linked in, the XPK layer
// (platform/xpk) too; the video-editing support library is not there yet.
constexpr Library kLibraries[] = {
    {"muimaster.library", 11, true},  {"intuition.library", 37, true},   {"gadtools.library", 37, true},
    {"graphics.library", 37, true},   {"cybergraphics.library", 50, true}, {"diskfont.library", 36, true},
    {"icon.library", 37, true},       {"locale.library", 38, true},      {"keymap.library", 36, true},
    {"layers.library", 37, true},     {"utility.library", 37, true},     {"xpkmaster.library", 2, true},
    {"qvdorsupport.library", 1, false},
};

struct StartupState {
    bool running = false;       // start-up has begun and shutdown not yet run
    bool exit_registered = false;
    // Stays set until inject_startup_fault changes it, so it also applies to a later start in the
    // same process.
    StartupFault fault = StartupFault::None;
    std::string fault_library;
    exec::BPTR debug_file = 0;
    locale::Locale* locale = nullptr;
    locale::Catalog* catalog = nullptr;
    std::array<exec::SignalSemaphore, core::kWorkerCount> worker_semaphores;
    // Holds only fonts that were really opened. The topaz fallback is not entered, because it is
    // closed separately and would otherwise be closed twice.
    std::vector<graphics::TextFont*> own_fonts;  // opened here, closed at shutdown
    // The control port's ln_Name points into this string, so it must not change while the port is
    // in the system list.
    std::string control_port_name;
    bool server = false;
};

// Built on first use. start_program calls it before registering the exit handler, so at exit the
// handler runs first and still finds the state intact.
StartupState& state()
{
    static StartupState s;
    return s;
}

bool faulted(StartupFault fault) { return state().fault == fault; }

// Returns only if the library is there, since FatalError ends the process; the code after a call
// may rely on it.
void require_library(const char* name, ULONG version, const char* text)
{
    if (!OpenLibraryProgdir(name, version))
        FatalError(text);
}

// The last component of the program's path.
void take_program_name(const char* path)
{
    std::string_view name = path ? path : "Brisolk";
    // Both separators count: "Work:Tools/Prog" gives "Prog". Without a separator the whole path is
    // the name.
    if (const auto cut = name.find_last_of("/:"); cut != std::string_view::npos)
        name.remove_prefix(cut + 1);
    // A string_view need not end in a null, so the length is passed as precision, cut to leave
    // room for the terminator.
    std::snprintf(ProgramName, sizeof ProgramName, "%.*s",
                  static_cast<int>(std::min(name.size(), kProgramNameSize - 1)), name.data());
}

// A missing key leaves the default in the buffer, and a value that is too long is cut to fit.
void copy_tool_type(const icon::ToolTypes& types, const char* key, char* out, std::size_t size)
{
    if (const char* value = icon::FindToolType(types.array(), key))
        std::snprintf(out, size, "%s", value);
}

void seed_random()
{
    std::array<exec::UBYTE, 6> bytes{};
    unsigned short seed[3];
    if (exec::fill_random_bytes(bytes)) {
        // Two bytes make one 16-bit part, high byte first: 0x12 and 0x34 become 0x1234. Three
        // parts fill the 48 bits that seed48 takes.
        for (int i = 0; i < 3; ++i)
            seed[i] = static_cast<unsigned short>(bytes[2 * i] << 8 | bytes[2 * i + 1]);
    } else {
        const ULONG a = exec::random_u31();
        const ULONG b = exec::random_u31();
        seed[0] = static_cast<unsigned short>(a);
        seed[1] = static_cast<unsigned short>(a >> 16);
        seed[2] = static_cast<unsigned short>(b);
    }
    seed48(seed);
}

// Does not fail once topaz 8 is open, so start_program has to load that font first. A caller may
// therefore get the same pointer for several fonts.
graphics::TextFont* open_display_font(const char* name, UWORD size)
{
    const graphics::TextAttr attr{name, size, 0, 0};
    if (graphics::TextFont* font = OpenFontProgdir(&attr)) {
        state().own_fonts.push_back(font);
        return font;
    }
    return Topaz8Font;
}

// The first free "Brisolk.N"; the name check and the adding are one step
// under Forbid, so two instances cannot take the same name.
void create_control_port()
{
    // No control port is not an error: ControlPort stays null and start-up goes on.
    if (faulted(StartupFault::ControlPort))
        return;
    exec::MsgPort* port = exec::CreateMsgPort();
    if (!port)
        return;
    exec::Forbid();
    for (int n = 1; n <= kControlPortNames; ++n) {
        const std::string name = "Brisolk." + std::to_string(n);
        if (exec::FindPort(name.c_str()))
            continue;
        // The name is stored before the port points at it, as the local string ends with this pass
        // of the loop.
        state().control_port_name = name;
        port->mp_Node.ln_Name = state().control_port_name.data();
        port->mp_Node.ln_Pri = kControlPortPriority;
        exec::AddPort(port);
        ControlPort = port;
        break;
    }
    exec::Permit();
    // Every name was in use, so the unlisted port is thrown away.
    if (!ControlPort)
        exec::DeleteMsgPort(port);
}

// Replies what is left on a port that is about to go, so no sender waits.
void drain_port(exec::MsgPort* port)
{
    while (exec::Message* message = exec::GetMsg(port)) {
        // A reply is one of our own messages coming back, so it is freed here and must have come
        // from AllocVec. Anything else still belongs to its sender.
        if (message->mn_Node.ln_Type == exec::NT_REPLYMSG)
            exec::FreeVec(message);
        else
            exec::ReplyMsg(message);
    }
}

// Takes the pointer by reference and clears it, so a second call does nothing.
void delete_port(exec::MsgPort*& port)
{
    if (!port)
        return;
    drain_port(port);
    exec::DeleteMsgPort(port);
    port = nullptr;
}

// The settings files ask through the program's requester and the ASL file
// requester.
void connect_settings_ui()
{
    core::SettingsUi& ui = core::settings_ui();
    ui.show_requester = [](ULONG kind, LONG /*message*/, const char* title, const char* text, const char* buttons) {
        return ShowRequester(kind, nullptr, title, text, buttons);
    };
    ui.ask_file = settings_file_request;

    // What the selection model asks of the shell; its windows' hooks come
    // with those windows.
    selection::SelectionUi& selection = selection::selection_ui();
    selection.ShowRequester = [](ULONG kind, exec::APTR parent, const char* title, const char* text,
                                 const char* buttons) {
        return ShowRequester(kind, static_cast<intuition::Window*>(parent), title, text, buttons);
    };
    selection.FileRequest = selection_file_request;
    // The scanner's passes keep no mask: it does not wait.
    selection.DispatchAllMessages = [](ULONG* mask) -> BOOL {
        ULONG unused = 0;
        return DispatchAllMessages(mask ? mask : &unused);
    };
}

}  // namespace

// Reads an optional sign and then digits, and ignores what follows: "12abc" gives 12. Null, an
// empty text, "-" alone or a leading letter gives the fallback.
LONG tool_type_number(const char* value, LONG fallback)
{
    if (!value)
        return fallback;
    const char* p = value;
    bool negative = false;
    if (*p == '+' || *p == '-')
        negative = *p++ == '-';
    if (*p < '0' || *p > '9')
        return fallback;
    long long number = 0;
    // Clamping at every digit keeps the product small however long the text is: "99999999999" ends
    // as 2147483647, and with a minus sign as -2147483647.
    for (; *p >= '0' && *p <= '9'; ++p)
        number = std::min<long long>(number * 10 + (*p - '0'), 0x7FFFFFFF);
    return static_cast<LONG>(negative ? -number : number);
}

// The command line words are handed over together with the icon's tool types. The texts keep their
// defaults if a key is missing, while the numbers are set back to theirs on every call.
void ReadToolTypes(int argc, const char* const* argv)
{
    std::vector<const char*> words;
    for (int i = 1; i < argc; ++i)
        words.push_back(argv[i]);
    const icon::ToolTypes types = icon::read_tool_types(icon::default_tool_types_path(), words);
    copy_tool_type(types, "LANGUAGE_2.0", Language20, sizeof Language20);
    copy_tool_type(types, "LANGUAGE_2.1", Language21, sizeof Language21);
    REFRESHDELAY = tool_type_number(icon::FindToolType(types.array(), "REFRESHDELAY"), kDefaultRefreshDelay);
    DEBUGLEVEL = tool_type_number(icon::FindToolType(types.array(), "DEBUGLEVEL"), 0);
    copy_tool_type(types, "DEBUGFILE", DEBUGFILE, sizeof DEBUGFILE);
}

// Looks in the program's own drawer first and then asks the system. The result has exactly the
// height asked for or is null, and the caller has to close it.
graphics::TextFont* OpenFontProgdir(const graphics::TextAttr* font)
{
    if (!font || !font->ta_Name)
        return nullptr;
    // PROGDIR:Fonts/<name>/<size>, the system's own layout of a font drawer.
    std::string name = font->ta_Name;
    // "Times New Roman.font" at size 30 leads to PROGDIR:Fonts/Times New Roman/30. A name that is
    // nothing but the suffix is left as it is.
    if (name.size() > 5 && name.compare(name.size() - 5, 5, ".font") == 0)
        name.resize(name.size() - 5);
    const std::string path = "PROGDIR:Fonts/" + name + "/" + std::to_string(font->ta_YSize);
    if (exec::BPTR file = dos::Open(path.c_str(), dos::MODE_OLDFILE)) {
        std::vector<exec::UBYTE> bytes;
        std::array<exec::UBYTE, 4096> chunk;
        for (LONG got; (got = dos::Read(file, chunk.data(), static_cast<LONG>(chunk.size()))) > 0;) {
            // The size is checked after each chunk of 4096 bytes, so reading stops soon after the
            // limit and the file is then ignored.
            bytes.insert(bytes.end(), chunk.begin(), chunk.begin() + got);
            if (bytes.size() > kMaxFontFile)
                break;
        }
        dos::Close(file);
        std::unique_ptr<graphics::TextFont> loaded;
        if (bytes.size() <= kMaxFontFile) {
            // The PSF reader goes first, and the FreeType reader gets the same bytes only if that
            // one returns nothing.
            loaded = diskfont::read_psf_font(bytes);
            if (!loaded)
                loaded = diskfont::read_freetype_font(bytes);
        }
        // A font of another height would break every layout that asked for this one.
        if (loaded && loaded->tf_YSize == font->ta_YSize) {
            // The font is registered under the name that was asked for, not the one inside the
            // file, so that OpenFont finds it in the next step.
            loaded->name = font->ta_Name;
            loaded->tf_Message.mn_Node.ln_Name = loaded->name.data();
            // Ownership moves to the font list; loaded is empty afterwards and must not be used.
            graphics::add_font(std::move(loaded));
            if (graphics::TextFont* opened = graphics::OpenFont(font))
                return opened;
        }
    }
    graphics::TextFont* opened = diskfont::OpenDiskFont(font);
    // The system may offer the nearest size instead. It is closed again, since a null result lets
    // the caller choose its own fallback.
    if (opened && opened->tf_YSize != font->ta_YSize) {
        graphics::CloseFont(opened);
        return nullptr;
    }
    return opened;
}

// Opens nothing; it answers from the table. An unknown name, a layer that is not linked or a
// version above the listed one gives 0: asking for locale.library 38 succeeds, 39 does not.
BOOL OpenLibraryProgdir(const char* name, ULONG version)
{
    const StartupState& s = state();
    if (s.fault == StartupFault::Library && s.fault_library == name)
        return 0;
    for (const Library& library : kLibraries)
        if (std::strcmp(library.name, name) == 0)
            return library.linked && version <= library.version ? 1 : 0;
    return 0;
}

// Does not return. The exit handler still runs after it, but finds the running flag cleared and
// does nothing.
void FatalError(const char* text)
{
    SystemRequestTimeout(nullptr, kProgramTitle, text ? text : "", core::GetString(kMessageOk), nullptr, 0, nullptr);
    // Shut down here, not from the exit handlers: by then this thread's exec
    // record, whose port the server's stop is answered on, is gone.
    ShutdownProgram();
    std::exit(kExitFatal);
}

void AtExitCleanup() { ShutdownProgram(); }

void start_program(int argc, char** argv)
{
    StartupState& s = state();
    // Registered once per process even if the program is started again, as atexit would otherwise
    // call the handler several times.
    if (!s.exit_registered) {
        // exec's own records must outlive the shutdown that stops our
        // processes: made first, they are destroyed after the handler runs.
        exec::FindTask(nullptr);
        std::atexit(AtExitCleanup);
        s.exit_registered = true;
    }
    // Set before the first step that can fail, because ShutdownProgram returns at once without it.
    s.running = true;
    NOUNPACK = 0;
    take_program_name(argc > 0 ? argv[0] : nullptr);
    for (int i = 1; i < argc; ++i)
        if (locale::StrnCmp(nullptr, argv[i], "NOUNPACK", 9, locale::SC_ASCII) == 0) {
            NOUNPACK = 1;
            std::fputs("NOUNPACK Flag set!\n", stdout);
        }

    // The catalog is not open yet: these are the built-in texts.
    require_library("muimaster.library", 11, "");
    if (!OpenLibraryProgdir("intuition.library", 37)) {
        ShutdownProgram();
        std::exit(kExitFatal);  // no requester can be shown without it
    }
    require_library("gadtools.library", 37, core::GetString(kMessageNoGadtools));
    require_library("graphics.library", 37, core::GetString(kMessageNoGraphics));
    require_library("cybergraphics.library", 50, core::GetString(kMessageNoGraphics));
    require_library("diskfont.library", 36, "");
    require_library("icon.library", 37, core::GetString(kMessageNoIcon));

    // Has to come before the debug file and the catalog, since both use values read here.
    ReadToolTypes(argc, argv);
    if (DEBUGLEVEL != 0) {
        s.debug_file = dos::Open(DEBUGFILE, dos::MODE_READWRITE);
        if (!s.debug_file)
            DEBUGLEVEL = 0;
    }

    if (faulted(StartupFault::Server) || !core::StartServer())
        FatalError("");
    // Set only after a successful start, so a failed one is not followed by a stop.
    s.server = true;

    require_library("locale.library", 38, "");
    require_library("keymap.library", 36, "");
    s.locale = locale::OpenLocale(nullptr);
    core::use_message_locale(s.locale);
    // Language21 may have been replaced by the tool types. From the next line on, GetString can
    // give translated texts, which is why the panel font's name is looked up further down.
    s.catalog = core::open_message_catalog(s.locale, Language21);
    core::use_message_catalog(s.catalog);

    require_library("layers.library", 37, core::GetString(kMessageNoLayers));
    require_library("utility.library", 37, core::GetString(kMessageNoUtility));

    for (exec::SignalSemaphore& semaphore : s.worker_semaphores)
        exec::InitSemaphore(&semaphore);
    seed_random();

    devices::register_builtin_devices();
    if (faulted(StartupFault::Timer) || !core::open_timer_templates())
        FatalError(core::GetString(kMessageNoTimer));

    const graphics::TextAttr topaz{"topaz.font", 8, 0, 0};
    // Loaded straight from the system and without a fallback, because the four fonts below fall
    // back to this one.
    Topaz8Font = faulted(StartupFault::SystemFont) ? nullptr : diskfont::OpenDiskFont(&topaz);
    if (!Topaz8Font)
        FatalError(core::GetString(kMessageNoFonts));
    TitleFont30 = open_display_font("Times New Roman.font", 30);
    TitleFont24 = open_display_font("Times New Roman.font", 24);
    PanelFont13 = open_display_font(core::GetString(kMessagePanelFont), 13);
    PanelFont11 = open_display_font(core::GetString(kMessagePanelFont), 11);

    std::memcpy(EditionLabel, kEditionLabel, sizeof EditionLabel);
    create_control_port();

    // Title, password and paths are emptied by hand, so nothing from an earlier start in the same
    // process carries over.
    selection::BackupTitle.clear();
    std::memset(engine::BackupPassword, 0, sizeof engine::BackupPassword);
    core::Settings.backupPath.fill(0);
    core::Settings.scsiDevice.fill(0);

    // Connected before the settings are loaded, so that loading already has a way to ask the user
    // something.
    connect_settings_ui();
    // The defaults go in first and the standard file is laid over them; what loading does not
    // change keeps its default.
    core::ApplySettings(&core::DefaultSettingsRecord());
    core::LoadSettings(exec::FALSE, core::kStandardSettingsName);
    // Applying and loading at start-up do not count as changes made by the user.
    core::SettingsChanged = false;
    // An empty font name would leave nothing to open, so name and size are set together to topaz
    // 8.
    if (!core::Settings.fontName[0]) {
        std::snprintf(core::Settings.fontName.data(), core::Settings.fontName.size(), "topaz.font");
        core::Settings.fontSize = 8;
    }

    if (faulted(StartupFault::Ports) || !engine::create_run_ports())
        FatalError(core::GetString(kMessageOutOfMemory));

    // An injected fault skips the allocation and leaves the pointer null, which takes the same
    // path as running out of memory.
    if (!faulted(StartupFault::BackupJob))
        BackupJob = static_cast<exec::UBYTE*>(exec::AllocVec(kBackupJobSize, exec::MEMF_PUBLIC | exec::MEMF_CLEAR));
    if (!BackupJob)
        FatalError(core::GetString(kMessageOutOfMemory));

    // The hooks have to be in place before OpenDisplay, which reaches the panel and its pictures
    // through them.
    install_file_requester();
    install_start_panel();
    set_screen_fault(faulted(StartupFault::Display));
    if (!OpenDisplay()) {
        // Ends with its own exit code and without a requester, as there is no display to show one
        // on.
        ShutdownProgram();
        std::exit(kExitNoDisplay);
    }

    // Checked after the display is open, so the notice can be shown. The program continues without
    // the library and only notes that it is missing.
    XpkAvailable = OpenLibraryProgdir("xpkmaster.library", 2) != 0;
    if (!XpkAvailable)
        ShowRequester(kRequesterNoXpk, nullptr, kProgramTitle, core::GetString(kMessageNoXpk),
                      core::GetString(kMessageOk));
    // The table lists this library as not linked, so the flag stays false and no message is shown.
    VideoLibraryAvailable = OpenLibraryProgdir("qvdorsupport.library", 1) != 0;
}

// Also runs after a start that stopped halfway, so each step has to cope with things that were
// never opened. The order is roughly the reverse of start-up.
void ShutdownProgram()
{
    StartupState& s = state();
    if (!s.running)
        return;
    // Cleared first, so a call that comes back here during the shutdown or at exit returns
    // immediately.
    s.running = false;

    // Workers first: none may touch a device, a window or a port that goes.
    if (s.server) {
        core::StopServer();
        s.server = false;
    }
    // Windows go before the menu strip and the fonts below, because an open window still uses
    // both.
    CloseDisplay();
    core::FreeErrorRecords();
    exec::FreeVec(BackupJob);
    BackupJob = nullptr;
    free_menu_strip();
    free_file_requesters();
    selection::FreeVolumeListIfAny(selection::BackupVolumeList);
    selection::FreeVolumeListIfAny(selection::RestoreVolumeList);
    // All three are cleared together; the current list is not freed on its own, only the backup
    // and restore lists are.
    selection::BackupVolumeList = selection::RestoreVolumeList = selection::CurrentVolumeList = nullptr;
    engine::delete_run_ports();
    core::close_timer_templates();
    if (s.debug_file) {
        dos::Close(s.debug_file);
        s.debug_file = 0;
    }
    for (graphics::TextFont* font : s.own_fonts)
        graphics::CloseFont(font);
    s.own_fonts.clear();
    graphics::CloseFont(Topaz8Font);
    // The title and panel fonts may be the same pointer as topaz, so all are cleared at once after
    // the last close.
    Topaz8Font = TitleFont30 = TitleFont24 = PanelFont13 = PanelFont11 = nullptr;
    XpkAvailable = VideoLibraryAvailable = false;

    // Text lookup is detached before the catalog closes, so a later GetString does not read from a
    // closed catalog. The locale follows in the same way.
    core::use_message_catalog(nullptr);
    locale::CloseCatalog(s.catalog);
    s.catalog = nullptr;
    core::use_message_locale(nullptr);
    locale::CloseLocale(s.locale);
    s.locale = nullptr;

    // The goodbye to a connected client comes with the control commands;
    // until a client can connect, the port only has to go.
    if (ControlPort) {
        // Taken off the public list first, so no new sender can find the port while it is being
        // drained. The name is cleared last because the port points into it.
        exec::RemPort(ControlPort);
        delete_port(ControlPort);
        s.control_port_name.clear();
    }
    ClientPort = nullptr;
}

// Call it before start_program. The library name matters only for the Library fault, where the one
// named library is reported as missing.
void inject_startup_fault(StartupFault fault, const char* library)
{
    state().fault = fault;
    state().fault_library = library ? library : "";
}

// An unset variable and an empty one both mean a normal run.
std::string snapshot_path()
{
    const char* path = std::getenv("BRISOLK_SNAPSHOT");
    return path ? path : "";
}

// Returns 0, or the snapshot failure code. Failures during start-up do not come back here, because
// they leave through std::exit.
int run_program(int argc, char** argv)
{
    // A snapshot run is headless with nobody at the display: its requesters
    // are told on stderr and take their Cancel answer, as in any such run.
    const std::string snapshot = snapshot_path();
    start_program(argc, argv);
    int code = 0;
    if (!snapshot.empty()) {
        // Let start-up settle: serve the ports until a pass finds nothing.
        for (int pass = 0; pass < 1000; ++pass) {
            ULONG mask = 0;
            // The limit of 1000 passes keeps the run from hanging if messages keep arriving.
            if (DispatchAllMessages(&mask))
                break;
        }
        if (!headless::dump_png(snapshot)) {
            std::fprintf(stderr, "brisolk: cannot write the snapshot to %s\n", snapshot.c_str());
            code = kExitSnapshotFailed;
        }
        // With the flag set beforehand, the main loop below is still entered but has its order to
        // end, so both kinds of run share one way out.
        QuitFlag = 1;
    }
    run_main_loop();
    ShutdownProgram();
    return code;
}

}  // namespace gui
