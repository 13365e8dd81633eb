/*
 * Byte-wise pointer steps and an overlap-tolerant copy; a count of zero or less copies nothing, so
 * no negative count reaches memmove.
 */
#include "archive/zsSHuge.h"

#include <cstring>

namespace orvuzip {

uint8_t* AddToPointer(void* p, int64_t n) { return static_cast<uint8_t*>(p) + n; }

const uint8_t* AddToPointer(const void* p, int64_t n) { return static_cast<const uint8_t*>(p) + n; }

void MoveHuge(void* dest, const void* source, int64_t count) {
    if (count > 0) std::memmove(dest, source, static_cast<size_t>(count));
}

}  // namespace orvuzip
