// Unshrinking: the decoder of compression method 1 (LZW with codes of 9 to
// 13 bits and partial clearing of the leaf codes).
#pragma once

#include <cstdint>

#include "components/DecoderRun.h"

namespace orvuzip {

inline constexpr int kShrinkMaxCodeSize = 13;
inline constexpr int kShrinkCodeLimit = 8192;  // codes 0 to 8191
inline constexpr int kShrinkEscapeCode = 256;
inline constexpr int kShrinkFirstFreeCode = 257;
inline constexpr int16_t kShrinkFreeCode = -1;

// The tables of one shrunk entry, laid over the run's SlideBuffer.
struct TShrinkTables {
    // For a defined code of 257 or more the code of its string without the
    // last byte; 0 for the literals; kShrinkFreeCode for a free code.
    int16_t Prefix[kShrinkCodeLimit + 1];
    // The last byte of the code's string.
    uint8_t Suffix[kShrinkCodeLimit + 1];
    // A string is assembled backwards from the end.
    uint8_t Stack[kShrinkCodeLimit];
};
static_assert(sizeof(TShrinkTables) <= kSlideBufferSize);

// Decodes the run's current entry and ends with a final FlushOutput. Damaged
// data that would take the decoder past its tables (a code size above 13
// bits, a first code that is no literal, a string longer than the stack or a
// chain of codes that never reaches a literal) ends the entry at that point;
// its CRC check then fails.
void UnShrink(TDecoderRun& Run);

// The partial clear: frees every code from 257 to NextFreeCode - 1 that is
// the prefix of no other code of that range, and returns the new next free
// code, the lowest free code from 257 up (kShrinkCodeLimit when none is).
int ClearLeafCodes(TShrinkTables& Tables, int NextFreeCode);

}  // namespace orvuzip
