// GadTools gadgets: the context that owns a gadget list, the creation of each
// kind from a NewGadget and tags, their attributes, and the message calls.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "platform/diskfont/diskfont.h"
#include "platform/gadtools/gadtools_internal.h"

namespace gadtools {

namespace {

using namespace intuition;

// Empty on purpose: only its address counts, as the mark by which context_of tells a context
// gadget from others.
const GadgetHooks kContextMarker = {};
// Space the frame takes on each side of a string gadget's text box: the box starts this far inside
// the NewGadget's rectangle and loses twice as much in width and height.
constexpr WORD kStringInsetX = 4;
constexpr WORD kStringInsetY = 2;

// Copies a null-terminated array of strings, so the gadget does not depend on the caller's array
// afterwards. Null data gives no labels.
std::vector<std::string> copy_labels(IPTR data)
{
    std::vector<std::string> labels;
    for (auto* p = reinterpret_cast<const CONST_STRPTR*>(data); p && *p; ++p)
        labels.emplace_back(*p);
    return labels;
}

// Writes into the existing buffer without resizing it, because info.Buffer points at its storage.
// Text that is too long is cut to leave room for the terminator: a buffer of 65 bytes keeps 64
// characters. Null text empties the string, and a gadget without a buffer is left alone.
void set_string(KindGadget* k, const char* text)
{
    if (k->buffer.empty())
        return;
    const std::size_t n = text ? std::min(std::strlen(text), k->buffer.size() - 1) : 0;
    if (n)
        std::memcpy(k->buffer.data(), text, n);
    k->buffer[n] = 0;
    k->info.NumChars = static_cast<WORD>(n);
    k->info.BufferPos = 0;  // shown from its start until the user clicks into it
    k->info.DispPos = 0;
}

void set_number(KindGadget* k, LONG number)
{
    // The longest LONG, -2147483648, needs 11 characters and the terminator.
    char text[16];
    std::snprintf(text, sizeof text, "%ld", static_cast<long>(number));
    set_string(k, text);
    k->info.LongInt = number;
}

// Shared by creation and later changes. Tags take effect in list order, a later one overriding an
// earlier one, and unknown tags are ignored, so one list can also carry tags that only
// CreateGadgetA reads. It takes no lock itself; GT_SetGadgetAttrsA holds the display lock around
// it.
void set_attrs(KindGadget* k, const TagItem* tags, bool creating)
{
    Gadget& g = k->gadget;
    const TagItem* cursor = tags;
    while (const TagItem* tag = exec::NextTagItem(&cursor)) {
        const IPTR d = tag->ti_Data;
        switch (tag->ti_Tag) {
        case GA_Disabled:
            // The state is kept twice, in the record and in the gadget's flags, and both must
            // change together; GT_GetGadgetAttrsA answers from the flag.
            k->disabled = d != 0;
            g.Flags = static_cast<UWORD>(d ? (g.Flags | GFLG_DISABLED) : (g.Flags & ~GFLG_DISABLED));
            break;
        case GA_Immediate:
            g.Activation = static_cast<UWORD>(d ? (g.Activation | GACT_IMMEDIATE) : (g.Activation & ~GACT_IMMEDIATE));
            break;
        case GTCB_Checked: k->checked = d != 0; break;
        case GTCB_Scaled:
        case GTMX_Scaled: k->scaled = d != 0; break;
        case GTCY_Labels:
        case GTMX_Labels: k->labels = copy_labels(d); break;
        case GTCY_Active:
        case GTMX_Active: k->active = static_cast<LONG>(d); break;
        case GTMX_Spacing: k->spacing = static_cast<WORD>(d); break;
        case GTTX_Text: k->text = d ? reinterpret_cast<const char*>(d) : ""; break;
        case GTTX_Border:
        case GTNM_Border: k->border = d != 0; break;
        case GTNM_Number: k->number = static_cast<LONG>(d); break;
        case GTNM_Format: k->number_format = d ? reinterpret_cast<const char*>(d) : "%ld"; break;
        case GTSC_Top:
        case GTLV_Top: k->top = static_cast<LONG>(d); break;
        case GTSC_Total: k->total = static_cast<LONG>(d); break;
        case GTSC_Visible: k->visible = static_cast<LONG>(d); break;
        case GTSC_Arrows: k->arrows = static_cast<WORD>(d); break;
        case PGA_Freedom: k->horizontal = d == LORIENT_HORIZ; break;
        case GTSL_Min: k->min = static_cast<LONG>(d); break;
        case GTSL_Max: k->max = static_cast<LONG>(d); break;
        case GTSL_Level: k->level = static_cast<LONG>(d); break;
        case GTSL_LevelFormat: k->level_format = d ? reinterpret_cast<const char*>(d) : ""; break;
        case GTSL_MaxLevelLen: k->max_level_len = static_cast<WORD>(d); break;
        case GTSL_LevelPlace: k->level_place = static_cast<ULONG>(d); break;
        case GTSL_DispFunc: k->disp_func = reinterpret_cast<IPTR (*)(Gadget*, WORD)>(d); break;
        case GTST_String:
            // The kind is checked because INTEGER_KIND has a buffer too, and its text must come
            // from a number.
            if (k->kind == STRING_KIND)
                set_string(k, reinterpret_cast<const char*>(d));
            break;
        case GTIN_Number:
            if (k->kind == INTEGER_KIND)
                set_number(k, static_cast<LONG>(d));
            break;
        case GTST_EditHook: k->extend.EditHook = reinterpret_cast<graphics::Hook*>(d); break;
        case GTLV_Labels:
            // All bits set means no list, the same as null here.
            k->list = d == static_cast<IPTR>(~IPTR{0}) ? nullptr : reinterpret_cast<exec::List*>(d);
            break;
        case GTLV_Selected: k->selected = d == static_cast<IPTR>(~IPTR{0}) ? -1 : static_cast<LONG>(d); break;
        case GTLV_ShowSelected: k->show_selected = true; break;
        case GTLV_ReadOnly: k->read_only = d != 0; break;
        // Scrolls by the least amount that brings the row into view, starting from the top that
        // earlier tags have left. A list view 84 high with rows of 9 shows 80 / 9 = 8 rows; from
        // top 0, row 10 gives top 10 - 8 + 1 = 3, so rows 3 to 10 show. Other kinds use their
        // visible count.
        case GTLV_MakeVisible: {
            const LONG row = static_cast<LONG>(d);
            const LONG rows = k->kind == LISTVIEW_KIND
                                  ? std::max<LONG>(1, (k->gadget.Height - 4) / std::max<WORD>(k->row_height, 1))
                                  : k->visible;
            if (row < k->top)
                k->top = row;
            else if (row >= k->top + rows)
                k->top = row - rows + 1;
            break;
        }
        default: break;
        }
    }
    (void)creating;
    // Done once after the whole list, so that related values such as level, min and max are looked
    // at in their final state, whatever order their tags came in.
    clamp_state(k);
    // The number is read back from the text, so LongInt agrees with what the buffer holds even
    // when set_number's digits were cut to fit. An empty buffer reads as 0.
    if (k->kind == INTEGER_KIND)
        k->info.LongInt = static_cast<LONG>(std::strtol(k->buffer.data(), nullptr, 10));
}

// Builds the frame as four linked polylines of three points each. The gadget's own origin is the
// text box, so the outer corner has negative coordinates: for an outer size of 100 by 14, x runs
// from -4 to 95 and y from -2 to 11.
void build_string_frame(KindGadget* k, LONG outer_w, LONG outer_h)
{
    // A ridge: raised outer bevel, recessed inner one, relative to the text box.
    const UWORD shine = pen(k, SHINEPEN);
    const UWORD shadow = pen(k, SHADOWPEN);
    const WORD x0 = -kStringInsetX;
    const WORD y0 = -kStringInsetY;
    const WORD x1 = static_cast<WORD>(x0 + outer_w - 1);
    const WORD y1 = static_cast<WORD>(y0 + outer_h - 1);
    k->border_xy = {x0, y1, x0, y0, x1, y0,                                                       // outer lit
                    static_cast<WORD>(x0 + 1), y1, x1, y1, x1, static_cast<WORD>(y0 + 1),         // outer dark
                    static_cast<WORD>(x0 + 2), static_cast<WORD>(y1 - 1), static_cast<WORD>(x0 + 2),
                    static_cast<WORD>(y0 + 1), static_cast<WORD>(x1 - 2), static_cast<WORD>(y0 + 1),  // inner dark
                    static_cast<WORD>(x0 + 3), static_cast<WORD>(y1 - 1), static_cast<WORD>(x1 - 2),
                    static_cast<WORD>(y1 - 1), static_cast<WORD>(x1 - 2), static_cast<WORD>(y0 + 2)};  // inner lit
    k->borders.assign(4, Border{});
    const UWORD colours[4] = {shine, shadow, shadow, shine};
    for (int i = 0; i < 4; ++i) {
        k->borders[i].FrontPen = static_cast<UBYTE>(colours[i]);
        k->borders[i].Count = 3;
        // Three points take six values, so line i starts at index 6 * i. These pointers, and
        // NextBorder, go into the vectors' storage: neither vector may grow or be reassigned
        // without rebuilding the links and GadgetRender.
        k->borders[i].XY = &k->border_xy[static_cast<std::size_t>(i) * 6];
        k->borders[i].NextBorder = i < 3 ? &k->borders[i + 1] : nullptr;
    }
    k->gadget.GadgetRender = k->borders.data();
}

}  // namespace

// The address of the hook table serves as the type check. hook_data may be cast only after it
// matches, since other gadgets can keep something else there; null and foreign gadgets give null.
KindGadget* kind_of(Gadget* gadget)
{
    return gadget && gadget->hooks == &kKindHooks ? static_cast<KindGadget*>(gadget->hook_data) : nullptr;
}

Context* context_of(Gadget* gadget)
{
    return gadget && gadget->hooks == &kContextMarker ? static_cast<Context*>(gadget->hook_data) : nullptr;
}

// Without draw info, SHINEPEN becomes pen 2 and every other role pen 1.
UWORD pen(const KindGadget* k, UWORD which)
{
    return k->vi && k->vi->draw_info ? k->vi->draw_info->dri_Pens[which] : (which == SHINEPEN ? 2 : 1);
}

// The caller owns the result and hands it to FreeVisualInfo. Gadgets keep the bare pointer and pen
// reads through it, so it has to outlive the gadgets made with it.
APTR GetVisualInfoA(Screen* screen, const TagItem* /*tags*/)
{
    if (!screen)
        return nullptr;
    auto vi = std::make_unique<VisualInfo>();
    vi->screen = screen;
    vi->draw_info = GetScreenDrawInfo(screen);
    vi->font = screen->font;
    return vi.release();
}

void FreeVisualInfo(APTR visualInfo) { delete static_cast<VisualInfo*>(visualInfo); }

// Makes the head of a gadget list. Ownership leaves the unique_ptr here and is then held only
// through the returned gadget, whose hook_data leads back to the context; FreeGadgets takes it
// from there.
Gadget* CreateContext(Gadget** glistPointer)
{
    auto context = std::make_unique<Context>();
    context->gadget.hooks = &kContextMarker;
    context->gadget.hook_data = context.get();
    context->gadget.Flags = GFLG_GADGHNONE;
    context->gadget.GadgetType = GTYP_BOOLGADGET;
    Gadget* g = &context.release()->gadget;
    *glistPointer = g;
    return g;
}

// Appends one gadget after previous and returns it as the previous of the next call. Null for
// previous gives null, so a caller can chain several calls and test only the last result: one
// failure carries through to the end. Gadgets made before the failure stay with the context.
Gadget* CreateGadgetA(ULONG kind, Gadget* previous, const NewGadget* ng, const TagItem* tags)
{
    if (!previous || !ng || !ng->ng_VisualInfo)
        return nullptr;
    // previous is either the context gadget itself or a gadget made here, which remembers its
    // context. Any other gadget has no owner to offer, and the call fails.
    Context* context = context_of(previous);
    if (!context)
        if (KindGadget* pk = kind_of(previous))
            context = pk->context;
    if (!context)
        return nullptr;
    auto k = std::make_unique<KindGadget>();
    k->kind = kind;
    k->vi = static_cast<VisualInfo*>(ng->ng_VisualInfo);
    k->font = ng->ng_TextAttr ? diskfont::OpenDiskFont(ng->ng_TextAttr) : nullptr;
    // No text attribute, or a font that could not be opened, falls back to the screen's font from
    // the visual info; that may be null too, hence the checks below.
    if (!k->font)
        k->font = k->vi->font;
    if (ng->ng_GadgetText)
        k->label = ng->ng_GadgetText;
    k->underscore = static_cast<char>(exec::GetTagData(GT_Underscore, 0, tags));
    // Only the placement bits are kept; when none is set, the kind decides: inside for buttons,
    // above for list views, left for the rest.
    k->place = ng->ng_Flags & (PLACETEXT_LEFT | PLACETEXT_RIGHT | PLACETEXT_ABOVE | PLACETEXT_BELOW | PLACETEXT_IN);
    if (!k->place)
        k->place = kind == BUTTON_KIND ? PLACETEXT_IN : (kind == LISTVIEW_KIND ? PLACETEXT_ABOVE : PLACETEXT_LEFT);
    k->highlabel = (ng->ng_Flags & NG_HIGHLABEL) != 0;
    Gadget& g = k->gadget;
    g.LeftEdge = ng->ng_LeftEdge;
    g.TopEdge = ng->ng_TopEdge;
    g.Width = ng->ng_Width;
    g.Height = ng->ng_Height;
    g.GadgetID = ng->ng_GadgetID;
    g.UserData = ng->ng_UserData;
    g.GadgetType = GTYP_CUSTOMGADGET;
    g.Flags = GFLG_GADGHNONE;
    g.Activation = GACT_RELVERIFY;
    g.hooks = &kKindHooks;
    g.hook_data = k.get();
    if (k->font)
        k->row_height = static_cast<WORD>(k->font->tf_YSize);

    if (kind == STRING_KIND || kind == INTEGER_KIND) {
        const LONG max_chars = static_cast<LONG>(
            kind == STRING_KIND ? exec::GetTagData(GTST_MaxChars, 64, tags) : exec::GetTagData(GTIN_MaxChars, 10, tags));
        // At least one character, and at most 0x7FFE so that the size with its terminator, 0x7FFF,
        // still fits the WORD in MaxChars. The default of 64 gives a buffer of 65 bytes.
        k->buffer.assign(static_cast<std::size_t>(std::clamp<LONG>(max_chars, 1, 0x7FFE)) + 1, 0);
        k->undo.assign(k->buffer.size(), 0);
        // info keeps raw pointers into both vectors, so their size is final from here on.
        k->info.Buffer = k->buffer.data();
        k->info.UndoBuffer = k->undo.data();
        k->info.MaxChars = static_cast<WORD>(k->buffer.size());
        k->extend.Font = k->font;
        k->extend.Pens[0] = static_cast<UBYTE>(pen(k.get(), TEXTPEN));
        k->extend.Pens[1] = static_cast<UBYTE>(pen(k.get(), BACKGROUNDPEN));
        k->extend.ActivePens[0] = k->extend.Pens[0];
        k->extend.ActivePens[1] = k->extend.Pens[1];
        k->info.Extension = &k->extend;
        g.GadgetType = GTYP_STRGADGET;
        g.SpecialInfo = &k->info;
        g.Flags = GFLG_GADGHCOMP | GFLG_STRINGEXTEND;
        g.Activation = static_cast<UWORD>(GACT_RELVERIFY | (kind == INTEGER_KIND ? GACT_LONGINT : 0));
        // The gadget's rectangle shrinks to the text box, while the frame is built from the full
        // NewGadget size and drawn around it.
        g.LeftEdge = static_cast<WORD>(ng->ng_LeftEdge + kStringInsetX);
        g.TopEdge = static_cast<WORD>(ng->ng_TopEdge + kStringInsetY);
        g.Width = static_cast<WORD>(ng->ng_Width - 2 * kStringInsetX);
        g.Height = static_cast<WORD>(ng->ng_Height - 2 * kStringInsetY);
        build_string_frame(k.get(), ng->ng_Width, ng->ng_Height);
        // Gives the field a 0 to show when the tags bring no GTIN_Number.
        if (kind == INTEGER_KIND)
            set_number(k.get(), 0);
    } else if (kind == CHECKBOX_KIND && !exec::GetTagData(GTCB_Scaled, 0, tags)) {
        // Unless scaling is asked for, the check box has its fixed size and the NewGadget's width
        // and height are not used.
        g.Width = CHECKBOXWIDTH;
        g.Height = CHECKBOXHEIGHT;
    } else if (kind == MX_KIND) {
        k->spacing = static_cast<WORD>(exec::GetTagData(GTMX_Spacing, 1, tags));
        if (!exec::GetTagData(GTMX_Scaled, 0, tags)) {
            g.Width = MXWIDTH;
            g.Height = MXHEIGHT;
        }
        // From here row_height is the height of one button, not of the font, and g.Height becomes
        // that of the whole column. The labels are read ahead of set_attrs because their number
        // decides it: three labels with rows of 9 and spacing 1 give 3 * (9 + 1) - 1 = 29. No
        // labels count as one row.
        k->row_height = g.Height;
        k->labels = copy_labels(exec::GetTagData(GTMX_Labels, 0, tags));
        const LONG n = std::max<LONG>(1, static_cast<LONG>(k->labels.size()));
        g.Height = static_cast<WORD>(n * (k->row_height + k->spacing) - k->spacing);
        // Labels of this kind stand only to the left or right; any other placement becomes right.
        if (!(ng->ng_Flags & (PLACETEXT_LEFT | PLACETEXT_RIGHT)))
            k->place = PLACETEXT_RIGHT;
    } else if (kind == LISTVIEW_KIND) {
        k->row_height = static_cast<WORD>((k->font ? k->font->tf_YSize : 8) + 1);
    }
    // Display-only kinds start with no activation flags. This comes before set_attrs, so a
    // GA_Immediate in the tags still counts.
    if (kind == NUMBER_KIND || kind == TEXT_KIND)
        g.Activation = 0;
    if (kind == SCROLLER_KIND || kind == SLIDER_KIND)
        g.Activation |= GACT_FOLLOWMOUSE;
    // Must follow the set-up of each kind: GTST_String is dropped while there is no buffer, and
    // GTLV_MakeVisible divides by row_height.
    set_attrs(k.get(), tags, true);

    // The pointer is taken before the move empties k. The record stays at its heap address when
    // the context's vector grows, so the links between gadgets hold. NextGadget is overwritten,
    // not spliced: previous should be the last gadget of the list.
    KindGadget* made = k.get();
    made->context = context;
    context->gadgets.push_back(std::move(k));
    previous->NextGadget = &made->gadget;
    return &made->gadget;
}

// Works only on the context gadget; with null or any other gadget nothing is freed. The context
// owns the records, so every gadget made in it goes too, along with the strings that
// GT_GetGadgetAttrsA pointed into.
void FreeGadgets(Gadget* glist)
{
    if (Context* context = context_of(glist))
        delete context;
}

void GT_SetGadgetAttrsA(Gadget* gadget, Window* window, Requester* /*requester*/, const TagItem* tags)
{
    KindGadget* k = kind_of(gadget);
    if (!k)
        return;
    // Held over both the change and the redraw, so others that take this lock do not see a
    // half-applied list. Without a window only the state changes.
    display::DisplayLock lock(display::display_mutex());
    set_attrs(k, tags, false);
    if (window)
        RefreshGList(gadget, window, nullptr, 1);
}

// Each tag's data is the address of an IPTR to fill, which must be a full IPTR even for small
// values. Returns how many were filled; a null address is skipped, and an unknown tag leaves its
// target untouched and uncounted.
LONG GT_GetGadgetAttrsA(Gadget* gadget, Window* /*window*/, Requester* /*requester*/, const TagItem* tags)
{
    KindGadget* k = kind_of(gadget);
    if (!k)
        return 0;
    display::DisplayLock lock(display::display_mutex());
    LONG answered = 0;
    const TagItem* cursor = tags;
    while (const TagItem* tag = exec::NextTagItem(&cursor)) {
        auto* out = reinterpret_cast<IPTR*>(tag->ti_Data);
        if (!out)
            continue;
        bool known = true;
        switch (tag->ti_Tag) {
        case GA_Disabled: *out = (k->gadget.Flags & GFLG_DISABLED) ? 1 : 0; break;
        case GTCB_Checked: *out = k->checked ? 1 : 0; break;
        case GTCY_Active:
        case GTMX_Active: *out = static_cast<IPTR>(k->active); break;
        case GTSC_Top:
        case GTLV_Top: *out = static_cast<IPTR>(k->top); break;
        case GTSC_Total: *out = static_cast<IPTR>(k->total); break;
        case GTSC_Visible: *out = static_cast<IPTR>(k->visible); break;
        // A negative level is sign-extended to the width of an IPTR; casting back to LONG restores
        // it.
        case GTSL_Level: *out = static_cast<IPTR>(k->level); break;
        case GTSL_Min: *out = static_cast<IPTR>(k->min); break;
        case GTSL_Max: *out = static_cast<IPTR>(k->max); break;
        // Points into the gadget's live buffer, not to a copy: the text changes with later edits
        // and is gone once the gadget is freed.
        case GTST_String: *out = reinterpret_cast<IPTR>(k->buffer.empty() ? "" : k->buffer.data()); break;
        case GTIN_Number: *out = static_cast<IPTR>(k->info.LongInt); break;
        // No selection is -1 inside and all bits set outside, matching what set_attrs accepts.
        case GTLV_Selected: *out = k->selected < 0 ? ~IPTR{0} : static_cast<IPTR>(k->selected); break;
        case GTLV_Labels: *out = reinterpret_cast<IPTR>(k->list); break;
        case GTTX_Text: *out = reinterpret_cast<IPTR>(k->text.c_str()); break;
        case GTNM_Number: *out = static_cast<IPTR>(k->number); break;
        default: known = false; break;
        }
        if (known)
            ++answered;
    }
    return answered;
}

// The cast relies on the exec Message standing at the start of the IntuiMessage. Never blocks; a
// null port gives null like an empty one, and each message received goes back through
// GT_ReplyIMsg.
IntuiMessage* GT_GetIMsg(exec::MsgPort* port)
{
    return port ? reinterpret_cast<IntuiMessage*>(exec::GetMsg(port)) : nullptr;
}

void GT_ReplyIMsg(IntuiMessage* message)
{
    if (message)
        exec::ReplyMsg(&message->ExecMessage);
}

void GT_BeginRefresh(Window* window) { BeginRefresh(window); }

void GT_EndRefresh(Window* window, BOOL complete) { EndRefresh(window, complete); }

void GT_RefreshWindow(Window* window, Requester* /*requester*/)
{
    display::DisplayLock lock(display::display_mutex());
    // Walks the window's whole list but redraws only gadgets made here, one at a time; the context
    // gadget and foreign gadgets are passed over.
    for (Gadget* g = window->FirstGadget; g; g = g->NextGadget)
        if (kind_of(g))
            RefreshGList(g, window, nullptr, 1);
}

}  // namespace gadtools
