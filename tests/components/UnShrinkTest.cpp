#include "components/UnShrink.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "support/DecoderTestRun.h"
#include "support/LegacyTestSupport.h"

namespace orvuzip {
namespace {

using test::DecodeLegacy;
using test::TBitWriter;

constexpr uint16_t kShrunk = 1;

// Writes shrunk codes at the code size in force, as the decoder reads them.
class TShrinkWriter {
public:
    TShrinkWriter& Code(int code) {
        bits_.Put(static_cast<uint32_t>(code), codeSize_);
        return *this;
    }
    TShrinkWriter& Codes(std::initializer_list<int> codes) {
        for (int code : codes) Code(code);
        return *this;
    }
    TShrinkWriter& Widen() {
        Code(kShrinkEscapeCode).Code(1);
        ++codeSize_;
        return *this;
    }
    TShrinkWriter& PartialClear() { return Code(kShrinkEscapeCode).Code(2); }
    TShrinkWriter& Padding(uint32_t bits, int count) {
        bits_.Put(bits, count);
        return *this;
    }
    std::string Bytes() const { return bits_.Bytes(); }

private:
    TBitWriter bits_;
    int codeSize_ = 9;
};

// 1 + 7935 literals: the codes 257 to 8191 are then defined, code 256 + k
// standing for literals k - 1 and k.
std::string FullTableLiterals(TShrinkWriter& writer) {
    std::string text;
    for (int k = 0; k < 1 + (kShrinkCodeLimit - kShrinkFirstFreeCode); ++k) {
        const int literal = (k * 7 + k / 251) % 251;
        writer.Code(literal);
        text += static_cast<char>(literal);
    }
    return text;
}

struct ShrinkCase {
    const char* name;
    std::function<std::string(TShrinkWriter&)> write;  // writes the stream, returns what it decodes to
    bool unzipAgrees = true;
};

void PrintTo(const ShrinkCase& c, std::ostream* os) { *os << c.name; }

const ShrinkCase kValidStreams[] = {
    {"Literals", [](TShrinkWriter& w) { w.Codes({'a', 'b', 'c'}); return std::string("abc"); }},
    // A code used in the very step that defines it: the previous string plus
    // its own first byte.
    {"KwKwK", [](TShrinkWriter& w) { w.Codes({'a', 257, 258}); return std::string("aaaaaa"); }},
    {"KwKwKAfterLongerString", [](TShrinkWriter& w) { w.Codes({'a', 'b', 257, 259}); return std::string("ababab" "a"); }},
    // The subcode is read at the old width, the next code at the new one.
    {"EscapeOneWidens", [](TShrinkWriter& w) { w.Code('a').Widen().Codes({'b', 257}); return std::string("abab"); }},
    {"EscapeOtherSubcodeChangesNothing",
     [](TShrinkWriter& w) { w.Codes({'a', 256, 3, 'b', 256, 0, 257}); return std::string("abab"); }},
    {"SeveralEscapesInARow",
     [](TShrinkWriter& w) { w.Code('a').Widen().Widen().PartialClear().Codes({'b', 257}); return std::string("abab"); }},
    // 257 = ab and 258 = bc are leaves and freed; 257 is defined again first.
    {"PartialClearFreesLeaves",
     [](TShrinkWriter& w) { w.Codes({'a', 'b', 'c'}).PartialClear().Codes({'d', 257, 258}); return std::string("abcdcddc"); }},
    // 257 = aa is the prefix of 258 = aaa, which is the prefix of 259 = aaab:
    // only 259 is freed, and it is the next defined (bc).
    {"PartialClearKeepsPrefixes",
     [](TShrinkWriter& w) {
         w.Codes({'a', 257, 258, 'b'}).PartialClear().Codes({'c', 259, 258, 257});
         return std::string("aaaaaabcbcaaaaa");
     }},
    // With every code in use, strings still decode but nothing is defined.
    {"FullTable",
     [](TShrinkWriter& w) {
         std::string text = FullTableLiterals(w);
         w.Codes({'x', 'y'}).Widen().Widen().Widen().Widen().Code(8191);
         return text + "xy" + text.substr(text.size() - 2);
     },
     false},  // unzip takes any code after the table has filled without a clear for damage
    {"FullTableThenPartialClear",
     [](TShrinkWriter& w) {
         std::string text = FullTableLiterals(w);
         w.PartialClear().Codes({'x', 'y', 257, 258});
         return text + "xy" + static_cast<char>(text.back()) + "x" + "xy";
     }},
    {"LastCodeEndsOnAByteBoundary",
     [](TShrinkWriter& w) { w.Codes({'o', 'r', 'v', 'u', 'z', 'i', 'p', '!'}); return std::string("orvuzip!"); }},
    {"BitsAfterTheLastCodeAreIgnored",
     [](TShrinkWriter& w) { w.Codes({'a', 'b', 'c'}).Padding(0x1F, 5); return std::string("abc"); }},
};

class ShrinkStream : public ::testing::TestWithParam<ShrinkCase> {};

TEST_P(ShrinkStream, DecodesAsUnzipDoes) {
    TShrinkWriter writer;
    const std::string expected = GetParam().write(writer);
    const std::string data = writer.Bytes();
    EXPECT_TRUE(test::DecodesTo(kShrunk, 0, data, expected));

    if (!GetParam().unzipAgrees) return;
    const auto oracle = test::UnzipDecode(kShrunk, 0, data, expected);
    if (oracle.Available) {
        EXPECT_TRUE(oracle.Passed) << oracle.Messages;
        EXPECT_TRUE(test::SameBytes(oracle.Output, expected));
    }
}

INSTANTIATE_TEST_SUITE_P(Valid, ShrinkStream, ::testing::ValuesIn(kValidStreams),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(UnShrink, NoDataWritesNothing) {
    const auto result = DecodeLegacy(kShrunk, 0, "", 0);
    EXPECT_EQ(result.Output, "");
    EXPECT_EQ(result.FlushCalls, 1);
}

// Damaged streams end the entry where the tables would be left; what was
// decoded before stays.
const ShrinkCase kDamagedStreams[] = {
    {"CodeSizeAbove13", [](TShrinkWriter& w) { w.Code('a').Widen().Widen().Widen().Widen().Widen().Code('b'); return std::string("a"); }},
    {"FirstCodeIsNoLiteral", [](TShrinkWriter& w) { w.Codes({300, 'a'}); return std::string(); }},
    {"FirstCodeIsTheEscape", [](TShrinkWriter& w) { w.Codes({256, 1, 'a'}); return std::string(); }},
    // The clear frees 257, the previous code; 258 then walks into it again
    // and again.
    {"FreePreviousCode", [](TShrinkWriter& w) { w.Codes({'a', 257}).PartialClear().Codes({258, 'b'}); return std::string("aaa"); }},
    // 257 is defined with itself as its prefix.
    {"SelfReferringCode", [](TShrinkWriter& w) { w.Codes({'a', 257}).PartialClear().Codes({'b', 257, 'c'}); return std::string("aaab"); }},
};

class DamagedShrinkStream : public ::testing::TestWithParam<ShrinkCase> {};

TEST_P(DamagedShrinkStream, EndsTheEntry) {
    TShrinkWriter writer;
    const std::string expected = GetParam().write(writer);
    const auto result = DecodeLegacy(kShrunk, 0, writer.Bytes(), 1 << 20);
    EXPECT_TRUE(test::SameBytes(result.Output, expected));
}

INSTANTIATE_TEST_SUITE_P(Damaged, DamagedShrinkStream, ::testing::ValuesIn(kDamagedStreams),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(ClearLeafCodes, FreeCodesStayFree) {
    TShrinkTables tables{};
    for (int code = 257; code < 8193; ++code) tables.Prefix[code] = kShrinkFreeCode;
    tables.Prefix[257] = 'a';
    tables.Prefix[258] = kShrinkFreeCode;  // not reachable through valid data
    tables.Prefix[259] = 258;
    tables.Prefix[260] = 300;  // a free code above the range
    EXPECT_EQ(ClearLeafCodes(tables, 261), 257);
    for (int code = 257; code <= 300; ++code) EXPECT_EQ(tables.Prefix[code], kShrinkFreeCode) << code;
}

}  // namespace
}  // namespace orvuzip
