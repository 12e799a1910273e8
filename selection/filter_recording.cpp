/*
 * Keeps one process-wide sink and passes lines to it; a null text is dropped like a missing sink.
 */
#include "selection/filter_recording.h"

#include <utility>

namespace selection {

namespace {

FilterRecordSink g_sink;

}  // namespace

exec::BOOL WriteFilterRecordLine(const char* text)
{
    if (!g_sink || !text)
        return 0;
    g_sink(text);
    return 1;
}

void set_filter_record_sink(FilterRecordSink sink) { g_sink = std::move(sink); }

}  // namespace selection
