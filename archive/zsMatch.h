// The wildcard matcher: whether a text (a file name, a path or an entry
// name) matches a pattern as a whole.
//
//   "*"            any run of characters, the empty run included
//   "?"            any one character
//   "<" set ">"    one character the set accepts
//   "*<" set ">"   a run of characters the set accepts
//   anything else  that character
//
// A set lists characters and ranges ("a-z"); a first "!" or "^" negates it.
// ASCII letters are compared without regard to case, every other byte
// exactly. Each star's attempts are remembered for the length of one call,
// so the work stays polynomial in the lengths whatever the pattern; nothing
// is kept between calls.
#pragma once

#include <string_view>

namespace orvuzip {

// Result codes of MatchPattern.
inline constexpr int kMatchValid = 1;         // the whole text matched the whole pattern
inline constexpr int kMatchEnd = 2;           // the pattern was used up while text remained
inline constexpr int kMatchAbort = 3;         // the text was used up while pattern remained, or a star failed
inline constexpr int kMatchRange = 4;         // a one-character set did not accept the text character
inline constexpr int kMatchLiteral = 5;       // a literal pattern character differs from the text character
inline constexpr int kMatchPatternError = 6;  // a one-character set is malformed

int MatchPattern(std::string_view pattern, std::string_view text);

// True exactly when MatchPattern gives kMatchValid. The pattern comes first.
bool IsMatch(std::string_view pattern, std::string_view text);

}  // namespace orvuzip
