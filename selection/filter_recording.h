// Recording of selection filter files: the tree building, the selection
// engine and the image and project code hand every selection step here as a
// finished filter line, which is written only while a recording runs.
#pragma once

#include <functional>
#include <string_view>

#include "platform/exec/types.h"

namespace selection {

// Writes text unchanged (no line end added) while a recording runs; FALSE
// and nothing written otherwise.
exec::BOOL WriteFilterRecordLine(const char* text);

// Where a running recording's lines go; empty: no recording runs. The
// recording window sets it; tests set it to see the lines.
using FilterRecordSink = std::function<void(std::string_view line)>;
void set_filter_record_sink(FilterRecordSink sink);

}  // namespace selection
