#include "tests/fuzz/FuzzDecoder.h"

// Byte 0 picks the compression factor: methods 2 to 5.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) return -1;
    return orvuzip::fuzz::FuzzOneEntry(data, size, static_cast<uint16_t>(2 + (data[0] & 3)), 0);
}
