// The BackupStream: the byte sequence the Sender writes for one backup. A
// flat run of records without kinds or lengths of their own: the JobHeader,
// the listing (volumes, directories, files), the data part (the same entries
// with names, comments, link targets and file data), and after the section
// break the JobHeader and the listing again with every position filled in.
// All numbers are big-endian; the records are the in-memory records encoded
// at their fixed offsets.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "core/bigsize.h"
#include "platform/exec/types.h"
#include "selection/job_header.h"
#include "selection/tree_nodes.h"
#include "selection/volume_entry.h"

namespace engine {

using core::BigSize;
using exec::LONG;
using exec::UBYTE;
using exec::ULONG;
using exec::UWORD;
using exec::WORD;

// A volume record: the u16 VolumeMarker, the 122-byte VolumeEntry, the name and its NUL.
constexpr ULONG kVolumeRecordFixedBytes = 2 + selection::kVolumeEntrySize + 1;  // 125
constexpr ULONG kLinkFieldSize = 400;  // a link target, NUL-terminated, zero-filled behind

// Stands in for a directory comment that cannot be read: 81 characters and a NUL.
constexpr std::string_view kSubstituteComment =
    "Brisolk has a problem reading the Comment for this file!                         ";
static_assert(kSubstituteComment.size() == 81);
constexpr std::string_view kSoftLinkFailed = "Brisolk_Backup_SL_failed";
constexpr std::string_view kHardLinkFailed = "Brisolk_Backup_HL_failed";

bool is_link(WORD nodeType);  // 4, 5556, -4, -5556

// The link field of a soft link read on this host holds the link's own host
// text, byte for byte, behind a leading NUL: a NUL, the text (at most
// kMaxHostLinkText bytes), its NUL, zeros. A field that begins with any other
// byte holds an AmigaDOS text, as ReadLink gives it (a backup made before
// this form, or on the Amiga), or one of the failure texts. A reader that
// knows only the AmigaDOS form finds an empty text there: the link is counted
// as not made, never made wrong.
constexpr ULONG kMaxHostLinkText = kLinkFieldSize - 2;
// False (the field untouched) when the text is empty, has a NUL or does not fit.
bool encode_host_link_field(std::span<UBYTE, kLinkFieldSize> field, std::string_view hostText);

struct LinkField {
    enum class Kind { Failed, Amiga, Host };
    Kind kind = Kind::Failed;  // Failed: empty, a failure text, or a host form without its NUL
    std::string text;          // the AmigaDOS or the host text, without its NUL
};
// What a link field holds; field is the field as read (a shorter one counts
// as zero-filled to kLinkFieldSize).
LinkField decode_link_field(std::span<const UBYTE> field);

// Record lengths in the stream.
ULONG volume_record_bytes(const selection::VolumeEntry& entry);   // 125 + name length
ULONG directory_listing_bytes(const selection::DirNode& dir);     // 132 + name length field
ULONG directory_record_bytes(const selection::DirNode& dir);      // + comment field + 400 for a link
ULONG file_head_bytes(const selection::FileNode& file);           // 76 + name length field
std::uint64_t file_data_bytes(const selection::FileNode& file);   // comment field + 400 or the size

// JobHeader +84 as it follows from +92 and +100: data + 3 x info - 146.
BigSize expected_stream_length(const selection::JobHeader& header);

// A fixed-width text field: at most width - 1 bytes of text, zero-filled, so
// that it always ends with a NUL. A width of 0 writes nothing.
void fill_text_field(std::span<UBYTE> field, std::string_view text);

// The head of a volume record: the marker and the entry (124 bytes); the name follows.
constexpr std::size_t kVolumeHeadSize = 2 + selection::kVolumeEntrySize;
void encode_volume_head(std::span<UBYTE, kVolumeHeadSize> out, const selection::VolumeEntry& entry);

// BigSize from and to a byte count, for the walk's arithmetic.
BigSize big_of(std::uint64_t n);
std::uint64_t count_of(const BigSize& value);  // 0 for a negative or unknown value

// path/name, joined as AddPart joins them, into buffer; null when there is
// no valid path, so that nothing is ever read from a shorter, wrong path.
// Names resolve against the volume's lock, so a path has no length of its
// own to keep to: only the host's limit counts, and a file beyond it is
// reported when it cannot be opened.
const char* join_path(const char* path, const char* name, std::string& buffer);

}  // namespace engine
