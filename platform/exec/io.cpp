// Device registry and the request calls.
#include "platform/exec/io.h"

#include <cstring>
#include <mutex>
#include <vector>

#include "platform/exec/memory.h"
#include "platform/exec/tasks.h"

namespace exec {

namespace {

// Requests reach a device by name: OpenDevice binds the request to a registered Device, and every
// send then goes through BeginIO to that device's begin_io. The request's ln_Type carries its
// state, NT_MESSAGE while in flight and NT_REPLYMSG when idle or done, and is guarded by the reply
// port's lock once a device has the request. IOF_QUICK still set after BeginIO means it ended in
// place and nothing was queued. The registry below has its own lock and only grows.
struct DeviceRegistry {
    std::mutex lock;
    std::vector<Device*> devices;
};

DeviceRegistry& device_registry()
{
    static DeviceRegistry instance;
    return instance;
}

Device* find_device(const char* name)
{
    std::lock_guard guard(device_registry().lock);
    for (Device* device : device_registry().devices)
        if (device->name == name)
            return device;
    return nullptr;
}

// Replies are marked under the port's lock, possibly on another thread, so the type is read under
// that lock too. Without a reply port there is no lock to take.
UBYTE reply_state(IORequest* request)
{
    MsgPort* port = request->io_Message.mn_ReplyPort;
    if (!port)
        return request->io_Message.mn_Node.ln_Type;
    std::lock_guard guard(port->lock);
    return request->io_Message.mn_Node.ln_Type;
}

}  // namespace

void add_device(Device* device)
{
    device->dd_Node.ln_Type = NT_DEVICE;
    // ln_Name points into the device's own string, so the device must stay where it is and keep
    // its name once registered.
    device->dd_Node.ln_Name = device->name.data();
    std::lock_guard guard(device_registry().lock);
    device_registry().devices.push_back(device);
}

IORequest* CreateIORequest(MsgPort* replyPort, ULONG size)
{
    if (!replyPort || size < sizeof(IORequest))
        return nullptr;
    // No constructor runs on this memory; MEMF_CLEAR is what makes io_Device null and io_Error 0.
    auto* request = static_cast<IORequest*>(AllocVec(size, MEMF_PUBLIC | MEMF_CLEAR));
    if (!request)
        return nullptr;
    request->io_Message.mn_ReplyPort = replyPort;
    request->io_Message.mn_Length = static_cast<UWORD>(size);
    request->io_Message.mn_Node.ln_Type = NT_REPLYMSG;  // idle: nothing pending
    return request;
}

void DeleteIORequest(IORequest* request) { FreeVec(request); }

BYTE OpenDevice(CONST_STRPTR name, ULONG unit, IORequest* request, ULONG flags)
{
    Device* device = name ? find_device(name) : nullptr;
    if (!device) {
        request->io_Error = IOERR_OPENFAIL;
        return IOERR_OPENFAIL;
    }
    // Set before open runs, so the procedure can find its device through the request. A failed
    // open clears it again, which turns CloseDevice and AbortIO into no-ops and makes BeginIO
    // answer IOERR_OPENFAIL.
    request->io_Device = device;
    request->io_Error = device->ops.open(request, unit, flags);
    if (request->io_Error != 0)
        request->io_Device = nullptr;
    return request->io_Error;
}

void CloseDevice(IORequest* request)
{
    if (request->io_Device) {
        request->io_Device->ops.close(request);
        request->io_Device = nullptr;
        request->io_Unit = nullptr;
    }
}

void BeginIO(IORequest* request)
{
    // Must come before begin_io: the device may complete the request on another thread before that
    // call returns, and a later write here would wipe out the reply state.
    request->io_Message.mn_Node.ln_Type = NT_MESSAGE;
    request->io_Error = 0;
    if (!request->io_Device) {
        request->io_Error = IOERR_OPENFAIL;
        complete_io(request);
        return;
    }
    request->io_Device->ops.begin_io(request);
}

void complete_io(IORequest* request)
{
    if (request->io_Flags & IOF_QUICK) {
        request->io_Message.mn_Node.ln_Type = NT_REPLYMSG;  // done in place, never queued
        return;
    }
    ReplyMsg(&request->io_Message);
}

BYTE DoIO(IORequest* request)
{
    // A device that finishes later must clear IOF_QUICK before begin_io returns, or DoIO takes the
    // request for done and does not wait.
    request->io_Flags = IOF_QUICK;
    BeginIO(request);
    if (!(request->io_Flags & IOF_QUICK))
        WaitIO(request);
    return request->io_Error;
}

void SendIO(IORequest* request)
{
    request->io_Flags = 0;
    BeginIO(request);
}

IORequest* CheckIO(IORequest* request)
{
    if (request->io_Flags & IOF_QUICK)
        return request;
    return reply_state(request) == NT_REPLYMSG ? request : nullptr;
}

// A request that is not quick needs a reply port here. One fresh from CreateIORequest already
// counts as replied, so waiting on it returns at once.
BYTE WaitIO(IORequest* request)
{
    if (request->io_Flags & IOF_QUICK)
        return request->io_Error;
    MsgPort* port = request->io_Message.mn_ReplyPort;
    for (;;) {
        bool others_queued = false;
        bool done = false;
        {
            std::lock_guard guard(port->lock);
            if (request->io_Message.mn_Node.ln_Type == NT_REPLYMSG) {
                // Remove nulls the links, so a null ln_Succ means the reply was already taken, by
                // GetMsg or an earlier WaitIO, and must not be unlinked twice.
                if (request->io_Message.mn_Node.ln_Succ)  // still queued on the port
                    Remove(&request->io_Message.mn_Node);
                others_queued = !IsListEmpty(&port->mp_MsgList);
                done = true;
            }
        }
        if (done) {
            // Our Wait may have taken the signal of other messages on the port.
            if (others_queued)
                Signal(port->mp_SigTask, port_signal(port));
            return request->io_Error;
        }
        // The signal may belong to another message on the same port, so the loop checks this
        // request again after each wake.
        Wait(port_signal(port));
    }
}

LONG AbortIO(IORequest* request)
{
    if (request->io_Device && reply_state(request) == NT_MESSAGE)
        request->io_Device->ops.abort_io(request);
    return 0;
}

}  // namespace exec
