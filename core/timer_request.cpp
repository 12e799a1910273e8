/*
 * Each timed wait is a heap copy of an already opened template request, so starting one needs an
 * allocation and SendIO but no OpenDevice. Templates must be open before the first start, and
 * closed only once their copies are finished, because copies share the template's device and unit.
 * The clock functions keep start, total and running consistent between tasks by touching them
 * under Forbid.
 */
#include "core/timer_request.h"

#include <cstring>

#include "platform/exec/memory.h"
#include "platform/exec/tasks.h"

namespace core {

timerequest* VBlankTimerTemplate = nullptr;
timerequest* MicroTimerTemplate = nullptr;

namespace {

timerequest* open_template(ULONG unit)
{
    auto* request = static_cast<timerequest*>(exec::AllocVec(sizeof(timerequest), exec::MEMF_CLEAR));
    if (!request)
        return nullptr;
    request->tr_node.io_Message.mn_Length = sizeof(timerequest);
    // A nonzero result means nothing was opened, so only the memory is released, without
    // CloseDevice.
    if (exec::OpenDevice(devices::TIMERNAME, unit, exec::as_io(request), 0) != 0) {
        exec::FreeVec(request);
        return nullptr;
    }
    return request;
}

// Taking the pointer by reference lets it null the global, so a second close does nothing.
void close_template(timerequest*& request)
{
    if (request) {
        exec::CloseDevice(exec::as_io(request));
        exec::FreeVec(request);
        request = nullptr;
    }
}

}  // namespace

bool open_timer_templates()
{
    // Both opens are tried even if the first fails; after false, close_timer_templates releases
    // whichever one succeeded.
    VBlankTimerTemplate = open_template(devices::UNIT_VBLANK);
    MicroTimerTemplate = open_template(devices::UNIT_MICROHZ);
    return VBlankTimerTemplate && MicroTimerTemplate;
}

void close_timer_templates()
{
    close_template(VBlankTimerTemplate);
    close_template(MicroTimerTemplate);
}

timerequest* StartTimerRequest(const timerequest* templ, ULONG seconds, ULONG microseconds, exec::MsgPort* replyPort)
{
    if (!templ)
        return nullptr;
    auto* request = static_cast<timerequest*>(exec::AllocVec(sizeof(timerequest), exec::MEMF_ANY));
    if (!request)
        return nullptr;
    // The copy brings along the device and unit pointers that OpenDevice stored in the template.
    std::memcpy(static_cast<void*>(request), templ, sizeof(timerequest));
    request->tr_node.io_Message.mn_Node = exec::Node{};
    request->tr_node.io_Message.mn_ReplyPort = replyPort;
    request->tr_node.io_Command = devices::TR_ADDREQUEST;
    request->tr_time = {seconds, microseconds};
    exec::SendIO(exec::as_io(request));
    return request;
}

void StopTimerRequest(timerequest* request)
{
    if (!request)
        return;
    if (!exec::CheckIO(exec::as_io(request)))
        exec::AbortIO(exec::as_io(request));
    // Also when it had completed: its reply may still sit on the port, and
    // WaitIO takes it off before the memory goes.
    exec::WaitIO(exec::as_io(request));
    exec::FreeVec(request);
}

void FreeTimerRequest(timerequest* request) { exec::FreeVec(request); }

void ReadSystemTime(TimeVal* time) { devices::GetSysTime(time); }

void AddElapsedTime(const TimeVal* start, TimeVal* total)
{
    TimeVal now;
    devices::GetSysTime(&now);
    devices::SubTime(&now, start);
    exec::Forbid();
    devices::AddTime(total, &now);
    exec::Permit();
}

void start_clock(OperationClock* clock)
{
    TimeVal now;
    ReadSystemTime(&now);
    exec::Forbid();
    clock->start = now;
    clock->running = true;
    exec::Permit();
}

void stop_clock(OperationClock* clock)
{
    exec::Forbid();  // recursive: AddElapsedTime takes it again
    // Stopping a stopped clock adds nothing, so an interval is counted once.
    if (clock->running) {
        AddElapsedTime(&clock->start, &clock->total);
        clock->running = false;
    }
    exec::Permit();
}

TimeVal read_elapsed(const OperationClock* clock)
{
    exec::Forbid();
    // All three fields are copied under one Forbid; otherwise a stop in between could count the
    // interval twice. With total 10 s, start 100 s and now 103 s, the result is 13 s.
    TimeVal total = clock->total;
    const bool running = clock->running;
    const TimeVal start = clock->start;
    exec::Permit();
    if (running) {
        TimeVal now;
        devices::GetSysTime(&now);
        devices::SubTime(&now, &start);
        devices::AddTime(&total, &now);
    }
    return total;
}

}  // namespace core
