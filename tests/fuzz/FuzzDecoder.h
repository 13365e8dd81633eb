// The body shared by the decoders' fuzz harnesses. An input is one entry:
//   byte 0       the variant (reduce factor, implode flags), read by each harness
//   bytes 1..3   the uncompressed size, little-endian, below 256 KiB
//   the rest     the compressed data
// The decoder must stay inside its buffers (AddressSanitizer), come to an end
// (libFuzzer's timeout), never write more than the entry's size, and ask for
// no more than a few bytes past its data.
#pragma once

#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "support/DecoderTestRun.h"

namespace orvuzip::fuzz {

inline constexpr size_t kFuzzHeaderSize = 4;
inline constexpr int64_t kMaxFuzzEntrySize = int64_t{1} << 18;

inline int FuzzOneEntry(const uint8_t* input, size_t size, uint16_t method, uint16_t flags) {
    if (size < kFuzzHeaderSize) return -1;
    const int64_t entrySize = (input[1] | input[2] << 8 | input[3] << 16) & (kMaxFuzzEntrySize - 1);
    const std::string_view data(reinterpret_cast<const char*>(input + kFuzzHeaderSize), size - kFuzzHeaderSize);

    test::TMemoryDecoderRun run;
    run.KeepOutput = false;
    run.Start(method, flags, data, entrySize);
    try {
        test::RunLegacyDecoder(run);
    } catch (const test::EOutputBeyondSize&) {
        // refused, as the extraction run refuses it
    } catch (const EEntryDataExhausted&) {
        // damaged: the data ended long before the output did
    }
    if (run.EntryBytesOut > entrySize || run.OutCount > kMaxBlock) std::abort();
    if (run.CompressedLeft < -kInputLookAhead - 1) std::abort();
    return 0;
}

}  // namespace orvuzip::fuzz
