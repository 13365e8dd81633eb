/*
 * Checks, row by row, the text format that carries parameters as items joined by ";", each a bare
 * name or a name and value split at the first "=". Setting a value encodes it and getting one
 * decodes it, so separators inside a value survive storage. The tests cover the encoding and the
 * text search first, then lookup and replacement, and finally a set followed by a get. The tests
 * share no state, and a failing row prints its input without stopping the rest.
 */
#include <gtest/gtest.h>

#include <string>

#include "library/f_pubfuncs.h"

namespace orvuzip {
namespace {

TEST(ParamText, EscapesBothSeparatorsAndLeavesAmpersand) {
    struct Case {
        std::string plain;
        std::string encoded;
    };
    const Case cases[] = {
        {"", ""},
        {"a=b;c", "a&eq%b&lim%c"},
        {"==;;", "&eq%&eq%&lim%&lim%"},
        {"a&b", "a&b"},
        {"C:\\a b\r\nD:\\c", "C:\\a b\r\nD:\\c"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(EncodeParamText(c.plain), c.encoded) << c.plain;
        // Decoding starts from the table's literal, not from the encoder's output, so errors in
        // both directions cannot cancel out.
        EXPECT_EQ(DecodeParamText(c.encoded), c.plain) << c.encoded;
    }
}

TEST(ParamText, PosTextExFoldsAsciiLettersOnly) {
    struct Case {
        std::string sub;
        std::string s;
        size_t offset;
        // Positions count from 1, which leaves 0 to mean no match.
        size_t expected;
    };
    // In "xAbaB", a search for "ab" from 1 gives 2, from 3 gives 4, and from 5 gives 0 because one
    // byte is left. Offset 0 acts as 1. "[" and "{" differ by 0x20, just as letter cases do, so
    // folding by that bit alone would wrongly match them.
    const Case cases[] = {
        {";targetfile=", "x;TargetFile=b", 1, 2},
        {"ab", "xAbaB", 1, 2},
        {"ab", "xAbaB", 3, 4},
        {"ab", "xAbaB", 5, 0},
        {"ab", "xAbaB", 0, 2},
        {"b", "ab", 3, 0},
        {"", "abc", 1, 0},
        {"\xE4", "\xC4\xE4", 1, 2},  // bytes of 128 and above are not folded
        {"\xD1\xB9", "x\xD1\xB9", 1, 2},
        {"[", "{", 1, 0},             // neighbours of the letters are not folded
    };
    for (const Case& c : cases)
        EXPECT_EQ(PosTextEx(c.sub, c.s, c.offset), c.expected) << c.sub << " in " << c.s << " from " << c.offset;
}

TEST(ParamText, GetAndSetParamValue) {
    enum Op { Get, Set };
    struct Case {
        Op op;
        std::string params;
        std::string name;
        std::string value;  // for Set
        std::string expected;
    };
    const std::string gbk = "\xB3\xC9\xB9\xA6";  // a GBK text
    // The first matching item wins. Blanks are trimmed at the ends of the whole string, but one
    // after ";" belongs to the name. Setting an absent name appends ";" and the item, even after a
    // trailing ";".
    const Case cases[] = {
        {Get, "SourceFiles=a.txt;TargetFile=b.zip", "targetfile", "", "b.zip"},
        {Get, "SourceFiles=a.txt;TargetFile=b.zip", "SourceFiles", "", "a.txt"},
        {Get, "A=1;A=2", "A", "", "1"},
        {Get, "A;B=2", "A", "", ""},
        {Get, "A=;B=2", "A", "", ""},
        {Get, "B=2", "A", "", ""},
        {Get, "", "A", "", ""},
        {Get, "X=1; TargetFile=b", "TargetFile", "", ""},
        {Get, " A=1 ", "A", "", "1"},
        {Get, "A=x&eq%y&lim%z", "A", "", "x=y;z"},
        {Get, "A=b=c", "A", "", "b=c"},
        {Get, "AB=1;B=2", "B", "", "2"},
        {Get, "A=1;B=2;", "B", "", "2"},
        {Get, "F=a\r\nb\r\n;G=1", "F", "", "a\r\nb\r\n"},
        {Get, "M=" + gbk, "m", "", gbk},
        {Get, "a=b=c=1;x", "a=b", "", ""},
        {Get, "a&eq%b=1", "a=b", "", "1"},

        {Set, "", "ResultMsgStr", "m", "ResultMsgStr=m"},
        {Set, "A=1;B=2", "b", "3", "A=1;b=3"},
        {Set, "A=1;B=2;", "B", "3", "A=1;B=3"},
        {Set, "A=1;", "C", "3", "A=1;;C=3"},
        {Set, "A=1;B;C=2", "B", "x", "A=1;B=x;C=2"},
        {Set, "A=1;B", "B", "x", "A=1;B=x"},
        {Set, "A=1;BB=2", "B", "x", "A=1;BB=2;B=x"},
        {Set, "A=1;BB;B", "B", "x", "A=1;BB;B=x"},
        {Set, ";A=1;B=2", "A", "x", "A=x;B=2"},
        {Set, ";X=1;A=2", "A", "x", ";X=1;A=x"},
        {Set, "A=1", "", "x", "A=1"},
        {Set, " A=1 ", "", "x", "A=1"},
        {Set, "", "M", "a=b;c", "M=a&eq%b&lim%c"},
        {Set, "A=1;A=2", "a", "x", "a=x;A=2"},
        {Set, "A=1; B=2", "B", "x", "A=1; B=2;B=x"},
        {Set, "A=1;B=2;C=3", "B", "", "A=1;B=;C=3"},
        {Set, "TargetFiles=d;ResultMsgStr=old", "ResultMsgStr", gbk + "x", "TargetFiles=d;ResultMsgStr=" + gbk + "x"},
    };
    for (const Case& c : cases) {
        const std::string got =
            c.op == Get ? GetParamValue(c.params, c.name) : SetParamValue(c.params, c.name, c.value);
        EXPECT_EQ(got, c.expected) << (c.op == Get ? "Get " : "Set ") << c.params << " / " << c.name;
    }
}

// An item is there with a value, with an empty one or bare, where
// GetParamValue gives the same empty text for all but the first.
TEST(ParamText, HasParamItemTellsAnEmptyItemFromNone) {
    struct Case {
        std::string params;
        std::string name;
        bool expected;
    };
    // Names must match whole: "BB;B=1" holds B only through its second item.
    const Case cases[] = {
        {"A=1;B=2", "b", true},   {"A=;B=2", "A", true},       {"A;B=2", "A", true},    {" B=2;A ", "a", true},
        {"B=2", "A", false},      {"", "A", false},            {"AB=1;BA", "A", false}, {"X=1; A=1", "A", false},
        {"A=1", "", false},       {"a&eq%b=1", "a=b", true},   {"a=b=1", "a=b", false}, {"BB;B=1", "B", true},
    };
    for (const Case& c : cases) EXPECT_EQ(HasParamItem(c.params, c.name), c.expected) << c.params << " / " << c.name;
}

TEST(ParamText, ValuesComeBackThroughSetAndGet) {
    const std::string values[] = {"plain", "a=b;c", "has &eq% inside", "line1\r\nline2", "&lim%"};
    for (const std::string& v : values) {
        const std::string params = SetParamValue("A=1;B=2", "V", v);
        // "&" is not escaped, so a value already containing an escape is stored as it is and comes
        // back decoded.
        const std::string expected = v == "has &eq% inside" ? "has = inside" : (v == "&lim%" ? ";" : v);
        EXPECT_EQ(GetParamValue(params, "v"), expected) << v;
        // An unescaped ";" in the new value would start another item; the neighbours must read as
        // before.
        EXPECT_EQ(GetParamValue(params, "A"), "1");
        EXPECT_EQ(GetParamValue(params, "B"), "2");
    }
}

}  // namespace
}  // namespace orvuzip
