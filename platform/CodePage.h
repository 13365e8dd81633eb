// The code pages of file names. The ANSI side, in which names live in memory
// and on disk, is UTF-8; the OEM side, in which DOS-era archives store their
// names, is code page 437. Names are never converted into code page 437
// here: it holds too few characters.
#pragma once

#include <string>
#include <string_view>

namespace orvuzip {

// Converts a code page 437 text to UTF-8 in place; bytes below 128 stay as
// they are, each byte above becomes the two or three bytes of its character.
void OemToCharA(std::string& s);

// True when every byte is below 128.
bool IsAscii(std::string_view s);
// True when s is well-formed UTF-8: no overlong forms, no surrogates, nothing
// beyond U+10FFFF, no sequence cut short.
bool IsUTF8(std::string_view s);

}  // namespace orvuzip
