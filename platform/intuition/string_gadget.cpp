// String gadgets: the editing of the buffer by keys, the edit hook that may
// change each step (password fields), and the drawing of text and cursor.
#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "platform/intuition/intuition_internal.h"

namespace intuition {

namespace {

// Turns key events into edits of a gadget's StringInfo buffer. string_activate makes one gadget
// the edited one, kept with its window in the shared state; string_key then works out a step in a
// copy, lets the edit hook alter it, writes it back and redraws; end_string_editing clears that
// state and may report the result. string_key only tells its caller that a step ends the editing,
// it does not end it. render_string also recomputes NumChars, DispPos and DispCount, and
// string_activate needs DispPos to turn a click into a cursor position.
UBYTE key_char(const keymap::InputEvent& event)
{
    keymap::InputEvent plain = event;
    // Without the command qualifiers the key maps to its plain letter, which is what edit_step
    // compares with 'x' and 'q'. Only the copy is changed, so edit_step still sees the qualifiers
    // in the event.
    plain.ie_Qualifier &= static_cast<UWORD>(~(keymap::IEQUALIFIER_LCOMMAND | keymap::IEQUALIFIER_RCOMMAND));
    char c = 0;
    // A key that gives no character, or more than fit in the one byte, counts as 0, which
    // edit_step takes as "no character".
    return keymap::MapRawKey(&plain, &c, 1, nullptr) == 1 ? static_cast<UBYTE>(c) : 0;
}

bool accepts(const Gadget* g, const std::string& text, WORD pos, UBYTE c)
{
    if (c < 32 || c == 127 || (c >= 128 && c < 160))
        return false;
    if (!(g->Activation & GACT_LONGINT))
        return true;
    // In a number gadget a digit is taken at any cursor position, but a minus only at the very
    // start and only when the text has none yet.
    return (c >= '0' && c <= '9') || (c == '-' && pos == 0 && text.find('-') == std::string::npos);
}

// Keeps LongInt in step with the text. strtol stops at the first character that is not part of a
// number, and an empty buffer gives 0.
void parse_long(Gadget* g, StringInfo* si)
{
    if (g->Activation & GACT_LONGINT)
        si->LongInt = static_cast<LONG>(std::strtol(si->Buffer, nullptr, 10));
}

// One key's edit of the buffer, done in a work copy.
struct EditStep {
    std::string work;
    WORD pos = 0;           // the cursor in work
    UWORD op = EO_NOOP;     // EO_*: what the key did, for the edit hook
    // SGA_USE is set from the start, so a step that changes nothing is still written back and
    // redrawn, unless the hook clears it.
    ULONG actions = SGA_USE;
    UWORD end_code = 0;     // the GADGETUP code when the step ends the editing
};

// What the key does to the buffer; nothing when the key is not the gadget's.
std::optional<EditStep> edit_step(const Gadget* g, const StringInfo* si, const keymap::InputEvent& event, UBYTE c)
{
    // Raw key codes are tested before characters, because keys such as Return or Backspace may map
    // to a character too and must not be inserted.
    const UWORD raw = event.ie_Code;
    const bool shift = (event.ie_Qualifier & keymap::kShiftQualifiers) != 0;
    const bool command = (event.ie_Qualifier & (keymap::IEQUALIFIER_LCOMMAND | keymap::IEQUALIFIER_RCOMMAND)) != 0;
    EditStep step;
    std::string& work = step.work;
    work.assign(si->Buffer, std::strlen(si->Buffer));
    WORD& pos = step.pos;
    // BufferPos belongs to a structure others can write, so it is brought within the text before
    // it is used as an index.
    pos = std::clamp<WORD>(si->BufferPos, 0, static_cast<WORD>(work.size()));
    if (raw == keymap::RAWKEY_RETURN || raw == keymap::RAWKEY_ENTER) {
        step.op = EO_ENTER;
        step.actions |= SGA_END;
        step.end_code = 0x0D;
    } else if (raw == keymap::RAWKEY_TAB) {
        step.op = EO_ENTER;
        step.actions |= SGA_END;
        step.end_code = 0x09;
    } else if (raw == keymap::RAWKEY_BACKSPACE) {
        if (pos > 0) {
            step.op = EO_DELBACKWARD;
            // With "abcd" and the cursor at 2, plain Backspace leaves "acd" with the cursor at 1;
            // with shift everything before the cursor goes, leaving "cd" and 0.
            if (shift) {
                work.erase(0, static_cast<std::size_t>(pos));
                pos = 0;
            } else {
                work.erase(static_cast<std::size_t>(pos - 1), 1);
                --pos;
            }
        }
    } else if (raw == keymap::RAWKEY_DELETE) {
        // At the end of the text nothing is deleted, but the step is still returned, so the key
        // counts as handled.
        if (pos < static_cast<WORD>(work.size())) {
            step.op = EO_DELFORWARD;
            if (shift)
                work.erase(static_cast<std::size_t>(pos));
            else
                work.erase(static_cast<std::size_t>(pos), 1);
        }
    } else if (raw == keymap::RAWKEY_LEFT || raw == keymap::RAWKEY_HOME) {
        step.op = EO_MOVECURSOR;
        pos = (shift || raw == keymap::RAWKEY_HOME) ? 0 : static_cast<WORD>(std::max(pos - 1, 0));
    } else if (raw == keymap::RAWKEY_RIGHT || raw == keymap::RAWKEY_END) {
        step.op = EO_MOVECURSOR;
        pos = (shift || raw == keymap::RAWKEY_END) ? static_cast<WORD>(work.size())
                                                    : static_cast<WORD>(std::min<std::size_t>(pos + 1, work.size()));
    } else if (command && (c == 'x' || c == 'X')) {
        step.op = EO_CLEAR;
        work.clear();
        // The cursor has to follow the cleared text, since the hook and commit_step both receive
        // it as an index into work.
        pos = 0;
    } else if (command && (c == 'q' || c == 'Q') && si->UndoBuffer) {
        // Brings back the text that string_activate saved. Without an UndoBuffer the key falls
        // through to the last branch and is not the gadget's.
        step.op = EO_UNDO;
        work = si->UndoBuffer;
        pos = std::min<WORD>(si->UndoPos, static_cast<WORD>(work.size()));
    } else if (!command && c && accepts(g, work, pos, c)) {
        // MaxChars counts the closing zero: with MaxChars 10 the ninth character is still inserted
        // and a tenth only beeps.
        if (static_cast<LONG>(work.size()) < si->MaxChars - 1) {
            step.op = EO_INSERTCHAR;
            work.insert(work.begin() + pos, static_cast<char>(c));
            ++pos;
        } else {
            step.op = EO_NOOP;
            step.actions |= SGA_BEEP;
        }
    } else if (c && !command) {
        // The character was refused by accepts, for example a letter in a number gadget. The hook
        // still sees the step and may turn it into something else.
        step.op = EO_BADFORMAT;
        step.actions |= SGA_BEEP;
    } else {
        // Reached by keys without a character and by command keys with no meaning here; the buffer
        // is not touched and nothing is redrawn.
        return std::nullopt;
    }
    return step;
}

// Clears memory that held typed text, in a way the compiler keeps: an edit
// hook's field may be a password's.
void wipe(char* text, std::size_t size)
{
    // Writes through a volatile pointer count as observable, so they are kept even when the memory
    // is never read again.
    volatile char* p = text;
    for (std::size_t i = 0; i < size; ++i)
        p[i] = 0;
}

// The edit hook sees the finished step in the work buffer and may change it.
// The buffer is the StringExtend's own WorkBuffer when the owner gave one (it
// holds at least MaxChars + 1 bytes), else one of ours; the step's own copy
// is wiped either way, so the text typed before the hook saw it is nowhere
// but where the hook put it.
void run_edit_hook(Gadget* g, StringInfo* si, const keymap::InputEvent& event, UBYTE c, EditStep& step)
{
    StringExtend* ext = si->Extension;
    if (!ext || !ext->EditHook)
        return;
    // One byte more than the text and its zero can take. string_key has already refused a MaxChars
    // of 0 or less, which the index MaxChars - 1 below relies on.
    const std::size_t size = static_cast<std::size_t>(si->MaxChars) + 1;
    std::vector<char> own;
    char* buffer = ext->WorkBuffer;
    if (!buffer) {
        own.assign(size, 0);
        buffer = own.data();
    }
    std::fill(buffer, buffer + size, 0);
    std::copy(step.work.begin(), step.work.end(), buffer);
    // This zeroes the characters but keeps the string's length, so NumChars can still be taken
    // from step.work.size() further down.
    wipe(step.work.data(), step.work.size());
    SGWork sgw;
    sgw.Gadget = g;
    sgw.StringInfo = si;
    sgw.WorkBuffer = buffer;
    // The gadget's buffer still holds the text from before the key, so the hook can compare old
    // and new.
    sgw.PrevBuffer = si->Buffer;
    sgw.IEvent = &event;
    sgw.Code = c;
    sgw.BufferPos = step.pos;
    sgw.NumChars = static_cast<WORD>(step.work.size());
    sgw.Actions = step.actions;
    sgw.EditOp = step.op;
    ULONG message = SGH_KEY;
    graphics::CallHookPkt(ext->EditHook, &sgw, &message);
    // Forces an end within MaxChars - 1 characters, whatever the hook wrote, so that the strlen
    // below stays inside the buffer.
    buffer[static_cast<std::size_t>(si->MaxChars) - 1] = 0;
    step.work.assign(buffer, std::strlen(buffer));
    // Done only after the text has been read back; it covers the owner's WorkBuffer as well as our
    // own vector.
    wipe(buffer, size);
    // The hook may have shortened the text or moved the cursor, so the position is checked against
    // the new length.
    step.pos = std::clamp<WORD>(sgw.BufferPos, 0, static_cast<WORD>(step.work.size()));
    step.actions = sgw.Actions;
    // The hook's Code becomes the GADGETUP code only when it changed it and the step ends the
    // editing. Otherwise Return keeps 0x0D and Tab 0x09.
    if (sgw.Code != c && (step.actions & SGA_END))
        step.end_code = sgw.Code;
}

// A click into the gadget: the edit hook may put the cursor elsewhere (a
// password field keeps it at the end).
void run_click_hook(Gadget* g, StringInfo* si)
{
    StringExtend* ext = si->Extension;
    if (!ext || !ext->EditHook)
        return;
    SGWork sgw;
    sgw.Gadget = g;
    sgw.StringInfo = si;
    // There is no work copy for a click: both pointers are the gadget's own buffer, and only the
    // cursor is read back from the hook.
    sgw.WorkBuffer = si->Buffer;
    sgw.PrevBuffer = si->Buffer;
    sgw.BufferPos = si->BufferPos;
    sgw.NumChars = si->NumChars;
    sgw.Actions = SGA_USE;
    sgw.EditOp = EO_MOVECURSOR;
    ULONG message = SGH_CLICK;
    graphics::CallHookPkt(ext->EditHook, &sgw, &message);
    if (sgw.Actions & SGA_USE)
        si->BufferPos = std::clamp<WORD>(sgw.BufferPos, 0, si->NumChars);
}

// What the step's actions say: take the work buffer, beep, and redraw.
void commit_step(Window* window, Gadget* g, StringInfo* si, const EditStep& step)
{
    if (step.actions & SGA_USE) {
        // Cut so that the closing zero still fits: at most MaxChars - 1 characters are copied.
        const std::size_t n = std::min<std::size_t>(step.work.size(), static_cast<std::size_t>(si->MaxChars - 1));
        std::memcpy(si->Buffer, step.work.data(), n);
        si->Buffer[n] = 0;
        si->NumChars = static_cast<WORD>(n);
        si->BufferPos = std::min<WORD>(step.pos, static_cast<WORD>(n));
        parse_long(g, si);
    }
    if (step.actions & SGA_BEEP)
        DisplayBeep(window->WScreen);
    // Drawn as active even when the step ends the editing; end_string_editing draws the inactive
    // look afterwards.
    render_string(window, g, true);
}

}  // namespace

void string_activate(Window* window, Gadget* g, WORD x)
{
    IntuitionState& st = state();
    // Only one string gadget is edited at a time, so the previous one is finished first and
    // reports its GADGETUP if it asked for one.
    if (st.string_gadget && st.string_gadget != g)
        end_string_editing(true, 0);
    auto* si = static_cast<StringInfo*>(g->SpecialInfo);
    if (!si || !si->Buffer)
        return;
    si->NumChars = static_cast<WORD>(std::strlen(si->Buffer));
    if (si->UndoBuffer) {
        // The snapshot for undo, closing zero included; UndoBuffer must therefore be as large as
        // the text needs. UndoPos is the cursor from before this click moves it.
        std::memcpy(si->UndoBuffer, si->Buffer, static_cast<std::size_t>(si->NumChars) + 1);
        si->UndoPos = si->BufferPos;
    }
    // A negative x means there is no click position, and without a font none can be measured; the
    // cursor then goes to the end.
    if (x < 0 || !window->RPort->Font) {
        si->BufferPos = si->NumChars;
    } else {
        LONG left, top, width, height;
        gadget_box(window, g, left, top, width, height);
        struct graphics::TextExtent extent;
        // Counts the characters that fit between the gadget's left edge and the click, starting at
        // the first one shown. With 8-pixel letters, DispPos 3 and a click 20 pixels in, two fit
        // and the cursor goes to 5.
        const ULONG fit = graphics::TextFit(window->RPort, si->Buffer + si->DispPos,
                                            static_cast<ULONG>(si->NumChars - si->DispPos), &extent, nullptr, 1,
                                            static_cast<ULONG>(std::max<LONG>(x - left, 0)), 0xFFFF);
        si->BufferPos = static_cast<WORD>(std::min<LONG>(si->DispPos + static_cast<LONG>(fit), si->NumChars));
        run_click_hook(g, si);
    }
    st.string_gadget = g;
    st.string_window = window;
    render_string(window, g, true);
}

void end_string_editing(bool post_up, UWORD code, UWORD qualifier)
{
    IntuitionState& st = state();
    Gadget* g = st.string_gadget;
    Window* window = st.string_window;
    if (!g || !window)
        return;
    // Cleared before drawing and posting, so the gadget no longer counts as edited by then and a
    // second call returns at once.
    st.string_gadget = nullptr;
    st.string_window = nullptr;
    auto* si = static_cast<StringInfo*>(g->SpecialInfo);
    if (si && si->Buffer)
        parse_long(g, si);
    render_string(window, g, false);
    // Losing the activation or opening a requester passes post_up as false: the typed text stays
    // in the buffer, but no GADGETUP is sent.
    if (post_up && (g->Activation & GACT_RELVERIFY))
        post_message(window, IDCMP_GADGETUP, code, qualifier, g);
}

// Returns true only when the step ends the editing; code is then the one for GADGETUP. False means
// either that the key was ignored, with code left alone, or that the editing goes on.
bool string_key(Window* window, Gadget* g, const keymap::InputEvent& event, UWORD& code)
{
    auto* si = static_cast<StringInfo*>(g->SpecialInfo);
    if (!si || !si->Buffer || si->MaxChars <= 0 || (event.ie_Code & keymap::IECODE_UP_PREFIX))
        return false;
    const UBYTE c = key_char(event);
    std::optional<EditStep> step = edit_step(g, si, event, c);
    if (!step)
        return false;
    run_edit_hook(g, si, event, c, *step);
    commit_step(window, g, si, *step);
    code = step->end_code;
    return (step->actions & SGA_END) != 0;
}

void render_string(Window* window, Gadget* g, bool active)
{
    auto* si = static_cast<StringInfo*>(g->SpecialInfo);
    // A copy, so that the font, pens and draw mode set here do not leak into the window's own
    // RastPort.
    RastPort rp = *window->RPort;
    rp.AreaPtrn = nullptr;
    rp.AlgoStyle = 0;
    LONG left, top, width, height;
    gadget_box(window, g, left, top, width, height);
    const UWORD* pens = window->WScreen->draw_info.pens;
    UBYTE fg = static_cast<UBYTE>(pens[TEXTPEN]);
    UBYTE bg = static_cast<UBYTE>(pens[BACKGROUNDPEN]);
    if (StringExtend* ext = si ? si->Extension : nullptr) {
        fg = active ? ext->ActivePens[0] : ext->Pens[0];
        bg = active ? ext->ActivePens[1] : ext->Pens[1];
        if (ext->Font)
            graphics::SetFont(&rp, ext->Font);
    }
    graphics::SetAPen(&rp, bg);
    graphics::SetDrMd(&rp, graphics::JAM2);
    graphics::RectFill(&rp, left, top, left + width - 1, top + height - 1);
    if (!si || !si->Buffer || !rp.Font || width <= 0)
        return;
    // Measured afresh, as the owner may have written to the buffer since the last edit.
    const WORD length = static_cast<WORD>(std::strlen(si->Buffer));
    si->NumChars = length;
    const WORD pos = std::clamp<WORD>(si->BufferPos, 0, length);
    // Scroll so that the cursor stays in view.
    si->DispPos = std::clamp<WORD>(si->DispPos, 0, length);
    if (pos < si->DispPos)
        si->DispPos = pos;
    const ULONG cursor_width = rp.Font->tf_XSize;
    // Drops characters on the left until the text before the cursor plus one cursor width fits.
    // With 8-pixel letters, a width of 80 and the cursor at 12, DispPos goes from 0 to 3: 9 * 8 +
    // 8 = 80.
    while (si->DispPos < pos &&
           static_cast<ULONG>(graphics::TextLength(&rp, si->Buffer + si->DispPos, static_cast<ULONG>(pos - si->DispPos))) +
                   cursor_width >
               static_cast<ULONG>(width))
        ++si->DispPos;
    struct graphics::TextExtent extent;
    const ULONG visible = graphics::TextFit(&rp, si->Buffer + si->DispPos, static_cast<ULONG>(length - si->DispPos),
                                            &extent, nullptr, 1, static_cast<ULONG>(width), 0xFFFF);
    si->DispCount = static_cast<WORD>(visible);
    // Centres the line in the box: height 14, font height 8 and baseline 6 give (14 - 8 + 1) / 2 +
    // 6, so the baseline lies 9 below the top.
    const LONG baseline = top + (height - rp.Font->tf_YSize + 1) / 2 + rp.Font->tf_Baseline;
    graphics::SetAPen(&rp, fg);
    graphics::SetBPen(&rp, bg);
    graphics::Move(&rp, left, baseline);
    graphics::Text(&rp, si->Buffer + si->DispPos, visible);
    if (active) {
        const LONG cx = left + graphics::TextLength(&rp, si->Buffer + si->DispPos, static_cast<ULONG>(pos - si->DispPos));
        // The cursor is as wide as the character it stands on, or the font's nominal width when it
        // is past the end.
        const LONG cw = pos < length ? graphics::TextLength(&rp, si->Buffer + pos, 1) : static_cast<LONG>(cursor_width);
        const LONG ctop = baseline - rp.Font->tf_Baseline;
        // Inverting the pixels leaves the character under the cursor readable. The rectangle is
        // cut at the gadget's right edge.
        graphics::SetDrMd(&rp, graphics::COMPLEMENT);
        graphics::RectFill(&rp, cx, ctop, std::min(cx + cw - 1, left + width - 1), ctop + rp.Font->tf_YSize - 1);
    }
}

}  // namespace intuition
