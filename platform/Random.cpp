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
    return static_cast<int>((static_cast<uint64_t>(g_seed) * static_cast<uint32_t>(range)) >> 32);
}

bool SystemRandomBytes(void* buffer, size_t count) {
    auto* p = static_cast<unsigned char*>(buffer);
    while (count > 0) {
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

}  // namespace orvuzip
