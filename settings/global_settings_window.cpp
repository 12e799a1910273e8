// The global settings window.
#include "settings/global_settings_window.h"

#include <algorithm>
#include <cstring>

#include "core/bigsize.h"
#include "core/message_catalog.h"
#include "core/settings_file.h"
#include "core/settings_record.h"
#include "gui/drawing.h"
#include "gui/file_requester.h"
#include "gui/menus.h"
#include "gui/requester.h"
#include "gui/screen.h"
#include "platform/asl/asl.h"
#include "platform/exec/memory.h"
#include "platform/gadtools/gadtools.h"
#include "settings/window_family.h"

namespace settings {

namespace {

using intuition::Gadget;

// Catalog numbers for core::GetString. The scan texts are read as kMessageScanFirst + i, so those
// three must stay consecutive and in the order of the stored file system levels 1 to 3.
constexpr LONG kMessageButtonOk = 0;
constexpr LONG kMessageBufferSize = 331;
constexpr LONG kMessageByteDisplay = 332;
constexpr LONG kMessageUnits = 333;
constexpr LONG kMessageExact = 334;
constexpr LONG kMessageDiskPriority = 335;
constexpr LONG kMessagePackingPriority = 336;
constexpr LONG kMessageMediumPriority = 337;
constexpr LONG kMessageOk = 339;
constexpr LONG kMessageCancel = 340;
constexpr LONG kMessageMaxAvailable = 341;
constexpr LONG kMessageUsePublicScreen = 930;
constexpr LONG kMessageSetScreenMode = 931;
constexpr LONG kMessageSetFont = 932;
constexpr LONG kMessageFlatTree = 933;
constexpr LONG kMessageFileSystem = 934;
constexpr LONG kMessageScanFirst = 935;  // 935..937
constexpr LONG kMessageAutoCompare = 938;
constexpr LONG kMessagePacketIo = 939;
constexpr LONG kMessageScreenModeTitle = 940;
constexpr LONG kMessageScreenModeApply = 941;
constexpr LONG kMessageScreenModeCancel = 942;
constexpr LONG kMessageNoScreenModeRequester = 943;
constexpr LONG kMessageFontTitle = 944;
constexpr LONG kMessageFontUse = 945;
constexpr LONG kMessageFontCancel = 946;
constexpr ULONG kRequesterLocal = 0x800000;
constexpr LONG kScanChoices = 3;
constexpr LONG kWidth = kGlobalSettingsSpec.width;

// The shortcut of each gadget, taken from its label when the gadgets are made, so it follows the
// catalog's texts. An entry of 0 can't match, because key_pressed drops key 0 before it compares.
struct Keys {
    UBYTE buffer = 0, byteDisplay = 0, usePublic = 0, screenMode = 0, font = 0, flatTree = 0, packetIo = 0,
          autoCompare = 0, fileSystem = 0, ok = 0, cancel = 0;
    std::array<UBYTE, 3> priorities{};
};

// Everything that lives with one open window. ShowGlobalSettings copies the settings into v, the
// event handlers change v and the gadgets, and ApplyGlobalSettings writes v back. Nothing reaches
// core::Settings before that, so Cancel needs no undo. CloseGlobalSettingsWindow resets the whole
// struct except v and maxLevel.
struct GlobalSettingsState {
    FamilyWindow w;
    GlobalWorkingValues v;
    // The slider's upper end, measured when the window is about to open and fixed while it is
    // open. This level means "as much as available" and is stored as -1, not as a number.
    LONG maxLevel = 2;
    bool levelChanged = false;  // the slider or its key moved the level
    LONG storedLevel = 0;       // the settings' level when taken
    Gadget* usePublic = nullptr;
    Gadget* screenName = nullptr;
    Gadget* screenMode = nullptr;
    Gadget* font = nullptr;
    Gadget* flatTree = nullptr;
    Gadget* byteDisplay = nullptr;
    Gadget* fileSystem = nullptr;
    Gadget* packetIo = nullptr;
    Gadget* autoCompare = nullptr;
    Gadget* buffer = nullptr;
    std::array<Gadget*, 3> priorities{};
    Keys keys;
    // The cycle gadgets keep a pointer to these arrays instead of copying them, so the arrays must
    // outlive the gadgets. The last entry of each is the null that ends the list.
    std::array<const char*, 3> byteLabels{};
    std::array<const char*, kScanChoices + 1> scanLabels{};
    // Each requester is allocated at its first use and used again for later questions from the
    // same window. CloseGlobalSettingsWindow frees both.
    exec::APTR screenModeRequester = nullptr;
    exec::APTR fontRequester = nullptr;
};

GlobalSettingsState G;
// A nonzero value replaces the free memory reported by exec. It stands outside G so that closing
// the window doesn't reset it.
ULONG g_largestOverride = 0;
// The result of FormatBufferSizeLevel. It has to be static because the slider reads the text after
// the function has returned; each call overwrites the text of the one before.
char g_levelText[32];

// Cuts the text to N - 1 characters and fills the rest with zeros, so the result is terminated and
// keeps no tail of a longer old text. With N = 4, "abcdef" becomes "abc" and a zero.
template <std::size_t N>
void copy_text(std::array<char, N>& to, std::string_view from)
{
    to.fill('\0');
    std::memcpy(to.data(), from.data(), std::min(from.size(), N - 1));
}

// The text up to the first zero, or the full array if there is none. Comparing these views ignores
// leftover bytes behind the terminator, which comparing the arrays would not.
template <std::size_t N>
std::string_view text_of(const std::array<char, N>& text)
{
    return std::string_view(text.data(), strnlen(text.data(), N));
}

// The largest single free block, not the total of free memory: a buffer in one piece can't be
// larger than this.
ULONG largest_free_block() { return g_largestOverride ? g_largestOverride : exec::AvailMem(exec::MEMF_LARGEST); }

// Loads the working values but touches no gadget; SyncGlobalSettingsWindow calls show_all
// afterwards for that. G.maxLevel must be set before, since a stored level of -1 is turned into it
// here.
void take_settings()
{
    const core::SettingsValues& s = core::Settings;
    GlobalWorkingValues& v = G.v;
    v.usePublicScreen = s.usePublicScreen != 0;
    v.publicScreen = s.publicScreen;
    v.screenMode = s.screenMode;
    v.screenWidth = s.screenWidth;
    v.screenHeight = s.screenHeight;
    v.screenDepth = s.screenDepth;
    v.autoScroll = s.autoScroll;
    v.fontName = s.fontName;
    v.fontSize = s.fontSize;
    v.flatTree = s.flatTree != 0;
    v.sizeDisplay = s.sizeDisplay;
    // The settings count from 1 and the cycle gadget from 0, so a stored 2 becomes choice 1. A
    // stored value outside 1..3 goes to the nearest choice: 0 gives choice 0, and 7 gives choice
    // 2.
    v.scanChoice = std::clamp<LONG>(s.fileSystemLevel - 1, 0, kScanChoices - 1);
    v.autoCompare = s.autoCompare != 0;
    v.packetIo = s.packetIo != 0;
    v.priorities = {s.diskPriority, s.packingPriority, s.mediumPriority};
    G.storedLevel = s.bufferLevel;
    G.levelChanged = false;
    // -1 stands for the maximum, and other values are raised to at least 1. A level above the
    // maximum is kept on purpose: with maxLevel 20 a stored 50 stays 50 here, and Ok leaves 50 in
    // the settings if the slider wasn't used. Moved to 15 it is stored as 15, moved to 20 as -1.
    v.bufferLevel = s.bufferLevel == -1 ? G.maxLevel : std::max<LONG>(s.bufferLevel, 1);
}

// The slider's display function. Its return value is the argument for the level format "%15s ", so
// it must be a string pointer and not the number.
exec::IPTR show_level(Gadget*, WORD level) { return reinterpret_cast<exec::IPTR>(FormatBufferSizeLevel(level)); }

exec::IPTR flag(bool on) { return on ? 1u : 0u; }

// The public screen name and the own screen mode exclude each other: with the box ticked the name
// field is enabled and the mode button disabled, otherwise the reverse.
void show_public_screen_state()
{
    set_gadget(G.w, G.usePublic, {{gadtools::GTCB_Checked, flag(G.v.usePublicScreen)}});
    set_gadget(G.w, G.screenName, {{gadtools::GA_Disabled, flag(!G.v.usePublicScreen)}});
    set_gadget(G.w, G.screenMode, {{gadtools::GA_Disabled, flag(G.v.usePublicScreen)}});
}

// Brings the gadgets in line with the working values. The screen mode and font buttons show no
// value, so a changed mode or font is not visible here.
void show_all()
{
    const GlobalWorkingValues& v = G.v;
    set_gadget(G.w, G.buffer, {{gadtools::GTSL_Level, static_cast<exec::IPTR>(v.bufferLevel)}});
    // The cycle order is the reverse of the setting: entry 0 (units) belongs to a nonzero
    // sizeDisplay, entry 1 (exact) to 0. The gadget's creation, key_pressed and gadget_up use the
    // same mapping and must change together with it.
    set_gadget(G.w, G.byteDisplay, {{gadtools::GTCY_Active, v.sizeDisplay ? 0u : 1u}});
    for (std::size_t i = 0; i < G.priorities.size(); ++i)
        set_gadget(G.w, G.priorities[i], {{gadtools::GTIN_Number, static_cast<exec::IPTR>(v.priorities[i])}});
    set_gadget(G.w, G.screenName, {{gadtools::GTST_String, reinterpret_cast<exec::IPTR>(v.publicScreen.data())}});
    show_public_screen_state();
    set_gadget(G.w, G.flatTree, {{gadtools::GTCB_Checked, flag(v.flatTree)}});
    set_gadget(G.w, G.fileSystem, {{gadtools::GTCY_Active, static_cast<exec::IPTR>(v.scanChoice)}});
    set_gadget(G.w, G.packetIo, {{gadtools::GTCB_Checked, flag(v.packetIo)}});
    set_gadget(G.w, G.autoCompare, {{gadtools::GTCB_Checked, flag(v.autoCompare)}});
}

// Makes one tick box with its label on the left and stores the label's shortcut through key.
// GTCB_Scaled makes the box fill the given 26 by 12; without it GadTools draws its fixed size.
Gadget* check_box(LONG x, LONG y, UWORD id, LONG label, bool on, UBYTE* key)
{
    const char* text = core::GetString(label);
    *key = gui::GetShortcutKey(text);
    return make_gadget(G.w, gadtools::CHECKBOX_KIND, x, y, 26, 12, id, text, gadtools::PLACETEXT_LEFT,
                       {{gadtools::GTCB_Checked, flag(on)}, {gadtools::GTCB_Scaled, 1}});
}

// Builds the gadget list from the working values, so take_settings has to run first. Success is
// decided at the end by make_ok_cancel; on FALSE the list is not attached and ShowGlobalSettings
// closes the window again.
BOOL CreateGlobalSettingsGadgets()
{
    FamilyWindow& w = G.w;
    GlobalWorkingValues& v = G.v;
    Keys& k = G.keys;
    begin_gadgets(w);
    G.usePublic = check_box(200, 10, kGadgetUsePublicScreen, kMessageUsePublicScreen, v.usePublicScreen, &k.usePublic);
    // The limit is one less than the array size, because GTST_MaxChars doesn't count the
    // terminating zero.
    G.screenName = make_gadget(w, gadtools::STRING_KIND, 230, 10, 300, 12, kGadgetPublicScreen, nullptr, 0,
                               {{gadtools::GTST_MaxChars, core::kPublicScreenNameSize - 1},
                                {gadtools::GTST_String, reinterpret_cast<exec::IPTR>(v.publicScreen.data())},
                                {gadtools::GA_Disabled, flag(!v.usePublicScreen)}});
    const char* screenMode = core::GetString(kMessageSetScreenMode);
    const char* font = core::GetString(kMessageSetFont);
    k.screenMode = gui::GetShortcutKey(screenMode);
    k.font = gui::GetShortcutKey(font);
    G.screenMode = make_gadget(w, gadtools::BUTTON_KIND, 200, 24, 163, 12, kGadgetScreenMode, screenMode,
                               gadtools::PLACETEXT_IN, {{gadtools::GA_Disabled, flag(v.usePublicScreen)}});
    G.font = make_gadget(w, gadtools::BUTTON_KIND, 367, 24, 163, 12, kGadgetFont, font, gadtools::PLACETEXT_IN, {});
    G.flatTree = check_box(200, 38, kGadgetFlatTree, kMessageFlatTree, v.flatTree, &k.flatTree);
    G.byteLabels = {core::GetString(kMessageUnits), core::GetString(kMessageExact), nullptr};
    const char* byteDisplay = core::GetString(kMessageByteDisplay);
    k.byteDisplay = gui::GetShortcutKey(byteDisplay);
    G.byteDisplay = make_gadget(w, gadtools::CYCLE_KIND, 400, 38, 130, 12, kGadgetByteDisplay, byteDisplay,
                                gadtools::PLACETEXT_LEFT,
                                {{gadtools::GTCY_Labels, reinterpret_cast<exec::IPTR>(G.byteLabels.data())},
                                 {gadtools::GTCY_Active, v.sizeDisplay ? 0u : 1u}});
    for (LONG i = 0; i < kScanChoices; ++i)
        G.scanLabels[static_cast<std::size_t>(i)] = core::GetString(kMessageScanFirst + i);
    G.scanLabels[kScanChoices] = nullptr;
    const char* fileSystem = core::GetString(kMessageFileSystem);
    k.fileSystem = gui::GetShortcutKey(fileSystem);
    G.fileSystem = make_gadget(w, gadtools::CYCLE_KIND, 200, 62, 200, 12, kGadgetFileSystem, fileSystem,
                               gadtools::PLACETEXT_LEFT,
                               {{gadtools::GTCY_Labels, reinterpret_cast<exec::IPTR>(G.scanLabels.data())},
                                {gadtools::GTCY_Active, static_cast<exec::IPTR>(v.scanChoice)}});
    G.packetIo = check_box(504, 62, kGadgetPacketIo, kMessagePacketIo, v.packetIo, &k.packetIo);
    G.autoCompare = check_box(200, 76, kGadgetAutoCompare, kMessageAutoCompare, v.autoCompare, &k.autoCompare);
    const char* buffer = core::GetString(kMessageBufferSize);
    k.buffer = gui::GetShortcutKey(buffer);
    // The format "%15s " gives 15 characters and a space, which is the 16 of GTSL_MaxLevelLen;
    // change both together. Shorter texts are padded on the left, so they overwrite a longer one.
    // GA_RelVerify is what makes releasing the knob arrive in gadget_up.
    G.buffer = make_gadget(w, gadtools::SLIDER_KIND, 200, 100, 330, 12, kGadgetBufferSize, buffer,
                           gadtools::PLACETEXT_ABOVE,
                           {{gadtools::PGA_Freedom, gadtools::LORIENT_HORIZ},
                            {gadtools::GTSL_Min, 1},
                            {gadtools::GTSL_Max, static_cast<exec::IPTR>(G.maxLevel)},
                            {gadtools::GTSL_Level, static_cast<exec::IPTR>(v.bufferLevel)},
                            {gadtools::GTSL_LevelFormat, reinterpret_cast<exec::IPTR>("%15s ")},
                            {gadtools::GTSL_MaxLevelLen, 16},
                            {gadtools::GTSL_LevelPlace, gadtools::PLACETEXT_LEFT},
                            {gadtools::GTSL_DispFunc, reinterpret_cast<exec::IPTR>(show_level)},
                            {gadtools::GA_RelVerify, 1}});
    // Disk, packing, medium: the same order as in take_settings and ApplyGlobalSettings, which
    // address the array by index. The rows lie 14 apart, at 120, 134 and 148, and the gadget ids
    // count up from kGadgetDiskPriority.
    constexpr LONG kPriorityLabels[] = {kMessageDiskPriority, kMessagePackingPriority, kMessageMediumPriority};
    for (std::size_t i = 0; i < G.priorities.size(); ++i) {
        const char* label = core::GetString(kPriorityLabels[i]);
        k.priorities[i] = gui::GetShortcutKey(label);
        // Three characters leave room for a sign and two digits.
        G.priorities[i] = make_gadget(w, gadtools::INTEGER_KIND, 200, 120 + 14 * static_cast<LONG>(i), 30, 12,
                                      static_cast<UWORD>(kGadgetDiskPriority + i), label, gadtools::PLACETEXT_LEFT,
                                      {{gadtools::GTIN_MaxChars, 3},
                                       {gadtools::GTIN_Number, static_cast<exec::IPTR>(v.priorities[i])}});
    }
    const char* ok = core::GetString(kMessageOk);
    const char* cancel = core::GetString(kMessageCancel);
    k.ok = gui::GetShortcutKey(ok);
    k.cancel = gui::GetShortcutKey(cancel);
    if (!make_ok_cancel(w, kWidth, 165, ok, cancel))
        return exec::FALSE;
    gui::SetStringGadgetPens(G.screenName);
    for (Gadget* field : G.priorities)
        gui::SetStringGadgetPens(field);
    return exec::TRUE;
}

// Shared by the mouse and the shortcut. The gadget states are set first because Intuition doesn't
// activate a disabled string gadget; after that the user can type the screen name at once.
void use_public_changed(bool on)
{
    G.v.usePublicScreen = on;
    show_public_screen_state();
    if (on)
        activate_gadget(G.w, G.screenName);
}

// The keyboard's way to move the level. It stops at both ends instead of wrapping, and marks the
// level as changed even if the clamp left it where it was, so a key press at the maximum counts as
// choosing the maximum.
void set_level(LONG level)
{
    G.v.bufferLevel = std::clamp<LONG>(level, 1, G.maxLevel);
    G.levelChanged = true;
    set_gadget(G.w, G.buffer, {{gadtools::GTSL_Level, static_cast<exec::IPTR>(G.v.bufferLevel)}});
}

// For shortcuts only. A mouse click has already flipped the box itself, so gadget_up reads the box
// instead of calling this.
void toggle(bool& value, Gadget* box)
{
    value = !value;
    set_gadget(G.w, box, {{gadtools::GTCB_Checked, flag(value)}});
}

// Does for a shortcut what the mouse does in gadget_up; back is the Shift key and reverses the
// slider and the file system cycle. If two labels share a key, the first comparison wins. Ok and
// Cancel reset G, including the keys k refers to, so nothing may read k or v's gadgets after them.
void key_pressed(UBYTE key, bool back)
{
    GlobalWorkingValues& v = G.v;
    const Keys& k = G.keys;
    if (key == 0)
        return;
    // With maxLevel 20 and a stored 50, Shift gives min(50, 20) - 1 = 19. Counting from 50 would
    // give 49, clamped to 20, and the first presses would seem to do nothing.
    if (key == k.buffer) {
        // From the level the slider shows, which a stored level above
        // today's maximum is not.
        set_level(std::min(v.bufferLevel, G.maxLevel) + (back ? -1 : 1));
        return;
    }
    if (key == k.byteDisplay) {
        v.sizeDisplay = v.sizeDisplay ? 0 : 1;
        set_gadget(G.w, G.byteDisplay, {{gadtools::GTCY_Active, v.sizeDisplay ? 0u : 1u}});
        return;
    }
    // A priority's shortcut just puts the cursor into its field; the number is read at Ok.
    for (std::size_t i = 0; i < k.priorities.size(); ++i)
        if (key == k.priorities[i]) {
            activate_gadget(G.w, G.priorities[i]);
            return;
        }
    if (key == k.usePublic) {
        use_public_changed(!v.usePublicScreen);
        set_gadget(G.w, G.usePublic, {{gadtools::GTCB_Checked, flag(v.usePublicScreen)}});
    } else if (key == k.screenMode) {
        AskScreenMode();
    } else if (key == k.font) {
        AskGuiFont();
    } else if (key == k.flatTree) {
        toggle(v.flatTree, G.flatTree);
    } else if (key == k.packetIo) {
        toggle(v.packetIo, G.packetIo);
    } else if (key == k.autoCompare) {
        toggle(v.autoCompare, G.autoCompare);
    } else if (key == k.fileSystem) {
        // Backwards adds 2 instead of subtracting 1, since the remainder of a negative number
        // would be negative: from 0 it goes to (0 + 2) % 3 = 2, and forwards from 2 to 0.
        v.scanChoice = (v.scanChoice + (back ? kScanChoices - 1 : 1)) % kScanChoices;
        set_gadget(G.w, G.fileSystem, {{gadtools::GTCY_Active, static_cast<exec::IPTR>(v.scanChoice)}});
    } else if (key == k.ok) {
        ApplyGlobalSettings();
    } else if (key == k.cancel) {
        CloseGlobalSettingsWindow();
    }
}

// Tick boxes are read back from the gadget, while for the cycle gadgets and the slider the message
// code is the new entry or level. The screen name and the priorities have no case here because
// ApplyGlobalSettings reads their text.
void gadget_up(UWORD id, UWORD code)
{
    GlobalWorkingValues& v = G.v;
    switch (id) {
    case kGadgetUsePublicScreen: use_public_changed(gadget_value(G.w, G.usePublic, gadtools::GTCB_Checked) != 0); break;
    case kGadgetFlatTree: v.flatTree = gadget_value(G.w, G.flatTree, gadtools::GTCB_Checked) != 0; break;
    case kGadgetAutoCompare: v.autoCompare = gadget_value(G.w, G.autoCompare, gadtools::GTCB_Checked) != 0; break;
    case kGadgetPacketIo: v.packetIo = gadget_value(G.w, G.packetIo, gadtools::GTCB_Checked) != 0; break;
    case kGadgetByteDisplay: v.sizeDisplay = code == 0 ? 1 : 0; break;
    case kGadgetFileSystem: v.scanChoice = std::clamp<LONG>(code, 0, kScanChoices - 1); break;
    case kGadgetBufferSize:
        // The slider already shows this level, so set_level with its gadget update isn't needed,
        // but the change must still be marked or Ok could keep the old stored level.
        v.bufferLevel = std::clamp<LONG>(code, 1, G.maxLevel);
        G.levelChanged = true;
        break;
    case kGadgetScreenMode: AskScreenMode(); break;
    case kGadgetFont: AskGuiFont(); break;
    case kFamilyOk: ApplyGlobalSettings(); break;
    case kFamilyCancel: CloseGlobalSettingsWindow(); break;
    case gui::kSnapshotGadgetId: gui::SnapshotWindows(exec::TRUE); break;
    default: break;
    }
}

// The typed text of a string or integer field, as it stands.
std::string field_text(Gadget* gadget)
{
    // Reads the gadget's own edit buffer, which also holds text typed without Return, for which no
    // gadget message comes. Without a gadget or buffer the text is empty: an empty screen name, or
    // a priority parsed from 0.
    if (!gadget || !gadget->SpecialInfo)
        return {};
    const auto* info = static_cast<const intuition::StringInfo*>(gadget->SpecialInfo);
    return info->Buffer ? info->Buffer : "";
}

}  // namespace

// The highest slider level for the largest free block. Up to kBufferBaseBytes it is 2, so the
// slider, which starts at 1, has at least two positions. Above that each whole kBufferLevelBytes
// adds one: three and a half of them over the base give 3 + 2 = 5. kBufferLevelMax is the cap.
LONG max_buffer_level(ULONG largest)
{
    if (largest <= kBufferBaseBytes)
        return 2;
    const LONG level = static_cast<LONG>((largest - kBufferBaseBytes) / kBufferLevelBytes) + 2;
    return std::min(level, core::kBufferLevelMax);
}

// The slider text for a level, dependent on G.maxLevel: from the maximum on it is the "maximum
// available" text, below it level times kBufferLevelBytes as a byte count. A negative level counts
// as 0. The result is valid until the next call.
const char* FormatBufferSizeLevel(LONG level)
{
    if (level >= G.maxLevel) {
        std::snprintf(g_levelText, sizeof g_levelText, "%s", core::GetString(kMessageMaxAvailable));
    } else {
        const ULONG bytes = static_cast<ULONG>(std::max<LONG>(level, 0)) * kBufferLevelBytes;
        std::snprintf(g_levelText, sizeof g_levelText, "%s", core::FormatByteCount(bytes, 0).c_str());
    }
    return g_levelText;
}

// Reads leading spaces, one optional sign and digits, and stops at the first other character. "
// -5x" gives -5, and text without digits gives 0, each then limited to kPriorityMin..kPriorityMax.
exec::BYTE parse_priority(std::string_view text)
{
    std::size_t at = 0;
    while (at < text.size() && text[at] == ' ')
        ++at;
    bool negative = false;
    if (at < text.size() && (text[at] == '-' || text[at] == '+'))
        negative = text[at++] == '-';
    LONG value = 0;
    // The cap keeps a long row of digits from overflowing: at most 100000 * 10 + 9 is ever
    // computed. It lies far above the priority range, so the final clamp gives the same result as
    // without it.
    for (; at < text.size() && text[at] >= '0' && text[at] <= '9'; ++at)
        value = std::min<LONG>(value * 10 + (text[at] - '0'), 100000);
    return static_cast<exec::BYTE>(std::clamp<LONG>(negative ? -value : value, kPriorityMin, kPriorityMax));
}

// True if a value differs that affects the screen or the font. The stored flag is reduced to true
// or false first, so a nonzero value other than 1 doesn't count as a change.
bool display_must_reopen(const GlobalWorkingValues& w, const core::SettingsValues& s)
{
    return text_of(w.publicScreen) != text_of(s.publicScreen) || w.screenWidth != s.screenWidth ||
           w.screenHeight != s.screenHeight || w.screenDepth != s.screenDepth || w.screenMode != s.screenMode ||
           w.autoScroll != s.autoScroll || w.usePublicScreen != (s.usePublicScreen != 0) ||
           text_of(w.fontName) != text_of(s.fontName) || w.fontSize != s.fontSize;
}

// A window already open keeps its unsaved working values. For a new one the order matters: the
// maximum is measured first, take_settings uses it, and the gadgets are built from both. A failure
// halfway goes through the normal close, which copes with a partly built window.
void ShowGlobalSettings()
{
    if (G.w.window) {
        bring_to_front(G.w);
        return;
    }
    G.maxLevel = max_buffer_level(largest_free_block());
    take_settings();
    if (!OpenGlobalSettingsWindow() || !LayoutGlobalSettingsWindow())
        CloseGlobalSettingsWindow();
}

BOOL OpenGlobalSettingsWindow()
{
    return open_family_window(G.w, kGlobalSettingsSpec, HandleGlobalSettingsEvent, RefreshGlobalSettingsWindow);
}

// The gadgets are attached only after the whole list was made, so a failure never leaves part of
// it in the window.
BOOL LayoutGlobalSettingsWindow()
{
    if (!G.w.window || !CreateGlobalSettingsGadgets())
        return exec::FALSE;
    attach_gadgets(G.w);
    return exec::TRUE;
}

// The message is copied and replied to before it is handled, because a handler may close the
// window or wait in a requester. After the reply the original must not be read any more, so
// everything below uses the copy.
void HandleGlobalSettingsEvent(intuition::IntuiMessage* message)
{
    const intuition::IntuiMessage m = *message;
    gadtools::GT_ReplyIMsg(message);
    if (!G.w.window)
        return;
    switch (m.Class) {
    case intuition::IDCMP_GADGETUP: gadget_up(gadget_id(m), m.Code); break;
    case intuition::IDCMP_CLOSEWINDOW: CloseGlobalSettingsWindow(); break;
    case intuition::IDCMP_MENUPICK: gui::HandleMenuPick(m.Code); break;
    case intuition::IDCMP_REFRESHWINDOW: redraw_refresh(G.w, nullptr); break;
    case intuition::IDCMP_RAWKEY: key_pressed(shortcut_of(m.Code, m.Qualifier), shift_held(m.Qualifier)); break;
    default: break;
    }
}

void RefreshGlobalSettingsWindow(intuition::IntuiMessage* message) { refresh_only(message, G.w, nullptr); }

// Ok: reads the typed fields while their gadgets still exist, stores the working values, closes
// the window and last reopens the display if it has to change. Does nothing while the window is
// closed.
void ApplyGlobalSettings()
{
    if (!G.w.window)
        return;
    GlobalWorkingValues& v = G.v;
    copy_text(v.publicScreen, field_text(G.screenName));
    for (std::size_t i = 0; i < G.priorities.size(); ++i)
        v.priorities[i] = parse_priority(field_text(G.priorities[i]));
    // Has to come before the assignments below; afterwards both sides would be equal and the
    // display would never be reopened.
    const bool reopen = display_must_reopen(v, core::Settings);
    core::SettingsValues& s = core::Settings;
    s.usePublicScreen = v.usePublicScreen ? 1 : 0;
    s.publicScreen = v.publicScreen;
    s.screenMode = v.screenMode;
    s.screenWidth = v.screenWidth;
    s.screenHeight = v.screenHeight;
    s.screenDepth = v.screenDepth;
    s.autoScroll = v.autoScroll;
    s.fontName = v.fontName;
    s.fontSize = v.fontSize;
    s.flatTree = v.flatTree ? 1 : 0;
    s.sizeDisplay = v.sizeDisplay;
    // The byte count formatting has its own switch, so it is told here and not left to the next
    // load of the settings.
    core::set_size_display_units(s.sizeDisplay != 0);
    // Back to counting from 1, the reverse of take_settings: choice 1 is stored as 2.
    s.fileSystemLevel = static_cast<UWORD>(v.scanChoice + 1);
    s.autoCompare = v.autoCompare ? 1 : 0;
    s.packetIo = v.packetIo ? 1 : 0;
    // A level above today's maximum stays as stored until the user moves it.
    if (G.levelChanged || G.storedLevel == -1 || G.storedLevel <= G.maxLevel)
        s.bufferLevel = v.bufferLevel >= G.maxLevel ? -1 : v.bufferLevel;
    s.diskPriority = v.priorities[0];
    s.packingPriority = v.priorities[1];
    s.mediumPriority = v.priorities[2];
    core::SettingsChanged = true;
    // The window goes first, so it isn't open while the display is rebuilt. The local reopen
    // outlives the reset of G.
    CloseGlobalSettingsWindow();
    if (reopen)
        gui::ReopenDisplay();
}

// Stores nothing in the settings. It serves Cancel, the close gadget, the end of Ok, a failed
// opening and the display's own closing, so each part must allow for things that were never
// created.
void CloseGlobalSettingsWindow()
{
    close_family_window(G.w, gui::Slot::GlobalSettings);
    // The requesters go with the window: the next one starts from the
    // working values of its window.
    if (G.screenModeRequester)
        asl::FreeAslRequest(G.screenModeRequester);
    if (G.fontRequester)
        asl::FreeAslRequest(G.fontRequester);
    // Clearing the struct drops the gadget and requester pointers, whose targets are gone. The
    // working values and the maximum survive, so the query functions still answer after closing;
    // the next opening replaces both.
    const GlobalWorkingValues kept = G.v;
    const LONG maxLevel = G.maxLevel;
    G = GlobalSettingsState{};
    G.v = kept;
    G.maxLevel = maxLevel;
}

void RememberGlobalSettingsWindowPos(BOOL on)
{
    if (G.w.window)
        gui::snapshot_window_box(G.w.window, gui::window_box(core::WindowBoxIndex::GlobalSettings), on, false);
}

// Unsaved edits are lost here, including the mark that the level was moved. The maximum isn't
// measured again, because the open slider was made with the old one.
void SyncGlobalSettingsWindow()
{
    if (!G.w.window)
        return;
    take_settings();
    show_all();
}

// The answer goes into the working values and takes effect only with Ok. The initial mode and size
// are given when the requester is allocated, so a second question in the same window starts from
// what the requester itself holds.
void AskScreenMode()
{
    if (!G.w.window)
        return;
    GlobalWorkingValues& v = G.v;
    using exec::IPTR;
    using exec::TagItem;
    if (!G.screenModeRequester) {
        // The private IDCMP keeps the requester from sharing this window's message port, and
        // SleepWindow blocks input to the window meanwhile. Width and height pass through ULONG so
        // that a negative value isn't sign-extended where IPTR is wider than LONG.
        const TagItem tags[] = {
            {asl::ASLSM_Window, reinterpret_cast<IPTR>(G.w.window)},
            {asl::ASLSM_PrivateIDCMP, 1},
            {asl::ASLSM_SleepWindow, 1},
            {asl::ASLSM_TitleText, reinterpret_cast<IPTR>(core::GetString(kMessageScreenModeTitle))},
            {asl::ASLSM_PositiveText, reinterpret_cast<IPTR>(core::GetString(kMessageScreenModeApply))},
            {asl::ASLSM_NegativeText, reinterpret_cast<IPTR>(core::GetString(kMessageScreenModeCancel))},
            {asl::ASLSM_InitialDisplayID, v.screenMode},
            {asl::ASLSM_InitialDisplayWidth, static_cast<IPTR>(static_cast<ULONG>(v.screenWidth))},
            {asl::ASLSM_InitialDisplayHeight, static_cast<IPTR>(static_cast<ULONG>(v.screenHeight))},
            {asl::ASLSM_InitialDisplayDepth, v.screenDepth},
            {asl::ASLSM_InitialAutoScroll, v.autoScroll},
            {asl::ASLSM_DoWidth, 1},
            {asl::ASLSM_DoHeight, 1},
            {asl::ASLSM_DoDepth, 1},
            {asl::ASLSM_DoAutoScroll, 1},
            {asl::ASLSM_MinWidth, 640},
            {asl::ASLSM_MinHeight, 480},
            {asl::ASLSM_MinDepth, 15},
            {exec::TAG_DONE, 0}};
        G.screenModeRequester = asl::AllocAslRequest(asl::ASL_ScreenModeRequest, tags);
        if (!G.screenModeRequester) {
            gui::ShowRequester(kRequesterLocal, G.w.window, gui::kProgramTitle,
                               core::GetString(kMessageNoScreenModeRequester), core::GetString(kMessageButtonOk));
            return;
        }
    }
    const TagItem run[] = {{asl::ASLSM_Window, reinterpret_cast<IPTR>(G.w.window)},
                           {asl::ASLSM_TitleText, reinterpret_cast<IPTR>(core::GetString(kMessageScreenModeTitle))},
                           {exec::TAG_DONE, 0}};
    // The window is tested again because it may have been closed while the requester ran, and
    // closing frees the requester that would be read next.
    if (gui::FileRequest(&G.screenModeRequester, run) != 1 || !G.w.window)
        return;
    const auto* sm = static_cast<const asl::ScreenModeRequester*>(G.screenModeRequester);
    v.screenMode = sm->sm_DisplayID;
    v.screenWidth = static_cast<LONG>(sm->sm_DisplayWidth);
    v.screenHeight = static_cast<LONG>(sm->sm_DisplayHeight);
    v.screenDepth = sm->sm_DisplayDepth;
    // Reduced to 0 or 1, so that another nonzero value doesn't look like a change against a stored
    // 1 in display_must_reopen.
    v.autoScroll = sm->sm_AutoScroll ? 1 : 0;
}

// Works like AskScreenMode, with one requester for each window and the result in the working
// values, but a failed allocation ends it without a message.
void AskGuiFont()
{
    if (!G.w.window)
        return;
    GlobalWorkingValues& v = G.v;
    using exec::IPTR;
    using exec::TagItem;
    if (!G.fontRequester) {
        const TagItem tags[] = {{asl::ASLFO_Window, reinterpret_cast<IPTR>(G.w.window)},
                                {asl::ASLFO_PrivateIDCMP, 1},
                                {asl::ASLFO_SleepWindow, 1},
                                {asl::ASLFO_TitleText, reinterpret_cast<IPTR>(core::GetString(kMessageFontTitle))},
                                {asl::ASLFO_PositiveText, reinterpret_cast<IPTR>(core::GetString(kMessageFontUse))},
                                {asl::ASLFO_NegativeText, reinterpret_cast<IPTR>(core::GetString(kMessageFontCancel))},
                                {asl::ASLFO_InitialName, reinterpret_cast<IPTR>(v.fontName.data())},
                                {asl::ASLFO_InitialSize, v.fontSize},
                                {exec::TAG_DONE, 0}};
        G.fontRequester = asl::AllocAslRequest(asl::ASL_FontRequest, tags);
        if (!G.fontRequester)
            return;
    }
    const TagItem run[] = {{asl::ASLFO_Window, reinterpret_cast<IPTR>(G.w.window)},
                           {asl::ASLFO_TitleText, reinterpret_cast<IPTR>(core::GetString(kMessageFontTitle))},
                           {exec::TAG_DONE, 0}};
    if (gui::FileRequest(&G.fontRequester, run) != 1 || !G.w.window)
        return;
    const auto* fo = static_cast<const asl::FontRequester*>(G.fontRequester);
    // The name belongs to the requester, which is freed on closing, so its text is copied. A null
    // name gives an empty text, and one too long for the array is cut.
    copy_text(v.fontName, fo->fo_Attr.ta_Name ? std::string_view(fo->fo_Attr.ta_Name) : std::string_view());
    v.fontSize = fo->fo_Attr.ta_YSize;
}

intuition::Window* global_settings_window() { return G.w.window; }
GlobalWorkingValues global_working_values() { return G.v; }
LONG global_max_buffer_level() { return G.maxLevel; }
// 0 goes back to asking exec. An open window keeps its maximum; the value counts from the next
// opening.
void set_largest_free_block(ULONG bytes) { g_largestOverride = bytes; }

void install_global_settings_window()
{
    gui::set_display_window(gui::DisplayWindow::GlobalSettings, CloseGlobalSettingsWindow,
                            RememberGlobalSettingsWindowPos);
}

}  // namespace settings
