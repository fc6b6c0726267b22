// UUIDs: the identifier of every back-office entity. All zeros (the nil UUID) counts as missing.
//
// Thread safety: a value type.
#pragma once

#include <array>
#include <compare>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "base/result.h"

namespace ledgerfoil {

class Uuid {
 public:
  Uuid() = default;  // nil
  explicit Uuid(const std::array<uint8_t, 16>& bytes) : bytes_(bytes) {}

  // A version 4 (random) UUID from the secure random source.
  static Uuid random();
  // The canonical 36-character form (8-4-4-4-12 hex digits, either case). Fails with kInvalidInput
  // `invalid UUID %q` for anything else (braces, "urn:uuid:", missing dashes, white space).
  static Result<Uuid> parse(std::string_view text);

  // Canonical lower-case text.
  std::string toString() const;
  bool isNil() const;
  const std::array<uint8_t, 16>& bytes() const { return bytes_; }

  auto operator<=>(const Uuid&) const = default;

 private:
  std::array<uint8_t, 16> bytes_{};
};

// True for a UUID in its 36-character form (hex digits in either case) that is not all zeros: the
// one test of a "valid UUID" everywhere ids arrive as text.
bool isValidUuid(std::string_view text);

}  // namespace ledgerfoil

template <>
struct std::hash<ledgerfoil::Uuid> {
  size_t operator()(const ledgerfoil::Uuid& u) const noexcept;
};
