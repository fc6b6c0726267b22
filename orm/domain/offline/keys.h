// The public forms of a till's keys and of the back office's authority key, shared by the till and
// the back office: key material, fingerprints, till codes, request signatures and the authority key
// record.
//
//   key material  the 32-byte X25519 public key, then the 32-byte Ed25519 public key
//   fingerprint   SHA-256 of the key material, first 8 bytes as "0A1B-2C3D-4E5F-6071"
//   till code     "TPT1-" + base32 (RFC 4648, no padding) of the key material and the first 4 bytes
//                 of its SHA-256
//
// Base64 here is the standard alphabet with padding, read strictly: one text per byte string.
//
// Thread safety: free functions and value types.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/json.h"
#include "base/result.h"

namespace ledgerfoil::orm::offline {

using Key32 = std::array<uint8_t, 32>;

inline constexpr std::string_view kTillCodePrefix = "TPT1-";
inline constexpr std::string_view kTillCodeMalformed = "till code is malformed";
inline constexpr std::string_view kTillCodeChecksum = "till code checksum does not match";
inline constexpr std::string_view kTillRequestLabel = "tolven-till-request-v1";
inline constexpr std::string_view kInvalidSigningKey = "invalid Ledgerfoil signing key";
inline constexpr std::string_view kInvalidEncryptionKey = "invalid Ledgerfoil encryption key";
inline constexpr std::string_view kAuthorityIdMismatch = "Ledgerfoil key id does not match its keys";

// The two public keys a till (or the authority) is known by.
struct PublicKeys {
  Key32 Encryption;  // X25519
  Key32 Signing;     // Ed25519
  bool operator==(const PublicKeys&) const = default;
};

std::array<uint8_t, 64> KeyMaterial(const PublicKeys& keys);
std::string Fingerprint(const PublicKeys& keys);
std::string EncodeTillCode(const PublicKeys& keys);
// The keys of a till code: kTillCodeMalformed for any other shape, kTillCodeChecksum when the last
// four bytes do not match.
Result<PublicKeys> DecodeTillCode(std::string_view code);

// The public halves of private keys.
Key32 X25519Public(const Key32& privateKey);
Key32 Ed25519Public(const Key32& seed);

// The path text from just after the first "/commerce/pos" (the whole text when it has none).
std::string_view tillRequestTarget(std::string_view pathText);
// The bytes a till signs: five fields, each a big-endian u32 length and its bytes: the label
// "tolven-till-request-v1", the method in upper case, the target (tillRequestTarget of the path),
// the challenge and the SHA-256 of the body.
std::string tillRequestMessage(std::string_view method, std::string_view target, std::string_view challenge,
                               std::string_view body);
// The Ed25519 signature of the request's message, as 88 characters of base64.
std::string SignTillRequest(const Key32& signingSeed, std::string_view method, std::string_view pathText,
                            std::string_view challenge, std::string_view body);
bool VerifyTillRequest(const Key32& signingPublic, std::string_view method, std::string_view pathText,
                       std::string_view challenge, std::string_view body, std::string_view signature);

// Ed25519 over any bytes, and its check.
std::array<uint8_t, 64> Ed25519Sign(const Key32& seed, std::span<const uint8_t> message);
bool Ed25519Verify(const Key32& publicKey, std::span<const uint8_t> message, std::span<const uint8_t> signature);

std::vector<uint8_t> Sha256(std::span<const uint8_t> data);

// Standard base64 with padding; anything but the one canonical text of some bytes is refused.
Result<std::vector<uint8_t>> StrictBase64(std::string_view text);
// RFC 4648 base32 without padding.
std::string Base32Encode(std::span<const uint8_t> data);
Result<std::vector<uint8_t>> Base32Decode(std::string_view text);

struct AuthorityKey;

// The authority key as text, in the back office's answer and in the till's database.
struct AuthorityKeyRecord {
  std::string Id;  // may be empty
  std::string Signing;
  std::string Encryption;

  // The key; kAuthorityIdMismatch when Id is set and is not the keys' fingerprint.
  Result<AuthorityKey> Key() const;
  Json toJson() const;
  static Result<AuthorityKeyRecord> fromJson(const Json& j);
  bool operator==(const AuthorityKeyRecord&) const = default;
};

struct AuthorityKey {
  std::string Id;  // the fingerprint of the two keys
  PublicKeys Keys;

  AuthorityKeyRecord Record() const;
  bool operator==(const AuthorityKey&) const = default;
};

// Two base64 texts (surrounding white space ignored): kInvalidSigningKey or kInvalidEncryptionKey.
Result<AuthorityKey> ParseAuthorityKey(std::string_view signing, std::string_view encryption);

}  // namespace ledgerfoil::orm::offline
