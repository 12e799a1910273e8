// timer.device: delay requests completed by one timer thread, and the system
// time of the steady clock. Tests can swap in a virtual clock that moves only
// when told to.
//   TR_ADDREQUEST completes after tr_time; AbortIO ends it with IOERR_ABORTED.
//   TR_GETSYSTIME is always quick.
#pragma once

#include <cstdint>

#include "platform/exec/io.h"

namespace devices {

using exec::LONG;
using exec::ULONG;

struct TimeVal {
    ULONG tv_secs = 0;
    ULONG tv_micro = 0;  // 0..999999
};

struct timerequest {
    exec::IORequest tr_node;
    TimeVal tr_time;
};

constexpr ULONG UNIT_MICROHZ = 0;
constexpr ULONG UNIT_VBLANK = 1;

constexpr exec::UWORD TR_ADDREQUEST = exec::CMD_NONSTD;
constexpr exec::UWORD TR_GETSYSTIME = exec::CMD_NONSTD + 1;

constexpr const char* TIMERNAME = "timer.device";

void GetSysTime(TimeVal* dest);
void AddTime(TimeVal* dest, const TimeVal* source);
void SubTime(TimeVal* dest, const TimeVal* source);  // dest -= source
// 0 when equal, -1 when dest is later than source, 1 when it is earlier.
LONG CmpTime(const TimeVal* dest, const TimeVal* source);

void register_timer_device();

// Clocks for tests. The virtual clock starts at start_micros and moves only
// by advance_virtual_clock, which completes every request that falls due.
void use_virtual_clock(std::uint64_t start_micros);
void advance_virtual_clock(std::uint64_t micros);
void use_system_clock();
std::size_t pending_timer_requests();

}  // namespace devices
