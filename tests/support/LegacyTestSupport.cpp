/*
 * Decodes a stream with the legacy decoders or with unzip, and makes byte strings for such checks.
 * DecodesTo goes through DecodeLegacy and ends in SameBytes; UnzipDecode only returns what unzip
 * did and leaves the comparison of the output to its caller.
 */
#include "support/LegacyTestSupport.h"

#include <gtest/gtest.h>

#include "support/DecoderTestRun.h"
#include "support/TestSupport.h"

namespace orvuzip::test {

::testing::AssertionResult SameBytes(std::string_view actual, std::string_view expected) {
    if (actual == expected) return ::testing::AssertionSuccess();
    // When one string is the start of the other, the offset is the shorter length: 3 for "abc"
    // against "abcd".
    size_t at = 0;
    while (at < actual.size() && at < expected.size() && actual[at] == expected[at]) ++at;
    return ::testing::AssertionFailure() << actual.size() << " bytes where " << expected.size()
                                         << " were expected; first difference at offset " << at;
}

::testing::AssertionResult DecodesTo(uint16_t method, uint16_t flags, std::string_view data,
                                     std::string_view expected) {
    const TDecodeResult result = DecodeLegacy(method, flags, data, static_cast<int64_t>(expected.size()));
    if (result.Refused) return ::testing::AssertionFailure() << "output refused past the size of " << expected.size();
    return SameBytes(result.Output, expected);
}

void ExpectSizeCountsIn64Bits(void (*decode)(TDecoderRun&), uint16_t method, std::string_view data) {
    for (int64_t size : {(int64_t{1} << 32) + 3, int64_t{1} << 31}) {
        SCOPED_TRACE(size);
        TMemoryDecoderRun run;
        run.Start(method, 0, data, size);
        // Ends the run after about 100000 bytes instead of gigabytes; a decoder that finishes
        // earlier throws nothing and fails the check.
        run.StopAfter = 100000;
        EXPECT_THROW(decode(run), EOutputStopped);
    }
}

// The pattern must not be empty unless length is 0, or the loop would not end.
std::string Repeat(std::string_view pattern, size_t length) {
    std::string out;
    while (out.size() < length) out += pattern;
    out.resize(length);
    return out;
}

std::string Distinct(size_t length) {
    std::string out;
    // As 131 is odd, each block of 256 holds every byte value once, and k / 256 shifts the next
    // block by one: offset 0 holds 0, offset 256 holds 1.
    for (size_t k = 0; k < length; ++k) out += static_cast<char>((k * 131 + k / 256) & 0xFF);
    return out;
}

TOracleResult UnzipDecode(uint16_t method, uint16_t flags, std::string_view data, std::string_view expected) {
    TOracleResult result;
    if (!HaveTool("unzip")) return result;
    result.Available = true;
    TempDir dir;
    WriteFileBytes(dir / "stream.zip", OneEntryZip("entry", method, flags, data, CRC32Of(expected),
                                                   static_cast<int64_t>(expected.size())));
    const auto run = RunCommand("unzip -p " + ShellQuote(dir / "stream.zip") + " entry > " +
                                ShellQuote(dir / "entry"));
    result.Messages = run.output;
    result.Output = ReadFileBytes(dir / "entry");
    result.Passed = run.exitCode == 0;
    return result;
}

}  // namespace orvuzip::test
