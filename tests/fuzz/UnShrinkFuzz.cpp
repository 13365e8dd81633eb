/*
 * Feeds inputs to the shared one-entry decoder as shrunk data (method 1).
 */
#include "tests/fuzz/FuzzDecoder.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    return orvuzip::fuzz::FuzzOneEntry(data, size, 1, 0);
}
