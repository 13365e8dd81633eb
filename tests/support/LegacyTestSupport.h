// Checks shared by the tests of the legacy decoders: byte strings compared
// with a short report, a stream decoded and compared with what it gives, the
// count-down of sizes past 32 bits, and Info-ZIP unzip as a second decoder
// of methods 1 and 6 for streams a test builds itself.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <string_view>

#include "components/DecoderRun.h"

namespace orvuzip::test {

// Equal byte strings; otherwise the sizes and the first differing offset.
::testing::AssertionResult SameBytes(std::string_view actual, std::string_view expected);

// The decoder of method (1 to 6) turns data into expected without refusing
// any of it.
::testing::AssertionResult DecodesTo(uint16_t method, uint16_t flags, std::string_view data,
                                     std::string_view expected);

// Sizes of 2 GiB and more count down in full: decode goes on producing from
// data (past 100000 bytes, until the run stops it) where the low 32 bits of
// the size would say 3 bytes, or a negative count.
void ExpectSizeCountsIn64Bits(void (*decode)(TDecoderRun&), uint16_t method, std::string_view data);

// Pattern repeated up to length bytes.
std::string Repeat(std::string_view pattern, size_t length);
// Bytes that seldom repeat at the distances the tests copy from, so that a
// match taken from the wrong place shows.
std::string Distinct(size_t length);

struct TOracleResult {
    bool Available = false;  // unzip is on the machine
    bool Passed = false;     // it extracted the entry and found its CRC right
    std::string Output;
    std::string Messages;
};

// Wraps the stream in a one-entry archive that states the size and CRC-32 of
// expected, and extracts it with unzip.
TOracleResult UnzipDecode(uint16_t method, uint16_t flags, std::string_view data, std::string_view expected);

}  // namespace orvuzip::test
