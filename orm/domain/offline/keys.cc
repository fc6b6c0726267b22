/*
 * Implements the till and authority key formats using OpenSSL for X25519, Ed25519 and SHA-256,
 * plus a hand-written base32 codec. Key material (encryption key, then signing key) feeds both
 * Fingerprint and the till code. The till code appends four checksum bytes and base32-encodes the
 * 68 bytes, and DecodeTillCode reverses this. Request signing builds one length-prefixed message
 * through tillRequestTarget and tillRequestMessage, so SignTillRequest and VerifyTillRequest cover
 * identical bytes. ParseAuthorityKey turns base64 texts into an authority key whose Id is the
 * fingerprint, and AuthorityKeyRecord::Key checks a stored Id against it.
 */
#include "orm/domain/offline/keys.h"

#include <openssl/evp.h>
#include <openssl/sha.h>

#include <cstdio>
#include <cstdlib>
#include <memory>

#include <fmt/format.h>

#include "base/random.h"
#include "base/strings.h"
#include "orm/models/json_fields.h"

namespace ledgerfoil::orm::offline {
namespace {

using models::describe;
using models::field;
using models::readRecord;
using models::writeFields;

constexpr auto kRecordFields = describe(field<&AuthorityKeyRecord::Id>("id"),
                                        field<&AuthorityKeyRecord::Signing>("signing"),
                                        field<&AuthorityKeyRecord::Encryption>("encryption"));

constexpr std::string_view kBase32Alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZ234567";
constexpr size_t kTillCodeBytes = 68;
// 68 bytes are 544 bits; 108 characters hold 540 of them, so a 109th character carries the last 4
// bits plus one zero bit.
constexpr size_t kTillCodeLength = 109;  // base32 of 68 bytes, unpadded

struct PkeyFree {
  void operator()(EVP_PKEY* p) const { EVP_PKEY_free(p); }
};
struct MdCtxFree {
  void operator()(EVP_MD_CTX* c) const { EVP_MD_CTX_free(c); }
};
using Pkey = std::unique_ptr<EVP_PKEY, PkeyFree>;
using MdCtx = std::unique_ptr<EVP_MD_CTX, MdCtxFree>;

// OpenSSL failing on a well-formed 32-byte key is a broken library, not bad input.
[[noreturn]] void cryptoFailure(const char* what) {
  // Aborts instead of returning an error, so callers can return plain keys and signatures.
  std::fprintf(stderr, "fatal: %s failed\n", what);
  std::abort();
}

// Loads the 32 raw private bytes as the given key type and asks OpenSSL for the raw public half.
// len goes in as the buffer size and comes back as the length written, which must be exactly 32.
Key32 publicOf(int type, const Key32& privateKey) {
  Pkey key(EVP_PKEY_new_raw_private_key(type, nullptr, privateKey.data(), privateKey.size()));
  if (!key) cryptoFailure("loading a private key");
  Key32 out{};
  size_t len = out.size();
  if (EVP_PKEY_get_raw_public_key(key.get(), out.data(), &len) != 1 || len != out.size()) {
    cryptoFailure("deriving a public key");
  }
  return out;
}

std::span<const uint8_t> bytesOf(std::string_view s) { return {reinterpret_cast<const uint8_t*>(s.data()), s.size()}; }

// Writes a 4-byte big-endian length, then the bytes: a 3-byte field becomes 00 00 00 03 followed
// by its three bytes. The prefix keeps field boundaries unambiguous, so moving bytes from the
// target into the challenge changes the message.
void appendField(std::string& out, std::span<const uint8_t> bytes) {
  const auto n = static_cast<uint32_t>(bytes.size());
  out.push_back(static_cast<char>(n >> 24));
  out.push_back(static_cast<char>(n >> 16));
  out.push_back(static_cast<char>(n >> 8));
  out.push_back(static_cast<char>(n));
  out.append(reinterpret_cast<const char*>(bytes.data()), bytes.size());
}

// Trims white space, then requires strict base64 of exactly 32 bytes; any other length or a
// non-canonical text gives no key.
std::optional<Key32> key32(std::string_view base64Text) {
  auto bytes = StrictBase64(trimSpace(base64Text));
  if (!bytes.ok() || bytes->size() != 32) return std::nullopt;
  Key32 k{};
  std::copy(bytes->begin(), bytes->end(), k.begin());
  return k;
}

}  // namespace

std::vector<uint8_t> Sha256(std::span<const uint8_t> data) {
  std::vector<uint8_t> out(SHA256_DIGEST_LENGTH);
  SHA256(data.data(), data.size(), out.data());
  return out;
}

std::array<uint8_t, 64> KeyMaterial(const PublicKeys& keys) {
  std::array<uint8_t, 64> out{};
  std::copy(keys.Encryption.begin(), keys.Encryption.end(), out.begin());
  std::copy(keys.Signing.begin(), keys.Signing.end(), out.begin() + 32);
  return out;
}

// Formats the first 8 digest bytes as upper-case hex with a hyphen before bytes 2, 4 and 6: four
// groups of four characters, 19 characters in all.
std::string Fingerprint(const PublicKeys& keys) {
  const auto material = KeyMaterial(keys);
  const std::vector<uint8_t> digest = Sha256(material);
  std::string out;
  for (size_t i = 0; i < 8; ++i) {
    if (i > 0 && i % 2 == 0) out.push_back('-');
    out += fmt::format("{:02X}", digest[i]);
  }
  return out;
}

// The 64 bytes of key material plus the first 4 bytes of their SHA-256 make 68 bytes, which encode
// to 109 base32 characters after the 5-character prefix.
std::string EncodeTillCode(const PublicKeys& keys) {
  const auto material = KeyMaterial(keys);
  std::vector<uint8_t> bytes(material.begin(), material.end());
  const std::vector<uint8_t> digest = Sha256(material);
  bytes.insert(bytes.end(), digest.begin(), digest.begin() + 4);
  return std::string(kTillCodePrefix) + Base32Encode(bytes);
}

Result<PublicKeys> DecodeTillCode(std::string_view code) {
  const Error malformed(std::string(kTillCodeMalformed), ErrorKind::kInvalidInput);
  // The length is checked before decoding, so any text other than the prefix plus exactly 109
  // characters is malformed without being decoded.
  if (!code.starts_with(kTillCodePrefix) || code.size() != kTillCodePrefix.size() + kTillCodeLength) return malformed;
  auto bytes = Base32Decode(code.substr(kTillCodePrefix.size()));
  // A decoding failure (a character outside the alphabet, or stray low bits) is also malformed;
  // only a well-formed code reaches the checksum.
  if (!bytes.ok() || bytes->size() != kTillCodeBytes) return malformed;
  const std::vector<uint8_t> digest = Sha256(std::span<const uint8_t>(bytes->data(), 64));
  // A code that decodes but whose last 4 bytes differ from the digest of the first 64 gets the
  // separate checksum error, as one mistyped character would produce.
  if (!std::equal(digest.begin(), digest.begin() + 4, bytes->begin() + 64)) {
    return Error(std::string(kTillCodeChecksum), ErrorKind::kInvalidInput);
  }
  PublicKeys keys{};
  // Bytes 0 to 31 are the encryption key and 32 to 63 the signing key, the order KeyMaterial
  // writes.
  std::copy(bytes->begin(), bytes->begin() + 32, keys.Encryption.begin());
  std::copy(bytes->begin() + 32, bytes->begin() + 64, keys.Signing.begin());
  return keys;
}

Key32 X25519Public(const Key32& privateKey) { return publicOf(EVP_PKEY_X25519, privateKey); }
Key32 Ed25519Public(const Key32& seed) { return publicOf(EVP_PKEY_ED25519, seed); }

std::string_view tillRequestTarget(std::string_view pathText) {
  constexpr std::string_view kMark = "/commerce/pos";
  const size_t at = pathText.find(kMark);
  // Only the first occurrence counts. Everything after it, query string included, is kept, and a
  // path without it is signed whole.
  if (at == std::string_view::npos) return pathText;
  return pathText.substr(at + kMark.size());
}

std::string tillRequestMessage(std::string_view method, std::string_view target, std::string_view challenge,
                               std::string_view body) {
  // Only ASCII a to z are raised, so "post" and "POST" produce the same message.
  std::string upper(method);
  for (char& c : upper) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  std::string out;
  // Four length bytes for each of the five fields, plus the texts and the 32-byte body digest; the
  // body itself is never copied in.
  out.reserve(5 * 4 + kTillRequestLabel.size() + upper.size() + target.size() + challenge.size() + 32);
  appendField(out, bytesOf(kTillRequestLabel));
  appendField(out, bytesOf(upper));
  appendField(out, bytesOf(target));
  appendField(out, bytesOf(challenge));
  // The body enters only as its digest, so an empty body is signed as the SHA-256 of no bytes.
  appendField(out, Sha256(bytesOf(body)));
  return out;
}

std::array<uint8_t, 64> Ed25519Sign(const Key32& seed, std::span<const uint8_t> message) {
  Pkey key(EVP_PKEY_new_raw_private_key(EVP_PKEY_ED25519, nullptr, seed.data(), seed.size()));
  MdCtx ctx(EVP_MD_CTX_new());
  // Ed25519 takes no separate digest, hence the null digest and the one-shot DigestSign over the
  // whole message.
  if (!key || !ctx || EVP_DigestSignInit(ctx.get(), nullptr, nullptr, nullptr, key.get()) != 1) {
    cryptoFailure("preparing an Ed25519 signature");
  }
  std::array<uint8_t, 64> sig{};
  size_t len = sig.size();
  if (EVP_DigestSign(ctx.get(), sig.data(), &len, message.data(), message.size()) != 1 || len != sig.size()) {
    cryptoFailure("making an Ed25519 signature");
  }
  return sig;
}

bool Ed25519Verify(const Key32& publicKey, std::span<const uint8_t> message, std::span<const uint8_t> signature) {
  // Unlike signing, every failure here, including a key OpenSSL refuses, is a failed check rather
  // than an abort.
  if (signature.size() != 64) return false;
  Pkey key(EVP_PKEY_new_raw_public_key(EVP_PKEY_ED25519, nullptr, publicKey.data(), publicKey.size()));
  MdCtx ctx(EVP_MD_CTX_new());
  if (!key || !ctx || EVP_DigestVerifyInit(ctx.get(), nullptr, nullptr, nullptr, key.get()) != 1) return false;
  return EVP_DigestVerify(ctx.get(), signature.data(), signature.size(), message.data(), message.size()) == 1;
}

std::string SignTillRequest(const Key32& signingSeed, std::string_view method, std::string_view pathText,
                            std::string_view challenge, std::string_view body) {
  const std::string message = tillRequestMessage(method, tillRequestTarget(pathText), challenge, body);
  const auto sig = Ed25519Sign(signingSeed, bytesOf(message));
  return base64Encode(sig);
}

bool VerifyTillRequest(const Key32& signingPublic, std::string_view method, std::string_view pathText,
                       std::string_view challenge, std::string_view body, std::string_view signature) {
  // The signature text must be canonical base64; a loose text is refused before the message is
  // built.
  auto sig = StrictBase64(signature);
  if (!sig.ok()) return false;
  const std::string message = tillRequestMessage(method, tillRequestTarget(pathText), challenge, body);
  return Ed25519Verify(signingPublic, bytesOf(message), *sig);
}

Result<std::vector<uint8_t>> StrictBase64(std::string_view text) {
  auto bytes = base64Decode(text);
  // Unused low bits must be zero: re-encoding gives back the very text.
  if (!bytes.ok() || base64Encode(*bytes) != text) return Error("invalid base64 text", ErrorKind::kInvalidInput);
  return bytes;
}

std::string Base32Encode(std::span<const uint8_t> data) {
  std::string out;
  // Reserves ceil(8n/5) characters: 68 bytes give (544 + 4) / 5 = 109.
  out.reserve((data.size() * 8 + 4) / 5);
  uint32_t acc = 0;
  int bits = 0;
  for (uint8_t b : data) {
    // acc keeps only bits not yet written, at most 4 before a byte is added, so it never holds
    // more than 12 bits.
    acc = (acc << 8) | b;
    bits += 8;
    while (bits >= 5) {
      bits -= 5;
      out.push_back(kBase32Alphabet[(acc >> bits) & 31]);
    }
    acc &= (1u << bits) - 1;
  }
  // Leftover bits move to the top of one last character with zero low bits: 544 bits leave 4,
  // written as those 4 bits and a 0.
  if (bits > 0) out.push_back(kBase32Alphabet[(acc << (5 - bits)) & 31]);
  return out;
}

Result<std::vector<uint8_t>> Base32Decode(std::string_view text) {
  const Error invalid("invalid base32 text", ErrorKind::kInvalidInput);
  // Lengths that no whole number of bytes gives.
  const size_t tail = text.size() % 8;
  if (tail == 1 || tail == 3 || tail == 6) return invalid;
  std::vector<uint8_t> out;
  out.reserve(text.size() * 5 / 8);
  uint32_t acc = 0;
  int bits = 0;
  for (char c : text) {
    // Lower case and '=' are not in the alphabet, so they are refused like any other foreign
    // character.
    const size_t v = kBase32Alphabet.find(c);
    if (v == std::string_view::npos) return invalid;
    acc = (acc << 5) | static_cast<uint32_t>(v);
    bits += 5;
    // Each time 8 bits gather, a byte is emitted and those bits are dropped, so acc stays under 8
    // bits between characters.
    if (bits >= 8) {
      bits -= 8;
      out.push_back(static_cast<uint8_t>(acc >> bits));
      acc &= (1u << bits) - 1;
    }
  }
  if (acc != 0) return invalid;  // stray low bits: not the text of any bytes
  return out;
}

Result<AuthorityKey> AuthorityKeyRecord::Key() const {
  LF_ASSIGN_OR_RETURN(AuthorityKey key, ParseAuthorityKey(Signing, Encryption));
  // An empty Id is accepted and the computed fingerprint is used. A set Id must match that
  // fingerprint exactly, case and hyphens included.
  if (!Id.empty() && Id != key.Id) return Error(std::string(kAuthorityIdMismatch), ErrorKind::kInvalidInput);
  return key;
}

Json AuthorityKeyRecord::toJson() const { return writeFields(*this, kRecordFields); }
Result<AuthorityKeyRecord> AuthorityKeyRecord::fromJson(const Json& j) {
  return readRecord<AuthorityKeyRecord>(j, kRecordFields);
}

AuthorityKeyRecord AuthorityKey::Record() const {
  // Keys are written back as padded standard base64, which StrictBase64 reads, so Record followed
  // by Key yields an equal key.
  return {Id, base64Encode(Keys.Signing), base64Encode(Keys.Encryption)};
}

Result<AuthorityKey> ParseAuthorityKey(std::string_view signing, std::string_view encryption) {
  auto sign = key32(signing);
  // The signing text is checked first, so when both texts are bad the signing error is reported.
  if (!sign) return Error(std::string(kInvalidSigningKey), ErrorKind::kInvalidInput);
  auto enc = key32(encryption);
  if (!enc) return Error(std::string(kInvalidEncryptionKey), ErrorKind::kInvalidInput);
  AuthorityKey key;
  // PublicKeys lists Encryption before Signing, hence this order.
  key.Keys = {*enc, *sign};
  key.Id = Fingerprint(key.Keys);
  return key;
}

}  // namespace ledgerfoil::orm::offline
