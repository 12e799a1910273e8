// Words of the job's tree that one worker writes while another reads them: the
// Receiver's floppy index walks the tree as the Sender or the Packer fills in
// record positions and status bits. A status word goes through
// std::atomic_ref, a position (two words) through a lock, so that the reader
// never takes a half-written value.
#pragma once

#include <atomic>
#include <mutex>

#include "core/bigsize.h"

namespace core {

// A position is two words, and a reader must never take the kilobyte word of
// one value with the bytes word of another: a store and a load each hold one
// lock for the two words. The lock is held for a few instructions and only
// the Receiver's floppy index ever waits for it.
inline std::mutex& shared_position_lock()
{
    static std::mutex lock;
    return lock;
}

inline void store_shared_position(BigSize* dst, const BigSize& value)
{
    const std::lock_guard guard(shared_position_lock());
    *dst = value;
}

inline BigSize load_shared_position(const BigSize& src)
{
    const std::lock_guard guard(shared_position_lock());
    return src;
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
