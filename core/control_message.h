// The public control port's message: 76 bytes, big-endian, as a control
// client sends it and gets it back replied. Where another program's message
// would carry pointers into the client's memory (a backup's name and
// password, the buffer for a status answer, a requester's texts), the data
// travels inline with the message and is held here by value, so that no
// client's address is ever read or written. Layout: docs/formats/control_message.md.
//   The fixed bytes go through EncodeControlMessage / DecodeControlMessage;
//   a pointer field there holds 1 when its data comes inline, else 0. The
//   frame that carries the inline data is the port's.
#pragma once

#include <cstddef>

#include "core/bigsize.h"
#include "platform/exec/big_endian.h"
#include "platform/exec/ports.h"
#include "platform/exec/types.h"

namespace core {

using exec::LONG;
using exec::UBYTE;
using exec::ULONG;

constexpr std::size_t kControlMessageSize = 76;

namespace control_offset {
constexpr std::size_t kLength = 18, kCommand = 20, kValue = 24, kValueLow = 26, kValue28 = 28, kFlag30 = 30,
                      kValue32 = 32, kPointer40 = 40, kPointer44 = 44, kPointer48 = 48, kSize56 = 56, kSize64 = 64,
                      kResult = 72;
}  // namespace control_offset

// The commands that the operation windows serve.
enum class ControlCommand : LONG {
    Connect = 1,
    Disconnect = 2,
    LockInterface = 3,
    Abort = 4,
    Status = 5,
    CloseWindow = 0x10007,
    StartBackup = 0x20004,
    CompareBackup = 0x20005,
    ShowRequester = 0x1000000,
    CancelRequester = 0x1000001,
};

enum class ControlResult : LONG {
    Done = 0,
    NotHandled = 2,
    ActionFailed = 5,
    Busy = 6,
    Aborted = 7,  // aborted, failed or not started
};

// A text that travels inline: a name or a path of at most 400 characters.
constexpr std::size_t kControlTextSize = 401;
// The longest answer that travels inline: a StatusRecord.
constexpr std::size_t kControlBufferSize = 1068;

// In memory, a plain record (it begins with its exec message, as every
// message does). The fields' meanings depend on the command; the comments
// name the uses of the operation windows.
struct ControlMessage {
    exec::Message cm_Message;
    LONG command = 0;     // +20 ControlCommand
    LONG value = 0;       // +24 status: the client's buffer length; start: nonzero with a password; a result detail
    LONG value28 = 0;     // +28; its low 16 bits (+30) are the start's encryption flag
    LONG value32 = 0;     // +32 the seconds of a finished backup; the backup's position on a tape
    bool has40 = false;   // +40 points to text40 (a name) or, for a status answer, to buffer40
    bool has44 = false;   // +44 points to text44 (the password)
    char text40[kControlTextSize]{};  // NUL-terminated
    char text44[kControlTextSize]{};  // NUL-terminated; a password is wiped once taken
    UBYTE buffer40[kControlBufferSize]{};  // a status answer for the client
    ULONG buffer40Length = 0;             // bytes of it the client gets
    BigSize size56;       // +56 bytes read from the volumes
    BigSize size64;       // +64 bytes written to the medium
    LONG result = 0;      // +72 ControlResult
};

inline ControlMessage* as_control_message(exec::Message* message)
{
    return reinterpret_cast<ControlMessage*>(message);
}

// The start request's encryption flag, the low half of +28 (+30).
inline exec::UWORD start_encryption_flag(const ControlMessage& message)
{
    return static_cast<exec::UWORD>(static_cast<ULONG>(message.value28) & 0xFFFF);
}

// The 76 bytes: the exec header as zeros but its length, the fields at their
// offsets, and 1 in a pointer field whose data comes inline.
void EncodeControlMessage(exec::BeWriter& out, const ControlMessage& message);

enum class ControlMessageError {
    None,
    Truncated,    // fewer than 76 bytes
    LengthWrong,  // +18 is not 76
};

// Which pointer fields announce inline data.
struct ControlPointers {
    bool at40 = false;
    bool at44 = false;
    bool at48 = false;  // a forwarded requester's buttons
};

// Reads the fixed bytes into the number fields; the inline data, if any,
// is the port's to read. *message and *pointers are written only on success.
ControlMessageError DecodeControlMessage(exec::BeReader& in, ControlMessage* message, ControlPointers* pointers);

}  // namespace core
