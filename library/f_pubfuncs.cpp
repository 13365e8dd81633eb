#include "library/f_pubfuncs.h"

#include <algorithm>

#include "platform/StringUtils.h"

namespace orvuzip {
namespace {

constexpr std::string_view kEscapedValueSep = "&eq%";
constexpr std::string_view kEscapedItemSep = "&lim%";
constexpr std::string_view kItemSep{&ParamItemSep, 1};
constexpr std::string_view kValueSep{&ParamValueSep, 1};

bool SameCharText(char a, char b) { return LowerChar(a) == LowerChar(b); }

// The text of s from position first (from 1) up to, not including, position
// last; clipped to s.
std::string_view Between(std::string_view s, size_t first, size_t last) {
    if (first < 1 || first > s.size() || last <= first) return {};
    return s.substr(first - 1, std::min(last, s.size() + 1) - first);
}

// The position of the first bare item ";" + name in d: one followed by ";"
// or by the end of d; 0 when there is none.
size_t FindBareItem(std::string_view d, std::string_view key) {
    size_t at = PosTextEx(key, d, 1);
    while (at > 0) {
        const size_t next = at + key.size();
        // The item must end right after its name. With d ";ab;a" and key ";a", the match at 1 is
        // followed by "b" and rejected; the one at 4 reaches the end and is returned.
        if (next > d.size() || d[next - 1] == ParamItemSep) return at;
        at = PosTextEx(key, d, at + 1);
    }
    return 0;
}

// The position in d (";" + the trimmed string) of the first item called
// en (the encoded name): one with a value first, else a bare one; 0 when
// there is none.
size_t FindItem(std::string_view d, std::string_view en) {
    const std::string key = std::string(kItemSep) + std::string(en);
    const size_t a = PosTextEx(key + std::string(kValueSep), d, 1);
    return a != 0 ? a : FindBareItem(d, key);
}

}  // namespace

std::string EncodeParamText(std::string_view s) {
    return ReplaceAll(ReplaceAll(s, kValueSep, kEscapedValueSep), kItemSep, kEscapedItemSep);
}

std::string DecodeParamText(std::string_view s) {
    return ReplaceAll(ReplaceAll(s, kEscapedValueSep, kValueSep), kEscapedItemSep, kItemSep);
}

size_t PosTextEx(std::string_view sub, std::string_view s, size_t offset) {
    if (offset < 1) offset = 1;
    // An empty sub must stop here, since std::search would report a match at once.
    if (sub.empty() || offset > s.size()) return 0;
    const auto from = s.begin() + static_cast<std::ptrdiff_t>(offset - 1);
    const auto at = std::search(from, s.end(), sub.begin(), sub.end(), SameCharText);
    return at == s.end() ? 0 : static_cast<size_t>(at - s.begin()) + 1;
}

std::string GetParamValue(std::string_view params, std::string_view name) {
    const std::string s = std::string(kItemSep) + Trim(params);
    const std::string key = std::string(kItemSep) + EncodeParamText(name) + std::string(kValueSep);
    const size_t a = PosTextEx(key, s, 1);
    if (a == 0) return std::string();
    size_t b = PosTextEx(kItemSep, s, a + 1);
    // The last item has no separator behind it, so its end is one past the text. For "A=1;B=2" and
    // "b", a is 5, b becomes 9 and the value is at 8.
    if (b == 0) b = s.size() + 1;
    const std::string_view raw = Between(s, a + key.size(), b);
    return raw.empty() ? std::string() : DecodeParamText(raw);
}

bool HasParamItem(std::string_view params, std::string_view name) {
    const std::string en = EncodeParamText(name);
    return !en.empty() && FindItem(std::string(kItemSep) + Trim(params), en) != 0;
}

std::string SetParamValue(std::string_view params, std::string_view name, std::string_view value) {
    const std::string t = Trim(params);
    const std::string en = EncodeParamText(name);
    if (en.empty()) return t;
    const std::string item = en + std::string(kValueSep) + EncodeParamText(value);
    if (t.empty()) return item;

    const std::string d = std::string(kItemSep) + t;
    const size_t a = FindItem(d, en);
    if (a == 0) return t + std::string(kItemSep) + item;

    size_t e = PosTextEx(kItemSep, d, a + 1);
    if (e == 0) e = d.size() + 1;
    std::string_view before = Between(d, 1, a);
    if (!before.empty() && before.front() == ParamItemSep) before.remove_prefix(1);
    const std::string_view after = Between(d, e + 1, d.size() + 1);

    std::string result;
    if (!before.empty()) result.append(before).append(kItemSep);
    result += item;
    if (!after.empty()) result.append(kItemSep).append(after);
    return result;
}

}  // namespace orvuzip
