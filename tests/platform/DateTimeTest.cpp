/*
 * Checks the conversions between TDateTime day counts, packed DOS date-times and Unix times. The
 * step between DOS and Unix time depends on the local zone, so the later tests set TZ for a scope,
 * pack DOS values and compare the library's answer with what mktime makes of the same fields. TZ
 * belongs to the whole process, so each scope has to put it back before another test relies on it.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <optional>
#include <string>

#include "platform/DateTime.h"
#include "platform/Exceptions.h"

namespace orvuzip {
namespace {

TEST(DateTime, EncodeAndDecodeRoundTrip) {
    TDateTime d = -1;
    // Day zero is 30 December 1899. Starting from -1 shows that the call wrote the 0.0.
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
    // From the top: years since 1980, month, day, hour, minute, and seconds halved. The 29 stands
    // for 58 seconds; an odd second could not come back exactly.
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
    // The seven bits of the year end at 1980 + 127 = 2107, so a time in 2128 has to stop at the
    // last DOS value.
    EXPECT_EQ(UnixTimeToDosDateTime(static_cast<time_t>(5000000000LL)), kLastDosDateTime);  // 2128
    const uint32_t dos = (uint32_t(2010 - 1980) << 25) | (6u << 21) | (15u << 16) | (8u << 11) | (30u << 5) | 10u;
    EXPECT_EQ(UnixTimeToDosDateTime(DosDateTimeToUnixTime(dos)), dos);
}

// The zone of the process for one scope.
class ScopedZone {
public:
    explicit ScopedZone(const std::string& zone) {
        // The old value is copied because setenv may invalidate the pointer from getenv. An
        // optional keeps a TZ that was unset apart from one that was empty.
        if (const char* old = std::getenv("TZ")) old_ = old;
        ::setenv("TZ", zone.c_str(), 1);
        ::tzset();
    }
    ~ScopedZone() {
        if (old_) ::setenv("TZ", old_->c_str(), 1);
        else ::unsetenv("TZ");
        ::tzset();
    }
    // A copy would restore the zone a second time, at the end of its own life.
    ScopedZone(const ScopedZone&) = delete;
    ScopedZone& operator=(const ScopedZone&) = delete;

private:
    std::optional<std::string> old_;
};

// Fields are not checked, so that impossible dates can be packed too. Month 13, hour 24, minute 60
// and second 62 (stored as 31) still fit their bits and do not spill into a neighbour.
uint32_t PackDos(int year, int month, int day, int hour, int minute, int second) {
    return (uint32_t(year - 1980) << 25) | (uint32_t(month) << 21) | (uint32_t(day) << 16) | (uint32_t(hour) << 11) |
           (uint32_t(minute) << 5) | uint32_t(second / 2);
}

// The local date and time that mktime finds for a DOS date-time.
time_t MktimeOf(uint32_t dos) {
    struct tm local {};
    // struct tm counts years from 1900 and months from 0, hence 80 more for the year and one less
    // for the month.
    local.tm_year = int(dos >> 25) + 80;
    local.tm_mon = int((dos >> 21) & 15) - 1;
    local.tm_mday = int((dos >> 16) & 31);
    local.tm_hour = int((dos >> 11) & 31);
    local.tm_min = int((dos >> 5) & 63);
    local.tm_sec = int(dos & 31) * 2;
    // A negative value leaves it to mktime to find out whether summer time is in force.
    local.tm_isdst = -1;
    return mktime(&local);
}

bool ShowsAsLocal(time_t t, uint32_t dos) { return UnixTimeToDosDateTime(t) == dos; }

// Every ten minutes of a year, in zones with and without summer time (north
// and south, a half-hour change, a zone whose offset changed for good), the
// time of a DOS date-time is mktime's; an hour that the change of clocks
// shows twice may give either of its two times.
TEST(DateTime, DosDateTimesGiveTheTimesThatMktimeGives) {
    struct TZoneYear {
        std::string Zone;
        int Year;
    };
    std::vector<TZoneYear> zones = {{"UTC0", 2021},
                                    {"CET-1CEST,M3.5.0,M10.5.0/3", 2021},
                                    {"EST5EDT,M3.2.0,M11.1.0", 2021},
                                    {"AEST-10AEDT,M10.1.0,M4.1.0/3", 2021},
                                    {"<+1030>-10:30<+11>-11,M10.1.0,M4.1.0", 2021}};
    // These zones come from the system's zone database and are left out where it lacks them; the
    // rules spelled out above need no database.
    for (const char* zone : {"Europe/Moscow", "America/Sao_Paulo"})
        if (std::filesystem::exists(std::string("/usr/share/zoneinfo/") + zone))
            for (int year : {2011, 2014, 2019}) zones.push_back({zone, year});
    for (const auto& [zone, year] : zones) {
        SCOPED_TRACE(zone + " " + std::to_string(year));
        const ScopedZone scoped(zone);
        int twice = 0;
        for (int month = 1; month <= 12; ++month)
            for (int day = 1; day <= 31; ++day) {
                TDateTime date = 0;
                // Skips days that the month does not have, such as 30 February.
                if (!TryEncodeDate(year, month, day, date)) continue;
                for (int minute = 0; minute < 24 * 60; minute += 10) {
                    // The seconds vary with the minute: minutes 0, 10 and 20 of each half hour get
                    // 0, 20 and 40 seconds.
                    const uint32_t dos = PackDos(year, month, day, minute / 60, minute % 60, (minute % 30) * 2);
                    const time_t ours = DosDateTimeToUnixTime(dos);
                    const time_t theirs = MktimeOf(dos);
                    if (ours == theirs) continue;
                    ++twice;
                    // Both times must show as the same DOS value on a local clock, which holds
                    // only in a repeated hour. In an hour that the clocks skip neither would, so
                    // there the two answers have to be equal.
                    EXPECT_TRUE(ShowsAsLocal(ours, dos) && ShowsAsLocal(theirs, dos)) << dos;
                }
            }
        // Steps of ten minutes put six values into one repeated hour, so 12 leaves room for two
        // hours.
        EXPECT_LE(twice, 12);  // at most the repeated hour of the year
    }
}

TEST(DateTime, DosFieldsOutOfRangeAreNormalisedAsByMktime) {
    const ScopedZone scoped("CET-1CEST,M3.5.0,M10.5.0/3");
    // Zero has month 0 and day 0, while all bits set give month 15, hour 31 and minute 63. On 28
    // March 2021 this zone skips 02:30. No difference from mktime is accepted here.
    for (const uint32_t dos : {0u, 0xFFFFFFFFu, PackDos(2021, 2, 31, 12, 0, 0), PackDos(2021, 3, 28, 2, 30, 0),
                               PackDos(2021, 13, 1, 0, 0, 0), PackDos(2021, 6, 1, 24, 0, 0),
                               PackDos(2021, 6, 1, 23, 60, 0), PackDos(2021, 6, 1, 23, 59, 62)}) {
        SCOPED_TRACE(dos);
        EXPECT_EQ(DosDateTimeToUnixTime(dos), MktimeOf(dos));
    }
}

}  // namespace
}  // namespace orvuzip
