/*
 * Converts between three forms of time: a count of days whose fraction is the time of day, the
 * packed 32-bit DOS form, and seconds since the epoch. Calendar arithmetic is done here on whole
 * days, with years limited to 1 to 9999 when encoding. Unpack and Pack only shift bits, so range
 * checks and clamping fall to the functions around them. Conversions to and from file times go
 * through the local zone, which localtime_r supplies, with mktime as the fallback.
 */
#include "platform/DateTime.h"

#include <cmath>

#include "platform/Exceptions.h"

namespace orvuzip {
namespace {

constexpr int64_t kDaysFrom0001To1899 = 693594;  // day number of 30 December 1899, 1 January 1 being day 1

bool IsLeapYear(int year) { return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0; }

// month must be 1 to 12, since it indexes the table unchecked.
int DaysInMonth(int year, int month) {
    static const int kDays[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    return month == 2 && IsLeapYear(year) ? 29 : kDays[month - 1];
}

struct DosFields {
    int year, month, day, hour, minute, second;
};

// The bit fields can hold impossible values, such as month 0 or 15, hour 31 or second 62. They are
// passed on as they are for the caller to refuse or normalise.
DosFields Unpack(uint32_t d) {
    return DosFields{static_cast<int>(d >> 25) + 1980, static_cast<int>((d >> 21) & 15),
                     static_cast<int>((d >> 16) & 31), static_cast<int>((d >> 11) & 31),
                     static_cast<int>((d >> 5) & 63), static_cast<int>(d & 31) * 2};
}

// Needs a year from 1980 to 2107, because only seven bits are left for it. Seconds are halved, so
// an odd second is lost: 59 is stored as 29 and unpacks as 58.
uint32_t Pack(int year, int month, int day, int hour, int minute, int second) {
    return (static_cast<uint32_t>(year - 1980) << 25) | (static_cast<uint32_t>(month) << 21) |
           (static_cast<uint32_t>(day) << 16) | (static_cast<uint32_t>(hour) << 11) |
           (static_cast<uint32_t>(minute) << 5) | static_cast<uint32_t>(second / 2);
}

}  // namespace

bool TryEncodeDate(int year, int month, int day, TDateTime& result) {
    // The month is tested before DaysInMonth uses it as an index. On failure result keeps its old
    // value.
    if (year < 1 || year > 9999 || month < 1 || month > 12 || day < 1 ||
        day > DaysInMonth(year, month))
        return false;
    int64_t days = day;
    for (int m = 1; m < month; ++m) days += DaysInMonth(year, m);
    const int64_t y = year - 1;
    // Adds the days of the whole years before this one, with their leap days. For 1 January 1970
    // that is 1 + 718685 + 492 - 19 + 4 = 719163, and less 693594 gives 25569.
    days += y * 365 + y / 4 - y / 100 + y / 400;
    result = static_cast<TDateTime>(days - kDaysFrom0001To1899);
    return true;
}

bool TryEncodeTime(int hour, int minute, int second, int millisecond, TDateTime& result) {
    if (hour < 0 || hour > 23 || minute < 0 || minute > 59 || second < 0 || second > 59 ||
        millisecond < 0 || millisecond > 999)
        return false;
    result = (((hour * 60.0 + minute) * 60.0 + second) * 1000.0 + millisecond) / 86400000.0;
    return true;
}

void DecodeDate(TDateTime value, int& year, int& month, int& day) {
    // floor, not truncation, keeps values before the base date right: -0.25 is day -1, 29 December
    // 1899, and DecodeTime reads its fraction as 0.75, or 18:00.
    int64_t days = static_cast<int64_t>(std::floor(value)) + kDaysFrom0001To1899 - 1;  // 0-based days since 1 January 1
    // Civil-from-days on the proleptic Gregorian calendar.
    int64_t y = 1;
    int64_t n400 = days / 146097;
    days %= 146097;
    int64_t n100 = days / 36524;
    // The last day of a 400-year cycle would count as a fifth century. For 31 December 2000 the
    // remainder is 146096, and 146096 / 36524 is 4; taking 3 leaves 36524 days for the steps
    // below.
    if (n100 == 4) n100 = 3;
    days -= n100 * 36524;
    int64_t n4 = days / 1461;
    days %= 1461;
    int64_t n1 = days / 365;
    // The same correction for the last day of a leap year: day 1460 of a four-year group divides
    // to 4, but belongs to the fourth year as its day 365, counted from 0.
    if (n1 == 4) n1 = 3;
    days -= n1 * 365;
    y += n400 * 400 + n100 * 100 + n4 * 4 + n1;
    year = static_cast<int>(y);
    month = 1;
    while (days >= DaysInMonth(year, month)) {
        days -= DaysInMonth(year, month);
        ++month;
    }
    day = static_cast<int>(days) + 1;
}

void DecodeTime(TDateTime value, int& hour, int& minute, int& second, int& millisecond) {
    const double fraction = value - std::floor(value);
    // Rounds to the nearest millisecond, since most times have no exact binary fraction and
    // truncation could lose one. A fraction that rounds up to a full day is held at 23:59:59.999,
    // so the hour stays below 24 and the date needs no carry.
    int64_t ms = static_cast<int64_t>(std::llround(fraction * 86400000.0));
    if (ms >= 86400000) ms = 86399999;
    hour = static_cast<int>(ms / 3600000);
    minute = static_cast<int>(ms / 60000 % 60);
    second = static_cast<int>(ms / 1000 % 60);
    millisecond = static_cast<int>(ms % 1000);
}

TDateTime Now() {
    struct timespec ts {};
    clock_gettime(CLOCK_REALTIME, &ts);
    struct tm local {};
    localtime_r(&ts.tv_sec, &local);
    TDateTime date = 0, time = 0;
    TryEncodeDate(local.tm_year + 1900, local.tm_mon + 1, local.tm_mday, date);
    // TryEncodeTime refuses second 60, so a leap second counts as 59.
    TryEncodeTime(local.tm_hour, local.tm_min, local.tm_sec > 59 ? 59 : local.tm_sec,
                  static_cast<int>(ts.tv_nsec / 1000000), time);
    return date + time;
}

bool TryDosDateTimeToDateTime(uint32_t dosDateTime, TDateTime& result) {
    const DosFields f = Unpack(dosDateTime);
    TDateTime date = 0, time = 0;
    if (!TryEncodeDate(f.year, f.month, f.day, date)) return false;
    if (!TryEncodeTime(f.hour, f.minute, f.second, 0, time)) return false;
    result = date + time;
    return true;
}

TDateTime DosDateTimeToDateTime(uint32_t dosDateTime) {
    TDateTime result = 0;
    if (!TryDosDateTimeToDateTime(dosDateTime, result))
        throw EConvertError("Invalid argument to date encode");
    return result;
}

uint32_t DateTimeToDosDateTime(TDateTime value) {
    int year, month, day, hour, minute, second, ms;
    DecodeDate(value, year, month, day);
    DecodeTime(value, hour, minute, second, ms);
    // Clamping comes before Pack, whose year field would wrap outside these years.
    if (year < 1980) return kFirstDosDateTime;
    if (year > 2107) return kLastDosDateTime;
    return Pack(year, month, day, hour, minute, second);
}

uint32_t UnixTimeToDosDateTime(time_t t) {
    struct tm local {};
    if (localtime_r(&t, &local) == nullptr) return kFirstDosDateTime;
    const int year = local.tm_year + 1900;
    if (year < 1980) return kFirstDosDateTime;
    if (year > 2107) return kLastDosDateTime;
    // A leap second stored as 30 would unpack as 60, which TryEncodeTime refuses.
    return Pack(year, local.tm_mon + 1, local.tm_mday, local.tm_hour, local.tm_min,
                local.tm_sec > 59 ? 59 : local.tm_sec);
}

namespace {

constexpr int64_t kUnixEpochDay = 25569;  // 1 January 1970 as a date-time value
constexpr int64_t kSecondsPerDay = 86400;

bool IsLocalTimeOf(const struct tm& local, const DosFields& f) {
    return local.tm_year + 1900 == f.year && local.tm_mon + 1 == f.month && local.tm_mday == f.day &&
           local.tm_hour == f.hour && local.tm_min == f.minute && local.tm_sec == f.second;
}

// The time at which the local date and time are f, when they are a real
// date and time of the zone. The zone's offset at a nearby instant gives a
// candidate, which localtime_r then has to turn back into f exactly; a
// second try takes the offset at the first candidate, for a date on the
// other side of a change of offset. localtime_r reads the zone once per
// process, where mktime looks at the zone's file again on every call.
bool TryLocalToUnixTime(const DosFields& f, time_t& result) {
    TDateTime date = 0, time = 0;
    if (!TryEncodeDate(f.year, f.month, f.day, date) || !TryEncodeTime(f.hour, f.minute, f.second, 0, time))
        return false;
    // Reads f as if it were UTC; taking off the zone's offset then gives the real instant. With an
    // offset of 3600, 12:00 becomes 11:00 UTC.
    const time_t asUtc = static_cast<time_t>((static_cast<int64_t>(date) - kUnixEpochDay) * kSecondsPerDay +
                                             f.hour * 3600 + f.minute * 60 + f.second);
    time_t probe = asUtc;
    for (int attempt = 0; attempt < 2; ++attempt) {
        struct tm local {};
        if (localtime_r(&probe, &local) == nullptr) return false;
        const time_t candidate = asUtc - local.tm_gmtoff;
        if (localtime_r(&candidate, &local) == nullptr) return false;
        // A time the zone skips matches on neither attempt and ends in false.
        if (IsLocalTimeOf(local, f)) {
            result = candidate;
            return true;
        }
        probe = candidate;
    }
    return false;
}

}  // namespace

// Fields out of their ranges, and a local time that the zone skips, are
// left to mktime, which normalises them.
time_t DosDateTimeToUnixTime(uint32_t dosDateTime) {
    const DosFields f = Unpack(dosDateTime);
    time_t result = 0;
    if (TryLocalToUnixTime(f, result)) return result;
    struct tm local {};
    local.tm_year = f.year - 1900;
    local.tm_mon = f.month - 1;
    local.tm_mday = f.day;
    local.tm_hour = f.hour;
    local.tm_min = f.minute;
    local.tm_sec = f.second;
    // Lets mktime work out for itself whether summer time applies.
    local.tm_isdst = -1;
    return mktime(&local);
}

}  // namespace orvuzip
