// The tape code's hooks into the windows, and the wait for a stalled drive.
#include "tape/tape_ui.h"

#include "core/streamer_settings.h"
#include "core/message_catalog.h"
#include "platform/dos/date_stamp.h"

namespace tape {

namespace {

TapeUi Hooks;

constexpr LONG kStallSteps = 300;  // of 5 ticks: 30 seconds
constexpr LONG kStallStepTicks = 5;
constexpr LONG kStallNoteText = 997;

}  // namespace

TapeUi& tape_ui() { return Hooks; }
void set_tape_ui(TapeUi ui) { Hooks = std::move(ui); }

LONG WaitForStalledDrive(LONG value)
{
    if (!(core::LiveStreamerSettings.Options & core::kStreamerOptionNoTapeDetection))
        return value;
    TapeUi& ui = Hooks;
    TapeNote* note = ui.open_note ? ui.open_note(core::GetString(kStallNoteText), "") : nullptr;
    for (LONG i = 0; i < kStallSteps; ++i) {
        if (note && ui.poll_note && ui.poll_note(note, false))
            break;
        if (ui.delay)
            ui.delay(kStallStepTicks);
        else
            dos::Delay(kStallStepTicks);
    }
    if (note && ui.close_note)
        ui.close_note(note);
    return value;
}

}  // namespace tape
