// Words of the job's tree that one worker writes while another reads them: the
// Receiver's floppy index walks the tree as the Sender or the Packer fills in
// record positions and status bits. Each word goes through std::atomic_ref, so
// that the reader never takes a half-written word.
#pragma once

#include <atomic>

#include "core/bigsize.h"

namespace core {

// A position is two words, so a store marks the kilobyte word unknown while it
// changes the bytes word, and a load that sees the kilobyte word change under
// it takes the position as unknown. A reader thus never takes the kilobyte
// word of one value with the bytes word of another. Storing the unknown mark
// leaves the bytes word as it was (as BigSizeSetUnknown does), so that the
// bytes word changes only while the mark stands.
inline void store_shared_position(BigSize* dst, const BigSize& value)
{
    std::atomic_ref<exec::ULONG> kilobytes(dst->kilobytes);
    if (value.kilobytes == kBigSizeUnknownKilobytes) {
        kilobytes.store(kBigSizeUnknownKilobytes, std::memory_order_release);
        return;
    }
    kilobytes.store(kBigSizeUnknownKilobytes, std::memory_order_relaxed);
    std::atomic_thread_fence(std::memory_order_release);
    std::atomic_ref<exec::LONG>(dst->bytes).store(value.bytes, std::memory_order_relaxed);
    kilobytes.store(value.kilobytes, std::memory_order_release);
}

// Pairs with store_shared_position.
inline BigSize load_shared_position(const BigSize& src)
{
    BigSize& word = const_cast<BigSize&>(src);  // atomic_ref needs a non-const object; nothing is stored
    std::atomic_ref<exec::ULONG> kilobytes(word.kilobytes);
    BigSize out;
    out.kilobytes = kilobytes.load(std::memory_order_acquire);
    out.bytes = std::atomic_ref<exec::LONG>(word.bytes).load(std::memory_order_relaxed);
    if (out.kilobytes == kBigSizeUnknownKilobytes)
        return out;
    std::atomic_thread_fence(std::memory_order_acquire);
    if (kilobytes.load(std::memory_order_relaxed) != out.kilobytes)
        out.kilobytes = kBigSizeUnknownKilobytes;  // stored meanwhile: no settled value yet
    return out;
}

// Status bits set or cleared while the tree is read elsewhere; the other bits
// of the word are left as they are.
inline void set_shared_bits(exec::UWORD* word, exec::UWORD bits)
{
    std::atomic_ref<exec::UWORD>(*word).fetch_or(bits, std::memory_order_relaxed);
}

inline void clear_shared_bits(exec::UWORD* word, exec::UWORD bits)
{
    std::atomic_ref<exec::UWORD>(*word).fetch_and(static_cast<exec::UWORD>(~bits), std::memory_order_relaxed);
}

inline exec::UWORD load_shared_bits(const exec::UWORD& word)
{
    return std::atomic_ref<exec::UWORD>(const_cast<exec::UWORD&>(word)).load(std::memory_order_relaxed);
}

}  // namespace core
