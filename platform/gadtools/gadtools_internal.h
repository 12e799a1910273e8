// The record behind every GadTools gadget: its kind, label and state. The
// behaviour (kinds.cpp) and the drawing (kind_render.cpp) both read it.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "platform/gadtools/gadtools.h"

namespace gadtools {

using graphics::RastPort;

enum class Part { None, Knob, Before, After, ArrowBack, ArrowForward, Rows };

struct Context;

struct KindGadget {
    Gadget gadget;
    Context* context = nullptr;
    ULONG kind = GENERIC_KIND;
    VisualInfo* vi = nullptr;
    graphics::TextFont* font = nullptr;
    std::string label;  // with the underscore
    char underscore = 0;
    ULONG place = 0;
    bool highlabel = false;
    bool disabled = false;

    // Buttons, check boxes, cycles.
    bool pressed = false;
    bool checked = false;
    bool scaled = false;
    std::vector<std::string> labels;  // cycle and mx
    LONG active = 0;
    WORD spacing = 1;

    // Text and number.
    std::string text;
    LONG number = 0;
    bool border = false;
    std::string number_format = "%ld";

    // Scroller and slider; a list view keeps its own scroller state here too.
    LONG top = 0;
    LONG total = 0;
    LONG visible = 1;
    WORD arrows = 0;  // size of each arrow, 0: none
    bool horizontal = true;  // sliders and scrollers lie flat unless PGA_Freedom says otherwise
    LONG min = 0;
    LONG max = 15;
    LONG level = 0;
    std::string level_format;
    WORD max_level_len = 2;
    ULONG level_place = PLACETEXT_LEFT;
    IPTR (*disp_func)(Gadget*, WORD) = nullptr;  // a text with a "%s" format
    Part dragging = Part::None;
    LONG drag_offset = 0;  // pixels from the knob's start to the pointer

    // List view.
    exec::List* list = nullptr;
    LONG selected = -1;
    bool show_selected = false;
    bool read_only = false;
    WORD row_height = 8;

    // String and integer.
    intuition::StringInfo info;
    intuition::StringExtend extend;
    std::vector<char> buffer;
    std::vector<char> undo;
    std::vector<intuition::Border> borders;
    std::vector<WORD> border_xy;
};

struct Context {
    Gadget gadget;  // the hidden first gadget of the list
    std::vector<std::unique_ptr<KindGadget>> gadgets;
};

KindGadget* kind_of(Gadget* gadget);  // null for gadgets not made here
Context* context_of(Gadget* gadget);

// Behaviour (kinds.cpp).
extern const intuition::GadgetHooks kKindHooks;
LONG node_count(const exec::List* list);
void clamp_state(KindGadget* k);
// The box of the scroller within a gadget, and where a point lies on it.
struct Track {
    LONG x0, y0, x1, y1;  // the container, gadget-relative, inclusive
    LONG knob_start, knob_size;
};
Track scroller_track(const KindGadget* k, LONG width, LONG height);
Track slider_track(const KindGadget* k, LONG width, LONG height);

// Drawing (kind_render.cpp).
void render_kind(Gadget* gadget, Window* window, RastPort* rp);
void draw_bevel(RastPort* rp, const UWORD* pens, LONG x, LONG y, LONG w, LONG h, bool recessed);
void draw_label(KindGadget* k, Window* window, RastPort* rp);
std::string level_text(KindGadget* k);
UWORD pen(const KindGadget* k, UWORD which);

}  // namespace gadtools
