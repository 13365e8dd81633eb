#include "tests/fuzz/FuzzDecoder.h"

// Byte 0 holds the entry's flags: bit 1 the 8 KiB dictionary, bit 2 the
// literal tree.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) return -1;
    return orvuzip::fuzz::FuzzOneEntry(data, size, 6, static_cast<uint16_t>(data[0] & 6));
}
