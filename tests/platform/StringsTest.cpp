/*
 * Pins the exact results of the text helpers and the behaviour of the string list that other code
 * leans on. Formatting, trimming, folding and searching are checked as plain calls with literal
 * results. The list tests build up state step by step, so the order of their calls matters: a
 * later expectation counts on the items added before it. Failures are checked by exception type
 * and, for range and assignment errors, by the full message.
 */
#include <gtest/gtest.h>

#include "platform/Exceptions.h"
#include "platform/Format.h"
#include "platform/Persistent.h"
#include "platform/StringList.h"
#include "platform/StringUtils.h"

namespace orvuzip {
namespace {

TEST(Format, ConversionsFlagsAndMissingArguments) {
    EXPECT_EQ(Format("List index out of bounds (%d)", {-1}), "List index out of bounds (-1)");
    EXPECT_EQ(Format("Class <%s> not registered", {"Foo"}), "Class <Foo> not registered");
    // Precision pads the digits, so 7 gives 007, while a width of 3 counts the sign too, so -1
    // gives -01. As %x and %u, -1 is read as 32 unsigned bits.
    EXPECT_EQ(Format("%.3d|%03d|%x|%u", {7, -1, -1, -1}), "007|-01|FFFFFFFF|4294967295");
    EXPECT_EQ(Format("%5s|%-5s|", {"Foo", -1}), "  Foo|-1   |");
    EXPECT_EQ(Format("100%%", {}), "100%");
    // A conversion with no argument left yields empty text instead of failing.
    EXPECT_EQ(Format("disk %d of %s", {7}), "disk 7 of ");
}

TEST(StringUtils, TrimAndFoldLeaveHighBytesAlone) {
    const std::string gbk = "\xD1\xB9\xCB\xF5";  // two GBK characters
    EXPECT_EQ(Trim(" \t" + gbk + "\r\n "), gbk);
    EXPECT_EQ(Trim("\xA0" "x" "\xA0"), "\xA0" "x" "\xA0");
    EXPECT_EQ(LowerCase("ABC" + gbk), "abc" + gbk);
    EXPECT_EQ(UpperCase("abc\xE9"), "ABC\xE9");
    EXPECT_TRUE(SameText("SourceFiles", "sourcefiles"));
    EXPECT_FALSE(SameText("\xC4", "\xE4"));
    // Compared as signed chars, 0x80 would be negative and sort before "a".
    EXPECT_LT(CompareText("a", "\x80"), 0);  // unsigned order
}

// Bytes 0 to 31 only: a blank, DEL and the bytes of a GBK name are none.
TEST(StringUtils, ControlBytesAreThoseBelowTheBlank) {
    // The explicit length keeps the NUL inside the string; a bare literal would end at "a".
    EXPECT_TRUE(ContainsControlByte(std::string("a\0b", 3)));
    EXPECT_TRUE(ContainsControlByte("a\x1F"));
    EXPECT_TRUE(ContainsControlByte("line\r\n"));
    EXPECT_FALSE(ContainsControlByte(" \x7F\xD1\xB9\xCB\xF5\x80\xFF"));
    EXPECT_FALSE(ContainsControlByte(""));
}

TEST(StringUtils, PosExAndReplaceAll) {
    EXPECT_EQ(PosEx("=", "a=b=c"), 2u);
    // Positions count from 1 and 0 means not found. A search from 3 starts at "b" and finds the
    // second "=" at 4.
    EXPECT_EQ(PosEx("=", "a=b=c", 3), 4u);
    EXPECT_EQ(PosEx("x", "abc"), 0u);
    EXPECT_EQ(ReplaceAll("a;b;;c", ";", "&lim%"), "a&lim%b&lim%&lim%c");
    // The scan goes on behind each replacement: the first two letters become "b" and the single
    // "a" left over stays.
    EXPECT_EQ(ReplaceAll("aaa", "aa", "b"), "ba");
    EXPECT_EQ(StrToInt64Def("12x", -5), -5);
    EXPECT_EQ(StrToInt64Def("+42", 0), 42);
}

TEST(StringList, TextSplitsOnEveryLineBreakAndJoinsWithCrLf) {
    TStringList list;
    list.SetText("a\r\nb\rc\nd\r\n\r\ne");
    ASSERT_EQ(list.Count(), 6);
    EXPECT_EQ(list[0], "a");
    EXPECT_EQ(list[1], "b");
    EXPECT_EQ(list[2], "c");
    EXPECT_EQ(list[3], "d");
    EXPECT_EQ(list[4], "");
    EXPECT_EQ(list[5], "e");
    EXPECT_EQ(list.GetText(), "a\r\nb\r\nc\r\nd\r\n\r\ne\r\n");
    list.SetText("");
    EXPECT_EQ(list.Count(), 0);
}

TEST(StringList, SortedFindsAndHandlesDuplicates) {
    TStringList list;
    list.SetSorted(true);
    list.Duplicates = dupIgnore;
    list.Add("b");
    list.Add("A");
    list.Add("c");
    EXPECT_EQ(list.Add("a"), 0);  // ignored: equal without case
    ASSERT_EQ(list.Count(), 3);
    EXPECT_EQ(list[0], "A");
    int index = -1;
    EXPECT_TRUE(list.Find("C", index));
    EXPECT_EQ(index, 2);
    list.Duplicates = dupError;
    EXPECT_THROW(list.Add("B"), EListError);
    // "x" is no duplicate, so this error comes from naming a position in a sorted list.
    EXPECT_THROW(list.Insert(0, "x"), EListError);
}

TEST(StringList, RangeErrorsAndChangeEvents) {
    TStringList list;
    int changes = 0;
    list.OnChange = [&](TObject*) { ++changes; };
    list.Add("x");
    list.Add("y");
    EXPECT_EQ(changes, 2);
    try {
        (void)list.Get(2);
        FAIL();
    } catch (const EListError& e) {
        EXPECT_EQ(e.Message, "List index out of bounds (2)");
    }
    list.BeginUpdate();
    list.Delete(0);
    list.EndUpdate();
    // Still the two calls from Add: the deletion inside the update bracket raised none, not even
    // at EndUpdate.
    EXPECT_EQ(changes, 2);
}

// Adds no copying of its own, so Assign ends in the conversion error. The name differs from the
// C++ one to show that the message uses ClassName.
class Plain : public TPersistent {
public:
    const char* ClassName() const override { return "TPlain"; }
};

TEST(Persistent, AssignWithoutCopyRaisesConversionError) {
    Plain a, b;
    try {
        a.Assign(&b);
        FAIL();
    } catch (const EConvertError& e) {
        EXPECT_EQ(e.Message, "Cannot assign a TPlain to a TPlain");
    }
    TStringList list;
    try {
        list.Assign(nullptr);
        FAIL();
    } catch (const EConvertError& e) {
        EXPECT_EQ(e.Message, "Cannot assign a nil to a TStringList");
    }
}

}  // namespace
}  // namespace orvuzip
