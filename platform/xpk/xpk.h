// The XPK master library: packing, unpacking and queries over tag lists, with
// a fixed registry of methods (no sub-library is ever loaded by name). Streams
// of methods we do not decode ourselves go through libancient. Every call is
// safe from several threads at once.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

#include "platform/exec/types.h"

namespace xpk {

using exec::Tag;
using exec::TagItem;

constexpr Tag XPK_TagBase = exec::TAG_USER + ('X' << 8) + 'P';  // 0x80005850
constexpr Tag XPK_InBuf = XPK_TagBase + 3;          // const void* input
constexpr Tag XPK_OutBuf = XPK_TagBase + 18;        // void* output
constexpr Tag XPK_InLen = XPK_TagBase + 32;         // ULONG input length
constexpr Tag XPK_OutBufLen = XPK_TagBase + 33;     // ULONG room at XPK_OutBuf
constexpr Tag XPK_GetOutLen = XPK_TagBase + 34;     // ULONG* receives the output length
constexpr Tag XPK_Password = XPK_TagBase + 36;      // const char* (NUL-terminated), or 0
constexpr Tag XPK_GetError = XPK_TagBase + 37;      // char* of XPKERRMSGSIZE bytes, written on failure
constexpr Tag XPK_PackMethod = XPK_TagBase + 42;    // const char* "NAME" or "NAME.eff"
constexpr Tag XPK_PackMode = XPK_TagBase + 44;      // ULONG efficiency 0-100 (over ".eff")
constexpr Tag XPK_PackersQuery = XPK_TagBase + 50;  // XpkPackerList*
constexpr Tag XPK_PackerQuery = XPK_TagBase + 51;   // XpkPackerInfo* (with XPK_PackMethod)
constexpr Tag XPK_ModeQuery = XPK_TagBase + 52;     // XpkMode* (with XPK_PackMethod, XPK_PackMode)

constexpr std::size_t XPKERRMSGSIZE = 80;  // error text buffer, NUL included
constexpr std::size_t MAXPACKERS = 100;

// Result codes, in the public XPK numbering.
constexpr exec::LONG XPKERR_OK = 0;
constexpr exec::LONG XPKERR_NOFUNC = -1;       // function not implemented
constexpr exec::LONG XPKERR_CHECKSUM = -5;     // checksum wrong
constexpr exec::LONG XPKERR_NOMEM = -7;        // out of memory
constexpr exec::LONG XPKERR_WRONGFORM = -9;    // not made by this method
constexpr exec::LONG XPKERR_SMALLBUF = -10;    // output buffer too small
constexpr exec::LONG XPKERR_LARGEBUF = -11;    // input too large
constexpr exec::LONG XPKERR_NEEDPASSWD = -13;  // password needed
constexpr exec::LONG XPKERR_CORRUPTPKD = -14;  // packed data corrupt
constexpr exec::LONG XPKERR_MISSINGLIB = -15;  // method not available
constexpr exec::LONG XPKERR_BADPARAMS = -16;   // tag list wrong
constexpr exec::LONG XPKERR_TRUNCATED = -20;   // input truncated
constexpr exec::LONG XPKERR_NOCRYPT = -27;     // method cannot encrypt
constexpr exec::LONG XPKERR_NOINFO = -28;      // no information about this method
constexpr exec::LONG XPKERR_WRONGPW = -32;     // password wrong

// Answers of XpkQuery (in memory only).
struct XpkPackerList {
    exec::ULONG xpl_NumPackers = 0;
    char xpl_Packer[MAXPACKERS][6] = {};  // four letters, NUL-padded
};
struct XpkPackerInfo {
    char xpi_Name[24] = {};         // NUL-terminated
    char xpi_LongName[32] = {};     // NUL-terminated
    char xpi_Description[80] = {};  // NUL-terminated
    exec::ULONG xpi_Flags = 0;      // XPKIF_*
    exec::ULONG xpi_MaxChunk = 0;   // bytes
    exec::ULONG xpi_DefChunk = 0;   // bytes
    exec::UWORD xpi_DefMode = 0;    // efficiency used without ".eff"
};
struct XpkMode {
    XpkMode* xm_Next = nullptr;     // always null: one mode per query
    exec::ULONG xm_Upto = 0;        // highest efficiency of this mode
    exec::ULONG xm_Flags = 0;
    exec::ULONG xm_PackMemory = 0;  // bytes
    exec::ULONG xm_UnpackMemory = 0;
    exec::ULONG xm_PackSpeed = 0;    // kB/s
    exec::ULONG xm_UnpackSpeed = 0;  // kB/s
    exec::UWORD xm_Ratio = 0;        // tenths of a percent saved
    exec::UWORD xm_ChunkSize = 0;    // kB
    char xm_Description[10] = {};    // NUL-terminated
};
constexpr exec::ULONG XPKIF_PK_CHUNK = 0x00000001;  // packs chunks
constexpr exec::ULONG XPKIF_UP_CHUNK = 0x00000008;  // unpacks chunks
constexpr exec::ULONG XPKIF_ENCRYPTION = 0x00002000;
constexpr exec::ULONG XPKIF_NEEDPASSWD = 0x00004000;
constexpr exec::ULONG XPKIF_MODES = 0x00008000;  // efficiency matters

// XpkPack: XPK_InBuf/InLen/OutBuf/OutBufLen/PackMethod, optionally GetOutLen,
// GetError, Password, PackMode. Makes one XPKF stream; incompressible data is
// stored. Returns 0 or a negative code (text through XPK_GetError).
exec::LONG XpkPack(const TagItem* tags);
// XpkUnpack: XPK_InBuf/InLen/OutBuf/OutBufLen, optionally GetOutLen, GetError,
// Password. Returns 0 or a negative code: -13 no password, -32 wrong password,
// -15 method not available, -10 output too small.
exec::LONG XpkUnpack(const TagItem* tags);
// XpkQuery: one of XPK_PackersQuery, XPK_PackerQuery, XPK_ModeQuery (the last
// two with XPK_PackMethod, the mode with XPK_PackMode or ".eff").
exec::LONG XpkQuery(const TagItem* tags);

// The same for C++ callers, without tags. out_len may be null.
exec::LONG xpk_pack_buffer(std::span<const std::uint8_t> in, std::span<std::uint8_t> out, std::string_view method,
                         const char* password, std::size_t* out_len);
exec::LONG xpk_unpack_buffer(std::span<const std::uint8_t> in, std::span<std::uint8_t> out, const char* password,
                           std::size_t* out_len);
// As above, with the specific error text (at most 79 characters) in `error`
// when the result is not 0; `error` may be empty.
exec::LONG xpk_pack_buffer(std::span<const std::uint8_t> in, std::span<std::uint8_t> out, std::string_view method,
                         const char* password, std::size_t* out_len, std::span<char> error);
exec::LONG xpk_unpack_buffer(std::span<const std::uint8_t> in, std::span<std::uint8_t> out, const char* password,
                           std::size_t* out_len, std::span<char> error);

// The general text of a code, at most 79 characters.
std::string_view xpk_error_text(exec::LONG code);

// The largest input one XpkPack call takes: every stream stays within what
// libancient reads (16 MiB with room for stored chunk framing).
constexpr std::size_t kMaxPackInput = 15u * 1024 * 1024;

}  // namespace xpk
