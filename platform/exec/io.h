// The exec I/O request model. A device is a record of four procedures,
// registered by name; requests are messages that come back to their reply
// port when done (or at once, for a quick DoIO).
//   DoIO blocks and returns io_Error. SendIO returns at once.
//   CheckIO: the request when it has completed, else null. Never blocks.
//   WaitIO blocks until done, takes the reply off its port, returns io_Error.
//   AbortIO asks the device to end a pending request early (io_Error IOERR_ABORTED).
#pragma once

#include <string>

#include "platform/exec/ports.h"
#include "platform/exec/types.h"

namespace exec {

struct Device;
struct Unit;

struct IORequest {
    Message io_Message;
    Device* io_Device = nullptr;
    Unit* io_Unit = nullptr;
    UWORD io_Command = 0;
    UBYTE io_Flags = 0;
    BYTE io_Error = 0;
};

struct IOStdReq {
    Message io_Message;
    Device* io_Device = nullptr;
    Unit* io_Unit = nullptr;
    UWORD io_Command = 0;
    UBYTE io_Flags = 0;
    BYTE io_Error = 0;
    ULONG io_Actual = 0;
    ULONG io_Length = 0;
    APTR io_Data = nullptr;
    ULONG io_Offset = 0;
};

constexpr UBYTE IOF_QUICK = 1u << 0;

constexpr UWORD CMD_INVALID = 0;
constexpr UWORD CMD_RESET = 1;
constexpr UWORD CMD_READ = 2;
constexpr UWORD CMD_WRITE = 3;
constexpr UWORD CMD_UPDATE = 4;
constexpr UWORD CMD_CLEAR = 5;
constexpr UWORD CMD_STOP = 6;
constexpr UWORD CMD_START = 7;
constexpr UWORD CMD_FLUSH = 8;
constexpr UWORD CMD_NONSTD = 9;

constexpr BYTE IOERR_OPENFAIL = -1;
constexpr BYTE IOERR_ABORTED = -2;
constexpr BYTE IOERR_NOCMD = -3;
constexpr BYTE IOERR_BADLENGTH = -4;
constexpr BYTE IOERR_BADADDRESS = -5;
constexpr BYTE IOERR_UNITBUSY = -6;
constexpr BYTE IOERR_SELFTEST = -7;

// What a device implements. open returns 0 or an IOERR_ code and fills
// io_Unit; begin_io must finish every request with complete_io, at once or
// later from any thread; abort_io ends it early if it is still pending.
struct DeviceOps {
    BYTE (*open)(IORequest* request, ULONG unit, ULONG flags);
    void (*close)(IORequest* request);
    void (*begin_io)(IORequest* request);
    void (*abort_io)(IORequest* request);
};

struct Device {
    Node dd_Node;  // ln_Name: the device's name
    std::string name;
    DeviceOps ops;
    APTR user_data = nullptr;  // the device's own state
};

IORequest* CreateIORequest(MsgPort* replyPort, ULONG size);  // zeroed; null when out of memory
void DeleteIORequest(IORequest* request);

BYTE OpenDevice(CONST_STRPTR name, ULONG unit, IORequest* request, ULONG flags);  // 0 on success
void CloseDevice(IORequest* request);
BYTE DoIO(IORequest* request);
void SendIO(IORequest* request);
IORequest* CheckIO(IORequest* request);
BYTE WaitIO(IORequest* request);
LONG AbortIO(IORequest* request);
void BeginIO(IORequest* request);

// The device side: registering a device, and finishing a request.
void add_device(Device* device);  // the device outlives every open
void complete_io(IORequest* request);

template <typename Request>
Request* as_request(IORequest* request)
{
    return reinterpret_cast<Request*>(request);
}
template <typename Request>
IORequest* as_io(Request* request)
{
    return reinterpret_cast<IORequest*>(request);
}

}  // namespace exec
