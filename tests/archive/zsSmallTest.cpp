/*
 * Checks small helpers with fixed inputs: repair of packed DOS times, percentages, string ends,
 * wildcards and slashes. The first two run through tables in which each row aims at one limit or
 * rounding case, and the traced input names the row that fails.
 */
#include <gtest/gtest.h>

#include <cstdint>

#include "archive/zsSmall.h"

namespace orvuzip {
namespace {

// Fields are shifted into place without masking, so a month of 13 or an hour of 24 can be packed
// as bad input. The last field counts steps of two seconds, hence its limit of 29.
constexpr uint32_t Dos(uint32_t year, uint32_t month, uint32_t day, uint32_t hour, uint32_t minute,
                       uint32_t secondsField) {
    return ((year - 1980) << 25) | (month << 21) | (day << 16) | (hour << 11) | (minute << 5) | secondsField;
}

TEST(SmallRoutines, FixDosDateTime) {
    const struct {
        uint32_t in, out;
    } cases[] = {
        {Dos(2021, 7, 14, 9, 30, 10), Dos(2021, 7, 14, 9, 30, 10)},
        {Dos(2000, 2, 31, 0, 0, 0), Dos(2000, 2, 31, 0, 0, 0)},  // the month's length is not checked
        {0xFFFFFFFFu, Dos(2099, 12, 31, 23, 59, 29)},
        {0, Dos(1980, 1, 1, 0, 0, 0)},
        {Dos(2021, 7, 14, 24, 30, 10), Dos(2021, 7, 14, 23, 30, 10)},
        {Dos(2021, 7, 14, 9, 60, 10), Dos(2021, 7, 14, 9, 59, 10)},
        {Dos(2021, 7, 14, 9, 30, 30), Dos(2021, 7, 14, 9, 30, 29)},
        {Dos(2021, 13, 14, 9, 30, 10), Dos(2021, 12, 14, 9, 30, 10)},
        {Dos(2100, 7, 14, 9, 30, 10), Dos(2099, 7, 14, 9, 30, 10)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.in);
        EXPECT_EQ(FixDosDateTime(c.in), c.out);
    }
}

// Halves go to the even number: 1 of 8 is 12.5 and gives 12, 3 of 8 is 37.5 and gives 38. A total
// of 0 or less gives 0, results stop at 100 above and at INT32_MIN below, and negative parts stay
// negative.
TEST(SmallRoutines, Percentage) {
    const struct {
        int64_t total, part;
        int expected;
    } cases[] = {
        {0, 5, 0}, {-3, 5, 0}, {8, 1, 12}, {8, 3, 38}, {100, 250, 100}, {3, 2, 67}, {4, -1, -25},
        {INT64_MAX, INT64_MAX, 100}, {1, INT64_MIN, INT32_MIN},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.total) + " " + std::to_string(c.part));
        EXPECT_EQ(Percentage(c.total, c.part), c.expected);
    }
}

TEST(SmallRoutines, StringEndsAndWildcards) {
    EXPECT_EQ(RightStr("abc", 5), "abc");
    EXPECT_EQ(RightStr("abcdef", 2), "ef");
    EXPECT_EQ(RightStr("abc", 0), "");
    EXPECT_EQ(RightStr("abc", -1), "");
    EXPECT_EQ(LeftStr("abc", 0), "");
    EXPECT_EQ(LeftStr("abc", 2), "ab");
    EXPECT_EQ(LeftStr("abc", 9), "abc");
    EXPECT_TRUE(HasWildcards("a|b"));
    EXPECT_TRUE(HasWildcards("<x>"));
    EXPECT_TRUE(HasWildcards("a?"));
    EXPECT_FALSE(HasWildcards("a[b]c"));
    EXPECT_EQ(RemoveTrailingBackslash("/a/b//"), "/a/b/");
    EXPECT_EQ(RemoveTrailingBackslash(""), "");
    std::string path = "a\\b/c";
    EXPECT_EQ(SlashesToUnix(path), "a/b/c");
    EXPECT_EQ(SlashesToDos(path), "a\\b\\c");
    EXPECT_EQ(PCharToString(nullptr), "");
    EXPECT_EQ(MinInt64(-1, 2), -1);
    EXPECT_EQ(MaxInt64(-1, 2), 2);
}

}  // namespace
}  // namespace orvuzip
