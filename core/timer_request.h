// Timer requests and operation clocks. Periodic work runs on copies of two
// timer.device templates opened at start-up; an operation's elapsed time is
// a total of system-time intervals that leaves out pauses and requesters.
#pragma once

#include "platform/devices/timer.h"
#include "platform/exec/ports.h"

namespace core {

using devices::timerequest;
using devices::TimeVal;
using exec::ULONG;

// The two templates, opened by start-up and never sent themselves.
extern timerequest* VBlankTimerTemplate;
extern timerequest* MicroTimerTemplate;
bool open_timer_templates();  // false when timer.device could not be opened
void close_timer_templates();

// A copy of the template sent for the interval, replied to replyPort when it
// expires; null when the template is missing or memory ran out.
timerequest* StartTimerRequest(const timerequest* templ, ULONG seconds, ULONG microseconds, exec::MsgPort* replyPort);
// Ends a running request, whether or not it has completed, takes its reply
// off the port and frees it. Blocks only for the abort.
void StopTimerRequest(timerequest* request);
// Frees a request whose reply the caller has already taken off its port.
void FreeTimerRequest(timerequest* request);

void ReadSystemTime(TimeVal* time);
// total += now - start, atomically for readers of the total.
void AddElapsedTime(const TimeVal* start, TimeVal* total);

// An operation's clock: restarted with ReadSystemTime(start), stopped with
// AddElapsedTime(start, total). The total is read by other processes.
struct OperationClock {
    TimeVal start;
    TimeVal total;
    bool running = false;  // set by the clock's owner
};
void start_clock(OperationClock* clock);
void stop_clock(OperationClock* clock);
TimeVal read_elapsed(const OperationClock* clock);  // total, plus the running interval

}  // namespace core
