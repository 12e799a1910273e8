// The program's own requester: a title, up to 40 centred lines in a recessed
// panel and up to 20 buttons. ShowRequester is modal: while the user decides,
// busy passes keep the windows painted and the notifications flowing. The
// same window can stay up modelessly for a note (OpenRequester). Before the
// display exists, and for fatal errors, the plain system requester serves.
//   Results: the leftmost button 1, the next 2, ..., the rightmost 0; Return
//   1, Esc 0; -1 the requester could not be shown; -2 it was withdrawn
//   because the running operation ended. Callers treat any value outside
//   their buttons as Cancel.
//   Who answers: a requester that no person sees (headless) is also told on
//   stderr. One that nobody can answer (no person at the display and no test
//   observing in its place), and every one once a break has come, takes its
//   Cancel answer, the rightmost button (0, as Esc), after saying so there.
#pragma once

#include <array>
#include <string>

#include "gui/main_loop.h"
#include "platform/exec/types.h"
#include "platform/intuition/intuition.h"

namespace gui {

constexpr ULONG kRequesterLocalOnly = 0x800000;  // kinds from here up are never forwarded
constexpr ULONG kRequesterMaxForwarded = 0x7FFFFF;
constexpr std::size_t kRequesterMaxLines = 40;
constexpr std::size_t kRequesterMaxButtons = 20;
constexpr std::size_t kRequesterLineChars = 70;  // a longer run continues as the next line

constexpr LONG kRequesterNotShown = -1;
constexpr LONG kRequesterWithdrawn = -2;

// One requester window.
struct RequesterState {
    intuition::Window* parent = nullptr;
    const char* title = nullptr;  // borrowed; valid until the requester closes
    const char* text = nullptr;
    const char* buttons = nullptr;
    const char* screenName = nullptr;  // without a parent: this screen instead of ScreenName

    UWORD lineCount = 0;
    UWORD widestLine = 0;   // pixels
    UWORD buttonCount = 0;
    UWORD buttonWidth = 0;  // the widest label + 8
    graphics::TextFont* font = nullptr;       // text and buttons
    graphics::TextFont* titleFont = nullptr;  // its height stands for the title bar
    graphics::TextAttr textAttr{};            // of font, for the buttons
    intuition::Screen* screen = nullptr;
    intuition::Screen* lockedScreen = nullptr;  // held until the window is open
    exec::APTR visualInfo = nullptr;
    intuition::Gadget* gadgets = nullptr;

    std::array<std::string, kRequesterMaxLines> lines;
    std::array<std::string, kRequesterMaxButtons> labels;
    std::array<UWORD, kRequesterMaxLines> lineWidths{};
    std::array<UBYTE, kRequesterMaxButtons> keys{};  // upper case, 0 for none

    LONG width = 0;   // inner size
    LONG height = 0;
    LONG left = 0;
    LONG top = 0;
    LONG rowWidth = 0;
    graphics::Rectangle panel{};  // the text panel, inclusive

    WORD done = 0;
    WORD idle = 1;
    BOOL parentBlocked = 0;
    LONG result = 0;
    ULONG signalMask = 0;
    UBYTE lastKey = 0;

    intuition::Window* window = nullptr;
    intuition::Requester blocker{};  // keeps the parent's input away
};

LONG ShowRequester(ULONG kind, intuition::Window* parent, const char* title, const char* text, const char* buttons);

// The local window. BuildRequesterWindow: 1 open, -1 not (everything it had
// obtained is released). HandleRequesterInput handles at most one event and,
// with wait, one busy pass; returns done. CloseRequesterWindow releases the
// window and ends the parent's block when the parent still exists.
LONG BuildRequesterWindow(RequesterState* state);
WORD HandleRequesterInput(RequesterState* state, WORD wait);
void CloseRequesterWindow(RequesterState* state);

// Modeless: null when the window cannot be opened; one answered unasked
// comes back done (result 0) with no window. PollRequester handles
// what is pending (with wait, also one busy pass when nothing is) and reports
// whether it ended by a button, Return or Esc; it returns the result.
RequesterState* OpenRequester(intuition::Window* parent, const char* title, const char* text, const char* buttons);
LONG PollRequester(RequesterState* state, WORD wait, WORD* idle, ULONG* signalMask, WORD* done);
void CloseRequester(RequesterState* state);

// The plain system requester: the system's numbering (rightmost 0), -2 when
// seconds > 0 ran out. Only a person answers it: headless (tests too) it
// writes the title and text to stderr and takes 0. With a display it opens
// on the default screen and waits for a button, Return (1), Esc (0) or a
// break (0).
LONG SystemRequestTimeout(intuition::Window* window, const char* title, const char* text, const char* buttons,
                          ULONG* idcmp, LONG seconds, exec::APTR args);

// Splitting as the requester does it, for layout and tests: lines at LF or
// after 70 characters (at most 40), buttons at '|' (at most 20).
std::size_t split_requester_text(const char* text, std::array<std::string, kRequesterMaxLines>& lines);
std::size_t split_requester_buttons(const char* buttons, std::array<std::string, kRequesterMaxButtons>& labels);

// Gets each requester of ShowRequester and OpenRequester once its window is
// up. Tests stand at the headless display through it and answer with
// injected input; null: none, and headless nobody answers.
using RequesterObserver = void (*)(RequesterState* state);
void set_requester_observer(RequesterObserver observer);

// The rule above for a requester about to be asked (the program's own, the
// file requester): tells it on stderr when no person sees it, and returns
// true when its Cancel answer has been taken and it must not be shown.
bool answer_unasked(const char* title, const char* text, const char* buttons);
// Whether a requester asked now would wait for its answer: someone can give
// it and no break has come. Loops that ask again until something changes
// stop when not.
bool requester_answerable();

}  // namespace gui
