// The ANSI and OEM code pages of file names. By default both are the same
// code page (as on the code-page-936 systems the result messages are written
// for), so names pass unchanged. The western mode makes Windows-1252 the ANSI
// and 437 the OEM code page, so that the OEM name rules can be exercised.
// Conversions work in place and keep the length.
#pragma once

#include <string>

namespace orvuzip {

enum TCodePageMode { cpSameCodePage, cpWestern };

void SetCodePageMode(TCodePageMode mode);
TCodePageMode GetCodePageMode();

void CharToOemA(std::string& s);
void OemToCharA(std::string& s);

}  // namespace orvuzip
