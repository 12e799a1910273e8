// asl.library's requesters, as the program calls them through MUI: a file
// requester (load and save, drawers only, pattern), a font requester and a
// screen-mode requester. Each is a window of our own on the screen; AslRequest
// blocks the task that calls it, which may be a task of its own while the
// main task serves the other windows.
//   AslRequest: TRUE when the user chose, FALSE when cancelled, when a break
//   (SIGBREAKF_CTRL_C) reached the waiting task or when the window could not
//   open. The results stay in the requester for the next
//   call, which starts where the last one ended.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "platform/graphics/text.h"
#include "platform/intuition/intuition.h"
#include "platform/workbench/workbench.h"

namespace asl {

using exec::APTR;
using exec::BOOL;
using exec::LONG;
using exec::Tag;
using exec::TagItem;
using exec::ULONG;
using exec::UWORD;
using exec::WORD;

constexpr ULONG ASL_FileRequest = 0;
constexpr ULONG ASL_FontRequest = 1;
constexpr ULONG ASL_ScreenModeRequest = 2;

constexpr Tag ASL_TB = exec::TAG_USER + 0x80000 + 0x10000;
constexpr Tag ASLFR_Window = ASL_TB + 2;        // the parent window
constexpr Tag ASLFR_TitleText = ASL_TB + 1;
constexpr Tag ASLFR_PositiveText = ASL_TB + 18;
constexpr Tag ASLFR_NegativeText = ASL_TB + 19;
constexpr Tag ASLFR_InitialLeftEdge = ASL_TB + 3;
constexpr Tag ASLFR_InitialTopEdge = ASL_TB + 4;
constexpr Tag ASLFR_InitialFile = ASL_TB + 8;
constexpr Tag ASLFR_InitialDrawer = ASL_TB + 9;
constexpr Tag ASLFR_InitialPattern = ASL_TB + 10;
constexpr Tag ASLFR_Screen = ASL_TB + 40;
constexpr Tag ASLFR_PubScreenName = ASL_TB + 41;
constexpr Tag ASLFR_PrivateIDCMP = ASL_TB + 42;
constexpr Tag ASLFR_SleepWindow = ASL_TB + 43;  // the parent sleeps while the requester is up
constexpr Tag ASLFR_DoSaveMode = ASL_TB + 44;
constexpr Tag ASLFR_DoMultiSelect = ASL_TB + 45;
constexpr Tag ASLFR_DoPatterns = ASL_TB + 46;
constexpr Tag ASLFR_DrawersOnly = ASL_TB + 47;
constexpr Tag ASLFR_RejectIcons = ASL_TB + 60;

constexpr Tag ASLFO_TitleText = ASLFR_TitleText;
constexpr Tag ASLFO_Window = ASLFR_Window;
constexpr Tag ASLFO_PositiveText = ASLFR_PositiveText;
constexpr Tag ASLFO_NegativeText = ASLFR_NegativeText;
constexpr Tag ASLFO_Screen = ASLFR_Screen;
constexpr Tag ASLFO_PubScreenName = ASLFR_PubScreenName;
constexpr Tag ASLFO_PrivateIDCMP = ASLFR_PrivateIDCMP;
constexpr Tag ASLFO_SleepWindow = ASLFR_SleepWindow;
constexpr Tag ASLFO_InitialName = ASL_TB + 10 + 0x100;
constexpr Tag ASLFO_InitialSize = ASL_TB + 11 + 0x100;

constexpr Tag ASLSM_TitleText = ASLFR_TitleText;
constexpr Tag ASLSM_Window = ASLFR_Window;
constexpr Tag ASLSM_PositiveText = ASLFR_PositiveText;
constexpr Tag ASLSM_NegativeText = ASLFR_NegativeText;
constexpr Tag ASLSM_Screen = ASLFR_Screen;
constexpr Tag ASLSM_PubScreenName = ASLFR_PubScreenName;
constexpr Tag ASLSM_PrivateIDCMP = ASLFR_PrivateIDCMP;
constexpr Tag ASLSM_SleepWindow = ASLFR_SleepWindow;
constexpr Tag ASLSM_InitialDisplayID = ASL_TB + 100;
constexpr Tag ASLSM_InitialDisplayWidth = ASL_TB + 101;
constexpr Tag ASLSM_InitialDisplayHeight = ASL_TB + 102;
constexpr Tag ASLSM_InitialDisplayDepth = ASL_TB + 103;
constexpr Tag ASLSM_InitialAutoScroll = ASL_TB + 105;
constexpr Tag ASLSM_DoWidth = ASL_TB + 107;
constexpr Tag ASLSM_DoHeight = ASL_TB + 108;
constexpr Tag ASLSM_DoDepth = ASL_TB + 109;
constexpr Tag ASLSM_DoAutoScroll = ASL_TB + 111;
constexpr Tag ASLSM_MinWidth = ASL_TB + 114;
constexpr Tag ASLSM_MinHeight = ASL_TB + 116;
constexpr Tag ASLSM_MinDepth = ASL_TB + 118;

struct FileRequester {
    exec::STRPTR fr_File = nullptr;    // the file chosen (no path)
    exec::STRPTR fr_Drawer = nullptr;  // its drawer
    LONG fr_NumArgs = 0;
    workbench::WBArg* fr_ArgList = nullptr;
    WORD fr_LeftEdge = -1;
    WORD fr_TopEdge = -1;
    exec::STRPTR fr_Pattern = nullptr;

    std::string file;  // storage, kept between calls
    std::string drawer;
    std::string pattern = "#?";
    std::vector<TagItem> tags;  // of AllocAslRequest, under those of each call
};

struct FontRequester {
    graphics::TextAttr fo_Attr;
    std::string name;
    std::vector<TagItem> tags;
};

struct ScreenModeRequester {
    ULONG sm_DisplayID = 0;
    ULONG sm_DisplayWidth = 640;
    ULONG sm_DisplayHeight = 512;
    UWORD sm_DisplayDepth = 32;
    UWORD sm_OverscanType = 0;
    BOOL sm_AutoScroll = 0;
    std::vector<TagItem> tags;
};

APTR AllocAslRequest(ULONG type, const TagItem* tags);  // null for an unknown type
void FreeAslRequest(APTR requester);
BOOL AslRequest(APTR requester, const TagItem* tags);

// The program calls them through MUI; they are the same calls.
inline APTR MUI_AllocAslRequest(ULONG type, const TagItem* tags) { return AllocAslRequest(type, tags); }
inline void MUI_FreeAslRequest(APTR requester) { FreeAslRequest(requester); }
inline BOOL MUI_AslRequest(APTR requester, const TagItem* tags) { return AslRequest(requester, tags); }

// The entries of a drawer. The default reads the drawer as a host path;
// the dos layer can put its volume mapping in place.
struct DrawerEntry {
    std::string name;
    bool drawer;
};
using DrawerLister = std::function<bool(const std::string& drawer, std::vector<DrawerEntry>& entries)>;
void set_drawer_lister(DrawerLister lister);

// Our own, for tests: waits (at most timeout_ms) until a requester window is
// open and returns it, or null.
intuition::Window* wait_for_requester(int timeout_ms);

}  // namespace asl
