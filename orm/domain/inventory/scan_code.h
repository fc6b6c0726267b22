// Cleaning and checking codes read from a scanner or the keyboard.
//
// White space means ASCII white space and the other Unicode white-space characters in UTF-8
// (a no-break space pasted along with a code is trimmed like a blank).
//
// Thread safety: pure functions, safe from any thread.
#pragma once

#include <string>
#include <string_view>

namespace ledgerfoil::orm::inventory {

// White space trimmed; a UPC-A code (exactly 12 digits) gets a leading "0" to become an EAN-13.
// Any other code comes back trimmed and otherwise unchanged.
std::string NormaliseScanCode(std::string_view code);

// True for exactly 13 digits whose last is the EAN-13 check digit of the first twelve.
bool ValidEan13(std::string_view code);

// White space trimmed, then every leading "0" removed ("00123" → "123", "000" → "").
std::string CanonicalPlu(std::string_view code);

// The EAN-13 check digit ('0'..'9') of twelve digits; the caller guarantees they are digits.
char ean13CheckDigit(std::string_view twelveDigits);

}  // namespace ledgerfoil::orm::inventory
