// The select window's left pane: the directories of the entry's tree as an
// indented tree with grooved connector lines and an image per node, the
// tree cursor, and its scrolling. Connectors that lead to marked
// directories are drawn warm, so the selection shows in collapsed parts too.
#include <algorithm>
#include <array>
#include <cstdlib>
#include <cstring>
#include <string>

#include "core/settings_values.h"
#include "gui/drawing.h"
#include "gui/images.h"
#include "platform/gadtools/gadtools.h"
#include "windows/select_window.h"
#include "windows/select_window_state.h"

namespace windows {

namespace {

using selection::DirNode;

// Both are RGB values that set_colour() hands to SetRPAttrs(), not pen numbers, so SetAPen()
// cannot take them.
constexpr ULONG kLineMarked = 0xFFA997;
constexpr ULONG kLinePlain = 0xAFAFAF;
constexpr std::size_t kNameCut = 50;     // longer names are cut ...
constexpr std::size_t kNameKept = 45;    // ... to this many characters and "..."

// The small set, 21 x 8 in four colours: background, shadow, shine, fill.
enum SmallImage { kSmallLeaf, kSmallClosed, kSmallOpen, kSmallMulti, kSmallVolume, kSmallOther };
constexpr LONG kSmallWidth = 21;
constexpr LONG kSmallHeight = 8;

// Draws one of the small images: a folder (leaf), a folder with a tab
// (closed), an open folder, two folders (multi-assign), a drive (volume)
// and a folder with an arrow (other kinds). Marked images have a filled body.
void draw_small_image(int image, bool marked, LONG x, LONG y)
{
    graphics::RastPort* rp = SW.rp;
    const UBYTE body = marked ? gui::GuiPens.fill : gui::GuiPens.shine;
    auto box = [&](LONG x0, LONG y0, LONG x1, LONG y1, UBYTE pen) {
        graphics::SetAPen(rp, pen);
        graphics::RectFill(rp, x + x0, y + y0, x + x1, y + y1);
    };
    graphics::SetDrMd(rp, graphics::JAM2);
    box(0, 0, kSmallWidth - 1, kSmallHeight - 1, gui::GuiPens.background);
    switch (image) {
    case kSmallVolume:
        box(1, 1, 19, 7, gui::GuiPens.shadow);
        box(2, 2, 18, 6, body);
        box(15, 4, 17, 5, gui::GuiPens.shadow);
        break;
    case kSmallMulti:
        box(4, 0, 19, 5, gui::GuiPens.shadow);
        box(5, 1, 18, 4, body);
        box(1, 2, 16, 7, gui::GuiPens.shadow);
        box(2, 3, 15, 6, body);
        break;
    default:
        box(1, 0, 7, 1, gui::GuiPens.shadow);
        box(1, 1, 19, 7, gui::GuiPens.shadow);
        box(2, 2, 18, 6, body);
        if (image == kSmallClosed)
            box(9, 3, 11, 5, gui::GuiPens.shadow);
        else if (image == kSmallOpen)
            box(2, 2, 18, 3, gui::GuiPens.shadow);
        else if (image == kSmallOther)
            box(8, 4, 14, 4, gui::GuiPens.shadow), box(13, 3, 13, 5, gui::GuiPens.shadow);
        break;
    }
}

bool marked(const DirNode* node) { return (node->flags & selection::kDirMarked) != 0; }
bool collapsed(const DirNode* node) { return (node->flags & selection::kDirCollapsed) != 0; }

// Decides the colour of the line that runs on below a node: that stretch leads only to later
// siblings, so the node's own mark and earlier siblings do not count.
bool later_sibling_marked(const DirNode* node)
{
    for (const DirNode* s = node->nextSibling; s; s = s->nextSibling)
        if (marked(s))
            return true;
    return false;
}

void set_colour(ULONG rgb) { graphics::SetRPAttrs(SW.rp, exec::TagItem{graphics::RPTAG_APenColor, rgb}); }

// A vertical groove at column x from y0 to y1: shine, the colour twice, shadow.
void vertical_groove(LONG x, LONG y0, LONG y1, bool highlighted)
{
    // An empty range draws nothing. Callers rely on this when lineDown is 0, which gives y1 = y0 -
    // 1.
    if (y1 < y0)
        return;
    graphics::RastPort* rp = SW.rp;
    graphics::SetDrMd(rp, graphics::JAM2);
    graphics::SetAPen(rp, gui::GuiPens.shine);
    graphics::RectFill(rp, x - 1, y0, x - 1, y1);
    set_colour(highlighted ? kLineMarked : kLinePlain);
    graphics::RectFill(rp, x, y0, x + 1, y1);
    graphics::SetAPen(rp, gui::GuiPens.shadow);
    graphics::RectFill(rp, x + 2, y0, x + 2, y1);
}

void horizontal_groove(LONG y, LONG x0, LONG x1, bool highlighted)
{
    if (x1 < x0)
        return;
    graphics::RastPort* rp = SW.rp;
    graphics::SetDrMd(rp, graphics::JAM2);
    graphics::SetAPen(rp, gui::GuiPens.shine);
    graphics::RectFill(rp, x0, y - 1, x1, y - 1);
    set_colour(highlighted ? kLineMarked : kLinePlain);
    graphics::RectFill(rp, x0, y, x1, y);
    graphics::SetAPen(rp, gui::GuiPens.shadow);
    graphics::RectFill(rp, x0, y + 1, x1, y + 1);
}

void draw_image(const DirNode* node, LONG x, LONG y)
{
    const int index = tree_image_index(node, SW.tree.small);
    if (SW.tree.small) {
        // A small index is twice the image number plus the mark: 5 gives image 2, the open folder,
        // in its marked form.
        draw_small_image(index / 2, index % 2 != 0, x, y);
        return;
    }
    // The root of an assign or a path sits one pixel to the right.
    if (!node->parent && node->rootKind != selection::kRootNone && node->rootKind != selection::kRootMultiAssign &&
        node->rootKind != selection::kRootVolume)
        ++x;
    // The large pictures are addressed by their distance from TreeLeaf, so their order in
    // PictureId has to match the numbers tree_image_index() returns.
    const auto id = static_cast<gui::PictureId>(static_cast<std::size_t>(gui::PictureId::TreeLeaf) +
                                                static_cast<std::size_t>(index));
    gui::draw_picture(SW.rp, gui::gadget_image(id), x, y);
}

void DrawTreeAncestorLine(LONG c, LONG y, bool highlighted)
{
    vertical_groove(c + SW.tree.lineX, y, y + SW.tree.rowHeight - 1, highlighted);
}

void draw_node_connector(const DirNode* node, LONG c, LONG y, bool middle)
{
    const TreePane& t = SW.tree;
    const LONG elbowY = y + t.imageTop + t.elbow;
    const bool later = middle && later_sibling_marked(node);
    if (middle) {
        // The part down to the elbow is shared: it leads to this node and to the siblings after
        // it, so either can make it warm. The part below leads only to the later ones.
        vertical_groove(c + t.lineX, y, elbowY, marked(node) || later);
        vertical_groove(c + t.lineX, elbowY + 1, y + t.rowHeight - 1, later);
    } else {
        vertical_groove(c + t.lineX, y, elbowY, marked(node));
    }
    horizontal_groove(elbowY, c + t.lineX, c + t.indent + 1, marked(node));
    draw_image(node, c + t.indent + 2, y + t.imageTop);
    // An open node starts the line to its children here; the first child's row continues it in the
    // same column, since a child's c is its parent's c plus indent.
    if (node->firstChild && !collapsed(node)) {
        const LONG start = y + t.imageTop + t.imageHeight - (t.small ? 1 : 0);
        vertical_groove(c + t.indent + t.lineX, start, start + t.lineDown - 1, node->markedDirs != 0);
    }
}

void DrawTreeRootNode(const DirNode* node, LONG x, LONG y)
{
    const TreePane& t = SW.tree;
    draw_image(node, x, y + t.imageTop);
    // The collapsed flag is not asked, because NextVisibleDirNode() enters the root's children
    // regardless of it. The 2 taken off below undoes the 2 that DrawTreeRow() adds to x, which
    // puts the line in the column of the root's children.
    if (node->firstChild) {
        const LONG start = y + t.imageTop + t.imageHeight - (t.small ? 1 : 0);
        vertical_groove(x + t.lineX - 2, start, start + t.lineDown - 1, node->markedDirs != 0);
    }
}

void draw_name(const char* text, std::size_t length, LONG x, LONG baseline, bool isMarked, UBYTE plainPen)
{
    graphics::RastPort* rp = SW.rp;
    // JAM1 draws only the glyph pixels, so the bar or background beneath stays, and the second
    // pass of a marked name leaves the shifted first pass visible as a shadow.
    graphics::SetDrMd(rp, graphics::JAM1);
    if (isMarked) {
        graphics::SetAPen(rp, gui::GuiPens.text);
        graphics::Move(rp, x + 1, baseline + 1);
        graphics::Text(rp, text, static_cast<ULONG>(length));
        graphics::SetAPen(rp, gui::GuiPens.highlightText);
    } else {
        graphics::SetAPen(rp, plainPen);
    }
    graphics::Move(rp, x, baseline);
    graphics::Text(rp, text, static_cast<ULONG>(length));
}

const char* name_of(const DirNode* node) { return node->name ? node->name : ""; }

// The bar of a row: its rectangle, or false when the row does not show.
bool cursor_box(LONG row, const DirNode* node, LONG top, LONG* x, LONG* y, LONG* w)
{
    const TreePane& t = SW.tree;
    // One row beyond the full ones is accepted, since it may show in part at the bottom, where the
    // clip region trims it. The outputs are written only when the result is true.
    if (!node || row < top || row > top + t.visibleRows || row >= t.count)
        return false;
    *x = tree_text_x(node) - 5;
    *y = t.box.top + (row - top) * t.rowHeight;
    *w = text_width(name_of(node)) + 10;
    return true;
}

void draw_rows_and_bar(LONG top)
{
    DrawTreeRows(top, SW.tree.visibleRows, 0);
    DrawTreeCursor(SW.tree.cursorRow, SW.tree.cursorNode, top);
}

}  // namespace

// Large images: 0 and 1 leaf, 2 and 3 collapsed, 4 to 6 open, 7 and 8 volume, 9 and 10 assign.
// Small images: twice the SmallImage value plus the mark. The numberings are not interchangeable,
// so draw_image() has to decode with the same small flag it passes in.
int tree_image_index(const DirNode* node, bool small)
{
    const int m = marked(node) ? 1 : 0;
    if (!node->parent) {
        switch (node->rootKind) {
        case selection::kRootNone: return small ? 2 * kSmallLeaf + m : 0 + m;
        case selection::kRootMultiAssign: return small ? 2 * kSmallMulti + m : 9 + m;
        case selection::kRootVolume: return small ? 2 * kSmallVolume + m : 7 + m;
        default: return small ? 2 * kSmallOther + m : 9 + m;
        }
    }
    // Only the small set shows a root kind on nodes below the root; with large images they go on
    // to the folder tests.
    if (small && node->rootKind != selection::kRootNone) {
        switch (node->rootKind) {
        case selection::kRootMultiAssign: return 2 * kSmallMulti + m;
        case selection::kRootVolume: return 2 * kSmallVolume + m;
        default: return 2 * kSmallOther + m;
        }
    }
    // Tested before the collapsed flag, so a directory without children is a leaf even with that
    // flag set.
    if (!node->firstChild)
        return small ? 2 * kSmallLeaf + m : 0 + m;
    if (collapsed(node))
        return small ? 2 * kSmallClosed + m : 2 + m;
    if (small)
        return 2 * kSmallOpen + m;
    return !m ? 4 : node->markedDirs == 0 ? 5 : 6;
}

std::string tree_row_name(const DirNode* node)
{
    std::string name = name_of(node);
    if (name.size() > kNameCut)
        name = name.substr(0, kNameKept) + "...";
    if (node->nodeType == selection::kNodeHardLinkedDirectory)
        name += "  <HL>";
    else if (node->nodeType == selection::kNodeSoftLinkDirectory)
        name += "  <SL>";
    return name;
}

LONG tree_text_x(const DirNode* node)
{
    // Has to give the same x as DrawTreeRow(), or the cursor would redraw the name beside the
    // row's text. With large images, depth 2 and no offset it is 39 * 2 + 7 + 38 = 123 pixels
    // right of box.left.
    return SW.tree.box.left - SW.tree.offset + SW.tree.indent * node->depth + 7 + SW.tree.textOffset;
}

DirNode* NextVisibleDirNode(DirNode* node)
{
    // Children come before siblings. The root's collapsed flag is ignored, so its children stay
    // reachable.
    if (node->firstChild && (!collapsed(node) || !node->parent))
        return node->firstChild;
    // With no children to enter, the nearest node on the way up that has a next sibling supplies
    // the row; after the last child of A comes A's next sibling.
    for (DirNode* n = node; n; n = n->parent)
        if (n->nextSibling)
            return n->nextSibling;
    return nullptr;
}

// Follows the visiting rule of NextVisibleDirNode(), so that the count from the root agrees with
// the row numbers. The start node counts as 1 and its own collapsed flag is not looked at; its
// siblings are left out, as the climb stops on reaching it.
LONG CountVisibleDirNodes(const DirNode* node)
{
    // Iterative: a deep tree must not run the stack out.
    LONG count = 1;
    const DirNode* n = node->firstChild;
    while (n) {
        ++count;
        if (n->firstChild && !collapsed(n)) {
            n = n->firstChild;
            continue;
        }
        while (n != node && !n->nextSibling)
            n = n->parent;
        n = n == node ? nullptr : n->nextSibling;
    }
    return count;
}

DirNode* tree_node_at(LONG row)
{
    if (row < 0 || !SW.root)
        return nullptr;
    DirNode* node = SW.root;
    for (LONG i = 0; i < row && node; ++i)
        node = NextVisibleDirNode(node);
    return node;
}

BOOL LayoutTreePane()
{
    // Needs the window, the font, the stats box and panelY to be set. The row metrics come first
    // because the number of visible rows and the total width depend on them.
    TreePane& t = SW.tree;
    intuition::Window* w = SW.window;
    const LONG fontHeight = SW.font->tf_YSize;
    t.small = core::Settings.flatTree != 0;
    if (t.small) {
        t.imageWidth = kSmallWidth;
        t.imageHeight = kSmallHeight;
        t.rowHeight = std::max<LONG>(fontHeight + 2, 10);
        t.lineX = 12;
        t.elbow = 3;
    } else {
        t.imageWidth = 34;
        t.imageHeight = 14;
        t.rowHeight = std::max<LONG>(fontHeight + 4, 16);
        t.lineX = 18;
        t.elbow = 6;
    }
    t.indent = t.imageWidth + 5;
    t.textOffset = t.imageWidth + 4;
    t.imageTop = (t.rowHeight - t.imageHeight) / 2;
    t.baseline = SW.font->tf_Baseline + (t.rowHeight - fontHeight + 1) / 2;
    t.lineDown = std::max<LONG>(0, t.rowHeight - SW.font->tf_Baseline / 2 - 5);

    const LONG innerWindowWidth = w->Width - w->BorderLeft - w->BorderRight;
    PaneBox& b = t.box;
    b.x = w->BorderLeft + 5;
    b.y = SW.stats.bottom() + 3;
    b.width = innerWindowWidth / 2 - 27;
    b.height = SW.panelY - b.y - 20;
    // The same as innerHeight / rowHeight, counting whole rows only: 200 / 16 gives 12, and the 8
    // pixels left over can show part of a thirteenth row.
    t.visibleRows = std::max<LONG>(0, (SW.panelY - b.y - 30) / t.rowHeight);
    fill_rect(b.x, b.y, b.x + b.width + 19, b.y + b.height + 12, gui::GuiPens.background);
    b.left = b.x + 5;
    b.top = b.y + 5;
    b.innerWidth = b.width - 10;
    b.innerHeight = b.height - 10;
    const LONG depth = SW.entry ? static_cast<LONG>(SW.entry->maxDepth) : 0;
    // An estimate, not a measurement: 30 characters, the deepest indent and 100 spare. An 8-pixel
    // font width with depth 4 and large images gives 240 + 156 + 100 = 496, and the pane's inner
    // width is the least.
    t.virtualWidth = std::max(30 * SW.font->tf_XSize + t.indent * depth + 100, b.innerWidth);
    t.count = SW.root ? CountVisibleDirNodes(SW.root) : 0;
    DrawTreePaneFrame();
    t.vertical = make_select(gadtools::SCROLLER_KIND, b.x + b.width + 1, b.y, 18, b.height, kGadgetTreeVertical,
                             nullptr, 0, exec::TagItem{gadtools::GTSC_Top, 0}, exec::TagItem{gadtools::GTSC_Total, 0},
                             exec::TagItem{gadtools::GTSC_Visible, 1}, exec::TagItem{gadtools::GTSC_Arrows, 9},
                             exec::TagItem{gadtools::PGA_Freedom, gadtools::LORIENT_VERT},
                             exec::TagItem{gadtools::GA_Immediate, exec::TRUE},
                             exec::TagItem{gadtools::GA_RelVerify, exec::TRUE});
    t.horizontal = make_select(gadtools::SCROLLER_KIND, b.x, b.y + b.height + 1, b.width, 11, kGadgetTreeHorizontal,
                               nullptr, 0, exec::TagItem{gadtools::GTSC_Top, 0},
                               exec::TagItem{gadtools::GTSC_Total, 0}, exec::TagItem{gadtools::GTSC_Visible, 1},
                               exec::TagItem{gadtools::GTSC_Arrows, 17},
                               exec::TagItem{gadtools::PGA_Freedom, gadtools::LORIENT_HORIZ},
                               exec::TagItem{gadtools::GA_Immediate, exec::TRUE},
                               exec::TagItem{gadtools::GA_RelVerify, exec::TRUE});
    graphics::DisposeRegion(t.clip);
    t.clip = make_region(b);
    t.offset = 0;
    // The vertical position survives a new layout but is pulled back when it would leave blank
    // rows: top 20 with 12 visible and 25 rows becomes 13.
    if (t.top + t.visibleRows > t.count)
        t.top = t.count < t.visibleRows ? 0 : t.count - t.visibleRows;
    if (!t.vertical || !t.horizontal || !t.clip)
        return exec::FALSE;
    // The totals go in once the gadgets are in the list: a scroller's range
    // above 16 bits is scaled.
    set_scroller(t.vertical, t.top, t.count, t.visibleRows);
    set_scroller(t.horizontal, 0, t.virtualWidth, b.innerWidth);
    draw_rows_and_bar(t.top);
    return exec::TRUE;
}

void DrawTreePaneFrame()
{
    const PaneBox& b = SW.tree.box;
    gui::DrawHighlightFrame(SW.rp, b.x, b.y, b.width, b.height, SW.focus == kFocusTree ? exec::TRUE : exec::FALSE);
}

void DrawTreeRows(LONG first, LONG n, LONG yOffset)
{
    if (!SW.root)
        return;
    ClipScope clip(SW.tree.clip);
    DirNode* node = tree_node_at(first);
    LONG y = SW.tree.box.top + yOffset;
    // Up to n + 1 rows are drawn, the extra one for a partly visible row at the bottom, which the
    // clip region cuts. The walk from the root is made once; after that each row is one step from
    // the last.
    for (LONG i = 0; i <= n && node; ++i, y += SW.tree.rowHeight, node = NextVisibleDirNode(node))
        DrawTreeRow(node, y, SW.tree.box.left - SW.tree.offset);
}

void DrawTreeRow(DirNode* node, LONG y, LONG x0)
{
    const TreePane& t = SW.tree;
    const LONG c = x0 + t.indent * (node->depth - 1);
    if (!node->parent)
        DrawTreeRootNode(node, x0 + 2, y);
    else
        draw_node_connector(node, c, y, node->nextSibling != nullptr);
    // An ancestor with a later sibling has its vertical line passing through this row. The walk
    // starts in the parent's connector column, one indent left of c, moves left by one indent per
    // level and stops below the root, which has no connector.
    LONG column = c - t.indent;
    for (const DirNode* a = node->parent; a && a->parent; a = a->parent, column -= t.indent)
        if (a->nextSibling)
            DrawTreeAncestorLine(column, y, later_sibling_marked(a));
    const std::string name = tree_row_name(node);
    draw_name(name.c_str(), name.size(), x0 + t.indent * node->depth + 7 + t.textOffset, y + t.baseline,
              marked(node), gui::GuiPens.text);
}

void DrawTreeCursor(LONG row, DirNode* node, LONG top)
{
    LONG x = 0, y = 0, w = 0;
    if (!cursor_box(row, node, top, &x, &y, &w))
        return;
    ClipScope clip(SW.tree.clip);
    const bool focused = SW.focus == kFocusTree;
    fill_rect(x, y, x + w - 1, y + SW.tree.rowHeight - 1, focused ? gui::GuiPens.fill : gui::GuiPens.background);
    gui::DrawBevelBox(SW.rp, x, y, w, SW.tree.rowHeight, focused ? exec::TRUE : exec::FALSE);
    const char* name = name_of(node);
    draw_name(name, std::strlen(name), x + 5, y + SW.tree.baseline, marked(node),
              focused ? gui::GuiPens.fillText : gui::GuiPens.text);
}

void EraseTreeCursor(LONG row, DirNode* node, LONG top)
{
    LONG x = 0, y = 0, w = 0;
    if (!cursor_box(row, node, top, &x, &y, &w))
        return;
    ClipScope clip(SW.tree.clip);
    fill_rect(x, y, x + w - 1, y + SW.tree.rowHeight - 1, gui::GuiPens.background);
    const char* name = name_of(node);
    draw_name(name, std::strlen(name), x + 5, y + SW.tree.baseline, marked(node), gui::GuiPens.text);
}

void SetTreeCursor(LONG row)
{
    TreePane& t = SW.tree;
    if (row < 0 || row >= t.count)
        return;
    // The old bar goes first, while row, node and top still describe it.
    EraseTreeCursor(t.cursorRow, t.cursorNode, t.top);
    // Nodes are walked forward only: going up restarts at the root, while going from row 5 to 8
    // takes three steps from the current node.
    if (row < t.cursorRow || !t.cursorNode) {
        t.cursorNode = tree_node_at(row);
    } else {
        for (LONG r = t.cursorRow; r < row && t.cursorNode; ++r)
            t.cursorNode = NextVisibleDirNode(t.cursorNode);
    }
    t.cursorRow = row;
    DrawTreeCursor(t.cursorRow, t.cursorNode, t.top);
    // The file pane is not filled here; the countdown is only set, and FillFilePane() puts it back
    // to 0.
    SW.refillCountdown = 4;
}

void RedrawTreePane(LONG top)
{
    const PaneBox& b = SW.tree.box;
    {
        ClipScope clip(SW.tree.clip);
        fill_rect(b.left, b.top, b.right(), b.bottom(), gui::GuiPens.background);
    }
    DrawTreeRows(top, SW.tree.visibleRows, 0);
    DrawTreeCursor(SW.tree.cursorRow, SW.tree.cursorNode, top);
}

void ScrollTreeTo(LONG top)
{
    TreePane& t = SW.tree;
    // The last allowed top still fills the pane: 25 rows with 12 visible allow up to 13. Other
    // values are ignored, not clamped.
    if (top < 0 || top + t.visibleRows - 1 >= t.count)
        return;
    const LONG d = top - t.top;
    if (d == 0)
        return;
    // After a jump of a full page or more no row on screen can be kept, so the pane is drawn anew.
    if (std::abs(d) >= t.visibleRows) {
        t.top = top;
        RedrawTreePane(top);
        return;
    }
    const PaneBox& b = t.box;
    // ScrollRaster() fills the vacated strip with the B pen, so that has to be the background.
    graphics::SetBPen(SW.rp, gui::GuiPens.background);
    graphics::ScrollRaster(SW.rp, 0, d * t.rowHeight, b.left, b.top, b.right(), b.bottom());
    if (d > 0) {
        // Taken from the old top, before it changes. With top 10, 12 visible and d 3, rows from 22
        // on are drawn starting 9 rows down, and the extra row of DrawTreeRows() fills what shows
        // below the last full one.
        const LONG first = t.top + t.visibleRows;
        t.top = top;
        DrawTreeRows(first, d, (t.visibleRows - d) * t.rowHeight);
        if (t.cursorRow >= first && t.cursorRow <= first + d)
            DrawTreeCursor(t.cursorRow, t.cursorNode, top);
    } else {
        t.top = top;
        // Draws the -d uncovered rows and the former top row once more. The cursor test below
        // includes that row, since its bar has just been drawn over.
        DrawTreeRows(top, -d, 0);
        if (t.cursorRow >= top && t.cursorRow <= top - d)
            DrawTreeCursor(t.cursorRow, t.cursorNode, top);
    }
}

void ScrollTreeHorizontal(LONG offset)
{
    TreePane& t = SW.tree;
    const LONG d = offset - t.offset;
    if (d == 0)
        return;
    // Stored before the pixels move, because the row drawing reads it. When the helper returns
    // false, the whole pane is redrawn instead.
    t.offset = offset;
    if (!scroll_pane_sideways(t.box, t.clip, d, draw_rows_and_bar, t.top))
        RedrawTreePane(t.top);
}

void RelayoutTreeRows()
{
    TreePane& t = SW.tree;
    // Needs a root. cursorRow and cursorNode have to match the new rows already, as the redraw
    // uses them unchanged.
    t.count = CountVisibleDirNodes(SW.root);
    if (t.count < t.top + t.visibleRows)
        t.top = t.count < t.visibleRows ? 0 : t.count - t.visibleRows;
    set_scroller(t.vertical, t.top, t.count, t.visibleRows);
    RedrawTreePane(t.top);
}

}  // namespace windows
