// The settings record: one field table, and packing, checking and applying
// through it.
#include "core/settings_record.h"

#include <algorithm>
#include <type_traits>

#include "core/settings_file.h"
#include "platform/exec/big_endian.h"

namespace core {

namespace {

using Kind = SettingsFieldKind;

// Describes the settings record as one table of offsets, widths, kinds and variables, and does the
// packing, reading and checking by walking it. settings_fields binds the rows to a given pair of
// SettingsValues and StreamerSettings, so the same layout serves working copies, freshly decoded
// values and defaults. Encoding sends each row through put_field; decoding sends it through
// get_field, then checks it by kind and may take the default from the row with the same index.
// ApplySettings decodes into locals and touches the global settings only after the whole record
// has passed.
SettingsField constant(std::size_t offset, std::size_t width, ULONG value)
{
    // With no variable behind it, a constant's stored value is dropped on loading and the fixed
    // value is written again on saving.
    return {offset, width, Kind::Constant, std::monostate{}, value, 0, 0};
}

// The width and the way of reading and writing follow from the variable's type, so changing that
// type changes the file format. The value is loaded without a range check.
template <typename T>
SettingsField number(std::size_t offset, T* variable)
{
    return {offset, sizeof(T), Kind::Number, variable, 0, 0, 0};
}

// Both bounds are inclusive; a loaded value outside them is replaced by the default.
template <typename T>
SettingsField choice(std::size_t offset, T* variable, LONG min, LONG max)
{
    return {offset, sizeof(T), Kind::Choice, variable, 0, min, max};
}

// The span refers to the array itself, so the array has to outlive the table.
template <std::size_t N>
SettingsField text(std::size_t offset, std::array<char, N>& variable, Kind kind = Kind::Text)
{
    return {offset, N, kind, std::span<char>(variable), 0, 0, 0};
}

SettingsField box(std::size_t offset, WindowBox* variable)
{
    return {offset, kWindowBoxSize, Kind::Box, variable, 0, 0, 0};
}

// Seeking before each write keeps a field in its place whatever the order of the rows or the
// length of the one before.
void put_field(exec::BeWriter& out, const SettingsField& field)
{
    out.seek(field.offset);
    if (field.kind == Kind::Constant) {
        // The default branch serves the four-byte constants, such as the magic and the length.
        switch (field.width) {
        case 1: out.put_u8(static_cast<UBYTE>(field.constant)); break;
        case 2: out.put_u16(static_cast<UWORD>(field.constant)); break;
        default: out.put_u32(field.constant); break;
        }
        return;
    }
    // The variable's type picks the branch at compile time. A type without one would write nothing
    // and raise no error, so a new target type needs a branch here and in get_field.
    std::visit(
        [&](auto target) {
            using T = decltype(target);
            if constexpr (std::is_same_v<T, UBYTE*>) {
                out.put_u8(*target);
            } else if constexpr (std::is_same_v<T, BYTE*>) {
                // The cast keeps the bits: a priority of -1 is stored as 0xFF, and the cast in
                // get_field makes it -1 again.
                out.put_u8(static_cast<UBYTE>(*target));
            } else if constexpr (std::is_same_v<T, UWORD*>) {
                out.put_u16(*target);
            } else if constexpr (std::is_same_v<T, LONG*>) {
                out.put_i32(*target);
            } else if constexpr (std::is_same_v<T, ULONG*>) {
                out.put_u32(*target);
            } else if constexpr (std::is_same_v<T, std::span<char>>) {
                // All bytes as they stand, so that a loaded record saves unchanged.
                out.put_bytes(std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>(target.data()),
                                                            target.size()));
            } else if constexpr (std::is_same_v<T, WindowBox*>) {
                // The order left, top, width, height is part of the format and must match
                // get_field.
                out.put_i16(target->left);
                out.put_i16(target->top);
                out.put_i16(target->width);
                out.put_i16(target->height);
            } else if constexpr (std::is_same_v<T, core::StreamerSettings*>) {
                core::EncodeStreamerSettings(out, *target);
            }
        },
        field.target);
}

// A constant holds std::monostate, which matches no branch, so its stored bytes are passed over
// here; the magic is checked in decode_settings_record.
void get_field(exec::BeReader& in, const SettingsField& field)
{
    in.seek(field.offset);
    std::visit(
        [&](auto target) {
            using T = decltype(target);
            if constexpr (std::is_same_v<T, UBYTE*>) {
                *target = in.get_u8();
            } else if constexpr (std::is_same_v<T, BYTE*>) {
                *target = static_cast<BYTE>(in.get_u8());
            } else if constexpr (std::is_same_v<T, UWORD*>) {
                *target = in.get_u16();
            } else if constexpr (std::is_same_v<T, LONG*>) {
                *target = in.get_i32();
            } else if constexpr (std::is_same_v<T, ULONG*>) {
                *target = in.get_u32();
            } else if constexpr (std::is_same_v<T, std::span<char>>) {
                // When take yields nothing, the text keeps what it held before.
                if (const std::uint8_t* at = in.take(target.size()))
                    std::copy(at, at + target.size(), target.begin());
            } else if constexpr (std::is_same_v<T, WindowBox*>) {
                target->left = in.get_i16();
                target->top = in.get_i16();
                target->width = in.get_i16();
                target->height = in.get_i16();
            } else if constexpr (std::is_same_v<T, core::StreamerSettings*>) {
                core::DecodeStreamerSettings(in, *target);
            }
        },
        field.target);
}

// Brings the numeric types to one signed type for the range check. A ULONG of 0xFFFFFFFF comes out
// as -1, and a target that is no number gives 0.
LONG number_of(const SettingsTarget& target)
{
    return std::visit(
        [](auto t) -> LONG {
            using T = decltype(t);
            if constexpr (std::is_same_v<T, UBYTE*> || std::is_same_v<T, BYTE*> || std::is_same_v<T, UWORD*> ||
                          std::is_same_v<T, LONG*>)
                return *t;
            else if constexpr (std::is_same_v<T, ULONG*>)
                return static_cast<LONG>(*t);
            else
                return 0;
        },
        target);
}

// Copies a field's variable from another table over the same layout.
void copy_field(const SettingsField& to, const SettingsField& from)
{
    // Both rows must hold the same type, or std::get throws. Rows with the same index in two
    // tables from settings_fields meet this.
    std::visit(
        [&](auto t) {
            using T = decltype(t);
            if constexpr (std::is_same_v<T, std::span<char>>) {
                // Copies the characters; assigning the span would only point it at the other
                // array.
                const auto& source = std::get<std::span<char>>(from.target);
                std::copy(source.begin(), source.end(), t.begin());
            } else if constexpr (!std::is_same_v<T, std::monostate>) {
                *t = *std::get<T>(from.target);
            }
        },
        to.target);
}

// The text up to the first zero byte, or the whole field if it has none, so it may be used before
// terminate.
std::string_view text_of(std::span<const char> field)
{
    return std::string_view(field.data(), static_cast<std::size_t>(std::find(field.begin(), field.end(), '\0') -
                                                                    field.begin()));
}

// The last character is given up only when no zero byte exists: in a four-byte field "ABCD"
// becomes "ABC", while bytes after an earlier zero stay as they are.
void terminate(std::span<char> field)
{
    if (std::find(field.begin(), field.end(), '\0') == field.end())
        field.back() = '\0';
}

// Plain ranges keep the answer independent of the locale, unlike std::isalnum.
bool is_ascii_alnum(char c)
{
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9');
}

}  // namespace

// The rows point into v and streamer, which must outlive the result. Every call yields the same
// rows in the same order; decode_settings_record relies on that to pair a field with its default.
std::vector<SettingsField> settings_fields(SettingsValues& v, core::StreamerSettings& streamer)
{
    std::vector<SettingsField> f;
    f.reserve(96);
    f.push_back(constant(kSettingsMagicOffset, 4, kSettingsMagic));
    // Saving writes the full record size. On loading this row is not compared; LoadSettings has by
    // then used the stored length to decide how much to read.
    f.push_back(constant(kSettingsLengthOffset, 4, kSettingsRecordSize));
    for (std::size_t i = 0; i < kFloppyDriveCount; ++i)
        f.push_back(number(kFloppyDrivesOffset + 2 * i, &v.floppyDrives[i]));
    f.push_back(number(kVerifyFloppiesOffset, &v.verifyFloppies));
    f.push_back(choice(kMediumOffset, &v.medium, 0, 2));
    f.push_back(text(kBackupPathOffset, v.backupPath));
    f.push_back(text(kScsiDeviceOffset, v.scsiDevice));
    f.push_back(number(kScsiUnitOffset, &v.scsiUnit));
    // A minimum and a maximum cannot exclude the 0 between them, so decode_settings_record refuses
    // that value separately.
    f.push_back(choice(kBufferLevelOffset, &v.bufferLevel, -1, kBufferLevelMax));
    f.push_back(choice(kSizeDisplayOffset, &v.sizeDisplay, 0, 1));
    f.push_back(number(kDiskPriorityOffset, &v.diskPriority));
    f.push_back(number(kPackingPriorityOffset, &v.packingPriority));
    f.push_back(number(kMediumPriorityOffset, &v.mediumPriority));
    // The upper bound is inclusive, hence the count less one.
    f.push_back(choice(kCompressionModeOffset, &v.compressionMode, 0, kCompressionModeCount - 1));
    for (std::size_t i = 0; i < kXpkMethodCount; ++i)
        f.push_back(text(kXpkMethodsOffset + kXpkMethodSize * i, v.xpkMethods[i], Kind::XpkMethod));
    // Padding has rows of its own, so packing sets these bytes whatever the caller's record held
    // before.
    f.push_back(constant(kPadding539Offset, 1, 0));
    f.push_back(number(kAskNameAndPasswordOffset, &v.askNameAndPassword));
    f.push_back(number(kDosDiskCheckOffset, &v.dosDiskCheck));
    f.push_back(number(kBackupDiskCheckOffset, &v.backupDiskCheck));
    f.push_back(choice(kRestorePolicyOffset, &v.restorePolicy, 0, kRestorePolicyCount - 1));
    f.push_back(constant(kPadding547Offset, 1, 0));
    f.push_back(number(kSetArchiveFlagsOffset, &v.setArchiveFlags));
    f.push_back(number(kRebuildDirectoriesOffset, &v.rebuildDirectories));
    // Built by hand because the streamer settings have their own encoder, decoder and validity
    // check.
    f.push_back({kStreamerOffset, core::kStreamerSettingsSize, Kind::Streamer, &streamer, 0, 0, 0});
    f.push_back(constant(kReserved1106Offset, 2, kReserved1106Value));
    f.push_back(number(kSaveLinkedDirectoriesOffset, &v.saveLinkedDirectories));
    f.push_back(number(kSaveLinkedFilesOffset, &v.saveLinkedFiles));
    // Unlike the reserved constants this one has a variable, so a loaded value is saved again
    // unchanged.
    f.push_back(number(kReserved1112Offset, &v.reserved1112));
    f.push_back(number(kAutoCompareOffset, &v.autoCompare));
    for (std::size_t i = 0; i < kWindowBoxCount; ++i)
        f.push_back(box(kWindowBoxesOffset + kWindowBoxSize * i, &v.windowBoxes[i]));
    f.push_back(choice(kBlockDeviceMediumOffset, &v.blockDeviceMedium, 0, 1));
    f.push_back(text(kBlockDeviceOffset, v.blockDevice));
    f.push_back(box(kImageWindowBoxOffset, &v.imageWindowBox));
    f.push_back(number(kUsePublicScreenOffset, &v.usePublicScreen));
    f.push_back(text(kPublicScreenOffset, v.publicScreen));
    f.push_back(number(kScreenModeOffset, &v.screenMode));
    f.push_back(number(kScreenWidthOffset, &v.screenWidth));
    f.push_back(number(kScreenHeightOffset, &v.screenHeight));
    f.push_back(number(kScreenDepthOffset, &v.screenDepth));
    f.push_back(constant(kReserved1388Offset, 4, kReserved1388Value));
    f.push_back(number(kAutoScrollOffset, &v.autoScroll));
    f.push_back(text(kFontNameOffset, v.fontName));
    f.push_back(constant(kPadding1425Offset, 1, 0));
    f.push_back(number(kFontSizeOffset, &v.fontSize));
    f.push_back(number(kFlatTreeOffset, &v.flatTree));
    // The range starts at 1, so a stored 0 is replaced by the default.
    f.push_back(choice(kFileSystemLevelOffset, &v.fileSystemLevel, 1, 3));
    f.push_back(number(kPacketIoOffset, &v.packetIo));
    f.push_back(text(kFileReportOffset, v.fileReport));
    f.push_back(text(kErrorReportOffset, v.errorReport));
    for (std::size_t i = 0; i < kFloppyDriveCount; ++i)
        f.push_back(text(kFloppyNamesOffset + kDeviceNameSize * i, v.floppyNames[i]));
    return f;
}

// Takes four letters or digits, alone or followed by a dot and one to three digits. "ABCD" and
// "ABCD.100" pass; "ABCD.", "ABCD.1000" and "ABC.10" do not.
bool valid_xpk_method_name(std::string_view name)
{
    if (name.size() < 4 || !std::all_of(name.begin(), name.begin() + 4, is_ascii_alnum))
        return false;
    if (name.size() == 4)
        return true;
    // At least five characters are certain here, so substr cannot throw; with exactly five the
    // mode is empty and the name is refused.
    const std::string_view mode = name.substr(5);
    return name[4] == '.' && !mode.empty() && mode.size() <= 3 &&
           std::all_of(mode.begin(), mode.end(), [](char c) { return c >= '0' && c <= '9'; });
}

void encode_settings_record(const SettingsValues& values, const core::StreamerSettings& streamer,
                            SettingsRecord* record)
{
    // The table points at variables it may write; packing works on copies.
    SettingsValues v = values;
    core::StreamerSettings s = streamer;
    exec::BeWriter out(record->bytes);
    for (const SettingsField& field : settings_fields(v, s))
        put_field(out, field);
}

// Fills values and streamer as it goes, so after a false return they may hold a mixture. Pass
// variables that can be thrown away.
bool decode_settings_record(const SettingsRecord& record, SettingsValues& values, core::StreamerSettings& streamer)
{
    exec::BeReader in(record.bytes);
    // Tested before any variable is written; a foreign record leaves both outputs untouched.
    if (in.get_u32() != kSettingsMagic)
        return false;
    // Default-constructed values behind a second table supply the replacement for a bad field at
    // the same index.
    SettingsValues default_values;
    core::StreamerSettings default_streamer;
    const std::vector<SettingsField> defaults = settings_fields(default_values, default_streamer);
    const std::vector<SettingsField> fields = settings_fields(values, streamer);
    for (std::size_t i = 0; i < fields.size(); ++i) {
        const SettingsField& field = fields[i];
        get_field(in, field);
        switch (field.kind) {
        case Kind::Choice: {
            const LONG n = number_of(field.target);
            // A buffer level of 0 would leave a run without a single buffer; -1 is "no limit".
            const bool noBuffers = field.offset == kBufferLevelOffset && n == 0;
            // For the medium, with its range 0 to 2, a stored 3 is replaced by the default and
            // loading goes on; one bad choice does not reject the record.
            if (n < field.min || n > field.max || noBuffers)
                copy_field(field, defaults[i]);
            break;
        }
        case Kind::Text:
            // A file may fill the field to its last byte; from here on the text has an end within
            // its array.
            terminate(std::get<std::span<char>>(field.target));
            break;
        case Kind::XpkMethod: {
            const std::span<char> name = std::get<std::span<char>>(field.target);
            terminate(name);
            // The unused entry 0 may be empty; every other one names a method.
            const std::string_view text = text_of(name);
            // Entry 0 is known by its offset, since the first method row sits exactly at
            // kXpkMethodsOffset.
            const bool unused = field.offset == kXpkMethodsOffset && text.empty();
            if (!unused && !valid_xpk_method_name(text))
                copy_field(field, defaults[i]);
            break;
        }
        case Kind::Streamer:
            // Refused streamer settings reject the whole record, with no fallback to defaults as
            // for a choice.
            if (!core::ValidateStreamerSettings(&streamer))
                return false;
            break;
        // These are taken as stored, with no check of their values.
        case Kind::Constant:
        case Kind::Number:
        case Kind::Box:
            break;
        }
    }
    return in.ok();
}

// Built once, at the first call, and shared afterwards; LoadSettings copies it and lays the file's
// bytes over the copy.
const SettingsRecord& DefaultSettingsRecord()
{
    static const SettingsRecord record = [] {
        SettingsRecord r;
        // Encoding default-constructed values keeps the member initialisers as the one source of
        // the defaults.
        encode_settings_record(SettingsValues{}, core::StreamerSettings{}, &r);
        return r;
    }();
    return record;
}

// Saves the stored streamer settings, not the live ones, so a difference in the live set does not
// reach the file.
void PackSettings(SettingsRecord* record) { encode_settings_record(Settings, core::StoredStreamerSettings, record); }

exec::BOOL ApplySettings(const SettingsRecord* record)
{
    // Decoding into locals means that a refused record leaves the settings in use as they were.
    SettingsValues values;
    core::StreamerSettings streamer;
    if (!decode_settings_record(*record, values, streamer))
        return exec::FALSE;
    Settings = values;
    // The display units are set separately from the record, so they have to follow the newly
    // loaded choice.
    set_size_display_units(Settings.sizeDisplay != 0);
    core::StoredStreamerSettings = streamer;
    // The stored record has passed the gate above; the live one is made equal to it.
    core::LiveStreamerSettings = core::StoredStreamerSettings;
    // The catalog path is also held in a variable of its own, which would otherwise keep the old
    // path.
    core::TapeCatalogPath = core::StoredStreamerSettings.CatalogPath;

    // Comes last so that the windows read the new values. The hook may be empty, and calling an
    // empty std::function throws.
    if (const SettingsUi& ui = settings_ui(); ui.refresh_windows)
        ui.refresh_windows();
    return exec::TRUE;
}

}  // namespace core
