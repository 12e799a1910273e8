/*
 * Serialises a status snapshot into a fixed big-endian layout at the writer's cursor. The record
 * is zeroed first, then its fields are written back to back, so their order and widths alone place
 * them. Texts go through one helper that cuts and pads them to a constant width.
 */
#include "core/status_record.h"

#include <algorithm>
#include <string_view>

namespace core {

namespace {

// A text field: at most `chars` characters, then zeros to the field's end.
void put_text(exec::BeWriter& out, std::string_view text, std::size_t chars, std::size_t field)
{
    // Each limit is below its field width, so a zero always follows the text: a 70-character title
    // keeps 58 and leaves two zeros.
    out.put_padded(text.substr(0, std::min(text.size(), chars)), field);
}

}  // namespace

void EncodeStatusRecord(exec::BeWriter& out, const StatusRecord& r)
{
    using namespace status_offset;
    // Offsets count from here, so the record need not start at the writer's beginning.
    const std::size_t base = out.pos;
    auto at = [&](std::size_t offset) { out.seek(base + offset); };
    out.put_zeros(kStatusRecordSize);
    at(kMagic);
    out.put_u32(kStatusRecordMagic);
    out.put_u32(static_cast<ULONG>(kStatusRecordSize));
    out.put_u32(static_cast<ULONG>(r.state));
    out.put_u32(r.medium);
    put_text(out, r.title, kStatusTitleChars, kStatusTitleField);
    out.put_i32(r.date.ds_Days);
    out.put_i32(r.date.ds_Minute);
    out.put_i32(r.date.ds_Tick);
    out.put_u32(r.random);
    EncodeBigSize(out, r.streamSize);
    out.put_u32(r.files);
    out.put_u32(r.directories);
    out.put_u32(r.volumes);
    put_text(out, r.currentFile, kStatusFileChars, kStatusFileField);
    put_text(out, r.currentDirectory, kStatusDirectoryChars, kStatusDirectoryField);
    out.put_u32(r.filesDone);
    out.put_u32(r.directoriesDone);
    EncodeBigSize(out, r.bytesRead);
    EncodeBigSize(out, r.bytesWritten);
    EncodeBigSize(out, r.freeSpace);
    EncodeBigSize(out, r.capacity);
    put_text(out, r.mediumFile, kStatusMediumFileChars, kStatusMediumFileField);
    out.put_u8(r.tapeStatus);
    // Fills byte 989, so that blocksWritten starts at its offset 990.
    out.put_u8(0);
    out.put_u32(r.blocksWritten);
    out.put_u32(r.mediumNumber);
    for (UBYTE state : r.driveStates)
        out.put_u8(state);
    for (UBYTE track : r.driveTracks)
        out.put_u8(track);
    for (ULONG bytes : r.driveBytes)
        out.put_u32(bytes);
    out.put_u16(r.disksDone);
    for (ULONG counter : r.resultCounters)
        out.put_u32(counter);
    EncodeBigSize(out, r.packerIn);
    EncodeBigSize(out, r.packerOut);
    // Leaves the cursor just past the record, at base + 1068, for whatever is written next.
    at(kStatusRecordSize);
}

}  // namespace core
