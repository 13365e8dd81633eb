#include "components/UnReduce.h"

#include <gtest/gtest.h>

#include <map>
#include <string>

#include "support/DecoderTestRun.h"
#include "support/LegacyTestSupport.h"

namespace orvuzip {
namespace {

using test::DecodeLegacy;
using test::DecodesTo;
using test::Distinct;
using test::Repeat;
using test::TBitWriter;

uint16_t MethodOfFactor(int factor) { return static_cast<uint16_t>(factor + 1); }

// Writes reduced data: the follower sets, then byte values coded through the
// set of the value written before, as the decoder reads them.
class TReduceWriter {
public:
    explicit TReduceWriter(int factor, std::map<uint8_t, std::string> sets = {})
        : factor_(factor), sets_(std::move(sets)) {
        for (int x = 255; x >= 0; --x) {
            const std::string& set = sets_[static_cast<uint8_t>(x)];
            bits_.Put(static_cast<uint32_t>(set.size()), 6);
            for (char member : set) bits_.PutByte(static_cast<uint8_t>(member));
        }
    }

    TReduceWriter& Value(uint8_t c) {
        const std::string& set = sets_[last_];
        const size_t index = set.find(static_cast<char>(c));
        if (set.empty()) {
            bits_.PutByte(c);
        } else if (index == std::string::npos) {
            bits_.Put(1, 1);
            bits_.PutByte(c);
        } else {
            bits_.Put(0, 1);
            bits_.Put(static_cast<uint32_t>(index), FollowerIndexWidth(static_cast<int>(set.size())));
        }
        last_ = c;
        return *this;
    }

    TReduceWriter& Literals(std::string_view text) {
        for (char c : text) {
            Value(static_cast<uint8_t>(c));
            if (static_cast<uint8_t>(c) == kReduceEscape) Value(0);
        }
        return *this;
    }

    // Length 3 to 385 (factor 1), distance 1 to 4096 (factor 4); length 3
    // needs a distance above 256, since that escape would read as a 144.
    TReduceWriter& Match(int length, int distance) {
        const int lengthMask = 0xFF >> factor_;
        const int extra = length - 3;
        const int far = (distance - 1) >> 8;
        const auto v = static_cast<uint8_t>((far << (8 - factor_)) | std::min(extra, lengthMask));
        EXPECT_NE(v, 0) << "no such match";
        Value(kReduceEscape).Value(v);
        EXPECT_LE(extra - lengthMask, 255) << "no such match";
        if (extra >= lengthMask) Value(static_cast<uint8_t>(extra - lengthMask));
        return Value(static_cast<uint8_t>((distance - 1) & 0xFF));
    }

    std::string Bytes() const { return bits_.Bytes(); }

private:
    int factor_;
    std::map<uint8_t, std::string> sets_;
    TBitWriter bits_;
    uint8_t last_ = 0;
};

struct ReduceCase {
    const char* name;
    int factor;
    std::function<std::string(TReduceWriter&)> write;  // writes the values, returns what they decode to
};

void PrintTo(const ReduceCase& c, std::ostream* os) { *os << c.name; }

const ReduceCase kStreams[] = {
    {"EscapeThenZeroIsA144", 1, [](TReduceWriter& w) { w.Literals("a\x90" "b"); return std::string("a\x90" "b"); }},
    {"ShortMatchTakesNoLengthByte", 1, [](TReduceWriter& w) { w.Literals("ab").Match(10, 2); return Repeat("ab", 12); }},
    {"LongestMatchOfFactor1", 1, [](TReduceWriter& w) { w.Literals("x").Match(385, 1); return std::string(386, 'x'); }},
    {"LongestMatchOfFactor4", 4, [](TReduceWriter& w) { w.Literals("xy").Match(15 + 255 + 3, 2); return Repeat("xy", 275); }},
    {"FarthestDistanceOfFactor4", 4,
     [](TReduceWriter& w) {
         const std::string text = Distinct(4096);
         w.Literals(text).Match(100, 4096);
         return text + text.substr(0, 100);
     }},
    {"FarthestDistanceOfFactor1", 1,
     [](TReduceWriter& w) {
         const std::string text = Distinct(512);
         w.Literals(text).Match(7, 512);
         return text + text.substr(0, 7);
     }},
    // Before the window first fills, what lies before the entry's first byte
    // reads as zeros.
    {"MatchBeforeTheStart", 2, [](TReduceWriter& w) { w.Literals("a").Match(6, 3); return std::string("a\0\0a\0\0a", 7); }},
    {"MatchesAcrossTheWindowEnd", 1,
     [](TReduceWriter& w) {
         w.Literals("abc");
         for (int k = 0; k < 60; ++k) w.Match(385, 3);
         return Repeat("abc", 3 + 385 * 60);
     }},
    // Past the first window, a far match reads the previous window's bytes.
    {"MatchIntoThePreviousWindow", 4,
     [](TReduceWriter& w) {
         const std::string text = Distinct(16384 + 100);
         w.Literals(text).Match(270, 4000);
         return text + text.substr(text.size() - 4000, 270);
     }},
};

class ReduceStream : public ::testing::TestWithParam<ReduceCase> {};

TEST_P(ReduceStream, Decodes) {
    TReduceWriter writer(GetParam().factor);
    const std::string expected = GetParam().write(writer);
    EXPECT_TRUE(DecodesTo(MethodOfFactor(GetParam().factor), 0, writer.Bytes(), expected));
}

INSTANTIATE_TEST_SUITE_P(HandBuilt, ReduceStream, ::testing::ValuesIn(kStreams),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(UnReduce, FollowerSetIsThatOfTheValueReadBefore) {
    // After the escape the 0 comes through the set of 144, after the length
    // byte the distance through the set of the length byte.
    const std::map<uint8_t, std::string> sets = {{0, "ab"},           {'a', "b"},         {kReduceEscape, std::string(1, '\0')},
                                                 {'b', "\x90"},      {0x7F, "\x04"}, {4, "\x05"}};
    TReduceWriter writer(1, sets);
    writer.Literals("xab\x90" "ab").Match(3 + 127 + 4, 6);
    const std::string expected = Repeat("xab\x90" "ab", 6 + 134);
    EXPECT_TRUE(DecodesTo(MethodOfFactor(1), 0, writer.Bytes(), expected));
}

TEST(UnReduce, EmptyEntryStillReadsTheFollowerSets) {
    const std::string sets = TReduceWriter(1).Bytes();
    ASSERT_EQ(sets.size(), 192u);
    const auto result = DecodeLegacy(MethodOfFactor(1), 0, sets + "more", 0);
    EXPECT_EQ(result.Output, "");
    EXPECT_EQ(result.FlushCalls, 1);
    EXPECT_LE(result.CompressedLeft, 4);
}

// Data that ends early ends the entry a few bytes past its end, however
// large the stated size: no output is made up from zero bits.
TEST(UnReduce, TruncatedDataEndsTheEntry) {
    TReduceWriter writer(3);
    writer.Literals("abc");
    for (int64_t size : {int64_t{1000}, int64_t{1} << 31}) {
        SCOPED_TRACE(size);
        const auto result = DecodeLegacy(MethodOfFactor(3), 0, writer.Bytes(), size);
        EXPECT_TRUE(result.Exhausted);
        EXPECT_EQ(result.CompressedLeft, -kInputLookAhead - 1);
        EXPECT_EQ(result.Output, "");  // the window was never flushed
    }
}

// A final match carries the output past the size: the last block is refused.
TEST(UnReduce, MatchPastTheSizeIsRefused) {
    TReduceWriter writer(1);
    writer.Literals("ab").Match(10, 2);
    const auto result = DecodeLegacy(MethodOfFactor(1), 0, writer.Bytes(), 5);
    EXPECT_TRUE(result.Refused);
    EXPECT_EQ(result.Output, "");
}

TEST(UnReduce, RemainingSizeIs64Bit) {
    TReduceWriter writer(2);
    writer.Literals("x");
    for (int k = 0; k < 500; ++k) writer.Match(321, 1);
    test::ExpectSizeCountsIn64Bits(UnReduce, MethodOfFactor(2), writer.Bytes());
}

TEST(FollowerIndexWidth, BitsOfTheLargestIndex) {
    const std::pair<int, uint16_t> widths[] = {{0, 8}, {1, 1}, {2, 1}, {3, 2}, {4, 2}, {5, 3}, {8, 3}, {9, 4},
                                               {16, 4}, {17, 5}, {32, 5}, {33, 6}, {63, 6}, {64, 6}, {65, 7},
                                               {128, 7}, {129, 8}, {255, 8}};
    for (const auto& [n, width] : widths) EXPECT_EQ(FollowerIndexWidth(n), width) << n;
}

}  // namespace
}  // namespace orvuzip
