// The MainWindow as the start panel, and its hand-over to the other panels.
#include "gui/start_panel.h"

#include <array>
#include <cstring>

#include "core/message_catalog.h"
#include "core/settings_file.h"
#include "engine/run_state.h"
#include "gui/drawing.h"
#include "gui/images.h"
#include "gui/later_windows.h"
#include "gui/main_loop.h"
#include "gui/menus.h"
#include "gui/screen.h"
#include "gui/startup.h"
#include "platform/gadtools/gadtools.h"
#include "platform/keymap/keymap.h"

namespace gui {

// Runs the first panel inside the program's shared window. Opening locks the screen, sets fonts
// and sizes, opens the window and then chains a GadTools context with three static buttons. Window
// messages arrive through a port slot and end in a redraw, a menu pick, a quit or the move to
// another panel. On that move the gadgets and logo are freed while the window stays open; it is
// later handed back and the panel rebuilt in it. MainWindow means the window exists, StartWindow
// that this panel owns it, so each function must test the right one.
graphics::TextFont* StartPanelFont = nullptr;
workbench::AppWindow* AppWindowHandle = nullptr;

namespace {

constexpr LONG kMsgTitle = 235;
constexpr LONG kMsgBackupKey = 236;
constexpr LONG kMsgRestoreKey = 237;
constexpr LONG kMsgCompareKey = 238;
constexpr LONG kMsgQuitKey = 239;

// The three buttons in the order they are made, with their picture, label
// and the centre of the label.
struct StartButton {
    UWORD id;
    LONG left;
    PictureId picture;
    LONG plainLabel;   // catalog: measured
    LONG markedLabel;  // catalog: drawn with its underscore
    // Counted from the inner left edge: left plus half the button width of 74, so 18 + 37 = 55 for
    // the first button.
    LONG centre;
};
// The lefts are 86 pixels apart, which leaves a gap of 12 between buttons 74 wide. This order is
// also the order of the gadget chain.
constexpr std::array<StartButton, 3> kButtons = {{
    {kGadgetBackup, 18, PictureId::BackupButton, 829, kMsgBackupKey, 55},
    {kGadgetCompare, 104, PictureId::CompareButton, 830, kMsgCompareKey, 141},
    {kGadgetRestore, 190, PictureId::RestoreButton, 831, kMsgRestoreKey, 227},
}};

// The start panel's state.
intuition::Window* StartWindow = nullptr;  // the panel's window pointer: set while it owns the MainWindow
// Belongs to StartWindow and is set and cleared together with it; it must not be used after the
// window has been handed over.
graphics::RastPort* StartRastPort = nullptr;
// Needed by the menu strip as well as the window, so it outlives every panel change and is freed
// only after the window has closed.
exec::APTR StartVisualInfo = nullptr;
intuition::Gadget* StartGadgets = nullptr;  // the GadTools context, the buttons chained after it
// Static storage, because the window's gadget list points straight at these elements while the
// panel is shown.
std::array<intuition::Gadget, 3> ButtonGadgets{};
StartPanelScale Scale;
// Full window size with borders, worked out when the window opens. ResetToStartPanel uses it again
// to bring the window back from another panel's size.
LONG OuterWidth = 0;
LONG OuterHeight = 0;
exec::WORD ZoomBox[4] = {0, 0, 0, 0};
// Capital letters taken from the catalog's marked labels, so the shortcuts follow the language.
// They are 0 until CreateStartButtons has run.
UBYTE BackupKey = 0;
UBYTE CompareKey = 0;
UBYTE RestoreKey = 0;
UBYTE QuitKey = 0;
ULONG StartSignal = 0;

// The outlines of a button, 5 points each: normal raised, selected recessed.
constexpr exec::WORD kLitPoints[10] = {72, 0, 1, 0, 1, 52, 0, 53, 0, 0};
// Bottom and right edges, where the lit points trace top and left. Coordinates run from 0 to 73
// and 0 to 53, the last pixels of a 74 by 54 button.
constexpr exec::WORD kDarkPoints[10] = {0, 53, 72, 53, 72, 1, 73, 0, 73, 53};
intuition::Border NormalDark{};
intuition::Border NormalLit{};
intuition::Border SelectedDark{};
intuition::Border SelectedLit{};

// Each lit border links to its dark one, so a single pointer draws the whole frame. The selected
// pair swaps the two pens, which makes the button look pressed. The pens must have been copied
// from the screen before this runs.
void set_outlines()
{
    NormalLit = intuition::Border{0, 0, GuiPens.highlightText, 0, graphics::JAM1, 5, kLitPoints, &NormalDark};
    NormalDark = intuition::Border{0, 0, GuiPens.text, 0, graphics::JAM1, 5, kDarkPoints, nullptr};
    SelectedLit = intuition::Border{0, 0, GuiPens.text, 0, graphics::JAM1, 5, kLitPoints, &SelectedDark};
    SelectedDark = intuition::Border{0, 0, GuiPens.highlightText, 0, graphics::JAM1, 5, kDarkPoints, nullptr};
}

graphics::TextFont* panel_font(graphics::TextFont* font) { return font ? font : StartPanelFont; }

void fill_inner(intuition::Window* w)
{
    graphics::SetAPen(w->RPort, GuiPens.background);
    graphics::SetDrMd(w->RPort, graphics::JAM2);
    // RectFill includes its end corner, hence the - 1. With a width of 498 and side borders of 4
    // it fills columns 4 to 493, exactly the 490 inner pixels.
    graphics::RectFill(w->RPort, w->BorderLeft, w->BorderTop, w->Width - w->BorderRight - 1,
                       w->Height - w->BorderBottom - 1);
}

// Makes this panel the receiver of the window's messages. The window must have been opened with
// IDCMP flags, since its UserPort is read here.
void own_window(intuition::Window* window)
{
    StartWindow = window;
    StartRastPort = window->RPort;
    SetWindowPortSlot(Slot::StartPanel, window->UserPort, HandleStartWindowMessage, HandleStartWindowRefresh);
    StartSignal = exec::port_signal(window->UserPort);
}

// A simple-refresh window loses what was covered. Between begin and end, drawing is clipped to the
// damaged parts, and the TRUE at the end marks the damage as repaired; without that pair the
// window would stay in need of refresh.
void redraw(intuition::Window* window)
{
    gadtools::GT_BeginRefresh(window);
    BlitLogo(window);
    DrawStartPanel();
    gadtools::GT_EndRefresh(window, exec::TRUE);
}

UBYTE mapped_key(const intuition::IntuiMessage& message)
{
    // With left shift added the keymap gives the capital, as the keys are kept.
    keymap::InputEvent event;
    event.ie_Class = keymap::IECLASS_RAWKEY;
    event.ie_Code = message.Code;
    event.ie_Qualifier = static_cast<UWORD>(message.Qualifier | keymap::IEQUALIFIER_LSHIFT);
    char buffer[4] = {};
    // Below 1 means that the key gives no character or that its text does not fit the buffer. Both
    // become 0, which callers treat as no key.
    if (keymap::MapRawKey(&event, buffer, sizeof buffer, nullptr) < 1)
        return 0;
    UBYTE key = static_cast<UBYTE>(buffer[0]);
    // Covers a keymap that still gives a small letter despite the shift: 'b' is 98, and 98 - 97 +
    // 65 = 66, which is 'B'.
    if (key >= 'a' && key <= 'z')
        key = static_cast<UBYTE>(key - 'a' + 'A');
    return key;
}

// Nothing happens if the question about the settings is not confirmed. Otherwise the main loop is
// told to end and the window closes at once, so callers must not touch the window afterwards.
void close_request()
{
    if (core::ConfirmQuitSettings()) {
        QuitFlag = 1;
        CloseStartWindow();
    }
}

}  // namespace

// Integer factors in thousandths. A font 8 wide and 16 high against topaz 8 gives x = 1000 and y =
// 2000. A null font keeps the defaults of 1000 with topaz false, and a missing or zero topaz size
// counts as 8, which also avoids dividing by zero.
StartPanelScale start_panel_scale(const graphics::TextFont* font, const graphics::TextFont* topaz)
{
    StartPanelScale s;
    if (!font)
        return s;
    const LONG topazX = topaz && topaz->tf_XSize ? topaz->tf_XSize : 8;
    const LONG topazY = topaz && topaz->tf_YSize ? topaz->tf_YSize : 8;
    s.x = font->tf_XSize * 1000 / topazX;
    s.y = font->tf_YSize * 1000 / topazY;
    // The + 500 rounds to the nearest pixel. A height of 16 gives y = 2000 and 160 pixels, which
    // passes; a height of 24 gives 3000 and 240, above 180, so both factors fall back to 1000
    // together.
    if ((s.x * 90 + 500) / 1000 > 160 || (s.y * 80 + 500) / 1000 > 180)
        s = StartPanelScale{1000, 1000, true};
    return s;
}

intuition::Window* start_panel_window() { return StartWindow; }

// MainWindow keeps its value, so the window still counts as open. Returns null if another panel
// already owns it.
intuition::Window* take_start_window()
{
    intuition::Window* window = StartWindow;
    StartWindow = nullptr;
    StartRastPort = nullptr;
    ClearWindowPortSlot(Slot::StartPanel);
    return window;
}

// Only restores ownership; nothing is drawn and no gadget is made until ResetToStartPanel runs. A
// null window is ignored.
void give_start_window(intuition::Window* window)
{
    if (window)
        own_window(window);
}

// Opens the bare window with its menu, without buttons. The screen stays locked until the window
// is open, because only then does the window itself keep the screen from closing. Each failure
// path releases the visual info and the lock.
BOOL OpenStartWindow()
{
    intuition::Screen* screen = lock_program_screen();
    if (!screen)
        return exec::FALSE;
    StartVisualInfo = gadtools::GetVisualInfo(screen);
    if (!StartVisualInfo || !create_menu_strip(StartVisualInfo)) {
        gadtools::FreeVisualInfo(StartVisualInfo);
        StartVisualInfo = nullptr;
        unlock_program_screen(screen);
        return exec::FALSE;
    }
    if (intuition::DrawInfo* drawInfo = intuition::GetScreenDrawInfo(screen)) {
        copy_gui_pens(drawInfo);
        intuition::FreeScreenDrawInfo(screen, drawInfo);
    }
    // Opened only once; a font chosen earlier is kept when the window is opened again.
    if (!UiFont && screen->Font)
        UiFont = graphics::OpenFont(screen->Font);

    Scale = start_panel_scale(UiFont, Topaz8Font);
    // Falls back to UiFont when topaz is wanted but not loaded. The result is the font to which
    // drawing returns after each change.
    StartPanelFont = (Scale.topaz && Topaz8Font) ? Topaz8Font : UiFont;

    const LONG screenFontHeight = screen->Font ? screen->Font->ta_YSize : (screen->font ? screen->font->tf_YSize : 8);
    OuterWidth = kStartInnerWidth + screen->WBorLeft + screen->WBorRight;
    // A title bar is one pixel higher than its font plus the top border. With a font height of 8
    // and borders of 2 this is 185 + 8 + 1 + 2 + 2 = 198.
    OuterHeight = kStartInnerHeight + screenFontHeight + 1 + screen->WBorTop + screen->WBorBottom;
    LONG left = 0;
    LONG top = 0;
    place_window(screen, window_box(core::WindowBoxIndex::Main), OuterWidth, OuterHeight, &left, &top);
    ZoomBox[0] = 0;
    // Zoomed, the window shrinks to its title bar just below the screen's own bar. The width
    // follows the font: 640 at factor 1000, 1120 at 1750.
    ZoomBox[1] = static_cast<exec::WORD>(screen->BarHeight + 1);
    ZoomBox[2] = static_cast<exec::WORD>((Scale.x * 640 + 500) / 1000);
    ZoomBox[3] = static_cast<exec::WORD>(screen->WBorTop + screenFontHeight + 1);

    using exec::TagItem;
    auto tag = [](exec::Tag t, exec::IPTR v) { return TagItem{t, v}; };
    const char* title = core::GetString(kMsgTitle);
    intuition::Window* window = intuition::OpenWindowTags(
        nullptr, tag(intuition::WA_Left, static_cast<exec::IPTR>(left)),
        tag(intuition::WA_Top, static_cast<exec::IPTR>(top)),
        tag(intuition::WA_Width, static_cast<exec::IPTR>(OuterWidth)),
        tag(intuition::WA_Height, static_cast<exec::IPTR>(OuterHeight)),
        tag(intuition::WA_MinWidth, static_cast<exec::IPTR>(OuterWidth)),
        tag(intuition::WA_MinHeight, static_cast<exec::IPTR>(OuterHeight)),
        tag(intuition::WA_MaxWidth, static_cast<exec::IPTR>(OuterWidth)),
        tag(intuition::WA_MaxHeight, static_cast<exec::IPTR>(OuterHeight)),
        tag(intuition::WA_IDCMP, kStartPanelIdcmp), tag(intuition::WA_Title, reinterpret_cast<exec::IPTR>(title)),
        tag(intuition::WA_ScreenTitle, reinterpret_cast<exec::IPTR>(title)), tag(intuition::WA_DragBar, 1),
        tag(intuition::WA_DepthGadget, 1), tag(intuition::WA_CloseGadget, 1), tag(intuition::WA_Activate, 1),
        tag(intuition::WA_SimpleRefresh, 1), tag(intuition::WA_Zoom, reinterpret_cast<exec::IPTR>(ZoomBox)),
        tag(intuition::WA_NewLookMenus, 1), tag(intuition::WA_ExtraTitlebarGadgets, intuition::ETG_SNAPSHOT),
        tag(intuition::WA_PubScreen, reinterpret_cast<exec::IPTR>(screen)));
    // Read before the lock is released, as the screen pointer must not be followed afterwards.
    const bool onWorkbench = screen->is_public && screen->name == "Workbench";
    unlock_program_screen(screen);
    if (!window) {
        gadtools::FreeVisualInfo(StartVisualInfo);
        StartVisualInfo = nullptr;
        return exec::FALSE;
    }

    MainWindow = window;
    // Item states are set while the strip is not attached to the window, since Intuition may read
    // an attached strip at any moment.
    set_start_panel_menu_state(MenuStrip);
    intuition::SetMenuStrip(window, MenuStrip);
    own_window(window);
    graphics::SetFont(StartRastPort, StartPanelFont);
    // Drops are taken only from the Workbench, where the file manager's
    // icons live; on other screens nothing can be dropped.
    if (onWorkbench)
        AppWindowHandle = workbench::AddAppWindowA(kAppWindowId, kAppWindowUserData, window,
                                                   engine::NotificationPort, nullptr);
    return exec::TRUE;
}

// Needs StartGadgets to hold the context already, because the first button is linked behind it.
// The pictures are drawn here; the outlines follow when the finished list is refreshed.
BOOL CreateStartButtons()
{
    graphics::SetFont(StartRastPort, StartPanelFont);
    set_outlines();
    intuition::Gadget* previous = StartGadgets;
    for (std::size_t i = 0; i < kButtons.size(); ++i) {
        intuition::Gadget& g = ButtonGadgets[i];
        // Clearing also resets NextGadget, so a rebuilt last button ends the chain and does not
        // keep an old link.
        g = intuition::Gadget{};
        g.LeftEdge = static_cast<exec::WORD>(StartWindow->BorderLeft + kButtons[i].left);
        g.TopEdge = static_cast<exec::WORD>(StartWindow->BorderTop + kStartButtonTop);
        g.Width = static_cast<exec::WORD>(kStartButtonWidth);
        g.Height = static_cast<exec::WORD>(kStartButtonHeight);
        // Without the image flag, both render pointers are taken as Border structures; this flag
        // switches to the second one while the button is pressed.
        g.Flags = intuition::GFLG_GADGHIMAGE;
        // A GADGETUP arrives only if the mouse button is released over the gadget, so the user can
        // still slide off and cancel.
        g.Activation = intuition::GACT_RELVERIFY;
        g.GadgetType = intuition::GTYP_BOOLGADGET;
        g.GadgetRender = &NormalLit;
        g.SelectRender = &SelectedLit;
        g.GadgetID = kButtons[i].id;
        previous->NextGadget = &g;
        previous = &g;
    }
    BackupKey = GetShortcutKey(core::GetString(kMsgBackupKey));
    CompareKey = GetShortcutKey(core::GetString(kMsgCompareKey));
    RestoreKey = GetShortcutKey(core::GetString(kMsgRestoreKey));
    QuitKey = GetShortcutKey(core::GetString(kMsgQuitKey));
    DrawStartPanel();
    return exec::TRUE;
}

// Used for the first opening and for each return to the panel. On failure the window stays open
// without gadgets, and the caller has to close it.
BOOL CreateStartWindowGadgets()
{
    if (!StartWindow)
        return exec::FALSE;
    graphics::SetFont(StartRastPort, StartPanelFont);
    graphics::TextAttr attr;
    graphics::AskFont(StartRastPort, &attr);
    if (StartGadgets) {
        // Still there when a panel gave the window back without the take-over
        // having removed them: never two sets.
        intuition::RemoveGList(StartWindow, StartGadgets, -1);
        gadtools::FreeGadgets(StartGadgets);
        StartGadgets = nullptr;
    }
    intuition::Gadget* context = gadtools::CreateContext(&StartGadgets);
    // The order matters: the buttons chain onto the context, so it must exist first. The window
    // has not seen the list yet, so freeing it needs no removal.
    if (!context || !CreateStartButtons() || !SetupLogo(StartWindow)) {
        gadtools::FreeGadgets(StartGadgets);
        StartGadgets = nullptr;
        return exec::FALSE;
    }
    // Position 0xFFFF appends after the window's own gadgets and -1 takes the whole chain.
    intuition::AddGList(StartWindow, StartGadgets, 0xFFFF, -1, nullptr);
    intuition::RefreshGList(StartGadgets, StartWindow, nullptr, -1);
    gadtools::GT_RefreshWindow(StartWindow, nullptr);
    return exec::TRUE;
}

// Calling it with the window already open succeeds without doing anything, whichever panel owns
// it.
BOOL OpenMainWindow()
{
    if (MainWindow)
        return exec::TRUE;
    if (!OpenStartWindow())
        return exec::FALSE;
    if (!CreateStartWindowGadgets()) {
        CloseStartWindow();
        return exec::FALSE;
    }
    return exec::TRUE;
}

// Draws everything except the button outlines and the logo. Does nothing while another panel owns
// the window, so it cannot paint over that panel.
void DrawStartPanel()
{
    intuition::Window* w = StartWindow;
    if (!w)
        return;
    graphics::RastPort* rp = StartRastPort;
    const LONG bl = w->BorderLeft;
    const LONG bt = w->BorderTop;
    graphics::SetDrMd(rp, graphics::JAM1);
    graphics::SetAPen(rp, GuiPens.text);
    draw_picture(rp, gadget_image(PictureId::Header), bl + kHeaderLeft, bt + kHeaderTop);
    for (const StartButton& b : kButtons)
        draw_picture(rp, gadget_image(b.picture), bl + b.left, bt + kStartButtonTop);

    if (graphics::TextFont* font = panel_font(PanelFont11)) {
        graphics::SetFont(rp, font);
        const LONG baseline = bt + kLabelBaselineTop + font->tf_Baseline;
        for (const StartButton& b : kButtons) {
            const char* plain = core::GetString(b.plainLabel);
            // The plain text is measured because the underscore in the marked label is a marker,
            // not a printed letter. A label 40 wide at centre 55 with a border of 4 starts at 4 +
            // 55 - 20 = 39.
            const LONG width = graphics::TextLength(rp, plain, static_cast<ULONG>(std::strlen(plain)));
            const LONG x = bl + b.centre - width / 2;
            // First pass one pixel down and right as a shadow, second pass on top in the highlight
            // pen; swapped, the shadow would cover the text.
            graphics::SetAPen(rp, GuiPens.text);
            graphics::Move(rp, x + 1, baseline + 1);
            DrawUnderscoreLabel(rp, core::GetString(b.markedLabel));
            graphics::SetAPen(rp, GuiPens.highlightText);
            graphics::Move(rp, x, baseline);
            DrawUnderscoreLabel(rp, core::GetString(b.markedLabel));
        }
    }
    if (graphics::TextFont* font = panel_font(PanelFont13)) {
        graphics::SetFont(rp, font);
        const LONG baseline = bt + kEditionBaselineTop + font->tf_Baseline;
        DrawShadowString(rp, kEditionLeft, baseline, EditionLabel, -1);
    }
    graphics::SetFont(rp, StartPanelFont);
}

void HandleStartWindowMessage(intuition::IntuiMessage* message)
{
    // After the reply the message belongs to Intuition again, so everything needed later comes
    // from the copy. Replying first also lets the cases below close the window or start another
    // panel.
    const intuition::IntuiMessage copy = *message;
    gadtools::GT_ReplyIMsg(message);
    switch (copy.Class) {
    case intuition::IDCMP_REFRESHWINDOW:
        if (StartWindow)
            redraw(StartWindow);
        break;
    case intuition::IDCMP_GADGETUP: {
        const UWORD id = copy.IAddress ? static_cast<intuition::Gadget*>(copy.IAddress)->GadgetID : 0;
        if (id == kGadgetBackup)
            LeaveStartPanel(1);
        else if (id == kGadgetRestore)
            LeaveStartPanel(2);
        else if (id == kGadgetCompare)
            LeaveStartPanel(3);
        else if (id == kSnapshotGadgetId)
            SnapshotWindows(exec::TRUE);
        break;
    }
    case intuition::IDCMP_MENUPICK:
        HandleMenuPick(copy.Code);
        break;
    case intuition::IDCMP_RAWKEY: {
        const UBYTE key = mapped_key(copy);
        // A shortcut that is still 0 would otherwise match a key without a character.
        if (key == 0)
            break;
        if (key == BackupKey)
            LeaveStartPanel(1);
        else if (key == RestoreKey)
            LeaveStartPanel(2);
        else if (key == CompareKey)
            LeaveStartPanel(3);
        else if (key == QuitKey)
            close_request();
        break;
    }
    case intuition::IDCMP_CLOSEWINDOW:
        close_request();
        break;
    case intuition::IDCMP_ACTIVEWINDOW:
        // While a timer request is out the show moves by itself; a step here would add a second
        // one.
        if (!logo_timer_pending())
            StepLogoShow();
        break;
    default:
        break;
    }
}

// Repairs the window but drops all other input: each message is answered, and only a refresh has
// an effect.
void HandleStartWindowRefresh(intuition::IntuiMessage* message)
{
    const ULONG cls = message->Class;
    gadtools::GT_ReplyIMsg(message);
    if (cls == intuition::IDCMP_REFRESHWINDOW && StartWindow)
        redraw(StartWindow);
}

void SnapshotStartWindow(BOOL on)
{
    if (!StartWindow || !WindowPortSlot(Slot::StartPanel))
        return;
    snapshot_window_box(StartWindow, window_box(core::WindowBoxIndex::Main), on, false);
}

// The list must leave the window before it is freed, or Intuition would follow dead pointers.
// Ownership is not given up here; take_start_window does that.
void LeaveStartPanel(WORD mode)
{
    if (MainWindow && StartGadgets) {
        intuition::RemoveGList(MainWindow, StartGadgets, -1);
        gadtools::FreeGadgets(StartGadgets);
        StartGadgets = nullptr;
    }
    FreeLogoBitmaps();
    EnterDeviceSelection(mode);
}

// Call it after give_start_window, otherwise StartWindow is null and it returns FALSE. If the
// gadgets cannot be made, the window is closed and the program ends, as no panel would be left to
// use.
BOOL ResetToStartPanel()
{
    intuition::Window* w = StartWindow;
    if (!w)
        return exec::FALSE;
    graphics::SetAPen(w->RPort, GuiPens.background);
    // A window hardly higher than its title bar is zoomed: with a top border of 11, any height
    // below 16. It is opened up first, so that the size below applies to the full window, and
    // zoomed again afterwards.
    const bool zipped = w->Height < w->BorderTop + 5;
    if (zipped) {
        intuition::ZipWindow(w);
        WaitChangeWindow(w);
    }
    fill_inner(w);
    const char* title = core::GetString(kMsgTitle);
    intuition::SetWindowTitles(w, title, title);
    intuition::ModifyIDCMP(w, kStartPanelIdcmp);

    intuition::ClearMenuStrip(w);
    set_start_panel_menu_state(MenuStrip);
    intuition::SetMenuStrip(w, MenuStrip);

    const core::WindowBox& box = window_box(core::WindowBoxIndex::Main);
    // A left of -1 means no stored place, and then both coordinates centre the panel on the old
    // box: left 100 and width 600 with a new width of 498 give 100 + 51 = 151.
    const LONG left = box.left != -1 ? box.left : w->LeftEdge + (w->Width - OuterWidth) / 2;
    const LONG top = box.left != -1 ? box.top : w->TopEdge + (w->Height - OuterHeight) / 2;
    intuition::ChangeWindowBox(w, left, top, OuterWidth, OuterHeight);
    // The box changes asynchronously; filling before the change has arrived would use the old
    // size.
    WaitChangeWindow(w);
    fill_inner(w);  // what the last panel left where the box grew

    if (zipped) {
        intuition::ZipWindow(w);
        WaitChangeWindow(w);
    }
    if (!CreateStartWindowGadgets()) {
        CloseStartWindow();
        QuitFlag = 1;
        return exec::FALSE;
    }
    return exec::TRUE;
}

// Works from MainWindow, so it also closes the window while another panel owns it. A second call
// finds null and returns.
void CloseStartWindow()
{
    intuition::Window* w = MainWindow;
    if (!w)
        return;
    FreeLogoBitmaps();
    CloseSelectWindow();
    if (w->MenuStrip)
        intuition::ClearMenuStrip(w);
    if (AppWindowHandle) {
        workbench::RemoveAppWindow(AppWindowHandle);
        AppWindowHandle = nullptr;
    }
    // The gadgets are freed only after this, while nothing can refer to them any more, and the
    // visual info last.
    intuition::CloseWindow(w);
    gadtools::FreeGadgets(StartGadgets);
    StartGadgets = nullptr;
    StopLogoTimer();
    gadtools::FreeVisualInfo(StartVisualInfo);
    StartVisualInfo = nullptr;
    StartRastPort = nullptr;
    StartWindow = nullptr;
    MainWindow = nullptr;
    ClearWindowPortSlot(Slot::StartPanel);
}

void install_start_panel()
{
    DisplayParts parts;
    parts.create_gadget_images = CreateGadgetImages;
    parts.free_gadget_images = FreeGadgetImages;
    parts.open_main_window = OpenMainWindow;
    set_display_parts(parts);
    set_display_window(DisplayWindow::StartPanel, CloseStartWindow, SnapshotStartWindow);
    set_menu_pick_handler(HandleMenuPick);
}

// Only drops the pointers and frees nothing, so whatever they named must already be gone.
void reset_start_panel()
{
    StartWindow = nullptr;
    StartRastPort = nullptr;
    StartGadgets = nullptr;
    StartVisualInfo = nullptr;
    StartPanelFont = nullptr;
    AppWindowHandle = nullptr;
    ButtonGadgets = {};
}

}  // namespace gui
