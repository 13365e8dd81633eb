// The engine's CRC-32 against zlib's on a 1 MiB buffer.
#include <benchmark/benchmark.h>
#include <zlib.h>

#include <cstdint>
#include <random>
#include <vector>

#include "components/ZipCrypto.h"

namespace {

constexpr size_t kBufferSize = 1u << 20;

// Filled once, on the first call, from a fixed seed, so all three benchmarks read the same bytes
// and the filling happens outside the timed loop.
const std::vector<unsigned char>& Buffer() {
    static const std::vector<unsigned char> buffer = [] {
        std::vector<unsigned char> b(kBufferSize);
        std::mt19937 gen(1);
        for (auto& c : b) c = static_cast<unsigned char>(gen());
        return b;
    }();
    return buffer;
}

// Runs crcOf over the buffer once per iteration.
template <class CRCOf>
void MeasureCRC(benchmark::State& state, CRCOf crcOf) {
    const auto& b = Buffer();
    for (auto _ : state) {
        uint32_t crc = crcOf(b);
        // Without this the compiler could drop the unused checksum and the work behind it.
        benchmark::DoNotOptimize(crc);
    }
    // Lets the library report bytes per second beside the time.
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(b.size()));
}

void BM_OrvuZipCRC32(benchmark::State& state) {
    MeasureCRC(state, [](const std::vector<unsigned char>& b) {
        // The running value is inverted here at the end; zlib's crc32 does its inversions itself
        // and therefore starts from 0.
        return ~orvuzip::UpdateCRC32Buffer(orvuzip::CRC32Initial, b.data(), static_cast<int64_t>(b.size()));
    });
}
BENCHMARK(BM_OrvuZipCRC32);

void BM_OrvuZipCRC32ByteAtATime(benchmark::State& state) {
    MeasureCRC(state, [](const std::vector<unsigned char>& b) {
        uint32_t crc = orvuzip::CRC32Initial;
        // Feeds each result into the next call, so the bytes cannot be handled independently.
        for (unsigned char c : b) crc = orvuzip::UpdateCRC32Byte(c, crc);
        return ~crc;
    });
}
BENCHMARK(BM_OrvuZipCRC32ByteAtATime);

void BM_ZlibCRC32(benchmark::State& state) {
    MeasureCRC(state, [](const std::vector<unsigned char>& b) {
        return static_cast<uint32_t>(::crc32(0, b.data(), static_cast<uInt>(b.size())));
    });
}
BENCHMARK(BM_ZlibCRC32);

}  // namespace

BENCHMARK_MAIN();
