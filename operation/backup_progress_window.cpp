/*
 * Paints a running backup's figures into a window taken over from the device selection, in four
 * sections for reading, packer, medium and time. OpenBackupProgressWindow claims the window,
 * CreateBackupProgressGadgets measures the layout into Panel and draws the labels, and
 * set_backup_display_live lets the values appear. From then on UpdateBackupProgress draws what the
 * changed flags in the shared Progress mark and clears those flags. A refresh draws everything
 * known and leaves the flags standing for the next update. The layout functions must have run
 * before any label or value is drawn.
 */
#include "operation/backup_progress_window.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstring>
#include <string>

#include "core/message_catalog.h"
#include "core/settings_values.h"
#include "core/timer_request.h"
#include "engine/packer.h"
#include "engine/receiver_medium_state.h"
#include "engine/run_state.h"
#include "gui/drawing.h"
#include "gui/images.h"
#include "gui/main_loop.h"
#include "gui/screen.h"
#include "operation/progress_display.h"
#include "operation/progress_panel.h"
#include "operation/progress_texts.h"
#include "platform/exec/tasks.h"
#include "platform/gadtools/gadtools.h"
#include "platform/graphics/text.h"
#include "selection/job_header.h"

namespace operation {

namespace {

using core::BigSize;

constexpr LONG kMsgTitle = 96;
constexpr LONG kMsgDirectory = 89, kMsgFile = 88, kMsgDirectoriesRead = 92, kMsgDirectoriesLeft = 93,
               kMsgFilesRead = 90, kMsgFilesLeft = 91, kMsgBytesRead = 94, kMsgBytesLeft = 95;
constexpr LONG kMsgPacker = 98, kMsgGain = 99, kMsgCompression = 100;
constexpr LONG kMsgElapsed = 201, kMsgToGo = 202, kMsgPauseAbort = 203;
constexpr LONG kMsgWritten = 103, kMsgFree = 104, kMsgMediumFile = 105, kMsgSize = 106;
constexpr LONG kMsgStatus = 108, kMsgTapeNumber = 109, kMsgBlocks = 110, kMsgBytesWritten = 111;
constexpr LONG kMsgDevice = 855, kMsgMediumNumber = 856;
constexpr LONG kMsgNotUsed = 138, kMsgInsertDisk = 139, kMsgWritingDisk = 140, kMsgReplaceDisk = 141,
               kMsgErrorOnDisk = 142, kMsgDiskReady = 143, kMsgTrack = 146, kMsgDriveTrack = 151;
// Bounds the window title, with its end mark, to 256 bytes.
constexpr std::size_t kTitleSize = 256;

// The layout functions fill in the places once and the label and value functions read them, so
// both halves agree on each row and column. Opening and removing the panel replace the whole
// struct, which also drops the live flag and the clock's last second.
struct PanelState : ProgressPanel {
    intuition::Gadget* pause = nullptr;
    UBYTE pauseKey = 0;
    // Holds the values back, while frames and labels are drawn without it.
    bool live = false;  // BackupDisplayLive
    Box reading, packer, medium, time;
    // Reading: the value columns and the middle.
    LONG rowHeight = 0, nameColumn = 0, leftColumn = 0, middle = 0, rightColumn = 0;
    // Packer: the label places and value columns.
    LONG gainLabel = 0, compressionLabel = 0, packerColumn = 0, gainColumn = 0, compressionColumn = 0;
    // Medium (file, tape, removable): row tops, labels and value columns.
    std::array<LONG, 3> mediumRow{};
    LONG mediumLeftLabel = 0, mediumRightLabel = 0, mediumLeftColumn = 0, mediumRightColumn = 0;
    std::array<Box, 4> drives{};  // floppy drive boxes; inner: the text area of three lines
    LONG pictureY = 0, pictureRows = 0;  // the drive pictures' offset in a box and drawn height
    Box toGo, done;                      // the pile areas
    LONG mediumPictureX = 0, mediumPictureY = 0;
    // Time.
    LONG elapsedColumn = 0, toGoLabel = 0, toGoColumn = 0, barTop = 0, barHeight = 0;
    devices::TimeVal lastSecond{};
    // Kept so that a refresh can repeat the time section without moving the clock on.
    ULONG elapsed = 0, writing = 0;  // seconds last computed
};

PanelState Panel;

UWORD sx(ULONG v) { return panel_sx(Panel, v); }
UWORD sy(ULONG v) { return panel_sy(Panel, v); }

LONG text_width(const char* text) { return panel_text_width(Panel, text); }

// The text baseline of a row given by its top edge. With a font baseline of 6, a row at 20 has its
// labels at 27, and value() puts its text one pixel lower, at 28.
LONG baseline(LONG rowTop) { return rowTop + Panel.font->tf_Baseline + 1; }

void label(LONG x, LONG rowTop, LONG message) { gui::DrawShadowString(Panel.rp, x, baseline(rowTop), core::GetString(message), -1); }

// A value on the baseline below its label's; with `clear` the rest of its
// field, up to fieldEnd, is filled first, so a shorter text leaves nothing.
void value(LONG x, LONG rowTop, LONG fieldEnd, const std::string& text, bool clear)
{
    graphics::RastPort* rp = Panel.rp;
    const LONG y = baseline(rowTop) + 1;
    const LONG w = text_width(text.c_str());
    // Fills just the part behind the new text. A text 40 wide at 100 in a field that ends at 199
    // clears 140 to 199. A text reaching past the field's end has nothing to clear, and the
    // rectangle would be turned inside out.
    if (clear && x + w <= fieldEnd) {
        graphics::SetAPen(rp, gui::GuiPens.background);
        graphics::RectFill(rp, x + w, y - Panel.font->tf_Baseline, fieldEnd, y - Panel.font->tf_Baseline + Panel.font->tf_YSize - 1);
    }
    // JAM2 paints the background of the characters too, so the new text covers the old one without
    // being erased first.
    graphics::SetDrMd(rp, graphics::JAM2);
    graphics::SetAPen(rp, gui::GuiPens.text);
    graphics::SetBPen(rp, gui::GuiPens.background);
    graphics::Move(rp, x, y);
    graphics::Text(rp, text.c_str(), static_cast<ULONG>(text.size()));
}

// The text cut from its start to what fits into `width` pixels.
std::string fitted(const char* text, LONG width)
{
    // A negative width would become a huge number in the unsigned argument of TextFit and let the
    // whole text through.
    if (width <= 0)
        return {};
    struct graphics::TextExtent extent {};
    // TextFit returns how many characters fit. The height limit is one more than the font's, so
    // that the width decides.
    const ULONG n = graphics::TextFit(Panel.rp, text, static_cast<ULONG>(std::strlen(text)), &extent, nullptr, 1,
                                      static_cast<ULONG>(width), static_cast<ULONG>(Panel.font->tf_YSize + 1));
    return std::string(text, n);
}

void frame(const Box& b) { gui::DrawDoubleBevelBox(Panel.rp, b.x, b.y, b.w, b.h, exec::TRUE); }

// Null while there is no job; the callers then count with zero totals.
const selection::JobHeader* header()
{
    return Progress.job ? &Progress.job->header : nullptr;
}

// --- reading section ---

void layout_reading()
{
    Box& b = Panel.reading = panel_section(Panel, 3, 58, 0, 8, 3, true);
    // Two pixels more than the font's height keep the shadowed labels and the lower-set values of
    // neighbouring rows apart.
    Panel.rowHeight = Panel.font->tf_YSize + 2;
    Panel.middle = b.ix + b.iw / 2;
    // The value columns start eight units behind the measured labels, not at fixed places, because
    // the label texts come from the message catalog and differ in length between languages.
    Panel.nameColumn = b.ix + panel_widest(Panel, {kMsgFile, kMsgDirectory}) + sx(8);
    Panel.leftColumn = b.ix + panel_widest(Panel, {kMsgFilesRead, kMsgDirectoriesRead, kMsgBytesRead}) + sx(8);
    Panel.rightColumn = Panel.middle + panel_widest(Panel, {kMsgFilesLeft, kMsgDirectoriesLeft, kMsgBytesLeft}) + sx(8);
}

// Row 0 is the directory, row 1 the file, and rows 2 to 4 are counts with the amount read on the
// left and the amount left from the middle on. values_reading uses the same row numbers, so a
// change here has to be made there as well.
void labels_reading()
{
    const Box& b = Panel.reading;
    frame(b);
    const LONG r = Panel.rowHeight;
    label(b.ix, b.iy, kMsgDirectory);
    label(b.ix, b.iy + r, kMsgFile);
    label(b.ix, b.iy + 2 * r, kMsgDirectoriesRead);
    label(Panel.middle, b.iy + 2 * r, kMsgDirectoriesLeft);
    label(b.ix, b.iy + 3 * r, kMsgFilesRead);
    label(Panel.middle, b.iy + 3 * r, kMsgFilesLeft);
    label(b.ix, b.iy + 4 * r, kMsgBytesRead);
    label(Panel.middle, b.iy + 4 * r, kMsgBytesLeft);
}

// With full set, everything known is drawn and no flag is touched; otherwise just the changed
// values are drawn and their flags cleared. A full drawing runs inside a refresh, too, where it is
// clipped to the damaged area, so a cleared flag could lose a change outside that area.
void values_reading(bool full)
{
    ReadingValues& v = Progress.reading;
    if (!full && !v.changed)
        return;
    if (!full)
        v.changed = false;
    const Box& b = Panel.reading;
    const LONG r = Panel.rowHeight;
    const selection::JobHeader* h = header();
    // The changed flag also decides on clearing: a name that has not changed covers itself
    // exactly, while a new one may be shorter than the old.
    if (v.directoryKnown && (full || v.directoryChanged)) {
        value(Panel.nameColumn, b.iy, b.right(), fitted(v.directory, b.right() - Panel.nameColumn - 1), v.directoryChanged);
        if (!full)
            v.directoryChanged = false;
    }
    if (v.fileKnown && (full || v.fileChanged)) {
        value(Panel.nameColumn, b.iy + r, b.right(), fitted(v.file, b.right() - Panel.nameColumn - 1), v.fileChanged);
        if (!full)
            v.fileChanged = false;
    }
    // Draws one count and its remainder, both under the flag of the read value. With 120 files in
    // the job and 45 read, the row shows 45 and 75. A negative value means nothing has been
    // reported yet, and the row stays empty.
    auto counts = [&](Shown<LONG>& read, ULONG total, LONG row) {
        if (read.value < 0 || (!full && !read.changed))
            return;
        value(Panel.leftColumn, b.iy + row * r, Panel.middle - 1, count_text(read.value), read.changed);
        value(Panel.rightColumn, b.iy + row * r, b.right(), count_text(static_cast<LONG>(total) - read.value),
              read.changed);
        if (!full)
            read.changed = false;
    };
    counts(v.directoriesRead, h ? h->directories : 0, 2);
    counts(v.filesRead, h ? h->files : 0, 3);
    // Both byte values hang on the one flag. While the amount is unknown neither is drawn.
    if (!core::BigSizeIsUnknown(&v.bytesRead.value) && (full || v.bytesRead.changed)) {
        value(Panel.leftColumn, b.iy + 4 * r, Panel.middle - 1, core::FormatBigSize(&v.bytesRead.value, 3),
              v.bytesRead.changed);
        const BigSize estimate = h ? h->streamLength : BigSize{};
        value(Panel.rightColumn, b.iy + 4 * r, b.right(), bytes_left_text(estimate, v.bytesRead.value),
              v.bytesRead.changed);
        if (!full)
            v.bytesRead.changed = false;
    }
}

// --- packer section ---

void layout_packer()
{
    const Box& b = Panel.packer = panel_section(Panel, 64, 16, 0, 8, 3, true);
    // The gain and compression labels have fixed places, and each value's field ends one pixel
    // before the next label. Just the value columns depend on the length of the labels.
    Panel.gainLabel = b.ix + sx(250);
    Panel.compressionLabel = b.ix + sx(450);
    Panel.packerColumn = b.ix + panel_widest(Panel, {kMsgPacker}) + sx(8);
    Panel.gainColumn = Panel.gainLabel + panel_widest(Panel, {kMsgGain}) + sx(8);
    Panel.compressionColumn = Panel.compressionLabel + panel_widest(Panel, {kMsgCompression}) + sx(8);
}

void labels_packer()
{
    const Box& b = Panel.packer;
    frame(b);
    label(b.ix, b.iy, kMsgPacker);
    label(Panel.gainLabel, b.iy, kMsgGain);
    label(Panel.compressionLabel, b.iy, kMsgCompression);
}

// The three values share one row. Without a packer stage only the packer's description is shown,
// as there is no input and output to compare.
void values_packer(bool full)
{
    PackerValues& v = Progress.packer;
    if (!full && !v.changed)
        return;
    if (!full)
        v.changed = false;
    const Box& b = Panel.packer;
    // The description is built once from the settings and the packer's flags and then kept in
    // Progress. set_backup_display_live drops it, so that a run going live describes its own
    // settings.
    if (!v.textBuilt) {
        const std::string text = packer_text(engine::NoPackerStage, core::Settings.compressionMode, core::Settings,
                                             engine::PackerModeFlags.dataEncryption || engine::PackerModeFlags.headerEncryptionOnly);
        std::snprintf(v.text, sizeof v.text, "%s", text.c_str());
        v.textBuilt = true;
    }
    // Needs no clearing, because the text stays the same between two builds.
    value(Panel.packerColumn, b.iy, Panel.gainLabel - 1, v.text, false);
    if (engine::NoPackerStage)
        return;
    if (full || v.bytesIn.changed || v.bytesOut.changed) {
        // Taken before the flags are reset below. Gain and compression both come from the same two
        // counters, so a change in either redraws both.
        const bool clear = v.bytesIn.changed || v.bytesOut.changed;
        value(Panel.gainColumn, b.iy, Panel.compressionLabel - 1, gain_text(v.bytesIn.value, v.bytesOut.value), clear);
        value(Panel.compressionColumn, b.iy, b.right(), compression_text(v.bytesIn.value, v.bytesOut.value), clear);
        if (!full)
            v.bytesIn.changed = v.bytesOut.changed = false;
    }
}

// --- medium section ---

enum class MediumKind { Floppy, File, Tape, Removable };

// Medium 0 is the floppy and 1 the file; every other number is a tape or a removable medium, told
// apart by the removable flag.
MediumKind medium_kind()
{
    if (Progress.medium == 0)
        return MediumKind::Floppy;
    if (Progress.medium == 1)
        return MediumKind::File;
    return Progress.removable ? MediumKind::Removable : MediumKind::Tape;
}

struct MediumLabels {
    std::array<LONG, 3> left;
    std::array<LONG, 3> right;  // 0: none
};

// The index in each array is the row in which values_medium draws the matching value. The default
// serves the file; the floppy has its own layout, and its branches return before they ask for
// labels.
MediumLabels medium_labels(MediumKind kind)
{
    switch (kind) {
    case MediumKind::Tape: return {{kMsgStatus, kMsgTapeNumber, kMsgBlocks}, {0, 0, kMsgBytesWritten}};
    case MediumKind::Removable: return {{kMsgDevice, kMsgMediumNumber, kMsgWritten}, {0, kMsgSize, kMsgFree}};
    default: return {{kMsgMediumFile, kMsgSize, kMsgWritten}, {0, kMsgFree, 0}};
    }
}

bool drive_used(std::size_t drive) { return core::Settings.floppyDrives[drive] != 0; }

// Floppies get two rows of two drive boxes with a pile of disks on either side. The other media
// share a picture and three rows of labels and values, whose columns depend on the labels of the
// kind.
void layout_medium()
{
    const Box& b = Panel.medium = panel_section(Panel, 83, 60, 0, 4, 2, false);
    // The status of an earlier panel must not turn up in the new window title.
    Progress.titleStatus[0] = '\0';
    const MediumKind kind = medium_kind();
    if (kind == MediumKind::Floppy) {
        const LONG bw = sx(180), bh = sy(27), gap = sx(10);
        // Centres the pair of boxes. At scale 1000 the pair is 370 wide; in a section 600 wide it
        // starts 115 from the inner left edge and leaves 115 on the right.
        const LONG left = b.ix + b.iw / 2 - (2 * bw + gap) / 2;
        const LONG top = b.iy + 1;
        constexpr LONG kPicture = 30;
        // The picture has 30 rows. At scale 1000 a box is 27 high, so the picture starts at 1 and
        // is cut to 24 rows; at 1250 the box is 34 high and the full picture fits, starting at 2.
        if (bh >= kPicture + 2) {
            Panel.pictureY = bh / 2 - kPicture / 2;
            Panel.pictureRows = kPicture;
        } else {
            Panel.pictureY = 1;
            Panel.pictureRows = bh - 3;
        }
        for (std::size_t d = 0; d < 4; ++d) {
            Box& drive = Panel.drives[d];
            // The remainder gives the column and the quotient the row: drives 0 and 1 stand on
            // top, 2 and 3 below.
            drive.x = left + static_cast<LONG>(d % 2) * (bw + gap);
            drive.y = top + static_cast<LONG>(d / 2) * (bh + 1);
            drive.w = bw;
            drive.h = bh;
            // The text area begins behind the picture with a margin of three units on both sides
            // of it.
            drive.ix = drive.x + kPicture + 2 * sx(3);
            drive.iy = drive.y + 2;
            drive.iw = bw - kPicture - 2 * sx(3);
            drive.ih = 3 * Panel.font->tf_YSize;
        }
        // The piles take the space beside the boxes, five units away from them. With the section
        // 600 wide and its inner left edge at 0, the pile to go covers 0 to 109 and the finished
        // pile 489 to 598.
        Panel.toGo.x = b.ix;
        Panel.toGo.w = left - sx(5) - b.ix;
        Panel.done.x = left + 2 * bw + gap - 1 + sx(5);
        Panel.done.w = Panel.toGo.w;
        Panel.toGo.y = Panel.done.y = b.iy + sy(9);
        Panel.toGo.h = Panel.done.h = sy(40);
        return;
    }
    const LONG x0 = 0;  // the columns are measured from the window's outer edge
    // Three rows 15 units apart, at 8, 23 and 38 units below the section's inner top.
    Panel.mediumRow[0] = b.iy + sy(8);
    Panel.mediumRow[1] = Panel.mediumRow[0] + sy(15);
    Panel.mediumRow[2] = Panel.mediumRow[1] + sy(15);
    Panel.mediumLeftLabel = x0 + sx(100);
    Panel.mediumRightLabel = x0 + sx(375);
    const MediumLabels labels = medium_labels(kind);
    Panel.mediumLeftColumn = Panel.mediumLeftLabel + panel_widest(Panel, {labels.left[0], labels.left[1], labels.left[2]}) + sx(10);
    LONG right = 0;
    // A 0 marks a row without a right label and must not be looked up as a message.
    for (LONG m : labels.right)
        if (m)
            right = std::max(right, text_width(core::GetString(m)));
    Panel.mediumRightColumn = Panel.mediumRightLabel + right + sx(10);
    Panel.mediumPictureX = b.ix + sx(20);
    Panel.mediumPictureY = b.iy + b.ih / 2 - 39 / 2;
}

// A drive's picture for its state, remapped to the screen's pens.
const gui::ImageRecord* drive_picture(std::size_t drive, UBYTE state)
{
    // States 3 to 5 share the labelled disk and differ in their texts alone. A state outside 1 to
    // 5 has no picture.
    switch (state) {
    case 1: return gui::drive_image(gui::DriveState::Empty, drive);
    case 2: return gui::drive_image(gui::DriveState::Disk, drive);
    case 3:
    case 4:
    case 5: return gui::drive_image(gui::DriveState::Labelled, drive);
    default: return nullptr;
    }
}

// A text centred on a drive box's text line (0 to 2).
// Piles of edge-on disks in a box, up to ten a pile, from one edge.
void DrawDiskStack(graphics::RastPort* rp, const Box& area, ULONG count, bool fromLeft)
{
    // An area without width or height can arise when the drive boxes leave no room beside them;
    // the rectangle below needs at least one pixel.
    if (area.w <= 0 || area.h <= 0)
        return;
    // The whole area is cleared first, so that a pile that has become smaller leaves no disks
    // behind.
    graphics::SetAPen(rp, gui::GuiPens.background);
    graphics::RectFill(rp, area.x, area.y, area.x + area.w - 1, area.y + area.h - 1);
    // Drawn in the screen's first eight pens as it is, not remapped.
    const gui::ImageRecord edge{&gui::picture_pixmap(gui::PictureId::DiskEdge), nullptr};
    for (const PilePicture& at : disk_pile(area.x, area.y, area.w, area.h, count, fromLeft))
        gui::draw_picture(rp, &edge, at.x, at.y);
}

// Draws what does not depend on the run's reports. For floppies every drive starts with the empty
// picture, which floppy_values later paints over for the drives in use.
void labels_medium()
{
    const Box& b = Panel.medium;
    frame(b);
    const MediumKind kind = medium_kind();
    if (kind == MediumKind::Floppy) {
        graphics::RastPort* rp = Panel.rp;
        for (std::size_t d = 0; d < 4; ++d) {
            const Box& drive = Panel.drives[d];
            gui::DrawBevelBox(rp, drive.x, drive.y, drive.w, drive.h, exec::FALSE);
            gui::draw_picture(rp, gui::drive_image(gui::DriveState::Empty, d), drive.x + 4, drive.y + Panel.pictureY,
                              Panel.pictureRows);
            // Drives in use get their texts from floppy_values, which in turn skips the drives
            // marked here.
            if (drive_used(d))
                continue;
            const char* text = core::GetString(kMsgNotUsed);
            gui::DrawTextAt(rp, drive.ix + drive.iw / 2 - text_width(text) / 2,
                            drive.y + Panel.font->tf_YSize + Panel.font->tf_Baseline + 2, text, -1);
            // Hatched: a drive that is off.
            static constexpr UWORD kHatch[2] = {0x1111, 0x4444};
            graphics::SetAPen(rp, gui::GuiPens.text);
            // JAM1 leaves the pixels between the hatching as they are, so the text and picture
            // below stay visible.
            graphics::SetDrMd(rp, graphics::JAM1);
            // The size is a power of two: 1 stands for the two rows of kHatch.
            graphics::SetAfPt(rp, kHatch, 1);
            graphics::RectFill(rp, drive.x + 2, drive.y + 1, drive.x + drive.w - 4, drive.y + drive.h - 2);
            // The pattern belongs to the RastPort; left in place, it would hatch every later
            // RectFill, the progress bar among them.
            graphics::SetAfPt(rp, nullptr, 0);
        }
        return;
    }
    const gui::PictureId picture = kind == MediumKind::Tape        ? gui::PictureId::MediumTape
                                   : kind == MediumKind::Removable ? gui::PictureId::MediumCartridge
                                                                   : gui::PictureId::MediumFile;
    // Drawn in the screen's first eight pens as it is, not remapped.
    const gui::ImageRecord image{&gui::picture_pixmap(picture), nullptr};
    gui::draw_picture(Panel.rp, &image, Panel.mediumPictureX, Panel.mediumPictureY);
    const MediumLabels labels = medium_labels(kind);
    for (std::size_t row = 0; row < 3; ++row) {
        label(Panel.mediumLeftLabel, Panel.mediumRow[row], labels.left[row]);
        if (labels.right[row])
            label(Panel.mediumRightLabel, Panel.mediumRow[row], labels.right[row]);
    }
}

// Goes over the drives first and the two piles after them. Within a drive the state comes first,
// because its change wipes the text lines on which capacity and track are then drawn again.
void floppy_values(bool full)
{
    MediumValues& m = Progress.medium2;
    Progress.titleStatus[0] = '\0';
    graphics::RastPort* rp = Panel.rp;
    for (std::size_t d = 0; d < 4; ++d) {
        if (!drive_used(d))
            continue;
        const Box& drive = Panel.drives[d];
        const UBYTE state = m.driveState[d].value;
        const bool stateChanged = m.driveState[d].changed;
        const bool capacityChanged = m.capacity[d].changed;
        if (full || stateChanged) {
            // Removes the texts of the old state. In a full drawing without a change the same
            // texts cover themselves.
            if (stateChanged)
                panel_clear_drive_lines(Panel, drive, 0, 3);
            gui::draw_picture(rp, drive_picture(d, state), drive.x + 4, drive.y + Panel.pictureY, Panel.pictureRows);
            switch (static_cast<engine::FloppyShownState>(state)) {
            case engine::FloppyShownState::InsertDisk:
                panel_drive_line(Panel, drive, 1, core::GetString(kMsgInsertDisk), gui::GuiPens.highlightText);
                break;
            case engine::FloppyShownState::Writing:
                panel_drive_line(Panel, drive, 0,
                           core::FormatCatalogString(kMsgWritingDisk, std::array<exec::IPTR, 1>{m.currentDisk}),
                           gui::GuiPens.text);
                break;
            case engine::FloppyShownState::ReplaceDisk:
                panel_drive_line(Panel, drive, 0, core::GetString(kMsgReplaceDisk), gui::GuiPens.highlightText);
                break;
            case engine::FloppyShownState::Error:
                panel_drive_line(Panel, drive, 0, core::GetString(kMsgErrorOnDisk), gui::GuiPens.highlightText);
                break;
            case engine::FloppyShownState::Ready:
                panel_drive_line(Panel, drive, 0, core::GetString(kMsgDiskReady), gui::GuiPens.text);
                break;
            default: break;
            }
        }
        // The capacity is shown in states 2, 3 and 5. Its line is wiped alone when nothing but the
        // capacity changed, since a new state has already cleared all lines.
        if ((full || stateChanged || capacityChanged) && (state == 2 || state == 3 || state == 5)) {
            if (capacityChanged && !stateChanged)
                panel_clear_drive_lines(Panel, drive, 1, 1);
            panel_drive_line(Panel, drive, 1, floppy_capacity_text(m.capacity[d].value), gui::GuiPens.text);
        }
        if ((full || stateChanged || m.track[d].changed) && state == 2) {
            const exec::IPTR track = m.track[d].value;
            // A new track number is drawn without clearing the line first; the two blanks on
            // either side cover what a wider text before it left.
            panel_drive_line(Panel, drive, 2, "  " + core::FormatCatalogString(kMsgTrack, std::array<exec::IPTR, 1>{track}) + "  ",
                       gui::GuiPens.text);
            // The same track also goes to the window title, together with the drive number. With
            // several drives in state 2 the last one drawn stays there.
            const std::string status =
                core::FormatCatalogString(kMsgDriveTrack, std::array<exec::IPTR, 2>{static_cast<exec::IPTR>(d), track});
            std::snprintf(Progress.titleStatus, sizeof Progress.titleStatus, "%s", status.c_str());
        }
        if (!full)
            m.driveState[d].changed = m.capacity[d].changed = m.track[d].changed = false;
    }
    if (full || m.disksDone.changed) {
        // The estimate moves only with the Receiver's reports; a refresh shows the last.
        if (!full) {
            const selection::JobHeader* h = header();
            // Before the first finished disk the counter holds kDisksNone, which must enter the
            // estimate as 0 and not as a number of disks.
            m.disksToGo = disks_to_go(h ? h->dataBytes : BigSize{}, h ? h->infoSize : 0, Progress.packer.bytesIn.value,
                                      Progress.packer.bytesOut.value, m.bytesWritten.value, m.currentDisk,
                                      m.disksDone.value == kDisksNone ? 0 : m.disksDone.value);
        }
        // The pile takes the low 16 bits of the estimate, while the text below it gets the full
        // value.
        DrawDiskStack(rp, Panel.toGo, m.disksToGo & 0xFFFF, false);
        panel_pile_text(Panel, Panel.toGo, disks_to_go_text(m.disksToGo));
        // Until a disk is reported done, the right side stays empty instead of showing a count.
        if (m.disksDone.value != kDisksNone) {
            DrawDiskStack(rp, Panel.done, m.disksDone.value, true);
            panel_pile_text(Panel, Panel.done, disks_done_text(m.disksDone.value));
        }
        if (!full)
            m.disksDone.changed = false;
    }
}

// Picks the values by the kind of medium, in the rows that medium_labels assigned. Floppy and tape
// set the title's status themselves and return early; the file and the removable medium run on to
// the common status at the end.
void values_medium(bool full)
{
    MediumValues& m = Progress.medium2;
    if (!full && !m.changed)
        return;
    if (!full)
        m.changed = false;
    const MediumKind kind = medium_kind();
    if (kind == MediumKind::Floppy) {
        floppy_values(full);
        return;
    }
    const Box& b = Panel.medium;
    const LONG end = b.right() - 1;
    const LONG rightEnd = Panel.mediumRightLabel - 1;
    const auto& row = Panel.mediumRow;
    // Keeps the rule of the other sections: a full drawing leaves the flag for the next update.
    auto clear_flag = [&](bool& flag) {
        if (!full)
            flag = false;
    };
    if (kind == MediumKind::File) {
        if (m.mediumFileKnown && (full || m.mediumFileChanged)) {
            value(Panel.mediumLeftColumn, row[0], end, fitted(m.mediumFile, b.right() - Panel.mediumLeftColumn - 1),
                  m.mediumFileChanged);
            clear_flag(m.mediumFileChanged);
        }
        if (!core::BigSizeIsUnknown(&m.size.value) && (full || m.size.changed)) {
            value(Panel.mediumLeftColumn, row[1], rightEnd, core::FormatBigSize(&m.size.value, 3), m.size.changed);
            clear_flag(m.size.changed);
        }
        // Free space is put into words together with the size of the medium, so free_text gets
        // both.
        if (!core::BigSizeIsUnknown(&m.freeSpace.value) && (full || m.freeSpace.changed)) {
            value(Panel.mediumRightColumn, row[1], end, free_text(m.freeSpace.value, m.size.value), m.freeSpace.changed);
            clear_flag(m.freeSpace.changed);
        }
        if (full || m.bytesWritten.changed) {
            value(Panel.mediumLeftColumn, row[2] - 1, end, core::FormatBigSize(&m.bytesWritten.value, 3),
                  m.bytesWritten.changed);
            clear_flag(m.bytesWritten.changed);
        }
    } else if (kind == MediumKind::Tape) {
        // The status text is used twice, in its row and in the title; a status without a text
        // gives an empty string in both.
        if (m.tapeStatus.value != kTapeStatusNone && (full || m.tapeStatus.changed)) {
            const char* text = tape_status_text(m.tapeStatus.value);
            value(Panel.mediumLeftColumn, row[0], end, text ? text : "", m.tapeStatus.changed);
            std::snprintf(Progress.titleStatus, sizeof Progress.titleStatus, "%s", text ? text : "");
            clear_flag(m.tapeStatus.changed);
        }
        // Number 0 means that no medium has been reported yet, so the row stays empty.
        if (m.mediumNumber.value != 0 && (full || m.mediumNumber.changed)) {
            value(Panel.mediumLeftColumn, row[1], end, count_text(static_cast<LONG>(m.mediumNumber.value)),
                  m.mediumNumber.changed);
            clear_flag(m.mediumNumber.changed);
        }
        // The block count has no flag of its own and is redrawn together with the bytes, whose
        // flag stands for both.
        if (full || m.bytesWritten.changed) {
            value(Panel.mediumLeftColumn, row[2] - 1, rightEnd, count_text(static_cast<LONG>(m.blocksWritten)),
                  m.bytesWritten.changed);
            value(Panel.mediumRightColumn, row[2] - 1, end, core::FormatBigSize(&m.bytesWritten.value, 3),
                  m.bytesWritten.changed);
            clear_flag(m.bytesWritten.changed);
        }
        return;
    } else {
        // The device name comes from the settings and not from a report, so no flag announces it;
        // a full drawing, such as the one when the display goes live, puts it there.
        if (full) {
            const auto& name = core::Settings.blockDevice;
            // The length is bounded by the array, in case the name fills it without an end mark.
            value(Panel.mediumLeftColumn, row[0], end, std::string(name.data(), strnlen(name.data(), name.size())), false);
        }
        if (m.mediumNumber.value != 0 && (full || m.mediumNumber.changed)) {
            value(Panel.mediumLeftColumn, row[1], rightEnd, count_text(static_cast<LONG>(m.mediumNumber.value)),
                  m.mediumNumber.changed);
            clear_flag(m.mediumNumber.changed);
        }
        if (!core::BigSizeIsUnknown(&m.size.value) && (full || m.size.changed)) {
            value(Panel.mediumRightColumn, row[1], end, core::FormatBigSize(&m.size.value, 3), m.size.changed);
            clear_flag(m.size.changed);
        }
        if (full || m.bytesWritten.changed) {
            value(Panel.mediumLeftColumn, row[2] - 1, rightEnd, core::FormatBigSize(&m.bytesWritten.value, 3),
                  m.bytesWritten.changed);
            clear_flag(m.bytesWritten.changed);
        }
        if (!core::BigSizeIsUnknown(&m.freeSpace.value) && (full || m.freeSpace.changed)) {
            value(Panel.mediumRightColumn, row[2] - 1, end, free_text(m.freeSpace.value, m.size.value),
                  m.freeSpace.changed);
            clear_flag(m.freeSpace.changed);
        }
    }
    // The file and the removable medium: what is written and free, in the title.
    const std::string status = std::string(core::GetString(kMsgWritten)) + " " +
                               core::FormatBigSize(&m.bytesWritten.value, 3) + " - " + core::GetString(kMsgFree) + " " +
                               (core::BigSizeIsUnknown(&m.freeSpace.value) ? std::string("?")
                                                                            : core::FormatBigSize(&m.freeSpace.value, 3));
    std::snprintf(Progress.titleStatus, sizeof Progress.titleStatus, "%s", status.c_str());
}

// --- time section ---

bool layout_time()
{
    intuition::Window* w = Panel.window;
    // The width of the button and its gap, 148 units, is passed along so that the section leaves
    // room for it on the right.
    const Box& b = Panel.time = panel_section(Panel, 148, 33, sx(8) + sx(140), 8, 3, true);
    Panel.toGoLabel = b.ix + sx(312);
    Panel.elapsedColumn = b.ix + panel_widest(Panel, {kMsgElapsed}) + sx(8);
    Panel.toGoColumn = Panel.toGoLabel + panel_widest(Panel, {kMsgToGo}) + sx(8);
    Panel.barHeight = sy(13);
    // The bar is placed from the section's inner bottom upwards, under the row of texts.
    Panel.barTop = b.iy + b.ih - 1 - sy(13) - sy(1);
    gadtools::NewGadget ng;
    ng.ng_LeftEdge = static_cast<exec::WORD>(w->Width - w->BorderRight - sx(8) - sx(140));
    ng.ng_TopEdge = static_cast<exec::WORD>(b.y);
    ng.ng_Width = static_cast<exec::WORD>(sx(140));
    ng.ng_Height = static_cast<exec::WORD>(b.h);
    ng.ng_GadgetText = core::GetString(kMsgPauseAbort);
    ng.ng_TextAttr = &Panel.textAttr;
    ng.ng_GadgetID = kGadgetPauseAbort;
    ng.ng_Flags = gadtools::PLACETEXT_IN;
    ng.ng_VisualInfo = Panel.visualInfo;
    const exec::TagItem tags[] = {{gadtools::GT_Underscore, '_'}, {exec::TAG_DONE, 0}};
    // Linked behind the last gadget in Panel.previous. Without the button the layout fails, and
    // CreateBackupProgressGadgets gives up before anything is added to the window.
    Panel.pause = gadtools::CreateGadgetA(gadtools::BUTTON_KIND, Panel.previous, &ng, tags);
    if (!Panel.pause)
        return false;
    Panel.previous = Panel.pause;
    Panel.pauseKey = gui::GetShortcutKey(core::GetString(kMsgPauseAbort));
    return true;
}

void labels_time()
{
    const Box& b = Panel.time;
    frame(b);
    label(b.ix, b.iy, kMsgElapsed);
    label(Panel.toGoLabel, b.iy, kMsgToGo);
    // The frame lies two pixels beside and one above and below the bar, so filling the bar does
    // not touch it.
    gui::DrawBevelBox(Panel.rp, b.ix - 2, Panel.barTop - 1, b.iw + 4, Panel.barHeight + 2, exec::FALSE);
}

// Draws the times, the throughput and the bar, at most once for each elapsed second unless full is
// set. Reads the counters that the packer and medium sections show, and keeps the last second,
// width and percentage in Progress.time to tell what has to be painted.
void values_time(ULONG elapsed, ULONG writing, bool full)
{
    TimeValues& t = Progress.time;
    if (!full && elapsed == t.lastDrawnSecond)
        return;
    t.lastDrawnSecond = elapsed;
    const Box& b = Panel.time;
    TimeInput in;
    in.elapsed = elapsed;
    in.writing = writing;
    in.written = Progress.medium2.bytesWritten.value;
    in.packerIn = Progress.packer.bytesIn.value;
    in.packerOut = Progress.packer.bytesOut.value;
    if (const selection::JobHeader* h = header())
        in.estimate = h->streamLength;
    in.barWidth = static_cast<ULONG>(std::max<LONG>(b.iw, 0));
    // The smoothed total goes into each calculation and comes back from it, so an estimate builds
    // on the one before.
    in.smoothed = t.smoothedTotal;
    const TimeOutput out = time_values(in);
    t.smoothedTotal = out.smoothed;
    value(Panel.elapsedColumn, b.iy, Panel.toGoLabel - 1, out.elapsed, false);
    value(Panel.toGoColumn, b.iy, b.right(), out.toGo, false);
    const LONG tw = text_width(out.throughput.c_str());
    // Drawn with the pens and the JAM2 mode that the value() calls just above left in the
    // RastPort, so it has to come after them.
    graphics::Move(Panel.rp, b.ix + b.iw / 2 - tw / 2, baseline(b.iy) + 1);
    graphics::Text(Panel.rp, out.throughput.c_str(), static_cast<ULONG>(out.throughput.size()));

    graphics::RastPort* rp = Panel.rp;
    const LONG bar = static_cast<LONG>(out.bar);
    const bool percentChanged = out.percentValue != t.lastPercent;
    // The percentage stands on the bar, so a new number needs the whole bar repainted to remove
    // the old one. The two tests below skip a part of zero width, as at 0 percent or with a full
    // bar.
    if (full || percentChanged) {
        if (bar > 0) {
            graphics::SetAPen(rp, gui::GuiPens.fill);
            graphics::RectFill(rp, b.ix, Panel.barTop, b.ix + bar - 1, Panel.barTop + Panel.barHeight - 1);
        }
        if (bar < b.iw) {
            graphics::SetAPen(rp, gui::GuiPens.background);
            graphics::RectFill(rp, b.ix + bar, Panel.barTop, b.ix + b.iw - 1, Panel.barTop + Panel.barHeight - 1);
        }
    } else if (bar > t.lastBarWidth) {
        graphics::SetAPen(rp, gui::GuiPens.fill);
        graphics::RectFill(rp, b.ix + t.lastBarWidth, Panel.barTop, b.ix + bar - 1, Panel.barTop + Panel.barHeight - 1);
    }
    const LONG pw = text_width(out.percent.c_str());
    const LONG px = b.ix + b.iw / 2 - pw / 2;
    const LONG end = b.ix + bar;
    // The number must be drawn again when the bar's edge stands in it or the new strip has run
    // over it. With the text from 290 to 310, a step from 285 to 312 leaves the edge outside, and
    // the last condition catches it.
    if (full || percentChanged || (end >= px && end <= px + pw) || (t.lastBarWidth + b.ix < px + pw && end > px)) {
        const LONG py = Panel.barTop + Panel.barHeight / 2 - Panel.font->tf_YSize / 2 + Panel.font->tf_Baseline;
        gui::DrawShadowString(rp, px, py, out.percent.c_str(), -1);
    }
    t.lastBarWidth = static_cast<UWORD>(bar);
    t.lastPercent = out.percentValue;
    // Passed on to set_title, which shows the same percentage in the window title.
    Progress.percentComplete = out.percentValue;
}

// Elapsed and writing seconds from the clock; false while paused or within the same second.
bool advance_clock()
{
    RunClock& c = Progress.clock;
    if (c.paused)
        return false;
    devices::TimeVal now{};
    core::ReadSystemTime(&now);
    // Called on each pass of the main loop, so the rest is done just once per second.
    if (now.tv_secs == Panel.lastSecond.tv_secs)
        return false;
    Panel.lastSecond = now;
    // Counted in 64 bits, as 32 would overflow after 4,294 seconds, little more than an hour. The
    // signed type also lets a negative difference show.
    auto micros = [](const devices::TimeVal& t) { return std::int64_t{t.tv_secs} * 1000000 + t.tv_micro; };
    // Pauses and the tape's setup do not count as running time. A start at 100 s, now 400 s, with
    // 30 s of pause and 20 s of setup, gives 250 s elapsed.
    std::int64_t elapsed = micros(now) - micros(c.start) - micros(c.pauseTotal) - tape_setup_micros();
    // A system clock set back during the run must not turn into a huge unsigned time.
    if (elapsed < 0)
        elapsed = 0;
    std::int64_t writing = elapsed;
    // PreparationTime belongs to the engine and has two fields. Forbid stops task switching, so no
    // other task can change it between the test, the correction and the subtraction.
    exec::Forbid();
    // Preparation is cut to the elapsed time, so writing cannot become negative. With 250 s
    // elapsed and 40 s of preparation, 210 s count as writing.
    if (micros(engine::PreparationTime) > elapsed) {
        engine::PreparationTime.tv_secs = static_cast<ULONG>(elapsed / 1000000);
        engine::PreparationTime.tv_micro = static_cast<ULONG>(elapsed % 1000000);
    }
    writing = elapsed - micros(engine::PreparationTime);
    exec::Permit();
    Panel.elapsed = static_cast<ULONG>(elapsed / 1000000);
    Panel.writing = static_cast<ULONG>(writing / 1000000);
    return true;
}

// Intuition keeps the pointer and does not copy the text, so the title has to live in Panel as
// long as the window shows it. The -1 leaves the screen title as it is.
void set_title()
{
    Panel.title = progress_title(Progress.percentComplete, Progress.titleStatus);
    intuition::SetWindowTitles(Panel.window, Panel.title.c_str(), reinterpret_cast<exec::CONST_STRPTR>(-1));
}

void draw_labels()
{
    labels_reading();
    labels_packer();
    labels_medium();
    labels_time();
}

// Uses the seconds computed last, so a redraw does not advance the clock.
void draw_values_full()
{
    values_reading(true);
    values_packer(true);
    values_medium(true);
    values_time(Panel.elapsed, Panel.writing, true);
}

}  // namespace

// Scales in thousandths of the topaz size: a font of 10 by 11 against 8 by 8 gives 1250 and 1375.
// When the scaled design with its borders exceeds the screen in either direction, both scales go
// to 1000 and the topaz flag tells the caller to change the font as well.
ProgressScale progress_scale(const graphics::TextFont* font, const graphics::TextFont* topaz, LONG borderX,
                             LONG borderY, LONG screenWidth, LONG screenHeight)
{
    ProgressScale s;
    // A missing font or a zero size counts as 8, which also keeps the divisions below from
    // dividing by zero.
    const ULONG topazX = topaz && topaz->tf_XSize ? topaz->tf_XSize : 8;
    const ULONG topazY = topaz && topaz->tf_YSize ? topaz->tf_YSize : 8;
    if (font) {
        // A font 6 wide would give 750; the floor of 800 keeps the boxes from shrinking further.
        s.x = std::max<ULONG>(font->tf_XSize * 1000u / topazX, 800);
        s.y = std::max<ULONG>(font->tf_YSize * 1000u / topazY, 800);
    }
    if (scale_units(kProgressDesignWidth, s.x) + borderX > screenWidth ||
        scale_units(kProgressDesignHeight, s.y) + borderY > screenHeight) {
        s.x = s.y = 1000;
        s.topaz = true;
    }
    return s;
}

// Adding 500 rounds to the nearest pixel: 15 units at 1250 are 18.75 and become 19.
UWORD scale_units(ULONG v, ULONG scale) { return static_cast<UWORD>((v * scale + 500) / 1000); }
UWORD ProgressScaleX(ULONG v) { return sx(v); }
UWORD ProgressScaleY(ULONG v) { return sy(v); }

std::string progress_title(LONG percent, const char* status)
{
    std::string title =
        core::FormatCatalogString(kMsgTitle, std::array<exec::IPTR, 2>{static_cast<exec::IPTR>(percent),
                                                                       reinterpret_cast<exec::IPTR>(status ? status : "")});
    if (title.size() >= kTitleSize)
        title.resize(kTitleSize - 1);
    return title;
}

// Refuses when a panel already holds a window, as there is one Panel for all. It just takes the
// window over; the sections follow with CreateBackupProgressGadgets.
BOOL OpenBackupProgressWindow(intuition::Window* w)
{
    if (Panel.window || !w)
        return exec::FALSE;
    Panel = PanelState{};
    const core::WindowBox& box = gui::window_box(core::WindowBoxIndex::BackupProgress);
    take_progress_window(Panel, w, progress_title(0, ""), box, box.top != -1);
    // The slot gets a refresh handler but no event handler. The device selection's claim is
    // dropped next, so that its handlers no longer serve the window.
    gui::SetWindowPortSlot(gui::Slot::BackupProgress, w->UserPort, nullptr, RefreshBackupProgressWindow);
    gui::ClearWindowPortSlot(gui::Slot::DeviceSelection);
    if (Panel.font)
        graphics::SetFont(Panel.rp, Panel.font);
    return exec::TRUE;
}

// Needs the window and font from OpenBackupProgressWindow. After a FALSE the gadgets made so far
// and the visual info remain in Panel until RemoveBackupProgressGadgets frees them.
BOOL CreateBackupProgressGadgets()
{
    if (!Panel.window || !Panel.font)
        return exec::FALSE;
    graphics::SetFont(Panel.rp, Panel.font);
    // The button's text attributes are asked from the RastPort, so the font must be set before.
    graphics::AskFont(Panel.rp, &Panel.textAttr);
    fill_panel_inner(Panel.window);
    Panel.previous = gadtools::CreateContext(&Panel.gadgets);
    if (!Panel.previous)
        return exec::FALSE;
    layout_reading();
    layout_packer();
    layout_medium();
    if (!layout_time())
        return exec::FALSE;
    // A new panel starts with fresh time values, so no bar width or smoothed total of an earlier
    // run enters the first drawing.
    Progress.time = TimeValues{};
    Panel.elapsed = Panel.writing = 0;
    draw_labels();
    intuition::AddGList(Panel.window, Panel.gadgets, static_cast<UWORD>(-1), -1, nullptr);
    intuition::RefreshGList(Panel.gadgets, Panel.window, nullptr, -1);
    gadtools::GT_RefreshWindow(Panel.window, nullptr);
    return exec::TRUE;
}

// Has to follow OpenBackupProgressWindow, whose reset of Panel would clear the flag again. Going
// live draws all known values at once, since the periodic update would show just the changed ones.
void set_backup_display_live(bool live)
{
    Panel.live = live;
    if (live && backup_progress_panel_up()) {
        Progress.packer.textBuilt = false;
        draw_values_full();
    }
}

bool backup_display_live() { return Panel.live; }

// The list leaves the window before it is freed, and the visual info goes after the gadgets made
// with it. The reset forgets the window without closing it, so a caller that still needs it must
// ask backup_progress_window() first.
void RemoveBackupProgressGadgets()
{
    if (Panel.window && Panel.gadgets)
        intuition::RemoveGList(Panel.window, Panel.gadgets, -1);
    gadtools::FreeGadgets(Panel.gadgets);
    gadtools::FreeVisualInfo(Panel.visualInfo);
    if (Panel.window && gui::WindowPortSlot(gui::Slot::BackupProgress) == Panel.window->UserPort)
        gui::ClearWindowPortSlot(gui::Slot::BackupProgress);
    Panel = PanelState{};
}

intuition::Window* backup_progress_window() { return Panel.window; }

// True once the gadgets exist and the slot still belongs to this window; a window that is taken
// but not yet laid out does not count.
bool backup_progress_panel_up()
{
    return Panel.window && Panel.gadgets && gui::WindowPortSlot(gui::Slot::BackupProgress) == Panel.window->UserPort;
}

UBYTE pause_key() { return Panel.pauseKey; }

// Does nothing while the completed panel holds its slot or the display is not live. The time
// section comes last because it works with the packer and medium counters.
void UpdateBackupProgress()
{
    if (!backup_progress_panel_up() || gui::WindowPortSlot(gui::Slot::BackupDone) || !Panel.live)
        return;
    // Noted before the drawing, which clears these flags. The title is set after it, when the
    // status and the percentage are up to date.
    const bool changed = Progress.reading.changed || Progress.packer.changed || Progress.medium2.changed;
    values_reading(false);
    values_packer(false);
    values_medium(false);
    if (advance_clock())
        values_time(Panel.elapsed, Panel.writing, false);
    if (changed)
        set_title();
}

// Frames and labels come first, as the values are painted over them; before the display is live
// they stand alone.
void RedrawBackupProgress()
{
    if (!backup_progress_panel_up())
        return;
    draw_labels();
    if (Panel.live)
        draw_values_full();
}

void RefreshBackupProgressWindow(intuition::IntuiMessage* message)
{
    // Read before the reply, after which the message belongs to Intuition again.
    const ULONG cls = message->Class;
    gadtools::GT_ReplyIMsg(message);
    if (cls != intuition::IDCMP_REFRESHWINDOW || !Panel.window)
        return;
    // Drawing is clipped to the damaged area until GT_EndRefresh, which must follow in any case to
    // end the refresh state.
    gadtools::GT_BeginRefresh(Panel.window);
    RedrawBackupProgress();
    gadtools::GT_EndRefresh(Panel.window, exec::TRUE);
}

// Works on the same box that OpenBackupProgressWindow reads, so a remembered position serves the
// next opening. Without a panel that is up nothing is changed.
void RememberProgressWindowPos(BOOL on)
{
    if (!backup_progress_panel_up())
        return;
    gui::snapshot_window_box(Panel.window, gui::window_box(core::WindowBoxIndex::BackupProgress), on, false);
}

}  // namespace operation
