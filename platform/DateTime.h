// Dates and times: the platform's date-time value (days since 30 December
// 1899, the fraction being the time of day), DOS date-times (the packed local
// date and time of zip headers) and their conversion to and from file times.
#pragma once

#include <cstdint>
#include <ctime>

namespace orvuzip {

using TDateTime = double;

bool TryEncodeDate(int year, int month, int day, TDateTime& result);
bool TryEncodeTime(int hour, int minute, int second, int millisecond, TDateTime& result);
void DecodeDate(TDateTime value, int& year, int& month, int& day);
void DecodeTime(TDateTime value, int& hour, int& minute, int& second, int& millisecond);

// The current local date and time.
TDateTime Now();

// DOS date-time to the date-time value; false for an impossible date or time.
bool TryDosDateTimeToDateTime(uint32_t dosDateTime, TDateTime& result);
// The same, raising EConvertError for an impossible date or time.
TDateTime DosDateTimeToDateTime(uint32_t dosDateTime);
// Date-time value to a DOS date-time, clamped to the DOS range.
uint32_t DateTimeToDosDateTime(TDateTime value);

// The first and last DOS date-times: 1 January 1980 00:00:00 and
// 31 December 2107 23:59:58.
inline constexpr uint32_t kFirstDosDateTime = 0x00210000u;
inline constexpr uint32_t kLastDosDateTime = 0xFF9FBF7Du;

// A file time (seconds since the epoch) as a local DOS date-time. Times before
// 1980 count as the first DOS time and times after 2107 as the last.
uint32_t UnixTimeToDosDateTime(time_t t);
// A local DOS date-time as seconds since the epoch.
time_t DosDateTimeToUnixTime(uint32_t dosDateTime);

}  // namespace orvuzip
