// gadtools.library: the standard gadget kinds, their tags, bevel boxes and
// menus built from NewMenu tables, over intuition's gadgets.
//   CreateGadget returns null on failure, and then also when previous is
//   null, so a chain of calls needs only one check at the end.
//   GT_GetGadgetAttrs returns the number of tags it answered.
#pragma once

#include <string>
#include <vector>

#include "platform/intuition/intuition.h"

namespace gadtools {

using exec::APTR;
using exec::BOOL;
using exec::CONST_STRPTR;
using exec::IPTR;
using exec::LONG;
using exec::Tag;
using exec::TagItem;
using exec::UBYTE;
using exec::ULONG;
using exec::UWORD;
using exec::WORD;
using intuition::Gadget;
using intuition::IntuiMessage;
using intuition::Menu;
using intuition::MenuItem;
using intuition::Requester;
using intuition::Screen;
using intuition::Window;

// The kind is passed to CreateGadgetA and later picks the drawing routine by a search, since the
// values have gaps (8 and 10 are absent) and cannot serve as table indexes. A GENERIC_KIND gadget
// has no drawing routine; it gets at most its label and the ghosting.
constexpr ULONG GENERIC_KIND = 0;
constexpr ULONG BUTTON_KIND = 1;
constexpr ULONG CHECKBOX_KIND = 2;
constexpr ULONG INTEGER_KIND = 3;
constexpr ULONG LISTVIEW_KIND = 4;
constexpr ULONG MX_KIND = 5;
constexpr ULONG NUMBER_KIND = 6;
constexpr ULONG CYCLE_KIND = 7;
constexpr ULONG SCROLLER_KIND = 9;
constexpr ULONG SLIDER_KIND = 11;
constexpr ULONG STRING_KIND = 12;
constexpr ULONG TEXT_KIND = 13;

// ng_Flags.
constexpr ULONG PLACETEXT_LEFT = 0x0001;
constexpr ULONG PLACETEXT_RIGHT = 0x0002;
constexpr ULONG PLACETEXT_ABOVE = 0x0004;
constexpr ULONG PLACETEXT_BELOW = 0x0008;
// Drawn by the button itself, inside its bevel; the common label code skips a label with this
// placement.
constexpr ULONG PLACETEXT_IN = 0x0010;
// Shares ng_Flags with the placement bits. The drawing compares the stored placement with one flag
// at a time, so a placement that still held this bit would match none of them and the label would
// land on the left.
constexpr ULONG NG_HIGHLABEL = 0x0020;

// Holds what the kinds have in common; settings of one kind travel as tags instead. Every field
// starts at zero or null, so a caller fills in just the ones it needs.
struct NewGadget {
    WORD ng_LeftEdge = 0;
    WORD ng_TopEdge = 0;
    WORD ng_Width = 0;
    WORD ng_Height = 0;
    CONST_STRPTR ng_GadgetText = nullptr;
    const graphics::TextAttr* ng_TextAttr = nullptr;
    UWORD ng_GadgetID = 0;
    ULONG ng_Flags = 0;
    // Comes from GetVisualInfo. The gadget's record points to a VisualInfo and reads its pens at
    // each redraw, so it must stay alive until the gadgets are freed.
    APTR ng_VisualInfo = nullptr;
    APTR ng_UserData = nullptr;
};

// Tags.
constexpr Tag GT_TagBase = exec::TAG_USER + 0x80000;
constexpr Tag GTCB_Checked = GT_TagBase + 4;
constexpr Tag GTLV_Top = GT_TagBase + 5;
// The list view walks the caller's own nodes at each redraw. Detach the list before adding or
// removing nodes, then attach it again.
constexpr Tag GTLV_Labels = GT_TagBase + 6;      // exec::List* of Nodes; ~0 detaches
constexpr Tag GTLV_ReadOnly = GT_TagBase + 7;
constexpr Tag GTMX_Labels = GT_TagBase + 9;      // CONST_STRPTR array ended by null
constexpr Tag GTMX_Active = GT_TagBase + 10;
constexpr Tag GTTX_Text = GT_TagBase + 11;
constexpr Tag GTTX_CopyText = GT_TagBase + 12;
constexpr Tag GTNM_Number = GT_TagBase + 13;
constexpr Tag GTCY_Labels = GT_TagBase + 14;
constexpr Tag GTCY_Active = GT_TagBase + 15;
constexpr Tag GTSC_Top = GT_TagBase + 21;
constexpr Tag GTSC_Total = GT_TagBase + 22;
constexpr Tag GTSC_Visible = GT_TagBase + 23;
constexpr Tag GTSL_Min = GT_TagBase + 38;
constexpr Tag GTSL_Max = GT_TagBase + 39;
constexpr Tag GTSL_Level = GT_TagBase + 40;
// Counts characters, not pixels: 3 with a font 8 pixels wide keeps 24 pixels beside the slider for
// the level.
constexpr Tag GTSL_MaxLevelLen = GT_TagBase + 41;
constexpr Tag GTSL_LevelFormat = GT_TagBase + 42;  // a printf format of one long
constexpr Tag GTSL_LevelPlace = GT_TagBase + 43;
constexpr Tag GTSL_DispFunc = GT_TagBase + 44;     // IPTR (*)(Gadget*, WORD level): a number, or a text for "%s"
constexpr Tag GTST_String = GT_TagBase + 45;
constexpr Tag GTST_MaxChars = GT_TagBase + 46;
constexpr Tag GTIN_Number = GT_TagBase + 47;
constexpr Tag GTIN_MaxChars = GT_TagBase + 48;
constexpr Tag GTMN_TextAttr = GT_TagBase + 49;
constexpr Tag GTBB_Recessed = GT_TagBase + 51;
constexpr Tag GT_VisualInfo = GT_TagBase + 52;
constexpr Tag GTLV_ShowSelected = GT_TagBase + 53;  // a Gadget* or 0: the selected row is shown
constexpr Tag GTLV_Selected = GT_TagBase + 54;
constexpr Tag GTST_EditHook = GT_TagBase + 55;
// One value under two names, so code that handles the hook need not tell string and integer
// gadgets apart.
constexpr Tag GTIN_EditHook = GTST_EditHook;
constexpr Tag GTTX_Border = GT_TagBase + 57;
constexpr Tag GTNM_Border = GT_TagBase + 58;
constexpr Tag GTSC_Arrows = GT_TagBase + 59;
constexpr Tag GTMX_Spacing = GT_TagBase + 61;
constexpr Tag GT_Underscore = GT_TagBase + 64;
constexpr Tag GTCB_Scaled = GT_TagBase + 68;
constexpr Tag GTMX_Scaled = GT_TagBase + 69;
constexpr Tag GTMN_NewLookMenus = GT_TagBase + 67;
constexpr Tag GTLV_MakeVisible = GT_TagBase + 78;
constexpr Tag GTNM_Format = GT_TagBase + 75;

// Intuition's own gadget tags count from a base different from GT_TagBase, so both sets can share
// one tag list without clashing.
constexpr Tag GA_Dummy = exec::TAG_USER + 0x30000;
constexpr Tag GA_Disabled = GA_Dummy + 14;
constexpr Tag GA_Immediate = GA_Dummy + 21;
constexpr Tag GA_RelVerify = GA_Dummy + 22;
constexpr Tag PGA_Freedom = GA_Dummy + 0x1001;
// Values for PGA_Freedom; without that tag, sliders and scrollers lie flat.
constexpr ULONG LORIENT_HORIZ = 1;
constexpr ULONG LORIENT_VERT = 2;

// The sizes GadTools uses for its own parts.
constexpr WORD CHECKBOXWIDTH = 26;
constexpr WORD CHECKBOXHEIGHT = 11;
constexpr WORD MXWIDTH = 17;
constexpr WORD MXHEIGHT = 9;

// Callers hold this only as an APTR. DrawBevelBoxA casts the GT_VisualInfo tag back to this type,
// so no other pointer may be passed there.
struct VisualInfo {
    Screen* screen = nullptr;
    intuition::DrawInfo* draw_info = nullptr;
    graphics::TextFont* font = nullptr;
};

// Each result is given back with FreeVisualInfo, after the gadgets and menus that use it.
APTR GetVisualInfoA(Screen* screen, const TagItem* tags);
template <typename... Items>
APTR GetVisualInfo(Screen* screen, Items... items)
{
    // Every item must be a TagItem. The end marker is added here, so callers leave it out, and a
    // call with no items still gives a valid list. The array lives only until the call returns.
    const TagItem list[] = {items..., {exec::TAG_DONE, 0}};
    return GetVisualInfoA(screen, list);
}
void FreeVisualInfo(APTR visualInfo);

// Must come before the first CreateGadget: it makes the hidden gadget that heads the list, and its
// result is the first previous. The records of later gadgets belong to this context.
Gadget* CreateContext(Gadget** glistPointer);
Gadget* CreateGadgetA(ULONG kind, Gadget* previous, const NewGadget* newGadget, const TagItem* tags);
template <typename... Items>
Gadget* CreateGadget(ULONG kind, Gadget* previous, const NewGadget* newGadget, Items... items)
{
    const TagItem list[] = {items..., {exec::TAG_DONE, 0}};
    return CreateGadgetA(kind, previous, newGadget, list);
}
void FreeGadgets(Gadget* glist);  // the list that CreateContext began; null is allowed

void GT_SetGadgetAttrsA(Gadget* gadget, Window* window, Requester* requester, const TagItem* tags);
template <typename... Items>
void GT_SetGadgetAttrs(Gadget* gadget, Window* window, Requester* requester, Items... items)
{
    const TagItem list[] = {items..., {exec::TAG_DONE, 0}};
    GT_SetGadgetAttrsA(gadget, window, requester, list);
}
// Each tag's ti_Data points to an IPTR that receives the value.
LONG GT_GetGadgetAttrsA(Gadget* gadget, Window* window, Requester* requester, const TagItem* tags);
// Pass the address of a full IPTR for each tag, even where the value is a small number such as
// GTCY_Active; a narrower variable would be overrun.
template <typename... Items>
LONG GT_GetGadgetAttrs(Gadget* gadget, Window* window, Requester* requester, Items... items)
{
    const TagItem list[] = {items..., {exec::TAG_DONE, 0}};
    return GT_GetGadgetAttrsA(gadget, window, requester, list);
}

// Messages taken here go back through GT_ReplyIMsg, not through exec's ReplyMsg, because GadTools
// may have to undo its own handling first.
IntuiMessage* GT_GetIMsg(exec::MsgPort* port);  // null when none is queued
void GT_ReplyIMsg(IntuiMessage* message);
// Pairs with GT_EndRefresh; the drawing in answer to a refresh message goes between the two.
void GT_BeginRefresh(Window* window);
void GT_EndRefresh(Window* window, BOOL complete);
void GT_RefreshWindow(Window* window, Requester* requester);

void DrawBevelBoxA(graphics::RastPort* rp, LONG left, LONG top, LONG width, LONG height, const TagItem* tags);
template <typename... Items>
void DrawBevelBox(graphics::RastPort* rp, LONG left, LONG top, LONG width, LONG height, Items... items)
{
    const TagItem list[] = {items..., {exec::TAG_DONE, 0}};
    DrawBevelBoxA(rp, left, top, width, height, list);
}

// Menus.
constexpr UBYTE NM_END = 0;
constexpr UBYTE NM_TITLE = 1;
constexpr UBYTE NM_ITEM = 2;
constexpr UBYTE NM_SUB = 3;
// A marker to compare by address, never a string to read. The cast is not allowed in a constant
// expression, hence inline const and not constexpr.
inline const CONST_STRPTR NM_BARLABEL = reinterpret_cast<CONST_STRPTR>(-1);
// The same bit as intuition's enabled flag but with the opposite sense: set in nm_Flags it
// disables, so an entry left at 0 is enabled.
constexpr UWORD NM_MENUDISABLED = intuition::MENUENABLED;
constexpr UWORD NM_ITEMDISABLED = intuition::ITEMENABLED;
constexpr UWORD NM_COMMANDSTRING = intuition::COMMSEQ;

// One row of a table in which items follow their title and sub-items follow their item. A default
// row has type NM_END and so ends the table.
struct NewMenu {
    UBYTE nm_Type = NM_END;
    CONST_STRPTR nm_Label = nullptr;
    CONST_STRPTR nm_CommKey = nullptr;
    UWORD nm_Flags = 0;
    LONG nm_MutualExclude = 0;
    APTR nm_UserData = nullptr;
};

// The menus need LayoutMenus before they are attached to a window, and FreeMenus once they are
// detached.
Menu* CreateMenusA(const NewMenu* newMenu, const TagItem* tags);
template <typename... Items>
Menu* CreateMenus(const NewMenu* newMenu, Items... items)
{
    const TagItem list[] = {items..., {exec::TAG_DONE, 0}};
    return CreateMenusA(newMenu, list);
}
BOOL LayoutMenusA(Menu* menu, APTR visualInfo, const TagItem* tags);
template <typename... Items>
BOOL LayoutMenus(Menu* menu, APTR visualInfo, Items... items)
{
    const TagItem list[] = {items..., {exec::TAG_DONE, 0}};
    return LayoutMenusA(menu, visualInfo, list);
}
void FreeMenus(Menu* menu);
// Reads through the pointer without a test, so item must not be null.
inline APTR GTMENUITEM_USERDATA(const MenuItem* item) { return item->UserData; }
inline APTR GTMENU_USERDATA(const Menu* menu) { return menu->UserData; }

}  // namespace gadtools
