// The display: font, screen, backdrop and the window conventions.
#include "gui/screen.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstring>

#include "core/message_catalog.h"
#include "core/settings_file.h"
#include "core/timer_request.h"
#include "gui/requester.h"
#include "gui/startup.h"
#include "platform/diskfont/diskfont.h"
#include "platform/exec/tasks.h"
#include "platform/gadtools/gadtools.h"
#include "platform/layers/layers.h"

namespace gui {

using intuition::Screen;
using intuition::Window;

// Opens and closes everything the program shows on, and holds the helpers windows use to size,
// place and remember themselves. Other modules register close and snapshot routines and the parts
// that build the start panel; OpenDisplay then gets the font, a locked screen, the backdrop, the
// gadget images and the main window, in that order, and CloseDisplay takes them down again.
// ScreenName ties the pieces together: whichever screen is chosen, its public name is left there,
// so later windows can lock the same screen through lock_program_screen. Registration has to come
// before OpenDisplay, since a part that is not set is passed over without an error.
graphics::TextFont* UiFont = nullptr;
graphics::TextFont* Topaz8Font = nullptr;
char ScreenName[kScreenNameSize] = {};
Screen* OwnScreen = nullptr;
Window* BackdropWindow = nullptr;
Window* MainWindow = nullptr;
intuition::Menu* MenuStrip = nullptr;

const ULONG kOwnScreenColours[8] = {0x959595, 0x000000, 0xFFFFFF, 0x3B67A2,
                                    0x7B7B7B, 0xAFAFAF, 0xAA907C, 0xFFA997};

namespace {

constexpr LONG kMessageNoFonts = 10;
constexpr LONG kMessageOutOfMemory = 23;
constexpr LONG kMessageCloseWindows = 791;
constexpr LONG kMessageOk = 0;
constexpr const char* kNoScreen = "No Screen!";
constexpr const char* kOwnScreenFailed =
    "The screen mode of Brisolk Backup's own screen\ncannot be opened.\n\nThe Workbench screen is used instead.";
constexpr LONG kMinFactor = 800;
// One less than kScreenNameSize, which leaves room for the terminating zero.
constexpr std::size_t kScreenNameChars = 30;
// Beyond this a stored size is no screen any mode gives; it would also
// overflow the screen's 16-bit size.
constexpr LONG kMaxScreenSide = 8192;
constexpr ULONG kChangeWindowSeconds = 1;

// Both arrays are indexed by the DisplayWindow value. A null entry means that nothing is
// registered, and the loops in CloseDisplay and SnapshotWindows skip it.
struct DisplayRegistry {
    std::array<CloseRoutine, kDisplayWindowCount> close{};
    std::array<SnapshotRoutine, kDisplayWindowCount> snapshot{};
    DisplayParts parts;
};
DisplayRegistry registry;
bool screen_fault = false;

// The orders in which the display closes and snapshots its windows.
constexpr DisplayWindow kCloseOrder[] = {
    DisplayWindow::Scanner,         DisplayWindow::Select,          DisplayWindow::Filter,
    DisplayWindow::GlobalSettings,  DisplayWindow::BackupSettings,  DisplayWindow::RestoreSettings,
    DisplayWindow::Title,           DisplayWindow::TapeContents,    DisplayWindow::StreamerSettings,
    DisplayWindow::DeviceSelection, DisplayWindow::BackupPanels,    DisplayWindow::RestorePanels,
    DisplayWindow::Image,           DisplayWindow::StartPanel,
};
// Both order tables name each of the 14 windows once. A new DisplayWindow value needs an entry in
// both and a higher kDisplayWindowCount; left out of the close order, its window would stay open
// and keep our own screen from closing.
constexpr DisplayWindow kSnapshotOrder[] = {
    DisplayWindow::BackupPanels,   DisplayWindow::DeviceSelection, DisplayWindow::Select,
    DisplayWindow::Filter,         DisplayWindow::StartPanel,      DisplayWindow::GlobalSettings,
    DisplayWindow::RestoreSettings, DisplayWindow::BackupSettings, DisplayWindow::RestorePanels,
    DisplayWindow::Scanner,        DisplayWindow::TapeContents,    DisplayWindow::Title,
    DisplayWindow::StreamerSettings, DisplayWindow::Image,
};

std::size_t index_of(DisplayWindow window) { return static_cast<std::size_t>(window); }

void set_screen_name(const char* name)
{
    // The precision cuts a longer name to 30 characters, so ScreenName is always terminated.
    std::snprintf(ScreenName, sizeof ScreenName, "%.*s", static_cast<int>(kScreenNameChars), name);
}

// The font from the settings comes first, if one is named; topaz 8 stands in when none is named or
// it does not open. Null is returned only when topaz fails too, which OpenDisplay treats as fatal.
graphics::TextFont* open_ui_font()
{
    const char* name = core::Settings.fontName.data();
    if (name[0]) {
        const graphics::TextAttr attr{name, core::Settings.fontSize, 0, 0};
        if (graphics::TextFont* font = OpenFontProgdir(&attr))
            return font;
    }
    const graphics::TextAttr topaz{"topaz.font", 8, 0, 0};
    return diskfont::OpenDiskFont(&topaz);
}

// The lock serves only as a probe for the name and is given back at once, because a lock left
// behind would keep that screen from closing.
bool screen_exists(const char* name)
{
    Screen* screen = intuition::LockPubScreen(name);
    if (!screen)
        return false;
    intuition::UnlockPubScreen(nullptr, screen);
    return true;
}

// The first free name of "Brisolk", "Brisolk.1", "Brisolk.2", ...
void choose_own_screen_name()
{
    set_screen_name(kOwnScreenName);
    // Public screen names must be unique, so the name is probed until one is free. With "Brisolk"
    // and "Brisolk.1" taken, the first pass sets "Brisolk.1", the second "Brisolk.2", and the
    // third test ends the loop.
    for (int n = 1; screen_exists(ScreenName); ++n) {
        char name[kScreenNameSize];
        std::snprintf(name, sizeof name, "%s.%d", kOwnScreenName, n);
        set_screen_name(name);
    }
}

// Called by the layers code for each area of the backdrop that needs painting, with the rectangle
// in the message. The window keeps no copy of its contents, so this is what restores the gradient
// after another window moves away.
ULONG backfill_entry(graphics::Hook* /*hook*/, exec::APTR object, exec::APTR message)
{
    auto* rp = static_cast<graphics::RastPort*>(object);
    const auto* fill = static_cast<const layers::BackFillMessage*>(message);
    // The pixel-array call paints the bitmap itself: without the layer it
    // would clip against the layer a second time.
    graphics::RastPort copy = *rp;
    copy.Layer = nullptr;
    const graphics::Rectangle& b = fill->bounds;
    // The gradient is measured against the whole screen, not the exposed rectangle, so separately
    // repainted pieces join without a seam. On a screen 1920 wide, a rectangle from x 960 to 1059
    // gets offset 960 of 1920 and starts at the middle colour, 100 pixels wide.
    const LONG full = OwnScreen ? OwnScreen->Width
                                : (BackdropWindow && BackdropWindow->WScreen ? BackdropWindow->WScreen->Width
                                                                             : b.MaxX + 1);
    const exec::TagItem tags[] = {{graphics::PPAOPTAG_FADEOFFSET, static_cast<exec::IPTR>(b.MinX)},
                                  {graphics::PPAOPTAG_FADEFULLSCALE, static_cast<exec::IPTR>(full)},
                                  {graphics::PPAOPTAG_GRADIENTTYPE, graphics::GRADTYPE_HORIZONTAL},
                                  {graphics::PPAOPTAG_GRADCOLOR1, 0xFFFFFF},
                                  {graphics::PPAOPTAG_GRADCOLOR2, 0x0000AA},
                                  {exec::TAG_DONE, 0}};
    graphics::ProcessPixelArray(&copy, static_cast<ULONG>(b.MinX), static_cast<ULONG>(b.MinY),
                                static_cast<ULONG>(b.MaxX - b.MinX + 1), static_cast<ULONG>(b.MaxY - b.MinY + 1),
                                graphics::POP_GRADIENT, 0, tags);
    return 0;
}

// Opens our own public screen and returns it locked, or null.
Screen* open_own_screen()
{
    const core::SettingsValues& s = core::Settings;
    // Each side must be -1 or from 1 to 8192. Anything else counts as a screen that cannot be
    // opened, and OpenDisplay falls back to the default public screen.
    if (s.screenWidth > kMaxScreenSide || s.screenHeight > kMaxScreenSide || s.screenWidth < -1 ||
        s.screenHeight < -1 || s.screenWidth == 0 || s.screenHeight == 0)
        return nullptr;
    choose_own_screen_name();
    static ULONG colours[1 + 8 * 3 + 1];
    // The layout SA_Colors32 expects: the number of colours in the upper word and the first pen in
    // the lower, then three 32-bit values per colour, then a zero. Multiplying by 0x01010101
    // repeats the byte to fill 32 bits, so 0x95 becomes 0x95959595.
    colours[0] = (8u << 16) | 0;
    for (int i = 0; i < 8; ++i) {
        colours[1 + 3 * i] = ((kOwnScreenColours[i] >> 16) & 0xFF) * 0x01010101u;
        colours[2 + 3 * i] = ((kOwnScreenColours[i] >> 8) & 0xFF) * 0x01010101u;
        colours[3 + 3 * i] = (kOwnScreenColours[i] & 0xFF) * 0x01010101u;
    }
    colours[25] = 0;
    // A pen list holding only its end mark: Intuition uses its default pens and still gives the
    // screen the 3D look.
    static const UWORD noPens[] = {0xFFFF};
    static graphics::TextAttr fontAttr;
    fontAttr = {UiFont->name.c_str(), UiFont->tf_YSize, UiFont->tf_Style, UiFont->tf_Flags};
    using exec::IPTR;
    using exec::TagItem;
    Screen* screen = intuition::OpenScreenTags(
        nullptr, TagItem{intuition::SA_Width, static_cast<IPTR>(s.screenWidth)},
        TagItem{intuition::SA_Height, static_cast<IPTR>(s.screenHeight)},
        TagItem{intuition::SA_DisplayID, s.screenMode},
        TagItem{intuition::SA_Depth, own_screen_depth(s.screenDepth)},
        TagItem{intuition::SA_Title, reinterpret_cast<IPTR>(kProgramTitle)},
        TagItem{intuition::SA_PubName, reinterpret_cast<IPTR>(ScreenName)},
        TagItem{intuition::SA_Font, reinterpret_cast<IPTR>(&fontAttr)},
        TagItem{intuition::SA_Colors32, reinterpret_cast<IPTR>(colours)},
        TagItem{intuition::SA_Pens, reinterpret_cast<IPTR>(noPens)},
        TagItem{intuition::SA_AutoScroll, s.autoScroll}, TagItem{intuition::SA_SharePens, 1});
    if (!screen)
        return nullptr;
    // A new public screen starts out private, and LockPubScreen does not find private screens, so
    // this has to come before the lock.
    intuition::PubScreenStatus(screen, 0);
    Screen* locked = intuition::LockPubScreen(ScreenName);
    if (!locked) {
        intuition::CloseScreen(screen);
        return nullptr;
    }
    // Set only once the screen is both open and locked, so a non-null OwnScreen tells OpenDisplay
    // to add the backdrop and CloseDisplay to close the screen.
    OwnScreen = screen;
    return locked;
}

// With WA_NoCareRefresh no refresh messages arrive; the backfill hook alone repaints the window.
// Asking for IDCMP_MENUPICK gives it the UserPort that OpenDisplay enters in the port slot. If the
// window does not open, BackdropWindow stays null and the display goes on without it.
void open_backdrop(Screen* screen)
{
    using exec::IPTR;
    using exec::TagItem;
    using namespace intuition;
    BackdropWindow = OpenWindowTags(
        nullptr, TagItem{WA_CustomScreen, reinterpret_cast<IPTR>(screen)}, TagItem{WA_Left, 0}, TagItem{WA_Top, 0},
        TagItem{WA_Width, static_cast<IPTR>(screen->Width)}, TagItem{WA_Height, static_cast<IPTR>(screen->Height)},
        TagItem{WA_Borderless, 1}, TagItem{WA_Backdrop, 1}, TagItem{WA_SimpleRefresh, 1},
        TagItem{WA_NoCareRefresh, 1}, TagItem{WA_NewLookMenus, 1}, TagItem{WA_IDCMP, IDCMP_MENUPICK},
        TagItem{WA_ScreenTitle, reinterpret_cast<IPTR>(kProgramTitle)},
        TagItem{WA_BackFill, reinterpret_cast<IPTR>(&BackdropBackfillHook)});
}

// The name is stored before each attempt, so on success ScreenName names the screen that was
// locked, even after falling back to the default.
Screen* lock_public_screen()
{
    set_screen_name(core::Settings.publicScreen.data());
    if (Screen* screen = intuition::LockPubScreen(ScreenName))
        return screen;
    set_screen_name(kDefaultScreenName);
    return intuition::LockPubScreen(ScreenName);
}

}  // namespace

graphics::Hook BackdropBackfillHook{backfill_entry, nullptr};

ULONG own_screen_depth(ULONG stored) { return stored > 8 ? stored : 32; }

void set_display_window(DisplayWindow window, CloseRoutine close, SnapshotRoutine snapshot)
{
    registry.close[index_of(window)] = close;
    registry.snapshot[index_of(window)] = snapshot;
}

void set_display_parts(const DisplayParts& parts) { registry.parts = parts; }

BOOL OpenDisplay()
{
    UiFont = open_ui_font();
    if (!UiFont)
        FatalError(core::GetString(kMessageNoFonts));
    OwnScreen = nullptr;
    BackdropWindow = nullptr;
    ClearWindowPortSlot(Slot::Backdrop);

    // Either branch leaves the screen locked, or null. The lock keeps the screen from closing
    // until windows are open on it, and each way out below gives it back.
    Screen* screen = nullptr;
    bool ownFailed = false;
    if (core::Settings.usePublicScreen) {
        screen = lock_public_screen();
    } else {
        screen = open_own_screen();
        if (!screen) {
            // A stored mode that no longer opens must not stop every start.
            ownFailed = true;
            set_screen_name(kDefaultScreenName);
            screen = intuition::LockPubScreen(ScreenName);
        }
    }
    if (screen_fault && screen) {
        intuition::UnlockPubScreen(nullptr, screen);
        screen = nullptr;
    }
    if (!screen) {
        SystemRequestTimeout(nullptr, kProgramTitle, kNoScreen, core::GetString(kMessageOk), nullptr, 0, nullptr);
        graphics::CloseFont(UiFont);
        UiFont = nullptr;
        return 0;
    }
    if (OwnScreen)
        open_backdrop(screen);

    const DisplayParts& parts = registry.parts;
    const bool images = !parts.create_gadget_images || parts.create_gadget_images(screen);
    if (!images || (parts.open_main_window && !parts.open_main_window())) {
        // Released first, because FatalError ends the program and the unlock further down would
        // not be reached.
        intuition::UnlockPubScreen(nullptr, screen);
        FatalError(core::GetString(kMessageOutOfMemory));
    }
    // Done after open_main_window because the start panel is what makes MenuStrip; earlier, the
    // first start would find no strip to attach.
    if (BackdropWindow) {
        if (MenuStrip)
            intuition::SetMenuStrip(BackdropWindow, MenuStrip);
        SetWindowPortSlot(Slot::Backdrop, BackdropWindow->UserPort, nullptr, nullptr);
    }
    intuition::UnlockPubScreen(nullptr, screen);
    // Reported only now that the display is complete, so the message can appear as the program's
    // own requester on the fallback screen.
    if (ownFailed)
        ShowRequester(kRequesterLocalOnly, nullptr, kProgramTitle, kOwnScreenFailed, core::GetString(kMessageOk));
    return 1;
}

void CloseDisplay()
{
    if (BackdropWindow) {
        // Intuition requires the menu strip to be taken off before its window closes. The strip
        // itself is not freed, so OpenDisplay can attach it again.
        intuition::ClearMenuStrip(BackdropWindow);
        intuition::CloseWindow(BackdropWindow);
        BackdropWindow = nullptr;
        ClearWindowPortSlot(Slot::Backdrop);
    }
    // The windows go before the images their gadgets may show, and both before the screen, which
    // cannot close while a window is open on it.
    for (DisplayWindow window : kCloseOrder)
        if (CloseRoutine close = registry.close[index_of(window)])
            close();
    MainWindow = nullptr;
    if (registry.parts.free_gadget_images)
        registry.parts.free_gadget_images();
    if (OwnScreen) {
        // CloseScreen fails while another program has a window or a lock on the screen, so it is
        // tried again after each answer.
        while (!intuition::CloseScreen(OwnScreen)) {
            // Only foreign windows keep it open; a requester that cannot be
            // shown, or that nobody can answer, must not turn this into a
            // busy loop.
            if (ShowRequester(kRequesterLocalOnly, nullptr, kProgramTitle, core::GetString(kMessageCloseWindows),
                              core::GetString(kMessageOk)) == kRequesterNotShown ||
                !requester_answerable())
                break;
        }
        OwnScreen = nullptr;
    }
    graphics::CloseFont(UiFont);
    UiFont = nullptr;
}

void ReopenDisplay()
{
    // The port slot shows whether the start panel is open. Any other state leaves the display
    // untouched, because CloseDisplay would also run the close routines of the backup and restore
    // panels, which abort them.
    if (!WindowPortSlot(Slot::StartPanel))
        return;
    CloseDisplay();
    OpenDisplay();
}

void SnapshotWindows(BOOL on)
{
    for (DisplayWindow window : kSnapshotOrder)
        if (SnapshotRoutine snapshot = registry.snapshot[index_of(window)])
            snapshot(on);
}

BOOL WaitChangeWindow(Window* window)
{
    if (!window || !window->UserPort)
        return 0;
    exec::MsgPortPtr timerPort;
    devices::timerequest* timer = nullptr;
    for (;;) {
        while (intuition::IntuiMessage* message = gadtools::GT_GetIMsg(window->UserPort)) {
            // The class is copied first, since the message may not be read once it has been
            // replied to.
            const ULONG cls = message->Class;
            gadtools::GT_ReplyIMsg(message);
            if (cls == intuition::IDCMP_CHANGEWINDOW) {
                // The request must be stopped before returning, because its reply port is deleted
                // when timerPort goes out of scope.
                if (timer)
                    core::StopTimerRequest(timer);
                return 1;
            }
            if (cls == intuition::IDCMP_REFRESHWINDOW) {
                gadtools::GT_BeginRefresh(window);
                gadtools::GT_EndRefresh(window, exec::TRUE);
            }
        }
        // Started once, after the first look at the queue, so a message already waiting costs no
        // timer. The second covers the whole wait and does not begin again when other messages
        // arrive.
        if (!timer) {
            timerPort.reset(exec::CreateMsgPort());
            if (timerPort)
                timer = core::StartTimerRequest(core::MicroTimerTemplate, kChangeWindowSeconds, 0, timerPort.get());
            if (!timer)
                return 0;  // without a clock to bound it, do not wait at all
        }
        const ULONG got = exec::Wait(exec::port_signal(window->UserPort) | exec::port_signal(timerPort.get()));
        // The signal alone is no proof that the time is up; only the request coming back to the
        // port is. It has then finished, so it is freed rather than stopped.
        if ((got & exec::port_signal(timerPort.get())) && exec::GetMsg(timerPort.get())) {
            core::FreeTimerRequest(timer);
            return 0;
        }
    }
}

void SetStringGadgetPens(intuition::Gadget* gadget)
{
    if (!gadget || (gadget->GadgetType & intuition::GTYP_GTYPEMASK) != intuition::GTYP_STRGADGET)
        return;
    // The Extension pointer is valid only when one of these flags is set. There are two because
    // the flag exists both in Flags and, in an older form, in Activation.
    if (!(gadget->Flags & intuition::GFLG_STRINGEXTEND) && !(gadget->Activation & intuition::GACT_STRINGEXTEND))
        return;
    auto* info = static_cast<intuition::StringInfo*>(gadget->SpecialInfo);
    if (!info || !info->Extension)
        return;
    info->Extension->Pens[0] = GuiPens.text;
    info->Extension->Pens[1] = GuiPens.background;
    info->Extension->ActivePens[0] = GuiPens.text;
    info->Extension->ActivePens[1] = GuiPens.highlightText;
}

DesignScale design_scale(const graphics::TextFont* font, bool clamp)
{
    DesignScale scale;
    if (!font)
        return scale;
    constexpr LONG kTopazSize = 8;
    // A font 10 pixels wide gives 10 x 1000 / 8 = 1250. One 6 wide gives 750, which clamping
    // raises to 800 so that layouts do not shrink further. Without a font the factors stay 1000
    // and the font null.
    scale.x = static_cast<LONG>(font->tf_XSize) * 1000 / kTopazSize;
    scale.y = static_cast<LONG>(font->tf_YSize) * 1000 / kTopazSize;
    if (clamp) {
        scale.x = std::max(scale.x, kMinFactor);
        scale.y = std::max(scale.y, kMinFactor);
    }
    scale.font = const_cast<graphics::TextFont*>(font);
    return scale;
}

// Adding 500 rounds to the nearest pixel: 13 units at factor 1125 make 14625, and 15125 / 1000
// gives 15.
LONG scale_x(const DesignScale& scale, LONG length) { return (length * scale.x + 500) / 1000; }
LONG scale_y(const DesignScale& scale, LONG length) { return (length * scale.y + 500) / 1000; }

DesignScale window_scale(Screen* screen, LONG designWidth, LONG designHeight)
{
    DesignScale scale = design_scale(UiFont ? UiFont : Topaz8Font);
    if (!screen)
        return scale;
    const LONG borderX = screen->WBorLeft + screen->WBorRight;
    const LONG borderY = screen->WBorTop + screen->BarHeight + 1 + screen->WBorBottom;
    // Both directions fall back together, so the window keeps its proportions. A design width of
    // 640 at factor 1250 is 800 pixels; with 8 pixels of borders it exceeds a screen 800 wide, and
    // topaz 8 at factor 1000 is used instead.
    if (scale_x(scale, designWidth) + borderX > screen->Width || scale_y(scale, designHeight) + borderY > screen->Height) {
        scale = DesignScale{};
        scale.font = Topaz8Font;
    }
    return scale;
}

graphics::Rectangle display_clip(Screen* screen)
{
    graphics::Rectangle clip{0, 0, static_cast<WORD>(screen->Width - 1), static_cast<WORD>(screen->Height - 1)};
    intuition::ViewPortExtra* extra = nullptr;
    exec::TagItem tags[] = {{intuition::VTAG_VIEWPORTEXTRA_GET, reinterpret_cast<exec::IPTR>(&extra)},
                            {exec::TAG_DONE, 0}};
    // VideoControl returns 0 on success and fills extra through the tag. Both rectangles are
    // inclusive, hence the size less one in the fallback.
    if (intuition::VideoControl(screen->ViewPort.ColorMap, tags) == 0 && extra)
        clip = extra->DisplayClip;
    return clip;
}

void place_window(Screen* screen, const core::WindowBox& box, LONG width, LONG height, LONG* left, LONG* top)
{
    if (box.left != -1) {
        *left = box.left;
        *top = box.top;
        return;
    }
    // The clip is in display coordinates, and subtracting the screen's own offset turns them into
    // screen coordinates. With MaxX 1919, LeftEdge 0 and a window 600 wide, left is 959 - 0 - 300
    // = 659; with the screen scrolled to LeftEdge -100 it is 759.
    const graphics::Rectangle clip = display_clip(screen);
    *left = clip.MaxX / 2 - screen->LeftEdge - width / 2;
    *top = clip.MaxY / 2 - screen->TopEdge - height / 2;
}

core::WindowBox& window_box(core::WindowBoxIndex index)
{
    return core::Settings.windowBoxes[static_cast<std::size_t>(index)];
}

void snapshot_window_box(Window* window, core::WindowBox& box, BOOL on, bool size)
{
    // A window that is not open leaves both its stored box and SettingsChanged as they were.
    if (!window)
        return;
    if (on) {
        box.left = window->LeftEdge;
        box.top = window->TopEdge;
        if (size) {
            box.width = window->Width;
            box.height = window->Height;
        }
    } else {
        box = core::WindowBox{};
    }
    core::SettingsChanged = true;
}

Screen* lock_program_screen() { return intuition::LockPubScreen(ScreenName); }

// Accepts null, so a caller can pass on the result of a failed lock_program_screen.
void unlock_program_screen(Screen* screen)
{
    if (screen)
        intuition::UnlockPubScreen(nullptr, screen);
}

void set_screen_fault(bool fail) { screen_fault = fail; }

// Only forgets the pointers and closes nothing, so anything still open has to be closed through
// CloseDisplay first. Topaz8Font is left alone, as it is not opened here.
void reset_display()
{
    screen_fault = false;
    registry = DisplayRegistry{};
    UiFont = nullptr;
    OwnScreen = nullptr;
    BackdropWindow = nullptr;
    MainWindow = nullptr;
    MenuStrip = nullptr;
    ScreenName[0] = 0;
}

}  // namespace gui
