// An in-memory backup medium for restore tests: the stream of a backup held
// as byte buffers, one per file of a backup-file set (each opening with its
// 170-byte FileMediumHeader) or one bare stream, behind the same call as the
// real media (engine::ReadMediumStream, through set_medium_stream_reader).
//
// Fault switches, all in stream positions: truncation, flipped bytes, bytes
// put in or taken out (the rest of that file moves, as on a damaged medium),
// and a dropped file of the set. A read that touches a byte that is not
// there returns 16 (engine::kMediumDataMissing).
#pragma once

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <mutex>
#include <span>
#include <string>
#include <vector>

#include "core/bigsize.h"
#include "platform/exec/types.h"

namespace test_support {

class MemoryMedium {
public:
    MemoryMedium() = default;
    MemoryMedium(const MemoryMedium&) = delete;
    MemoryMedium& operator=(const MemoryMedium&) = delete;
    ~MemoryMedium();  // uninstalls itself when installed

    // A bare stream whose first byte is stream position `first`.
    void set_stream(std::vector<std::uint8_t> stream, std::uint64_t first = 0);
    // The files of a set, each opening with its FileMediumHeader (which gives
    // its first stream position). "" when taken, else what is wrong.
    std::string set_files(std::vector<std::vector<std::uint8_t>> files);
    // The same, read from host files.
    std::string load_files(const std::vector<std::filesystem::path>& paths);

    // --- Faults -------------------------------------------------------------------
    // Bytes at and behind this stream position are not there.
    void truncate_at(std::uint64_t position);
    // XORs the byte at the position with mask (false: nothing there).
    bool flip_byte(std::uint64_t position, std::uint8_t mask = 0xFF);
    // Puts bytes in before the position / takes count bytes out at it, in the
    // file that holds it: its later bytes move (false: nothing there).
    bool insert_bytes(std::uint64_t position, std::span<const std::uint8_t> bytes);
    bool erase_bytes(std::uint64_t position, std::uint64_t count);
    // File index (0 for the first of the set) is gone.
    void drop_file(std::size_t index);

    // --- Reading ------------------------------------------------------------------
    // As a medium reader: 0 with all length bytes, else 16; the position stays.
    exec::LONG read(void* buffer, exec::ULONG length, const core::BigSize* position);
    // Installs read() as the Reader's medium until uninstall() or destruction.
    void install();
    void uninstall();

    exec::ULONG reads() const { return reads_.load(); }        // read() calls
    std::uint64_t bytes_read() const { return bytesRead_.load(); }
    void reset_counts();
    // The bytes as they now stand (faults applied), from the first position of
    // the first file up to the end of the last, missing bytes as 0.
    std::vector<std::uint8_t> stream_bytes() const;
    std::size_t file_count() const { return files_.size(); }

private:
    struct Piece {
        std::uint64_t first = 0;         // stream position of data[0]
        std::vector<std::uint8_t> data;  // the stream bytes of this file
        bool dropped = false;
    };
    Piece* piece_at(std::uint64_t position);

    std::vector<Piece> files_;
    std::uint64_t truncation_ = UINT64_MAX;
    std::atomic<exec::ULONG> reads_{0};
    std::atomic<std::uint64_t> bytesRead_{0};
    bool installed_ = false;
    mutable std::mutex lock_;
};

}  // namespace test_support
