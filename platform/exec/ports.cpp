// Message ports: a locked list and a signal to the owner on every arrival.
#include "platform/exec/ports.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "platform/exec/tasks.h"

namespace exec {

namespace {

// Moves messages between tasks by linking them into the port's list and signalling the task that
// created the port. PutMsg and ReplyMsg share deliver and differ in the type they stamp and the
// port they pick. Receivers look at the list first and wait only when it is empty, since a signal
// says that something arrived, not how much. The messages stay the sender's memory; nothing here
// copies or frees them.
std::vector<MsgPort*>& public_ports()  // guarded by Forbid
{
    static std::vector<MsgPort*> ports;
    return ports;
}

void deliver(MsgPort* port, Message* message, UBYTE type)
{
    // The signal goes out before the port is unlocked: a receiver that found
    // the message could otherwise end, and its task record go, before the
    // signal reached it.
    std::lock_guard guard(port->lock);
    message->mn_Node.ln_Type = type;
    AddTail(&port->mp_MsgList, &message->mn_Node);
    // Ports with other flags queue the message silently, and their owner has to poll.
    if (port->mp_Flags == PA_SIGNAL)
        Signal(port->mp_SigTask, 1u << port->mp_SigBit);
}

}  // namespace

// The signal bit comes from the calling task, which becomes the owner, so that task is the one to
// wait on the port. Null when no bit is free.
MsgPort* CreateMsgPort()
{
    const BYTE bit = AllocSignal(-1);
    if (bit < 0)
        return nullptr;
    auto port = std::make_unique<MsgPort>();
    port->mp_Node.ln_Type = NT_MSGPORT;
    port->mp_SigBit = static_cast<UBYTE>(bit);
    port->mp_SigTask = FindTask(nullptr);
    return port.release();
}

void DeleteMsgPort(MsgPort* port)
{
    if (!port)
        return;
    std::unique_ptr<MsgPort> owned(port);
    Task* owner = port->mp_SigTask;
    if (owner) {
        // The bit is cleared in the owner's record, not the caller's, so the owner must still
        // exist. Messages left on the port are not replied to.
        std::lock_guard guard(owner->signal_lock);
        owner->tc_SigAlloc &= ~(1u << port->mp_SigBit);
    }
}

void PutMsg(MsgPort* port, Message* message) { deliver(port, message, NT_MESSAGE); }

Message* GetMsg(MsgPort* port)
{
    std::lock_guard guard(port->lock);
    // Needs mn_Node at the very start of Message. An empty port gives null.
    return reinterpret_cast<Message*>(RemHead(&port->mp_MsgList));
}

void ReplyMsg(Message* message)
{
    MsgPort* port = message->mn_ReplyPort;
    if (!port) {
        message->mn_Node.ln_Type = NT_FREEMSG;
        return;
    }
    deliver(port, message, NT_REPLYMSG);
}

Message* WaitPort(MsgPort* port)
{
    for (;;) {
        {
            std::lock_guard guard(port->lock);
            if (!IsListEmpty(&port->mp_MsgList))
                return reinterpret_cast<Message*>(port->mp_MsgList.lh_Head);
        }
        // The bit may be left over from a message already taken, so the list is checked again
        // after waking. The message found stays queued until GetMsg.
        Wait(port_signal(port));
    }
}

void AddPort(MsgPort* port)
{
    Forbid();
    public_ports().push_back(port);
    Permit();
}

void RemPort(MsgPort* port)
{
    Forbid();
    auto& ports = public_ports();
    // Drops every entry of the port, even if it was added twice, and does nothing if it was never
    // added.
    ports.erase(std::remove(ports.begin(), ports.end(), port), ports.end());
    Permit();
}

// With duplicate names the port added first wins. After Permit nothing here keeps the port alive,
// so the result is good only as long as its owner keeps it.
MsgPort* FindPort(CONST_STRPTR name)
{
    MsgPort* found = nullptr;
    Forbid();
    for (MsgPort* port : public_ports())
        if (port->mp_Node.ln_Name && std::strcmp(port->mp_Node.ln_Name, name) == 0) {
            found = port;
            break;
        }
    Permit();
    return found;
}

bool port_is_empty(MsgPort* port)
{
    std::lock_guard guard(port->lock);
    return IsListEmpty(&port->mp_MsgList);
}

ULONG port_signal(const MsgPort* port) { return 1u << port->mp_SigBit; }

}  // namespace exec
