// The medium area, the totals and estimates, and the start actions of the
// device selection.
#include "windows/medium_choice.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstring>

#include "core/error_list.h"
#include "core/message_catalog.h"
#include "core/settings_values.h"
#include "core/streamer_settings.h"
#include "engine/floppy_drives.h"
#include "engine/run_state.h"
#include "gui/drawing.h"
#include "gui/later_windows.h"
#include "gui/menus.h"
#include "gui/requester.h"
#include "gui/screen.h"
#include "platform/dos/dos_list.h"
#include "platform/dos/errors.h"
#include "platform/dos/locks.h"
#include "platform/dos/names.h"
#include "platform/exec/tasks.h"
#include "selection/selection_totals.h"
#include "selection/selection_ui.h"
#include "selection/volume_list.h"
#include "windows/device_selection.h"
#include "windows/device_selection_state.h"
#include "windows/later_windows.h"
#include "windows/run_control.h"
#include "windows/volume_list_view.h"

namespace windows {

// DrawSelectionSummary draws from this stored copy and does not add up the list itself, so
// ComputeSelectionTotals has to run first whenever the selection or the mode has changed.
SelectionEstimate SelectionTotals;
// Index i stands for the same drive here, in Settings.floppyNames, in Settings.floppyDrives and in
// DS.drives. A flag of 0 hides the user's tick in the gadget but leaves the setting as it is.
std::array<UWORD, 4> FloppyDrivePresent{};

namespace {

using gui::GuiPens;
using gui::MenuCommand;

constexpr LONG kMessageTime = 71;
constexpr LONG kMessageDisks = 72;
constexpr LONG kMessageBytes = 73;
constexpr LONG kMessageVolumes = 74;
constexpr LONG kMessageFiles = 75;
constexpr LONG kMessageDirs = 76;
constexpr LONG kMessageMediumDisks = 243;
constexpr LONG kMessageMediumFile = 244;
constexpr LONG kMessageMediumDevice = 245;
constexpr LONG kMessageVerify = 246;
constexpr LONG kMessagePath = 247;
constexpr LONG kMessageSelectFile = 248;
constexpr LONG kMessageSettings = 249;
constexpr LONG kMessageNoDrive = 252;
constexpr LONG kMessageFileTitle = 253;
constexpr LONG kMessageFileOk = 254;
constexpr LONG kMessageFileCancel = 255;
constexpr LONG kMessageNoFileName = 947;
constexpr LONG kMessageNoTruePath = 948;
constexpr LONG kMessageOk = 0;
constexpr ULONG kRequesterNoDrive = 0x700005;
constexpr ULONG kRequesterNoFileName = 0x700008;
constexpr ULONG kRequesterNoTruePath = 0x700009;

constexpr LONG kPathChars = static_cast<LONG>(core::kPathTextSize) - 1;  // what the setting holds
constexpr std::size_t kFaultSize = 100;
constexpr std::size_t kDeviceInfoChars = 26;
constexpr std::size_t kDriveLabelChars = 4;

// The medium gadget is given a pointer to this array, so it lives outside the function that
// creates the gadget. The fourth slot is the null that ends the label list.
std::array<const char*, 4> MediumLabels{};
// Room for four characters and the terminator per drive; the checkboxes are given pointers into
// these buffers, so they must outlast CreateMediumGadgets.
std::array<std::array<char, kDriveLabelChars + 1>, 4> DriveLabels{};

bool backup_mode() { return DS.mode == selection::kModeBackup; }

void set_menu(MenuCommand command, bool enable)
{
    gui::SetMenuEntryEnabled(gui::MenuStrip, command, enable ? exec::TRUE : exec::FALSE);
}

std::string number_text(ULONG n)
{
    // The largest 32-bit value, 4294967295, has ten digits, so 16 bytes leave room to spare.
    char text[16];
    std::snprintf(text, sizeof text, "%lu", static_cast<unsigned long>(n));
    return text;
}

// Both parts have to be tested, since a size can have one of them at zero and still not be empty.
bool has_bytes(const core::BigSize& size) { return size.kilobytes != 0 || size.bytes != 0; }

LONG width_of(graphics::RastPort* rp, const std::string& text)
{
    return graphics::TextLength(rp, text.c_str(), static_cast<ULONG>(text.size()));
}

// System requesters off for the calling process while an object lives.
class NoSystemRequesters {
public:
    NoSystemRequesters() : process_(static_cast<exec::Process*>(exec::FindTask(nullptr)))
    {
        saved_ = process_->pr_WindowPtr;
        // With -1 here DOS hands an error back to the caller at once and does not ask the user to
        // insert a disk. The old pointer must come back afterwards, because the setting belongs to
        // the whole process.
        process_->pr_WindowPtr = reinterpret_cast<exec::APTR>(static_cast<exec::IPTR>(-1));
    }
    ~NoSystemRequesters() { process_->pr_WindowPtr = saved_; }
    // A copy would put the saved pointer back a second time, possibly over a value set in between.
    NoSystemRequesters(const NoSystemRequesters&) = delete;
    NoSystemRequesters& operator=(const NoSystemRequesters&) = delete;

private:
    exec::Process* process_;
    exec::APTR saved_ = nullptr;
};

// Message 948 for a directory and a DOS error.
BOOL refuse_path(const std::string& directory, LONG error)
{
    std::array<char, kFaultSize> fault{};
    dos::Fault(error, "", fault.data(), static_cast<LONG>(fault.size()));
    // The two arguments are passed as bare addresses, so the directory string and the fault buffer
    // must both stay alive until the text has been formatted.
    const std::string text = core::FormatCatalogString(
        kMessageNoTruePath, std::array<exec::IPTR, 2>{reinterpret_cast<exec::IPTR>(directory.c_str()),
                                                      reinterpret_cast<exec::IPTR>(fault.data())});
    gui::ShowRequester(kRequesterNoTruePath, DS.window, gui::kProgramTitle, text.c_str(), core::GetString(kMessageOk));
    // The result is fixed, so a caller can show the message and return its own refusal in one
    // statement.
    return exec::FALSE;
}

void show(ULONG kind, LONG message)
{
    gui::ShowRequester(kind, DS.window, gui::kProgramTitle, core::GetString(message), core::GetString(kMessageOk));
}

// The path gadget's text goes into the backup file path setting.
void take_path()
{
    // The starts call this before CheckMediumChoice, so the check and the run both see what the
    // gadget shows at that moment. With the window down there is no gadget to read and the setting
    // keeps its value.
    if (window_up())
        std::snprintf(core::Settings.backupPath.data(), core::Settings.backupPath.size(), "%s", gadget_text(DS.path));
}

// Partition images and video projects cannot be read yet: a backup that
// selected one is refused, naming it.
bool backup_entries_supported()
{
    core::IndexedList* list = selection::CurrentVolumeList;
    // The walk ends at the list's tail node, whose ln_Succ is null. Without a list there is
    // nothing to refuse and the answer is true.
    for (exec::Node* node = list ? list->list.lh_Head : nullptr; node && node->ln_Succ; node = node->ln_Succ) {
        const selection::VolumeEntry& entry = *selection::volume_entry_of(reinterpret_cast<core::NamedNode*>(node));
        // An image or video project that is merely listed does not stop the backup; only a
        // selected one does.
        if (!selection::entry_is_selected(entry))
            continue;
        if (entry.type == selection::kVolumeImage) {
            gui::show_not_yet("Backups of partition images");
            return false;
        }
        if (entry.type == selection::kVolumeVideoProject) {
            gui::show_not_yet("Backups of video projects");
            return false;
        }
    }
    return true;
}

// Without a window the screen is null, and DisplayBeep then flashes all screens.
void refuse_start()
{
    // A tape tool or the streamer settings hold the unit: nothing may start.
    intuition::DisplayBeep(DS.window ? DS.window->WScreen : nullptr);
}

}  // namespace

// For a backup the disks are estimated from the bytes; otherwise backupMedia is passed through
// unchanged. With 2112000 bytes selected, a backup is estimated at 2112000 / 10560 = 200 seconds
// and a restore or compare at 2112000 / 21120 = 100 seconds.
SelectionEstimate estimate_selection(const core::IndexedList* list, LONG mode, ULONG backupMedia)
{
    SelectionEstimate totals;
    const selection::SelectionTotals sums = selection::sum_selection_totals(list);
    totals.volumes = sums.volumes;
    totals.directories = sums.directories;
    totals.files = sums.files;
    totals.totalBytes = sums.bytes;
    core::BigSize quotient;
    ULONG value = 0;
    if (mode == selection::kModeBackup) {
        // Whole disks, rounded up.
        if (core::BigSizeAddInt(&quotient, &totals.totalBytes, static_cast<LONG>(kFloppyDiskBytes - 1)) &&
            core::BigSizeDivInt(&quotient, &quotient, static_cast<LONG>(kFloppyDiskBytes)) &&
            core::BigSizeToUInt(&quotient, &value))
            totals.media = value;
        // value still holds the disk count at this point, so it may be taken as seconds only after
        // this whole chain has succeeded.
        if (core::BigSizeDivInt(&quotient, &totals.totalBytes, kBackupBytesPerSecond) &&
            core::BigSizeToUInt(&quotient, &value))
            totals.seconds = value;
    } else {
        totals.media = backupMedia;
        if (core::BigSizeDivInt(&quotient, &totals.totalBytes, kRestoreBytesPerSecond) &&
            core::BigSizeToUInt(&quotient, &value))
            totals.seconds = value;
    }
    return totals;
}

SummaryTexts summary_texts(const SelectionEstimate& totals)
{
    SummaryTexts texts;
    texts.bytes = core::FormatBigSize(&totals.totalBytes, 3);
    texts.media = number_text(totals.media);
    char time[32];
    // Hours are not wrapped at a day, and they grow past two digits when needed: 3725 seconds give
    // 01:02:05 and 360000 give 100:00:00.
    std::snprintf(time, sizeof time, "%02lu:%02lu:%02lu", static_cast<unsigned long>(totals.seconds / 3600),
                  static_cast<unsigned long>(totals.seconds / 60 % 60), static_cast<unsigned long>(totals.seconds % 60));
    texts.time = time;
    texts.directories = number_text(totals.directories);
    texts.files = number_text(totals.files);
    texts.volumes = number_text(totals.volumes);
    return texts;
}

void FindFloppyDrives()
{
    // The workers take their drives from the engine's table; it is filled here too.
    engine::FindFloppyDrives();
    // IsFileSystem below may touch a drive without a disk; this object keeps DOS from putting up a
    // requester for it until the function returns.
    NoSystemRequesters quiet;
    for (std::size_t i = 0; i < FloppyDrivePresent.size(); ++i) {
        // Cleared first, so that each early continue below leaves the drive marked as absent.
        FloppyDrivePresent[i] = 0;
        const char* name = core::Settings.floppyNames[i].data();
        if (!name[0])
            continue;
        bool execDevice = false;
        dos::DosList* list = dos::LockDosList(dos::LDF_DEVICES | dos::LDF_READ);
        // FindDosEntry wants the name without a colon, which is why the colon is added only later
        // for IsFileSystem.
        if (dos::DosList* entry = dos::FindDosEntry(list, name, dos::LDF_DEVICES)) {
            // Read while the list is locked: the entry may go once it is not.
            if (entry->dol_Type == dos::DLT_DEVICE && entry->dol_Startup) {
                // dol_Startup is a BCPL pointer and has to be converted by BADDR before the
                // message can be read.
                const auto* startup = static_cast<const dos::FileSysStartupMsg*>(dos::BADDR(entry->dol_Startup));
                execDevice = !core::BStrToCStr(startup->fssm_Device).empty();
            }
        }
        // The list is released before IsFileSystem is called, as that call may need the DOS list
        // itself. The flags must match those given to LockDosList.
        dos::UnLockDosList(dos::LDF_DEVICES | dos::LDF_READ);
        if (!execDevice)
            continue;
        // A drive without a disk is still a file system's drive.
        const std::string device = std::string(name) + ":";
        // IoErr is asked only when IsFileSystem has just failed, with no other DOS call in between
        // that could replace the error code.
        if (dos::IsFileSystem(device.c_str()) || dos::IoErr() == dos::ERROR_NO_DISK)
            FloppyDrivePresent[i] = 1;
    }
}

BOOL CreateMediumGadgets()
{
    // The presence flags must be known before the checkboxes are made, because they decide both
    // the tick and the ghosting.
    FindFloppyDrives();
    intuition::Window* w = DS.window;
    // The positions stored here are used again by DrawMediumFrames and DrawDeviceInfoLine, so
    // frames, gadgets and the device line stay in step when the layout changes.
    MediumArea& a = DS.area;
    a.mx0 = w->BorderLeft + sx(8);
    a.bx = a.mx0 + sx(90);
    // The frames take the width that is left between bx and the right border, less a margin of
    // sx(8).
    a.bw = w->Width - a.bx - w->BorderRight - sx(8);
    a.bh = sy(18);
    a.by0 = w->BorderTop + sy(4);
    // Rows are one box height plus sy(2) apart, the same step DrawMediumFrames uses, and the
    // contents start sy(3) below the top of their frame.
    const LONG y2 = a.by0 + sy(3) + a.bh + sy(2);
    const LONG y3 = y2 + a.bh + sy(2);

    // The order is the meaning of Settings.medium: 0 is disks, 1 is the file and 2 is the device.
    // CheckMediumChoice relies on the same numbers.
    MediumLabels = {core::GetString(kMessageMediumDisks), core::GetString(kMessageMediumFile),
                    core::GetString(kMessageMediumDevice), nullptr};
    DS.medium = make(gadtools::MX_KIND, a.mx0 + sx(60), a.by0 + sy(5), sx(17), sy(9), kGadgetMedium, nullptr,
                     gadtools::PLACETEXT_LEFT,
                     exec::TagItem{gadtools::GTMX_Labels, reinterpret_cast<exec::IPTR>(MediumLabels.data())},
                     exec::TagItem{gadtools::GTMX_Active, core::Settings.medium},
                     exec::TagItem{gadtools::GTMX_Spacing, static_cast<exec::IPTR>(sy(12))},
                     exec::TagItem{gadtools::GTMX_Scaled, 1});
    for (std::size_t i = 0; i < DS.drives.size(); ++i) {
        std::snprintf(DriveLabels[i].data(), DriveLabels[i].size(), "%.4s", core::Settings.floppyNames[i].data());
        const bool present = FloppyDrivePresent[i] != 0;
        // A drive that is absent is shown without a tick and ghosted, even if its setting is on.
        // The gadget numbers run on from kGadgetFirstDrive in drive order.
        DS.drives[i] = make(gadtools::CHECKBOX_KIND, a.bx + sx(10) + static_cast<LONG>(i) * sx(75), a.by0 + sy(3),
                            sx(26), sy(11), static_cast<UWORD>(kGadgetFirstDrive + i), DriveLabels[i].data(),
                            gadtools::PLACETEXT_RIGHT,
                            exec::TagItem{gadtools::GTCB_Checked, present && core::Settings.floppyDrives[i] ? 1u : 0u},
                            exec::TagItem{gadtools::GA_Disabled, present ? 0u : 1u},
                            exec::TagItem{gadtools::GTCB_Scaled, 1});
    }
    const char* verify = core::GetString(kMessageVerify);
    DS.verify = make(gadtools::CHECKBOX_KIND, a.bx + a.bw - sx(10) - sx(26), a.by0 + sy(3), sx(26), sy(11),
                     kGadgetVerify, verify, gadtools::PLACETEXT_LEFT,
                     exec::TagItem{gadtools::GTCB_Checked, core::Settings.verifyFloppies ? 1u : 0u},
                     exec::TagItem{gadtools::GTCB_Scaled, 1});
    const char* path = core::GetString(kMessagePath);
    const LONG pathLeft = a.bx + sx(10) + sx(75);
    // The width leaves three gaps of sx(10) and sx(135) for the button. The button below therefore
    // starts at bx + bw - sx(145) in unscaled terms and comes out sx(135) wide, lined up with the
    // settings button under it.
    const LONG pathWidth = a.bw - sx(135) - sx(75) - 3 * sx(10);
    // At most what the setting holds, so the path shown is the path used.
    DS.path = make(gadtools::STRING_KIND, pathLeft, y2, pathWidth, sy(12), kGadgetPath, path, gadtools::PLACETEXT_LEFT,
                   exec::TagItem{gadtools::GTST_MaxChars, static_cast<exec::IPTR>(kPathChars)},
                   exec::TagItem{gadtools::GTST_String, reinterpret_cast<exec::IPTR>(core::Settings.backupPath.data())},
                   exec::TagItem{gadtools::GA_Immediate, 1});
    const char* select = core::GetString(kMessageSelectFile);
    const LONG selectLeft = pathLeft + pathWidth + sx(10);
    DS.selectFile = make(gadtools::BUTTON_KIND, selectLeft, y2, a.bx + a.bw - sx(10) - selectLeft, sy(12),
                         kGadgetSelectFile, select, gadtools::PLACETEXT_IN);
    const char* settings = core::GetString(kMessageSettings);
    DS.settings = make(gadtools::BUTTON_KIND, a.bx + a.bw - sx(10) - sx(135), y3, sx(135), sy(12), kGadgetSettings,
                       settings, gadtools::PLACETEXT_IN);
    a.lineLeft = a.bx + sx(10);
    // The device line ends one gap of sx(10) before the settings button, so clearing the line does
    // not wipe the button.
    a.lineRight = a.bx + a.bw - 2 * sx(10) - sx(135);
    a.lineTop = y3 + sy(2);
    gui::SetStringGadgetPens(DS.path);

    // The keys are taken from the catalog's labels, so they change with the language along with
    // the texts shown.
    DS.keys.disks = gui::GetShortcutKey(MediumLabels[0]);
    DS.keys.file = gui::GetShortcutKey(MediumLabels[1]);
    DS.keys.device = gui::GetShortcutKey(MediumLabels[2]);
    DS.keys.verify = gui::GetShortcutKey(verify);
    DS.keys.path = gui::GetShortcutKey(path);
    DS.keys.selectFile = gui::GetShortcutKey(select);
    DS.keys.settings = gui::GetShortcutKey(settings);
    return DS.medium && DS.verify && DS.path && DS.selectFile && DS.settings ? exec::TRUE : exec::FALSE;
}

void DrawMediumFrames()
{
    if (!window_up())
        return;
    const MediumArea& a = DS.area;
    // One frame per row: drives and verify, path and file button, device line and settings button.
    // Unscaled, the tops lie 0, 20 and 40 below by0.
    for (LONG k = 0; k < 3; ++k)
        gui::DrawBevelBox(DS.rp, a.bx, a.by0 + k * (a.bh + sy(2)), a.bw, a.bh, exec::FALSE);
    DrawDeviceInfoLine();
}

std::string device_info_text()
{
    // The block device's name is returned at full length; the limit of 26 characters applies only
    // to the joined text below, and DrawDeviceInfoLine cuts whatever is too wide.
    if (core::Settings.blockDeviceMedium)
        return core::Settings.blockDevice.data();
    const core::StreamerSettings& drive = core::LiveStreamerSettings;
    if (!drive.DriveIdentified)
        return "";
    std::array<char, 32> part{};
    std::string text;
    for (const char* field : {drive.Vendor.data(), drive.Product.data(), drive.Revision.data()}) {
        core::CopyTrimmed(part, field);
        // The space is added only when some text is already there, so an empty vendor field does
        // not leave a blank at the start.
        if (!text.empty())
            text += ' ';
        text += part.data();
    }
    // Fields of 8, 16 and 4 characters join to 30 with the two spaces, so the last four are cut
    // off.
    if (text.size() > kDeviceInfoChars)
        text.resize(kDeviceInfoChars);
    return text;
}

void DrawDeviceInfoLine()
{
    if (!window_up())
        return;
    const MediumArea& a = DS.area;
    graphics::RastPort* rp = DS.rp;
    graphics::TextFont* font = DS.scale.font;
    // The line is cleared before the text is looked at: a shorter text leaves no remains of a
    // longer one, and an empty text leaves a blank line. RectFill includes its right and bottom
    // edge, hence the - 1 on both.
    graphics::SetAPen(rp, GuiPens.background);
    graphics::SetDrMd(rp, graphics::JAM2);
    graphics::RectFill(rp, a.lineLeft, a.lineTop, a.lineRight - 1, a.lineTop + font->tf_YSize - 1);
    const std::string text = device_info_text();
    if (text.empty())
        return;
    struct graphics::TextExtent extent;
    const LONG room = a.lineRight - a.lineLeft - 4;
    // A negative room must not reach the cast to ULONG, where it would become a huge width; it
    // shows no characters instead. The height limit of 0xFFFF leaves the width as the only thing
    // that cuts the text.
    const ULONG shown = room > 0 ? graphics::TextFit(rp, text.c_str(), static_cast<ULONG>(text.size()), &extent,
                                                     nullptr, 1, static_cast<ULONG>(room), 0xFFFF)
                                 : 0;
    graphics::SetAPen(rp, GuiPens.text);
    graphics::SetDrMd(rp, graphics::JAM1);
    // Text draws from the baseline, not from the top of the letters, so the font's baseline is
    // added.
    graphics::Move(rp, a.lineLeft, a.lineTop + font->tf_Baseline);
    graphics::Text(rp, text.c_str(), shown);
}

void RefreshMediumGadgets()
{
    if (!window_up())
        return;
    intuition::Window* w = DS.window;
    // Values go from the settings to the gadgets here. Path text that has been typed but not yet
    // taken over by take_path is replaced by the setting.
    gadtools::GT_SetGadgetAttrs(DS.medium, w, nullptr, exec::TagItem{gadtools::GTMX_Active, core::Settings.medium});
    for (std::size_t i = 0; i < DS.drives.size(); ++i)
        gadtools::GT_SetGadgetAttrs(
            DS.drives[i], w, nullptr,
            exec::TagItem{gadtools::GTCB_Checked, FloppyDrivePresent[i] && core::Settings.floppyDrives[i] ? 1u : 0u});
    gadtools::GT_SetGadgetAttrs(DS.verify, w, nullptr,
                                exec::TagItem{gadtools::GTCB_Checked, core::Settings.verifyFloppies ? 1u : 0u});
    gadtools::GT_SetGadgetAttrs(DS.path, w, nullptr,
                                exec::TagItem{gadtools::GTST_String,
                                              reinterpret_cast<exec::IPTR>(core::Settings.backupPath.data())});
    DrawDeviceInfoLine();
}

void UpdateDestinationGadget()
{
    if (!window_up() || backup_mode())
        return;
    const selection::VolumeEntry* entry = DS.list.selected;
    // Only an entry with a scanLock, an image or a video project shows its destination; for other
    // entries, and for a null destination, the gadget is emptied.
    const bool shown = entry && (entry->scanLock || entry->type == selection::kVolumeImage ||
                                 entry->type == selection::kVolumeVideoProject);
    const char* text = shown && entry->destinationPath ? entry->destinationPath : "";
    // Typing needs an entry to take the text; the ghosting keeps it off too.
    gadtools::GT_SetGadgetAttrs(DS.listText, DS.window, nullptr,
                                exec::TagItem{gadtools::GTST_String, reinterpret_cast<exec::IPTR>(text)},
                                exec::TagItem{gadtools::GA_Disabled, !entry || DS.ghosted ? 1u : 0u});
    set_disabled(DS.selectDestination, entry == nullptr);
}

void ComputeSelectionTotals()
{
    // Without a current job the count is 0. In backup mode the value is passed along but
    // estimate_selection does not use it.
    const ULONG media = engine::CurrentBackupJob ? engine::CurrentBackupJob->header.mediaUsed : 0;
    SelectionTotals = estimate_selection(selection::CurrentVolumeList, DS.mode, media);
}

BOOL LayoutSelectionSummary()
{
    intuition::Window* w = DS.window;
    SummaryArea& s = DS.summary;
    // Two pixels are added to the font height as space between the lines.
    s.lineHeight = DS.scale.font->tf_YSize + 2;
    s.x = w->BorderLeft + sx(8);
    s.y = w->BorderTop + sy(148);
    s.width = sx(300);
    s.height = sy(4) + 3 * s.lineHeight;
    s.textLeft = s.x + 6;
    s.textTop = s.y + 3;
    s.textRight = s.x + sx(300) - 7;
    // This edge is inclusive, so the text area is exactly three lines high: with a font 8 high a
    // line is 10, and the area runs from y + 3 to y + 32, which is 30 rows.
    s.textBottom = s.y + 2 + 3 * s.lineHeight;
    return exec::TRUE;
}

void DrawSummaryFrame()
{
    if (window_up())
        gui::DrawBevelBox(DS.rp, DS.summary.x, DS.summary.y, DS.summary.width, DS.summary.height, exec::FALSE);
}

// Besides drawing, this sets the start gadget and four menu entries, so a caller that wants them
// otherwise must set them after the call.
void DrawSelectionSummary()
{
    if (!window_up())
        return;
    const SummaryArea& s = DS.summary;
    graphics::RastPort* rp = DS.rp;
    const LONG baseline0 = s.textTop + DS.scale.font->tf_Baseline;
    graphics::SetAPen(rp, GuiPens.background);
    graphics::SetDrMd(rp, graphics::JAM2);
    // The old numbers are wiped first, because the texts that follow are drawn in JAM1, which
    // leaves the background between the letters untouched.
    graphics::RectFill(rp, s.textLeft, s.textTop, s.textRight, s.textBottom);
    graphics::SetDrMd(rp, graphics::JAM1);
    const SummaryTexts texts = summary_texts(SelectionTotals);

    const std::array<std::string, 3> leftLabels = {core::GetString(kMessageBytes), core::GetString(kMessageDisks),
                                                   core::GetString(kMessageTime)};
    const std::array<const std::string*, 3> leftValues = {&texts.bytes, &texts.media, &texts.time};
    LONG widest = 0;
    for (const std::string& label : leftLabels)
        widest = std::max(widest, width_of(rp, label));
    // The labels on the left end at a common edge set by the widest one. If that is 40 pixels
    // wide, a label of 30 starts 10 pixels in, and the values start 5 pixels after the edge.
    const LONG edge = s.textLeft + widest;
    for (std::size_t i = 0; i < 3; ++i) {
        const LONG baseline = baseline0 + static_cast<LONG>(i) * s.lineHeight;
        gui::DrawShadowString(rp, edge - width_of(rp, leftLabels[i]), baseline, leftLabels[i].c_str(), -1);
        gui::DrawTextAt(rp, edge + 5, baseline + 1, leftValues[i]->c_str(), -1);
    }

    const std::array<std::string, 3> rightLabels = {core::GetString(kMessageDirs), core::GetString(kMessageFiles),
                                                    core::GetString(kMessageVolumes)};
    const std::array<const std::string*, 3> rightValues = {&texts.directories, &texts.files, &texts.volumes};
    LONG widestValue = 0;
    for (const std::string* value : rightValues)
        widestValue = std::max(widestValue, width_of(rp, *value));
    // On the right the values decide: they share a left edge placed so that the widest ends at
    // textRight, and the labels end 6 pixels before it.
    const LONG v = s.textRight - widestValue;
    for (std::size_t i = 0; i < 3; ++i) {
        const LONG baseline = baseline0 + static_cast<LONG>(i) * s.lineHeight;
        gui::DrawShadowString(rp, v - 6 - width_of(rp, rightLabels[i]), baseline, rightLabels[i].c_str(), -1);
        gui::DrawTextAt(rp, v, baseline + 1, rightValues[i]->c_str(), -1);
    }

    // Nothing can be started with zero bytes selected. While the window is ghosted the gadget is
    // left alone, as enabling it here would undo the ghosting.
    if (!DS.ghosted)
        set_disabled(DS.start, !has_bytes(SelectionTotals.totalBytes));
    // The start actions switch these two entries off; a later redraw of the summary switches them
    // on again.
    set_menu(MenuCommand::ClearFileLists, true);
    set_menu(MenuCommand::DeselectAllFiles, true);
    // The reports stand for the list of the mode, which exists while the
    // window is up: they are on, as on the start panel.
    const bool reports = (gui::reportMode == 1 ? selection::BackupVolumeList : selection::RestoreVolumeList) != nullptr;
    set_menu(MenuCommand::ReportFileList, reports);
    set_menu(MenuCommand::ReportErrorList, reports);
}

void RefreshSelectionDisplay()
{
    if (!window_up())
        return;
    sync_volume_list();
    // The totals must be fresh before DrawSelectionSummary, which shows the stored ones and
    // enables the start gadget by them.
    ComputeSelectionTotals();
    DrawSummaryFrame();
    DrawSelectionSummary();
    DrawVolumeListHeader();
    UpdateDestinationGadget();
    DrawDeviceInfoLine();
}

void split_target_path(const char* path, std::string* drawer, std::string* file)
{
    const char* text = path ? path : "";
    // PathPart points just behind the directory, so the distance is the drawer's length.
    // "Work:Sets/a.bak" splits into "Work:Sets" and "a.bak", while "Work:a.bak" keeps its colon in
    // the drawer. A null path gives two empty strings.
    const std::size_t cut = static_cast<std::size_t>(dos::PathPart(text) - text);
    drawer->assign(text, std::min(cut, core::kPathTextSize));
    *file = dos::FilePart(text);
}

void SelectTargetFile()
{
    if (!window_up())
        return;
    selection::FileRequestArgs args;
    args.parent = DS.window;
    args.title = core::GetString(kMessageFileTitle);
    args.positive = core::GetString(kMessageFileOk);
    args.negative = core::GetString(kMessageFileCancel);
    split_target_path(gadget_text(DS.path), &args.initialDrawer, &args.initialFile);
    // Only a backup writes the file; the other modes choose one to read.
    args.saveMode = backup_mode();
    std::string drawer;
    std::string file;
    // This must be switched off again straight after the requester, before any of the returns
    // below.
    selection::BlockDeviceSelection(true);
    const LONG chosen = selection::FileRequest(args, drawer, file);
    selection::BlockDeviceSelection(false);
    // The window is tested again because it may have gone while the requester was open, and its
    // gadget with it.
    if (chosen != 1 || !window_up())
        return;
    std::array<char, core::kPathTextSize> joined{};
    // A choice that does not fit the setting is refused, not cut.
    if (drawer.size() >= joined.size()) {
        refuse_path(drawer, dos::ERROR_LINE_TOO_LONG);
        return;
    }
    // The buffer starts zeroed and the drawer is shorter than it, so the copy is terminated.
    // AddPart then puts in a separator where one is needed and fails when the result does not fit.
    std::memcpy(joined.data(), drawer.data(), drawer.size());
    if (!dos::AddPart(joined.data(), file.c_str(), static_cast<ULONG>(joined.size()))) {
        refuse_path(drawer, dos::IoErr());
        return;
    }
    // Only the gadget changes here; the setting gets the text when take_path runs.
    gadtools::GT_SetGadgetAttrs(DS.path, DS.window, nullptr,
                                exec::TagItem{gadtools::GTST_String, reinterpret_cast<exec::IPTR>(joined.data())});
}

BOOL ResolveBackupPath()
{
    const std::string path = core::Settings.backupPath.data();
    // A bare file name gives an empty directory, and locking an empty name locks the current
    // directory, so the name is resolved against that.
    const std::string directory(path.c_str(), static_cast<std::size_t>(dos::PathPart(path.c_str()) - path.c_str()));
    const exec::BPTR lock = dos::Lock(directory.c_str(), dos::SHARED_LOCK);
    if (!lock)
        return refuse_path(directory, dos::IoErr());
    std::array<char, core::kPathTextSize> full{};
    // A resolved name that has no room for the file's name is refused: the
    // directory alone must never become the backup file.
    if (!dos::NameFromLock(lock, full.data(), static_cast<LONG>(full.size()) - 1) ||
        !dos::AddPart(full.data(), dos::FilePart(path.c_str()), static_cast<ULONG>(full.size()))) {
        // The error is read before UnLock, which may change it.
        const LONG error = dos::IoErr();
        dos::UnLock(lock);
        return refuse_path(directory, error);
    }
    dos::UnLock(lock);
    // The setting is overwritten only after each step has succeeded, so a refused path stays as
    // the user entered it. NameFromLock gives the volume's name, so "DH1:Sets/a" becomes
    // "Work:Sets/a" when that volume is called Work.
    std::memcpy(core::Settings.backupPath.data(), full.data(), full.size());
    return exec::TRUE;
}

// The choice is judged by the settings alone, and the mode makes no difference to it. With a
// backup file, success also rewrites the path setting.
BOOL CheckMediumChoice([[maybe_unused]] LONG mode)
{
    switch (core::Settings.medium) {
    case 0: {
        const auto& drives = core::Settings.floppyDrives;
        // One ticked drive is enough.
        if (std::none_of(drives.begin(), drives.end(), [](UWORD on) { return on != 0; })) {
            show(kRequesterNoDrive, kMessageNoDrive);
            return exec::FALSE;
        }
        return exec::TRUE;
    }
    case 1:
        // An empty path has to stop here, since ResolveBackupPath would otherwise resolve it to
        // the current directory.
        if (!core::Settings.backupPath[0]) {
            show(kRequesterNoFileName, kMessageNoFileName);
            return exec::FALSE;
        }
        return ResolveBackupPath();
    default:
        // A tape needs no check here: the tape questions come with the run.
        if (!core::Settings.blockDeviceMedium)
            return exec::TRUE;
        gui::show_not_yet("A removable medium used as a block device");
        return exec::FALSE;
    }
}

LONG StartBackupFromSelection()
{
    // Asked before anything is closed or taken over, so a refusal here leaves the windows and
    // settings as they were.
    if (gui::tape_device_open()) {
        refuse_start();
        return 0;
    }
    CloseSelectWindowAndRefresh();
    take_path();
    if (!CheckMediumChoice(selection::kModeBackup) || !backup_entries_supported())
        return 0;
    // From here on the start is no longer refused by a check, so only now are the filter recording
    // and the device selection given up.
    StopFilterRecording();
    hand_over_device_selection();
    set_menu(MenuCommand::ClearFileLists, false);
    set_menu(MenuCommand::DeselectAllFiles, false);
    set_menu(MenuCommand::RecordFilter, false);
    // Records of an earlier run are dropped so that the new run's errors start from an empty list.
    core::FreeErrorRecords();
    return StartBackup();
}

LONG StartRestoreFromSelection()
{
    if (gui::tape_device_open()) {
        refuse_start();
        return 0;
    }
    // A restore or compare needs entries in the list and the job of the backup they came from;
    // without either it ends quietly, with no beep or message.
    if (core::CountIndexedList(selection::CurrentVolumeList) == 0 || !engine::CurrentBackupJob)
        return 0;
    CloseSelectWindowAndRefresh();
    CloseScannerWindowDefault();
    take_path();
    if (!CheckMediumChoice(DS.mode))
        return 0;
    // Handed over only after the medium check, so a refused check leaves the device selection in
    // place.
    hand_over_device_selection();
    set_menu(MenuCommand::ClearFileLists, false);
    set_menu(MenuCommand::DeselectAllFiles, false);
    core::FreeErrorRecords();
    return StartRestore(DS.mode);
}

LONG ReadBackupDirectoryFromSelection()
{
    if (gui::tape_device_open()) {
        refuse_start();
        return 0;
    }
    // A second request during a running read is ignored without a beep.
    if (directory_read_in_progress())
        return 0;
    CloseSelectWindowAndRefresh();
    take_path();
    // The check comes first: a refused reading keeps the list, its
    // destinations and its marks.
    if (!CheckMediumChoice(DS.mode))
        return 0;
    if (core::CountIndexedList(selection::CurrentVolumeList) > 0) {
        selection::FreeVolumeList(selection::CurrentVolumeList);
        // The selection is reset and the display redrawn right after the list is freed, so the
        // window does not go on showing entries that are gone.
        SetVolumeListSelection(0);
        RefreshSelectionDisplay();
    }
    // This must follow the refresh above, because DrawSelectionSummary switches both entries on.
    set_menu(MenuCommand::ClearFileLists, false);
    set_menu(MenuCommand::DeselectAllFiles, false);
    core::FreeErrorRecords();
    const LONG started = StartBackupScan(0);
    // The device selection was not handed over for a scan, so after a failed start only the two
    // menu entries need to be put back.
    if (!started) {
        set_menu(MenuCommand::ClearFileLists, true);
        set_menu(MenuCommand::DeselectAllFiles, true);
    }
    return started;
}

}  // namespace windows
