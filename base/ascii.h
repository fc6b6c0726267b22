// ASCII case rules for codes and keywords (promotion codes, currency codes, HTTP methods, item
// kinds): only A–Z and a–z fold; other bytes, UTF-8 included, compare as they are.
//
// Thread safety: pure functions.
#pragma once

#include <cctype>
#include <string>
#include <string_view>

namespace ledgerfoil {

inline char upperAscii(char c) { return static_cast<char>(std::toupper(static_cast<unsigned char>(c))); }

inline std::string upperAscii(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = upperAscii(c);
  return out;
}

inline bool equalIgnoringCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (upperAscii(a[i]) != upperAscii(b[i])) return false;
  }
  return true;
}

}  // namespace ledgerfoil
