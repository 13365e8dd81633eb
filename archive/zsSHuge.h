// Byte-block routines for the buffer copies.
#pragma once

#include <cstdint>

namespace orvuzip {

// p advanced by n bytes.
uint8_t* AddToPointer(void* p, int64_t n);
const uint8_t* AddToPointer(const void* p, int64_t n);

// Copies count bytes from source to dest (destination first); the blocks may overlap.
void MoveHuge(void* dest, const void* source, int64_t count);

}  // namespace orvuzip
