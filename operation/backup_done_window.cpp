/*
 * Shows the result of an ended backup in a window it is handed and lets the user go on from there.
 * CreateBackupDoneWindow scales the layout, claims the BackupDone slot, makes the buttons and
 * draws the statistics; after that the handlers here answer the window's messages. The panel's
 * state sits in the single D, while the figures are read anew from Progress at each drawing.
 * Leaving runs through LeaveBackupDoneWindow: a compare keeps the panel standing, while the way to
 * the start panel first takes gadgets and slot back with RemoveBackupDoneGadgets. The gadgets must
 * leave the window before they are freed.
 */
#include "operation/backup_done_window.h"

#include <algorithm>
#include <array>
#include <cstring>

#include "core/message_catalog.h"
#include "core/settings_values.h"
#include "gui/drawing.h"
#include "gui/later_windows.h"
#include "gui/main_loop.h"
#include "gui/menus.h"
#include "gui/screen.h"
#include "gui/start_panel.h"
#include "operation/backup_progress_window.h"
#include "operation/progress_display.h"
#include "platform/gadtools/gadtools.h"
#include "platform/graphics/text.h"
#include "platform/keymap/keymap.h"
#include "selection/selection_ui.h"
#include "selection/volume_list.h"
#include "windows/device_selection.h"
#include "windows/run_control.h"

namespace operation {

namespace {

constexpr LONG kMsgCompleted = 97;
constexpr LONG kMsgMainMenu = 553, kMsgFileReport = 554, kMsgCompare = 234;

// The gadgets member heads the GadTools list that owns the three buttons; the buttons array just
// points into it, so one FreeGadgets call ends them all. A null window means that no panel is up.
struct DonePanel {
    intuition::Window* window = nullptr;
    graphics::TextFont* font = nullptr;
    graphics::TextAttr textAttr{};
    exec::APTR visualInfo = nullptr;
    intuition::Gadget* gadgets = nullptr;
    std::array<intuition::Gadget*, 3> buttons{};
    std::array<exec::UBYTE, 3> keys{};  // main menu, file report, compare
    // Checked for the letter shortcuts, because disabling a gadget does not hold back raw key
    // messages.
    bool enabled = true;
    ProgressScale scale;
    LONG boxX = 0, boxY = 0, boxW = 0, boxH = 0;
};

DonePanel D;

// Design units to pixels, the scale being in thousandths: at 1250, 60 units become 75 pixels.
LONG sx(ULONG v) { return scale_units(v, D.scale.x); }
LONG sy(ULONG v) { return scale_units(v, D.scale.y); }

// Maps a raw key through the user's keymap, so that a shortcut follows the letter and not the
// key's place on the keyboard. Returns 0 for a release or a key without a character; a to z come
// back in upper case.
exec::UBYTE mapped_key(const intuition::IntuiMessage& message)
{
    if (message.Code & keymap::IECODE_UP_PREFIX)
        return 0;
    keymap::InputEvent event;
    event.ie_Class = keymap::IECLASS_RAWKEY;
    event.ie_Code = message.Code;
    event.ie_Qualifier = message.Qualifier;
    char buffer[2] = {};
    // MapRawKey gives the number of characters, or -1 when they overflow the buffer; both that and
    // 0 end here.
    if (keymap::MapRawKey(&event, buffer, sizeof buffer, nullptr) < 1)
        return 0;
    auto key = static_cast<exec::UBYTE>(buffer[0]);
    if (key >= 'a' && key <= 'z')
        key = static_cast<exec::UBYTE>(key - 'a' + 'A');
    return key;
}

void file_report()
{
    auto* job = Progress.job ? reinterpret_cast<exec::UBYTE*>(const_cast<selection::BackupJob*>(Progress.job)) : nullptr;
    gui::WriteFileListReport(selection::CurrentVolumeList, job, 1, 0, 0);
}

void fill_inner(intuition::Window* w)
{
    // In a window hardly taller than its title bar the rectangle's lower edge could land above its
    // upper one, which RectFill must not get.
    if (w->Height <= w->BorderTop + 5)
        return;
    graphics::SetAPen(w->RPort, gui::GuiPens.background);
    graphics::SetDrMd(w->RPort, graphics::JAM2);
    graphics::RectFill(w->RPort, w->BorderLeft, w->BorderTop, w->Width - w->BorderRight - 1,
                       w->Height - w->BorderBottom - 1);
}

}  // namespace

// Without a job just the time and the medium are filled in; the amounts keep the defaults of
// StatisticsInput.
StatisticsInput backup_statistics_input()
{
    StatisticsInput in;
    in.seconds = run_seconds();
    in.medium = Progress.medium;
    if (Progress.job) {
        const selection::JobHeader& h = Progress.job->header;
        in.read = h.breakInput;
        in.written = h.breakOutput;
        in.disks = h.mediaUsed;
        in.bytesOnFullDisks = h.mediumSize;
    }
    return in;
}

// The slot and the statistics are set up whether or not the buttons succeed, so after a FALSE the
// panel still has to be removed with RemoveBackupDoneGadgets.
BOOL CreateBackupDoneWindow(intuition::Window* w)
{
    if (!w)
        return exec::FALSE;
    D = DonePanel{};
    D.window = w;
    graphics::TextFont* font = gui::UiFont ? gui::UiFont : gui::Topaz8Font;
    D.scale = progress_scale(font, gui::Topaz8Font, w->BorderLeft + w->BorderRight, w->BorderTop + w->BorderBottom,
                             w->WScreen->Width, w->WScreen->Height);
    // The layout was scaled for one font, so the text must use the same one: topaz when the scale
    // fell back to it or when there is no other.
    D.font = D.scale.topaz || !font ? gui::Topaz8Font : font;
    if (D.font)
        graphics::SetFont(w->RPort, D.font);
    // Asked after SetFont, so that the buttons get the attributes of the font the panel really
    // draws with.
    graphics::AskFont(w->RPort, &D.textAttr);
    fill_inner(w);
    const char* title = core::GetString(kMsgCompleted);
    intuition::SetWindowTitles(w, title, title);
    gui::SetWindowPortSlot(gui::Slot::BackupDone, w->UserPort, HandleBackupDoneWindowEvent, RefreshBackupDoneWindow);

    D.boxX = w->BorderLeft + sx(60);
    D.boxY = w->BorderTop + sy(4);
    // Leaves 60 units free on both sides. A window 640 wide with borders of 4 at scale 1000 gives
    // a box from 64 that is 512 wide and so ends 60 pixels before the right border.
    D.boxW = w->Width - w->BorderRight - 2 * sx(60) - w->BorderLeft;
    D.boxH = sy(155);
    D.visualInfo = gadtools::GetVisualInfo(w->WScreen);
    intuition::Gadget* previous = gadtools::CreateContext(&D.gadgets);
    const LONG bw = sx(140), bh = sy(16);
    const LONG free = w->Width - w->BorderLeft - w->BorderRight - 3 * bw;
    // The width beside the three buttons is split into four equal gaps. In the same window 632 -
    // 420 leaves 212, so the gap is 53 and the buttons start at 57, 250 and 443.
    const LONG gap = free / 4;
    const std::array<LONG, 3> labels{kMsgMainMenu, kMsgFileReport, kMsgCompare};
    const std::array<exec::UWORD, 3> ids{kGadgetMainMenu, kGadgetFileReport, kGadgetCompare};
    // Each gadget is linked behind the previous one. A failed context or button leaves previous
    // null, which ends the loop and is caught by the one test after it.
    for (std::size_t k = 0; k < 3 && previous; ++k) {
        gadtools::NewGadget ng;
        ng.ng_LeftEdge = static_cast<exec::WORD>(w->BorderLeft + gap + static_cast<LONG>(k) * (gap + bw));
        ng.ng_TopEdge = static_cast<exec::WORD>(D.boxY + D.boxH + sy(4));
        ng.ng_Width = static_cast<exec::WORD>(bw);
        ng.ng_Height = static_cast<exec::WORD>(bh);
        ng.ng_GadgetText = core::GetString(labels[k]);
        ng.ng_TextAttr = &D.textAttr;
        ng.ng_GadgetID = ids[k];
        ng.ng_Flags = gadtools::PLACETEXT_IN;
        ng.ng_VisualInfo = D.visualInfo;
        const exec::TagItem tags[] = {{gadtools::GT_Underscore, '_'}, {exec::TAG_DONE, 0}};
        previous = D.buttons[k] = gadtools::CreateGadgetA(gadtools::BUTTON_KIND, previous, &ng, tags);
        D.keys[k] = gui::GetShortcutKey(core::GetString(labels[k]));
    }
    DrawBackupStatistics();
    // The gadgets are not in the window's list yet, so they can be freed without RemoveGList. The
    // visual info stays in D for the later removal.
    if (!previous) {
        gadtools::FreeGadgets(D.gadgets);
        D.gadgets = nullptr;
        D.buttons = {};
        return exec::FALSE;
    }
    intuition::AddGList(w, D.gadgets, static_cast<exec::UWORD>(-1), -1, nullptr);
    intuition::RefreshGList(D.gadgets, w, nullptr, -1);
    gadtools::GT_RefreshWindow(w, nullptr);
    return exec::TRUE;
}

// Draws the whole box from current data and changes no panel state, so the refresh handlers can
// repeat it at will between GT_BeginRefresh and GT_EndRefresh.
void DrawBackupStatistics()
{
    intuition::Window* w = D.window;
    if (!w || !D.font)
        return;
    graphics::RastPort* rp = w->RPort;
    gui::DrawBevelBox(rp, D.boxX, D.boxY, D.boxW, D.boxH, exec::TRUE);
    const LONG textX = D.boxX + 8, textY = D.boxY + 2;
    const LONG textW = D.boxW - 16;
    const LONG right = textX + textW - 1;
    const LONG line = sy(10);
    const LONG indent = sx(40);
    for (const StatisticsLine& l : statistics_lines(backup_statistics_input())) {
        const char* text = core::GetString(l.label);
        const LONG y = textY + D.font->tf_Baseline + l.row * line;
        const bool bold = l.style != StatisticsStyle::Item;
        const bool underlined = l.style == StatisticsStyle::Title || l.style == StatisticsStyle::Heading;
        // Set before the label is measured, since bold text can be wider; it is reset before the
        // value, which is drawn and measured plain.
        graphics::SetSoftStyle(rp, (bold ? graphics::FSF_BOLD : 0u) | (underlined ? graphics::FSF_UNDERLINED : 0u),
                               graphics::FSF_BOLD | graphics::FSF_UNDERLINED);
        const LONG width = graphics::TextLength(rp, text, static_cast<ULONG>(std::strlen(text)));
        const LONG x = l.style == StatisticsStyle::Title ? textX + textW / 2 - width / 2
                       : l.style == StatisticsStyle::Item ? textX + indent
                                                          : textX;
        gui::DrawShadowString(rp, x, y, text, -1);
        graphics::SetSoftStyle(rp, 0, graphics::FSF_BOLD | graphics::FSF_UNDERLINED);
        if (!l.value.empty()) {
            // Values are right-aligned: the start is found by going back from the box's inner
            // right edge by the text's width.
            const LONG vw = graphics::TextLength(rp, l.value.c_str(), static_cast<ULONG>(l.value.size()));
            gui::DrawTextAt(rp, right - vw, y + 1, l.value.c_str(), -1);
        }
    }
}

// Does nothing before the gadgets exist. The flag and the gadgets change together, so that keys
// and mouse agree.
void EnableBackupDoneButtons(BOOL enable)
{
    if (!D.window || !D.gadgets)
        return;
    D.enabled = enable != 0;
    for (intuition::Gadget* button : D.buttons)
        if (button)
            gadtools::GT_SetGadgetAttrs(button, D.window, nullptr, exec::TagItem{gadtools::GA_Disabled, enable ? 0u : 1u});
}

bool backup_done_buttons_enabled() { return D.enabled; }

intuition::Window* backup_done_window() { return D.window; }

// Unlinks the gadgets, then frees them, then the visual info they were made with. The slot is
// cleared only while it still holds this window's port, so that another owner's claim survives.
// The window pointer is saved first because the reset of D wipes it.
intuition::Window* RemoveBackupDoneGadgets()
{
    intuition::Window* w = D.window;
    if (w && D.gadgets)
        intuition::RemoveGList(w, D.gadgets, -1);
    gadtools::FreeGadgets(D.gadgets);
    gadtools::FreeVisualInfo(D.visualInfo);
    if (w && gui::WindowPortSlot(gui::Slot::BackupDone) == w->UserPort)
        gui::ClearWindowPortSlot(gui::Slot::BackupDone);
    D = DonePanel{};
    return w;
}

// Mode 1 tries the compare; every other value leads back to the start panel. A scanner window is
// closed first in both cases.
void LeaveBackupDoneWindow(LONG mode)
{
    if (!D.window)
        return;
    windows::CloseScannerWindowDefault();
    if (mode == 1) {
        // Disabled before the scan starts and left so when it does start; a failed start enables
        // the buttons again.
        EnableBackupDoneButtons(exec::FALSE);
        // The compare of the backup just written reads its directory first;
        // when that cannot start (it is not there yet), the panel stays.
        if (windows::StartBackupScan(1))
            return;
        EnableBackupDoneButtons(exec::TRUE);
        return;
    }
    // The panel lets go of the window before the calls below deal with it.
    RemoveBackupDoneGadgets();
    selection::DeviceSelection.backupRunning = false;
    windows::CloseDeviceSelectionWindow();
    gui::ResetToStartPanel();
}

void HandleBackupDoneWindowEvent(intuition::IntuiMessage* message)
{
    // Copied because the message must not be read after its reply.
    const intuition::IntuiMessage m = *message;
    gadtools::GT_ReplyIMsg(message);
    if (!D.window)
        return;
    // While the scanner window holds its slot, buttons and keys are ignored; refresh, the close
    // gadget and the menu still work.
    const bool scanning = gui::WindowPortSlot(gui::Slot::ScannerWindow) != nullptr;
    switch (m.Class) {
    case intuition::IDCMP_REFRESHWINDOW:
        gadtools::GT_BeginRefresh(D.window);
        DrawBackupStatistics();
        gadtools::GT_EndRefresh(D.window, exec::TRUE);
        break;
    case intuition::IDCMP_GADGETUP: {
        if (scanning || !m.IAddress)
            break;
        const exec::UWORD id = static_cast<intuition::Gadget*>(m.IAddress)->GadgetID;
        if (id == kGadgetMainMenu)
            LeaveBackupDoneWindow(0);
        else if (id == kGadgetFileReport)
            file_report();
        else if (id == kGadgetCompare)
            LeaveBackupDoneWindow(1);
        break;
    }
    case intuition::IDCMP_CLOSEWINDOW: LeaveBackupDoneWindow(0); break;
    case intuition::IDCMP_RAWKEY: {
        if (scanning)
            break;
        const exec::UBYTE key = mapped_key(m);
        if (!key)
            break;
        // The indexes follow the order in which CreateBackupDoneWindow filled the keys: main menu,
        // file report, compare.
        if (D.enabled && key == D.keys[0])
            LeaveBackupDoneWindow(0);
        else if (key == 13)
            LeaveBackupDoneWindow(0);  // Return also with the buttons disabled
        else if (D.enabled && key == D.keys[2])
            LeaveBackupDoneWindow(1);
        else if (D.enabled && key == D.keys[1])
            file_report();
        break;
    }
    case intuition::IDCMP_MENUPICK: gui::HandleMenuPick(m.Code); break;
    default: break;
    }
}

// Serves redraws alone: other messages are replied to and dropped, so no user action can start
// from here.
void RefreshBackupDoneWindow(intuition::IntuiMessage* message)
{
    const exec::ULONG cls = message->Class;
    gadtools::GT_ReplyIMsg(message);
    if (cls == intuition::IDCMP_REFRESHWINDOW && D.window) {
        gadtools::GT_BeginRefresh(D.window);
        DrawBackupStatistics();
        gadtools::GT_EndRefresh(D.window, exec::TRUE);
    }
}

}  // namespace operation
