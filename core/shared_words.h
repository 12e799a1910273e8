// Words of the job's tree that one worker writes while another reads them: the
// Receiver's floppy index walks the tree as the Sender or the Packer fills in
// record positions and status bits. Each word goes through std::atomic_ref, so
// that the reader never takes a half-written word.
#pragma once

#include <atomic>

#include "core/bigsize.h"

namespace core {

// The bytes word goes first and the kilobyte word is released after it: a
// reader that sees the new kilobyte word also sees the bytes word stored with
// it. Before its first store a node's kilobyte word is the unknown mark.
inline void store_shared_position(BigSize* dst, const BigSize& value)
{
    std::atomic_ref<exec::LONG>(dst->bytes).store(value.bytes, std::memory_order_relaxed);
    std::atomic_ref<exec::ULONG>(dst->kilobytes).store(value.kilobytes, std::memory_order_release);
}

// Pairs with store_shared_position: the kilobyte word is acquired first.
inline BigSize load_shared_position(const BigSize& src)
{
    BigSize& word = const_cast<BigSize&>(src);  // atomic_ref needs a non-const object; nothing is stored
    BigSize out;
    out.kilobytes = std::atomic_ref<exec::ULONG>(word.kilobytes).load(std::memory_order_acquire);
    out.bytes = std::atomic_ref<exec::LONG>(word.bytes).load(std::memory_order_relaxed);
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
