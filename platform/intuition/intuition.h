// intuition.library on Linux: screens, windows with their own backing
// bitmaps composited in depth order, IDCMP ports, gadgets, menus and the
// input handling that turns host input events into IntuiMessages.
//   All calls may be made from any task; intuition's state is guarded by the
//   display lock. Messages go to a window's UserPort and must be replied.
//   Calls returning a pointer return null on failure; BOOL calls FALSE.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "platform/exec/ports.h"
#include "platform/exec/types.h"
#include "platform/graphics/graphics.h"
#include "platform/graphics/hook.h"
#include "platform/graphics/text.h"
#include "platform/keymap/keymap.h"
#include "platform/layers/layers.h"

namespace intuition {

using exec::APTR;
using exec::BOOL;
using exec::BYTE;
using exec::CONST_STRPTR;
using exec::IPTR;
using exec::LONG;
using exec::STRPTR;
using exec::Tag;
using exec::TagItem;
using exec::UBYTE;
using exec::ULONG;
using exec::UWORD;
using exec::WORD;
using graphics::RastPort;
using graphics::TextAttr;
using graphics::TextFont;

struct Screen;
struct Window;
struct Gadget;
struct Menu;
struct MenuItem;
struct Requester;

// --- IDCMP classes ---
constexpr ULONG IDCMP_SIZEVERIFY = 0x00000001;
constexpr ULONG IDCMP_NEWSIZE = 0x00000002;
constexpr ULONG IDCMP_REFRESHWINDOW = 0x00000004;
constexpr ULONG IDCMP_MOUSEBUTTONS = 0x00000008;
constexpr ULONG IDCMP_MOUSEMOVE = 0x00000010;
constexpr ULONG IDCMP_GADGETDOWN = 0x00000020;
constexpr ULONG IDCMP_GADGETUP = 0x00000040;
constexpr ULONG IDCMP_REQSET = 0x00000080;
constexpr ULONG IDCMP_MENUPICK = 0x00000100;
constexpr ULONG IDCMP_CLOSEWINDOW = 0x00000200;
constexpr ULONG IDCMP_RAWKEY = 0x00000400;
constexpr ULONG IDCMP_REQCLEAR = 0x00001000;
constexpr ULONG IDCMP_DISKINSERTED = 0x00008000;
constexpr ULONG IDCMP_DISKREMOVED = 0x00010000;
constexpr ULONG IDCMP_ACTIVEWINDOW = 0x00040000;
constexpr ULONG IDCMP_INACTIVEWINDOW = 0x00080000;
constexpr ULONG IDCMP_VANILLAKEY = 0x00200000;
constexpr ULONG IDCMP_INTUITICKS = 0x00400000;
constexpr ULONG IDCMP_IDCMPUPDATE = 0x00800000;
constexpr ULONG IDCMP_CHANGEWINDOW = 0x02000000;

// Mouse button codes of IDCMP_MOUSEBUTTONS.
constexpr UWORD SELECTDOWN = keymap::IECODE_LBUTTON;
constexpr UWORD SELECTUP = keymap::IECODE_LBUTTON | keymap::IECODE_UP_PREFIX;
constexpr UWORD MENUDOWN = keymap::IECODE_RBUTTON;
constexpr UWORD MENUUP = keymap::IECODE_RBUTTON | keymap::IECODE_UP_PREFIX;
constexpr UWORD MIDDLEDOWN = keymap::IECODE_MBUTTON;
constexpr UWORD MIDDLEUP = keymap::IECODE_MBUTTON | keymap::IECODE_UP_PREFIX;

struct IntuiMessage {
    exec::Message ExecMessage;
    ULONG Class = 0;
    UWORD Code = 0;
    UWORD Qualifier = 0;
    APTR IAddress = nullptr;  // the gadget for gadget classes
    WORD MouseX = 0;          // relative to the window
    WORD MouseY = 0;
    ULONG Seconds = 0;
    ULONG Micros = 0;
    Window* IDCMPWindow = nullptr;
    IntuiMessage* SpecialLink = nullptr;
};

// --- rendering records ---
struct IntuiText {
    UBYTE FrontPen = 1;
    UBYTE BackPen = 0;
    UBYTE DrawMode = graphics::JAM1;
    WORD LeftEdge = 0;
    WORD TopEdge = 0;
    const TextAttr* ITextFont = nullptr;  // null: the RastPort's font
    CONST_STRPTR IText = nullptr;
    IntuiText* NextText = nullptr;
};

struct Border {
    WORD LeftEdge = 0;
    WORD TopEdge = 0;
    UBYTE FrontPen = 1;
    UBYTE BackPen = 0;
    UBYTE DrawMode = graphics::JAM1;
    BYTE Count = 0;  // pairs in XY
    const WORD* XY = nullptr;
    Border* NextBorder = nullptr;
};

// A planar image: Depth planes of Height rows of (Width + 15) / 16 words each.
struct Image {
    WORD LeftEdge = 0;
    WORD TopEdge = 0;
    WORD Width = 0;
    WORD Height = 0;
    WORD Depth = 0;
    const UWORD* ImageData = nullptr;
    UBYTE PlanePick = 0xFF;   // the planes the image data goes into
    UBYTE PlaneOnOff = 0;     // the value of the planes not picked
    Image* NextImage = nullptr;
};

void DrawImage(RastPort* rp, const Image* image, LONG left, LONG top);
void DrawBorder(RastPort* rp, const Border* border, LONG left, LONG top);
void PrintIText(RastPort* rp, const IntuiText* text, LONG left, LONG top);
LONG IntuiTextLength(const IntuiText* text);

// --- gadgets ---
constexpr UWORD GFLG_GADGHCOMP = 0x0000;
constexpr UWORD GFLG_GADGHBOX = 0x0001;
constexpr UWORD GFLG_GADGHIMAGE = 0x0002;
constexpr UWORD GFLG_GADGHNONE = 0x0003;
constexpr UWORD GFLG_GADGHIGHBITS = 0x0003;
constexpr UWORD GFLG_GADGIMAGE = 0x0004;
constexpr UWORD GFLG_RELBOTTOM = 0x0008;
constexpr UWORD GFLG_RELRIGHT = 0x0010;
constexpr UWORD GFLG_RELWIDTH = 0x0020;
constexpr UWORD GFLG_RELHEIGHT = 0x0040;
constexpr UWORD GFLG_SELECTED = 0x0080;
constexpr UWORD GFLG_DISABLED = 0x0100;
constexpr UWORD GFLG_STRINGEXTEND = 0x0400;

constexpr UWORD GACT_RELVERIFY = 0x0001;
constexpr UWORD GACT_IMMEDIATE = 0x0002;
constexpr UWORD GACT_ENDGADGET = 0x0004;
constexpr UWORD GACT_FOLLOWMOUSE = 0x0008;
constexpr UWORD GACT_TOGGLESELECT = 0x0100;
constexpr UWORD GACT_STRINGCENTER = 0x0200;
constexpr UWORD GACT_STRINGRIGHT = 0x0400;
constexpr UWORD GACT_LONGINT = 0x0800;
constexpr UWORD GACT_STRINGEXTEND = 0x2000;
constexpr UWORD GACT_ACTIVEGADGET = 0x4000;

constexpr UWORD GTYP_BOOLGADGET = 0x0001;
constexpr UWORD GTYP_PROPGADGET = 0x0003;
constexpr UWORD GTYP_STRGADGET = 0x0004;
constexpr UWORD GTYP_CUSTOMGADGET = 0x0005;
constexpr UWORD GTYP_GTYPEMASK = 0x0007;
constexpr UWORD GTYP_SYSGADGET = 0x8000;

// The extra title-bar gadget of every window of the program.
constexpr Tag WA_ExtraTitlebarGadgets = 0x800000FA;
constexpr ULONG ETG_SNAPSHOT = 0x10;
constexpr UWORD ETI_SNAPSHOT = 0xFFD4;  // its GadgetID in GADGETUP

struct StringExtend {
    TextFont* Font = nullptr;
    UBYTE Pens[2] = {1, 0};        // text and background while inactive
    UBYTE ActivePens[2] = {1, 0};  // while active
    ULONG InitialModes = 0;
    graphics::Hook* EditHook = nullptr;
    STRPTR WorkBuffer = nullptr;
};

struct StringInfo {
    STRPTR Buffer = nullptr;      // MaxChars bytes, terminated
    STRPTR UndoBuffer = nullptr;
    WORD BufferPos = 0;
    WORD MaxChars = 0;            // including the terminator
    WORD DispPos = 0;
    WORD UndoPos = 0;
    WORD NumChars = 0;
    WORD DispCount = 0;
    WORD CLeft = 0;
    WORD CTop = 0;
    StringExtend* Extension = nullptr;
    LONG LongInt = 0;
};

// String edit hooks: called with SGH_KEY after each key, with the edit done
// in WorkBuffer (the StringExtend's own when it gives one, of at least
// MaxChars + 1 bytes); the hook may change it and the actions. A click into
// the gadget calls it with SGH_CLICK and EO_MOVECURSOR: it may move BufferPos.
constexpr ULONG SGH_KEY = 1;
constexpr ULONG SGH_CLICK = 2;
constexpr UWORD EO_NOOP = 1;
constexpr UWORD EO_DELBACKWARD = 2;
constexpr UWORD EO_DELFORWARD = 3;
constexpr UWORD EO_MOVECURSOR = 4;
constexpr UWORD EO_ENTER = 5;
constexpr UWORD EO_RESET = 6;
constexpr UWORD EO_REPLACECHAR = 7;
constexpr UWORD EO_INSERTCHAR = 8;
constexpr UWORD EO_BADFORMAT = 9;
constexpr UWORD EO_BIGCHANGE = 10;
constexpr UWORD EO_UNDO = 11;
constexpr UWORD EO_CLEAR = 12;
constexpr ULONG SGA_USE = 0x1;
constexpr ULONG SGA_END = 0x2;
constexpr ULONG SGA_BEEP = 0x4;
constexpr ULONG SGA_REUSE = 0x8;
constexpr ULONG SGA_REDISPLAY = 0x10;
constexpr ULONG SGA_NEXTACTIVE = 0x20;
constexpr ULONG SGA_PREVACTIVE = 0x40;

struct SGWork {
    intuition::Gadget* Gadget = nullptr;
    intuition::StringInfo* StringInfo = nullptr;
    STRPTR WorkBuffer = nullptr;
    STRPTR PrevBuffer = nullptr;
    ULONG Modes = 0;
    const keymap::InputEvent* IEvent = nullptr;
    UWORD Code = 0;  // the character typed
    WORD BufferPos = 0;
    WORD NumChars = 0;
    ULONG Actions = 0;
    LONG LongInt = 0;
    UWORD EditOp = EO_NOOP;
};

// Gadgets whose behaviour lives elsewhere (the GadTools kinds) carry these
// procedures; intuition calls them with the display lock held.
struct GadgetInputResult {
    bool stay_active = false;  // keep receiving input
    bool post_down = false;    // GADGETDOWN with code
    bool post_up = false;      // GADGETUP with code
    bool post_move = false;    // MOUSEMOVE with the gadget as IAddress
    UWORD code = 0;
};
struct GadgetHooks {
    // A click at (x, y), relative to the gadget's box.
    GadgetInputResult (*go_active)(Gadget* gadget, Window* window, WORD x, WORD y) = nullptr;
    // Mouse moves and the button's release while active.
    GadgetInputResult (*handle_input)(Gadget* gadget, Window* window, const keymap::InputEvent& event, WORD x,
                                      WORD y) = nullptr;
    void (*render)(Gadget* gadget, Window* window, RastPort* rp) = nullptr;
};

struct Gadget {
    Gadget* NextGadget = nullptr;
    WORD LeftEdge = 0;
    WORD TopEdge = 0;
    WORD Width = 0;
    WORD Height = 0;
    UWORD Flags = 0;
    UWORD Activation = 0;
    UWORD GadgetType = 0;
    APTR GadgetRender = nullptr;  // Border* or Image* (GFLG_GADGIMAGE)
    APTR SelectRender = nullptr;
    IntuiText* GadgetText = nullptr;
    LONG MutualExclude = 0;
    APTR SpecialInfo = nullptr;  // StringInfo* of a string gadget
    UWORD GadgetID = 0;
    APTR UserData = nullptr;

    const GadgetHooks* hooks = nullptr;  // the behaviour of a custom gadget
    APTR hook_data = nullptr;
};

// --- menus ---
constexpr UWORD MENUNULL = 0xFFFF;
constexpr UWORD NOMENU = 0x001F;
constexpr UWORD NOITEM = 0x003F;
constexpr UWORD NOSUB = 0x001F;
constexpr UWORD MENUNUM(UWORD n) { return n & 0x1F; }
constexpr UWORD ITEMNUM(UWORD n) { return (n >> 5) & 0x3F; }
constexpr UWORD SUBNUM(UWORD n) { return (n >> 11) & 0x1F; }
constexpr UWORD FULLMENUNUM(UWORD menu, UWORD item, UWORD sub)
{
    return static_cast<UWORD>((sub << 11) | (item << 5) | menu);
}

constexpr UWORD MENUENABLED = 0x0001;
constexpr UWORD CHECKIT = 0x0001;
constexpr UWORD ITEMTEXT = 0x0002;
constexpr UWORD COMMSEQ = 0x0004;
constexpr UWORD MENUTOGGLE = 0x0008;
constexpr UWORD ITEMENABLED = 0x0010;
constexpr UWORD HIGHCOMP = 0x0040;
constexpr UWORD HIGHBOX = 0x0080;
constexpr UWORD HIGHNONE = 0x00C0;
constexpr UWORD CHECKED = 0x0100;

struct MenuItem {
    MenuItem* NextItem = nullptr;
    WORD LeftEdge = 0;  // relative to the menu's item box
    WORD TopEdge = 0;
    WORD Width = 0;
    WORD Height = 0;
    UWORD Flags = 0;
    LONG MutualExclude = 0;
    APTR ItemFill = nullptr;  // IntuiText* with ITEMTEXT, else Image*
    APTR SelectFill = nullptr;
    BYTE Command = 0;         // the Amiga-key shortcut, with COMMSEQ
    MenuItem* SubItem = nullptr;
    UWORD NextSelect = MENUNULL;

    bool bar = false;  // a separator line
    APTR UserData = nullptr;  // the NewMenu's user data
};

struct Menu {
    Menu* NextMenu = nullptr;
    WORD LeftEdge = 0;  // on the screen's bar
    WORD TopEdge = 0;
    WORD Width = 0;
    WORD Height = 0;
    UWORD Flags = 0;
    CONST_STRPTR MenuName = nullptr;
    MenuItem* FirstItem = nullptr;

    WORD item_width = 0;   // the box of the items
    WORD item_height = 0;
    APTR UserData = nullptr;
};

BOOL SetMenuStrip(Window* window, Menu* menu);
void ClearMenuStrip(Window* window);
BOOL ResetMenuStrip(Window* window, Menu* menu);
void OnMenu(Window* window, UWORD menuNumber);
void OffMenu(Window* window, UWORD menuNumber);
MenuItem* ItemAddress(Menu* menuStrip, UWORD menuNumber);  // null for MENUNULL or past the end

// --- requesters (only the blocking kind) ---
struct Requester {
    Requester* OlderRequest = nullptr;
    WORD LeftEdge = 0;
    WORD TopEdge = 0;
    WORD Width = 0;
    WORD Height = 0;
    UWORD Flags = 0;
    Window* RWindow = nullptr;
};
void InitRequester(Requester* requester);
BOOL Request(Requester* requester, Window* window);  // blocks the window's input
void EndRequest(Requester* requester, Window* window);

// --- screens ---
constexpr UWORD DETAILPEN = 0;
constexpr UWORD BLOCKPEN = 1;
constexpr UWORD TEXTPEN = 2;
constexpr UWORD SHINEPEN = 3;
constexpr UWORD SHADOWPEN = 4;
constexpr UWORD FILLPEN = 5;
constexpr UWORD FILLTEXTPEN = 6;
constexpr UWORD BACKGROUNDPEN = 7;
constexpr UWORD HIGHLIGHTTEXTPEN = 8;
constexpr UWORD BARDETAILPEN = 9;
constexpr UWORD BARBLOCKPEN = 10;
constexpr UWORD BARTRIMPEN = 11;
constexpr UWORD NUMDRIPENS = 12;

struct DrawInfo {
    UWORD dri_Version = 2;
    UWORD dri_NumPens = NUMDRIPENS;
    UWORD* dri_Pens = nullptr;
    TextFont* dri_Font = nullptr;
    UWORD dri_Depth = 8;
    UWORD pens[NUMDRIPENS] = {};
};

struct ColorMap {
    graphics::ColorPalette* palette = nullptr;
    UWORD fixed = 8;                 // pens below this are the screen's own
    std::vector<UWORD> pen_users = std::vector<UWORD>(256, 0);
};

struct ViewPort {
    intuition::ColorMap* ColorMap = nullptr;
    WORD DxOffset = 0;
    WORD DyOffset = 0;
    WORD DWidth = 0;
    WORD DHeight = 0;
};

struct ViewPortExtra {
    graphics::Rectangle DisplayClip;
};

constexpr ULONG VTAG_VIEWPORTEXTRA_GET = 0x80000012;
// With VTAG_VIEWPORTEXTRA_GET, ti_Data must point to a ViewPortExtra* to fill.
// 0 on success.
ULONG VideoControl(ColorMap* colorMap, TagItem* tags);

constexpr ULONG OBP_Precision = 0x84000000;
constexpr LONG PRECISION_EXACT = -1;
constexpr LONG PRECISION_IMAGE = 0;
constexpr LONG PRECISION_ICON = 16;
constexpr LONG PRECISION_GUI = 32;
// r, g and b are left-justified 32-bit components. -1 when no pen is free
// and none matches closely enough.
LONG ObtainBestPenA(ColorMap* colorMap, ULONG r, ULONG g, ULONG b, const TagItem* tags);
template <typename... Items>
LONG ObtainBestPen(ColorMap* colorMap, ULONG r, ULONG g, ULONG b, Items... items)
{
    const TagItem list[] = {items..., {exec::TAG_DONE, 0}};
    return ObtainBestPenA(colorMap, r, g, b, list);
}
void ReleasePen(ColorMap* colorMap, ULONG pen);  // -1 (as ULONG) is ignored
void SetRGB32(ViewPort* viewPort, ULONG pen, ULONG r, ULONG g, ULONG b);
void GetRGB32(ColorMap* colorMap, ULONG first, ULONG count, ULONG* table);

struct Screen {
    Screen* NextScreen = nullptr;
    Window* FirstWindow = nullptr;
    WORD LeftEdge = 0;
    WORD TopEdge = 0;
    WORD Width = 0;
    WORD Height = 0;
    WORD MouseY = 0;
    WORD MouseX = 0;
    UWORD Flags = 0;
    CONST_STRPTR Title = nullptr;
    CONST_STRPTR DefaultTitle = nullptr;
    BYTE BarHeight = 0;
    BYTE WBorTop = 2;
    BYTE WBorLeft = 4;
    BYTE WBorRight = 4;
    BYTE WBorBottom = 2;
    TextAttr* Font = nullptr;
    intuition::ViewPort ViewPort;
    graphics::RastPort RastPort;
    graphics::BitMap* BitMap = nullptr;

    // Ours.
    std::string name;               // the public name; empty while private
    std::string default_title;
    std::string title;
    std::string font_name;
    TextAttr font_attr;
    TextFont* font = nullptr;
    bool is_public = false;
    bool is_default = false;        // the "Workbench" screen
    bool show_title = true;
    int pub_locks = 0;
    graphics::ColorPalette palette;
    ColorMap color_map;
    DrawInfo draw_info;
    std::unique_ptr<graphics::BitMap> bitmap;
    std::unique_ptr<graphics::BitMap> bar;  // the title bar or the menu titles
    layers::Layer layer;
};

constexpr Tag SA_Dummy = exec::TAG_USER + 32;
constexpr Tag SA_Left = SA_Dummy + 1;
constexpr Tag SA_Top = SA_Dummy + 2;
constexpr Tag SA_Width = SA_Dummy + 3;
constexpr Tag SA_Height = SA_Dummy + 4;
constexpr Tag SA_Depth = SA_Dummy + 5;
constexpr Tag SA_DetailPen = SA_Dummy + 6;
constexpr Tag SA_BlockPen = SA_Dummy + 7;
constexpr Tag SA_Title = SA_Dummy + 8;
constexpr Tag SA_Colors = SA_Dummy + 9;
constexpr Tag SA_ErrorCode = SA_Dummy + 10;
constexpr Tag SA_Font = SA_Dummy + 11;   // TextAttr*
constexpr Tag SA_SysFont = SA_Dummy + 12;
constexpr Tag SA_Type = SA_Dummy + 13;
constexpr Tag SA_BitMap = SA_Dummy + 14;
constexpr Tag SA_PubName = SA_Dummy + 15;
constexpr Tag SA_PubSig = SA_Dummy + 16;
constexpr Tag SA_PubTask = SA_Dummy + 17;
constexpr Tag SA_DisplayID = SA_Dummy + 18;
constexpr Tag SA_DClip = SA_Dummy + 19;
constexpr Tag SA_Overscan = SA_Dummy + 20;
constexpr Tag SA_ShowTitle = SA_Dummy + 22;
constexpr Tag SA_Behind = SA_Dummy + 23;
constexpr Tag SA_Quiet = SA_Dummy + 24;
constexpr Tag SA_AutoScroll = SA_Dummy + 25;
constexpr Tag SA_Pens = SA_Dummy + 26;   // UWORD array ended by ~0
constexpr Tag SA_FullPalette = SA_Dummy + 27;
constexpr Tag SA_Colors32 = SA_Dummy + 35;  // (count << 16 | first), then r, g, b left-justified, ended by 0
constexpr Tag SA_Interleaved = SA_Dummy + 34;
constexpr Tag SA_SharePens = SA_Dummy + 38;
constexpr Tag SA_LikeWorkbench = SA_Dummy + 43;

constexpr UWORD CUSTOMSCREEN = 0x000F;
constexpr UWORD PUBLICSCREEN = 0x0002;
constexpr UWORD WBENCHSCREEN = 0x0001;
constexpr UWORD PSNF_PRIVATE = 0x0001;

Screen* OpenScreenTagList(const void* newScreen, const TagItem* tags);
template <typename... Items>
Screen* OpenScreenTags(const void* newScreen, Items... items)
{
    const TagItem list[] = {items..., {exec::TAG_DONE, 0}};
    return OpenScreenTagList(newScreen, list);
}
BOOL CloseScreen(Screen* screen);  // FALSE while windows are open or it is locked
// name null: the default public screen; "Workbench": our default screen,
// opened on first use.
Screen* LockPubScreen(CONST_STRPTR name);
void UnlockPubScreen(CONST_STRPTR name, Screen* screen);
UWORD PubScreenStatus(Screen* screen, UWORD statusFlags);  // returns the old flags
DrawInfo* GetScreenDrawInfo(Screen* screen);
void FreeScreenDrawInfo(Screen* screen, DrawInfo* drawInfo);
void ScreenToFront(Screen* screen);
void ScreenToBack(Screen* screen);
void DisplayBeep(Screen* screen);  // null: every screen
void ShowTitle(Screen* screen, BOOL showIt);

// --- windows ---
constexpr ULONG WFLG_SIZEGADGET = 0x00000001;
constexpr ULONG WFLG_DRAGBAR = 0x00000002;
constexpr ULONG WFLG_DEPTHGADGET = 0x00000004;
constexpr ULONG WFLG_CLOSEGADGET = 0x00000008;
constexpr ULONG WFLG_SIZEBRIGHT = 0x00000010;
constexpr ULONG WFLG_SIZEBBOTTOM = 0x00000020;
constexpr ULONG WFLG_SMART_REFRESH = 0x00000000;
constexpr ULONG WFLG_SIMPLE_REFRESH = 0x00000040;
constexpr ULONG WFLG_BACKDROP = 0x00000100;
constexpr ULONG WFLG_REPORTMOUSE = 0x00000200;
constexpr ULONG WFLG_GIMMEZEROZERO = 0x00000400;
constexpr ULONG WFLG_BORDERLESS = 0x00000800;
constexpr ULONG WFLG_ACTIVATE = 0x00001000;
constexpr ULONG WFLG_WINDOWACTIVE = 0x00002000;
constexpr ULONG WFLG_INREQUEST = 0x00004000;
constexpr ULONG WFLG_MENUSTATE = 0x00008000;
constexpr ULONG WFLG_RMBTRAP = 0x00010000;
constexpr ULONG WFLG_NOCAREREFRESH = 0x00020000;
constexpr ULONG WFLG_NEWLOOKMENUS = 0x00200000;
constexpr ULONG WFLG_WINDOWREFRESH = 0x01000000;
constexpr ULONG WFLG_ZOOMED = 0x10000000;
constexpr ULONG WFLG_HASZOOM = 0x20000000;

constexpr Tag WA_Dummy = exec::TAG_USER + 99;
constexpr Tag WA_Left = WA_Dummy + 1;
constexpr Tag WA_Top = WA_Dummy + 2;
constexpr Tag WA_Width = WA_Dummy + 3;
constexpr Tag WA_Height = WA_Dummy + 4;
constexpr Tag WA_DetailPen = WA_Dummy + 5;
constexpr Tag WA_BlockPen = WA_Dummy + 6;
constexpr Tag WA_IDCMP = WA_Dummy + 7;
constexpr Tag WA_Flags = WA_Dummy + 8;
constexpr Tag WA_Gadgets = WA_Dummy + 9;
constexpr Tag WA_Checkmark = WA_Dummy + 10;
constexpr Tag WA_Title = WA_Dummy + 11;
constexpr Tag WA_ScreenTitle = WA_Dummy + 12;
constexpr Tag WA_CustomScreen = WA_Dummy + 13;
constexpr Tag WA_SuperBitMap = WA_Dummy + 14;
constexpr Tag WA_MinWidth = WA_Dummy + 15;
constexpr Tag WA_MinHeight = WA_Dummy + 16;
constexpr Tag WA_MaxWidth = WA_Dummy + 17;
constexpr Tag WA_MaxHeight = WA_Dummy + 18;
constexpr Tag WA_InnerWidth = WA_Dummy + 19;
constexpr Tag WA_InnerHeight = WA_Dummy + 20;
constexpr Tag WA_PubScreenName = WA_Dummy + 21;
constexpr Tag WA_PubScreen = WA_Dummy + 22;
constexpr Tag WA_PubScreenFallBack = WA_Dummy + 23;
constexpr Tag WA_Zoom = WA_Dummy + 26;     // WORD[4]: the other box
constexpr Tag WA_BackFill = WA_Dummy + 28;  // Hook*, as for a layer
constexpr Tag WA_SizeGadget = WA_Dummy + 30;
constexpr Tag WA_DragBar = WA_Dummy + 31;
constexpr Tag WA_DepthGadget = WA_Dummy + 32;
constexpr Tag WA_CloseGadget = WA_Dummy + 33;
constexpr Tag WA_Backdrop = WA_Dummy + 34;
constexpr Tag WA_ReportMouse = WA_Dummy + 35;
constexpr Tag WA_NoCareRefresh = WA_Dummy + 36;
constexpr Tag WA_Borderless = WA_Dummy + 37;
constexpr Tag WA_Activate = WA_Dummy + 38;
constexpr Tag WA_RMBTrap = WA_Dummy + 39;
constexpr Tag WA_SimpleRefresh = WA_Dummy + 41;
constexpr Tag WA_SmartRefresh = WA_Dummy + 42;
constexpr Tag WA_SizeBRight = WA_Dummy + 43;
constexpr Tag WA_SizeBBottom = WA_Dummy + 44;
constexpr Tag WA_AutoAdjust = WA_Dummy + 45;
constexpr Tag WA_GimmeZeroZero = WA_Dummy + 46;
constexpr Tag WA_NewLookMenus = WA_Dummy + 48;

struct Window {
    Window* NextWindow = nullptr;
    WORD LeftEdge = 0;
    WORD TopEdge = 0;
    WORD Width = 0;
    WORD Height = 0;
    WORD MouseY = 0;
    WORD MouseX = 0;
    WORD MinWidth = 0;
    WORD MinHeight = 0;
    UWORD MaxWidth = 0;
    UWORD MaxHeight = 0;
    ULONG Flags = 0;
    Menu* MenuStrip = nullptr;
    CONST_STRPTR Title = nullptr;
    Requester* FirstRequest = nullptr;
    WORD ReqCount = 0;
    Screen* WScreen = nullptr;
    RastPort* RPort = nullptr;
    BYTE BorderLeft = 0;
    BYTE BorderTop = 0;
    BYTE BorderRight = 0;
    BYTE BorderBottom = 0;
    Gadget* FirstGadget = nullptr;
    exec::MsgPort* UserPort = nullptr;
    exec::MsgPort* WindowPort = nullptr;  // where replied messages go back
    CONST_STRPTR ScreenTitle = nullptr;
    APTR UserData = nullptr;
    layers::Layer* WLayer = nullptr;
    TextFont* IFont = nullptr;
    ULONG IDCMPFlags = 0;

    // Ours.
    std::string title;
    std::string screen_title;
    bool has_title = false;
    bool has_screen_title = false;
    std::unique_ptr<graphics::BitMap> bitmap;
    graphics::RastPort rastport;
    layers::Layer layer;
    WORD zoom[4] = {0, 0, 0, 0};  // the other box of the zoom gadget
    bool has_zoom = false;
    bool snapshot_gadget = false;
    bool ticks_pending = false;   // an INTUITICKS not yet replied
    bool own_port = false;
    Gadget* active_gadget = nullptr;
};

Window* OpenWindowTagList(const void* newWindow, const TagItem* tags);
template <typename... Items>
Window* OpenWindowTags(const void* newWindow, Items... items)
{
    const TagItem list[] = {items..., {exec::TAG_DONE, 0}};
    return OpenWindowTagList(newWindow, list);
}
void CloseWindow(Window* window);  // queued messages are freed
BOOL ModifyIDCMP(Window* window, ULONG flags);
// Both post CHANGEWINDOW, even when nothing changed.
void ChangeWindowBox(Window* window, LONG left, LONG top, LONG width, LONG height);
void ZipWindow(Window* window);
void MoveWindow(Window* window, LONG dx, LONG dy);
void SizeWindow(Window* window, LONG dx, LONG dy);
void WindowToFront(Window* window);
void WindowToBack(Window* window);
void ActivateWindow(Window* window);
// (CONST_STRPTR)-1 leaves a title unchanged.
void SetWindowTitles(Window* window, CONST_STRPTR windowTitle, CONST_STRPTR screenTitle);
void RefreshWindowFrame(Window* window);
void ReportMouse(BOOL flag, Window* window);
void BeginRefresh(Window* window);
void EndRefresh(Window* window, BOOL complete);

// Gadget lists.
UWORD AddGList(Window* window, Gadget* gadget, UWORD position, WORD numGad, Requester* requester);
UWORD RemoveGList(Window* window, Gadget* gadget, WORD numGad);  // the position, or 0xFFFF
void RefreshGList(Gadget* gadgets, Window* window, Requester* requester, WORD numGad);
UWORD AddGadget(Window* window, Gadget* gadget, UWORD position);
UWORD RemoveGadget(Window* window, Gadget* gadget);
void OnGadget(Gadget* gadget, Window* window, Requester* requester);
void OffGadget(Gadget* gadget, Window* window, Requester* requester);
BOOL ActivateGadget(Gadget* gadget, Window* window, Requester* requester);

// Double clicks: the second click within kDoubleClickMicros of the first.
constexpr ULONG kDoubleClickMicros = 500000;
BOOL DoubleClick(ULONG startSecs, ULONG startMicros, ULONG currentSecs, ULONG currentMicros);
void CurrentTime(ULONG* seconds, ULONG* micros);

// --- our own: the display seam ---

// The input of every back end, in one place. Positions are screen pixels of
// the front screen; the time stamp is filled from the timer device's clock.
void feed_input(keymap::InputEvent event);
// A window with INTUITICKS wants timer events (10 a second).
bool ticks_wanted();
// The host window's close box: CLOSEWINDOW to the active window.
void post_close_request();
// The front screen composed into RGB (0xRRGGBB); false when none is open.
bool compose_front_screen(std::vector<ULONG>& rgb, LONG& width, LONG& height);
// The composed pixel (pen, or direct colour) of the front screen.
graphics::Pixel composed_pixel(Screen* screen, LONG x, LONG y);
void compose_screen(Screen* screen, std::vector<graphics::Pixel>& out);
// The visible size of the host window, for VideoControl's display clip.
void set_display_clip(LONG width, LONG height);
// The size of the default screen; the back end sets it before the first lock.
void set_default_screen_size(LONG width, LONG height);
ULONG beep_count();
// Draws a string gadget's text and cursor (for gadgets that draw their own frame).
void render_string_gadget(Window* window, Gadget* gadget);
// Closes every window and screen and forgets all state (tests, shutdown).
void reset_intuition();
Window* active_window();
Screen* front_screen();

}  // namespace intuition
