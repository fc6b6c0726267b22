// Offline cashiers' PIN hashes: "$argon2id$v=19$m=<KiB>,t=<passes>,p=<lanes>$<salt>$<hash>", salt
// and hash in standard base64 without padding. The back office makes them (`HashPin`); the till
// only checks them (`CheckPin`).
//
// Thread safety: free functions, safe from any thread.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"

namespace ledgerfoil::orm::offline {

inline constexpr std::string_view kPinHashMalformed = "pin hash is malformed";

struct PinHashParams {
  uint32_t MemoryKiB = 19456;
  uint32_t Passes = 2;
  uint32_t Lanes = 1;
  bool operator==(const PinHashParams&) const = default;
};

struct PinHash {
  PinHashParams Params;
  std::vector<uint8_t> Salt;   // at least 16 bytes
  std::array<uint8_t, 32> Key;  // the derived key

  static constexpr size_t kMinSalt = 16;
};

// Reads the six-field form; any other shape, or a parameter out of range, is kPinHashMalformed.
Result<PinHash> ParsePinHash(std::string_view text);

// Exactly six ASCII digits.
bool PinShapeValid(std::string_view pin);

// Whether `pin` matches `pinHash`: false for a PIN of any other shape (never derived) or another
// PIN; kPinHashMalformed when the hash cannot be read. The comparison takes the same time whatever
// the bytes.
Result<bool> CheckPin(std::string_view pinHash, std::string_view pin);

// A hash of `pin` with a fresh 16-byte salt from the secure random source. For the back office's
// side (and tests); fails on a PIN of the wrong shape or parameters out of range.
Result<std::string> HashPin(std::string_view pin, const PinHashParams& params = {});

// The 32-byte Argon2id key (version 19, no secret or associated data) of `secret`. Fails when the
// parameters are out of range.
Result<std::array<uint8_t, 32>> Argon2idKey(std::string_view secret, std::span<const uint8_t> salt,
                                            const PinHashParams& params);

}  // namespace ledgerfoil::orm::offline
