// Random numbers: the process-wide pseudo-random generator (for temporary
// names) and the operating system's random source (for anything a secret
// depends on).
#pragma once

#include <cstddef>
#include <cstdint>

namespace orvuzip {

// Seeds the generator from the clock.
void Randomize();
void SetRandSeed(uint32_t seed);
uint32_t GetRandSeed();
// A pseudo-random integer from 0 to range - 1 (0 when range <= 0).
int Random(int range);

// Fills buffer from the operating system's random source; false on failure.
bool SystemRandomBytes(void* buffer, size_t count);

// Numbers that cannot be foretold, for many names in a row: seeded once from
// the operating system's random source, then drawn without a system call.
// Not for secrets.
class TRandomSequence {
public:
    // The next number; false, with nothing drawn, when the random source
    // cannot seed the sequence.
    bool Next(uint64_t& value);

private:
    uint64_t state_ = 0;
    bool seeded_ = false;
};

}  // namespace orvuzip
