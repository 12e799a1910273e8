// Asynchronous reads and writes on open files, as standard DOS packets: a
// packet goes to the handler of a file handle and comes back, as the message
// it is bound to, to the reply port it was sent with, once the transfer is
// done. The handler is the layer's file system: what can be done without
// waiting for the medium is done at once, the rest by a few I/O threads.
//
//   SendPkt --> handler port --+-- bytes in memory: read at once ----------+--> reply port
//                              +-- else I/O thread: Read/Write on the file -+
//
//   AllocDosObject(DOS_STDPKT): a cleared StandardPacket whose message and
//   packet are bound to each other; null with IoErr when out of memory.
//   file_handler: never blocks. DOSTRUE with the handler's port and the
//   handle's argument for dp_Arg1; DOSFALSE with IoErr ERROR_INVALID_LOCK
//   when file is no open file.
//   SendPkt: never blocks, never fails; the packet comes back to replyport
//   (GetMsg gives its dp_Link), at once when it could be done at once (a
//   read of bytes the host holds in memory). Until then the packet, its
//   buffer and its file belong to the handler: no other call on that file,
//   no Close. Packets of one file handle run one after the other, in the
//   order sent.
//   DoPkt: a packet of its own, sent and waited for; blocks until the
//   transfer is done. dp_Res1 is returned, dp_Res2 goes to IoErr.
//   ACTION_READ (dp_Arg1 the handle's argument, dp_Arg2 the buffer, dp_Arg3
//   the length): dp_Res1 the bytes read, 0 at the end, -1 with the error in
//   dp_Res2. ACTION_WRITE: dp_Res1 dp_Arg3 when all was written, else -1 with
//   dp_Res2 (a full volume: ERROR_DISK_FULL); what went before the error
//   stays written, and where the file position then stands is not known. Any
//   other dp_Type: dp_Res1 DOSFALSE, dp_Res2 ERROR_ACTION_NOT_KNOWN. A
//   handle that is not open: -1 with ERROR_INVALID_LOCK. dp_Res2 is 0 after
//   a success.
#pragma once

#include "platform/dos/errors.h"
#include "platform/exec/ports.h"
#include "platform/exec/tasks.h"
#include "platform/exec/types.h"

namespace dos {

using exec::BPTR;
using exec::IPTR;
using exec::LONG;

constexpr LONG ACTION_READ = 'R';   // 82
constexpr LONG ACTION_WRITE = 'W';  // 87

struct DosPacket {
    exec::Message* dp_Link = nullptr;  // the message that carries it
    exec::MsgPort* dp_Port = nullptr;  // where it comes back (SendPkt sets it)
    LONG dp_Type = 0;                  // ACTION_READ, ACTION_WRITE
    LONG dp_Res1 = 0;
    LONG dp_Res2 = 0;
    IPTR dp_Arg1 = 0;
    IPTR dp_Arg2 = 0;
    IPTR dp_Arg3 = 0;
    IPTR dp_Arg4 = 0;
    IPTR dp_Arg5 = 0;
    IPTR dp_Arg6 = 0;
    IPTR dp_Arg7 = 0;
};

// A message and the packet it carries; the message's ln_Name points to the packet.
struct StandardPacket {
    exec::Message sp_Msg;
    DosPacket sp_Pkt;
};

// The packet a message that came back carries; null for any other message.
DosPacket* packet_of(exec::Message* message);

LONG file_handler(BPTR file, exec::MsgPort** port, IPTR* argument);

void SendPkt(DosPacket* packet, exec::MsgPort* port, exec::MsgPort* replyport);

// For a transfer that would be waited for at once: the file system does it
// in the calling task, waking no thread.
LONG DoPkt(exec::MsgPort* port, LONG action, IPTR arg1, IPTR arg2, IPTR arg3);

// For a sender about to wait for its packet: when no thread has begun it
// yet (nor any packet of its handle is running), runs it now in the calling
// task and replies it, as a thread would have, so that the wait costs no
// thread's wake-up. True when it did; false when a thread has it, or when it
// is not one of the file system's. Blocks only for the transfer itself.
bool run_packet_now(DosPacket* packet);

// What the file system does with a packet, in the calling task and without
// replying it: for a handler of one's own that passes packets on.
void perform_packet(DosPacket* packet);

// Test hook: while set, file_handler gives this port for every file, so a
// test can hold a packet out and pass it on with perform_packet and ReplyMsg.
void set_file_handler_port(exec::MsgPort* port);

// Internal to the dos object table (dos_object.cpp).
StandardPacket* alloc_standard_packet();
void free_standard_packet(void* packet);

}  // namespace dos
