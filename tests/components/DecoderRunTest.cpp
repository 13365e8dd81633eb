#include "components/DecoderRun.h"

#include <gtest/gtest.h>

#include <string>

#include "support/DecoderTestRun.h"

namespace orvuzip {
namespace {

using test::TMemoryDecoderRun;

TEST(MaskBits, TwoToTheNMinusOne) {
    for (int n = 0; n <= 16; ++n) EXPECT_EQ(MaskBits[n], (1u << n) - 1) << n;
}

TEST(ReadBits, FieldsLeastSignificantBitFirst) {
    TMemoryDecoderRun run;
    run.Start(1, 0, "\xA5\x3C\xFF", 0);
    uint16_t value = 0;
    run.ReadBits(3, value);
    EXPECT_EQ(value, 0b101);
    run.ReadBits(9, value);  // 10100 from the first byte, 1100 from the second
    EXPECT_EQ(value, 0b110010100);
    EXPECT_EQ(run.ZipEOF, 0);
    run.ReadBits(12, value);
    EXPECT_EQ(value, 0xFF3);
    EXPECT_EQ(run.BitCount, 0);
}

// Past the end: the bits that were there with zeros above, ZipEOF set and
// the reader empty, so every later read asks for input again; a few bytes of
// look-ahead past the data are allowed, then the entry's data counts as
// exhausted.
TEST(ReadBits, EndOfData) {
    TMemoryDecoderRun run;
    run.Start(1, 0, "\xFF", 0);
    uint16_t value = 0;
    run.ReadBits(6, value);
    EXPECT_EQ(run.ZipEOF, 0);
    run.ReadBits(9, value);
    EXPECT_EQ(value, 0b11);
    EXPECT_EQ(run.ZipEOF, -1);
    EXPECT_EQ(run.BitCount, 0);
    int reads = 0;
    EXPECT_THROW(
        for (;; ++reads) {
            run.ReadBits(16, value);
            EXPECT_EQ(value, 0);
            EXPECT_EQ(run.ZipEOF, -1);
        },
        EEntryDataExhausted);
    EXPECT_EQ(run.CompressedLeft, -kInputLookAhead - 1);
    EXPECT_LT(reads, kInputLookAhead);
}

TEST(NeedBits, RepeatsTheLastByteAfterTheEnd) {
    TMemoryDecoderRun run;
    run.Start(6, 0, "\x81", 0);
    uint32_t buf = 0;
    uint16_t count = 0;
    run.NeedBits(16, buf, count);
    EXPECT_EQ(count, 16);
    EXPECT_EQ(buf, 0x8181u);
    TDecoderRun::DumpBits(12, buf, count);
    EXPECT_EQ(buf, 0x8u);
    EXPECT_EQ(count, 4);
}

// ZipEOF is left for the entry's first refill to set; everything else starts
// afresh.
TEST(StartEntry, ResetsTheEntryState) {
    TMemoryDecoderRun run;
    run.Start(1, 0, "", 0);
    uint16_t value = 0;
    run.ReadBits(8, value);
    run.OutputByte('x');
    ASSERT_EQ(run.ZipEOF, -1);
    run.StartEntry(6, 6, 10, 20);
    EXPECT_EQ(run.ZipEOF, -1);
    EXPECT_EQ(run.BitBuffer, 0u);
    EXPECT_EQ(run.BitCount, 0);
    EXPECT_EQ(run.OutCount, 0);
    EXPECT_EQ(run.OutPos, run.OutBuf.get());
    EXPECT_EQ(run.InCount, 0);
    EXPECT_EQ(run.InPos, run.InBuf.get());
    EXPECT_EQ(run.CompressedLeft, 10);
    EXPECT_EQ(run.UncompressedLeft, 20);
    EXPECT_EQ(run.GeneralPurposeFlags, 6);
    EXPECT_EQ(run.CompressionMethod, 6);
}

TEST(OutputByte, FlushesEachFullBlock) {
    TMemoryDecoderRun run;
    run.Start(1, 0, "", kMaxBlock + 1);
    for (int k = 0; k < kMaxBlock; ++k) run.OutputByte(static_cast<uint8_t>(k));
    EXPECT_EQ(run.FlushCalls, 1);
    EXPECT_EQ(run.OutCount, 0);
    run.OutputByte(1);
    EXPECT_EQ(run.OutCount, 1);
    EXPECT_EQ(run.Output.size(), static_cast<size_t>(kMaxBlock));
}

// The window goes out in pieces that fill the output block; a full block is
// flushed before the next piece, the rest waits for the next flush.
TEST(FlushWindow, CopiesInPiecesAroundFullBlocks) {
    for (auto flush : {&TDecoderRun::FlushReduceWindow, &TDecoderRun::FlushSlideWindow}) {
        TMemoryDecoderRun run;
        run.Start(2, 0, "", 2 * kMaxBlock);
        for (int k = 0; k < kMaxBlock; ++k) run.SlideBuffer[k] = static_cast<uint8_t>(k * 7);
        run.OutputBytes(reinterpret_cast<const uint8_t*>("head"), 4);
        (run.*flush)(0);
        EXPECT_EQ(run.OutCount, 4);
        (run.*flush)(kMaxBlock);
        EXPECT_EQ(run.FlushCalls, 1);
        EXPECT_EQ(run.OutCount, 4);
        run.FlushOutput();
        std::string expected = "head";
        for (int k = 0; k < kMaxBlock; ++k) expected += static_cast<char>(k * 7);
        EXPECT_EQ(run.Output, expected);
    }
}

}  // namespace
}  // namespace orvuzip
