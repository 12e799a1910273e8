// The program's requester window, modal and modeless, and the plain system
// requester of start-up and fatal errors.
#include "gui/requester.h"

#include <algorithm>
#include <cstdio>
#include <memory>

#include "core/timer_request.h"
#include "gui/drawing.h"
#include "gui/screen.h"
#include "platform/display/display.h"
#include "platform/exec/tasks.h"
#include "platform/gadtools/gadtools.h"

namespace gui {

using intuition::IntuiMessage;
using intuition::Screen;
using intuition::Window;

namespace {

// The two rows are the same alternating bits shifted by one pixel, so stacked they make a
// checkerboard. SetAfPt takes the row count as a power of two, hence the 1 passed with this
// pattern.
constexpr UWORD kDitherPattern[2] = {0xAAAA, 0x5555};
constexpr UBYTE kKeyReturn = 13;
constexpr UBYTE kKeyEscape = 27;

// While set, requesters count as answerable even with no display seen, and the hook gets each
// state once its window stands.
RequesterObserver observer = nullptr;

const char* const kNobodyAnswers = "nobody can answer";
const char* const kQuitting = "the program quits";

UBYTE upper(UBYTE c) { return c >= 'a' && c <= 'z' ? static_cast<UBYTE>(c - 'a' + 'A') : c; }

// Splits at sep (or after 70 characters) into at most max pieces; a
// separator that ended a piece is skipped, a long run continues.
template <std::size_t N>
std::size_t split(const char* text, char sep, std::array<std::string, N>& out)
{
    // measure can split the same state twice, so pieces left from an earlier pass must go before
    // new ones are written.
    for (std::string& piece : out)
        piece.clear();
    if (!text || !*text)
        return 0;
    std::size_t count = 0;
    const char* p = text;
    // Text beyond the last free piece is dropped. "a\n\nb" gives "a", "" and "b", because the
    // second separator ends an empty piece; a trailing separator adds none. A run of 100
    // characters gives pieces of 70 and 30, and a separator right after the 70th is swallowed with
    // it.
    while (*p && count < N) {
        std::size_t n = 0;
        while (p[n] && p[n] != sep && n < kRequesterLineChars)
            ++n;
        out[count++].assign(p, n);
        p += n;
        if (*p == sep)
            ++p;
    }
    return count;
}

// Fills in every size the layout needs from state->font, so it must run again whenever that font
// changes. The sizes are those of the window's inside, not its outer frame.
void measure(RequesterState* state, graphics::RastPort* rp)
{
    graphics::SetFont(rp, state->font);
    state->lineCount = static_cast<UWORD>(split_requester_text(state->text, state->lines));
    state->widestLine = 0;
    for (std::size_t i = 0; i < state->lineCount; ++i) {
        const std::string& line = state->lines[i];
        state->lineWidths[i] =
            static_cast<UWORD>(graphics::TextLength(rp, line.c_str(), static_cast<ULONG>(line.size())));
        state->widestLine = std::max(state->widestLine, state->lineWidths[i]);
    }
    state->buttonCount = static_cast<UWORD>(split_requester_buttons(state->buttons, state->labels));
    UWORD widestLabel = 0;
    for (std::size_t i = 0; i < state->buttonCount; ++i) {
        const std::string& label = state->labels[i];
        // The '_' is not drawn.
        std::string shown;
        for (char c : label)
            if (c != '_')
                shown += c;
        widestLabel = std::max<UWORD>(
            widestLabel, static_cast<UWORD>(graphics::TextLength(rp, shown.c_str(), static_cast<ULONG>(shown.size()))));
        // A key of 0 is skipped when typed keys are compared with the buttons' keys.
        state->keys[i] = GetShortcutKey(label.c_str());
    }
    const LONG fontHeight = state->font->tf_YSize;
    const LONG titleHeight = state->titleFont ? state->titleFont->tf_YSize : fontHeight;
    state->buttonWidth = static_cast<UWORD>(widestLabel + 8);
    // Of the 55 spare pixels 24 lie outside the panel. A widest line of 200 gives a width of 255
    // and a panel of 231, which leaves about 15 pixels on each side of that line.
    state->width = state->widestLine + 55;
    state->rowWidth = 0;
    if (state->buttonCount) {
        // Each button takes its label plus 24: 8 inside the button, 8 for the frame around it and
        // 8 to part it from its neighbours. Two buttons with a widest label of 48 need 2 * 72 =
        // 144 plus the screen's borders.
        state->rowWidth = state->buttonCount * (widestLabel + 24) + state->screen->WBorLeft + state->screen->WBorRight;
        state->width = std::max(state->width, state->rowWidth);
        // With two lines and 8-pixel fonts this is 3 * 8 + 8 + 40 = 72. The panel then covers rows
        // 8 to 39, the button starts at row 50 and its frame ends at row 68.
        state->height = (state->lineCount + 1) * fontHeight + titleHeight + 40;
    } else {
        state->height = state->lineCount * fontHeight + titleHeight + 18;
    }
}

// Undoes what BuildRequesterWindow acquired, in reverse: the gadgets were made with the visual
// info, and the visual info belongs to the screen, which must not go away before it is freed.
// Clearing each pointer keeps a later call from freeing it again.
void release_setup(RequesterState* state)
{
    gadtools::FreeGadgets(state->gadgets);
    state->gadgets = nullptr;
    gadtools::FreeVisualInfo(state->visualInfo);
    state->visualInfo = nullptr;
    unlock_program_screen(state->lockedScreen);
    state->lockedScreen = nullptr;
}

// The parent may have been closed by a handler of a nested busy pass.
bool window_is_open(Screen* screen, Window* window)
{
    if (!screen || !window)
        return false;
    // Only the pointer is compared; window itself is not read, since it may already be freed.
    for (Window* w = screen->FirstWindow; w; w = w->NextWindow)
        if (w == window)
            return true;
    return false;
}

// Paints the inside of the window and records the panel's place in state->panel. create_buttons
// puts its row under that panel and clears parts of this background, so it has to run afterwards.
void draw_requester(RequesterState* state)
{
    Window* window = state->window;
    graphics::RastPort* rp = window->RPort;
    graphics::SetFont(rp, state->font);
    const LONG il = window->BorderLeft;
    const LONG it = window->BorderTop;
    const LONG iw = window->Width - window->BorderLeft - window->BorderRight;
    const LONG ih = window->Height - window->BorderTop - window->BorderBottom;
    const LONG fontHeight = state->font->tf_YSize;

    // JAM2 draws the pattern's clear bits in the background pen as well, so the fill leaves
    // nothing of the old contents; the text further down uses JAM1 to keep the panel behind it.
    graphics::SetDrMd(rp, graphics::JAM2);
    graphics::SetAPen(rp, GuiPens.highlightText);
    graphics::SetBPen(rp, GuiPens.background);
    graphics::SetAfPt(rp, kDitherPattern, 1);
    graphics::RectFill(rp, il, it, il + iw - 1, it + ih - 1);
    // The pattern stays in the RastPort until removed, and the plain fills of the panel and the
    // button frames would come out dithered.
    graphics::SetAfPt(rp, nullptr, 0);

    const LONG panelLeft = il + 12;
    const LONG panelTop = it + 8;
    const LONG panelWidth = iw - 24;
    const LONG panelHeight = state->lineCount * fontHeight + 16;
    state->panel = {static_cast<WORD>(panelLeft), static_cast<WORD>(panelTop),
                    static_cast<WORD>(panelLeft + panelWidth - 1), static_cast<WORD>(panelTop + panelHeight - 1)};
    graphics::SetAPen(rp, GuiPens.background);
    graphics::RectFill(rp, panelLeft, panelTop, panelLeft + panelWidth - 1, panelTop + panelHeight - 1);
    DrawBevelBox(rp, panelLeft, panelTop, panelWidth, panelHeight, exec::FALSE);

    graphics::SetDrMd(rp, graphics::JAM1);
    graphics::SetAPen(rp, GuiPens.text);
    // Text is placed by its baseline, not its top. The 8 is the upper half of the 16 pixels the
    // panel has beyond its lines.
    LONG baseline = panelTop + state->font->tf_Baseline + 8;
    for (std::size_t i = 0; i < state->lineCount; ++i, baseline += fontHeight) {
        const std::string& line = state->lines[i];
        graphics::Move(rp, panelLeft + panelWidth / 2 - state->lineWidths[i] / 2, baseline);
        graphics::Text(rp, line.c_str(), static_cast<ULONG>(line.size()));
    }
}

// The button row under the panel; false when a gadget cannot be made.
bool create_buttons(RequesterState* state)
{
    const UWORD n = state->buttonCount;
    if (!n)
        return true;
    Window* window = state->window;
    graphics::RastPort* rp = window->RPort;
    const LONG il = window->BorderLeft;
    const LONG iw = window->Width - window->BorderLeft - window->BorderRight;
    // Shares the width left over by rowWidth among the buttons, rounded to nearest. With two
    // buttons, iw 300 and rowWidth 152 it is (148 + 1) / 2 + 16 = 90; a row that just fits keeps a
    // gap of 16, of which the two frames take 8.
    const LONG gap = (iw - state->rowWidth + n / 2) / n + 16;
    const LONG height = state->font->tf_YSize + 8;
    const LONG width = state->buttonWidth;
    const LONG y = state->panel.MaxY + 1 + 10;
    LONG x = il + iw / 2 - (n * width + (n - 1) * gap) / 2;

    // The list hangs on state->gadgets from here on, so after a failure further down
    // CloseRequesterWindow still finds and frees the gadgets made so far.
    intuition::Gadget* previous = gadtools::CreateContext(&state->gadgets);
    if (!previous)
        return false;
    for (UWORD i = 0; i < n; ++i, x += width + gap) {
        // Clears the dither under the button and its frame: 4 pixels at each side, 3 above and 3
        // below.
        graphics::SetAPen(rp, GuiPens.background);
        graphics::RectFill(rp, x - 4, y - 3, x + width + 3, y + height + 2);
        DrawBevelBox(rp, x - 4, y - 3, width + 8, height + 6, i == 0 ? exec::TRUE : exec::FALSE);
        gadtools::NewGadget ng;
        ng.ng_LeftEdge = static_cast<WORD>(x);
        ng.ng_TopEdge = static_cast<WORD>(y);
        ng.ng_Width = static_cast<WORD>(width);
        ng.ng_Height = static_cast<WORD>(height);
        // A pointer into the state's own label, '_' included; GT_Underscore makes GadTools
        // underline the next character instead of drawing the mark. The labels must stay unchanged
        // while the gadget exists.
        ng.ng_GadgetText = state->labels[i].c_str();
        ng.ng_TextAttr = &state->textAttr;
        // Answers count from 1 at the left, and the rightmost is 0: three buttons give 1, 2, 0. A
        // lone button gives 0.
        ng.ng_GadgetID = static_cast<UWORD>((i + 1) % n);
        ng.ng_Flags = gadtools::PLACETEXT_IN | (i == 0 ? gadtools::NG_HIGHLABEL : 0);
        ng.ng_VisualInfo = state->visualInfo;
        previous = gadtools::CreateGadget(gadtools::BUTTON_KIND, previous, &ng,
                                          exec::TagItem{gadtools::GT_Underscore, '_'});
        if (!previous)
            return false;
    }
    return true;
}

bool display_seen()
{
    const display::DisplayBackend* backend = display::display_backend();
    return backend && backend->seen;
}

// Forwarding to a control client comes with the control port; until then
// only a person at the display, or a test in its place, answers.
bool someone_answers() { return display_seen() || observer; }

// The rightmost button's label without its '_': the Cancel answer.
std::string cancel_label(const char* buttons)
{
    std::array<std::string, kRequesterMaxButtons> labels;
    const std::size_t count = split_requester_buttons(buttons, labels);
    std::string label;
    if (count)
        for (char c : labels[count - 1])
            if (c != '_')
                label += c;
    return label;
}

void tell(const char* title, const char* text)
{
    std::fprintf(stderr, "%s: %s\n", title ? title : "", text ? text : "");
}

void say_cancel_taken(const char* title, const char* buttons, const char* why)
{
    std::fprintf(stderr, "%s: %s; answered \"%s\"\n", title ? title : "", why, cancel_label(buttons).c_str());
}

// The one rule for every requester: told on stderr when no person sees it,
// answered with Cancel when nobody can answer it or a break has come.
bool take_cancel_unasked(const char* title, const char* text, const char* buttons, bool answerable)
{
    if (!display_seen())
        tell(title, text);
    // Tested before answerable, so once a break has come no new requester opens even with a person
    // at the display.
    if (check_break()) {
        say_cancel_taken(title, buttons, kQuitting);
        return true;
    }
    if (answerable)
        return false;
    say_cancel_taken(title, buttons, kNobodyAnswers);
    return true;
}

// A break while the requester waits: its Cancel answer, said on stderr.
bool broken_off(RequesterState* state)
{
    if (!check_break())
        return false;
    say_cancel_taken(state->title, state->buttons, kQuitting);
    // 0 is the rightmost button's number, so callers handle a break as they would a click on
    // Cancel.
    state->result = 0;
    state->done = 1;
    return true;
}

}  // namespace

bool answer_unasked(const char* title, const char* text, const char* buttons)
{
    return take_cancel_unasked(title, text, buttons, someone_answers());
}

// Makes the same test as answer_unasked but prints nothing and takes no answer.
bool requester_answerable() { return someone_answers() && !check_break(); }

std::size_t split_requester_text(const char* text, std::array<std::string, kRequesterMaxLines>& lines)
{
    return split(text, '\n', lines);
}

std::size_t split_requester_buttons(const char* buttons, std::array<std::string, kRequesterMaxButtons>& labels)
{
    return split(buttons, '|', labels);
}

void set_requester_observer(RequesterObserver o) { observer = o; }

// Turns the caller's fields into an open, drawn window and returns 1. On failure it returns
// kRequesterNotShown with everything acquired so far released. title, text and buttons are kept as
// pointers, and title and buttons are read again when a break ends the wait, so the strings must
// outlast the requester.
LONG BuildRequesterWindow(RequesterState* state)
{
    state->done = 0;
    state->idle = 1;
    Window* parent = state->parent ? state->parent : MainWindow;
    graphics::RastPort measuring;
    if (parent) {
        // A copy, so that setting fonts while measuring leaves the parent's own RastPort as it
        // was.
        measuring = *parent->RPort;
        state->screen = parent->WScreen;
    } else {
        const char* name = state->screenName ? state->screenName : (ScreenName[0] ? ScreenName : kDefaultScreenName);
        // With no window to stand over, the lock keeps the public screen open while the requester
        // is being set up.
        state->lockedScreen = intuition::LockPubScreen(name);
        if (!state->lockedScreen)
            return kRequesterNotShown;
        state->screen = state->lockedScreen;
        measuring = state->screen->RastPort;
        if (!measuring.Font)
            measuring.Font = state->screen->font;
    }
    state->parent = parent;
    Screen* screen = state->screen;

    if (intuition::DrawInfo* drawInfo = intuition::GetScreenDrawInfo(screen)) {
        copy_gui_pens(drawInfo);
        intuition::FreeScreenDrawInfo(screen, drawInfo);
    }
    state->visualInfo = gadtools::GetVisualInfo(screen);
    if (!state->visualInfo) {
        release_setup(state);
        return kRequesterNotShown;
    }

    state->titleFont = measuring.Font ? measuring.Font : screen->font;
    state->font = UiFont ? UiFont : state->titleFont;
    if (!state->font) {
        release_setup(state);
        return kRequesterNotShown;
    }
    measure(state, &measuring);
    // A requester too large for the screen is measured once more in the smaller fixed font. If it
    // still does not fit, it is opened as it is and WA_AutoAdjust has to fit it in.
    if ((state->width > screen->Width || state->height > screen->Height) && Topaz8Font &&
        state->font != Topaz8Font) {
        state->font = Topaz8Font;
        measure(state, &measuring);
    }
    state->textAttr = {state->font->name.c_str(), state->font->tf_YSize, state->font->tf_Style, state->font->tf_Flags};

    if (state->parent) {
        // Centred over the parent but never left of or above the screen's origin. A parent at 100
        // with width 400 puts a requester of width 300 at 100 + 200 - 150 = 150.
        state->left = std::max<LONG>(0, parent->LeftEdge + parent->Width / 2 - state->width / 2);
        state->top = std::max<LONG>(0, parent->TopEdge + parent->Height / 2 - state->height / 2);
    } else {
        const graphics::Rectangle clip = display_clip(screen);
        // The clip is in display coordinates and the window's position in screen coordinates, so
        // the screen's own offset is taken off.
        state->left = clip.MaxX / 2 - screen->LeftEdge - state->width / 2;
        state->top = clip.MaxY / 2 - screen->TopEdge - state->height / 2;
    }

    intuition::ScreenToFront(screen);
    using exec::IPTR;
    using exec::TagItem;
    using namespace intuition;
    // The inner sizes leave borders and title bar to Intuition. WA_RMBTrap keeps the right mouse
    // button from opening menus here, and button clicks and plain keys are the only answers asked
    // for.
    state->window = OpenWindowTags(
        nullptr, TagItem{WA_CustomScreen, reinterpret_cast<IPTR>(screen)},
        TagItem{WA_Left, static_cast<IPTR>(state->left)}, TagItem{WA_Top, static_cast<IPTR>(state->top)},
        TagItem{WA_InnerWidth, static_cast<IPTR>(state->width)},
        TagItem{WA_InnerHeight, static_cast<IPTR>(state->height)},
        TagItem{WA_Title, reinterpret_cast<IPTR>(state->title)},
        TagItem{WA_ScreenTitle, reinterpret_cast<IPTR>(state->title)},
        TagItem{WA_IDCMP, IDCMP_REFRESHWINDOW | IDCMP_GADGETUP | IDCMP_VANILLAKEY}, TagItem{WA_DragBar, 1},
        TagItem{WA_DepthGadget, 1}, TagItem{WA_Activate, 1}, TagItem{WA_RMBTrap, 1}, TagItem{WA_SmartRefresh, 1},
        TagItem{WA_AutoAdjust, 1});
    if (!state->window) {
        release_setup(state);
        return kRequesterNotShown;
    }
    // An open window keeps its screen from closing, so the lock is no longer needed.
    unlock_program_screen(state->lockedScreen);
    state->lockedScreen = nullptr;
    if (state->parent) {
        intuition::InitRequester(&state->blocker);
        // The result is kept because only a request that was really set up may be ended on
        // closing.
        state->parentBlocked = intuition::Request(&state->blocker, state->parent);
    }

    draw_requester(state);
    if (!create_buttons(state)) {
        CloseRequesterWindow(state);
        return kRequesterNotShown;
    }
    if (state->gadgets) {
        intuition::AddGList(state->window, state->gadgets, 0xFFFF, -1, nullptr);
        intuition::RefreshGList(state->gadgets, state->window, nullptr, -1);
    }
    // GadTools requires this once its gadgets have been added to an open window and drawn.
    gadtools::GT_RefreshWindow(state->window, nullptr);
    state->signalMask = exec::port_signal(state->window->UserPort);
    return 1;
}

// Handles at most one message of the requester's window and returns whether an answer stands. idle
// stays 1 only when the pass found nothing to do, and callers sleep only then; sleeping earlier
// could leave queued messages unserved. state->window must be open.
WORD HandleRequesterInput(RequesterState* state, WORD wait)
{
    state->done = 0;
    state->idle = 1;
    state->signalMask = exec::port_signal(state->window->UserPort);
    if (IntuiMessage* message = gadtools::GT_GetIMsg(state->window->UserPort)) {
        state->idle = 0;
        // Once replied to, the message belongs to the system again and may be reused, so what is
        // needed is copied first.
        const IntuiMessage copy = *message;
        gadtools::GT_ReplyIMsg(message);
        switch (copy.Class) {
        case intuition::IDCMP_REFRESHWINDOW:
            gadtools::GT_BeginRefresh(state->window);
            gadtools::GT_EndRefresh(state->window, exec::TRUE);
            break;
        case intuition::IDCMP_GADGETUP:
            state->result = static_cast<const intuition::Gadget*>(copy.IAddress)->GadgetID;
            state->done = 1;
            break;
        case intuition::IDCMP_VANILLAKEY: {
            // Folding to upper case lets "c" and "C" pick the same button.
            const UBYTE key = upper(static_cast<UBYTE>(copy.Code));
            state->lastKey = key;
            if (key == kKeyReturn) {
                // In a row of two or more this is the number of the leftmost button, the
                // highlighted one.
                state->result = 1;
                state->done = 1;
            } else if (key == kKeyEscape) {
                state->result = 0;
                state->done = 1;
            } else {
                for (UWORD i = 0; i < state->buttonCount; ++i)
                    if (state->keys[i] && state->keys[i] == key) {
                        // The same numbering as the gadget ids, so a key and a click on one button
                        // give equal results.
                        state->result = (i + 1) % state->buttonCount;
                        state->done = 1;
                        break;
                    }
            }
            break;
        }
        default:
            break;
        }
    }
    // With wait set, the program's other windows get their turn while this one is unanswered. A
    // zero return means this was no idle pass; an abort raised there ends the requester as
    // withdrawn, not as cancelled.
    if (!state->done && wait) {
        WORD abort = 0;
        if (!DispatchMessagesBusy(&state->signalMask, &abort))
            state->idle = 0;
        if (abort) {
            state->result = kRequesterWithdrawn;
            state->done = 1;
        }
    }
    return state->done;
}

// Also serves a state whose window never opened, as OpenRequester returns when the answer was
// taken unasked; then no window or gadget is touched.
void CloseRequesterWindow(RequesterState* state)
{
    {
        // One step for the input: a key comes either to the requester or to
        // the parent, active again and no longer blocked.
        display::DisplayLock lock(display::display_mutex());
        if (state->window) {
            // The gadgets leave the window before it closes and are freed only afterwards, in
            // release_setup, so the window never holds freed gadgets.
            if (state->gadgets)
                intuition::RemoveGList(state->window, state->gadgets, -1);
            intuition::CloseWindow(state->window);
            state->window = nullptr;
        }
        if (state->parentBlocked && window_is_open(state->screen, state->parent))
            intuition::EndRequest(&state->blocker, state->parent);
        state->parentBlocked = 0;
    }
    release_setup(state);
    // Comes after release_setup because the gadgets were given pointers to these labels.
    for (std::string& line : state->lines)
        line.clear();
    for (std::string& label : state->labels)
        label.clear();
}

// Shows the requester and waits for its answer: 0 for the rightmost button, 1 and up from the left
// for the others, kRequesterWithdrawn after an abort, kRequesterNotShown when no window could be
// made.
LONG ShowRequester(ULONG kind, Window* parent, const char* title, const char* text, const char* buttons)
{
    // Forwarding to a control client comes with the control port; until a
    // client can connect, every requester is shown here.
    static_cast<void>(kind);
    if (answer_unasked(title, text, buttons))
        return 0;
    RequesterState state;
    state.parent = parent;
    state.title = title;
    state.text = text;
    state.buttons = buttons;
    if (BuildRequesterWindow(&state) != 1)
        return kRequesterNotShown;
    if (observer)
        observer(&state);
    // Input is handled before the break is tested, so an answer already given in the same pass
    // wins over the break.
    while (!HandleRequesterInput(&state, 1) && !broken_off(&state)) {
        if (state.idle) {
            run_progress_updaters();
            // Reached only after an idle pass; the mask covers the requester's own port and what
            // DispatchMessagesBusy was given to work on.
            wait_or_break(state.signalMask);
        }
    }
    CloseRequesterWindow(&state);
    return state.result;
}

// The modeless form: the caller owns the state returned, asks it through PollRequester and must
// end it with CloseRequester. Null means that the window could not be made.
RequesterState* OpenRequester(Window* parent, const char* title, const char* text, const char* buttons)
{
    auto state = std::make_unique<RequesterState>();
    state->parent = parent;
    state->title = title;
    state->text = text;
    state->buttons = buttons;
    if (answer_unasked(title, text, buttons)) {
        // No window exists in this case; done makes the first PollRequester return at once.
        state->done = 1;
        state->idle = 0;
        return state.release();
    }
    if (BuildRequesterWindow(state.get()) != 1)
        return nullptr;
    state->done = 0;
    state->idle = 1;
    if (observer)
        observer(state.get());
    return state.release();
}

LONG PollRequester(RequesterState* state, WORD wait, WORD* idle, ULONG* signalMask, WORD* done)
{
    // done must be tested first, since a state answered unasked has no window for
    // HandleRequesterInput to read. signalMask is left untouched on this path, so the caller must
    // look at done before waiting on it.
    if (state->done || broken_off(state)) {
        *done = 1;
        *idle = 0;
        return state->result;
    }
    // Works through the queued messages until an answer comes or a pass finds nothing, so that the
    // caller can then sleep on signalMask.
    while (!HandleRequesterInput(state, wait) && !state->idle) {
    }
    *idle = state->idle;
    *signalMask = state->signalMask;
    *done = state->done;
    return state->result;
}

void CloseRequester(RequesterState* state)
{
    if (!state)
        return;
    std::unique_ptr<RequesterState> owned(state);
    CloseRequesterWindow(owned.get());
}

// Waits at most seconds for an answer; 0 or less means no limit. Running out gives
// kRequesterWithdrawn. *idcmp is written only when the requester itself was answered, by click or
// key, and not after a timeout, a break or a failed opening.
LONG SystemRequestTimeout(Window* window, const char* title, const char* text, const char* buttons, ULONG* idcmp,
                          LONG seconds, exec::APTR /*args*/)
{
    ULONG localIdcmp = 0;
    ULONG* idcmpOut = idcmp ? idcmp : &localIdcmp;
    // Only a person answers this one: headless, tests too read it on stderr.
    if (take_cancel_unasked(title, text, buttons, display_seen()))
        return 0;
    RequesterState state;
    state.parent = window;
    state.title = title;
    state.text = text;
    state.buttons = buttons;
    // Used only when there is neither a window given nor a main window.
    state.screenName = kDefaultScreenName;
    // Before the display opens there is no UiFont: the screen's font serves.
    if (BuildRequesterWindow(&state) != 1) {
        tell(title, text);
        say_cancel_taken(title, buttons, kNobodyAnswers);
        return 0;
    }
    exec::MsgPortPtr timerPort;
    devices::timerequest* timer = nullptr;
    // If the port or the timer cannot be had, the requester still shows and simply waits without a
    // limit.
    if (seconds > 0) {
        timerPort.reset(exec::CreateMsgPort());
        if (timerPort)
            timer = core::StartTimerRequest(core::VBlankTimerTemplate, static_cast<ULONG>(seconds), 0, timerPort.get());
    }
    LONG result = 0;
    for (;;) {
        // Passing 0 leaves the other windows' messages alone while this requester waits.
        if (HandleRequesterInput(&state, 0)) {
            result = state.result;
            *idcmpOut = intuition::IDCMP_GADGETUP;
            break;
        }
        if (timer && exec::GetMsg(timerPort.get())) {
            // The message is the timer request coming back, so it has finished and can be freed
            // directly. Clearing timer keeps the code after the loop from stopping it again.
            core::FreeTimerRequest(timer);
            timer = nullptr;
            result = kRequesterWithdrawn;
            break;
        }
        if (broken_off(&state)) {
            result = state.result;
            break;
        }
        if (state.idle)
            wait_or_break(state.signalMask | (timerPort ? exec::port_signal(timerPort.get()) : 0));
    }
    // A request still running has to be stopped before timerPort, its reply port, is destroyed at
    // the end of the function.
    if (timer)
        core::StopTimerRequest(timer);
    CloseRequesterWindow(&state);
    return result;
}

}  // namespace gui
