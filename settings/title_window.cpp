// The backup title and password window.
#include "settings/title_window.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <string>
#include <vector>

#include "core/message_catalog.h"
#include "core/settings_values.h"
#include "engine/run_state.h"
#include "gui/drawing.h"
#include "gui/main_loop.h"
#include "gui/menus.h"
#include "gui/requester.h"
#include "gui/screen.h"
#include "gui/startup.h"
#include "platform/gadtools/gadtools.h"
#include "platform/keymap/keymap.h"
#include "selection/selection_totals.h"
#include "windows/run_control.h"

namespace settings {

namespace {

using intuition::Gadget;

constexpr LONG kMessageOutOfMemory = 23;
constexpr LONG kMessagePassword = 431;
constexpr LONG kMessageDecryptionPassword = 432;
constexpr LONG kMessageTitle = 433;
constexpr LONG kMessageOk = 434;
constexpr LONG kMessageCancel = 435;
constexpr LONG kMessageBackupWindowTitle = 436;
constexpr LONG kMessageTitleFrame = 770;
constexpr LONG kMessageEncryptionFrame = 771;
constexpr LONG kMessageDecryptionFrame = 772;
constexpr LONG kMessageDecryptionWindowTitle = 773;
constexpr LONG kMessageUsePassword = 774;
constexpr LONG kMessageEncrypt = 775;
constexpr LONG kMessageRepeat = 797;
constexpr LONG kMessageMismatch = 798;
constexpr LONG kMessageButtonOk = 0;
constexpr ULONG kRequesterLocal = 0x800000;
constexpr ULONG kRequesterOutOfMemory = 0x700001;

// Use password is on and the password is empty or blanks only: a backup the
// user wanted protected would go out without protection.
constexpr const char* kEmptyPasswordText =
    "Please enter a password,\nor switch off \"Use password\".";

// Inner sizes in design units. sx and sy turn them into pixels for the chosen font, and
// OpenTitleWindow then adds the screen's borders.
constexpr LONG kDesignWidth = 400;
constexpr LONG kBackupHeight = 144;
constexpr LONG kDecryptionHeight = 80;

// A bevelled box in design units, counted from the inside of the window border. The caption is a
// catalog number, and its text is drawn above the box's top edge.
struct Frame {
    LONG x, y, w, h;
    LONG caption;
};
constexpr Frame kBackupFrames[] = {{6, 15, 388, 22, kMessageTitleFrame}, {6, 53, 388, 55, kMessageEncryptionFrame}};
constexpr Frame kDecryptionFrames[] = {{6, 20, 388, 22, kMessageDecryptionFrame}};

// Shortcut characters taken from the gadget labels. Zero means no key: key_pressed drops a zero
// key before it compares, so an unset entry cannot match.
struct Keys {
    exec::UBYTE ok = 0, cancel = 0, password = 0, title = 0, use = 0, encrypt = 0, repeat = 0;
};

// Everything that belongs to the open window. CloseTitleWindow puts it back to these defaults
// except for the form, so a null window means closed and no gadget pointer outlives its gadget.
struct TitleWindowState {
    intuition::Window* window = nullptr;
    graphics::RastPort* rp = nullptr;
    APTR visualInfo = nullptr;
    Gadget* gadgets = nullptr;
    // The end of the gadget chain, to which make links the next gadget.
    Gadget* previous = nullptr;
    gui::DesignScale scale;
    graphics::TextAttr textAttr{};
    TitleForm form = TitleForm::Backup;
    bool usePassword = false;
    bool encrypt = false;
    // What was really typed into the password and the repeat field.
    std::array<std::array<char, kKeptPasswordSize>, 2> kept{};
    // The fields' own edit buffers, in which the system edits the dots.
    std::array<std::array<char, kPasswordEditSize>, 2> edit{};
    // The string gadgets hold the addresses of these hooks, so they must stay in place for as long
    // as the gadgets exist.
    std::array<graphics::Hook, 2> hooks{};
    Gadget* title = nullptr;
    Gadget* use = nullptr;
    Gadget* encryptBox = nullptr;
    std::array<Gadget*, 2> passwords{};  // the password field, the repeat field
    Gadget* ok = nullptr;
    Gadget* cancel = nullptr;
    Keys keys;
    // The field the next activation of the window goes to, when a message
    // of ours (which took the activation away) asked for one.
    Gadget* focusAfterMessage = nullptr;
    exec::WORD zoom[4] = {0, 0, 0, 0};
    // The window is opened with a pointer to these characters, so the string must not change or go
    // while it is open.
    std::string windowTitle;
};

TitleWindowState T;

// Writing through a volatile pointer keeps the compiler from dropping the writes as useless when
// the memory is not read again.
void wipe(char* text, std::size_t size)
{
    volatile char* p = text;
    for (std::size_t i = 0; i < size; ++i)
        p[i] = 0;
}

template <std::size_t N>
void wipe(std::array<char, N>& text)
{
    wipe(text.data(), N);
}

void wipe_kept()
{
    for (auto& kept : T.kept)
        wipe(kept);
}

bool backup_form() { return T.form == TitleForm::Backup; }
bool floppy_medium() { return core::Settings.medium == 0; }

LONG sx(LONG n) { return gui::scale_x(T.scale, n); }
LONG sy(LONG n) { return gui::scale_y(T.scale, n); }

// Places a gadget given in design units and links it to the chain. The underscore tag and the
// closing TAG_DONE are added here, so callers must leave them out. The result is null if the
// context or the gadget could not be made.
Gadget* make(ULONG kind, LONG x, LONG y, LONG w, LONG h, UWORD id, const char* label, ULONG flags,
             std::vector<exec::TagItem> tags)
{
    if (!T.previous)
        return nullptr;
    gadtools::NewGadget ng;
    ng.ng_LeftEdge = static_cast<exec::WORD>(T.window->BorderLeft + sx(x));
    ng.ng_TopEdge = static_cast<exec::WORD>(T.window->BorderTop + sy(y));
    ng.ng_Width = static_cast<exec::WORD>(sx(w));
    ng.ng_Height = static_cast<exec::WORD>(sy(h));
    ng.ng_GadgetText = label;
    ng.ng_TextAttr = &T.textAttr;
    ng.ng_GadgetID = id;
    ng.ng_Flags = flags;
    ng.ng_VisualInfo = T.visualInfo;
    tags.push_back({gadtools::GT_Underscore, '_'});
    tags.push_back({exec::TAG_DONE, 0});
    Gadget* made = gadtools::CreateGadgetA(kind, T.previous, &ng, tags.data());
    // After a failure the chain still ends at the last good gadget, so later calls can go on.
    // CreateTitleWindowGadgets checks for the missing one afterwards.
    if (made)
        T.previous = made;
    return made;
}

// Does nothing for a null gadget or a closed window, so callers need no check. The list is ended
// here with TAG_DONE.
void set_attrs(Gadget* gadget, std::initializer_list<exec::TagItem> tags)
{
    if (!gadget || !T.window)
        return;
    std::vector<exec::TagItem> list(tags);
    list.push_back({exec::TAG_DONE, 0});
    gadtools::GT_SetGadgetAttrsA(gadget, T.window, nullptr, list.data());
}

// GadTools writes the state through the pointer in the tag, so the variable must be as wide as an
// IPTR. If nothing is written, the box counts as unchecked.
bool checked(Gadget* gadget)
{
    exec::IPTR on = 0;
    gadtools::GT_GetGadgetAttrs(gadget, T.window, nullptr,
                                exec::TagItem{gadtools::GTCB_Checked, reinterpret_cast<exec::IPTR>(&on)});
    return on != 0;
}

// Returns a copy, which stays valid after the gadget and its buffer are freed.
std::string text_of(Gadget* gadget)
{
    exec::IPTR text = 0;
    gadtools::GT_GetGadgetAttrs(gadget, T.window, nullptr,
                                exec::TagItem{gadtools::GTST_String, reinterpret_cast<exec::IPTR>(&text)});
    return text ? reinterpret_cast<const char*>(text) : "";
}

void activate(Gadget* gadget)
{
    if (gadget && T.window)
        intuition::ActivateGadget(gadget, T.window, nullptr);
}

// Empties a password field and what it kept.
void empty_password_fields()
{
    // The kept text and the visible dots must be emptied together, as PasswordEditHook compares
    // their lengths. With three dots left and nothing kept, the next character would arrive at
    // position 4 while the hook expects 1, and would be refused.
    for (std::size_t i = 0; i < T.passwords.size(); ++i) {
        wipe(T.kept[i]);
        set_attrs(T.passwords[i], {{gadtools::GTST_String, reinterpret_cast<exec::IPTR>("")}});
    }
}

// The box can be changed only with a password in use and a medium other than floppy. With a
// password on floppy it is ticked but disabled, and without a password it is unticked whatever
// T.encrypt holds.
void show_encrypt_box()
{
    set_attrs(T.encryptBox, {{gadtools::GA_Disabled, T.usePassword && !floppy_medium() ? 0u : 1u},
                             {gadtools::GTCB_Checked, T.usePassword && T.encrypt ? 1u : 0u}});
}

void use_password_changed(bool on)
{
    T.usePassword = on;
    // A floppy set with a password is always encrypted.
    if (floppy_medium())
        T.encrypt = true;
    show_encrypt_box();
    for (Gadget* field : T.passwords)
        set_attrs(field, {{gadtools::GA_Disabled, on ? 0u : 1u}});
    // Emptied in both directions: switching off leaves no typed password behind, and switching on
    // starts with blank fields.
    empty_password_fields();
}

void encrypt_changed(bool on)
{
    T.encrypt = on;
    activate(T.passwords[0]);
}

void DrawTitleWindowFrames()
{
    if (!T.window)
        return;
    graphics::RastPort* rp = T.rp;
    graphics::TextFont* font = T.scale.font;
    const bool backup = backup_form();
    const Frame* frames = backup ? kBackupFrames : kDecryptionFrames;
    const std::size_t count = backup ? std::size(kBackupFrames) : std::size(kDecryptionFrames);
    for (std::size_t i = 0; i < count; ++i) {
        const Frame& f = frames[i];
        const LONG x = T.window->BorderLeft + sx(f.x);
        const LONG y = T.window->BorderTop + sy(f.y);
        gui::DrawDoubleBevelBox(rp, x, y, sx(f.w), sy(f.h), exec::TRUE);
        graphics::SetAPen(rp, gui::GuiPens.highlightText);
        graphics::SetDrMd(rp, graphics::JAM1);
        // Move sets the text's baseline, so the caption ends two rows above the box. With the box
        // at y = 50, a font height of 8 and a baseline of 6, the pen goes to 46 and the letters
        // fill rows 40 to 47.
        graphics::Move(rp, x, y - font->tf_YSize + font->tf_Baseline - 2);
        const char* caption = core::GetString(f.caption);
        graphics::Text(rp, caption, static_cast<ULONG>(std::strlen(caption)));
    }
}

void redraw()
{
    // GadTools gadgets need its own refresh pair instead of Intuition's. TRUE at the end says that
    // the whole damage has been repaired.
    gadtools::GT_BeginRefresh(T.window);
    DrawTitleWindowFrames();
    gadtools::GT_EndRefresh(T.window, exec::TRUE);
}

// Builds the gadgets of the current form, reads their shortcut keys and ties the password fields
// to their hooks. On failure the gadgets already made stay in T.gadgets, and CloseTitleWindow
// frees them.
BOOL CreateTitleWindowGadgets()
{
    T.previous = gadtools::CreateContext(&T.gadgets);
    const ULONG left = gadtools::PLACETEXT_LEFT;
    const LONG passwordChars = static_cast<LONG>(kPasswordChars) + 1;  // the hook refuses the eleventh
    const char* ok = core::GetString(kMessageOk);
    const char* cancel = core::GetString(kMessageCancel);
    const char* password = core::GetString(backup_form() ? kMessagePassword : kMessageDecryptionPassword);
    if (backup_form()) {
        const char* title = core::GetString(kMessageTitle);
        const char* use = core::GetString(kMessageUsePassword);
        const char* encrypt = core::GetString(kMessageEncrypt);
        const char* repeat = core::GetString(kMessageRepeat);
        T.title = make(gadtools::STRING_KIND, 141, 20, 239, 12, kGadgetTitle, title, left,
                       {{gadtools::GTST_MaxChars, kTitleChars}, {gadtools::GTST_String, reinterpret_cast<exec::IPTR>("")}});
        // Without XPK the box stays disabled, and with it the password fields, which only
        // use_password_changed enables.
        T.use = make(gadtools::CHECKBOX_KIND, 170, 59, 26, 11, kGadgetUsePassword, use, left,
                     {{gadtools::GTCB_Scaled, 1}, {gadtools::GA_Disabled, gui::XpkAvailable ? 0u : 1u}});
        // This box and both password fields start disabled, to agree with usePassword, which
        // show_form has set to false.
        T.encryptBox = make(gadtools::CHECKBOX_KIND, 336, 59, 26, 11, kGadgetEncrypt, encrypt, left,
                            {{gadtools::GTCB_Scaled, 1}, {gadtools::GA_Disabled, 1}});
        T.passwords[0] = make(gadtools::STRING_KIND, 226, 76, 154, 12, kGadgetPassword, password, left,
                              {{gadtools::GTST_MaxChars, static_cast<exec::IPTR>(passwordChars)},
                               {gadtools::GTST_EditHook, reinterpret_cast<exec::IPTR>(&T.hooks[0])},
                               {gadtools::GA_Disabled, 1}});
        T.passwords[1] = make(gadtools::STRING_KIND, 226, 90, 154, 12, kGadgetRepeat, repeat, left,
                              {{gadtools::GTST_MaxChars, static_cast<exec::IPTR>(passwordChars)},
                               {gadtools::GTST_EditHook, reinterpret_cast<exec::IPTR>(&T.hooks[1])},
                               {gadtools::GA_Disabled, 1}});
        T.ok = make(gadtools::BUTTON_KIND, 60, 124, 80, 12, kGadgetOk, ok, gadtools::PLACETEXT_IN, {});
        T.cancel = make(gadtools::BUTTON_KIND, 260, 124, 80, 12, kGadgetCancel, cancel, gadtools::PLACETEXT_IN, {});
        T.keys.title = gui::GetShortcutKey(title);
        T.keys.use = gui::GetShortcutKey(use);
        T.keys.encrypt = gui::GetShortcutKey(encrypt);
        T.keys.repeat = gui::GetShortcutKey(repeat);
        // Only the gadgets peculiar to the backup form are checked here; those shared by both
        // forms are checked further down.
        if (!T.title || !T.use || !T.encryptBox || !T.passwords[1])
            return exec::FALSE;
        gui::SetStringGadgetPens(T.title);
    } else {
        // This form has no box to switch the password on, so the field is enabled from the start.
        T.passwords[0] = make(gadtools::STRING_KIND, 226, 25, 154, 12, kGadgetPassword, password, left,
                              {{gadtools::GTST_MaxChars, static_cast<exec::IPTR>(passwordChars)},
                               {gadtools::GTST_EditHook, reinterpret_cast<exec::IPTR>(&T.hooks[0])}});
        T.ok = make(gadtools::BUTTON_KIND, 60, 60, 80, 12, kGadgetOk, ok, gadtools::PLACETEXT_IN, {});
        T.cancel = make(gadtools::BUTTON_KIND, 260, 60, 80, 12, kGadgetCancel, cancel, gadtools::PLACETEXT_IN, {});
    }
    T.keys.ok = gui::GetShortcutKey(ok);
    T.keys.cancel = gui::GetShortcutKey(cancel);
    T.keys.password = gui::GetShortcutKey(password);
    if (!T.passwords[0] || !T.ok || !T.cancel)
        return exec::FALSE;
    for (std::size_t i = 0; i < T.passwords.size(); ++i) {
        Gadget* field = T.passwords[i];
        if (!field)
            continue;
        // The gadgets were created with only the hook's address. Entry and data are filled in
        // here, before LayoutTitleWindow adds the gadgets to the window and keys can reach them.
        T.hooks[i].h_Entry = PasswordEditHook;
        T.hooks[i].h_Data = T.kept[i].data();
        // The system edits the dots in the field's own buffer, never in one
        // of its own that would outlive the window.
        static_cast<intuition::StringInfo*>(field->SpecialInfo)->Extension->WorkBuffer = T.edit[i].data();
        gui::SetStringGadgetPens(field);
    }
    DrawTitleWindowFrames();
    return exec::TRUE;
}

// The form to open or bring to the front; 1 when the window is up.
BOOL show_form(TitleForm form)
{
    // A window that is already up keeps its form and what was typed; the request only brings it
    // forward.
    if (T.window) {
        intuition::WindowToFront(T.window);
        intuition::ActivateWindow(T.window);
        return exec::TRUE;
    }
    // The form must be set before the window is opened, as its height, title and gadgets depend on
    // it.
    T.form = form;
    T.usePassword = false;
    T.encrypt = false;
    wipe_kept();
    if (OpenTitleWindow() && LayoutTitleWindow())
        return exec::TRUE;
    // Cleans up after either step failed, whether or not a window was opened.
    CloseTitleWindow();
    // The operation must not wait for a window that never came.
    gui::ShowRequester(kRequesterOutOfMemory, gui::MainWindow, gui::kProgramTitle, core::GetString(kMessageOutOfMemory),
                       core::GetString(kMessageButtonOk));
    if (form == TitleForm::Backup)
        windows::CancelBackup();
    else
        windows::CloseScannerWindowDefault();
    return exec::FALSE;
}

void forget_password()
{
    wipe(engine::BackupPassword, sizeof engine::BackupPassword);
    engine::EncryptBackup = false;
}

// The password without its leading and trailing blanks into the run's buffer.
void take_password(const std::array<char, kKeptPasswordSize>& kept)
{
    // This also switches EncryptBackup off, so a caller that wants encryption must set the flag
    // after this call, as ApplyTitleWindow does.
    forget_password();
    core::CopyTrimmed(std::span<char>(engine::BackupPassword, sizeof engine::BackupPassword), kept.data());
}

// Gives up the waiting operation as well as the window. Password and title are cleared and the
// window is closed before the run is told, so a hook that asks for the title window by then finds
// none.
void cancel()
{
    forget_password();
    const bool backup = backup_form();
    if (backup)
        selection::BackupTitle.clear();
    CloseTitleWindow();
    if (backup)
        windows::CancelBackup();
    else
        windows::CloseScannerWindowDefault();
}

// A field ends with Return or Tab; one that only lost the cursor (another
// field or gadget was clicked or activated) has not ended.
void field_ended(UWORD id, UWORD code, UWORD qualifier)
{
    // Return or Tab with Shift held moves nothing on either.
    if ((qualifier & keymap::kShiftQualifiers) || (code != '\r' && code != '\t'))
        return;
    switch (id) {
    case kGadgetTitle:
        // Without a password in use the next field is disabled, so the cursor is not sent there.
        if (T.usePassword)
            activate(T.passwords[0]);
        break;
    case kGadgetPassword:
        // In the backup form the cursor goes from title to password to repeat. The decryption form
        // has a single field, so Return or Tab there already means Ok.
        if (backup_form())
            activate(T.passwords[1]);
        else
            ApplyTitleWindow();
        break;
    case kGadgetRepeat:
        // Tab closes the circle back to the title, while Return in the last field acts as Ok.
        if (code == '\t')
            activate(T.title);
        else
            ApplyTitleWindow();
        break;
    default: break;
    }
}

// Turns a raw key into a character, with a to z made capital, or 0 if there is none. The keyboard
// map decides, so shortcuts follow the user's layout.
exec::UBYTE mapped_key(const intuition::IntuiMessage& m)
{
    // Key releases carry this prefix bit; without the test each stroke would count twice.
    if (m.Code & keymap::IECODE_UP_PREFIX)
        return 0;
    keymap::InputEvent event;
    event.ie_Class = keymap::IECLASS_RAWKEY;
    event.ie_Code = m.Code;
    event.ie_Qualifier = m.Qualifier;
    char buffer[2] = {};
    // MapRawKey gives the number of characters, or -1 if they do not fit into the two bytes, so
    // both a silent key and a long sequence end here.
    if (keymap::MapRawKey(&event, buffer, sizeof buffer, nullptr) < 1)
        return 0;
    exec::UBYTE key = static_cast<exec::UBYTE>(buffer[0]);
    if (key >= 'a' && key <= 'z')
        key = static_cast<exec::UBYTE>(key - 'a' + 'A');
    return key;
}

// The order of the tests decides when two labels share a letter: Ok wins over Cancel, and Cancel
// over the fields. Return means Ok whatever its label says.
void key_pressed(exec::UBYTE key)
{
    if (key == 0)
        return;
    const bool backup = backup_form();
    if (key == '\r' || key == T.keys.ok) {
        ApplyTitleWindow();
    } else if (key == T.keys.cancel) {
        cancel();
    } else if (key == T.keys.password && (T.usePassword || !backup)) {
        // usePassword stays false in the decryption form, so the form has to be asked too.
        activate(T.passwords[0]);
    } else if (backup && key == T.keys.title) {
        activate(T.title);
    } else if (backup && key == T.keys.use) {
        // A disabled gadget takes no clicks, but keys arrive here all the same, so its state must
        // be tested by hand.
        if (T.use && !(T.use->Flags & intuition::GFLG_DISABLED)) {
            // A key does not flip the box by itself. It is set from the old usePassword, so this
            // must come before use_password_changed alters that value.
            set_attrs(T.use, {{gadtools::GTCB_Checked, T.usePassword ? 0u : 1u}});
            use_password_changed(!T.usePassword);
        }
    } else if (backup && key == T.keys.encrypt) {
        if (T.usePassword && !floppy_medium()) {
            T.encrypt = !T.encrypt;
            show_encrypt_box();
            activate(T.passwords[0]);
        }
    } else if (backup && key == T.keys.repeat && T.usePassword) {
        // Its label marks a key: it reaches its field as the password's does.
        activate(T.passwords[1]);
    }
}

}  // namespace

// Called while a password field is edited: the real characters go into the kept text and the
// gadget's buffer shows dots. The kept text stays zero-terminated and as long as the row of dots,
// which works because editing is allowed only at the end. A result of 0 tells the system that the
// command is not handled.
ULONG PasswordEditHook(graphics::Hook* hook, APTR object, APTR message)
{
    auto* work = static_cast<intuition::SGWork*>(object);
    auto* kept = static_cast<char*>(hook->h_Data);
    const ULONG command = message ? *static_cast<const ULONG*>(message) : 0;
    if (!work || !kept)
        return 0;
    const std::size_t length = strnlen(kept, kKeptPasswordSize - 1);
    // A click anywhere in the field puts the cursor behind the last character, the only place
    // where typing is accepted.
    if (command == intuition::SGH_CLICK) {
        work->BufferPos = static_cast<exec::WORD>(length);
        return 1;
    }
    if (command != intuition::SGH_KEY)
        return 0;
    // Without SGA_USE the system drops the edited buffer and keeps the field as it was; SGA_BEEP
    // signals the refusal.
    const auto refuse = [work] { work->Actions = (work->Actions & ~intuition::SGA_USE) | intuition::SGA_BEEP; };
    const exec::WORD position = work->BufferPos;
    switch (work->EditOp) {
    case intuition::EO_INSERTCHAR:
        // Only at the end, and never an eleventh character.
        if (position >= 1 && static_cast<std::size_t>(position) <= kPasswordChars &&
            static_cast<std::size_t>(position - 1) == length) {
            // The system has already inserted the character and moved the cursor past it. With
            // "ab" kept and c typed, position is 3 and length 2: c goes to kept[2], a dot replaces
            // it in the work buffer, and kept[3] becomes the zero.
            kept[position - 1] = work->WorkBuffer[position - 1];
            work->WorkBuffer[position - 1] = kPasswordDot;
            kept[position] = 0;
        } else {
            refuse();
        }
        break;
    case intuition::EO_DELBACKWARD: {
        // The position is the one after the deletion, and everything from there on is wiped. With
        // "abc" kept, one step back gives position 2 and leaves "ab". The limits keep an odd
        // position inside the buffer.
        const std::size_t at = std::min<std::size_t>(static_cast<std::size_t>(std::max<exec::WORD>(position, 0)),
                                                     kKeptPasswordSize - 1);
        wipe(kept + at, kKeptPasswordSize - at);
        break;
    }
    case intuition::EO_CLEAR: wipe(kept, kKeptPasswordSize); break;
    // These would move the cursor from the end or change the dots without a matching change in the
    // kept text, so they are turned down.
    case intuition::EO_DELFORWARD:
    case intuition::EO_MOVECURSOR:
    case intuition::EO_RESET:
    case intuition::EO_REPLACECHAR:
    case intuition::EO_BIGCHANGE:
    case intuition::EO_UNDO: refuse(); break;
    default: break;  // Return, a character not taken, or nothing: unchanged
    }
    return 1;
}

BOOL OpenBackupTitleWindow() { return show_form(TitleForm::Backup); }
BOOL OpenDecryptionPasswordWindow() { return show_form(TitleForm::Decryption); }

// Opens the window without its gadgets, which LayoutTitleWindow adds. It can return FALSE with the
// window already open, so after a failure the caller must run CloseTitleWindow.
BOOL OpenTitleWindow()
{
    // The screen is locked only if there is no main window to take it from.
    intuition::Screen* locked = gui::MainWindow ? nullptr : gui::lock_program_screen();
    intuition::Screen* screen = gui::MainWindow ? gui::MainWindow->WScreen : locked;
    if (!screen)
        return exec::FALSE;
    const LONG innerHeight = backup_form() ? kBackupHeight : kDecryptionHeight;
    const LONG screenFont = screen->Font ? screen->Font->ta_YSize : (screen->font ? screen->font->tf_YSize : 8);
    const LONG borderX = screen->WBorLeft + screen->WBorRight;
    const LONG borderY = screen->WBorTop + screen->WBorBottom + screenFont + 1;
    T.scale = gui::design_scale(gui::UiFont ? gui::UiFont : gui::Topaz8Font);
    // If the window would not fit on the screen in the user's font, it is laid out with the
    // default scale and Topaz 8 instead.
    if (sx(kDesignWidth) + borderX > screen->Width || sy(innerHeight) + borderY > screen->Height) {
        T.scale = gui::DesignScale{};
        T.scale.font = gui::Topaz8Font;
    }
    const LONG width = sx(kDesignWidth) + borderX;
    const LONG height = sy(innerHeight) + borderY;
    LONG left = 0;
    LONG top = 0;
    gui::place_window(screen, gui::window_box(core::WindowBoxIndex::TitleAndPassword), width, height, &left, &top);

    T.windowTitle = core::GetString(backup_form() ? kMessageBackupWindowTitle : kMessageDecryptionWindowTitle);
    // No window exists yet to measure with, so a bare RastPort gets the screen's font, in which
    // title bars are drawn.
    graphics::RastPort measure;
    graphics::InitRastPort(&measure);
    graphics::SetFont(&measure, screen->font);
    const LONG titleWidth = screen->font ? graphics::TextLength(&measure, T.windowTitle.c_str(),
                                                                static_cast<ULONG>(T.windowTitle.size()))
                                         : static_cast<LONG>(8 * T.windowTitle.size());
    // The zoomed shape is a title bar alone, just below the screen's own bar. A 20-character title
    // in an 8-pixel font gives 160 + 100 = 260 pixels, which leaves room for the bar's gadgets.
    T.zoom[0] = 0;
    T.zoom[1] = static_cast<exec::WORD>(screen->BarHeight + 1);
    T.zoom[2] = static_cast<exec::WORD>(titleWidth + 100);
    T.zoom[3] = static_cast<exec::WORD>(screen->WBorTop + screenFont + 1);

    using exec::IPTR;
    using exec::TagItem;
    const auto title = reinterpret_cast<IPTR>(T.windowTitle.c_str());
    T.window = intuition::OpenWindowTags(
        nullptr, TagItem{intuition::WA_Left, static_cast<IPTR>(left)}, TagItem{intuition::WA_Top, static_cast<IPTR>(top)},
        TagItem{intuition::WA_Width, static_cast<IPTR>(width)}, TagItem{intuition::WA_Height, static_cast<IPTR>(height)},
        TagItem{intuition::WA_MinWidth, static_cast<IPTR>(width)},
        TagItem{intuition::WA_MinHeight, static_cast<IPTR>(height)},
        TagItem{intuition::WA_MaxWidth, static_cast<IPTR>(width)},
        TagItem{intuition::WA_MaxHeight, static_cast<IPTR>(height)}, TagItem{intuition::WA_IDCMP, kTitleWindowIdcmp},
        TagItem{intuition::WA_Title, title}, TagItem{intuition::WA_ScreenTitle, title},
        TagItem{intuition::WA_DragBar, 1}, TagItem{intuition::WA_DepthGadget, 1}, TagItem{intuition::WA_CloseGadget, 1},
        TagItem{intuition::WA_Activate, 1}, TagItem{intuition::WA_SmartRefresh, 1},
        TagItem{intuition::WA_Zoom, reinterpret_cast<IPTR>(T.zoom)}, TagItem{intuition::WA_NewLookMenus, 1},
        TagItem{intuition::WA_ExtraTitlebarGadgets, intuition::ETG_SNAPSHOT},
        TagItem{intuition::WA_PubScreen, reinterpret_cast<IPTR>(screen)});
    // The open window now keeps the screen from closing, so the lock is no longer needed. This
    // also runs when opening failed.
    gui::unlock_program_screen(locked);
    if (!T.window)
        return exec::FALSE;
    T.rp = T.window->RPort;
    T.visualInfo = gadtools::GetVisualInfo(T.window->WScreen);
    if (gui::MenuStrip)
        intuition::SetMenuStrip(T.window, gui::MenuStrip);
    // Events on this port are now passed to the two handlers, each of which replies to its message
    // itself.
    gui::SetWindowPortSlot(gui::Slot::TitleWindow, T.window->UserPort, HandleTitleWindowEvent, RefreshTitleWindow);
    graphics::SetFont(T.rp, T.scale.font);
    return T.visualInfo ? exec::TRUE : exec::FALSE;
}

BOOL LayoutTitleWindow()
{
    if (!T.window)
        return exec::FALSE;
    graphics::SetFont(T.rp, T.scale.font);
    // Describes the font in use in T.textAttr, which make hands to each gadget, so this must come
    // before they are created.
    graphics::AskFont(T.rp, &T.textAttr);
    if (!CreateTitleWindowGadgets())
        return exec::FALSE;
    intuition::AddGList(T.window, T.gadgets, 0xFFFF, -1, nullptr);
    intuition::RefreshGList(T.gadgets, T.window, nullptr, -1);
    // GadTools requires this call once after its gadgets have been added to an open window.
    gadtools::GT_RefreshWindow(T.window, nullptr);
    return exec::TRUE;
}

void HandleTitleWindowEvent(intuition::IntuiMessage* message)
{
    // Copied because the message belongs to the sender again after the reply. The reply comes
    // before the handling, which may close the window and its port.
    const intuition::IntuiMessage m = *message;
    gadtools::GT_ReplyIMsg(message);
    if (!T.window)
        return;
    switch (m.Class) {
    case intuition::IDCMP_ACTIVEWINDOW:
        // Puts the cursor in the first field of the form, unless a message asked for another
        // field. That request holds for one activation.
        activate(T.focusAfterMessage ? T.focusAfterMessage : backup_form() ? T.title : T.passwords[0]);
        T.focusAfterMessage = nullptr;
        break;
    case intuition::IDCMP_GADGETUP: {
        const UWORD id = m.IAddress ? static_cast<Gadget*>(m.IAddress)->GadgetID : 0;
        switch (id) {
        case kGadgetTitle:
        case kGadgetPassword:
        case kGadgetRepeat: field_ended(id, m.Code, m.Qualifier); break;
        // The click has already flipped the box, so its new state is read from the gadget.
        case kGadgetUsePassword: use_password_changed(checked(T.use)); break;
        case kGadgetEncrypt: encrypt_changed(checked(T.encryptBox)); break;
        case kGadgetOk: ApplyTitleWindow(); break;
        case kGadgetCancel: cancel(); break;
        case gui::kSnapshotGadgetId: gui::SnapshotWindows(exec::TRUE); break;
        default: break;
        }
        break;
    }
    case intuition::IDCMP_CLOSEWINDOW: cancel(); break;
    case intuition::IDCMP_MENUPICK: gui::HandleMenuPick(m.Code); break;
    case intuition::IDCMP_REFRESHWINDOW: redraw(); break;
    case intuition::IDCMP_RAWKEY: key_pressed(mapped_key(m)); break;
    default: break;
    }
}

// Redraws and nothing else: other events are replied to and dropped. The class is read first, as
// the message must not be touched after the reply.
void RefreshTitleWindow(intuition::IntuiMessage* message)
{
    const ULONG cls = message->Class;
    gadtools::GT_ReplyIMsg(message);
    if (cls == intuition::IDCMP_REFRESHWINDOW && T.window)
        redraw();
}

void ApplyTitleWindow()
{
    if (!T.window)
        return;
    if (!backup_form()) {
        // The password is taken before the window closes, as closing wipes the kept text. An empty
        // one is accepted here and passed on.
        take_password(T.kept[0]);
        CloseTitleWindow();
        windows::SendPasswordToReader();
        return;
    }
    if (T.usePassword) {
        // Trimmed only to find out whether anything but blanks was typed: three blanks count as
        // empty. The copy is wiped at once because it holds the password.
        std::array<char, kKeptPasswordSize> trimmed{};
        core::CopyTrimmed(trimmed, T.kept[0].data());
        const bool empty = trimmed[0] == 0;
        wipe(trimmed);
        // Compared as typed, blanks included: "abc" and "abc " differ although both would be
        // trimmed to the same password.
        const bool differ = std::strncmp(T.kept[0].data(), T.kept[1].data(), kKeptPasswordSize) != 0;
        if (differ || empty) {
            gui::ShowRequester(kRequesterLocal, T.window, gui::kProgramTitle,
                               differ ? core::GetString(kMessageMismatch) : kEmptyPasswordText,
                               core::GetString(kMessageButtonOk));
            empty_password_fields();
            activate(T.passwords[0]);
            // The message took the activation, so the window's next activation event may come
            // after the line above. Without this note it would move the cursor to the title.
            T.focusAfterMessage = T.passwords[0];
            return;
        }
        take_password(T.kept[0]);
        // Must follow take_password, which clears the flag.
        engine::EncryptBackup = T.encrypt;
    } else {
        forget_password();
    }
    // Read while the gadget still exists. The run starts only after title, password and flag are
    // set and the window is gone.
    selection::BackupTitle = text_of(T.title);
    CloseTitleWindow();
    windows::StartBackupTasks();
}

// Can be called at any stage: after a failed opening, with the window up, or again when it is
// already closed.
void CloseTitleWindow()
{
    intuition::Window* w = T.window;
    if (w) {
        // The private edit buffers are the window's: no gadget keeps them.
        for (Gadget* field : T.passwords)
            if (field)
                static_cast<intuition::StringInfo*>(field->SpecialInfo)->Extension->WorkBuffer = nullptr;
        // Intuition requires the menu strip to be taken off before its window is closed.
        if (w->MenuStrip)
            intuition::ClearMenuStrip(w);
        // The message port goes with the window, so the main loop must let go of it first.
        gui::ClearWindowPortSlot(gui::Slot::TitleWindow);
        intuition::CloseWindow(w);
    }
    // The gadgets are freed only after the window that displayed them is closed, and the visual
    // info after the gadgets that use it.
    gadtools::FreeGadgets(T.gadgets);
    gadtools::FreeVisualInfo(T.visualInfo);
    wipe_kept();
    for (auto& edit : T.edit)
        wipe(edit);
    // The form outlives the reset, so title_window_form still names the last one used.
    const TitleForm form = T.form;
    T = TitleWindowState{};
    T.form = form;
}

// Both forms store their position in the same box, which OpenTitleWindow reads for placing the
// window. Nothing is stored while it is closed.
void RememberTitleWindowPos(BOOL on)
{
    if (T.window)
        gui::snapshot_window_box(T.window, gui::window_box(core::WindowBoxIndex::TitleAndPassword), on, false);
}

intuition::Window* title_window() { return T.window; }
TitleForm title_window_form() { return T.form; }

void install_title_window()
{
    // Lets the display close the window and store its position without knowing its state.
    gui::set_display_window(gui::DisplayWindow::Title, CloseTitleWindow, RememberTitleWindowPos);
}

}  // namespace settings
