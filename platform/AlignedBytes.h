// Blocks of bytes that start on a cache line.
//
// The system copies between a process's buffer and its page cache at full
// speed when the two lie at the same place within a page, or far enough
// apart; on some processors (AMD EPYC among them) a source that starts up
// to 31 bytes short of a page boundary, copied to a destination that starts
// on one, makes the copy several times slower. Whole blocks of a file start
// on a page boundary of the page cache, so a block that starts on a cache
// line never falls there, wherever the heap happens to place it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <new>

namespace orvuzip {

inline constexpr std::align_val_t kBytesAlignment{64};

struct TAlignedBytesDelete {
    void operator()(uint8_t* bytes) const noexcept { ::operator delete[](bytes, kBytesAlignment); }
};

using TAlignedBytes = std::unique_ptr<uint8_t[], TAlignedBytesDelete>;

// size bytes, left as they come (for a buffer that is always written before
// it is read).
inline TAlignedBytes MakeAlignedBytesForOverwrite(size_t size) {
    return TAlignedBytes(static_cast<uint8_t*>(::operator new[](size, kBytesAlignment)));
}

// size zero bytes.
inline TAlignedBytes MakeAlignedBytes(size_t size) {
    TAlignedBytes bytes = MakeAlignedBytesForOverwrite(size);
    std::memset(bytes.get(), 0, size);
    return bytes;
}

}  // namespace orvuzip
