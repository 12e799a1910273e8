// Stream positions that one worker writes into the job's tree while another
// reads them (the Receiver's floppy index walks the tree as the Sender or the
// Packer fills it in). Each word goes through std::atomic_ref, so that the
// reader never takes a half-written word.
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

}  // namespace core
