// The restore settings window.
#include "settings/restore_settings_window.h"

#include <algorithm>
#include <array>

#include "core/message_catalog.h"
#include "core/settings_file.h"
#include "core/settings_values.h"
#include "gui/drawing.h"
#include "gui/later_windows.h"
#include "gui/menus.h"
#include "gui/screen.h"
#include "platform/gadtools/gadtools.h"
#include "settings/window_family.h"

namespace settings {

namespace {

using intuition::Gadget;

// Lets the user edit the restore policy and the rebuild flag as working values in R, which reach
// core::Settings only through ApplyRestoreSettings. The window is opened from a menu or on behalf
// of the Writer, and R.forWriter tells which. Events and shortcut keys change R or end in apply or
// cancel, and both of these leave through close_and_answer, which calls g_sendContinue if the
// Writer is waiting. WithdrawRestoreSettingsForWriter closes without that call.
constexpr exec::LONG kMessagePolicyFirst = 371;  // 371..376
constexpr exec::LONG kMessageRebuild = 377;
constexpr exec::LONG kMessageOk = 378;
constexpr exec::LONG kMessageCancel = 379;
constexpr exec::LONG kWidth = kRestoreSettingsSpec.width;

// Outlives the window: a null w.window means closed, and the gadget pointers are of use only while
// it is open. The labels are kept here because the policy gadget is given the array's address; the
// extra element holds the null that ends the list.
struct RestoreSettingsState {
    FamilyWindow w;
    exec::UBYTE policy = 0;
    bool rebuild = true;
    bool forWriter = false;
    Gadget* policyGadget = nullptr;
    Gadget* rebuildBox = nullptr;
    std::array<const char*, core::kRestorePolicyCount + 1> labels{};
    std::array<exec::UBYTE, core::kRestorePolicyCount> policyKeys{};
    exec::UBYTE rebuildKey = 0, okKey = 0, cancelKey = 0;
};

RestoreSettingsState R;
std::function<void()> g_sendContinue;

// The rebuild flag steers the Writer's paths: it cannot change while a
// restore or compare runs.
bool run_panel_up() { return gui::restore_run_active(); }

void take_settings()
{
    // A stored policy beyond the last one is taken as the last, so the value always names one of
    // the buttons.
    R.policy = std::min<exec::UBYTE>(core::Settings.restorePolicy, core::kRestorePolicyCount - 1);
    R.rebuild = core::Settings.rebuildDirectories != 0;
}

// Brings both gadgets in line with R. Whether a run is active is asked anew on each call, so a
// sync also enables or disables the rebuild box.
void show_gadgets()
{
    set_gadget(R.w, R.policyGadget, {{gadtools::GTMX_Active, R.policy}});
    set_gadget(R.w, R.rebuildBox,
               {{gadtools::GTCB_Checked, R.rebuild ? 1u : 0u}, {gadtools::GA_Disabled, run_panel_up() ? 1u : 0u}});
}

BOOL CreateRestoreSettingsGadgets()
{
    FamilyWindow& w = R.w;
    begin_gadgets(w);
    for (std::size_t i = 0; i < core::kRestorePolicyCount; ++i) {
        R.labels[i] = core::GetString(kMessagePolicyFirst + static_cast<exec::LONG>(i));
        R.policyKeys[i] = gui::GetShortcutKey(R.labels[i]);
    }
    R.labels[core::kRestorePolicyCount] = nullptr;
    // The spacing is the scaled row pitch less the scaled item height (15 - 9 = 6 unscaled).
    // Scaling both before subtracting keeps the rows at the scaled pitch whatever the rounding.
    const exec::LONG itemHeight = gui::scale_y(w.scale, 9);
    R.policyGadget = make_gadget(w, gadtools::MX_KIND, 377, 10, 17, 9, kGadgetRestorePolicy, nullptr,
                                 gadtools::PLACETEXT_LEFT,
                                 {{gadtools::GTMX_Labels, reinterpret_cast<exec::IPTR>(R.labels.data())},
                                  {gadtools::GTMX_Active, R.policy},
                                  {gadtools::GTMX_Scaled, 1},
                                  {gadtools::GTMX_Spacing,
                                   static_cast<exec::IPTR>(gui::scale_y(w.scale, 15) - itemHeight)}});
    const char* rebuild = core::GetString(kMessageRebuild);
    R.rebuildKey = gui::GetShortcutKey(rebuild);
    R.rebuildBox = make_gadget(w, gadtools::CHECKBOX_KIND, 368, 110, 26, 11, kGadgetRebuild, rebuild,
                               gadtools::PLACETEXT_LEFT,
                               {{gadtools::GTCB_Checked, R.rebuild ? 1u : 0u},
                                {gadtools::GTCB_Scaled, 1},
                                {gadtools::GA_Disabled, run_panel_up() ? 1u : 0u}});
    const char* ok = core::GetString(kMessageOk);
    const char* cancel = core::GetString(kMessageCancel);
    R.okKey = gui::GetShortcutKey(ok);
    R.cancelKey = gui::GetShortcutKey(cancel);
    return make_ok_cancel(w, kWidth, 135, ok, cancel) ? exec::TRUE : exec::FALSE;
}

// Closes the window and gives the Writer its answer when it was shown for
// it: once, as the flag goes with the window.
void close_and_answer()
{
    // Read before the close, which clears the flag; read afterwards it would be false and the
    // Writer would get no answer. The callback runs last, when the window is already down.
    const bool forWriter = R.forWriter;
    CloseRestoreSettingsWindow();
    if (forWriter && g_sendContinue)
        g_sendContinue();
}

void key_pressed(exec::UBYTE key)
{
    // The key fields start at 0, so a key of 0 has to be turned away before it is compared with
    // them.
    if (key == 0)
        return;
    if (key == R.okKey) {
        ApplyRestoreSettings();
    } else if (key == R.cancelKey) {
        CancelRestoreSettings();
    } else if (key == R.rebuildKey) {
        // A key does not pass through the gadget, so the box being disabled does not stop it; the
        // run is checked again here.
        if (!run_panel_up()) {
            R.rebuild = !R.rebuild;
            set_gadget(R.w, R.rebuildBox, {{gadtools::GTCB_Checked, R.rebuild ? 1u : 0u}});
        }
    } else {
        // Reached only when OK, Cancel and rebuild did not match, so a policy sharing a shortcut
        // with one of them loses it. Among the policies the first match wins.
        for (std::size_t i = 0; i < R.policyKeys.size(); ++i)
            if (key == R.policyKeys[i]) {
                R.policy = static_cast<exec::UBYTE>(i);
                set_gadget(R.w, R.policyGadget, {{gadtools::GTMX_Active, R.policy}});
                return;
            }
    }
}

}  // namespace

void ShowRestoreSettings() { ShowRestoreSettingsWindow(exec::FALSE); }
void ShowRestoreSettingsForWriter() { ShowRestoreSettingsWindow(exec::TRUE); }

// A window already open is only brought to the front and keeps its unsaved working values; the
// settings are read just for a new one. The flag is set before that test, so a Writer's call also
// claims a window the user had opened from the menu.
void ShowRestoreSettingsWindow(BOOL forWriter)
{
    // A menu call leaves a window that serves the Writer serving it: the
    // Writer still gets its answer when the window closes.
    if (forWriter)
        R.forWriter = true;
    else if (!R.w.window)
        R.forWriter = false;
    if (R.w.window) {
        bring_to_front(R.w);
        return;
    }
    take_settings();
    // If the window opened but its gadgets failed, close_and_answer also takes that window down.
    if (!OpenRestoreSettingsWindow() || !LayoutRestoreSettingsWindow()) {
        // The Writer must not wait for a window that never came.
        close_and_answer();
    }
}

BOOL OpenRestoreSettingsWindow()
{
    return open_family_window(R.w, kRestoreSettingsSpec, HandleRestoreSettingsEvent, RefreshRestoreSettingsWindow);
}

BOOL LayoutRestoreSettingsWindow()
{
    if (!R.w.window || !CreateRestoreSettingsGadgets())
        return exec::FALSE;
    // Done once the whole gadget list exists; after a failure in creating it nothing is attached.
    attach_gadgets(R.w);
    return exec::TRUE;
}

void HandleRestoreSettingsEvent(intuition::IntuiMessage* message)
{
    // Copied because the message may be reused as soon as it is replied to; everything below reads
    // m. The reply also comes before the window test, so the message goes back even when the
    // window is closed.
    const intuition::IntuiMessage m = *message;
    gadtools::GT_ReplyIMsg(message);
    if (!R.w.window)
        return;
    switch (m.Class) {
    // Radio buttons report on the press, with the chosen index in Code, and so are not handled
    // under IDCMP_GADGETUP.
    case intuition::IDCMP_GADGETDOWN:
        if (gadget_id(m) == kGadgetRestorePolicy)
            R.policy = static_cast<exec::UBYTE>(std::min<UWORD>(m.Code, core::kRestorePolicyCount - 1));
        break;
    case intuition::IDCMP_GADGETUP:
        switch (gadget_id(m)) {
        // The click has already changed the box, so its state is read back, whereas key_pressed
        // flips R.rebuild and then sets the box.
        case kGadgetRebuild: R.rebuild = gadget_value(R.w, R.rebuildBox, gadtools::GTCB_Checked) != 0; break;
        case kFamilyOk: ApplyRestoreSettings(); break;
        case kFamilyCancel: CancelRestoreSettings(); break;
        case gui::kSnapshotGadgetId: gui::SnapshotWindows(exec::TRUE); break;
        default: break;
        }
        break;
    case intuition::IDCMP_CLOSEWINDOW: CancelRestoreSettings(); break;
    case intuition::IDCMP_MENUPICK: gui::HandleMenuPick(m.Code); break;
    case intuition::IDCMP_REFRESHWINDOW: redraw_refresh(R.w, nullptr); break;
    case intuition::IDCMP_RAWKEY: key_pressed(shortcut_of(m.Code, m.Qualifier)); break;
    default: break;
    }
}

void RefreshRestoreSettingsWindow(intuition::IntuiMessage* message) { refresh_only(message, R.w, nullptr); }

void ApplyRestoreSettings()
{
    if (!R.w.window)
        return;
    // Both values are stored for the Writer too, and before close_and_answer, so they are in place
    // when g_sendContinue runs. The forWriter test below also has to precede it, as the close
    // clears the flag.
    core::Settings.restorePolicy = R.policy;
    core::Settings.rebuildDirectories = R.rebuild ? 1 : 0;
    // For the Writer the change holds for the rest of this restore; it is
    // not a change to save.
    if (!R.forWriter)
        core::SettingsChanged = true;
    close_and_answer();
}

void CancelRestoreSettings()
{
    // Without a window nothing is answered, so a second cancel, or the display closing while this
    // window is shut, sends the Writer nothing.
    if (R.w.window)
        close_and_answer();
}

// Drops the Writer's flag without answering, so a path that owes the Writer an answer must use
// close_and_answer. The policy and rebuild values stay in R until the next opening reads the
// settings again.
void CloseRestoreSettingsWindow()
{
    close_family_window(R.w, gui::Slot::RestoreSettings);
    R.policyGadget = R.rebuildBox = nullptr;
    R.forWriter = false;
}

void RememberRestoreSettingsWindowPos(BOOL on)
{
    if (R.w.window)
        gui::snapshot_window_box(R.w.window, gui::window_box(core::WindowBoxIndex::RestoreSettings), on, false);
}

void SyncRestoreSettingsWindow()
{
    if (!R.w.window)
        return;
    // Replaces edits not yet applied with the stored settings.
    take_settings();
    show_gadgets();
}

// An empty function is allowed: close_and_answer then closes the window and calls nothing.
void set_send_continue_to_writer(std::function<void()> send) { g_sendContinue = std::move(send); }

void WithdrawRestoreSettingsForWriter()
{
    // A window serving only the user stays open; one claimed by the Writer is closed with its
    // edits dropped, even if it was first opened from the menu.
    if (!R.forWriter)
        return;
    R.forWriter = false;
    CloseRestoreSettingsWindow();
}

intuition::Window* restore_settings_window() { return R.w.window; }
bool restore_settings_for_writer() { return R.forWriter; }
// Still gives the last working value after the window has closed, as does restore_working_rebuild.
exec::UBYTE restore_working_policy() { return R.policy; }
bool restore_working_rebuild() { return R.rebuild; }

void install_restore_settings_window()
{
    // The display's close answers a waiting Writer as Cancel does.
    gui::set_display_window(gui::DisplayWindow::RestoreSettings, CancelRestoreSettings,
                            RememberRestoreSettingsWindowPos);
}

}  // namespace settings
