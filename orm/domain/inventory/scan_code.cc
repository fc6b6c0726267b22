/*
 * Cleans scanned text and checks EAN-13 codes. trimSpace strips ASCII white space and the listed
 * multi-byte UTF-8 encodings from both ends, one character per step. NormaliseScanCode and
 * CanonicalPlu both start from trimSpace, while ValidEan13 and ean13CheckDigit work on the raw
 * text and trim nothing.
 */
#include "orm/domain/inventory/scan_code.h"

#include <algorithm>
#include <array>

namespace ledgerfoil::orm::inventory {

namespace {

// UTF-8 encodings of the non-ASCII white-space characters.
constexpr std::array<std::string_view, 19> kWideSpace = {
    "\xC2\x85",     "\xC2\xA0",     "\xE1\x9A\x80", "\xE2\x80\x80", "\xE2\x80\x81",
    "\xE2\x80\x82", "\xE2\x80\x83", "\xE2\x80\x84", "\xE2\x80\x85", "\xE2\x80\x86",
    "\xE2\x80\x87", "\xE2\x80\x88", "\xE2\x80\x89", "\xE2\x80\x8A", "\xE2\x80\xA8",
    "\xE2\x80\xA9", "\xE2\x80\xAF", "\xE2\x81\x9F", "\xE3\x80\x80",
};

// Tab through carriage return are the contiguous ASCII codes 9 to 13.
bool isAsciiSpace(char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

// Length of the white-space character that `s` starts with (front) or ends with, or 0.
size_t spaceAt(std::string_view s, bool front) {
  if (s.empty()) return 0;
  // An ASCII space is tested first and always counts as one byte; otherwise the first listed
  // encoding found at that end gives the byte count.
  if (isAsciiSpace(front ? s.front() : s.back())) return 1;
  auto matches = [&](std::string_view w) { return front ? s.starts_with(w) : s.ends_with(w); };
  for (std::string_view w : kWideSpace)
    if (matches(w)) return w.size();
  return 0;
}

bool allDigits(std::string_view s) {
  return std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// Each pass removes one character, so runs of mixed white space are trimmed until neither end
// matches.
std::string_view trimSpace(std::string_view s) {
  while (size_t n = spaceAt(s, true)) s.remove_prefix(n);
  while (size_t n = spaceAt(s, false)) s.remove_suffix(n);
  return s;
}

}  // namespace

std::string NormaliseScanCode(std::string_view code) {
  std::string_view s = trimSpace(code);
  // Only exactly twelve digits are widened; a sign, a letter or an inner space leaves the trimmed
  // text as it is.
  if (s.size() == 12 && allDigits(s)) return "0" + std::string(s);
  return std::string(s);
}

char ean13CheckDigit(std::string_view twelveDigits) {
  int sum = 0;
  // Weights alternate 1 and 3 from the left; for 201234001250 the sum is 12 + 3 × 8 = 36. Input
  // shorter than twelve characters sums only the characters present.
  for (size_t i = 0; i < 12 && i < twelveDigits.size(); ++i) {
    const int digit = twelveDigits[i] - '0';
    sum += (i % 2 == 0) ? digit : 3 * digit;
  }
  // The outer modulo maps a remainder of 0 to '0' rather than 10; a sum of 36 gives '4'.
  return static_cast<char>('0' + (10 - sum % 10) % 10);
}

bool ValidEan13(std::string_view code) {
  // The length test runs first, so substr(0, 12) and code[12] are in range.
  return code.size() == 13 && allDigits(code) && ean13CheckDigit(code.substr(0, 12)) == code[12];
}

std::string CanonicalPlu(std::string_view code) {
  std::string_view s = trimSpace(code);
  const auto first = s.find_first_not_of('0');
  // An empty or all-zero code has no non-zero character and yields "".
  return first == std::string_view::npos ? std::string() : std::string(s.substr(first));
}

}  // namespace ledgerfoil::orm::inventory
