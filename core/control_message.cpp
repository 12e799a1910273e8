/*
 * Moves a control message between its fields in memory and a fixed big-endian block. Both
 * directions seek relative to where the block starts, so it can sit anywhere in a stream, and they
 * visit the fields in the same order. Decoding fills local copies and hands them over after the
 * last check.
 */
#include "core/control_message.h"

namespace core {

void EncodeControlMessage(exec::BeWriter& out, const ControlMessage& message)
{
    const std::size_t base = out.pos;
    auto at = [&](std::size_t offset) { out.seek(base + offset); };
    // Zeroing the whole block first gives the gaps and the field at +48 their zeros; the seeks
    // below then overwrite chosen parts.
    out.put_zeros(kControlMessageSize);
    at(control_offset::kLength);
    out.put_u16(static_cast<exec::UWORD>(kControlMessageSize));
    out.put_i32(message.command);
    out.put_i32(message.value);
    out.put_i32(message.value28);
    out.put_i32(message.value32);
    at(control_offset::kPointer40);
    out.put_u32(message.has40 ? 1 : 0);
    out.put_u32(message.has44 ? 1 : 0);
    at(control_offset::kSize56);
    EncodeBigSize(out, message.size56);
    EncodeBigSize(out, message.size64);
    out.put_i32(message.result);
}

ControlMessageError DecodeControlMessage(exec::BeReader& in, ControlMessage* message, ControlPointers* pointers)
{
    // Checked before any seek, so a short input is refused with its position unmoved.
    if (in.remaining() < kControlMessageSize)
        return ControlMessageError::Truncated;
    const std::size_t base = in.pos;
    auto at = [&](std::size_t offset) { in.seek(base + offset); };
    at(control_offset::kLength);
    if (in.get_u16() != kControlMessageSize)
        return ControlMessageError::LengthWrong;
    ControlMessage m;
    ControlPointers p;
    m.command = in.get_i32();
    m.value = in.get_i32();
    m.value28 = in.get_i32();
    m.value32 = in.get_i32();
    at(control_offset::kPointer40);
    p.at40 = in.get_u32() != 0;
    p.at44 = in.get_u32() != 0;
    p.at48 = in.get_u32() != 0;
    at(control_offset::kSize56);
    // A size the client sends is only a number here: its words are taken as
    // they come, to be checked by whoever reads it.
    m.size56.kilobytes = in.get_u32();
    m.size56.bytes = in.get_i32();
    m.size64.kilobytes = in.get_u32();
    m.size64.bytes = in.get_i32();
    m.result = in.get_i32();
    if (!in.ok())
        return ControlMessageError::Truncated;
    // The exec header describes the record in memory, so it gets that size, not the 76 received.
    m.cm_Message.mn_Length = static_cast<exec::UWORD>(sizeof(ControlMessage));
    m.has40 = p.at40;
    m.has44 = p.at44;
    *message = m;
    *pointers = p;
    return ControlMessageError::None;
}

}  // namespace core
