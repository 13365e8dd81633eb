// Small free routines shared by the records, the directory search and both
// components: 64-bit minimum and maximum, the progress percentage, separator
// and string-end routines, the wildcard test and the repair of DOS date-times.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace orvuzip {

int64_t MinInt64(int64_t a, int64_t b);
int64_t MaxInt64(int64_t a, int64_t b);

// Part as a whole percentage of Total, halves rounded to even, at most 100;
// 0 when Total <= 0. A negative Part gives a negative result.
int Percentage(int64_t total, int64_t part);

// Every "\" becomes "/" (SlashesToUnix) or every "/" becomes "\" (SlashesToDos), in place.
std::string& SlashesToUnix(std::string& p);
std::string& SlashesToDos(std::string& p);

// The last / first count characters of s (all of s when count >= its length,
// empty when count <= 0).
std::string RightStr(std::string_view s, int count);
std::string LeftStr(std::string_view s, int count);

// The characters of the wildcard syntax.
inline constexpr std::string_view kWildcardChars = "*?<>|";
bool HasWildcards(std::string_view s);

// Clamps the fields of a DOS date-time that are out of range (hour 23,
// minute 59, second 58, year 2099, month 1..12, day at least 1); a value
// with every field in range comes back unchanged, bit for bit.
uint32_t FixDosDateTime(uint32_t d);

// s without one trailing path delimiter.
std::string RemoveTrailingBackslash(std::string_view s);

// A copy of a zero-terminated text; empty for none.
std::string PCharToString(const char* p);

}  // namespace orvuzip
