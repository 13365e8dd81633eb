/*
 * Trims, folds, compares, searches and replaces in byte strings, and converts 64-bit integers to
 * and from decimal text. The functions share no state and hand back new values, so calls may come
 * in any order. Trim chains the two one-sided trims, while CompareText, and SameText through it,
 * take their folding from LowerChar.
 */
#include "platform/StringUtils.h"

#include <algorithm>
#include <charconv>

namespace orvuzip {
namespace {
bool IsTrimmed(char c) { return static_cast<unsigned char>(c) <= 32; }
}  // namespace

std::string IntToStr(int64_t value) { return std::to_string(value); }

int64_t StrToInt64Def(std::string_view text, int64_t fallback) {
    int64_t value = 0;
    const char* first = text.data();
    const char* last = text.data() + text.size();
    // from_chars accepts a minus but no plus, so a leading plus is skipped here. A lone "+" then
    // leaves an empty range and gives fallback.
    if (first != last && *first == '+') ++first;
    auto [ptr, ec] = std::from_chars(first, last, value);
    // Text left over counts as failure: "12x" stops with ptr at the x. A value beyond 64 bits sets
    // ec.
    if (ec != std::errc() || ptr != last || first == last) return fallback;
    return value;
}

std::string TrimLeft(std::string_view s) {
    size_t i = 0;
    while (i < s.size() && IsTrimmed(s[i])) ++i;
    return std::string(s.substr(i));
}

std::string TrimRight(std::string_view s) {
    size_t n = s.size();
    while (n > 0 && IsTrimmed(s[n - 1])) --n;
    return std::string(s.substr(0, n));
}

std::string Trim(std::string_view s) { return TrimLeft(TrimRight(s)); }

bool IsControlByte(char c) { return static_cast<unsigned char>(c) < 0x20; }

bool ContainsControlByte(std::string_view s) { return std::any_of(s.begin(), s.end(), IsControlByte); }

char LowerChar(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c + 32) : c; }

std::string LowerCase(std::string_view s) {
    std::string out(s);
    for (char& c : out) c = LowerChar(c);
    return out;
}

std::string UpperCase(std::string_view s) {
    std::string out(s);
    for (char& c : out)
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 32);
    return out;
}

int CompareStr(std::string_view a, std::string_view b) {
    const size_t n = a.size() < b.size() ? a.size() : b.size();
    for (size_t i = 0; i < n; ++i) {
        // Plain char may be signed, which would sort byte 0x80 before 'A'; the casts keep it
        // after.
        const int d = static_cast<unsigned char>(a[i]) - static_cast<unsigned char>(b[i]);
        if (d != 0) return d;
    }
    return a.size() < b.size() ? -1 : (a.size() > b.size() ? 1 : 0);
}

int CompareText(std::string_view a, std::string_view b) {
    const size_t n = a.size() < b.size() ? a.size() : b.size();
    for (size_t i = 0; i < n; ++i) {
        const int d = static_cast<unsigned char>(LowerChar(a[i])) -
                      static_cast<unsigned char>(LowerChar(b[i]));
        if (d != 0) return d;
    }
    return a.size() < b.size() ? -1 : (a.size() > b.size() ? 1 : 0);
}

bool SameText(std::string_view a, std::string_view b) {
    return a.size() == b.size() && CompareText(a, b) == 0;
}

size_t PosEx(std::string_view sub, std::string_view s, size_t offset) {
    // Rejecting 0 first keeps offset - 1 from wrapping around. PosEx("b", "abcb", 3) searches from
    // index 2, finds index 3 and returns 4.
    if (offset < 1 || sub.empty() || offset > s.size()) return 0;
    const size_t at = s.find(sub, offset - 1);
    return at == std::string_view::npos ? 0 : at + 1;
}

std::string ReplaceAll(std::string_view s, std::string_view from, std::string_view to) {
    // An empty from would match at i without moving it on, and the loop would not end.
    if (from.empty()) return std::string(s);
    std::string out;
    size_t i = 0;
    while (true) {
        const size_t at = s.find(from, i);
        if (at == std::string_view::npos) break;
        out.append(s.substr(i, at - i));
        out.append(to);
        // The search goes on behind the match in s, so text put in by to is not matched again:
        // "aa" to "a" turns "aaaa" into "aa".
        i = at + from.size();
    }
    out.append(s.substr(i));
    return out;
}

}  // namespace orvuzip
