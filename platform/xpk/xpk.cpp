// The XPK master library over a fixed registry of methods. Tags are read into
// a request, the method is looked up by its four letters (never turned into a
// path), and the stream is made or read by the method's chunk codec, the
// cipher, or libancient. No state is shared between calls.
#include "platform/xpk/xpk.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <string>

#include "platform/xpk/ancient_adapter.h"
#include "platform/xpk/cipher.h"
#include "platform/xpk/fast.h"
#include "platform/xpk/library_methods.h"
#include "platform/xpk/nuke.h"
#include "platform/xpk/xpk_stream.h"

namespace xpk {

namespace {

// One row of the registry. The fourcc must be in upper case, because find_method raises only the
// letters it is asked for. A cipher row has both function pointers null, so pack and unpack must
// test cipher before they hand a pointer to the stream coder.
struct Method {
    char fourcc[5];             // four letters and a NUL
    const char* long_name;      // <= 31 characters
    const char* description;    // <= 79 characters
    ChunkPacker pack;           // null: every chunk is stored
    ChunkUnpacker unpack;       // null with a cipher
    bool cipher;
    exec::ULONG pack_speed;     // kB/s, typical on text
    exec::ULONG unpack_speed;   // kB/s
    exec::UWORD ratio;          // tenths of a percent saved, typical on text
    const char* mode_name;      // <= 9 characters; "%d" is the library level
};

// The order is the order of the packers query.
constexpr std::array<Method, 6> kMethods{{
    {"NONE", "Null packer", "Stores the data as it is, in the XPK stream format.", nullptr, NoneUnpackChunk,
     false, 1000000, 1000000, 0, "store"},
    {"FAST", "Fast LZ77 packer", "Fast LZ77 compression with a 4 KB window; very fast to unpack.", FastPackChunk,
     FastUnpackChunk, false, 120000, 300000, 450, "LZ77"},
    {"NUKE", "Strong LZ77 packer", "LZ77 compression with a 27 KB window and variable-length codes.",
     NukePackChunk, NukeUnpackChunk, false, 40000, 200000, 550, "LZ77"},
    {"GZIP", "Deflate packer (zlib)", "Deflate compression as in gzip, through zlib.", GzipPackChunk,
     GzipUnpackChunk, false, 30000, 250000, 620, "level %d"},
    {"BZP2", "Burrows-Wheeler packer (bzip2)", "Block-sorting compression as in bzip2, through libbz2.",
     Bzp2PackChunk, Bzp2UnpackChunk, false, 8000, 30000, 680, "level %d"},
    {"BRSK", "Brisolk cipher", "Authenticated encryption: XChaCha20-Poly1305 with an Argon2id key.", nullptr,
     nullptr, true, 200000, 200000, 0, "AEAD"},
}};
// Used when neither ".eff" nor XPK_PackMode gives an efficiency, and reported to callers as
// xpi_DefMode for every method.
constexpr int kDefaultMode = 50;

// A result with the text that goes with it.
struct Outcome {
    // Success is the default, so "return {}" anywhere in this file means XPKERR_OK with no text.
    exec::LONG code = XPKERR_OK;
    std::string text;  // empty: the code's general text
};

// Also wraps codes that may turn out to be XPKERR_OK, such as a decoder's result; report and
// finish look at the code alone, so such an outcome still counts as success.
Outcome fail(exec::LONG code, std::string text = {}) { return Outcome{code, std::move(text)}; }

// Handles ASCII letters only and does not depend on the locale; other bytes pass through
// unchanged.
char upper(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; }

// Four letters fit for a message; anything else shows as '?'.
std::string printable(std::string_view letters)
{
    // Shorter input gives shorter text, without padding. The letters can come straight from a
    // stream header, so control bytes and bytes above 0x7E must not reach a message: 'A', 'B',
    // 0x01, 'D' becomes "AB?D".
    std::string out;
    for (const char c : letters.substr(0, 4))
        out += (c >= 0x20 && c < 0x7F) ? c : '?';
    return out;
}

// The result of parse_method. It only splits the text; whether such a method exists is for
// find_method to say.
struct MethodName {
    std::string fourcc;  // upper case, 4 characters, or empty when too short
    int mode = -1;       // -1: none given
};

// "NAME" or "NAME.eff": the first four characters are the method, a point
// after them starts the efficiency (clamped to 100).
MethodName parse_method(std::string_view name)
{
    MethodName parsed;
    // A name this short leaves fourcc empty, which resolve reports as an unknown method.
    if (name.size() < 4)
        return parsed;
    for (const char c : name.substr(0, 4))
        parsed.fourcc += upper(c);
    // At least one digit must follow the point, so "NUKE." has no efficiency. Other text after the
    // four letters is ignored: "NUKEX" means plain NUKE.
    if (name.size() > 5 && name[4] == '.' && name[5] >= '0' && name[5] <= '9') {
        int mode = 0;
        // The cap inside the loop keeps a long run of digits from overflowing int. "NUKE.75" goes
        // 7, 75; "NUKE.99999" goes 9, 99, 999, 1000, 1000 and is then cut to 100. The first
        // character that is not a digit ends the number.
        for (std::size_t i = 5; i < name.size() && name[i] >= '0' && name[i] <= '9'; ++i)
            mode = std::min(mode * 10 + (name[i] - '0'), 1000);
        parsed.mode = std::min(mode, 100);
    }
    return parsed;
}

// Returns a pointer into the constant table, valid for the whole run of the program, or null when
// no row matches.
const Method* find_method(std::string_view fourcc)
{
    for (const Method& m : kMethods) {
        // The length test must come first, since std::equal reads as many characters from the row
        // as fourcc holds. Only the left side is raised to upper case, so "nuke" finds NUKE.
        if (fourcc.size() == 4 && std::equal(fourcc.begin(), fourcc.end(), m.fourcc,
                                             [](char a, char b) { return upper(a) == b; }))
            return &m;
    }
    return nullptr;
}

// Builds the error for a name with no row. It accepts text of any length, because resolve passes
// the raw name when it is shorter than four characters.
Outcome unknown_method(std::string_view fourcc)
{
    std::string upper_letters;
    for (const char c : fourcc.substr(0, 4))
        upper_letters += upper(c);
    // Compared in upper case, so "feal" gets the specific message as well.
    if (upper_letters == "FEAL")
        return fail(XPKERR_MISSINGLIB, "FEAL is no longer supported (an unsafe cipher); the cipher is now BRSK");
    return fail(XPKERR_MISSINGLIB, "XPK method \"" + printable(fourcc) + "\" is not available");
}

// Looks up a "NAME.eff" for packing or a query.
Outcome resolve(std::string_view name, const Method** method, int* mode)
{
    // The mode is set only on success. On failure *method is either untouched or null, so callers
    // must test the outcome before they use it.
    const MethodName parsed = parse_method(name);
    if (parsed.fourcc.empty())
        return unknown_method(name);
    *method = find_method(parsed.fourcc);
    // A null here ends a pack or a query at once. Unlike unpack, these have no libancient to fall
    // back on.
    if (!*method)
        return unknown_method(parsed.fourcc);
    *mode = parsed.mode < 0 ? kDefaultMode : parsed.mode;
    return {};
}

// An empty string counts as no password, the same as null.
bool has_password(const char* password) { return password && *password; }

// Shared by XpkPack and xpk_pack_buffer. A negative mode_override means none was given. Checks run
// from the method to the input size to the password, and the first failure decides the code.
Outcome pack(std::span<const std::uint8_t> in, std::span<std::uint8_t> out, std::string_view method_name,
             int mode_override, const char* password, std::size_t* out_len)
{
    *out_len = 0;
    const Method* method = nullptr;
    int mode = 0;
    if (Outcome found = resolve(method_name, &method, &mode); found.code != XPKERR_OK)
        return found;
    // The override beats the name: "NUKE.90" with an override of 20 packs at 20.
    if (mode_override >= 0)
        mode = std::min(mode_override, 100);
    // Tested before the cipher branch, so encrypted input has the same upper limit as packed
    // input.
    if (in.size() > kMaxPackInput)
        return fail(XPKERR_LARGEBUF);
    // The cipher builds the whole stream and sets *out_len itself. The efficiency has no effect on
    // it.
    if (method->cipher) {
        if (!has_password(password))
            return fail(XPKERR_NEEDPASSWD, std::string(method->fourcc) + " needs a password");
        return fail(CipherPackStream(in, out, password, out_len));
    }
    // Encryption is a method of its own; a packer never silently drops a password.
    if (has_password(password))
        return fail(XPKERR_NOCRYPT, std::string(method->fourcc) + " cannot encrypt; the cipher is BRSK");
    // A null pack pointer makes the encoder store every chunk, which is how NONE works.
    const std::size_t written = EncodeXpkStream(in, out, method->fourcc, method->pack, mode);
    // Zero can only mean failure: even an empty input yields a stream header and an END chunk.
    if (written == 0)
        return fail(XPKERR_SMALLBUF);
    *out_len = written;
    return {};
}

// Chooses the decoder from the stream header alone: the password flag first, then our own methods,
// then libancient for the letters the registry does not know.
Outcome unpack(std::span<const std::uint8_t> in, std::span<std::uint8_t> out, const char* password,
               std::size_t* out_len)
{
    *out_len = 0;
    XpkStreamInfo info;
    // Damage to the header is reported before the method letters are looked at, so a broken header
    // does not show up as a missing method.
    if (const exec::LONG parsed = ParseXpkStreamHeader(in, &info); parsed != XPKERR_OK)
        return fail(parsed);
    const std::string_view fourcc(info.fourcc.data(), 4);
    // Null is not yet an error here; it sends an unencrypted stream on to libancient.
    const Method* method = find_method(fourcc);
    // libancient cannot tell a password stream from a damaged one: ask first.
    if (info.flags & kFlagPassword) {
        // Asked before checking for a decoder, so an encrypted stream of an unknown method first
        // reports the missing password.
        if (!has_password(password))
            return fail(XPKERR_NEEDPASSWD);
        // A packer of ours with the password flag set is refused too, since its chunk codec has no
        // use for a password.
        if (!method || !method->cipher) {
            if (fourcc == "FEAL")
                return fail(XPKERR_MISSINGLIB, "FEAL-encrypted data can no longer be read; the cipher is now BRSK");
            return fail(XPKERR_MISSINGLIB, "No decoder for data encrypted with \"" + printable(fourcc) + "\"");
        }
        return fail(CipherUnpackStream(in, out, password, out_len));
    }
    // The flag is clear at this point. A cipher row has no unpack function, so it must not reach
    // DecodeXpkStream.
    if (method && method->cipher)
        return fail(XPKERR_CORRUPTPKD, "BRSK data without the password flag");
    if (method) {
        const exec::LONG result = DecodeXpkStream(in, out, method->unpack, out_len);
        return fail(result);
    }
    // Only letters outside the registry arrive here. The two codes below get a text that names the
    // method; the others use the general text.
    const exec::LONG result = ancient_unpack_stream(in, out, out_len);
    if (result == XPKERR_MISSINGLIB)
        return fail(result, "XPK method \"" + printable(fourcc) + "\" is not available");
    if (result == XPKERR_LARGEBUF)
        return fail(result, "\"" + printable(fourcc) + "\" streams above 16 MB cannot be unpacked");
    return fail(result);
}

// Cuts the text to the room there is and always ends it with a NUL, unless the buffer is empty.
void copy_text(std::string_view text, std::span<char> to)
{
    // Without this test the size minus one below would wrap round to a huge count.
    if (to.empty())
        return;
    // The limit is the smaller of the buffer and XPKERRMSGSIZE, less one for the NUL: a 50-byte
    // buffer takes 49 characters, a 200-byte one takes 79.
    const std::size_t n = std::min(text.size(), std::min(to.size(), XPKERRMSGSIZE) - 1);
    std::memcpy(to.data(), text.data(), n);
    to[n] = '\0';
}

// On success the buffer is not touched, so it keeps whatever the caller had in it.
void report(const Outcome& outcome, std::span<char> error)
{
    if (outcome.code != XPKERR_OK)
        copy_text(outcome.text.empty() ? xpk_error_text(outcome.code) : std::string_view(outcome.text), error);
}

// For the fixed fields of the query structures. Longer text is cut to N - 1 characters and the
// rest is zeroed: "NUKE" in a 24-byte field is four letters and twenty zeros.
template <std::size_t N>
void put_text(char (&field)[N], std::string_view text)
{
    const std::size_t n = std::min(text.size(), N - 1);
    std::memcpy(field, text.data(), n);
    std::fill(field + n, field + N, '\0');
}

// What every call reads from its tag list.
struct Request {
    // Null pointers mean that the tag was not given. The buffers still belong to the caller.
    const std::uint8_t* in = nullptr;
    std::size_t in_len = 0;
    std::uint8_t* out = nullptr;
    std::size_t out_len = 0;
    exec::ULONG* get_out_len = nullptr;
    char* get_error = nullptr;
    const char* password = nullptr;
    const char* method = nullptr;
    // Negative means no XPK_PackMode, which leaves the choice to ".eff" or the default.
    int mode = -1;
    XpkPackerList* packers = nullptr;
    XpkPackerInfo* packer = nullptr;
    XpkMode* mode_info = nullptr;
};

// Collects values without judging them; buffers_valid and the calls themselves do the checks. When
// a tag appears twice, the later one wins.
Request read_tags(const TagItem* tags)
{
    Request r;
    const TagItem* cursor = tags;
    while (const TagItem* item = exec::NextTagItem(&cursor)) {
        // The data word holds a pointer or a number, depending on the tag, so each case casts it
        // in its own way.
        const exec::IPTR d = item->ti_Data;
        switch (item->ti_Tag) {
        case XPK_InBuf: r.in = reinterpret_cast<const std::uint8_t*>(d); break;
        case XPK_InLen: r.in_len = static_cast<exec::ULONG>(d); break;
        case XPK_OutBuf: r.out = reinterpret_cast<std::uint8_t*>(d); break;
        case XPK_OutBufLen: r.out_len = static_cast<exec::ULONG>(d); break;
        case XPK_GetOutLen: r.get_out_len = reinterpret_cast<exec::ULONG*>(d); break;
        case XPK_GetError: r.get_error = reinterpret_cast<char*>(d); break;
        case XPK_Password: r.password = reinterpret_cast<const char*>(d); break;
        case XPK_PackMethod: r.method = reinterpret_cast<const char*>(d); break;
        // The limit is applied before the cast to int. A value such as 4294967295 thus becomes 100
        // and not a negative number, which would read as "not given".
        case XPK_PackMode: r.mode = static_cast<int>(std::min<exec::IPTR>(d, 100)); break;
        case XPK_PackersQuery: r.packers = reinterpret_cast<XpkPackerList*>(d); break;
        case XPK_PackerQuery: r.packer = reinterpret_cast<XpkPackerInfo*>(d); break;
        case XPK_ModeQuery: r.mode_info = reinterpret_cast<XpkMode*>(d); break;
        // Unknown tags are passed over without an error.
        default: break;
        }
    }
    return r;
}

// The size is taken on trust from the tag's contract: the caller must supply XPKERRMSGSIZE bytes.
// Without the tag the span is empty and copy_text writes nothing.
std::span<char> error_span(const Request& r)
{
    return r.get_error ? std::span<char>(r.get_error, XPKERRMSGSIZE) : std::span<char>();
}

// A buffer tag pair must be complete: a length without its buffer is a caller's mistake.
bool buffers_valid(const Request& r) { return (r.in || r.in_len == 0) && (r.out || r.out_len == 0); }

// Without a buffer the span is empty; buffers_valid has already made sure that the length is 0
// then.
std::span<const std::uint8_t> in_span(const Request& r) { return r.in ? std::span(r.in, r.in_len) : std::span<const std::uint8_t>(); }
std::span<std::uint8_t> out_span(const Request& r) { return r.out ? std::span(r.out, r.out_len) : std::span<std::uint8_t>(); }

// The common exit of the three tag calls. The length goes out only on success, so after a failure
// the caller's variable keeps its old value.
exec::LONG finish(const Request& r, const Outcome& outcome, std::size_t produced)
{
    report(outcome, error_span(r));
    if (outcome.code == XPKERR_OK && r.get_out_len)
        *r.get_out_len = static_cast<exec::ULONG>(produced);
    return outcome.code;
}

void fill_packer_info(const Method& m, XpkPackerInfo& info)
{
    put_text(info.xpi_Name, m.fourcc);
    put_text(info.xpi_LongName, m.long_name);
    put_text(info.xpi_Description, m.description);
    // NUKE gets 0x8009, NONE 0x0009 because it has no packer for an efficiency to steer, and BRSK
    // 0x6009.
    info.xpi_Flags = m.cipher ? XPKIF_PK_CHUNK | XPKIF_UP_CHUNK | XPKIF_ENCRYPTION | XPKIF_NEEDPASSWD
                              : XPKIF_PK_CHUNK | XPKIF_UP_CHUNK | (m.pack ? XPKIF_MODES : 0);
    info.xpi_MaxChunk = m.cipher ? static_cast<exec::ULONG>(kCipherMaxInput) : static_cast<exec::ULONG>(kMaxPackInput);
    info.xpi_DefChunk = static_cast<exec::ULONG>(kDefaultChunkSize);
    info.xpi_DefMode = kDefaultMode;
}

// Describes the whole range 0-100 as one mode, so the speeds and the ratio are the same for every
// efficiency; only a name with "%d" changes with it.
void fill_mode(const Method& m, int mode, XpkMode& out)
{
    // Clears the link, the flags and the memory figures, which are not filled in below.
    out = XpkMode{};
    out.xm_Upto = 100;
    out.xm_PackSpeed = m.pack_speed;
    out.xm_UnpackSpeed = m.unpack_speed;
    out.xm_Ratio = m.ratio;
    out.xm_ChunkSize = static_cast<exec::UWORD>(kDefaultChunkSize / 1024);
    std::string name = m.mode_name;
    // Maps 0-100 to levels 1-9 with integer division: 0 gives 1, 50 gives 1 + 400 / 100 = 5, 99
    // gives 8 and only 100 gives 9. One digit keeps "level 5" within the nine characters of the
    // field.
    if (const std::size_t at = name.find("%d"); at != std::string::npos)
        name.replace(at, 2, std::to_string(1 + std::clamp(mode, 0, 100) * 8 / 100));
    put_text(out.xm_Description, name);
}

}  // namespace

// Passes -1 as the override, so the efficiency can come only from ".eff" in the name. Unlike the
// tag calls, it writes out_len after a failure as well.
exec::LONG xpk_pack_buffer(std::span<const std::uint8_t> in, std::span<std::uint8_t> out, std::string_view method,
                         const char* password, std::size_t* out_len, std::span<char> error)
{
    std::size_t produced = 0;
    const Outcome outcome = pack(in, out, method, -1, password, &produced);
    report(outcome, error);
    if (out_len)
        *out_len = produced;
    return outcome.code;
}

exec::LONG xpk_pack_buffer(std::span<const std::uint8_t> in, std::span<std::uint8_t> out, std::string_view method,
                         const char* password, std::size_t* out_len)
{
    // The empty span drops the error text; the code is the same.
    return xpk_pack_buffer(in, out, method, password, out_len, {});
}

// Needs no method name, since the stream carries it. As in packing, out_len is written whatever
// the result.
exec::LONG xpk_unpack_buffer(std::span<const std::uint8_t> in, std::span<std::uint8_t> out, const char* password,
                           std::size_t* out_len, std::span<char> error)
{
    std::size_t produced = 0;
    const Outcome outcome = unpack(in, out, password, &produced);
    report(outcome, error);
    if (out_len)
        *out_len = produced;
    return outcome.code;
}

exec::LONG xpk_unpack_buffer(std::span<const std::uint8_t> in, std::span<std::uint8_t> out, const char* password,
                           std::size_t* out_len)
{
    return xpk_unpack_buffer(in, out, password, out_len, {});
}

exec::LONG XpkPack(const TagItem* tags)
{
    const Request r = read_tags(tags);
    // The method must be tested here, because a string_view cannot be built from a null pointer. A
    // missing output buffer with length 0 passes and ends as XPKERR_SMALLBUF.
    if (!buffers_valid(r) || !r.method)
        return finish(r, fail(XPKERR_BADPARAMS), 0);
    std::size_t produced = 0;
    const Outcome outcome = pack(in_span(r), out_span(r), r.method, r.mode, r.password, &produced);
    return finish(r, outcome, produced);
}

exec::LONG XpkUnpack(const TagItem* tags)
{
    const Request r = read_tags(tags);
    if (!buffers_valid(r))
        return finish(r, fail(XPKERR_BADPARAMS), 0);
    std::size_t produced = 0;
    const Outcome outcome = unpack(in_span(r), out_span(r), r.password, &produced);
    return finish(r, outcome, produced);
}

// The queries are independent tests, so one call can fill several answers.
exec::LONG XpkQuery(const TagItem* tags)
{
    const Request r = read_tags(tags);
    if (!r.packers && !r.packer && !r.mode_info)
        return finish(r, fail(XPKERR_BADPARAMS), 0);
    if (r.packers) {
        *r.packers = XpkPackerList{};
        // xpl_NumPackers is both the index and the count, and ends at 6. Five bytes copy the
        // letters and their NUL; the sixth stays zero from the reset.
        for (const Method& m : kMethods)
            std::memcpy(r.packers->xpl_Packer[r.packers->xpl_NumPackers++], m.fourcc, 5);
    }
    if (r.packer || r.mode_info) {
        // The packer list may already have been filled when this fails.
        if (!r.method)
            return finish(r, fail(XPKERR_BADPARAMS), 0);
        const Method* method = nullptr;
        int mode = 0;
        // The same parser as for packing, so a query accepts "GZIP.75" too.
        if (Outcome found = resolve(r.method, &method, &mode); found.code != XPKERR_OK)
            return finish(r, found, 0);
        // Already limited to 100 by read_tags, and takes precedence over ".eff".
        if (r.mode >= 0)
            mode = r.mode;
        if (r.packer) {
            *r.packer = XpkPackerInfo{};
            fill_packer_info(*method, *r.packer);
        }
        if (r.mode_info)
            fill_mode(*method, mode, *r.mode_info);
    }
    return finish(r, {}, 0);
}

// Returns string literals, so the view never dangles. It serves every outcome that brings no text
// of its own.
std::string_view xpk_error_text(exec::LONG code)
{
    switch (code) {
    case XPKERR_OK: return "No error";
    case XPKERR_NOFUNC: return "This function is not implemented";
    case XPKERR_CHECKSUM: return "Checksum error: the packed data is damaged";
    case XPKERR_NOMEM: return "Out of memory";
    case XPKERR_WRONGFORM: return "The data was not packed with this method";
    case XPKERR_SMALLBUF: return "Output buffer too small";
    case XPKERR_LARGEBUF: return "Input too large";
    case XPKERR_NEEDPASSWD: return "A password is needed to unpack this data";
    case XPKERR_CORRUPTPKD: return "The packed data is corrupt";
    case XPKERR_MISSINGLIB: return "The XPK method is not available";
    case XPKERR_BADPARAMS: return "Wrong or missing tags in the call";
    case XPKERR_TRUNCATED: return "The packed data is truncated";
    case XPKERR_NOCRYPT: return "This method cannot encrypt";
    case XPKERR_NOINFO: return "No information on this method";
    case XPKERR_WRONGPW: return "Wrong password";
    default: return "Unknown XPK error";
    }
}

}  // namespace xpk
