// The select window's right pane: the files of one directory in five
// columns (name with its link mark, size, protection, date, time), the file
// cursor and the pane's scrolling. The columns are measured once per
// directory; scrolling moves pixels and draws only what was uncovered.
#include <algorithm>
#include <array>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <unordered_map>

#include "core/message_catalog.h"
#include "gui/drawing.h"
#include "platform/dos/date_stamp.h"
#include "platform/gadtools/gadtools.h"
#include "windows/select_window.h"
#include "windows/select_window_state.h"

namespace windows {

namespace {

using selection::DirNode;
using selection::FileNode;

// Catalogue number of the text that stands in both the date and the time column when a stamp
// cannot be converted.
constexpr LONG kMessageInvalid = 35;

bool selected(const FileNode* file) { return (file->status & selection::kFileSelected) != 0; }

LONG width_of(const std::string& text)
{
    return graphics::TextLength(SW.rp, text.c_str(), static_cast<ULONG>(text.size()));
}

void text_at(LONG x, LONG y, const std::string& text)
{
    graphics::Move(SW.rp, x, y);
    graphics::Text(SW.rp, text.c_str(), static_cast<ULONG>(text.size()));
}

// The columns at origin x, baseline y in one pen; the size ends at x + size edge.
void draw_columns(const FileRowTexts& texts, LONG x, LONG y)
{
    // The column offsets have to be set by FillFilePane() first. Pen and draw mode are the
    // caller's, which lets a selected row use this twice. Sizes are right-aligned: with sizeRight
    // 150, a 40-pixel text starts at x + 110.
    const FilePane& f = SW.files;
    text_at(x, y, texts.name);
    text_at(x + f.sizeRight - width_of(texts.size), y, texts.size);
    text_at(x + f.protection, y, texts.protection);
    text_at(x + f.date, y, texts.date);
    text_at(x + f.time, y, texts.time);
}

// Columns drawn twice for a selected file: the text pen one pixel right and
// down, then the highlight-text pen.
void draw_columns_in_pens(FileNode* file, LONG x, LONG y, UBYTE plainPen)
{
    const FileRowTexts texts = file_row_texts(*file);
    graphics::SetDrMd(SW.rp, graphics::JAM1);
    if (selected(file)) {
        graphics::SetAPen(SW.rp, gui::GuiPens.text);
        draw_columns(texts, x + 1, y + 1);
        graphics::SetAPen(SW.rp, gui::GuiPens.highlightText);
    } else {
        graphics::SetAPen(SW.rp, plainPen);
    }
    draw_columns(texts, x, y);
}

bool bar_box(LONG row, const FileNode* file, LONG top, LONG* x, LONG* y)
{
    const FilePane& f = SW.files;
    if (!file || row < top || row > top + f.visibleRows || row >= f.count)
        return false;
    *x = f.box.left - f.offset;
    *y = f.box.top + (row - top) * f.rowHeight;
    return true;
}

void draw_rows_and_bar(LONG top)
{
    DrawFileRows(top, SW.files.visibleRows, SW.font->tf_Baseline);
    DrawFileCursor(SW.files.cursorRow, SW.files.cursorFile, top);
}

// Widths of a date text without one trailing blank, and of a time text.
std::string without_trailing_blank(std::string text)
{
    if (!text.empty() && text.back() == ' ')
        text.pop_back();
    return text;
}

// The widths of one file's texts, the date without one trailing blank.
struct TextWidths {
    LONG protection = 0, date = 0, time = 0;
};
TextWidths measure_texts(const FileNode& file);

}  // namespace

FileRowTexts file_row_texts(const FileNode& file)
{
    FileRowTexts t;
    t.name = file.name ? file.name : "";
    if (file.nodeType == selection::kNodeHardLinkedFile)
        t.name += " <HL>";
    else if (file.nodeType == selection::kNodeSoftLinkFile)
        t.name += " <SL>";
    // The full 64-bit count: files of 4 GiB and more are common.
    std::uint64_t bytes = 0;
    t.size = core::BigSizeToUInt64(&file.size, &bytes) ? std::to_string(bytes) : "?";
    // Index 0 stands for bit 6 and index 6 for bit 0. The upper three bits show their letter when
    // set; the lower four deny a right when set, so their letter shows when clear. Protection 0
    // gives "---rwed", 5 gives "---r-e-".
    static constexpr char kSet[] = "spa----";
    static constexpr char kClear[] = "---rwed";
    t.protection.resize(7);
    for (int i = 0; i < 7; ++i) {
        const ULONG bit = 1u << (6 - i);
        t.protection[static_cast<std::size_t>(i)] = (file.protection & bit) ? kSet[i] : kClear[i];
    }
    dos::DateTime dt;
    dt.dat_Stamp = file.date;
    dt.dat_Format = dos::FORMAT_DOS;
    // DTF_SUBST lets DateToStr() write words such as "Today" for near days, so the width of a date
    // depends on the day and has to be measured.
    dt.dat_Flags = dos::DTF_SUBST;
    char date[32] = {};
    char time[32] = {};
    dt.dat_StrDate = date;
    dt.dat_StrTime = time;
    if (dos::DateToStr(&dt)) {
        t.date = date;
        t.time = time;
    } else {
        t.date = t.time = core::GetString(kMessageInvalid);
    }
    return t;
}

namespace {

TextWidths measure_texts(const FileNode& file)
{
    const FileRowTexts t = file_row_texts(file);
    return {width_of(t.protection), width_of(without_trailing_blank(t.date)), width_of(t.time)};
}

}  // namespace

FileNode* file_at(LONG row)
{
    if (row < 0 || !SW.files.dir)
        return nullptr;
    FileNode* file = SW.files.dir->firstFile;
    for (LONG i = 0; i < row && file; ++i)
        file = file->next;
    return file;
}

BOOL LayoutFilePane()
{
    FilePane& f = SW.files;
    intuition::Window* w = SW.window;
    f.rowHeight = SW.font->tf_YSize + 2;
    const LONG innerWindowWidth = w->Width - w->BorderLeft - w->BorderRight;
    PaneBox& b = f.box;
    // Width, height and top use the same formulas as the tree pane, so the two frames line up.
    // With an inner width of 640 this one starts 321 pixels in and is 293 wide.
    b.x = w->BorderLeft + innerWindowWidth / 2 + 1;
    b.y = SW.stats.bottom() + 3;
    b.width = innerWindowWidth / 2 - 27;
    b.height = SW.panelY - b.y - 20;
    f.visibleRows = std::max<LONG>(0, (SW.panelY - b.y - 30) / f.rowHeight);
    fill_rect(b.x, b.y, b.x + b.width + 19, b.y + b.height + 12, gui::GuiPens.background);
    b.left = b.x + 5;
    b.top = b.y + 5;
    b.innerWidth = b.width - 10;
    b.innerHeight = b.height - 10;
    // A provisional width for the first scroller range; FillFilePane() sets the range from the
    // measured rowWidth.
    f.virtualWidth = std::max(62 * SW.font->tf_XSize + 150, b.innerWidth);
    // The pane holds no rows after a layout: count and the vertical range stay at 0 until
    // FillFilePane() runs.
    f.count = 0;
    gui::DrawHighlightFrame(SW.rp, b.x, b.y, b.width, b.height, SW.focus == kFocusFiles ? exec::TRUE : exec::FALSE);
    f.vertical = make_select(gadtools::SCROLLER_KIND, b.x + b.width + 1, b.y, 18, b.height, kGadgetFileVertical,
                             nullptr, 0, exec::TagItem{gadtools::GTSC_Top, 0}, exec::TagItem{gadtools::GTSC_Total, 0},
                             exec::TagItem{gadtools::GTSC_Visible, 1}, exec::TagItem{gadtools::GTSC_Arrows, 9},
                             exec::TagItem{gadtools::PGA_Freedom, gadtools::LORIENT_VERT},
                             exec::TagItem{gadtools::GA_Immediate, exec::TRUE},
                             exec::TagItem{gadtools::GA_RelVerify, exec::TRUE});
    f.horizontal = make_select(gadtools::SCROLLER_KIND, b.x, b.y + b.height + 1, b.width, 11, kGadgetFileHorizontal,
                               nullptr, 0, exec::TagItem{gadtools::GTSC_Top, 0},
                               exec::TagItem{gadtools::GTSC_Total, 0}, exec::TagItem{gadtools::GTSC_Visible, 1},
                               exec::TagItem{gadtools::GTSC_Arrows, 17},
                               exec::TagItem{gadtools::PGA_Freedom, gadtools::LORIENT_HORIZ},
                               exec::TagItem{gadtools::GA_Immediate, exec::TRUE},
                               exec::TagItem{gadtools::GA_RelVerify, exec::TRUE});
    graphics::DisposeRegion(f.clip);
    f.clip = make_region(b);
    SW.drag = false;
    f.offset = 0;
    if (!f.vertical || !f.horizontal || !f.clip)
        return exec::FALSE;
    set_scroller(f.vertical, 0, 0, f.visibleRows);
    set_scroller(f.horizontal, 0, f.virtualWidth, b.innerWidth);
    return exec::TRUE;
}

// A null directory empties the pane. The cursor is not reset: cursorRow and cursorFile have to fit
// the new directory before the call, as the bar is drawn from them at the end.
void FillFilePane(DirNode* dir)
{
    FilePane& f = SW.files;
    // This fill meets a refill that SetTreeCursor() asked for, so the countdown is cleared.
    SW.refillCountdown = 0;
    ++SW.fileFills;
    f.dir = dir;
    f.count = dir ? static_cast<LONG>(dir->fileCount) : 0;
    LONG nameWidth = 0, sizeWidth = 0, protectionWidth = 0, dateWidth = 0, timeWidth = 0;
    // A large directory is measured without building each row's texts: a
    // date, a time and a protection string repeat from file to file, so
    // each distinct one is converted and measured once.
    const LONG hardMark = width_of(" <HL>");
    const LONG softMark = width_of(" <SL>");
    const LONG invalid = width_of(core::GetString(kMessageInvalid));
    std::array<LONG, 128> protections;
    // -1 marks a width not measured yet. The 128 entries cover the seven bits that the protection
    // text shows.
    protections.fill(-1);
    std::unordered_map<LONG, LONG> dates;
    std::unordered_map<LONG, LONG> times;
    LONG counted = 0;
    // fileCount is only the upper bound; the list may end sooner, and the number of files walked
    // becomes the count.
    for (FileNode* file = dir ? dir->firstFile : nullptr; file && counted < f.count; file = file->next, ++counted) {
        LONG name = file->name ? text_width(file->name) : 0;
        if (file->nodeType == selection::kNodeHardLinkedFile)
            name += hardMark;
        else if (file->nodeType == selection::kNodeSoftLinkFile)
            name += softMark;
        nameWidth = std::max(nameWidth, name + 5);
        std::uint64_t bytes = 0;
        char digits[24];
        // Has to write the same text as file_row_texts(), or the column would not fit. 24 bytes
        // hold the 20 digits of the largest 64-bit number and the terminator.
        const int length = core::BigSizeToUInt64(&file->size, &bytes)
                               ? std::snprintf(digits, sizeof digits, "%llu", static_cast<unsigned long long>(bytes))
                               : std::snprintf(digits, sizeof digits, "?");
        sizeWidth = std::max<LONG>(sizeWidth, graphics::TextLength(SW.rp, digits, static_cast<ULONG>(length)));
        LONG& protection = protections[file->protection & 0x7F];
        if (protection < 0)
            protection = measure_texts(*file).protection;
        protectionWidth = std::max(protectionWidth, protection);
        const struct dos::DateStamp& d = file->date;
        // A day has 1440 minutes and a minute 3000 ticks of 1/50 second; a stamp outside these
        // ranges is measured as the message text. The continue still counts the file, as the loop
        // header advances counted.
        if (d.ds_Days < 0 || d.ds_Minute < 0 || d.ds_Minute >= 1440 || d.ds_Tick < 0 || d.ds_Tick >= 3000) {
            dateWidth = std::max(dateWidth, invalid);
            timeWidth = std::max(timeWidth, invalid);
            continue;
        }
        auto [date, freshDate] = dates.try_emplace(d.ds_Days, 0);
        if (freshDate)
            date->second = measure_texts(*file).date;
        dateWidth = std::max(dateWidth, date->second);
        // Keyed by the second of the day, since ticks within one second give the same text: minute
        // 630 with tick 125 gives 37802.
        auto [time, freshTime] = times.try_emplace(d.ds_Minute * 60 + d.ds_Tick / 50, 0);
        if (freshTime)
            time->second = measure_texts(*file).time;
        timeWidth = std::max(timeWidth, time->second);
    }
    f.count = counted;
    // A gap of 10 pixels follows the widest text of each column. Widths of 100, 40, 56, 72 and 64
    // give sizeRight 150, protection 160, date 226, time 308 and rowWidth 382.
    f.sizeRight = nameWidth + sizeWidth + 10;
    f.protection = nameWidth + sizeWidth + 20;
    f.date = f.protection + protectionWidth + 10;
    f.time = f.date + dateWidth + 10;
    f.rowWidth = f.time + timeWidth + 10;
    f.top = 0;
    // Without a window or a clip region the measured columns are kept, but nothing is drawn.
    if (!SW.window || !f.clip)
        return;
    {
        ClipScope clip(f.clip);
        fill_rect(f.box.left, f.box.top, f.box.right(), f.box.bottom(), gui::GuiPens.background);
    }
    DrawFileRows(0, f.visibleRows, SW.font->tf_Baseline);
    set_scroller(f.vertical, 0, f.count, f.visibleRows);
    set_scroller(f.horizontal, f.offset, f.rowWidth, f.box.innerWidth);
    DrawFileCursor(f.cursorRow, f.cursorFile, 0);
}

void DrawFileRowColumns(FileNode* file, LONG x, LONG y) { draw_columns(file_row_texts(*file), x, y); }

void DrawFileRow(FileNode* file, LONG y)
{
    // The text goes 5 pixels right of x and 1 below y, where DrawFileCursor() puts it too, so it
    // does not shift as the bar comes and goes.
    const LONG x = SW.files.box.left - SW.files.offset;
    const FileRowTexts texts = file_row_texts(*file);
    graphics::SetDrMd(SW.rp, graphics::JAM1);
    if (selected(file)) {
        graphics::SetAPen(SW.rp, gui::GuiPens.text);
        draw_columns(texts, x + 6, y + 2);
        graphics::SetAPen(SW.rp, gui::GuiPens.highlightText);
    } else {
        graphics::SetAPen(SW.rp, gui::GuiPens.text);
    }
    draw_columns(texts, x + 5, y + 1);
}

void DrawFileRows(LONG first, LONG n, LONG yOffset)
{
    ClipScope clip(SW.files.clip);
    FileNode* file = file_at(first);
    LONG y = SW.files.box.top + yOffset;
    // Up to n + 1 rows are drawn, for a partly visible one at the bottom. The test against count
    // keeps out files beyond it, which the column widths do not take into account.
    for (LONG i = 0; i <= n && file && first + i < SW.files.count; ++i, y += SW.files.rowHeight, file = file->next)
        DrawFileRow(file, y);
}

void DrawFileCursor(LONG row, FileNode* file, LONG top)
{
    LONG x = 0, y = 0;
    if (!bar_box(row, file, top, &x, &y))
        return;
    ClipScope clip(SW.files.clip);
    const bool focused = SW.focus == kFocusFiles;
    // The bar spans the full row width, so all columns have to be drawn again over it.
    fill_rect(x, y, x + SW.files.rowWidth - 1, y + SW.files.rowHeight - 1,
              focused ? gui::GuiPens.fill : gui::GuiPens.background);
    gui::DrawBevelBox(SW.rp, x, y, SW.files.rowWidth, SW.files.rowHeight, focused ? exec::TRUE : exec::FALSE);
    draw_columns_in_pens(file, x + 5, y + SW.font->tf_Baseline + 1, focused ? gui::GuiPens.fillText : gui::GuiPens.text);
}

void EraseFileCursor(LONG row, FileNode* file, LONG top)
{
    LONG x = 0, y = 0;
    if (!bar_box(row, file, top, &x, &y))
        return;
    ClipScope clip(SW.files.clip);
    fill_rect(x, y, x + SW.files.rowWidth - 1, y + SW.files.rowHeight - 1, gui::GuiPens.background);
    // DrawFileRow() expects a baseline, so that is added to the top of the bar.
    DrawFileRow(file, y + SW.font->tf_Baseline);
}

void SetFileCursor(LONG row)
{
    FilePane& f = SW.files;
    if (row < 0 || row >= f.count)
        return;
    // The old bar has to go while row, file and top still describe it. A new row outside the view
    // is stored but not drawn; scrolling to it is left to the caller.
    EraseFileCursor(f.cursorRow, f.cursorFile, f.top);
    // The list is followed forward only: a move up restarts at the first file, a move from row 5
    // to 8 takes three steps.
    if (row < f.cursorRow || !f.cursorFile) {
        f.cursorFile = file_at(row);
    } else {
        for (LONG r = f.cursorRow; r < row && f.cursorFile; ++r)
            f.cursorFile = f.cursorFile->next;
    }
    f.cursorRow = row;
    DrawFileCursor(f.cursorRow, f.cursorFile, f.top);
}

void RedrawFilePane(LONG top)
{
    const PaneBox& b = SW.files.box;
    {
        ClipScope clip(SW.files.clip);
        fill_rect(b.left, b.top, b.right(), b.bottom(), gui::GuiPens.background);
    }
    draw_rows_and_bar(top);
}

void RedrawFilePaneFrame()
{
    const PaneBox& b = SW.files.box;
    gui::DrawHighlightFrame(SW.rp, b.x, b.y, b.width, b.height, SW.focus == kFocusFiles ? exec::TRUE : exec::FALSE);
    // Unmoved text falls on the same pixels as before, so the pane is not cleared; the bar is
    // filled again in the pens that suit the current focus.
    draw_rows_and_bar(SW.files.top);
}

void ScrollFilesTo(LONG top)
{
    FilePane& f = SW.files;
    // A top that would leave blank rows is ignored: 100 files with 20 visible allow up to 80.
    if (top < 0 || top + f.visibleRows - 1 >= f.count)
        return;
    const LONG d = top - f.top;
    if (d == 0)
        return;
    if (std::abs(d) >= f.visibleRows) {
        f.top = top;
        RedrawFilePane(top);
        return;
    }
    const PaneBox& b = f.box;
    graphics::SetBPen(SW.rp, gui::GuiPens.background);
    graphics::ScrollRaster(SW.rp, 0, d * f.rowHeight, b.left, b.top, b.right(), b.bottom());
    const LONG baseline = SW.font->tf_Baseline;
    if (d > 0) {
        // Taken before f.top changes. With top 30, 20 visible and d 2, rows 50 to 52 are drawn
        // from 18 rows down; the third is for the strip below the last full row.
        const LONG first = f.top + f.visibleRows;
        f.top = top;
        DrawFileRows(first, d, (f.visibleRows - d) * f.rowHeight + baseline);
        if (f.cursorRow >= first && f.cursorRow <= first + d)
            DrawFileCursor(f.cursorRow, f.cursorFile, top);
    } else {
        f.top = top;
        // The former top row is drawn again as well, which is why the cursor test reaches to top -
        // d: otherwise that row's plain text would stay on top of the bar.
        DrawFileRows(top, -d, baseline);
        if (f.cursorRow >= top && f.cursorRow <= top - d)
            DrawFileCursor(f.cursorRow, f.cursorFile, top);
    }
}

void ScrollFilesHorizontal(LONG offset)
{
    FilePane& f = SW.files;
    const LONG d = offset - f.offset;
    if (d == 0)
        return;
    // The row drawing reads the offset, so it is stored before the uncovered strip is filled in.
    f.offset = offset;
    if (!scroll_pane_sideways(f.box, f.clip, d, draw_rows_and_bar, f.top))
        RedrawFilePane(f.top);
}

}  // namespace windows
