// The parameter string of the library's calls: name=value items separated
// by ";", with "=" and ";" inside names and values written as "&eq%" and
// "&lim%". Names are matched without regard to the case of ASCII letters.
// Every operation takes strings and returns a new one; none fails.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace orvuzip {

inline constexpr char ParamItemSep = ';';
inline constexpr char ParamValueSep = '=';

// "=" becomes "&eq%", then ";" becomes "&lim%".
std::string EncodeParamText(std::string_view s);
// "&eq%" becomes "=", then "&lim%" becomes ";".
std::string DecodeParamText(std::string_view s);

// The position (from 1) of the first occurrence of sub in s that starts at
// or after offset, ASCII letters compared without case and every other byte
// exactly; 0 when there is none or sub is empty. Offsets below 1 count as 1.
size_t PosTextEx(std::string_view sub, std::string_view s, size_t offset);

// The decoded value of the first item called name; empty for a missing
// item, a bare name or an empty value.
std::string GetParamValue(std::string_view params, std::string_view name);

// True when params hold an item called name, with a value (an empty one
// too) or bare: the item that SetParamValue would replace.
bool HasParamItem(std::string_view params, std::string_view name);

// Params with the item name set to value: the first item of that name (or
// the first bare item of that name) is replaced in place, otherwise the
// item is appended. An empty name leaves params as they are, trimmed.
std::string SetParamValue(std::string_view params, std::string_view name, std::string_view value);

}  // namespace orvuzip
