/*
 * Holds one process-wide generator, whose seed every call of Random advances, and a separate route
 * to the kernel's random bytes. TRandomSequence joins the two ideas: it takes its starting state
 * from the kernel once and then computes each number itself.
 */
#include "platform/Random.h"

#include <sys/random.h>

#include <cerrno>
#include <chrono>

namespace orvuzip {
namespace {
uint32_t g_seed = 0;
}  // namespace

void Randomize() {
    g_seed = static_cast<uint32_t>(std::chrono::system_clock::now().time_since_epoch().count());
}

void SetRandSeed(uint32_t seed) { g_seed = seed; }
uint32_t GetRandSeed() { return g_seed; }

int Random(int range) {
    // A linear congruential generator; the high bits scale the result.
    g_seed = g_seed * 0x08088405u + 1u;
    if (range <= 0) return 0;
    // Scales the 32-bit seed into the range: a seed of 0x80000000 with range 10 gives 5.
    return static_cast<int>((static_cast<uint64_t>(g_seed) * static_cast<uint32_t>(range)) >> 32);
}

bool SystemRandomBytes(void* buffer, size_t count) {
    auto* p = static_cast<unsigned char*>(buffer);
    while (count > 0) {
        // getrandom may deliver fewer bytes than asked, so the loop goes on with the rest.
        const ssize_t n = ::getrandom(p, count, 0);
        if (n < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        p += n;
        count -= static_cast<size_t>(n);
    }
    return true;
}

bool TRandomSequence::Next(uint64_t& value) {
    if (!seeded_) {
        if (!SystemRandomBytes(&state_, sizeof state_)) return false;
        seeded_ = true;
    }
    // SplitMix64: every seed gives a sequence of full period.
    uint64_t z = (state_ += 0x9E3779B97F4A7C15u);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9u;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBu;
    value = z ^ (z >> 31);
    return true;
}

}  // namespace orvuzip
