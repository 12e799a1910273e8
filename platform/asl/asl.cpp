// The ASL requesters as windows of our own: GadTools gadgets, a loop on the
// window's port in the calling task, and the results left in the requester.
#include "platform/asl/asl.h"

#include <algorithm>
#include <cctype>
#include <strings.h>
#include <map>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <filesystem>
#include <memory>
#include <mutex>

#include "platform/diskfont/diskfont.h"
#include "platform/dos/pattern.h"
#include "platform/exec/tasks.h"
#include "platform/gadtools/gadtools.h"

namespace asl {

namespace {

using namespace intuition;
using namespace gadtools;

// AslRequest gets only an untyped address, so the kind noted when the requester is allocated
// decides which type the address is cast to and which window is built.
enum class Kind { File, Font, ScreenMode };

// Every requester handed out, by its address, so that AslRequest knows its kind.
struct Allocated {
    // Tells which one of the three pointers below is set; the other two stay null.
    Kind kind;
    std::unique_ptr<FileRequester> file;
    std::unique_ptr<FontRequester> font;
    std::unique_ptr<ScreenModeRequester> mode;
};

// The lock covers the map alone, not the requesters in it: AslRequest lets go of it before a
// window opens, so several requesters can be up in different tasks.
struct Registry {
    std::mutex lock;
    std::map<APTR, Allocated> requesters;
};

// Built at the first call, which the language makes safe even when two tasks arrive together.
Registry& registry()
{
    static Registry r;
    return r;
}

// Gadget ids.
constexpr UWORD kList = 1;
// The ids only have to differ within one window. The font requester uses kDrawer for its name
// field.
constexpr UWORD kPattern = 2;
constexpr UWORD kDrawer = 3;
constexpr UWORD kFile = 4;
constexpr UWORD kOk = 5;
constexpr UWORD kParent = 6;
constexpr UWORD kCancel = 7;
constexpr UWORD kWidth = 8;
constexpr UWORD kHeight = 9;
constexpr UWORD kDepth = 10;
constexpr UWORD kAutoScroll = 11;
constexpr UWORD kSize = 12;

// The requester windows now taking input, in the order they came up. Session::announce adds a
// window, ~Session removes it, and wait_for_requester sleeps on the condition until there is one.
struct Open {
    std::mutex lock;
    std::condition_variable changed;
    std::vector<Window*> windows;
};

Open& open_requesters()
{
    static Open o;
    return o;
}

// Hands out a reference so that set_drawer_lister can replace the function in place. The default
// reads an empty drawer as the current directory and uses the error_code overloads, so an
// unreadable drawer gives false instead of an exception.
DrawerLister& lister()
{
    static DrawerLister l = [](const std::string& drawer, std::vector<DrawerEntry>& entries) {
        std::error_code error;
        const std::filesystem::path path = drawer.empty() ? std::filesystem::path(".") : std::filesystem::path(drawer);
        // Entries read before a failure stay in the vector. One whose type cannot be read counts
        // as a file, and the listing goes on, since increment sets the error anew.
        for (std::filesystem::directory_iterator it(path, error), end; !error && it != end; it.increment(error))
            entries.push_back({it->path().filename().string(), it->is_directory(error)});
        return !error;
    };
    return l;
}

// The pattern field takes every AmigaDOS wildcard; names compare without case.
// A pattern that does not parse matches nothing.
std::vector<char> parse_pattern(const std::string& pattern)
{
    // Parsing can lengthen a pattern; the AmigaDOS rule is a buffer of twice its length plus 2, so
    // "#?" gets 6 bytes.
    std::vector<char> parsed(2 * pattern.size() + 2);
    dos::ParsePatternNoCase(pattern.c_str(), parsed.data(), static_cast<LONG>(parsed.size()));
    return parsed;
}

// Puts the tags of this call ahead of those kept from AllocAslRequest. A tag lookup takes the
// first match, so the call's value wins where both lists have the tag. The result points into
// storage, which must outlive every use of it.
const TagItem* merged(std::vector<TagItem>& storage, const std::vector<TagItem>& base, const TagItem* call)
{
    storage.clear();
    const TagItem* cursor = call;
    while (const TagItem* t = exec::NextTagItem(&cursor))
        storage.push_back(*t);
    storage.insert(storage.end(), base.begin(), base.end());
    // Neither part brings its own end mark: NextTagItem stops at it without handing it out.
    storage.push_back({exec::TAG_DONE, 0});
    return storage.data();
}

// Keeps the tag items themselves, so the caller's array may go away after AllocAslRequest. Data
// that is a pointer, such as a title, is copied as a pointer only, and what it points at must live
// as long as the requester uses it.
std::vector<TagItem> copy_tags(const TagItem* tags)
{
    std::vector<TagItem> out;
    const TagItem* cursor = tags;
    while (const TagItem* t = exec::NextTagItem(&cursor))
        out.push_back(*t);
    return out;
}

// A tag that is missing gives the fallback, but one given with a null pointer gives an empty text.
std::string text_tag(Tag tag, const char* fallback, const TagItem* tags)
{
    const auto* text = reinterpret_cast<const char*>(exec::GetTagData(tag, reinterpret_cast<IPTR>(fallback), tags));
    return text ? text : "";
}

// One requester window: its screen, gadgets, list and loop.
struct Session {
    // Borrowed from the storage of merged in the calling function; begin sets it and open reads it
    // again.
    const TagItem* tags = nullptr;
    Screen* screen = nullptr;
    // True only when begin took the screen with LockPubScreen. A screen from the caller or the
    // parent window is not ours to unlock.
    bool locked = false;
    Window* parent = nullptr;
    // An empty requester put over the parent window to block its input; it has to stay in place
    // until EndRequest takes it off.
    Requester sleeper;
    bool sleeping = false;
    APTR vi = nullptr;
    // Head of the gadget list. CreateContext sets it, the first add continues from it, and the
    // whole list is freed through it.
    Gadget* glist = nullptr;
    Window* window = nullptr;
    // Looking up an id that was never added inserts a null, so a lookup also tells whether the
    // window has that gadget.
    std::map<UWORD, Gadget*> gadgets;
    exec::List list;
    // Each node is allocated on its own because the list links nodes by address, which must not
    // change as this vector grows.
    std::vector<std::unique_ptr<exec::Node>> nodes;
    // The row texts; the nodes point into these strings, so they may change only through set_list.
    std::vector<std::string> names;
    // Runs parallel to names: the flag at a row tells whether that row is a drawer.
    std::vector<bool> is_drawer;

    // Finds the screen in a fixed order: the one given, the parent window's, then a public screen
    // by name, where no name means the default one. On false the destructor releases whatever was
    // already taken.
    bool begin(const TagItem* t)
    {
        tags = t;
        // The font and screen-mode tags for screen, window and sleeping are aliases of these, so
        // one begin serves all three requesters.
        screen = reinterpret_cast<Screen*>(exec::GetTagData(ASLFR_Screen, 0, tags));
        parent = reinterpret_cast<Window*>(exec::GetTagData(ASLFR_Window, 0, tags));
        if (!screen && parent)
            screen = parent->WScreen;
        if (!screen) {
            screen = LockPubScreen(reinterpret_cast<const char*>(exec::GetTagData(ASLFR_PubScreenName, 0, tags)));
            locked = screen != nullptr;
        }
        if (!screen)
            return false;
        vi = GetVisualInfo(screen);
        return vi && CreateContext(&glist);
    }

    // Replaces the rows in three steps: take the list off the gadget, rebuild it, put it back.
    // GadTools must not have the list while its nodes change.
    void set_list(std::vector<std::string> entries, std::vector<bool> drawers)
    {
        // The value ~0 detaches the labels; without this the gadget would still refer to the nodes
        // freed below.
        if (Gadget* g = gadgets[kList])
            GT_SetGadgetAttrs(g, window, nullptr, TagItem{GTLV_Labels, ~IPTR{0}});
        nodes.clear();
        // The header still points at the freed nodes, so it is made empty before anything is
        // added.
        exec::NewList(&list);
        names = std::move(entries);
        is_drawer = std::move(drawers);
        for (auto& name : names) {
            nodes.push_back(std::make_unique<exec::Node>());
            // Taken only after names has its final contents, because moving a short string would
            // change the address of its text.
            nodes.back()->ln_Name = name.data();
            exec::AddTail(&list, nodes.back().get());
        }
        // The new rows start at the top with none selected, as the old position means nothing in
        // them.
        if (Gadget* g = gadgets[kList])
            GT_SetGadgetAttrs(g, window, nullptr, TagItem{GTLV_Labels, reinterpret_cast<IPTR>(&list)},
                              TagItem{GTLV_Top, 0}, TagItem{GTLV_Selected, ~IPTR{0}});
    }

    bool open(const std::string& title, LONG width, LONG height)
    {
        // Centres by the inner size, leaving the borders out: on a screen 640 wide, a width of 300
        // gives (640 - 300) / 2 = 170. A window larger than the screen starts at 0.
        const LONG left = std::max<LONG>(0, (screen->Width - width) / 2);
        const LONG top = std::max<LONG>(0, (screen->Height - height) / 2);
        window = OpenWindowTags(nullptr, TagItem{WA_CustomScreen, reinterpret_cast<IPTR>(screen)},
                                TagItem{WA_Left, static_cast<IPTR>(left)}, TagItem{WA_Top, static_cast<IPTR>(top)},
                                TagItem{WA_InnerWidth, static_cast<IPTR>(width)},
                                TagItem{WA_InnerHeight, static_cast<IPTR>(height)},
                                TagItem{WA_Title, reinterpret_cast<IPTR>(title.c_str())}, TagItem{WA_DragBar, 1},
                                TagItem{WA_DepthGadget, 1}, TagItem{WA_CloseGadget, 1}, TagItem{WA_Activate, 1},
                                TagItem{WA_RMBTrap, 1},
                                TagItem{WA_IDCMP, IDCMP_CLOSEWINDOW | IDCMP_GADGETUP | IDCMP_GADGETDOWN |
                                                      IDCMP_VANILLAKEY | IDCMP_REFRESHWINDOW | IDCMP_MOUSEMOVE},
                                TagItem{WA_Gadgets, reinterpret_cast<IPTR>(glist)});
        if (!window)
            return false;
        // GadTools needs this call once after the window opens to finish drawing its gadgets.
        GT_RefreshWindow(window, nullptr);
        // Done only after the window is open, so a failed open never puts the parent to sleep.
        if (parent && exec::GetTagData(ASLFR_SleepWindow, 0, tags)) {
            InitRequester(&sleeper);
            sleeping = Request(&sleeper, parent) != 0;
        }
        return true;
    }

    // The window counts as up once its contents are there and it takes input.
    void announce()
    {
        Open& o = open_requesters();
        {
            std::lock_guard guard(o.lock);
            if (std::find(o.windows.begin(), o.windows.end(), window) == o.windows.end())
                o.windows.push_back(window);
        }
        o.changed.notify_all();
    }

    // Also runs after a failed begin or open, hence the checks. The order matters: the window
    // leaves the shared list before it closes, so that no waiter is handed a closed one; it closes
    // before its gadgets are freed; and the visual info and the screen lock go last because the
    // gadgets and window depend on them.
    ~Session()
    {
        if (window) {
            Open& o = open_requesters();
            {
                std::lock_guard guard(o.lock);
                std::erase(o.windows, window);
            }
            CloseWindow(window);
        }
        if (sleeping)
            EndRequest(&sleeper, parent);
        FreeGadgets(glist);
        FreeVisualInfo(vi);
        if (locked)
            UnlockPubScreen(nullptr, screen);
    }

    // Adds a gadget after previous and returns it for the next call. A null previous is passed
    // straight on, so callers can chain all their calls and test only the last result. The tags
    // come by value because two more are appended.
    Gadget* add(ULONG kind, Gadget* previous, WORD x, WORD y, WORD w, WORD h, const char* label, UWORD id,
                std::vector<TagItem> more = {})
    {
        if (!previous)
            return nullptr;
        NewGadget ng;
        // Positions are given from inside the borders; the screen's left border and title bar
        // height are added here, as gadgets count from the window's outer corner.
        ng.ng_LeftEdge = static_cast<WORD>(screen->WBorLeft + x);
        ng.ng_TopEdge = static_cast<WORD>(screen->BarHeight + 1 + y);
        ng.ng_Width = w;
        ng.ng_Height = h;
        ng.ng_GadgetText = label;
        ng.ng_GadgetID = id;
        ng.ng_VisualInfo = vi;
        // An underscore in a label marks the next letter as the shortcut and is not shown itself.
        more.push_back({GT_Underscore, '_'});
        more.push_back({exec::TAG_DONE, 0});
        Gadget* g = CreateGadgetA(kind, previous, &ng, more.data());
        gadgets[id] = g;
        return g;
    }

    // Gives an empty text when the window has no such gadget. The result is a copy, since the
    // gadget owns its buffer.
    std::string string_of(UWORD id)
    {
        IPTR text = 0;
        if (Gadget* g = gadgets[id])
            GT_GetGadgetAttrs(g, window, nullptr, TagItem{GTST_String, reinterpret_cast<IPTR>(&text)});
        return text ? reinterpret_cast<const char*>(text) : "";
    }
    // Gives 0 when the window has no such gadget.
    LONG number_of(UWORD id)
    {
        IPTR value = 0;
        if (Gadget* g = gadgets[id])
            GT_GetGadgetAttrs(g, window, nullptr, TagItem{GTIN_Number, reinterpret_cast<IPTR>(&value)});
        return static_cast<LONG>(value);
    }

    // Waits for the next message; false when the window was closed or
    // cancelled, or a break came.
    template <typename OnGadget>
    bool run(OnGadget&& on_gadget)
    {
        announce();
        // A true result from on_gadget ends the loop just as the Ok button does; false keeps the
        // window up.
        for (;;) {
            // As WaitPort, but a break ends the wait too.
            while (exec::port_is_empty(window->UserPort))
                if (exec::Wait(exec::port_signal(window->UserPort) | exec::SIGBREAKF_CTRL_C) & exec::SIGBREAKF_CTRL_C)
                    return false;
            // Takes every queued message before waiting again, since one signal may stand for
            // several of them.
            while (IntuiMessage* m = GT_GetIMsg(window->UserPort)) {
                // Copied first because the message goes back to its sender with the reply and may
                // be reused from then on.
                const IntuiMessage copy = *m;
                GT_ReplyIMsg(m);
                if (copy.Class == IDCMP_CLOSEWINDOW)
                    return false;
                if (copy.Class == IDCMP_REFRESHWINDOW) {
                    // Nothing is drawn between the two calls: GadTools redraws its own gadgets,
                    // but the pair is still needed to clear the window's damage.
                    GT_BeginRefresh(window);
                    GT_EndRefresh(window, exec::TRUE);
                } else if (copy.Class == IDCMP_VANILLAKEY && copy.Code == 27) {
                    // Code 27 is Escape and counts as Cancel; 13 below is Return and counts as Ok.
                    return false;
                } else if (copy.Class == IDCMP_VANILLAKEY && copy.Code == 13) {
                    return true;
                } else if (copy.Class == IDCMP_GADGETUP || copy.Class == IDCMP_GADGETDOWN) {
                    // IAddress is a gadget only for the two gadget classes, so the cast belongs in
                    // this branch.
                    const auto* g = static_cast<Gadget*>(copy.IAddress);
                    if (g->GadgetID == kOk)
                        return true;
                    if (g->GadgetID == kCancel)
                        return false;
                    if (on_gadget(g->GadgetID, copy))
                        return true;
                }
            }
        }
    }
};

// Goes up one level: "Work:a/b" gives "Work:a", then "Work:", which stays as it is. "/usr" gives
// "/", and a plain "docs" gives the empty drawer.
std::string parent_of(const std::string& drawer)
{
    if (drawer.empty())
        return drawer;
    std::string d = drawer;
    // Without this, "a/b/" would lose only its slash and still name the same drawer. A lone "/" is
    // kept as the root.
    if (d.size() > 1 && d.back() == '/')
        d.pop_back();
    const auto slash = d.find_last_of("/:");
    if (slash == std::string::npos)
        return "";
    // The separator is dropped, except a colon or a leading slash, which are part of the volume or
    // root name.
    return d.substr(0, slash + (d[slash] == ':' || slash == 0 ? 1 : 0));
}

// "Work:" and "a" give "Work:a"; "Work:a" and "b" give "Work:a/b".
std::string join(const std::string& drawer, const std::string& name)
{
    if (drawer.empty())
        return name;
    const char last = drawer.back();
    return drawer + ((last == '/' || last == ':') ? "" : "/") + name;
}

BOOL file_request(FileRequester& fr, const TagItem* call)
{
    std::vector<TagItem> storage;
    // An initial value given to AllocAslRequest is in this list too, so it applies again at each
    // call that does not bring its own.
    const TagItem* tags = merged(storage, fr.tags, call);
    // Initial values apply when they are given; else the last call's stay.
    if (const TagItem* t = exec::FindTagItem(ASLFR_InitialDrawer, tags))
        fr.drawer = t->ti_Data ? reinterpret_cast<const char*>(t->ti_Data) : "";
    if (const TagItem* t = exec::FindTagItem(ASLFR_InitialFile, tags))
        fr.file = t->ti_Data ? reinterpret_cast<const char*>(t->ti_Data) : "";
    // A null pattern becomes "#?", which matches every name; an empty one would not.
    if (const TagItem* t = exec::FindTagItem(ASLFR_InitialPattern, tags))
        fr.pattern = t->ti_Data ? reinterpret_cast<const char*>(t->ti_Data) : "#?";
    const bool drawers_only = exec::GetTagData(ASLFR_DrawersOnly, 0, tags) != 0;
    const bool patterns = exec::GetTagData(ASLFR_DoPatterns, 0, tags) != 0;
    const bool save = exec::GetTagData(ASLFR_DoSaveMode, 0, tags) != 0;
    const bool reject_icons = exec::GetTagData(ASLFR_RejectIcons, 0, tags) != 0;

    Session s;
    if (!s.begin(tags))
        return exec::FALSE;
    const std::string title = text_tag(ASLFR_TitleText, save ? "Save" : "Select a file", tags);
    const std::string ok = text_tag(ASLFR_PositiveText, save ? "Save" : "Ok", tags);
    const std::string cancel = text_tag(ASLFR_NegativeText, "Cancel", tags);
    Gadget* g = s.add(LISTVIEW_KIND, s.glist, 8, 4, 284, 4 + 9 * 13, nullptr, kList, {{GTLV_ShowSelected, 0}});
    // The list ends at 4 + 121 = 125. Each text row below takes 18: 14 for the field and 4 of
    // space. With pattern and file fields the buttons land at 128 + 3 * 18 = 182 and the window is
    // 200 high.
    WORD y = 128;
    if (patterns) {
        g = s.add(STRING_KIND, g, 70, y, 222, 14, "Pattern", kPattern,
                  {{GTST_String, reinterpret_cast<IPTR>(fr.pattern.c_str())}, {GTST_MaxChars, 255}});
        y = static_cast<WORD>(y + 18);
    }
    g = s.add(STRING_KIND, g, 70, y, 222, 14, "Drawer", kDrawer,
              {{GTST_String, reinterpret_cast<IPTR>(fr.drawer.c_str())}, {GTST_MaxChars, 1023}});
    y = static_cast<WORD>(y + 18);
    if (!drawers_only) {
        g = s.add(STRING_KIND, g, 70, y, 222, 14, "File", kFile,
                  {{GTST_String, reinterpret_cast<IPTR>(fr.file.c_str())}, {GTST_MaxChars, 255}});
        y = static_cast<WORD>(y + 18);
    }
    g = s.add(BUTTON_KIND, g, 8, y, 80, 14, ok.c_str(), kOk);
    g = s.add(BUTTON_KIND, g, 110, y, 80, 14, "Parent", kParent);
    g = s.add(BUTTON_KIND, g, 212, y, 80, 14, cancel.c_str(), kCancel);
    // One test for all gadgets, as add passes a null along the chain.
    if (!g || !s.open(title, 300, y + 18))
        return exec::FALSE;

    // Browsing changes these copies only; the requester gets its results after the user has
    // chosen.
    std::string drawer = fr.drawer;
    std::string pattern = fr.pattern;
    // Lists the current drawer afresh through the current pattern. It must run after every change
    // to either one.
    auto reload = [&] {
        const std::vector<char> parsed = parse_pattern(pattern);
        std::vector<DrawerEntry> entries;
        lister()(drawer, entries);
        // Drawers come first, then files, each group by name without regard to case.
        std::sort(entries.begin(), entries.end(), [](const DrawerEntry& a, const DrawerEntry& b) {
            return a.drawer != b.drawer ? a.drawer : strcasecmp(a.name.c_str(), b.name.c_str()) < 0;
        });
        std::vector<std::string> shown;
        std::vector<bool> drawers;
        for (const DrawerEntry& e : entries) {
            // Drawers skip the pattern so that the user can still walk through them. Files are
            // held to it even when the pattern field is not shown.
            if (!e.drawer && (drawers_only || !dos::MatchPatternNoCase(parsed.data(), e.name.c_str())))
                continue;
            // The length test keeps a file named just ".info"; "a.info" is left out.
            if (!e.drawer && reject_icons && e.name.size() > 5 && e.name.ends_with(".info"))
                continue;
            // The suffix is 6 characters long, and the list handler below cuts off exactly that
            // many, so the two must change together.
            shown.push_back(e.drawer ? e.name + " (dir)" : e.name);
            drawers.push_back(e.drawer);
        }
        s.set_list(std::move(shown), std::move(drawers));
        // Keeps the field in step with the drawer listed, because the final result is read from
        // the field.
        GT_SetGadgetAttrs(s.gadgets[kDrawer], s.window, nullptr, TagItem{GTST_String, reinterpret_cast<IPTR>(drawer.c_str())});
    };
    reload();
    LONG last_row = -1;
    ULONG last_secs = 0;
    ULONG last_micros = 0;
    const bool chosen = s.run([&](UWORD id, const IntuiMessage& m) {
        switch (id) {
        case kList: {
            const LONG row = m.Code;
            if (row < 0 || row >= static_cast<LONG>(s.names.size()))
                return false;
            // Both clicks must hit the same row; two quick clicks on different rows are two
            // selections.
            const bool twice = row == last_row && DoubleClick(last_secs, last_micros, m.Seconds, m.Micros);
            last_row = row;
            last_secs = m.Seconds;
            last_micros = m.Micros;
            if (s.is_drawer[static_cast<std::size_t>(row)]) {
                const std::string& label = s.names[static_cast<std::size_t>(row)];
                // "Fonts (dir)" has 11 characters, so the first 5 are kept: "Fonts".
                const std::string name = label.substr(0, label.size() - 6);
                // With drawers only, a single click enters the drawer, which also puts it in the
                // drawer field as the choice.
                if (twice || drawers_only) {
                    drawer = join(drawer, name);
                    // The same row now holds another entry, so the next click must not pair with
                    // this one.
                    last_row = -1;
                    reload();
                }
                return false;
            }
            // Files are not listed with drawers only, so the file field exists whenever this is
            // reached.
            GT_SetGadgetAttrs(s.gadgets[kFile], s.window, nullptr,
                              TagItem{GTST_String, reinterpret_cast<IPTR>(s.names[static_cast<std::size_t>(row)].c_str())});
            return twice;
        }
        case kParent:
            drawer = parent_of(drawer);
            reload();
            return false;
        case kDrawer:
            drawer = s.string_of(kDrawer);
            reload();
            return false;
        case kPattern:
            pattern = s.string_of(kPattern);
            reload();
            return false;
        case kFile:
            return m.Code == 0x0D;  // Return in the file field chooses
        default:
            return false;
        }
    });
    if (!chosen)
        return exec::FALSE;
    // Read from the fields rather than the working copies, so that text typed without Return
    // counts too.
    fr.drawer = s.string_of(kDrawer);
    if (!drawers_only)
        fr.file = s.string_of(kFile);
    if (patterns)
        fr.pattern = s.string_of(kPattern);
    // Assigning to the strings may have moved their text, so the public pointers are taken again
    // last.
    fr.fr_Drawer = fr.drawer.data();
    fr.fr_File = fr.file.data();
    fr.fr_Pattern = fr.pattern.data();
    return exec::TRUE;
}

BOOL font_request(FontRequester& fo, const TagItem* call)
{
    std::vector<TagItem> storage;
    const TagItem* tags = merged(storage, fo.tags, call);
    if (const TagItem* t = exec::FindTagItem(ASLFO_InitialName, tags))
        fo.name = t->ti_Data ? reinterpret_cast<const char*>(t->ti_Data) : "";
    if (const TagItem* t = exec::FindTagItem(ASLFO_InitialSize, tags))
        fo.fo_Attr.ta_YSize = static_cast<UWORD>(t->ti_Data);
    Session s;
    if (!s.begin(tags))
        return exec::FALSE;
    // Row n of the list is entry n here, so the vector must keep its order while the window is up.
    const std::vector<diskfont::FontChoice> fonts = diskfont::available_fonts();
    Gadget* g = s.add(LISTVIEW_KIND, s.glist, 8, 4, 244, 4 + 9 * 10, nullptr, kList, {{GTLV_ShowSelected, 0}});
    g = s.add(STRING_KIND, g, 60, 104, 140, 14, "Name", kDrawer,
              {{GTST_String, reinterpret_cast<IPTR>(fo.name.c_str())}, {GTST_MaxChars, 63}});
    g = s.add(INTEGER_KIND, g, 60, 122, 60, 14, "Size", kSize,
              {{GTIN_Number, fo.fo_Attr.ta_YSize}, {GTIN_MaxChars, 3}});
    const std::string ok = text_tag(ASLFO_PositiveText, "Ok", tags);
    const std::string cancel = text_tag(ASLFO_NegativeText, "Cancel", tags);
    g = s.add(BUTTON_KIND, g, 8, 142, 80, 14, ok.c_str(), kOk);
    g = s.add(BUTTON_KIND, g, 172, 142, 80, 14, cancel.c_str(), kCancel);
    if (!g || !s.open(text_tag(ASLFO_TitleText, "Select a font", tags), 260, 160))
        return exec::FALSE;
    std::vector<std::string> labels;
    for (const auto& f : fonts)
        labels.push_back(f.name + " " + std::to_string(f.size));
    s.set_list(labels, std::vector<bool>(labels.size(), false));
    const bool chosen = s.run([&](UWORD id, const IntuiMessage& m) {
        // A click only fills in the two fields; there is no double click here, and Ok or Return
        // finishes.
        if (id == kList && m.Code < fonts.size()) {
            const auto& f = fonts[m.Code];
            GT_SetGadgetAttrs(s.gadgets[kDrawer], s.window, nullptr, TagItem{GTST_String, reinterpret_cast<IPTR>(f.name.c_str())});
            GT_SetGadgetAttrs(s.gadgets[kSize], s.window, nullptr, TagItem{GTIN_Number, f.size});
        }
        return false;
    });
    if (!chosen)
        return exec::FALSE;
    fo.name = s.string_of(kDrawer);
    // Set after the name is stored, since it points into that string.
    fo.fo_Attr.ta_Name = fo.name.c_str();
    // The field allows 3 digits: 999 becomes 255, and 0 becomes 1.
    fo.fo_Attr.ta_YSize = static_cast<UWORD>(std::clamp<LONG>(s.number_of(kSize), 1, 255));
    return exec::TRUE;
}

struct Mode {
    const char* name;
    ULONG width;
    ULONG height;
};
// A mode's place in this table is part of its display ID, so reordering or inserting entries would
// change the IDs already handed out.
constexpr Mode kModes[] = {{"640 x 480", 640, 480},    {"640 x 512", 640, 512},    {"800 x 600", 800, 600},
                           {"1024 x 768", 1024, 768}, {"1280 x 1024", 1280, 1024}, {"1920 x 1080", 1920, 1080}};
constexpr ULONG kModeBase = 0x50000000;  // our display IDs: the base plus the mode's index

BOOL screen_mode_request(ScreenModeRequester& sm, const TagItem* call)
{
    std::vector<TagItem> storage;
    const TagItem* tags = merged(storage, sm.tags, call);
    // The present values serve as the defaults, so a tag that is missing leaves the last result in
    // place.
    sm.sm_DisplayID = static_cast<ULONG>(exec::GetTagData(ASLSM_InitialDisplayID, sm.sm_DisplayID, tags));
    sm.sm_DisplayWidth = static_cast<ULONG>(exec::GetTagData(ASLSM_InitialDisplayWidth, sm.sm_DisplayWidth, tags));
    sm.sm_DisplayHeight = static_cast<ULONG>(exec::GetTagData(ASLSM_InitialDisplayHeight, sm.sm_DisplayHeight, tags));
    sm.sm_DisplayDepth = static_cast<UWORD>(exec::GetTagData(ASLSM_InitialDisplayDepth, sm.sm_DisplayDepth, tags));
    sm.sm_AutoScroll = static_cast<BOOL>(exec::GetTagData(ASLSM_InitialAutoScroll, sm.sm_AutoScroll, tags));
    const ULONG min_width = static_cast<ULONG>(exec::GetTagData(ASLSM_MinWidth, 0, tags));
    const ULONG min_height = static_cast<ULONG>(exec::GetTagData(ASLSM_MinHeight, 0, tags));
    const ULONG min_depth = static_cast<ULONG>(exec::GetTagData(ASLSM_MinDepth, 0, tags));
    // Runs parallel to kDepthValues; the null ends the labels for the cycle gadget.
    static const CONST_STRPTR kDepths[] = {"15", "16", "24", "32", nullptr};
    static const UWORD kDepthValues[] = {15, 16, 24, 32};
    // A depth not in the table, such as 8, shows as entry 3, which is 32.
    LONG depth_index = 3;
    for (LONG i = 0; i < 4; ++i)
        if (kDepthValues[i] == sm.sm_DisplayDepth)
            depth_index = i;
    Session s;
    if (!s.begin(tags))
        return exec::FALSE;
    Gadget* g = s.add(LISTVIEW_KIND, s.glist, 8, 4, 244, 4 + 9 * 7, nullptr, kList, {{GTLV_ShowSelected, 0}});
    WORD y = 74;
    // Each of these fields appears only on request; one that is left out keeps its value in the
    // requester unchanged.
    if (exec::GetTagData(ASLSM_DoWidth, 0, tags)) {
        g = s.add(INTEGER_KIND, g, 90, y, 70, 14, "Width", kWidth, {{GTIN_Number, sm.sm_DisplayWidth}, {GTIN_MaxChars, 5}});
        y = static_cast<WORD>(y + 18);
    }
    if (exec::GetTagData(ASLSM_DoHeight, 0, tags)) {
        g = s.add(INTEGER_KIND, g, 90, y, 70, 14, "Height", kHeight, {{GTIN_Number, sm.sm_DisplayHeight}, {GTIN_MaxChars, 5}});
        y = static_cast<WORD>(y + 18);
    }
    if (exec::GetTagData(ASLSM_DoDepth, 0, tags)) {
        g = s.add(CYCLE_KIND, g, 90, y, 70, 14, "Depth", kDepth,
                  {{GTCY_Labels, reinterpret_cast<IPTR>(kDepths)}, {GTCY_Active, static_cast<IPTR>(depth_index)}});
        y = static_cast<WORD>(y + 18);
    }
    if (exec::GetTagData(ASLSM_DoAutoScroll, 0, tags)) {
        g = s.add(CHECKBOX_KIND, g, 90, y, 26, 11, "AutoScroll", kAutoScroll, {{GTCB_Checked, sm.sm_AutoScroll ? 1u : 0u}});
        y = static_cast<WORD>(y + 16);
    }
    const std::string ok = text_tag(ASLSM_PositiveText, "Ok", tags);
    const std::string cancel = text_tag(ASLSM_NegativeText, "Cancel", tags);
    g = s.add(BUTTON_KIND, g, 8, y, 80, 14, ok.c_str(), kOk);
    g = s.add(BUTTON_KIND, g, 172, y, 80, 14, cancel.c_str(), kCancel);
    if (!g || !s.open(text_tag(ASLSM_TitleText, "Select a screen mode", tags), 260, y + 18))
        return exec::FALSE;
    std::vector<std::string> labels;
    // The minimum sizes can drop modes, so a row number is not a table index. With a minimum width
    // of 800 the first two go, and row 0 stands for kModeBase + 2.
    std::vector<ULONG> ids;
    for (std::size_t i = 0; i < std::size(kModes); ++i)
        if (kModes[i].width >= min_width && kModes[i].height >= min_height) {
            labels.emplace_back(kModes[i].name);
            ids.push_back(kModeBase + static_cast<ULONG>(i));
        }
    s.set_list(labels, std::vector<bool>(labels.size(), false));
    // Stays as it was when the user clicks no row.
    ULONG chosen_id = sm.sm_DisplayID;
    const bool chosen = s.run([&](UWORD id, const IntuiMessage& m) {
        if (id == kList && m.Code < ids.size()) {
            chosen_id = ids[m.Code];
            // Every ID in ids was made as the base plus an index, so the subtraction gives back a
            // valid index.
            const Mode& mode = kModes[chosen_id - kModeBase];
            if (s.gadgets[kWidth])
                GT_SetGadgetAttrs(s.gadgets[kWidth], s.window, nullptr, TagItem{GTIN_Number, mode.width});
            if (s.gadgets[kHeight])
                GT_SetGadgetAttrs(s.gadgets[kHeight], s.window, nullptr, TagItem{GTIN_Number, mode.height});
        } else if (id == kDepth) {
            // The cycle gadget reports its new entry number in Code; it is kept here until the
            // user chooses.
            depth_index = m.Code;
        }
        return false;
    });
    if (!chosen)
        return exec::FALSE;
    sm.sm_DisplayID = chosen_id;
    // A width typed below the minimum is raised to it; height is treated alike.
    if (s.gadgets[kWidth])
        sm.sm_DisplayWidth = static_cast<ULONG>(std::max<LONG>(s.number_of(kWidth), static_cast<LONG>(min_width)));
    if (s.gadgets[kHeight])
        sm.sm_DisplayHeight = static_cast<ULONG>(std::max<LONG>(s.number_of(kHeight), static_cast<LONG>(min_height)));
    // The entry becomes a depth first and is then raised to the minimum: entry 1 is 16, and with a
    // minimum of 24 the result is 24.
    if (s.gadgets[kDepth])
        sm.sm_DisplayDepth = std::max<UWORD>(kDepthValues[std::clamp<LONG>(depth_index, 0, 3)], static_cast<UWORD>(min_depth));
    if (Gadget* auto_scroll = s.gadgets[kAutoScroll]) {
        IPTR on = 0;
        GT_GetGadgetAttrs(auto_scroll, s.window, nullptr, TagItem{GTCB_Checked, reinterpret_cast<IPTR>(&on)});
        sm.sm_AutoScroll = on ? 1 : 0;
    }
    return exec::TRUE;
}

}  // namespace

// The address returned is both the requester the caller reads and the key under which it is found
// again.
APTR AllocAslRequest(ULONG type, const TagItem* tags)
{
    Allocated a;
    APTR address = nullptr;
    switch (type) {
    case ASL_FileRequest:
        a.kind = Kind::File;
        // On the heap, so the address and the pointers set below stay good when the record moves
        // into the map.
        a.file = std::make_unique<FileRequester>();
        a.file->tags = copy_tags(tags);
        a.file->fr_File = a.file->file.data();
        a.file->fr_Drawer = a.file->drawer.data();
        a.file->fr_Pattern = a.file->pattern.data();
        address = a.file.get();
        break;
    case ASL_FontRequest:
        a.kind = Kind::Font;
        a.font = std::make_unique<FontRequester>();
        a.font->tags = copy_tags(tags);
        a.font->name = "topaz.font";
        // Points at the name stored in the same object, so it is set after the name.
        a.font->fo_Attr = {a.font->name.c_str(), 8, 0, 0};
        address = a.font.get();
        break;
    case ASL_ScreenModeRequest:
        a.kind = Kind::ScreenMode;
        a.mode = std::make_unique<ScreenModeRequester>();
        a.mode->tags = copy_tags(tags);
        address = a.mode.get();
        break;
    default:
        return nullptr;
    }
    Registry& r = registry();
    std::lock_guard guard(r.lock);
    r.requesters.emplace(address, std::move(a));
    return address;
}

// An address not in the map is ignored. A requester must not be freed while AslRequest runs on it,
// as that call uses the object without the lock.
void FreeAslRequest(APTR requester)
{
    Registry& r = registry();
    std::lock_guard guard(r.lock);
    r.requesters.erase(requester);
}

BOOL AslRequest(APTR requester, const TagItem* tags)
{
    Kind kind;
    {
        Registry& r = registry();
        std::lock_guard guard(r.lock);
        auto it = r.requesters.find(requester);
        // The address is only compared, never followed, until it is known to be one we handed out.
        if (it == r.requesters.end())
            return exec::FALSE;
        kind = it->second.kind;
    }
    // The lock is released by now; held any longer, it would block every other task's requester
    // calls until the user answered.
    switch (kind) {
    case Kind::File: return file_request(*static_cast<FileRequester*>(requester), tags);
    case Kind::Font: return font_request(*static_cast<FontRequester*>(requester), tags);
    case Kind::ScreenMode: return screen_mode_request(*static_cast<ScreenModeRequester*>(requester), tags);
    }
    return exec::FALSE;
}

// Takes effect at the next listing. No lock guards the function, so it belongs in set-up, before a
// file requester is running.
void set_drawer_lister(DrawerLister l) { lister() = std::move(l); }

Window* wait_for_requester(int timeout_ms)
{
    Open& o = open_requesters();
    std::unique_lock guard(o.lock);
    // The condition is tested before sleeping, so a window already up is returned at once. With
    // several up, the latest is returned.
    o.changed.wait_for(guard, std::chrono::milliseconds(timeout_ms), [&] { return !o.windows.empty(); });
    return o.windows.empty() ? nullptr : o.windows.back();
}

}  // namespace asl
