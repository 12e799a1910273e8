// AppWindows and the delivery of drops to them.
#include "platform/workbench/workbench.h"

#include <algorithm>

#include "platform/graphics/graphics.h"

namespace workbench {

// Keeps the list of registered AppWindows and turns a drop on the front screen into an AppMessage
// at the port of the window hit. Adding, removing and delivering each take the display lock before
// they touch the list. A delivered message stays alive until the receiver replies; the reply lands
// in the replies port, where the next drop that brings paths frees it.
struct AppWindow {
    ULONG id = 0;
    ULONG user_data = 0;
    intuition::Window* window = nullptr;
    exec::MsgPort* port = nullptr;
};

namespace {

struct State {
    std::vector<std::unique_ptr<AppWindow>> windows;
    exec::MsgPort replies;  // replied AppMessages wait here to be freed
    // Nobody is signalled when a reply arrives; the port is only polled by free_replied.
    State() { replies.mp_Flags = exec::PA_IGNORE; }
};

State& state()  // guarded by the display lock
{
    static State s;
    return s;
}

void free_replied()
{
    // The cast relies on am_Message being the first member, and the delete must see an AppMessage
    // so that its strings and arguments go too.
    while (exec::Message* m = exec::GetMsg(&state().replies))
        delete reinterpret_cast<AppMessage*>(m);
}

}  // namespace

AppWindow* AddAppWindowA(ULONG id, ULONG userData, intuition::Window* window, exec::MsgPort* port,
                         const exec::TagItem* /*tags*/)
{
    if (!window || !port)
        return nullptr;
    display::DisplayLock lock(display::display_mutex());
    auto app = std::make_unique<AppWindow>();
    app->id = id;
    app->user_data = userData;
    app->window = window;
    app->port = port;
    state().windows.push_back(std::move(app));
    // The vector holds pointers, so the returned address stays good when the vector grows.
    return state().windows.back().get();
}

exec::BOOL RemoveAppWindow(AppWindow* appWindow)
{
    if (!appWindow)
        return exec::TRUE;
    display::DisplayLock lock(display::display_mutex());
    // The handle is only compared, never read, so one that is not in the list changes nothing.
    std::erase_if(state().windows, [&](const auto& w) { return w.get() == appWindow; });
    return exec::TRUE;
}

bool deliver_drop(LONG x, LONG y, const std::vector<std::string>& paths)
{
    if (paths.empty())
        return false;
    display::DisplayLock lock(display::display_mutex());
    free_replied();
    intuition::Screen* screen = intuition::front_screen();
    // The frontmost window under the point that is an AppWindow takes the drop.
    for (intuition::Window* w = screen ? screen->FirstWindow : nullptr; w; w = w->NextWindow) {
        if (x < w->LeftEdge || x >= w->LeftEdge + w->Width || y < w->TopEdge || y >= w->TopEdge + w->Height)
            continue;
        auto it = std::find_if(state().windows.begin(), state().windows.end(),
                               [&](const auto& a) { return a->window == w; });
        // A window in front that is no AppWindow hides those behind it, so the search ends here.
        if (it == state().windows.end())
            return false;
        auto message = std::make_unique<AppMessage>();
        message->am_Message.mn_ReplyPort = &state().replies;
        message->am_Message.mn_Length = sizeof(AppMessage);
        message->am_ID = (*it)->id;
        message->am_UserData = (*it)->user_data;
        message->names = paths;
        // The pointers are taken once names is complete. Changing names later could move its
        // characters and leave wa_Name dangling; the same holds for args and am_ArgList.
        for (std::string& name : message->names)
            message->args.push_back({0, name.data()});
        message->am_NumArgs = static_cast<LONG>(message->args.size());
        message->am_ArgList = message->args.data();
        message->am_MouseX = static_cast<WORD>(x - w->LeftEdge);
        message->am_MouseY = static_cast<WORD>(y - w->TopEdge);
        intuition::CurrentTime(&message->am_Seconds, &message->am_Micros);
        exec::PutMsg((*it)->port, &message.release()->am_Message);
        return true;
    }
    return false;
}

}  // namespace workbench
