// Exec messages and message ports. A message is a record that starts with a
// Message; the port's list is guarded by its own lock, and the owner task is
// signalled on arrival.
//   GetMsg never blocks (null when empty); WaitPort blocks, leaves the message queued.
//   CreateMsgPort: null when no signal bit is free.
#pragma once

#include <memory>
#include <mutex>

#include "platform/exec/lists.h"
#include "platform/exec/types.h"

namespace exec {

struct Task;
struct MsgPort;

struct Message {
    Node mn_Node;  // NT_MESSAGE while sent, NT_REPLYMSG when back
    MsgPort* mn_ReplyPort = nullptr;
    UWORD mn_Length = 0;
};

constexpr UBYTE PA_SIGNAL = 0;
constexpr UBYTE PA_IGNORE = 2;

struct MsgPort {
    MsgPort() = default;
    MsgPort(const MsgPort&) = delete;
    MsgPort& operator=(const MsgPort&) = delete;

    Node mp_Node;  // ln_Name: the public name, when added with AddPort
    UBYTE mp_Flags = PA_SIGNAL;
    UBYTE mp_SigBit = 0;
    Task* mp_SigTask = nullptr;
    List mp_MsgList;  // guarded by lock

    std::mutex lock;
};

MsgPort* CreateMsgPort();
void DeleteMsgPort(MsgPort* port);  // null is allowed

void PutMsg(MsgPort* port, Message* message);
Message* GetMsg(MsgPort* port);
void ReplyMsg(Message* message);  // without a reply port the message becomes NT_FREEMSG
Message* WaitPort(MsgPort* port);

// Public ports. The list is guarded by Forbid, so Forbid + FindPort + AddPort
// is one atomic step.
void AddPort(MsgPort* port);
void RemPort(MsgPort* port);
MsgPort* FindPort(CONST_STRPTR name);

// Our own helpers over the port.
bool port_is_empty(MsgPort* port);
ULONG port_signal(const MsgPort* port);  // the port's signal mask

struct MsgPortDeleter {
    void operator()(MsgPort* port) const { DeleteMsgPort(port); }
};
using MsgPortPtr = std::unique_ptr<MsgPort, MsgPortDeleter>;

}  // namespace exec
