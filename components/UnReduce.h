// Unreducing: the decoder of compression methods 2 to 5 (reduced with
// compression factor 1 to 4). Each byte value is coded through the set of
// probable followers of the value before it; the escape value 144 starts a
// back-reference into a 16384-byte window, or stands for itself.
#pragma once

#include <algorithm>
#include <array>
#include <bit>
#include <cstdint>

#include "components/DecoderRun.h"

namespace orvuzip {

inline constexpr int kReduceWindowSize = 16384;
inline constexpr int kFollowerSetSlot = 64;  // bytes kept for each set
inline constexpr uint8_t kReduceEscape = 144;

// The lengths (0 to 63) of the 256 follower sets; their members lie in
// SlideBuffer, set x in the slot at kReduceWindowSize + 64x.
using TFollowerSetLengths = std::array<uint8_t, 256>;

// Decodes the run's current entry (method 2 to 5) and ends with a final
// FlushOutput. The entry's whole uncompressed size is produced, also from a
// data stream that ends early (its missing bits read as zeros).
void UnReduce(TDecoderRun& Run);

// The byte-wide read of the run's bit reader, N from 1 to 8.
inline uint8_t ReadReduceBits(TDecoderRun& Run, uint16_t N) {
    uint16_t value = 0;
    Run.ReadBits(N, value);
    return static_cast<uint8_t>(value);
}

// Reads the follower sets at the start of the entry's data, set 255 first.
void LoadFollowerSets(TDecoderRun& Run, TFollowerSetLengths& Lengths);

// The bits of a follower index into a set of n members (1 to 255); 8 for 0.
constexpr uint16_t FollowerIndexWidth(int n) {
    if (n == 0) return 8;
    return static_cast<uint16_t>(std::max(1, static_cast<int>(std::bit_width(static_cast<unsigned>(n - 1)))));
}

}  // namespace orvuzip
