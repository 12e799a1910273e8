// The backup settings window and its packer choice panel.
#include "settings/backup_settings_window.h"

#include <algorithm>
#include <cstring>
#include <deque>
#include <vector>

#include "core/message_catalog.h"
#include "core/settings_file.h"
#include "gui/drawing.h"
#include "gui/menus.h"
#include "gui/requester.h"
#include "gui/screen.h"
#include "gui/startup.h"
#include "platform/exec/lists.h"
#include "platform/gadtools/gadtools.h"
#include "platform/locale/format_string.h"
#include "settings/packer_choice.h"
#include "settings/window_family.h"

namespace settings {

namespace {

using intuition::Gadget;

constexpr LONG kMessageOutOfMemory = 23;
constexpr LONG kMessageXpkFailed = 25;
constexpr LONG kMessageButtonOk = 0;
constexpr LONG kMessageFrameCompression = 345;
constexpr LONG kMessageFrameDisk = 346;
constexpr LONG kMessageFrameMisc = 347;
constexpr LONG kMessageFrameHardlinks = 348;
constexpr LONG kMessageChoiceFirst = 349;  // 349..352
constexpr LONG kMessageChangeFirst = 353;  // 353..356
constexpr LONG kMessageEncryptionLabel = 357;
constexpr LONG kMessageAskName = 358;
constexpr LONG kMessageDosDiskCheck = 359;
constexpr LONG kMessageBackupDiskCheck = 360;
constexpr LONG kMessageArchiveFlags = 361;
constexpr LONG kMessageSaveLinkedDirs = 362;
constexpr LONG kMessageSaveLinkedFiles = 363;
constexpr LONG kMessageOk = 364;
constexpr LONG kMessageCancel = 365;
constexpr LONG kMessagePackers = 366;
constexpr LONG kMessageEfficiency = 370;
constexpr ULONG kRequesterLocal = 0x800000;
constexpr ULONG kRequesterOutOfMemory = 0x700001;

// The encryption entry offers the XPK layer's ciphers only; with one there
// is nothing to choose, and the list's label says so.
constexpr const char* kOneCipherLabel = "The only cipher";
constexpr const char* kCiphersLabel = "Available ciphers";
constexpr const char* kInvalidEntryText = "The method entry \"%s\" is not valid;\nthe first packer is chosen.";
constexpr const char* kMissingPackerText = "The packer \"%s\" is not installed;\nthe first packer is chosen.";

constexpr LONG kWidth = kBackupSettingsSpec.width;
constexpr LONG kDefaultEfficiency = 50;  // the XPK layer's mode for an entry without one
constexpr LONG kRowY[] = {38, 53, 68, 83};  // method rows 1..4
constexpr LONG kInfoX = 166;
constexpr LONG kInfoY = 14;
constexpr LONG kInfoHeight = 88;
// Offsets from kInfoY for the eight lines of DrawPackerInfo: long name, four lines of description,
// then mode, speeds and ratio. The step is 8 units, but 10 from 3 to 13 and from 37 to 47, which
// sets the three groups apart.
constexpr LONG kInfoLineY[] = {3, 13, 21, 29, 37, 47, 55, 63};

constexpr GroupFrame kFrames[] = {{6, 20, 620, 80, kMessageFrameCompression},
                                  {6, 116, 205, 40, kMessageFrameDisk},
                                  {217, 116, 205, 40, kMessageFrameMisc},
                                  {428, 116, -434, 40, kMessageFrameHardlinks}};

// The six option boxes in the order their keys are tested.
enum Box : std::size_t { AskName, ArchiveFlags, DosDiskCheck, BackupDiskCheck, LinkedDirs, LinkedFiles, BoxCount };
struct BoxSpec {
    UWORD id;
    LONG label;
    LONG x, y;
};
constexpr BoxSpec kBoxes[BoxCount] = {
    {kGadgetAskName, kMessageAskName, 388, 122},
    {kGadgetArchiveFlags, kMessageArchiveFlags, 388, 138},
    {kGadgetDosDiskCheck, kMessageDosDiskCheck, 177, 122},
    {kGadgetBackupDiskCheck, kMessageBackupDiskCheck, 177, 138},
    {kGadgetSaveLinkedDirs, kMessageSaveLinkedDirs, 592, 122},
    {kGadgetSaveLinkedFiles, kMessageSaveLinkedFiles, 592, 138},
};

// State of the packer choice, which takes over the settings window instead of opening its own.
// selected and efficiency follow the user; EndPackerSelection puts them into the method entry when
// the panel is left with OK.
struct Panel {
    bool shown = false;
    LONG entry = 0;       // 1..4
    bool ciphers = false; // the encryption entry
    std::vector<std::string> names;
    // PackerList links these nodes by address, and a deque leaves them in place while it grows at
    // the end. Each ln_Name points into a string of names, so names must not change while the
    // nodes are in use.
    std::deque<exec::Node> nodes;  // the list view's nodes over names, in PackerList
    LONG selected = 0;
    LONG efficiency = 0;
    bool modes = true;  // the selected packer has efficiencies
    Gadget* listView = nullptr;
    Gadget* slider = nullptr;
    UBYTE listKey = 0, efficiencyKey = 0, okKey = 0, cancelKey = 0;
};

// Working copy behind the window. take_settings fills it from core::Settings, gadgets and keys
// change it, and ApplyBackupSettings writes it back; closing the window in another way drops the
// changes.
struct BackupSettingsState {
    FamilyWindow w;
    UBYTE mode = 0;
    // Slot 0 is neither loaded nor written back. The method rows start at slot 1, so displays[i]
    // shows methods[i + 1].
    std::array<std::array<char, core::kXpkMethodSize>, core::kXpkMethodCount> methods{};
    std::array<bool, BoxCount> boxes{};
    Gadget* choice = nullptr;
    std::array<Gadget*, 4> displays{};
    std::array<Gadget*, 4> change{};
    std::array<Gadget*, BoxCount> boxGadgets{};
    std::array<UBYTE, core::kCompressionModeCount> choiceKeys{};
    std::array<UBYTE, 4> changeKeys{};
    std::array<UBYTE, BoxCount> boxKeys{};
    UBYTE okKey = 0, cancelKey = 0;
    // One longer than the number of modes, for the null pointer that ends a GadTools label array.
    std::array<const char*, core::kCompressionModeCount + 1> choiceLabels{};
    Panel panel;
};

BackupSettingsState B;
exec::List PackerList;  // the panel's list, as the list view shows it

// An entry that fills its array has no NUL, so the array's size bounds the length.
std::string entry_text(const std::array<char, core::kXpkMethodSize>& entry)
{
    return std::string(entry.data(), strnlen(entry.data(), entry.size()));
}

// Cuts text so that at least one NUL remains at the end; the fill removes the rest of a longer
// former entry.
void put_entry(std::array<char, core::kXpkMethodSize>& entry, const std::string& text)
{
    entry.fill('\0');
    std::memcpy(entry.data(), text.data(), std::min(text.size(), entry.size() - 1));
}

LONG sx(LONG n) { return gui::scale_x(B.w.scale, n); }
LONG sy(LONG n) { return gui::scale_y(B.w.scale, n); }

void say(ULONG kind, const std::string& text)
{
    gui::ShowRequester(kind, B.w.window, gui::kProgramTitle, text.c_str(), core::GetString(kMessageButtonOk));
}

void say_xpk_error(LONG code)
{
    const exec::IPTR args[] = {locale::number_arg(code)};
    say(kRequesterLocal, locale::FormatString(core::GetString(kMessageXpkFailed), args));
}

// Plain replacement of the first "%s", so a percent sign in name has no effect. templ must contain
// "%s": without it replace() throws.
std::string with_name(const char* templ, const std::string& name)
{
    std::string text = templ;
    text.replace(text.find("%s"), 2, name);
    return text;
}

// The encryption entry names a cipher of the XPK layer: an entry of a
// cipher that is not there (an old settings file's FEAL) shows and becomes
// the layer's own, which is what an encrypted backup would need anyway.
void settle_cipher_entry()
{
    // Without the XPK layer, or when the query fails or finds no ciphers, there is nothing to
    // compare with and the entry stays as stored.
    if (!gui::XpkAvailable)
        return;
    std::vector<std::string> ciphers;
    if (query_packers(true, ciphers) != 0 || ciphers.empty())
        return;
    auto& entry = B.methods[core::kEncryptionMethodIndex];
    const std::optional<PackerEntry> parsed = parse_packer_entry(entry_text(entry));
    if (parsed && std::find(ciphers.begin(), ciphers.end(), parsed->name) != ciphers.end())
        return;
    put_entry(entry, format_packer_entry(ciphers.front(), kEfficiencyMax));
}

// Replaces the working copy, including unsaved changes. ApplyBackupSettings is the counterpart, so
// a setting added here has to be added there as well.
void take_settings()
{
    const core::SettingsValues& s = core::Settings;
    B.mode = s.compressionMode;
    for (std::size_t i = 1; i < core::kXpkMethodCount; ++i)
        B.methods[i] = s.xpkMethods[i];
    B.boxes[AskName] = s.askNameAndPassword != 0;
    B.boxes[DosDiskCheck] = s.dosDiskCheck != 0;
    B.boxes[BackupDiskCheck] = s.backupDiskCheck != 0;
    B.boxes[ArchiveFlags] = s.setArchiveFlags != 0;
    // Stored inverted: 0 keeps hard links as links, and the box is ticked.
    B.boxes[LinkedDirs] = s.saveLinkedDirectories == 0;
    B.boxes[LinkedFiles] = s.saveLinkedFiles == 0;
    settle_cipher_entry();
}

// Drawn straight into the window, so it is repeated on refresh and when the settings page comes
// back. It does nothing while the packer panel occupies the same area.
void DrawBackupSettingsFrames()
{
    if (!B.w.window || B.panel.shown)
        return;
    draw_group_frames(B.w, kFrames, std::size(kFrames), kWidth);
    // The encryption row's label, right-aligned to end at x 448.
    graphics::RastPort* rp = B.w.rp;
    const char* label = core::GetString(kMessageEncryptionLabel);
    const LONG length = static_cast<LONG>(std::strlen(label));
    const LONG width = graphics::TextLength(rp, label, static_cast<ULONG>(length));
    graphics::TextFont* font = B.w.scale.font;
    const LONG top = inner_y(B.w, kRowY[3]);
    graphics::SetAPen(rp, gui::GuiPens.text);
    graphics::SetDrMd(rp, graphics::JAM1);
    // Centres the font in the 12-unit row, then goes down to the baseline, where Text starts. With
    // a row of 12 pixels, a font 8 high and a baseline of 6, the offset is (12 - 8) / 2 + 6 = 8.
    graphics::Move(rp, inner_x(B.w, 448) - width, top + (sy(12) - font->tf_YSize) / 2 + font->tf_Baseline);
    graphics::Text(rp, label, static_cast<ULONG>(length));
}

void draw_panel_box()
{
    gui::DrawBevelBox(B.w.rp, inner_x(B.w, kInfoX), inner_y(B.w, kInfoY), sx(kWidth - 172), sy(kInfoHeight),
                      exec::FALSE);
}

void draw_window()
{
    if (B.panel.shown) {
        draw_panel_box();
        DrawPackerInfo();
    } else {
        DrawBackupSettingsFrames();
    }
}

void show_boxes()
{
    for (std::size_t i = 0; i < BoxCount; ++i)
        set_gadget(B.w, B.boxGadgets[i], {{gadtools::GTCB_Checked, B.boxes[i] ? 1u : 0u}});
}

// Without XPK the first choice is shown as active while B.mode keeps the stored value, so OK does
// not change the user's mode.
void show_compression()
{
    set_gadget(B.w, B.choice, {{gadtools::GTMX_Active, gui::XpkAvailable ? B.mode : 0u}});
}

void show_methods()
{
    for (std::size_t i = 0; i < B.displays.size(); ++i)
        set_gadget(B.w, B.displays[i],
                   {{gadtools::GTTX_Text, reinterpret_cast<exec::IPTR>(B.methods[i + 1].data())}});
}

// Makes the settings page from the working copy, which has to be loaded before. Shortcut keys are
// taken from the same labels that are shown. LayoutBackupSettingsWindow attaches the gadgets
// afterwards.
BOOL CreateBackupSettingsGadgets()
{
    FamilyWindow& w = B.w;
    begin_gadgets(w);
    const bool xpk = gui::XpkAvailable;
    const exec::IPTR off = xpk ? 0u : 1u;
    for (std::size_t i = 0; i < core::kCompressionModeCount; ++i) {
        B.choiceLabels[i] = core::GetString(kMessageChoiceFirst + static_cast<LONG>(i));
        B.choiceKeys[i] = gui::GetShortcutKey(B.choiceLabels[i]);
    }
    B.choiceLabels[core::kCompressionModeCount] = nullptr;
    // Each choice stands 15 units below the last, so that choices 1 to 3
    // sit beside their method rows.
    const LONG itemHeight = sy(9);
    // The spacing is what remains of the scaled 15-unit step after the item's height, unscaled 15
    // - 9 = 6. The choices therefore start at 25, 40, 55 and 70, and the last three stand beside
    // the rows at 38, 53 and 68.
    B.choice = make_gadget(w, gadtools::MX_KIND, 431, 25, 17, 9, kGadgetCompression, nullptr, gadtools::PLACETEXT_LEFT,
                           {{gadtools::GTMX_Labels, reinterpret_cast<exec::IPTR>(B.choiceLabels.data())},
                            {gadtools::GTMX_Active, xpk ? B.mode : 0u},
                            {gadtools::GTMX_Scaled, 1},
                            {gadtools::GTMX_Spacing, static_cast<exec::IPTR>(sy(15) - itemHeight)},
                            {gadtools::GA_Disabled, off}});
    for (std::size_t i = 0; i < 4; ++i) {
        B.displays[i] = make_gadget(w, gadtools::TEXT_KIND, 456, kRowY[i], 85, 12, 0, nullptr, 0,
                                    {{gadtools::GTTX_Text, reinterpret_cast<exec::IPTR>(B.methods[i + 1].data())},
                                     {gadtools::GTTX_CopyText, 1},
                                     {gadtools::GTTX_Border, 1},
                                     {gadtools::GA_Disabled, off}});
        const char* label = core::GetString(kMessageChangeFirst + static_cast<LONG>(i));
        B.changeKeys[i] = gui::GetShortcutKey(label);
        // The ids run on from kGadgetChangeFirst, and settings_event turns them back into a method
        // index: the third button, i = 2, opens entry 3.
        B.change[i] = make_gadget(w, gadtools::BUTTON_KIND, 546, kRowY[i], 70, 12,
                                  static_cast<UWORD>(kGadgetChangeFirst + i), label, gadtools::PLACETEXT_IN,
                                  {{gadtools::GA_Disabled, off}});
    }
    for (std::size_t i = 0; i < BoxCount; ++i) {
        const BoxSpec& box = kBoxes[i];
        const char* label = core::GetString(box.label);
        B.boxKeys[i] = gui::GetShortcutKey(label);
        B.boxGadgets[i] = make_gadget(w, gadtools::CHECKBOX_KIND, box.x, box.y, 26, 11, box.id, label,
                                      gadtools::PLACETEXT_LEFT,
                                      {{gadtools::GTCB_Checked, B.boxes[i] ? 1u : 0u}, {gadtools::GTCB_Scaled, 1}});
    }
    const char* ok = core::GetString(kMessageOk);
    const char* cancel = core::GetString(kMessageCancel);
    B.okKey = gui::GetShortcutKey(ok);
    B.cancelKey = gui::GetShortcutKey(cancel);
    if (!make_ok_cancel(w, kWidth, 165, ok, cancel))
        return exec::FALSE;
    DrawBackupSettingsFrames();
    return exec::TRUE;
}

// The packer list of the panel, in the list view's form.
void free_packer_list()
{
    // Emptied first so that the list keeps no links to destroyed nodes; the nodes go before the
    // names they point at. No list view may still be using PackerList.
    exec::NewList(&PackerList);
    B.panel.nodes.clear();
    B.panel.names.clear();
}

// Has to run again whenever names changes, because the nodes point into its strings.
void build_list_nodes()
{
    exec::NewList(&PackerList);
    B.panel.nodes.clear();
    for (std::string& name : B.panel.names) {
        exec::Node& node = B.panel.nodes.emplace_back();
        node.ln_Name = name.data();
        exec::AddTail(&PackerList, &node);
    }
}

void show_panel_choice()
{
    set_gadget(B.w, B.panel.listView,
               {{gadtools::GTLV_Selected, static_cast<exec::IPTR>(B.panel.selected)},
                {gadtools::GTLV_MakeVisible, static_cast<exec::IPTR>(B.panel.selected)}});
    set_gadget(B.w, B.panel.slider,
               {{gadtools::GTSL_Level, static_cast<exec::IPTR>(B.panel.efficiency)},
                {gadtools::GA_Disabled, B.panel.modes ? 0u : 1u}});
}

// The window goes, and unsaved changes with it. It is closed before the message, which is
// therefore shown over the main window.
void close_window_after_failure()
{
    CloseBackupSettingsWindow();
    gui::ShowRequester(kRequesterOutOfMemory, gui::MainWindow, gui::kProgramTitle,
                       core::GetString(kMessageOutOfMemory), core::GetString(kMessageButtonOk));
}

// For the keyboard, where the gadget has to be told its new state. After a click settings_event
// reads the state from the gadget instead.
void toggle_box(std::size_t i)
{
    B.boxes[i] = !B.boxes[i];
    set_gadget(B.w, B.boxGadgets[i], {{gadtools::GTCB_Checked, B.boxes[i] ? 1u : 0u}});
}

void set_mode(LONG mode)
{
    if (!gui::XpkAvailable || mode < 0 || mode >= core::kCompressionModeCount)
        return;
    B.mode = static_cast<UBYTE>(mode);
    show_compression();
}

// The first match wins: OK, Cancel, the boxes in Box order, then row by row the choice's key
// before the Change button's. This order decides when two labels share a letter.
void key_in_settings(UBYTE key)
{
    if (key == B.okKey) {
        ApplyBackupSettings();
        return;
    }
    if (key == B.cancelKey) {
        CloseBackupSettingsWindow();
        return;
    }
    for (std::size_t i = 0; i < BoxCount; ++i)
        if (key == B.boxKeys[i]) {
            toggle_box(i);
            return;
        }
    if (!gui::XpkAvailable)
        return;
    for (std::size_t row = 0; row < core::kCompressionModeCount; ++row) {
        if (key == B.choiceKeys[row]) {
            set_mode(static_cast<LONG>(row));
            return;
        }
        // changeKeys has 4 elements while row counts the compression modes, hence the bound. Row 0
        // opens method entry 1.
        if (row < B.changeKeys.size() && key == B.changeKeys[row]) {
            ShowPackerSelection(static_cast<LONG>(row) + 1);
            return;
        }
    }
}

// Stops at both ends instead of wrapping: with 3 packers, a step on from 2 asks for 3 and stays at
// 2. names must not be empty, or the upper bound would be -1; ShowPackerSelection does not show
// the panel without packers.
void select_packer(LONG index)
{
    Panel& p = B.panel;
    p.selected = std::clamp<LONG>(index, 0, static_cast<LONG>(p.names.size()) - 1);
    show_panel_choice();
    DrawPackerInfo();
}

void set_efficiency(LONG efficiency)
{
    B.panel.efficiency = std::clamp<LONG>(efficiency, 0, kEfficiencyMax);
    show_panel_choice();
    DrawPackerInfo();
}

// back is set while Shift is held and makes both keys step down. The efficiency key is ignored for
// a packer without efficiencies, whose slider is disabled.
void key_in_panel(UBYTE key, bool back)
{
    Panel& p = B.panel;
    if (key == p.okKey)
        EndPackerSelection(exec::TRUE);
    else if (key == p.cancelKey)
        EndPackerSelection(exec::FALSE);
    else if (key == p.listKey)
        select_packer(p.selected + (back ? -1 : 1));
    else if (key == p.efficiencyKey && p.modes)
        set_efficiency(p.efficiency + (back ? -1 : 1));
}

// OK and Cancel have the same ids on both pages; here they end the panel and leave the window
// open.
void panel_event(const intuition::IntuiMessage& m)
{
    switch (m.Class) {
    case intuition::IDCMP_GADGETUP:
        switch (gadget_id(m)) {
        case kGadgetPackerList: select_packer(static_cast<LONG>(m.Code)); break;
        case kGadgetEfficiency: set_efficiency(static_cast<LONG>(m.Code)); break;
        case kFamilyOk: EndPackerSelection(exec::TRUE); break;
        case kFamilyCancel: EndPackerSelection(exec::FALSE); break;
        case gui::kSnapshotGadgetId: gui::SnapshotWindows(exec::TRUE); break;
        default: break;
        }
        break;
    case intuition::IDCMP_MOUSEMOVE:
        // The slider sends its level while it is dragged, so the packer's figures follow the knob
        // before it is let go.
        if (gadget_id(m) == kGadgetEfficiency)
            set_efficiency(static_cast<LONG>(m.Code));
        break;
    case intuition::IDCMP_RAWKEY: key_in_panel(shortcut_of(m.Code, m.Qualifier), shift_held(m.Qualifier)); break;
    default: break;
    }
}

void settings_event(const intuition::IntuiMessage& m)
{
    switch (m.Class) {
    case intuition::IDCMP_GADGETDOWN:
        if (gadget_id(m) == kGadgetCompression)
            set_mode(static_cast<LONG>(m.Code));
        break;
    case intuition::IDCMP_GADGETUP: {
        const UWORD id = gadget_id(m);
        if (id >= kGadgetChangeFirst && id < kGadgetChangeFirst + 4) {
            if (gui::XpkAvailable)
                ShowPackerSelection(id - kGadgetChangeFirst + 1);
            return;
        }
        for (std::size_t i = 0; i < BoxCount; ++i)
            if (id == kBoxes[i].id) {
                // GadTools has already switched the box, so its state is read back and not toggled
                // a second time.
                B.boxes[i] = gadget_value(B.w, B.boxGadgets[i], gadtools::GTCB_Checked) != 0;
                return;
            }
        if (id == kFamilyOk)
            ApplyBackupSettings();
        else if (id == kFamilyCancel)
            CloseBackupSettingsWindow();
        else if (id == gui::kSnapshotGadgetId)
            gui::SnapshotWindows(exec::TRUE);
        break;
    }
    case intuition::IDCMP_RAWKEY: key_in_settings(shortcut_of(m.Code, m.Qualifier)); break;
    default: break;
    }
}

}  // namespace

// An open window is brought forward with its unsaved changes. Otherwise the settings are loaded
// and the panel is reset before the layout, which builds the gadgets from them. If opening or
// layout fails, CloseBackupSettingsWindow clears up.
void ShowBackupSettings()
{
    if (B.w.window) {
        bring_to_front(B.w);
        return;
    }
    take_settings();
    free_packer_list();
    B.panel = Panel{};
    if (!OpenBackupSettingsWindow() || !LayoutBackupSettingsWindow())
        CloseBackupSettingsWindow();
}

BOOL OpenBackupSettingsWindow()
{
    return open_family_window(B.w, kBackupSettingsSpec, HandleBackupSettingsEvent, RefreshBackupSettingsWindow);
}

// Used on opening and again when the packer panel ends, so the page is built from the working copy
// and unsaved changes survive the panel.
BOOL LayoutBackupSettingsWindow()
{
    if (!B.w.window)
        return exec::FALSE;
    if (!CreateBackupSettingsGadgets())
        return exec::FALSE;
    attach_gadgets(B.w);
    return exec::TRUE;
}

void HandleBackupSettingsEvent(intuition::IntuiMessage* message)
{
    // Copied and replied to before it is handled: a handler may close the window, and a message
    // must not be read after its reply.
    const intuition::IntuiMessage m = *message;
    gadtools::GT_ReplyIMsg(message);
    if (!B.w.window)
        return;
    switch (m.Class) {
    case intuition::IDCMP_CLOSEWINDOW: CloseBackupSettingsWindow(); return;
    case intuition::IDCMP_MENUPICK: gui::HandleMenuPick(m.Code); return;
    case intuition::IDCMP_REFRESHWINDOW: redraw_refresh(B.w, draw_window); return;
    default: break;
    }
    if (B.panel.shown)
        panel_event(m);
    else
        settings_event(m);
}

void RefreshBackupSettingsWindow(intuition::IntuiMessage* message) { refresh_only(message, B.w, draw_window); }

// Counterpart of take_settings, with the two hard link boxes inverted again: a ticked box is
// stored as 0. Nothing is compared, so SettingsChanged is set even when the values are as before.
void ApplyBackupSettings()
{
    if (!B.w.window)
        return;
    core::SettingsValues& s = core::Settings;
    s.compressionMode = B.mode;
    for (std::size_t i = 1; i < core::kXpkMethodCount; ++i)
        s.xpkMethods[i] = B.methods[i];
    s.askNameAndPassword = B.boxes[AskName] ? 1 : 0;
    s.dosDiskCheck = B.boxes[DosDiskCheck] ? 1 : 0;
    s.backupDiskCheck = B.boxes[BackupDiskCheck] ? 1 : 0;
    s.setArchiveFlags = B.boxes[ArchiveFlags] ? 1 : 0;
    s.saveLinkedDirectories = B.boxes[LinkedDirs] ? 0 : 1;
    s.saveLinkedFiles = B.boxes[LinkedFiles] ? 0 : 1;
    core::SettingsChanged = true;
    CloseBackupSettingsWindow();
}

// Saves nothing. The window goes before the packer list, because an open list view still uses
// PackerList's nodes. With its gadget pointers cleared, backup_method_shown returns an empty text.
void CloseBackupSettingsWindow()
{
    close_family_window(B.w, gui::Slot::BackupSettings);
    free_packer_list();
    B.panel.shown = false;
    B.panel.listView = B.panel.slider = nullptr;
    B.choice = nullptr;
    B.displays = {};
    B.change = {};
    B.boxGadgets = {};
}

void RememberBackupSettingsWindowPos(BOOL on)
{
    if (B.w.window)
        gui::snapshot_window_box(B.w.window, gui::window_box(core::WindowBoxIndex::BackupSettings), on, false);
}

// Loads core::Settings into an open window and drops its unsaved changes. While the packer panel
// is shown just the working copy is loaded; the settings page is built from it when the panel
// ends.
void SyncBackupSettingsWindow()
{
    if (!B.w.window)
        return;
    take_settings();
    if (B.panel.shown)
        return;
    show_compression();
    show_methods();
    show_boxes();
}

// Turns the settings window into the choice for one method entry. The packers are fetched into a
// local list first, so an error or an empty result leaves the settings page as it was. The entry
// then sets the starting point, and the panel's gadgets replace the page's.
void ShowPackerSelection(LONG entry)
{
    if (!B.w.window || B.panel.shown || entry < 1 || entry > 4)
        return;
    Panel& p = B.panel;
    const bool ciphers = entry == static_cast<LONG>(core::kEncryptionMethodIndex);
    std::vector<std::string> names;
    if (const LONG error = query_packers(ciphers, names); error != 0) {
        say_xpk_error(error);
        return;
    }
    if (names.empty()) {
        say_xpk_error(xpk::XPKERR_MISSINGLIB);
        return;
    }
    p.names = std::move(names);
    build_list_nodes();
    // From here a further call returns at its first test, even while one of the messages below is
    // up.
    p.shown = true;
    p.entry = entry;
    p.ciphers = ciphers;

    // The entry is checked before it is read: one that is no method entry,
    // or names a packer that is not there, starts at the first packer.
    const std::string text = entry_text(B.methods[static_cast<std::size_t>(entry)]);
    const std::optional<PackerEntry> parsed = parse_packer_entry(text);
    p.selected = 0;
    if (parsed) {
        const auto found = std::find(p.names.begin(), p.names.end(), parsed->name);
        if (found != p.names.end())
            p.selected = static_cast<LONG>(found - p.names.begin());
        else
            say(kRequesterLocal, with_name(kMissingPackerText, parsed->name));
    } else {
        say(kRequesterLocal, with_name(kInvalidEntryText, text));
    }
    // A readable entry keeps its efficiency even if its packer is missing; one without an
    // efficiency, or an unreadable one, starts at 50.
    p.efficiency = parsed && parsed->efficiency >= 0 ? parsed->efficiency : kDefaultEfficiency;
    PackerInfo info;
    if (query_packer_info(p.names[static_cast<std::size_t>(p.selected)], p.efficiency, info) == 0)
        p.modes = info.modes;

    if (!B.w.window)
        return;  // closed while the message was up
    // The settings page's gadgets leave the window before the new set is begun. After a failure
    // neither page is complete, so the window closes.
    detach_gadgets(B.w);
    if (!CreatePackerSelectGadgets()) {
        close_window_after_failure();
        return;
    }
    attach_gadgets(B.w);
    DrawPackerInfo();
}

BOOL CreatePackerSelectGadgets()
{
    FamilyWindow& w = B.w;
    Panel& p = B.panel;
    begin_gadgets(w);
    const char* listLabel = p.ciphers ? (p.names.size() == 1 ? kOneCipherLabel : kCiphersLabel)
                                      : core::GetString(kMessagePackers);
    const char* efficiency = core::GetString(kMessageEfficiency);
    p.listKey = gui::GetShortcutKey(core::GetString(kMessagePackers));
    p.efficiencyKey = gui::GetShortcutKey(efficiency);
    // The view works on PackerList itself, not on a copy, so the list must stay unchanged until
    // the gadget is detached.
    p.listView = make_gadget(w, gadtools::LISTVIEW_KIND, 6, 14, 150, 115, kGadgetPackerList, listLabel,
                             gadtools::PLACETEXT_ABOVE,
                             {{gadtools::GTLV_Labels, reinterpret_cast<exec::IPTR>(&PackerList)},
                              {gadtools::GTLV_ShowSelected, 0},
                              {gadtools::GTLV_Selected, static_cast<exec::IPTR>(p.selected)},
                              {gadtools::GTLV_MakeVisible, static_cast<exec::IPTR>(p.selected)}});
    // The level format gives 3 digits and a blank, the 4 characters of GTSL_MaxLevelLen.
    // GA_RelVerify adds a message when the knob is released.
    p.slider = make_gadget(w, gadtools::SLIDER_KIND, 220, 117, kWidth - 226, 12, kGadgetEfficiency, efficiency,
                           gadtools::PLACETEXT_ABOVE,
                           {{gadtools::PGA_Freedom, gadtools::LORIENT_HORIZ},
                            {gadtools::GTSL_Min, 0},
                            {gadtools::GTSL_Max, static_cast<exec::IPTR>(kEfficiencyMax)},
                            {gadtools::GTSL_Level, static_cast<exec::IPTR>(p.efficiency)},
                            {gadtools::GTSL_LevelFormat, reinterpret_cast<exec::IPTR>("%3ld ")},
                            {gadtools::GTSL_MaxLevelLen, 4},
                            {gadtools::GTSL_LevelPlace, gadtools::PLACETEXT_LEFT},
                            {gadtools::GA_RelVerify, 1},
                            {gadtools::GA_Disabled, p.modes ? 0u : 1u}});
    const char* ok = core::GetString(kMessageOk);
    const char* cancel = core::GetString(kMessageCancel);
    p.okKey = gui::GetShortcutKey(ok);
    p.cancelKey = gui::GetShortcutKey(cancel);
    if (!make_ok_cancel(w, kWidth, 165, ok, cancel))
        return exec::FALSE;
    draw_panel_box();
    return exec::TRUE;
}

// Queries the selected packer at the present efficiency and draws the answer over the former text.
// JAM2 paints the background behind the letters and a rectangle clears the rest of each line, so
// the box need not be emptied first. On an error the old text stays.
void DrawPackerInfo()
{
    Panel& p = B.panel;
    if (!B.w.window || !p.shown || p.names.empty())
        return;
    PackerInfo info;
    if (const LONG error = query_packer_info(p.names[static_cast<std::size_t>(p.selected)], p.efficiency, info);
        error != 0) {
        say_xpk_error(error);
        return;
    }
    if (p.modes != info.modes) {
        p.modes = info.modes;
        show_panel_choice();
    }
    graphics::RastPort* rp = B.w.rp;
    graphics::TextFont* font = B.w.scale.font;
    const LONG left = inner_x(B.w, kInfoX + 6);
    const LONG right = inner_x(B.w, kWidth - 6 - 6) - 1;  // the box ends 6 units before the inner width
    // Both end pixels count, hence the 1. Unscaled, the text runs from 172 to kWidth - 13, which
    // leaves kWidth - 184 pixels.
    const LONG room = right - left + 1;
    const auto measure = [rp](std::string_view text) {
        return graphics::TextLength(rp, text.data(), static_cast<ULONG>(text.size()));
    };
    const std::array<std::string, kDescriptionLines> description = wrap_description(info.description, room, measure);
    const std::string* lines[] = {&info.longName, &description[0], &description[1], &description[2],
                                  &description[3], &info.mode,      &info.speeds,    &info.ratio};
    graphics::SetDrMd(rp, graphics::JAM2);
    graphics::SetBPen(rp, gui::GuiPens.background);
    for (std::size_t i = 0; i < std::size(lines); ++i) {
        std::string text = *lines[i];
        while (!text.empty() && measure(text) > room)
            text.pop_back();
        const LONG top = inner_y(B.w, kInfoY + kInfoLineY[i]);
        const LONG width = measure(text);
        graphics::SetAPen(rp, i < 5 ? gui::GuiPens.highlightText : gui::GuiPens.text);
        graphics::Move(rp, left, top + font->tf_Baseline);
        graphics::Text(rp, text.c_str(), static_cast<ULONG>(text.size()));
        // The text ends at left + width - 1. With left 172, right 400 and a width of 229 it fills
        // the line to pixel 400; clearing would start at 401, beyond right, so it is skipped.
        if (left + width <= right) {
            graphics::SetAPen(rp, gui::GuiPens.background);
            graphics::RectFill(rp, left + width, top, right, top + font->tf_YSize - 1);
        }
    }
}

void EndPackerSelection(BOOL ok)
{
    Panel& p = B.panel;
    if (!B.w.window || !p.shown)
        return;
    // Cleared before the layout below, because DrawBackupSettingsFrames draws nothing while the
    // panel counts as shown.
    p.shown = false;
    if (ok && !p.names.empty())
        put_entry(B.methods[static_cast<std::size_t>(p.entry)],
                  format_packer_entry(p.names[static_cast<std::size_t>(p.selected)], p.efficiency));
    // Detached before the list is freed, because the list view reads PackerList. The layout then
    // builds the settings page anew, and its row shows the new method.
    detach_gadgets(B.w);
    free_packer_list();
    p.listView = p.slider = nullptr;
    if (!LayoutBackupSettingsWindow())
        close_window_after_failure();
}

intuition::Window* backup_settings_window() { return B.w.window; }
bool packer_panel_shown() { return B.panel.shown; }

// Describes the working copy, not core::Settings: unsaved changes are included, and after closing
// the last values remain. The two link fields tell whether the box is ticked, the inverse of the
// stored setting.
BackupWorkingValues backup_working_values()
{
    BackupWorkingValues v{};
    v.compressionMode = B.mode;
    for (std::size_t i = 0; i < core::kXpkMethodCount; ++i)
        v.methods[i] = entry_text(B.methods[i]);
    v.askName = B.boxes[AskName];
    v.dosDiskCheck = B.boxes[DosDiskCheck];
    v.backupDiskCheck = B.boxes[BackupDiskCheck];
    v.archiveFlags = B.boxes[ArchiveFlags];
    v.linkedDirsTicked = B.boxes[LinkedDirs];
    v.linkedFilesTicked = B.boxes[LinkedFiles];
    return v;
}

std::string backup_method_shown(LONG entry)
{
    if (entry < 1 || entry > 4 || !B.displays[static_cast<std::size_t>(entry - 1)])
        return {};
    const exec::IPTR text = gadget_value(B.w, B.displays[static_cast<std::size_t>(entry - 1)], gadtools::GTTX_Text);
    return text ? reinterpret_cast<const char*>(text) : "";
}

// Selection and efficiency outlast the panel; the packer's name does not, because names is emptied
// when the panel ends.
LONG packer_panel_selected() { return B.panel.selected; }
LONG packer_panel_efficiency() { return B.panel.efficiency; }
std::string packer_panel_packer()
{
    return B.panel.names.empty() ? std::string() : B.panel.names[static_cast<std::size_t>(B.panel.selected)];
}

void install_backup_settings_window()
{
    gui::set_display_window(gui::DisplayWindow::BackupSettings, CloseBackupSettingsWindow,
                            RememberBackupSettingsWindowPos);
}

}  // namespace settings
