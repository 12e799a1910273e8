/*
 * Holds a backup's stream as pieces, each with the stream position of its first byte, and serves
 * reads by position from them. set_stream or set_files fills the pieces; the fault functions then
 * either edit their bytes or leave a mark (truncation, dropped) that read() and stream_bytes()
 * apply. install() makes read() the engine's medium reader through a callback that points to this
 * object, so the object must outlive its use there. piece_at takes no lock itself: its callers
 * hold lock_.
 */
#include "tests/support/memory_medium.h"

#include <algorithm>
#include <cstring>
#include <fstream>
#include <iterator>

#include "engine/file_medium_header.h"
#include "engine/medium_reader.h"
#include "platform/exec/big_endian.h"

namespace test_support {

MemoryMedium::~MemoryMedium() { uninstall(); }

// Replaces the pieces and their faults, but a truncation set earlier stays in force.
void MemoryMedium::set_stream(std::vector<std::uint8_t> stream, std::uint64_t first)
{
    const std::lock_guard guard(lock_);
    files_.clear();
    files_.push_back(Piece{first, std::move(stream), false});
}

std::string MemoryMedium::set_files(std::vector<std::vector<std::uint8_t>> files)
{
    // Built aside and swapped in at the end, so a bad file leaves the former set untouched. The
    // error texts count the files from 1.
    std::vector<Piece> pieces;
    for (std::size_t i = 0; i < files.size(); ++i) {
        exec::BeReader in(files[i]);
        engine::FileMediumHeader header;
        if (engine::DecodeFileMediumHeader(in, &header) != engine::FileMediumHeaderError::None)
            return "file " + std::to_string(i + 1) + ": no valid FileMediumHeader";
        std::uint64_t first = 0;
        if (!core::BigSizeToUInt64(&header.firstPosition, &first))
            return "file " + std::to_string(i + 1) + ": first position not valid";
        Piece piece;
        piece.first = first;
        // The header is not part of the stream: data[0] is the byte behind it, at the position the
        // header names.
        piece.data.assign(files[i].begin() + engine::kFileMediumHeaderSize, files[i].end());
        pieces.push_back(std::move(piece));
    }
    // Ordered by stream position, not as given, so index 0 in drop_file is the file with the
    // lowest position.
    std::sort(pieces.begin(), pieces.end(), [](const Piece& a, const Piece& b) { return a.first < b.first; });
    const std::lock_guard guard(lock_);
    files_ = std::move(pieces);
    return {};
}

std::string MemoryMedium::load_files(const std::vector<std::filesystem::path>& paths)
{
    std::vector<std::vector<std::uint8_t>> files;
    for (const auto& path : paths) {
        std::ifstream in(path, std::ios::binary);
        if (!in)
            return "cannot read " + path.string();
        files.emplace_back(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    return set_files(std::move(files));
}

MemoryMedium::Piece* MemoryMedium::piece_at(std::uint64_t position)
{
    // Subtracting after the first test avoids an overflow of first + size. If an insertion made a
    // piece run into the next one, the earlier piece wins: with pieces at 0 and 100 and 10 bytes
    // put in at 50, positions 100 to 109 come from the first.
    for (Piece& piece : files_)
        if (position >= piece.first && position - piece.first < piece.data.size())
            return &piece;
    return nullptr;
}

void MemoryMedium::truncate_at(std::uint64_t position)
{
    const std::lock_guard guard(lock_);
    truncation_ = position;
}

bool MemoryMedium::flip_byte(std::uint64_t position, std::uint8_t mask)
{
    const std::lock_guard guard(lock_);
    Piece* piece = piece_at(position);
    if (!piece)
        return false;
    piece->data[position - piece->first] ^= mask;
    return true;
}

bool MemoryMedium::insert_bytes(std::uint64_t position, std::span<const std::uint8_t> bytes)
{
    const std::lock_guard guard(lock_);
    Piece* piece = piece_at(position);
    if (!piece)
        return false;
    // Only this piece grows; the following pieces keep their positions.
    const auto at = piece->data.begin() + static_cast<std::ptrdiff_t>(position - piece->first);
    piece->data.insert(at, bytes.begin(), bytes.end());
    return true;
}

bool MemoryMedium::erase_bytes(std::uint64_t position, std::uint64_t count)
{
    const std::lock_guard guard(lock_);
    Piece* piece = piece_at(position);
    if (!piece)
        return false;
    const std::uint64_t offset = position - piece->first;
    // Never reaches into the next file: erasing 50 bytes at 280 from a piece of 100 bytes at 200
    // takes out 20. Positions left uncovered then read as missing.
    const std::uint64_t n = std::min<std::uint64_t>(count, piece->data.size() - offset);
    const auto at = piece->data.begin() + static_cast<std::ptrdiff_t>(offset);
    piece->data.erase(at, at + static_cast<std::ptrdiff_t>(n));
    return true;
}

void MemoryMedium::drop_file(std::size_t index)
{
    const std::lock_guard guard(lock_);
    if (index < files_.size())
        files_[index].dropped = true;
}

exec::LONG MemoryMedium::read(void* buffer, exec::ULONG length, const core::BigSize* position)
{
    // Counts failed reads too, while bytesRead_ grows only when a read was served in full.
    ++reads_;
    std::uint64_t at = 0;
    if (!core::BigSizeToUInt64(position, &at))
        return engine::kMediumDataMissing;
    const std::lock_guard guard(lock_);
    auto* out = static_cast<std::uint8_t*>(buffer);
    std::uint64_t done = 0;
    // Each pass copies what one piece can give, so a read may span files: 100 bytes at 950 with a
    // file border at 1000 take two passes of 50. When a later pass fails, the buffer already holds
    // the earlier bytes.
    while (done < length) {
        const std::uint64_t p = at + done;
        if (p >= truncation_)
            return engine::kMediumDataMissing;
        Piece* piece = piece_at(p);
        if (!piece || piece->dropped)
            return engine::kMediumDataMissing;
        const std::uint64_t offset = p - piece->first;
        std::uint64_t n = std::min<std::uint64_t>(length - done, piece->data.size() - offset);
        // p lies below truncation_ here, so the difference is at least 1; the next pass then
        // reports the missing rest.
        if (truncation_ != UINT64_MAX)
            n = std::min<std::uint64_t>(n, truncation_ - p);
        std::memcpy(out + done, piece->data.data() + offset, n);
        done += n;
    }
    bytesRead_ += length;
    return 0;
}

void MemoryMedium::install()
{
    engine::set_medium_stream_reader(
        [this](void* buffer, exec::ULONG length, core::BigSize* position) { return read(buffer, length, position); });
    installed_ = true;
}

void MemoryMedium::uninstall()
{
    // An object that was never installed must not remove a reader set by someone else.
    if (installed_)
        engine::set_medium_stream_reader(nullptr);
    installed_ = false;
}

void MemoryMedium::reset_counts()
{
    reads_ = 0;
    bytesRead_ = 0;
}

std::vector<std::uint8_t> MemoryMedium::stream_bytes() const
{
    const std::lock_guard guard(lock_);
    if (files_.empty())
        return {};
    const std::uint64_t first = files_.front().first;
    std::uint64_t end = first;
    for (const Piece& piece : files_)
        end = std::max(end, piece.first + piece.data.size());
    // The inner max keeps end from falling below first, where end - first would wrap round; a
    // truncation before the stream gives no bytes at all. Dropped pieces still count for the
    // length and stay 0.
    end = std::min(end, std::max(first, truncation_));
    std::vector<std::uint8_t> bytes(end - first, 0);
    for (const Piece& piece : files_) {
        if (piece.dropped)
            continue;
        for (std::size_t i = 0; i < piece.data.size() && piece.first + i < end; ++i)
            bytes[piece.first + i - first] = piece.data[i];
    }
    return bytes;
}

}  // namespace test_support
