// workbench.library's AppWindows: files and folders dropped on a window of
// ours (from the host's file manager, through the display back end) arrive
// as AppMessages at the port the program gave.
//   AddAppWindowA: null when the window or port is missing.
//   Each argument's wa_Name is the dropped object's full host path; wa_Lock
//   is 0, since the drop comes from outside any volume.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "platform/exec/ports.h"
#include "platform/intuition/intuition.h"

namespace workbench {

using exec::LONG;
using exec::ULONG;
using exec::UWORD;
using exec::WORD;

constexpr UWORD AMTYPE_APPWINDOW = 7;

struct WBArg {
    exec::IPTR wa_Lock = 0;
    exec::STRPTR wa_Name = nullptr;
};

struct AppMessage {
    exec::Message am_Message;
    UWORD am_Type = AMTYPE_APPWINDOW;
    ULONG am_UserData = 0;
    ULONG am_ID = 0;
    LONG am_NumArgs = 0;
    WBArg* am_ArgList = nullptr;
    UWORD am_Version = 1;
    UWORD am_Class = 0;
    WORD am_MouseX = 0;  // relative to the window
    WORD am_MouseY = 0;
    ULONG am_Seconds = 0;
    ULONG am_Micros = 0;

    std::vector<std::string> names;  // storage for the arguments
    std::vector<WBArg> args;
};

struct AppWindow;

AppWindow* AddAppWindowA(ULONG id, ULONG userData, intuition::Window* window, exec::MsgPort* port,
                         const exec::TagItem* tags);
exec::BOOL RemoveAppWindow(AppWindow* appWindow);  // null is allowed

// For the back ends: objects dropped at (x, y) of the front screen. Returns
// true when an AppWindow took them.
bool deliver_drop(LONG x, LONG y, const std::vector<std::string>& paths);

}  // namespace workbench
