// 8-bit string routines. Strings are byte strings in the system's ANSI code
// page; case folding touches the ASCII letters only and every comparison
// works on unsigned byte values, so bytes of 128 and above (GBK and other
// multi-byte texts) are never folded, trimmed or reordered.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace orvuzip {

std::string IntToStr(int64_t value);
int64_t StrToInt64Def(std::string_view text, int64_t fallback);

// Removes the control characters and blanks (bytes 0 to 32) at either end.
std::string Trim(std::string_view s);
std::string TrimLeft(std::string_view s);
std::string TrimRight(std::string_view s);

// NUL, CR, LF or another control byte (0 to 31): no name of a file made here holds one.
bool IsControlByte(char c);
bool ContainsControlByte(std::string_view s);

std::string LowerCase(std::string_view s);
std::string UpperCase(std::string_view s);
char LowerChar(char c);

// Byte-wise comparisons: negative, zero or positive.
int CompareStr(std::string_view a, std::string_view b);
int CompareText(std::string_view a, std::string_view b);  // ASCII letters folded
bool SameText(std::string_view a, std::string_view b);

// Position (from 1) of the first occurrence of sub in s at or after offset; 0 when none.
size_t PosEx(std::string_view sub, std::string_view s, size_t offset = 1);

// Replaces every occurrence of from by to, case-sensitively, left to right.
std::string ReplaceAll(std::string_view s, std::string_view from, std::string_view to);

}  // namespace orvuzip
