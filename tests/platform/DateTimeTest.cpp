#include <gtest/gtest.h>

#include "platform/DateTime.h"
#include "platform/Exceptions.h"

namespace orvuzip {
namespace {

TEST(DateTime, EncodeAndDecodeRoundTrip) {
    TDateTime d = -1;
    ASSERT_TRUE(TryEncodeDate(1899, 12, 30, d));
    EXPECT_EQ(d, 0.0);
    ASSERT_TRUE(TryEncodeDate(2000, 2, 29, d));
    int y, m, day;
    DecodeDate(d, y, m, day);
    EXPECT_EQ(y, 2000);
    EXPECT_EQ(m, 2);
    EXPECT_EQ(day, 29);
    EXPECT_FALSE(TryEncodeDate(2001, 2, 29, d));
    EXPECT_FALSE(TryEncodeDate(1999, 13, 1, d));
}

TEST(DateTime, DosDateTimesConvertBothWays) {
    const uint32_t dos = (uint32_t(2021 - 1980) << 25) | (12u << 21) | (31u << 16) | (23u << 11) | (59u << 5) | 29u;
    TDateTime value = 0;
    ASSERT_TRUE(TryDosDateTimeToDateTime(dos, value));
    EXPECT_EQ(DateTimeToDosDateTime(value), dos);
    // 31 February cannot be converted.
    const uint32_t bad = (uint32_t(2021 - 1980) << 25) | (2u << 21) | (31u << 16);
    EXPECT_FALSE(TryDosDateTimeToDateTime(bad, value));
    EXPECT_THROW(DosDateTimeToDateTime(bad), EConvertError);
    EXPECT_EQ(DateTimeToDosDateTime(0.0), kFirstDosDateTime);
}

TEST(DateTime, UnixTimesClampToTheDosRange) {
    EXPECT_EQ(UnixTimeToDosDateTime(0), kFirstDosDateTime);
    EXPECT_EQ(UnixTimeToDosDateTime(static_cast<time_t>(5000000000LL)), kLastDosDateTime);  // 2128
    const uint32_t dos = (uint32_t(2010 - 1980) << 25) | (6u << 21) | (15u << 16) | (8u << 11) | (30u << 5) | 10u;
    EXPECT_EQ(UnixTimeToDosDateTime(DosDateTimeToUnixTime(dos)), dos);
}

}  // namespace
}  // namespace orvuzip
