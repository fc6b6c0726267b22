#include "base/uuid.h"

#include <algorithm>

#include "base/random.h"
#include "base/strings.h"

namespace ledgerfoil {
namespace {

// By table: ids are read by the thousand (every queued sale holds dozens), and the digit-or-letter
// branches of random hex mispredict half the time.
constexpr auto kHexValues = [] {
  std::array<int8_t, 256> t{};
  t.fill(-1);
  for (int c = '0'; c <= '9'; ++c) t[c] = static_cast<int8_t>(c - '0');
  for (int c = 'a'; c <= 'f'; ++c) t[c] = static_cast<int8_t>(c - 'a' + 10);
  for (int c = 'A'; c <= 'F'; ++c) t[c] = static_cast<int8_t>(c - 'A' + 10);
  return t;
}();

int hexValue(char c) { return kHexValues[static_cast<uint8_t>(c)]; }

bool isDashPosition(size_t i) { return i == 8 || i == 13 || i == 18 || i == 23; }

}  // namespace

Uuid Uuid::random() {
  std::array<uint8_t, 16> b;
  secureRandomBytes(b);
  b[6] = static_cast<uint8_t>((b[6] & 0x0F) | 0x40);  // version 4
  b[8] = static_cast<uint8_t>((b[8] & 0x3F) | 0x80);  // RFC 4122 variant
  return Uuid(b);
}

Result<Uuid> Uuid::parse(std::string_view text) {
  auto invalid = [&] { return Error("invalid UUID " + quote(text), ErrorKind::kInvalidInput); };
  if (text.size() != 36) return invalid();
  std::array<uint8_t, 16> b{};
  size_t out = 0;
  for (size_t i = 0; i < 36;) {
    if (isDashPosition(i)) {
      if (text[i] != '-') return invalid();
      ++i;
      continue;
    }
    int hi = hexValue(text[i]), lo = hexValue(text[i + 1]);
    if (hi < 0 || lo < 0) return invalid();
    b[out++] = static_cast<uint8_t>(hi << 4 | lo);
    i += 2;
  }
  return Uuid(b);
}

std::string Uuid::toString() const {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string s;
  s.reserve(36);
  for (size_t i = 0; i < 16; ++i) {
    if (i == 4 || i == 6 || i == 8 || i == 10) s.push_back('-');
    s.push_back(kHex[bytes_[i] >> 4]);
    s.push_back(kHex[bytes_[i] & 0xF]);
  }
  return s;
}

bool Uuid::isNil() const {
  return std::all_of(bytes_.begin(), bytes_.end(), [](uint8_t b) { return b == 0; });
}

bool isValidUuid(std::string_view text) {
  auto id = Uuid::parse(text);
  return id.ok() && !id->isNil();
}

}  // namespace ledgerfoil

size_t std::hash<ledgerfoil::Uuid>::operator()(const ledgerfoil::Uuid& u) const noexcept {
  // The bytes are random (or chosen by the back office); FNV-1a spreads them well enough.
  uint64_t h = 14695981039346656037ull;
  for (uint8_t b : u.bytes()) {
    h ^= b;
    h *= 1099511628211ull;
  }
  return static_cast<size_t>(h);
}
