/*
 * Independent helpers without shared state: clamped arithmetic, separator changes made in place,
 * string ends returned as copies, and a field-by-field repair of packed DOS date-times.
 * Out-of-range input is brought to a limit or gives an empty result.
 */
#include "archive/zsSmall.h"

#include <cfenv>
#include <climits>
#include <cmath>

#include "platform/FileSystem.h"

namespace orvuzip {

int64_t MinInt64(int64_t a, int64_t b) { return a < b ? a : b; }
int64_t MaxInt64(int64_t a, int64_t b) { return b < a ? a : b; }

int Percentage(int64_t total, int64_t part) {
    if (total <= 0) return 0;
    // Floating point, because part * 100 could overflow 64 bits. Of a total of 200, a part of 1
    // gives 0.5 and rounds to 0, while 3 gives 1.5 and rounds to 2.
    long double value = static_cast<long double>(part) * 100.0L / static_cast<long double>(total);
    // Clamped before the conversion, so no share can overflow the integer.
    if (value > 100.0L) value = 100.0L;
    if (value < static_cast<long double>(INT_MIN)) value = static_cast<long double>(INT_MIN);
    return static_cast<int>(std::nearbyintl(value));  // the default mode rounds halves to even
}

std::string& SlashesToUnix(std::string& p) {
    for (char& c : p)
        if (c == '\\') c = '/';
    return p;
}

std::string& SlashesToDos(std::string& p) {
    for (char& c : p)
        if (c == '/') c = '\\';
    return p;
}

std::string RightStr(std::string_view s, int count) {
    if (count <= 0) return std::string();
    // Tested before the subtraction below, which would wrap around for a count beyond the length.
    if (static_cast<size_t>(count) >= s.size()) return std::string(s);
    return std::string(s.substr(s.size() - static_cast<size_t>(count)));
}

std::string LeftStr(std::string_view s, int count) {
    if (count <= 0) return std::string();
    // substr itself stops at the end of s, so a large count needs no test.
    return std::string(s.substr(0, static_cast<size_t>(count)));
}

bool HasWildcards(std::string_view s) { return s.find_first_of(kWildcardChars) != std::string_view::npos; }

uint32_t FixDosDateTime(uint32_t d) {
    // Seconds are stored in steps of two, so a stored 30 becomes 60, is clamped to 59 and is
    // packed again as 29, meaning 58 seconds.
    uint32_t seconds = (d & 31) * 2;
    uint32_t minute = (d >> 5) & 63;
    uint32_t hour = (d >> 11) & 31;
    uint32_t day = (d >> 16) & 31;
    uint32_t month = (d >> 21) & 15;
    uint32_t year = (d >> 25) + 1980;
    bool clamped = false;
    auto clampAbove = [&clamped](uint32_t& field, uint32_t limit) {
        if (field > limit) {
            field = limit;
            clamped = true;
        }
    };
    auto raiseZero = [&clamped](uint32_t& field) {
        if (field == 0) {
            field = 1;
            clamped = true;
        }
    };
    clampAbove(hour, 23);
    clampAbove(minute, 59);
    clampAbove(seconds, 59);
    clampAbove(year, 2099);
    clampAbove(month, 12);
    raiseZero(month);
    // The day needs no upper clamp, as five bits end at 31; the length of the month is not
    // considered.
    raiseZero(day);
    if (!clamped) return d;
    return ((year - 1980) << 25) | (month << 21) | (day << 16) | (hour << 11) | (minute << 5) | (seconds / 2);
}

// Removes one delimiter at most, so a path ending in two keeps one, and a lone delimiter becomes
// empty.
std::string RemoveTrailingBackslash(std::string_view s) {
    if (!s.empty() && s.back() == PathDelim) s.remove_suffix(1);
    return std::string(s);
}

// The null test comes first because std::string must not be built from a null pointer.
std::string PCharToString(const char* p) { return p ? std::string(p) : std::string(); }

}  // namespace orvuzip
