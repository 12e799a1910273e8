/*
 * Paints the progress panel of a restore or compare into a window handed over by the caller, and
 * later the statistics view. For the panel, OpenRestoreProgressWindow comes first, then
 * CreateRestoreProgressGadgets, which computes the positions and draws the labels;
 * set_restore_display_live(true) draws the first values and lets UpdateRestoreProgress follow.
 * Each area has a layout, a labels and a values function, and the values functions draw either
 * everything or only what RestoreProgress marks as changed. Positions and gadgets live in Panel,
 * those of the statistics view in V, and both are emptied by their remove functions, which leave
 * the window open.
 */
#include "operation/restore_progress_window.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstring>
#include <string>

#include "core/error_list.h"
#include "core/message_catalog.h"
#include "core/settings_values.h"
#include "core/timer_request.h"
#include "gui/drawing.h"
#include "gui/images.h"
#include "gui/screen.h"
#include "operation/backup_done_window.h"
#include "operation/backup_progress_window.h"
#include "operation/progress_panel.h"
#include "operation/restore_display.h"
#include "platform/exec/tasks.h"
#include "platform/gadtools/gadtools.h"
#include "platform/graphics/text.h"
#include "selection/job_header.h"

namespace operation {

namespace {

using core::BigSize;

// Catalog numbers for core::GetString and core::FormatCatalogString. The label tables below use 0
// for "no label", so no real label may have that number.
constexpr LONG kMsgRestoreTitle = 492, kMsgCompareTitle = 494;
constexpr LONG kMsgDirectory = 89, kMsgFile = 496, kMsgFilesDone = 498, kMsgFilesLeft = 499,
               kMsgDirectoriesDone = 500, kMsgDirectoriesLeft = 501, kMsgBytesDone = 502, kMsgBytesLeft = 503,
               kMsgNotWritten = 504, kMsgUnreadable = 505;
constexpr LONG kMsgFilesCompared = 517, kMsgBytesCompared = 518, kMsgIdentical = 519, kMsgMissing = 520,
               kMsgUnreadableCompare = 521, kMsgCompareFilesLeft = 522, kMsgCompareBytesLeft = 523,
               kMsgMismatching = 524, kMsgNewer = 525, kMsgHeaderMismatch = 526;
constexpr LONG kMsgElapsed = 201, kMsgToGo = 202, kMsgPauseAbort = 203;
constexpr LONG kMsgMediumFile = 105, kMsgSize = 106, kMsgRead = 107;
constexpr LONG kMsgStatus = 108, kMsgTapeNumber = 109, kMsgBlocksRead = 112, kMsgBytesRead = 113;
constexpr LONG kMsgDevice = 855, kMsgMediumNumber = 856;
constexpr LONG kMsgNotUsed = 138, kMsgInsertDisk = 139, kMsgReadingDisk = 506, kMsgReplaceDisk = 141,
               kMsgErrorOnDisk = 142, kMsgDiskReady = 143, kMsgTrack = 146, kMsgDriveTrack = 151;
constexpr LONG kMsgMainMenu = 553, kMsgFileReport = 554, kMsgErrorReport = 752;
constexpr std::size_t kTitleSize = 256;

// Counters in RestoreProgress.stats.counters.
enum Counter : std::size_t { kIdentical, kDifferent, kUnreadable, kNotWritten, kNewer, kHeaders, kLinks };

// Everything the panel needs between calls; the layout functions fill in the positions as window
// pixels. Assigning a fresh PanelState forgets the gadgets without freeing them, so
// RemoveRestoreProgressGadgets has to run before the state is replaced.
struct PanelState : ProgressPanel {
    // Stays 0 until layout_time has created the button.
    UBYTE pauseKey = 0;
    // While false, UpdateRestoreProgress draws nothing and a redraw brings only the labels.
    bool live = false;  // RestoreDisplayLive
    bool compare = false;
    Box stats, medium, time;
    // Row 0 is the directory and row 1 the file; rows 2 to 6 take the five entries of stats_rows
    // in order.
    std::array<LONG, 7> rowTop{};
    // Values start at nameColumn in rows 0 and 1, and at leftColumn and rightColumn in the rows
    // below; middle is where the right labels begin.
    LONG nameColumn = 0, leftColumn = 0, middle = 0, rightColumn = 0;
    std::array<LONG, 3> mediumRow{};
    LONG mediumLeftLabel = 0, mediumRightLabel = 0, mediumLeftColumn = 0, mediumRightColumn = 0;
    std::array<Box, 4> drives{};
    LONG pictureY = 0, pictureRows = 0;
    // Areas of the two disk piles, left and right of the four drive boxes. Only the floppy layout
    // sets them.
    Box toGo, done;
    LONG mediumPictureX = 0, mediumPictureY = 0;
    LONG elapsedColumn = 0, toGoLabel = 0, toGoColumn = 0, barTop = 0, barHeight = 0;
    // The last reading that advance_clock accepted; its seconds keep the time row from being drawn
    // twice in one second.
    devices::TimeVal lastSecond{};
    // Kept in seconds from the last accepted reading, so a full redraw during a pause shows the
    // same times again.
    ULONG elapsed = 0, transfer = 0;
};

PanelState Panel;

// State of the statistics view, apart from Panel because the view is opened on a window of its own
// choosing by the caller. It is reset as a whole, so gadgets and visual info must be freed before
// that.
struct StatisticsView {
    intuition::Window* window = nullptr;
    graphics::TextFont* font = nullptr;
    graphics::TextAttr textAttr{};
    exec::APTR visualInfo = nullptr;
    intuition::Gadget* gadgets = nullptr;
    std::array<UBYTE, 3> keys{};
    ProgressScale scale;
    // The figures are kept so that DrawRestoreStatistics can paint the view again on a refresh
    // without the run's data being passed in once more.
    RestoreStatisticsInput in;
    LONG boxX = 0, boxY = 0, boxW = 0, boxH = 0;
};

StatisticsView V;

UWORD sx(ULONG v) { return panel_sx(Panel, v); }
UWORD sy(ULONG v) { return panel_sy(Panel, v); }

LONG text_width(const char* text) { return panel_text_width(Panel, text); }

// Text is placed by its baseline, not its top. With a row top of 20 and a font baseline of 6 a
// label stands at 27, and a value, one lower by default, at 28.
LONG baseline(LONG rowTop) { return rowTop + Panel.font->tf_Baseline + 1; }

void label(LONG x, LONG rowTop, LONG message)
{
    gui::DrawShadowString(Panel.rp, x, baseline(rowTop), core::GetString(message), -1);
}

// A value on the baseline one below its label's (below: 0 on the label's
// own); with `clear` the rest of its field, up to fieldEnd, is filled first.
void value(LONG x, LONG rowTop, LONG fieldEnd, const std::string& text, bool clear, LONG below = 1)
{
    graphics::RastPort* rp = Panel.rp;
    const LONG y = baseline(rowTop) + below;
    const LONG w = text_width(text.c_str());
    // Only the part right of the new text is filled, since JAM2 below overwrites the cells under
    // the text itself. With x 100, a text 40 wide and fieldEnd 199, columns 140 to 199 are
    // cleared. Text that reaches past the field skips the fill, because RectFill needs its right
    // edge not to lie left of its left edge.
    if (clear && x + w <= fieldEnd) {
        graphics::SetAPen(rp, gui::GuiPens.background);
        graphics::RectFill(rp, x + w, y - Panel.font->tf_Baseline, fieldEnd,
                           y - Panel.font->tf_Baseline + Panel.font->tf_YSize - 1);
    }
    // JAM2 paints the background of each character too, which removes the old characters without a
    // separate clear. The time row's throughput text relies on this mode and these pens being left
    // set.
    graphics::SetDrMd(rp, graphics::JAM2);
    graphics::SetAPen(rp, gui::GuiPens.text);
    graphics::SetBPen(rp, gui::GuiPens.background);
    graphics::Move(rp, x, y);
    graphics::Text(rp, text.c_str(), static_cast<ULONG>(text.size()));
}

// Cuts a text to the longest beginning that fits the width, so the end of a long path is what gets
// lost. A width of zero or less gives an empty text; cast to unsigned, a negative one would count
// as enormous.
std::string fitted(const char* text, LONG width)
{
    if (width <= 0)
        return {};
    struct graphics::TextExtent extent {};
    // The height limit is one more than the font's height, so that only the width decides how much
    // is kept.
    const ULONG n = graphics::TextFit(Panel.rp, text, static_cast<ULONG>(std::strlen(text)), &extent, nullptr, 1,
                                      static_cast<ULONG>(width), static_cast<ULONG>(Panel.font->tf_YSize + 1));
    return std::string(text, n);
}

void frame(const Box& b) { gui::DrawDoubleBevelBox(Panel.rp, b.x, b.y, b.w, b.h, exec::TRUE); }

// Null without a job. The painters then use 0 as the total of files, directories and disks.
const selection::JobHeader* header() { return RestoreProgress.job ? &RestoreProgress.job->header : nullptr; }

// --- statistics area ---

struct StatsRow {
    // Catalog numbers of the labels in the left and right half; 0 marks an unused entry.
    LONG left, right;
};

// Rows 3 on by mode.
std::array<StatsRow, 5> stats_rows(bool compare)
{
    // Entry r belongs to rowTop[r + 2]. values_stats names its rows by number, so moving an entry
    // here means changing the row given there as well.
    if (compare)
        return {{{kMsgFilesCompared, kMsgCompareFilesLeft},
                 {kMsgBytesCompared, kMsgCompareBytesLeft},
                 {kMsgIdentical, kMsgMismatching},
                 {kMsgMissing, kMsgNewer},
                 {kMsgUnreadableCompare, kMsgHeaderMismatch}}};
    // A restore fills four rows only. The pair of zeros keeps the array's size the same for both
    // modes and is skipped by layout and labels.
    return {{{kMsgDirectoriesDone, kMsgDirectoriesLeft},
             {kMsgFilesDone, kMsgFilesLeft},
             {kMsgBytesDone, kMsgBytesLeft},
             {kMsgNotWritten, kMsgUnreadable},
             {0, 0}}};
}

// Rows are one font height plus 2 apart, and a restore gets an extra half step before its counts.
// With a font 8 high and a first row at 20, a compare has rows at 20, 30, 40, 50 and so on, a
// restore at 20, 30, 45, 55.
void layout_stats()
{
    const Box& b = Panel.stats = panel_section(Panel, 3, 77, 0, 8, 3, true);
    const LONG step = Panel.font->tf_YSize + 2;
    Panel.rowTop[0] = b.iy;
    Panel.rowTop[1] = b.iy + step;
    Panel.rowTop[2] = Panel.rowTop[1] + (Panel.compare ? step : step + step / 2);
    for (std::size_t r = 3; r < 7; ++r)
        Panel.rowTop[r] = Panel.rowTop[r - 1] + step;
    Panel.middle = b.ix + b.iw / 2;
    Panel.nameColumn = b.ix + panel_widest(Panel, {kMsgDirectory, kMsgFile}) + sx(8);
    // The value columns start behind the widest label of the current mode. The labels come from
    // the catalog, so their widths are measured and not assumed.
    LONG left = 0, right = 0;
    for (const StatsRow& row : stats_rows(Panel.compare)) {
        if (row.left)
            left = std::max(left, text_width(core::GetString(row.left)));
        if (row.right)
            right = std::max(right, text_width(core::GetString(row.right)));
    }
    Panel.leftColumn = b.ix + left + sx(8);
    Panel.rightColumn = Panel.middle + right + sx(8);
}

// Rows whose left entry is 0 are passed over completely, their right label included.
void labels_stats()
{
    const Box& b = Panel.stats;
    frame(b);
    label(b.ix, Panel.rowTop[0], kMsgDirectory);
    label(b.ix, Panel.rowTop[1], kMsgFile);
    const auto rows = stats_rows(Panel.compare);
    for (std::size_t r = 0; r < rows.size(); ++r) {
        if (!rows[r].left)
            continue;
        label(b.ix, Panel.rowTop[r + 2], rows[r].left);
        label(Panel.middle, Panel.rowTop[r + 2], rows[r].right);
    }
}

// With full, every known value is drawn and all marks are left alone, so the next update may draw
// a value once more. Without it, only marked values are drawn and their marks cleared. The part's
// own mark is tested first, which makes a pass without news cheap.
void values_stats(bool full)
{
    RestoreStatsValues& v = RestoreProgress.stats;
    if (!full && !v.changed)
        return;
    if (!full)
        v.changed = false;
    const Box& b = Panel.stats;
    const selection::JobHeader* h = header();
    const auto& top = Panel.rowTop;
    // The mark doubles as the clear argument: a changed text may be shorter than the old one,
    // whereas an unchanged text covers its own pixels again.
    if (v.directoryKnown && (full || v.directoryChanged)) {
        value(Panel.nameColumn, top[0], b.right(), fitted(v.directory, b.right() - Panel.nameColumn - 1),
              v.directoryChanged);
        if (!full)
            v.directoryChanged = false;
    }
    if (v.fileKnown && (full || v.fileChanged)) {
        value(Panel.nameColumn, top[1], b.right(), v.file, v.fileChanged);  // a file name is never cut
        if (!full)
            v.fileChanged = false;
    }
    // Draws a count and what is left of the job's total: 45 of 120 files gives 45 and 75. A
    // negative count means nothing was reported yet, and the fields stay empty.
    auto counts = [&](Shown<LONG>& done, ULONG total, std::size_t row) {
        if (done.value < 0 || (!full && !done.changed))
            return;
        value(Panel.leftColumn, top[row], Panel.middle - 1, count_text(done.value), done.changed);
        value(Panel.rightColumn, top[row], b.right(), count_text(static_cast<LONG>(total) - done.value), done.changed);
        if (!full)
            done.changed = false;
    };
    // Both byte fields are drawn together or not at all. The mark is cleared even when the range
    // test fails, so with 1,200 done of an estimate of 1,000 the last valid pair stays on the
    // panel during updates.
    auto bytes = [&](std::size_t row) {
        Shown<BigSize>& done = v.bytesDone;
        if (!full && !done.changed)
            return;
        const BigSize estimate = h ? h->streamLength : BigSize{};
        // Drawn only while 0 < done <= the estimate: a changed file can run past it.
        if (!core::BigSizeIsUnknown(&done.value) && core::BigSizeCompareInt(&done.value, 0) > 0 &&
            core::BigSizeCompare(&done.value, &estimate) <= 0) {
            value(Panel.leftColumn, top[row], Panel.middle - 1, core::FormatBigSize(&done.value, 3), done.changed);
            value(Panel.rightColumn, top[row], b.right(), bytes_left_text(estimate, done.value), done.changed);
        }
        if (!full)
            done.changed = false;
    };
    // A counter takes one half of a row, so its field ends before the middle on the left and at
    // the box's edge on the right.
    auto counter = [&](std::size_t which, std::size_t row, bool right) {
        Shown<LONG>& c = v.counters[which];
        if (c.value < 0 || (!full && !c.changed))
            return;
        value(right ? Panel.rightColumn : Panel.leftColumn, top[row], right ? b.right() : Panel.middle - 1,
              count_text(c.value), c.changed);
        if (!full)
            c.changed = false;
    };
    // The row numbers follow the label table of stats_rows: the "missing" label belongs to
    // kNotWritten and the mismatching one to kDifferent. The failed links have no row in either
    // mode; they go out with the status record.
    if (Panel.compare) {
        counts(v.filesDone, h ? h->files : 0, 2);
        bytes(3);
        counter(kIdentical, 4, false);
        counter(kDifferent, 4, true);
        counter(kNotWritten, 5, false);
        counter(kNewer, 5, true);
        counter(kUnreadable, 6, false);
        counter(kHeaders, 6, true);
    } else {
        counts(v.directoriesDone, h ? h->directories : 0, 2);
        counts(v.filesDone, h ? h->files : 0, 3);
        bytes(4);
        counter(kNotWritten, 5, false);
        counter(kUnreadable, 5, true);
    }
}

// --- medium panel ---

enum class MediumKind { Floppy, File, Tape, Removable };

// A medium other than 0 and 1 counts as the third sort, where the removable flag separates the
// cartridge from the tape.
MediumKind medium_kind()
{
    if (RestoreProgress.medium == 0)
        return MediumKind::Floppy;
    if (RestoreProgress.medium == 1)
        return MediumKind::File;
    return RestoreProgress.removable ? MediumKind::Removable : MediumKind::Tape;
}

struct MediumLabels {
    std::array<LONG, 3> left;
    std::array<LONG, 3> right;  // 0: none
    std::size_t rows;
};

// The backup file falls under default with two rows. A floppy has no label table; its layout and
// labels return before asking for one.
MediumLabels medium_labels(MediumKind kind)
{
    switch (kind) {
    case MediumKind::Tape: return {{kMsgStatus, kMsgTapeNumber, kMsgBlocksRead}, {0, 0, kMsgBytesRead}, 3};
    case MediumKind::Removable: return {{kMsgDevice, kMsgMediumNumber, kMsgRead}, {0, kMsgSize, 0}, 3};
    default: return {{kMsgMediumFile, kMsgRead, 0}, {0, 0, 0}, 2};
    }
}

// A zero entry in the settings means the drive takes no part; it is hatched once by labels_medium
// and left out by floppy_values.
bool drive_used(std::size_t drive) { return core::Settings.floppyDrives[drive] != 0; }

// Floppy disks get two by two drive boxes with a pile on each side, the other media two or three
// rows of labels. The title's status is emptied here so that nothing of an earlier medium shows in
// the window title.
void layout_medium()
{
    const Box& b = Panel.medium = panel_section(Panel, 83, 60, 0, 4, 2, false);
    RestoreProgress.titleStatus[0] = '\0';
    const MediumKind kind = medium_kind();
    if (kind == MediumKind::Floppy) {
        // Centres two boxes and the gap between them. At scale 1 with an inner left of 10 and a
        // width of 600, left is 10 + 300 - 185 = 125; the second column starts at 315 and the
        // second row 29 lower.
        const LONG bw = sx(180), bh = sy(27), gap = sx(10);
        const LONG left = b.ix + b.iw / 2 - (2 * bw + gap) / 2;
        const LONG top = b.iy + 1;
        constexpr LONG kPicture = 30;
        // The picture is centred when the box has room for its 30 rows and a margin. In a lower
        // box it starts one row down and is cut: a height of 27 leaves 24 rows.
        if (bh >= kPicture + 2) {
            Panel.pictureY = bh / 2 - kPicture / 2;
            Panel.pictureRows = kPicture;
        } else {
            Panel.pictureY = 1;
            Panel.pictureRows = bh - 3;
        }
        for (std::size_t d = 0; d < 4; ++d) {
            Box& drive = Panel.drives[d];
            drive.x = left + static_cast<LONG>(d % 2) * (bw + gap);
            drive.y = top + static_cast<LONG>(d / 2) * (bh + 2);
            drive.w = bw;
            drive.h = bh;
            drive.ix = drive.x + kPicture + 2 * sx(3);
            drive.iy = drive.y + 2;
            drive.iw = bw - kPicture - 2 * sx(3);
            drive.ih = 3 * Panel.font->tf_YSize;
        }
        // Both piles get the same width, so the drives stay in the middle. In the example at scale
        // 1, the left one runs from 10 to 119 and the right one from 499 to 608. In a narrow
        // window the width can fall to zero or less, which disk_stack checks.
        Panel.toGo.x = b.ix;
        Panel.toGo.w = left - sx(5) - b.ix;
        Panel.done.x = left + 2 * bw + gap - 1 + sx(5);
        Panel.done.w = Panel.toGo.w;
        Panel.toGo.y = Panel.done.y = b.iy + sy(9);
        Panel.toGo.h = Panel.done.h = sy(40);
        return;
    }
    const MediumLabels labels = medium_labels(kind);
    // Three rows are set 15 units apart, two rows 20 units, starting lower.
    if (labels.rows == 3) {
        Panel.mediumRow[0] = b.iy + sy(8);
        Panel.mediumRow[1] = Panel.mediumRow[0] + sy(15);
        Panel.mediumRow[2] = Panel.mediumRow[1] + sy(15);
    } else {
        Panel.mediumRow[0] = b.iy + sy(13);
        Panel.mediumRow[1] = Panel.mediumRow[0] + sy(20);
    }
    Panel.mediumLeftLabel = sx(100);  // measured from the window's outer edge
    Panel.mediumRightLabel = sx(375);
    LONG left = 0, right = 0;
    for (LONG m : labels.left)
        if (m)
            left = std::max(left, text_width(core::GetString(m)));
    for (LONG m : labels.right)
        if (m)
            right = std::max(right, text_width(core::GetString(m)));
    // As in the statistics area, the widest label decides where the values start, in each half
    // separately.
    Panel.mediumLeftColumn = Panel.mediumLeftLabel + left + sx(10);
    Panel.mediumRightColumn = Panel.mediumRightLabel + right + sx(10);
    Panel.mediumPictureX = b.ix + sx(20);
    Panel.mediumPictureY = b.iy + b.ih / 2 - 39 / 2;
}

// States 3, 4 and 5 share a picture; only the text beside it tells them apart. A state outside 1
// to 5, such as one not reported yet, has none.
const gui::ImageRecord* drive_picture(std::size_t drive, UBYTE state)
{
    switch (state) {
    case 1: return gui::drive_image(gui::DriveState::Empty, drive);
    case 2: return gui::drive_image(gui::DriveState::Disk, drive);
    case 3:
    case 4:
    case 5: return gui::drive_image(gui::DriveState::Labelled, drive);
    default: return nullptr;
    }
}

// The area is filled before the pile is drawn, because a pile that shrinks would otherwise leave
// its old disks behind. An area without width or height is left out, since RectFill cannot take
// such a rectangle.
void disk_stack(const Box& area, ULONG count, bool fromLeft)
{
    if (area.w <= 0 || area.h <= 0)
        return;
    graphics::SetAPen(Panel.rp, gui::GuiPens.background);
    graphics::RectFill(Panel.rp, area.x, area.y, area.x + area.w - 1, area.y + area.h - 1);
    const gui::ImageRecord edge{&gui::picture_pixmap(gui::PictureId::DiskEdge), nullptr};
    for (const PilePicture& at : disk_pile(area.x, area.y, area.w, area.h, count, fromLeft))
        gui::draw_picture(Panel.rp, &edge, at.x, at.y);
}

// Draws what stays the same during a run. For floppy disks all four boxes start with the empty
// drive picture, which floppy_values then replaces for the drives in use, so labels have to be
// drawn before values.
void labels_medium()
{
    const Box& b = Panel.medium;
    frame(b);
    const MediumKind kind = medium_kind();
    graphics::RastPort* rp = Panel.rp;
    if (kind == MediumKind::Floppy) {
        for (std::size_t d = 0; d < 4; ++d) {
            const Box& drive = Panel.drives[d];
            gui::DrawBevelBox(rp, drive.x, drive.y, drive.w, drive.h, exec::FALSE);
            gui::draw_picture(rp, gui::drive_image(gui::DriveState::Empty, d), drive.x + 4, drive.y + Panel.pictureY,
                              Panel.pictureRows);
            if (drive_used(d))
                continue;
            const char* text = core::GetString(kMsgNotUsed);
            gui::DrawTextAt(rp, drive.ix + drive.iw / 2 - text_width(text) / 2,
                            drive.y + Panel.font->tf_YSize + Panel.font->tf_Baseline + 2, text, -1);
            // The pattern has two rows, and the 1 given to SetAfPt is the power of two of that
            // number.
            static constexpr UWORD kHatch[2] = {0x1111, 0x4444};
            graphics::SetAPen(rp, gui::GuiPens.text);
            // JAM1 sets only the pattern's own dots, so the text and picture drawn before remain
            // readable through the hatching.
            graphics::SetDrMd(rp, graphics::JAM1);
            graphics::SetAfPt(rp, kHatch, 1);
            graphics::RectFill(rp, drive.x + 2, drive.y + 1, drive.x + drive.w - 4, drive.y + drive.h - 2);
            // Removes the pattern again; every later RectFill on this RastPort would be hatched
            // with it.
            graphics::SetAfPt(rp, nullptr, 0);
        }
        return;
    }
    // Floppy disks have returned above, so the last choice can only be the backup file.
    const gui::PictureId picture = kind == MediumKind::Tape        ? gui::PictureId::MediumTape
                                   : kind == MediumKind::Removable ? gui::PictureId::MediumCartridge
                                                                   : gui::PictureId::MediumFile;
    const gui::ImageRecord image{&gui::picture_pixmap(picture), nullptr};
    gui::draw_picture(rp, &image, Panel.mediumPictureX, Panel.mediumPictureY);
    const MediumLabels labels = medium_labels(kind);
    for (std::size_t row = 0; row < labels.rows; ++row) {
        label(Panel.mediumLeftLabel, Panel.mediumRow[row], labels.left[row]);
        if (labels.right[row])
            label(Panel.mediumRightLabel, Panel.mediumRow[row], labels.right[row]);
    }
}

void floppy_values(bool full)
{
    RestoreMediumValues& m = RestoreProgress.medium2;
    // Emptied on every pass and set again by a drive in state 2, so the title drops a drive that
    // has stopped reading. If several read, the highest number is the one that stays.
    RestoreProgress.titleStatus[0] = '\0';
    for (std::size_t d = 0; d < 4; ++d) {
        if (!drive_used(d))
            continue;
        const Box& drive = Panel.drives[d];
        const UBYTE state = m.driveState[d].value;
        const bool stateChanged = m.driveState[d].changed;
        if (full || stateChanged) {
            // A new state can use other lines than the old one, so all three are cleared before
            // any is drawn.
            if (stateChanged)
                panel_clear_drive_lines(Panel, drive, 0, 3);
            gui::draw_picture(Panel.rp, drive_picture(d, state), drive.x + 4, drive.y + Panel.pictureY,
                              Panel.pictureRows);
            switch (state) {
            case 1: panel_drive_line(Panel, drive, 1, core::GetString(kMsgInsertDisk), gui::GuiPens.highlightText); break;
            case 2:
                panel_drive_line(Panel, drive, 0,
                           core::FormatCatalogString(kMsgReadingDisk, std::array<exec::IPTR, 1>{m.currentDisk}),
                           gui::GuiPens.text);
                break;
            case 3: panel_drive_line(Panel, drive, 0, core::GetString(kMsgReplaceDisk), gui::GuiPens.highlightText); break;
            case 4: panel_drive_line(Panel, drive, 0, core::GetString(kMsgErrorOnDisk), gui::GuiPens.highlightText); break;
            case 5: panel_drive_line(Panel, drive, 0, core::GetString(kMsgDiskReady), gui::GuiPens.text); break;
            default: break;
            }
        }
        // The same three states for which take_reader updates the capacity. After a change of
        // state the lines are already clear, so the capacity line is cleared by itself only when
        // the state stayed the same.
        if ((full || stateChanged || m.capacity[d].changed) && (state == 2 || state == 3 || state == 5)) {
            if (m.capacity[d].changed && !stateChanged)
                panel_clear_drive_lines(Panel, drive, 1, 1);
            panel_drive_line(Panel, drive, 1, floppy_capacity_text(m.capacity[d].value), gui::GuiPens.text);
        }
        if (state == 2) {
            const exec::IPTR track = m.track[d].value;
            // Unlike the capacity, the track line is not cleared before it is drawn again; it
            // carries two blanks on each side instead.
            if (full || stateChanged || m.track[d].changed)
                panel_drive_line(Panel, drive, 2, "  " + core::FormatCatalogString(kMsgTrack, std::array<exec::IPTR, 1>{track}) + "  ",
                           gui::GuiPens.text);
            const std::string status =
                core::FormatCatalogString(kMsgDriveTrack, std::array<exec::IPTR, 2>{static_cast<exec::IPTR>(d), track});
            std::snprintf(RestoreProgress.titleStatus, sizeof RestoreProgress.titleStatus, "%s", status.c_str());
        }
        if (!full)
            m.driveState[d].changed = m.capacity[d].changed = m.track[d].changed = false;
    }
    // This mark also stands for the current disk, from which the disks still to go are worked out,
    // so both piles are renewed together.
    if (full || m.disksDone.changed) {
        const selection::JobHeader* h = header();
        ULONG toGo = 0;
        // When the count is not to be shown, the left pile is left untouched. The picture takes
        // the low 16 bits of the number, the text the whole of it.
        if (disks_to_go_shown(h ? h->mediaUsed : 0, m.currentDisk, &toGo)) {
            disk_stack(Panel.toGo, toGo & 0xFFFF, false);
            panel_pile_text(Panel, Panel.toGo, disks_to_go_text(toGo));
        }
        // kDisksNone means the Reader has reported no count yet, which differs from a reported 0.
        if (m.disksDone.value != kDisksNone) {
            disk_stack(Panel.done, m.disksDone.value, true);
            panel_pile_text(Panel, Panel.done, disks_done_text(m.disksDone.value));
        }
        if (!full)
            m.disksDone.changed = false;
    }
}

// Follows the same two passes as values_stats: full draws and keeps the marks, an update draws
// what is marked and clears it. It also sets the status that set_title later puts into the window
// title.
void values_medium(bool full)
{
    RestoreMediumValues& m = RestoreProgress.medium2;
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
    // Keeps the rule in one place that a full pass never clears a mark.
    auto clear_flag = [&](bool& flag) {
        if (!full)
            flag = false;
    };
    if (kind == MediumKind::File) {
        // The path is cut to the field's width; no name is drawn until the Reader has sent one.
        if (m.mediumFileKnown && (full || m.mediumFileChanged)) {
            value(Panel.mediumLeftColumn, row[0], end, fitted(m.mediumFile, b.right() - Panel.mediumLeftColumn - 1),
                  m.mediumFileChanged);
            clear_flag(m.mediumFileChanged);
        }
        if (full || m.bytesRead.changed) {
            value(Panel.mediumLeftColumn, row[1], end, core::FormatBigSize(&m.bytesRead.value, 3), m.bytesRead.changed);
            clear_flag(m.bytesRead.changed);
        }
    } else if (kind == MediumKind::Tape) {
        // A status without a text is drawn as an empty string, which still clears the old status
        // from the field and from the title.
        if (m.tapeStatus.value != kTapeStatusNone && (full || m.tapeStatus.changed)) {
            const char* text = restore_tape_status_text(m.tapeStatus.value);
            value(Panel.mediumLeftColumn, row[0], end, text ? text : "", m.tapeStatus.changed);
            std::snprintf(RestoreProgress.titleStatus, sizeof RestoreProgress.titleStatus, "%s", text ? text : "");
            clear_flag(m.tapeStatus.changed);
        }
        if (m.mediumNumber.value != 0 && (full || m.mediumNumber.changed)) {
            value(Panel.mediumLeftColumn, row[1], end, count_text(static_cast<LONG>(m.mediumNumber.value)),
                  m.mediumNumber.changed);
            clear_flag(m.mediumNumber.changed);
        }
        // The position's mark covers both fields: take_reader stores a new block count only when
        // the position changed.
        if (full || m.bytesRead.changed) {
            value(Panel.mediumLeftColumn, row[2], rightEnd, count_text(static_cast<LONG>(m.blocksRead)),
                  m.bytesRead.changed, 0);
            value(Panel.mediumRightColumn, row[2], end, core::FormatBigSize(&m.bytesRead.value, 3), m.bytesRead.changed,
                  0);
            clear_flag(m.bytesRead.changed);
        }
        // Returning here keeps the tape status in the title; the lines at the end would replace it
        // with the amount read.
        return;
    } else {
        // The device name is a setting and has no mark, so only a full pass draws it, such as the
        // one made when the display goes live.
        if (full) {
            const auto& name = core::Settings.blockDevice;
            // strnlen stops at the array's size, so a name that fills it without a closing zero is
            // not read beyond its end.
            const std::string device(name.data(), strnlen(name.data(), name.size()));
            value(Panel.mediumLeftColumn, row[0], rightEnd, fitted(device.c_str(), rightEnd - Panel.mediumLeftColumn),
                  false);
        }
        if (m.mediumNumber.value != 0 && (full || m.mediumNumber.changed)) {
            value(Panel.mediumLeftColumn, row[1], rightEnd, count_text(static_cast<LONG>(m.mediumNumber.value)),
                  m.mediumNumber.changed);
            clear_flag(m.mediumNumber.changed);
        }
        // The size is left blank as long as it is unknown.
        if (!core::BigSizeIsUnknown(&m.size.value) && (full || m.size.changed)) {
            value(Panel.mediumRightColumn, row[1], end, core::FormatBigSize(&m.size.value, 3), m.size.changed);
            clear_flag(m.size.changed);
        }
        if (full || m.bytesRead.changed) {
            value(Panel.mediumLeftColumn, row[2], rightEnd, core::FormatBigSize(&m.bytesRead.value, 3),
                  m.bytesRead.changed, 0);
            clear_flag(m.bytesRead.changed);
        }
    }
    // The backup file and the removable medium: what is read, in the title.
    std::snprintf(RestoreProgress.titleStatus, sizeof RestoreProgress.titleStatus, "%s",
                  read_title_text(m.bytesRead.value).c_str());
}

// --- time row ---

bool layout_time()
{
    intuition::Window* w = Panel.window;
    // The width kept free here is the same sx(8) + sx(140) that the button's left edge is worked
    // out from below; the two have to change together.
    const Box& b = Panel.time = panel_section(Panel, 148, 33, sx(8) + sx(140), 8, 3, true);
    Panel.toGoLabel = b.ix + sx(312);
    Panel.elapsedColumn = b.ix + panel_widest(Panel, {kMsgElapsed}) + sx(8);
    Panel.toGoColumn = Panel.toGoLabel + panel_widest(Panel, {kMsgToGo}) + sx(8);
    Panel.barHeight = sy(13);
    // The bar sits at the bottom of the section, one unit above its inner edge, and the times
    // stand in the row at the top.
    Panel.barTop = b.iy + b.ih - Panel.barHeight - sy(1);
    gadtools::NewGadget ng;
    // Counted from the right border: in a window 640 wide with a border of 4, at scale 1, the
    // button starts at 488.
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
    intuition::Gadget* button = gadtools::CreateGadgetA(gadtools::BUTTON_KIND, Panel.previous, &ng, tags);
    // Gadgets made so far stay in Panel.gadgets after a failure, where
    // RemoveRestoreProgressGadgets finds and frees them.
    if (!button)
        return false;
    Panel.previous = button;
    // Taken from the same catalog text as the button, so the key agrees with the underscored
    // letter in any language.
    Panel.pauseKey = gui::GetShortcutKey(core::GetString(kMsgPauseAbort));
    return true;
}

void labels_time()
{
    const Box& b = Panel.time;
    frame(b);
    label(b.ix, b.iy, kMsgElapsed);
    label(Panel.toGoLabel, b.iy, kMsgToGo);
    // The frame lies just outside the bar's area, so filling the bar never touches it.
    gui::DrawBevelBox(Panel.rp, b.ix - 2, Panel.barTop - 1, b.iw + 4, Panel.barHeight + 2, exec::FALSE);
}

// Draws the times, the throughput and the bar, at most once for each elapsed second unless full is
// set. It also stores the percentage for the title, so set_title has to come after it.
void values_time(ULONG elapsed, ULONG transfer, bool full)
{
    TimeValues& t = RestoreProgress.time;
    if (!full && elapsed == t.lastDrawnSecond)
        return;
    t.lastDrawnSecond = elapsed;
    const Box& b = Panel.time;
    RestoreTimeInput in;
    in.elapsed = elapsed;
    in.transfer = transfer;
    in.done = RestoreProgress.stats.bytesDone.value;
    if (const selection::JobHeader* h = header())
        in.estimate = h->streamLength;
    in.barWidth = static_cast<ULONG>(std::max<LONG>(b.iw, 0));
    // The smoothed total goes in from the last call and comes back renewed, so the estimate
    // depends on the calls before. reset_restore_run_values starts it afresh.
    in.smoothed = t.smoothedTotal;
    const TimeOutput out = restore_time_values(in);
    t.smoothedTotal = out.smoothed;
    value(Panel.elapsedColumn, b.iy, Panel.toGoLabel - 1, out.elapsed, false);
    value(Panel.toGoColumn, b.iy, b.right(), out.toGo, false);
    const LONG tw = text_width(out.throughput.c_str());
    // No pens are set for this text: it uses the mode and colours that the value calls just above
    // left in the RastPort.
    graphics::Move(Panel.rp, b.ix + b.iw / 2 - tw / 2, baseline(b.iy) + 1);
    graphics::Text(Panel.rp, out.throughput.c_str(), static_cast<ULONG>(out.throughput.size()));

    graphics::RastPort* rp = Panel.rp;
    const LONG bar = static_cast<LONG>(out.bar);
    const bool percentChanged = out.percentValue != t.lastPercent;
    // The percentage is written across the bar. When it changes, the old figures have to go, so
    // both parts of the bar are filled again over the full width.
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
    // The new strip may have run over the figures. With the bar at column 10, 400 wide, and a text
    // 30 wide, the text spans 195 to 225, and a bar of 190 ends at 200 inside it, so the text is
    // drawn again.
    if (full || percentChanged || (end >= px && end <= px + pw)) {
        const LONG py = Panel.barTop + Panel.barHeight / 2 - Panel.font->tf_YSize / 2 + Panel.font->tf_Baseline;
        gui::DrawShadowString(rp, px, py, out.percent.c_str(), -1);
    }
    t.lastBarWidth = static_cast<UWORD>(bar);
    t.lastPercent = out.percentValue;
    RestoreProgress.percentComplete = out.percentValue;
}

// Widened to 64 bits before multiplying, so long runs do not overflow and differences may go
// negative.
std::int64_t micros(const devices::TimeVal& t) { return std::int64_t{t.tv_secs} * 1000000 + t.tv_micro; }

// Elapsed and transfer seconds from the clock; false while paused or within the same second.
bool advance_clock()
{
    RunClock& c = RestoreProgress.clock;
    // The pause is added to pauseTotal only on resume, so a reading taken now would count it as
    // run time.
    if (c.paused)
        return false;
    devices::TimeVal now{};
    core::ReadSystemTime(&now);
    if (now.tv_secs == Panel.lastSecond.tv_secs)
        return false;
    Panel.lastSecond = now;
    // pauseTotal holds the finished pauses. A result below zero, for instance after the system
    // clock was set back, is taken as 0.
    std::int64_t elapsed = micros(now) - micros(c.start) - micros(c.pauseTotal);
    if (elapsed < 0)
        elapsed = 0;
    // The Reader's positioning time is never more than the elapsed time.
    exec::Forbid();
    // Test, store and subtraction run with task switching forbidden, so no other task can change
    // the two fields in between. With 10 s elapsed and 12.5 s of positioning, the stored value is
    // lowered to 10 s and the transfer time becomes 0, never negative.
    if (micros(RestoreProgress.positioning) > elapsed) {
        RestoreProgress.positioning.tv_secs = static_cast<ULONG>(elapsed / 1000000);
        RestoreProgress.positioning.tv_micro = static_cast<ULONG>(elapsed % 1000000);
    }
    const std::int64_t transfer = elapsed - micros(RestoreProgress.positioning);
    exec::Permit();
    Panel.elapsed = static_cast<ULONG>(elapsed / 1000000);
    Panel.transfer = static_cast<ULONG>(transfer / 1000000);
    return true;
}

// The catalog text takes the percentage and the address of titleStatus, in this order. It reads
// both as they stand, so the values have to be drawn before the title is made.
std::string panel_title()
{
    std::string title = core::FormatCatalogString(
        Panel.compare ? kMsgCompareTitle : kMsgRestoreTitle,
        std::array<exec::IPTR, 2>{static_cast<exec::IPTR>(RestoreProgress.percentComplete),
                                  reinterpret_cast<exec::IPTR>(RestoreProgress.titleStatus)});
    if (title.size() >= kTitleSize)
        title.resize(kTitleSize - 1);  // the title's buffer is bounded
    return title;
}

// Intuition keeps the pointer and does not copy the text, so the title is stored in Panel and not
// in a local string. The -1 leaves the screen's title as it is.
void set_title()
{
    Panel.title = panel_title();
    intuition::SetWindowTitles(Panel.window, Panel.title.c_str(), reinterpret_cast<exec::CONST_STRPTR>(-1));
}

void draw_labels()
{
    labels_stats();
    labels_medium();
    labels_time();
}

// The times come from the last clock reading, not a new one, so this also works while the clock is
// paused.
void draw_values_full()
{
    values_stats(true);
    values_medium(true);
    values_time(Panel.elapsed, Panel.transfer, true);
}

}  // namespace

UWORD RestoreScaleX(ULONG v) { return sx(v); }
UWORD RestoreScaleY(ULONG v) { return sy(v); }

// Takes over a window that is already open and fails if a panel exists. reset_restore_display has
// to run before, since the mode and the title are read from RestoreProgress. A missing font is not
// reported here; CreateRestoreProgressGadgets refuses to go on without one.
BOOL OpenRestoreProgressWindow(intuition::Window* w, gui::WindowHandler handler, gui::WindowHandler refresh)
{
    if (Panel.window || !w)
        return exec::FALSE;
    Panel = PanelState{};
    Panel.compare = RestoreProgress.compare;
    const core::WindowBox& box = gui::window_box(core::WindowBoxIndex::RestoreProgress);
    take_progress_window(Panel, w, panel_title(), box, box.left != -1);
    // The window's port moves to this slot and leaves the device selection's, so its messages
    // reach the new handlers. restore_progress_panel_up recognises the panel by this slot.
    gui::SetWindowPortSlot(gui::Slot::ScannerWindow, w->UserPort, handler, refresh);
    gui::ClearWindowPortSlot(gui::Slot::DeviceSelection);
    if (Panel.font)
        graphics::SetFont(Panel.rp, Panel.font);
    return exec::TRUE;
}

// Layout comes before the labels, which need the positions, and the gadgets are added to the
// window only when the list is complete. No values are drawn yet. After a failure the window stays
// with Panel and needs RemoveRestoreProgressGadgets.
BOOL CreateRestoreProgressGadgets()
{
    if (!Panel.window || !Panel.font)
        return exec::FALSE;
    graphics::SetFont(Panel.rp, Panel.font);
    graphics::AskFont(Panel.rp, &Panel.textAttr);
    fill_panel_inner(Panel.window);
    // CreateContext stores the head of the list in Panel.gadgets; each new gadget is linked behind
    // Panel.previous.
    Panel.previous = gadtools::CreateContext(&Panel.gadgets);
    if (!Panel.previous)
        return exec::FALSE;
    layout_stats();
    layout_medium();
    if (!layout_time())
        return exec::FALSE;
    // This zeroes the run's clock too, so the start time must be stored after the gadgets are
    // made.
    reset_restore_run_values();
    Panel.elapsed = Panel.transfer = 0;
    draw_labels();
    intuition::AddGList(Panel.window, Panel.gadgets, static_cast<UWORD>(-1), -1, nullptr);
    intuition::RefreshGList(Panel.gadgets, Panel.window, nullptr, -1);
    // GadTools needs this call once its gadgets are in a window, after they have been drawn by
    // RefreshGList.
    gadtools::GT_RefreshWindow(Panel.window, nullptr);
    return exec::TRUE;
}

// Going live draws all values once, whatever their marks. Switching it off only stops the updates;
// what is on the panel stays there.
void set_restore_display_live(bool live)
{
    Panel.live = live;
    if (live && restore_progress_panel_up())
        draw_values_full();
}

// Takes the gadgets out of the window before freeing them, as Intuition would otherwise still use
// them, and frees the visual info after the gadgets made with it. The window stays open, but Panel
// forgets it, so a caller who needs it has to fetch it from restore_progress_window first.
void RemoveRestoreProgressGadgets()
{
    if (Panel.window && Panel.gadgets)
        intuition::RemoveGList(Panel.window, Panel.gadgets, -1);
    gadtools::FreeGadgets(Panel.gadgets);
    gadtools::FreeVisualInfo(Panel.visualInfo);
    // The slot is cleared only if it still holds this window's port; another window may have taken
    // it over.
    if (Panel.window && gui::WindowPortSlot(gui::Slot::ScannerWindow) == Panel.window->UserPort)
        gui::ClearWindowPortSlot(gui::Slot::ScannerWindow);
    Panel = PanelState{};
}

intuition::Window* restore_progress_window() { return Panel.window; }

// True only when the gadgets exist and the slot still belongs to this window. Between opening the
// window and creating the gadgets it is false.
bool restore_progress_panel_up()
{
    return Panel.window && Panel.gadgets && gui::WindowPortSlot(gui::Slot::ScannerWindow) == Panel.window->UserPort;
}

UBYTE restore_pause_key() { return Panel.pauseKey; }

// The periodic update. It does nothing while the statistics view is up or the display is not live;
// marks set in that time are kept and drawn later.
void UpdateRestoreProgress()
{
    if (!restore_progress_panel_up() || gui::WindowPortSlot(gui::Slot::RestoreStatistics) || !Panel.live)
        return;
    // Read before the values functions run, because they clear these marks.
    bool changed = RestoreProgress.stats.changed || RestoreProgress.medium2.changed;
    values_stats(false);
    values_medium(false);
    if (advance_clock()) {
        values_time(Panel.elapsed, Panel.transfer, false);
        changed = true;
    }
    // The title comes last, as it uses the percentage and the status that the functions above have
    // just set.
    if (changed)
        set_title();
}

// The labels are drawn first, since they put the empty picture into every drive box and the values
// then paint over it.
void RedrawRestoreProgressWindow()
{
    if (!restore_progress_panel_up())
        return;
    draw_labels();
    if (Panel.live)
        draw_values_full();
}

// Without a panel the remembered box is left untouched.
void RememberRestoreWindowPos(BOOL on)
{
    if (!restore_progress_panel_up())
        return;
    gui::snapshot_window_box(Panel.window, gui::window_box(core::WindowBoxIndex::RestoreProgress), on, false);
}

// --- statistics view ---

BOOL OpenRestoreStatisticsView(intuition::Window* w, const RestoreStatisticsInput& in, gui::WindowHandler handler,
                               gui::WindowHandler refresh)
{
    if (!w)
        return exec::FALSE;
    // Nothing of an earlier view is freed here, so remove_restore_statistics_view has to come
    // before a second opening.
    V = StatisticsView{};
    V.window = w;
    V.in = in;
    graphics::TextFont* font = gui::UiFont ? gui::UiFont : gui::Topaz8Font;
    V.scale = progress_scale(font, gui::Topaz8Font, w->BorderLeft + w->BorderRight, w->BorderTop + w->BorderBottom,
                             w->WScreen->Width, w->WScreen->Height);
    // Topaz 8 is used when the scale asks for it or no other font is there.
    V.font = V.scale.topaz || !font ? gui::Topaz8Font : font;
    if (V.font)
        graphics::SetFont(w->RPort, V.font);
    graphics::AskFont(w->RPort, &V.textAttr);
    fill_panel_inner(w);
    const char* title = core::GetString(restore_statistics_title(in.compare));
    intuition::SetWindowTitles(w, title, title);
    gui::SetWindowPortSlot(gui::Slot::RestoreStatistics, w->UserPort, handler, refresh);
    const auto vx = [](ULONG v) { return static_cast<LONG>(scale_units(v, V.scale.x)); };
    const auto vy = [](ULONG v) { return static_cast<LONG>(scale_units(v, V.scale.y)); };
    V.boxX = w->BorderLeft + vx(60);
    V.boxY = w->BorderTop + vy(4);
    // Leaves 60 units free on both sides: in a window 640 wide with borders of 4, at scale 1, the
    // box starts at 64 and is 512 wide.
    V.boxW = w->Width - w->BorderRight - 2 * vx(60) - w->BorderLeft;
    V.boxH = vy(155);
    V.visualInfo = gadtools::GetVisualInfo(w->WScreen);
    intuition::Gadget* previous = gadtools::CreateContext(&V.gadgets);
    const LONG bw = vx(140), bh = vy(16);
    // Three buttons have four equal gaps. In the same window that is (632 - 420) / 4 = 53, which
    // puts them at 57, 250 and 443.
    const LONG gap = (w->Width - w->BorderLeft - w->BorderRight - 3 * bw) / 4;
    const std::array<LONG, 3> labels{kMsgMainMenu, kMsgFileReport, kMsgErrorReport};
    const std::array<UWORD, 3> ids{kGadgetMainMenu, kGadgetFileReport, kGadgetErrorReport};
    // The loop ends at the first gadget that cannot be made; previous is then null and the test
    // further down sees it.
    for (std::size_t k = 0; k < 3 && previous; ++k) {
        gadtools::NewGadget ng;
        ng.ng_LeftEdge = static_cast<exec::WORD>(w->BorderLeft + gap + static_cast<LONG>(k) * (gap + bw));
        ng.ng_TopEdge = static_cast<exec::WORD>(V.boxY + V.boxH + vy(4));
        ng.ng_Width = static_cast<exec::WORD>(bw);
        ng.ng_Height = static_cast<exec::WORD>(bh);
        ng.ng_GadgetText = core::GetString(labels[k]);
        ng.ng_TextAttr = &V.textAttr;
        ng.ng_GadgetID = ids[k];
        ng.ng_Flags = gadtools::PLACETEXT_IN;
        ng.ng_VisualInfo = V.visualInfo;
        const exec::TagItem tags[] = {{gadtools::GT_Underscore, '_'}, {exec::TAG_DONE, 0}};
        previous = gadtools::CreateGadgetA(gadtools::BUTTON_KIND, previous, &ng, tags);
        V.keys[k] = gui::GetShortcutKey(core::GetString(labels[k]));
    }
    DrawRestoreStatistics();
    // The statistics are already drawn when this fails. The window and the port slot stay
    // registered in V, so the remove function is still needed after FALSE.
    if (!previous) {
        gadtools::FreeGadgets(V.gadgets);
        V.gadgets = nullptr;
        return exec::FALSE;
    }
    intuition::AddGList(w, V.gadgets, static_cast<UWORD>(-1), -1, nullptr);
    intuition::RefreshGList(V.gadgets, w, nullptr, -1);
    gadtools::GT_RefreshWindow(w, nullptr);
    return exec::TRUE;
}

// Paints from the copy in V, so it serves both the opening and a refresh. Each line brings its own
// row number, and rows are 10 units apart.
void DrawRestoreStatistics()
{
    intuition::Window* w = V.window;
    if (!w || !V.font)
        return;
    graphics::RastPort* rp = w->RPort;
    gui::DrawBevelBox(rp, V.boxX, V.boxY, V.boxW, V.boxH, exec::TRUE);
    const LONG textX = V.boxX + 8, textY = V.boxY + 2;
    const LONG textW = V.boxW - 16;
    const LONG right = textX + textW - 1;
    const LONG line = scale_units(10, V.scale.y);
    const LONG indent = scale_units(40, V.scale.x);
    for (const StatisticsLine& l : restore_statistics_lines(V.in)) {
        const char* text = core::GetString(l.label);
        const LONG y = textY + V.font->tf_Baseline + l.row * line;
        const bool bold = l.style != StatisticsStyle::Item;
        const bool underlined = l.style == StatisticsStyle::Title || l.style == StatisticsStyle::Heading;
        graphics::SetSoftStyle(rp, (bold ? graphics::FSF_BOLD : 0u) | (underlined ? graphics::FSF_UNDERLINED : 0u),
                               graphics::FSF_BOLD | graphics::FSF_UNDERLINED);
        // Measured after the style is set, because bold text can be wider and the centred title
        // depends on the width.
        const LONG width = graphics::TextLength(rp, text, static_cast<ULONG>(std::strlen(text)));
        const LONG x = l.style == StatisticsStyle::Title  ? textX + textW / 2 - width / 2
                       : l.style == StatisticsStyle::Item ? textX + indent
                                                          : textX;
        gui::DrawShadowString(rp, x, y, text, -1);
        // Back to plain before the value is measured and drawn, so the style stays with the label.
        graphics::SetSoftStyle(rp, 0, graphics::FSF_BOLD | graphics::FSF_UNDERLINED);
        if (!l.value.empty()) {
            // Values end at the same right edge, so their start depends on their width.
            const LONG vw = graphics::TextLength(rp, l.value.c_str(), static_cast<ULONG>(l.value.size()));
            gui::DrawTextAt(rp, right - vw, y + 1, l.value.c_str(), -1);
        }
    }
}

// Undoes the view in the same order as the panel's removal and hands the window back still open;
// the caller decides what becomes of it. Null when no view was up.
intuition::Window* remove_restore_statistics_view()
{
    intuition::Window* w = V.window;
    if (w && V.gadgets)
        intuition::RemoveGList(w, V.gadgets, -1);
    gadtools::FreeGadgets(V.gadgets);
    gadtools::FreeVisualInfo(V.visualInfo);
    if (w && gui::WindowPortSlot(gui::Slot::RestoreStatistics) == w->UserPort)
        gui::ClearWindowPortSlot(gui::Slot::RestoreStatistics);
    V = StatisticsView{};
    return w;
}

intuition::Window* restore_statistics_window() { return V.window; }

// Button 0 is the main menu, 1 the file report and 2 the error report. Any other number gives 0,
// as does a view that is not open.
UBYTE restore_statistics_key(int button) { return button >= 0 && button < 3 ? V.keys[static_cast<std::size_t>(button)] : 0; }

}  // namespace operation
