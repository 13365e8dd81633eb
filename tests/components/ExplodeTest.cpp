/*
 * Builds imploded streams by hand and checks what the decoder makes of them. A case supplies
 * flags, code lengths and a function that writes through TImplodeWriter and returns the text
 * expected back. The writer turns the lengths into canonical codes and puts them in front as
 * lists, from which the decoder has to derive the same codes. The result is compared with the
 * expected text and, where an unzip program is available, with its output too. Further tests feed
 * in unusable lists, or call ReadCodeLengths and BuildHuffmanTable directly.
 */
#include "components/Explode.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "support/DecoderTestRun.h"
#include "support/LegacyTestSupport.h"

namespace orvuzip {
namespace {

using test::DecodeLegacy;
using test::DecodesTo;
using test::Distinct;
using test::Repeat;
using test::SameBytes;
using test::TBitWriter;

constexpr uint16_t kImploded = 6;
// A bit of the entry's flags. With it a distance has 7 plain low bits, so 64 distance codes reach
// 64 * 128 = 8192; without it there are 6 and the reach is 4096.
constexpr uint16_t kLargeDictionary = 2;
// Also a flag bit: literals are then coded through a tree of their own, whose list comes first,
// and the shortest match is 3 bytes instead of 2.
constexpr uint16_t kLiteralTree = 4;

using TLengths = std::vector<uint16_t>;

// The canonical codes of a list of lengths (shorter codes first, a length's
// codes in symbol order).
std::vector<uint32_t> CanonicalCodes(const TLengths& lengths) {
    // For lengths {1, 2, 2} symbol 0 gets 0, the counter goes to 1 and is shifted to 10, and the
    // other two get 10 and 11. A symbol of length 0 keeps the value 0 and has no code.
    std::vector<uint32_t> codes(lengths.size());
    uint32_t code = 0;
    for (uint16_t length = 1; length <= kMaxCodeLength; ++length) {
        for (size_t s = 0; s < lengths.size(); ++s)
            if (lengths[s] == length) codes[s] = code++;
        // Shifts after each length, also one that no symbol has, or the longer codes would start
        // at the wrong value.
        code <<= 1;
    }
    return codes;
}

// A code-length list: a count byte, then runs of up to 16 equal lengths.
std::string CodeLengthList(const TLengths& lengths) {
    std::string runs;
    for (size_t s = 0; s < lengths.size();) {
        size_t run = 1;
        while (s + run < lengths.size() && run < 16 && lengths[s + run] == lengths[s]) ++run;
        // The high four bits hold the run less one, the low four the length less one, so lengths
        // must be from 1 to 16. 64 lengths of 6 give four bytes F5 behind a count byte of 3, as
        // the count is stored less one too.
        runs += static_cast<char>(((run - 1) << 4) | (lengths[s] - 1));
        s += run;
    }
    return static_cast<char>(runs.size() - 1) + runs;
}

// The code is complete when count is 2 to the power of length, as with 64 of 6 bits or 256 of 8.
TLengths Uniform(size_t count, uint16_t length) { return TLengths(count, length); }

// 64 lengths of a complete code with codes of 4 to 16 bits: 48 of 6 bits,
// three of 4, then one each of 5 to 16 and one more of 16.
TLengths Skewed() {
    // Complete because the shares add up to one: 48/64 + 3/16 = 15/16, the lengths 5 to 16 add
    // 1/16 - 1/65536, and the second code of 16 bits fills the rest.
    TLengths lengths(48, 6);
    lengths.insert(lengths.end(), {4, 4, 4});
    for (uint16_t length = 5; length <= 16; ++length) lengths.push_back(length);
    lengths.push_back(16);
    return lengths;
}

// Writes imploded data as the decoder reads it: the lists, then literals and
// matches with every code's bits complemented, first bit first.
class TImplodeWriter {
public:
    TImplodeWriter(uint16_t flags, TLengths lengthTree, TLengths distanceTree, TLengths literalTree = Uniform(256, 8))
        : flags_(flags), lengthCodes_(CanonicalCodes(lengthTree)), distanceCodes_(CanonicalCodes(distanceTree)),
          literalCodes_(CanonicalCodes(literalTree)), lengthTree_(lengthTree), distanceTree_(distanceTree),
          literalTree_(literalTree) {
        // The decoder expects this order: literal list if flagged, then lengths, then distances.
        // The lists are whole bytes and stay apart from the bits that follow.
        if (flags_ & kLiteralTree) lists_ += CodeLengthList(literalTree_);
        lists_ += CodeLengthList(lengthTree_) + CodeLengthList(distanceTree_);
    }

    TImplodeWriter& Literals(std::string_view text) {
        for (char c : text) {
            // A 1 bit announces a literal, a 0 bit a match.
            bits_.Put(1, 1);
            // Without the cast a char above 127 could be negative and index far outside the code
            // table.
            const auto byte = static_cast<uint8_t>(c);
            if (flags_ & kLiteralTree)
                Code(literalCodes_, literalTree_, byte);
            else
                bits_.PutByte(byte);
        }
        return *this;
    }

    // Writes the distance before the length. Distances count from 1 and are stored less one: with
    // the large dictionary 8192 becomes 8191, low bits 127 and code 63.
    TImplodeWriter& Match(int length, int distance) {
        const int lowBits = (flags_ & kLargeDictionary) ? 7 : 6;
        bits_.Put(0, 1);
        bits_.Put(static_cast<uint32_t>(distance - 1) & ((1u << lowBits) - 1), lowBits);
        Code(distanceCodes_, distanceTree_, (distance - 1) >> lowBits);
        const int extra = length - ((flags_ & kLiteralTree) ? 3 : 2);
        Code(lengthCodes_, lengthTree_, std::min(extra, 63));
        // Code 63 means that a byte follows, even when that byte is 0. Length 320 without a
        // literal tree has 318 extra: code 63 and byte 255, the longest match possible.
        if (extra >= 63) bits_.PutByte(static_cast<uint8_t>(extra - 63));
        return *this;
    }

    std::string Bytes() const { return lists_ + bits_.Bytes(); }

private:
    void Code(const std::vector<uint32_t>& codes, const TLengths& lengths, size_t symbol) {
        // The mask cuts the complement back to the code's own width: 000001 goes out as 111110.
        bits_.PutMostSignificantFirst(~codes[symbol] & ((1u << lengths[symbol]) - 1), lengths[symbol]);
    }

    uint16_t flags_;
    // The codes are declared before the length lists and so are initialized first, which is why
    // the constructor computes them from its parameters and not from the members.
    std::vector<uint32_t> lengthCodes_, distanceCodes_, literalCodes_;
    TLengths lengthTree_, distanceTree_, literalTree_;
    std::string lists_;
    TBitWriter bits_;
};

struct ExplodeCase {
    const char* name;
    uint16_t flags;
    std::function<std::string(TImplodeWriter&)> write;  // writes the stream, returns what it decodes to
    TLengths lengthTree = Uniform(64, 6);
    TLengths distanceTree = Uniform(64, 6);
    // False leaves out the comparison with unzip, and only the expected text counts.
    bool unzipAgrees = true;
};

// Makes gtest print the case's name instead of the raw bytes of the struct.
void PrintTo(const ExplodeCase& c, std::ostream* os) { *os << c.name; }

const ExplodeCase kStreams[] = {
    {"ShortestMatchWithLiteralTree", kLiteralTree, [](TImplodeWriter& w) { w.Literals("ab").Match(3, 2); return std::string("ababa"); }},
    {"ShortestMatchWithoutLiteralTree", 0, [](TImplodeWriter& w) { w.Literals("ab").Match(2, 2); return std::string("abab"); }},
    {"LongestMatchWithLiteralTree", kLiteralTree | kLargeDictionary,
     [](TImplodeWriter& w) { w.Literals("xyz").Match(66 + 255, 3); return Repeat("xyz", 3 + 321); }},
    {"LongestMatchWithoutLiteralTree", 0, [](TImplodeWriter& w) { w.Literals("x").Match(65 + 255, 1); return std::string(321, 'x'); }},
    {"FarthestDistance8K", kLargeDictionary,
     [](TImplodeWriter& w) {
         const std::string text = Distinct(8192);
         w.Literals(text).Match(40, 8192);
         return text + text.substr(0, 40);
     }},
    {"FarthestDistance4K", kLiteralTree,
     [](TImplodeWriter& w) {
         // Ten bytes more than the distance, so the match starts at 4106 - 4096 = index 10 and not
         // at the very first byte.
         const std::string text = Distinct(4096 + 10);
         w.Literals(text).Match(40, 4096);
         return text + text.substr(10, 40);
     }},
    {"MatchesAcrossTheWindowEnd", kLargeDictionary,
     [](TImplodeWriter& w) {
         w.Literals("abcde");
         // The output grows to 5 + 120 * 320 = 38405 bytes. 320 is a multiple of 5, so each match
         // starts again at "a" and a slip at the window's end shows up as a broken pattern.
         for (int k = 0; k < 120; ++k) w.Match(320, 5);
         return Repeat("abcde", 5 + 320 * 120);
     }},
    // Codes longer than the root tables, through sub-tables.
    {"LongCodes", kLargeDictionary,
     [](TImplodeWriter& w) {
         std::string text = Distinct(8192);
         w.Literals(text);
         for (int k = 0; k < 64; ++k) {
             // The distance less one is k * 129, which splits into code k and low bits k; the
             // length 2 + k uses length code k. The loop thus goes through all 64 codes of both
             // trees, with the farthest distance at 8128.
             const int distance = k * 128 + 1 + k;
             w.Match(2 + k, distance);
             // Copies byte by byte because a match may overlap its own output, as for k = 0 with
             // length 2 and distance 1.
             for (int n = 0; n < 2 + k; ++n) text += text[text.size() - static_cast<size_t>(distance)];
         }
         return text;
     },
     Skewed(), Skewed()},
    // Before the window first fills, what lies before the entry's first byte
    // reads as zeros.
    {"MatchBeforeTheStart", kLargeDictionary,
     [](TImplodeWriter& w) { w.Literals("a").Match(6, 3); return std::string("a\0\0a\0\0a", 7); },
     Uniform(64, 6), Uniform(64, 6), false},
};

class ExplodeStream : public ::testing::TestWithParam<ExplodeCase> {};

TEST_P(ExplodeStream, Decodes) {
    const ExplodeCase& c = GetParam();
    TImplodeWriter writer(c.flags, c.lengthTree, c.distanceTree);
    // Has to run before Bytes(), since this call is what fills the writer.
    const std::string expected = c.write(writer);
    const std::string data = writer.Bytes();
    EXPECT_TRUE(DecodesTo(kImploded, c.flags, data, expected));

    if (!c.unzipAgrees) return;
    const auto oracle = test::UnzipDecode(kImploded, c.flags, data, expected);
    if (oracle.Available) {
        EXPECT_TRUE(oracle.Passed) << oracle.Messages;
        EXPECT_TRUE(SameBytes(oracle.Output, expected));
    }
}

// The name becomes part of the test's name, so gtest requires it to be unique and made of letters,
// digits and underscores.
INSTANTIATE_TEST_SUITE_P(HandBuilt, ExplodeStream, ::testing::ValuesIn(kStreams),
                         [](const auto& info) { return std::string(info.param.name); });

// Lists or trees that Explode cannot use end the entry before any output,
// without even the final flush.
struct UnusableListsCase {
    const char* name;
    uint16_t flags;
    std::string lists;
};

void PrintTo(const UnusableListsCase& c, std::ostream* os) { *os << c.name; }

// Must stay above kUnusableLists, which copies it: objects in one source file are initialized in
// order of definition.
const std::string kGoodList = CodeLengthList(Uniform(64, 6));

// 64 codes of 7 bits fill only half of 128, and 256 of 9 bits half of 512, while 64 of 5 bits are
// twice what 32 allows. The hand-written lists give 4 * 16 + 1 = 65 and 3 * 16 + 15 = 63 lengths
// where 64 are needed.
const UnusableListsCase kUnusableLists[] = {
    {"IncompleteLengthTree", 0, CodeLengthList(Uniform(64, 7)) + kGoodList},
    {"IncompleteDistanceTree", 0, kGoodList + CodeLengthList(Uniform(64, 7))},
    {"IncompleteLiteralTree", kLiteralTree, CodeLengthList(Uniform(256, 9)) + kGoodList + kGoodList},
    {"OversubscribedLengthTree", 0, CodeLengthList(Uniform(64, 5)) + kGoodList},
    {"ListOfTooManyLengths", 0, std::string("\x04\xF5\xF5\xF5\xF5\x05") + kGoodList},
    {"ListOfTooFewLengths", 0, std::string("\x03\xF5\xF5\xF5\xE5") + kGoodList},
    {"NoData", 0, ""},
};

class UnusableLists : public ::testing::TestWithParam<UnusableListsCase> {};

TEST_P(UnusableLists, GiveNoOutput) {
    // 100 bytes are asked for, so empty output means a refusal and not an entry of size zero.
    const auto result = DecodeLegacy(kImploded, GetParam().flags, GetParam().lists + "\xFF\x00\xFF\x00", 100);
    EXPECT_EQ(result.Output, "");
    EXPECT_EQ(result.FlushCalls, 0);
}

INSTANTIATE_TEST_SUITE_P(Explode, UnusableLists, ::testing::ValuesIn(kUnusableLists),
                         [](const auto& info) { return std::string(info.param.name); });

// The output goes on past four full windows.
TEST(Explode, RemainingSizeIs64Bit) {
    TImplodeWriter writer(0, Uniform(64, 6), Uniform(64, 6));
    writer.Literals("x");
    // One literal and 500 matches of 320 bytes give 160001 bytes from a short stream.
    for (int k = 0; k < 500; ++k) writer.Match(65 + 255, 1);
    test::ExpectSizeCountsIn64Bits(Explode, kImploded, writer.Bytes());
}

TEST(ReadCodeLengths, RunsOfLengths) {
    struct {
        std::string list;
        size_t count;
        int result;
        int64_t bytesLeft;  // of the list, after the call
        std::vector<uint16_t> lengths;
    } cases[] = {
        {std::string("\x00\x3F", 2), 4, 0, 0, {16, 16, 16, 16}},
        {std::string("\x01\x30\x22", 3), 7, 0, 0, {1, 1, 1, 1, 3, 3, 3}},
        {std::string("\x02\x3F\x3F\x3F", 4), 4, kCodeLengthsInvalid, 1, {}},  // too many: fails at once
        {std::string("\x00\x3F", 2), 5, kCodeLengthsInvalid, 0, {}},          // too few
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.count);
        test::TMemoryDecoderRun run;
        run.Start(kImploded, 0, c.list, 0);
        std::vector<uint16_t> lengths(c.count);
        EXPECT_EQ(ReadCodeLengths(run, lengths), c.result);
        EXPECT_EQ(run.CompressedLeft, c.bytesLeft);
        if (c.result == 0) {
            EXPECT_EQ(lengths, c.lengths);
        }
    }
}

TEST(BuildHuffmanTable, ResultsAndRootWidths) {
    struct {
        const char* name;
        TLengths lengths;
        uint16_t wantedBits;
        int result;
        uint16_t rootBits;
        bool empty;
    } cases[] = {
        {"Complete", Uniform(64, 6), 7, kHuffmanComplete, 6, false},
        {"RootWidenedToShortest", Uniform(64, 6), 3, kHuffmanComplete, 6, false},
        {"RootKeptBelowLongest", Skewed(), 7, kHuffmanComplete, 7, false},
        {"Incomplete", {1, 2}, 7, kHuffmanIncomplete, 2, false},
        {"LoneOneBitCode", {0, 1, 0}, 7, kHuffmanComplete, 1, false},
        {"Oversubscribed", {1, 1, 1}, 7, kHuffmanOversubscribed, 1, true},
        {"LengthAbove16", {17, 1}, 7, kHuffmanOversubscribed, 7, true},
        {"TooManyCodes", Uniform(289, 9), 7, kHuffmanOversubscribed, 7, true},
        {"NoCodes", {0, 0, 0}, 7, kHuffmanComplete, 0, true},
    };
    // 289 elements cover the longest list among the cases.
    const std::vector<uint16_t> bases(289, 0), extras(289, 0);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        test::TMemoryDecoderRun run;
        THuffmanTable table;
        // Goes in as the width wanted and comes back as the width used, hence a copy of the
        // constant case's value.
        uint16_t bits = c.wantedBits;
        EXPECT_EQ(BuildHuffmanTable(run, c.lengths, 0, bases, extras, table, bits), c.result);
        EXPECT_EQ(bits, c.rootBits);
        EXPECT_EQ(table.Empty(), c.empty);
        EXPECT_TRUE(run.Notices.empty());
    }
}

// The codes without a symbol in an incomplete set are invalid entries.
TEST(BuildHuffmanTable, MissingCodesAreInvalid) {
    test::TMemoryDecoderRun run;
    THuffmanTable table;
    uint16_t bits = 2;
    const TLengths lengths = {1, 2};
    // Both symbols lie below the 2 passed here, so the empty bases and extras suffice and the
    // entries give the symbols themselves.
    ASSERT_EQ(BuildHuffmanTable(run, lengths, 2, {}, {}, table, bits), kHuffmanIncomplete);
    ASSERT_EQ(table.Size(), 4u);
    // Indexed by the code's first bit lowest: 0 -> symbol 0, 01 -> symbol 1,
    // 11 -> none.
    EXPECT_EQ(table.Entries()[0b00].v, 0u);
    // Symbol 0 has a code of one bit, so it fills both places whose lowest bit is 0, whatever the
    // bit above.
    EXPECT_EQ(table.Entries()[0b10].v, 0u);
    EXPECT_EQ(table.Entries()[0b01].v, 1u);
    EXPECT_EQ(table.Entries()[0b01].b, 2);
    EXPECT_EQ(table.Entries()[0b11].e, kHuffmanInvalid);
}

}  // namespace
}  // namespace orvuzip
