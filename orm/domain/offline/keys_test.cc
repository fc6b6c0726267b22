/*
 * Tests the key formats against fixed expected values. Public keys, fingerprint, till code and
 * request signatures derived from fixed private bytes are compared with stored texts. Damaged
 * inputs must fail with the intended error sentence. The authority key test round-trips a record
 * through JSON and checks Id handling, and the codec test runs base32 over every length from 0 to
 * 19.
 */
#include "orm/domain/offline/keys.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/random.h"

namespace ledgerfoil::orm::offline {
namespace {

// Keys from fixed private bytes; the expected texts were made with an independent pure-Python
// X25519/Ed25519/SHA-256 implementation (checked against the published RFC vectors).
Key32 bytes(uint8_t first) {
  // Consecutive bytes starting at first: bytes(101) gives 101 through 132.
  Key32 k{};
  for (size_t i = 0; i < k.size(); ++i) k[i] = static_cast<uint8_t>(first + i);
  return k;
}
const Key32 kEncryptionPrivate = bytes(1);
const Key32 kSigningSeed = bytes(101);
constexpr std::string_view kFingerprint = "7618-85B3-B334-5204";
constexpr std::string_view kTillCode =
    "TPT1-A6RXZPAUECJ4RN2V3QNRB2DMWQTDOSWRNKUFH3IL37ALFODNDR6NUKPJLMBOAD72CVSFO5P3DUV2EIVBSQZZL3VANOKOFQCXW67GTUDWDCC3G";
constexpr std::string_view kEncryptionPublic = "B6N8vBQgk8i3VdwbEOhstCY3StFqqFPtC9/AsrhtHHw=";
constexpr std::string_view kSigningPublic = "2inpWwLgD/oVZFd1+x0roiKhlDOV7qBrlOLAV7e+adA=";

// The till's public keys, in the encryption-then-signing order of PublicKeys.
PublicKeys tillKeys() { return {X25519Public(kEncryptionPrivate), Ed25519Public(kSigningSeed)}; }

TEST(TillKeysTest, PublicFormsMatchAnIndependentImplementation) {
  const PublicKeys keys = tillKeys();
  EXPECT_EQ(base64Encode(keys.Encryption), kEncryptionPublic);
  EXPECT_EQ(base64Encode(keys.Signing), kSigningPublic);
  EXPECT_EQ(Fingerprint(keys), kFingerprint);
  EXPECT_EQ(EncodeTillCode(keys), kTillCode);
  // 5 prefix characters plus 109 base32 characters.
  EXPECT_EQ(EncodeTillCode(keys).size(), 114u);
  auto back = DecodeTillCode(kTillCode);
  ASSERT_TRUE(back.ok()) << back.error().message();
  EXPECT_EQ(*back, keys);
}

TEST(TillKeysTest, DamagedTillCodesAreRefused) {
  std::string flipped(kTillCode);
  // Index 40 lies inside the base32 text at bits 175 to 179, within the key material. The flip
  // keeps a decodable code of the right length whose checksum no longer matches.
  flipped[40] = flipped[40] == 'A' ? 'B' : 'A';
  // 'H' is alphabet index 7 (00111); 109 characters carry 545 bits for 544 data bits, so its set
  // lowest bit is stray.
  const std::vector<std::pair<std::string, std::string_view>> cases = {
      {flipped, kTillCodeChecksum},
      {"TPT2-" + std::string(kTillCode.substr(5)), kTillCodeMalformed},
      {std::string(kTillCode.substr(0, 113)), kTillCodeMalformed},
      {std::string(kTillCode) + "A", kTillCodeMalformed},
      {"TPT1-" + std::string(kTillCode.substr(5, 108)) + "1", kTillCodeMalformed},  // outside the alphabet
      {"TPT1-" + std::string(kTillCode.substr(5, 108)) + "H", kTillCodeMalformed},  // stray low bits
      {"", kTillCodeMalformed},
  };
  for (const auto& [code, sentence] : cases) {
    auto r = DecodeTillCode(code);
    ASSERT_FALSE(r.ok()) << code;
    EXPECT_EQ(r.error().message(), sentence) << code;
  }
}

TEST(TillKeysTest, RequestSignaturesMatchAnIndependentImplementation) {
  const std::string configPath =
      "/commerce-service/commerce/pos/tills/current/config?fingerprint=" + std::string(kFingerprint);
  // The target keeps the query string, and a path without the mark is used whole.
  EXPECT_EQ(tillRequestTarget(configPath), "/tills/current/config?fingerprint=" + std::string(kFingerprint));
  EXPECT_EQ(tillRequestTarget("/commerce-service/commerce/pos/sales/offline"), "/sales/offline");
  EXPECT_EQ(tillRequestTarget("/identity-service/profile"), "/identity-service/profile");

  // A GET is signed over the SHA-256 of no bytes; the method is written in upper case.
  const std::string get = SignTillRequest(kSigningSeed, "GET", configPath, "chal-123", "");
  EXPECT_EQ(get, "nsc2rcjw5IG9NGLwNS5mH8OPPtARdlXzM01cUayKW/40q+c69/Zh+r2pYQ8r0wkprjCoVvD6mEODKbPQFDCeDg==");
  const std::string body = R"({"records":[]})";
  // Lower-case "post" is verified below as "POST", since the method is upper-cased before signing.
  const std::string post =
      SignTillRequest(kSigningSeed, "post", "/commerce-service/commerce/pos/sales/offline", "chal-456", body);
  EXPECT_EQ(post, "TyioOokvnltcaOOKOe5S1QVvsnNvrX9FeMSaVqf505c70fmSFFhjbcN9ZWnJFjH0UDyPfNq/LYoyMVSKRwcNCw==");
  // 64 signature bytes encode to 88 base64 characters, ending in two '='.
  EXPECT_EQ(post.size(), 88u);

  const Key32 pub = Ed25519Public(kSigningSeed);
  EXPECT_TRUE(VerifyTillRequest(pub, "POST", "/commerce-service/commerce/pos/sales/offline", "chal-456", body, post));
  // Anything changed after signing fails the check.
  EXPECT_FALSE(VerifyTillRequest(pub, "POST", "/commerce-service/commerce/pos/sales/offline", "chal-456",
                                 R"({"records":[1]})", post));
  // Each failing check below changes one input from the signed request: body, challenge, method,
  // key or signature.
  EXPECT_FALSE(VerifyTillRequest(pub, "POST", "/commerce-service/commerce/pos/sales/offline", "chal-457", body, post));
  EXPECT_FALSE(VerifyTillRequest(pub, "PUT", "/commerce-service/commerce/pos/sales/offline", "chal-456", body, post));
  EXPECT_FALSE(VerifyTillRequest(Ed25519Public(bytes(7)), "POST", "/commerce-service/commerce/pos/sales/offline",
                                 "chal-456", body, post));
  // 86 characters are not the strict base64 of a 64-byte signature, so the check fails.
  EXPECT_FALSE(VerifyTillRequest(pub, "POST", "/commerce-service/commerce/pos/sales/offline", "chal-456", body,
                                 post.substr(0, 86)));
}

TEST(AuthorityKeyTest, ParsesItsTextsAndChecksTheRecordId) {
  // Surrounding white space on the signing text is ignored.
  auto key = ParseAuthorityKey(std::string(" ") + std::string(kSigningPublic) + "\n", std::string(kEncryptionPublic));
  ASSERT_TRUE(key.ok()) << key.error().message();
  EXPECT_EQ(key->Id, kFingerprint);  // computed as a till's fingerprint
  EXPECT_EQ(key->Keys, tillKeys());
  const AuthorityKeyRecord record = key->Record();
  EXPECT_EQ(record.toJson(), Json::parse(R"({"id":"7618-85B3-B334-5204","signing":")" + std::string(kSigningPublic) +
                                         R"(","encryption":")" + std::string(kEncryptionPublic) + R"("})"));

  auto fromRecord = AuthorityKeyRecord::fromJson(record.toJson());
  ASSERT_TRUE(fromRecord.ok());
  // A record read back from JSON yields an equal key, Id included.
  EXPECT_EQ(fromRecord->Key().value(), *key);
  AuthorityKeyRecord noId = record;
  noId.Id = "";
  // An empty Id is filled with the fingerprint instead of being refused.
  EXPECT_EQ(noId.Key().value().Id, kFingerprint);
  AuthorityKeyRecord wrongId = record;
  wrongId.Id = "0000-0000-0000-0000";
  ASSERT_FALSE(wrongId.Key().ok());
  EXPECT_EQ(wrongId.Key().error().message(), kAuthorityIdMismatch);

  // 31 bytes decode but are one short of a key.
  const std::string shortKey = base64Encode(std::vector<uint8_t>(31, 1));
  // 32 bytes are 256 bits; 42 characters hold 252, so the 43rd carries 4 data bits and 2 zero
  // bits. 'B' is index 1, so its set lowest bit makes the text non-canonical.
  const std::string loose = std::string(kSigningPublic.substr(0, 42)) + "B=";  // low bits set
  // 43 characters without the '=' are refused because strict base64 requires the padding, and an
  // empty encryption text gives no key.
  const std::vector<std::tuple<std::string, std::string, std::string_view>> bad = {
      {shortKey, std::string(kEncryptionPublic), kInvalidSigningKey},
      {"not base64!", std::string(kEncryptionPublic), kInvalidSigningKey},
      {std::string(kSigningPublic.substr(0, 43)), std::string(kEncryptionPublic), kInvalidSigningKey},
      {loose, std::string(kEncryptionPublic), kInvalidSigningKey},
      {std::string(kSigningPublic), shortKey, kInvalidEncryptionKey},
      {std::string(kSigningPublic), "", kInvalidEncryptionKey},
  };
  for (const auto& [signing, encryption, sentence] : bad) {
    auto r = ParseAuthorityKey(signing, encryption);
    ASSERT_FALSE(r.ok()) << signing << " / " << encryption;
    EXPECT_EQ(r.error().message(), sentence);
  }
}

// Lengths 0 to 19 cover every remainder of the byte count modulo 5, so every kind of final
// character is round-tripped.
TEST(CodecTest, Base32RoundTripsEveryLengthAndRefusesImpossibleTexts) {
  std::vector<uint8_t> data;
  for (int n = 0; n < 20; ++n) {
    const std::string text = Base32Encode(data);
    auto back = Base32Decode(text);
    ASSERT_TRUE(back.ok()) << n;
    EXPECT_EQ(*back, data);
    data.push_back(static_cast<uint8_t>(n * 37 + 11));
  }
  EXPECT_EQ(Base32Encode(std::vector<uint8_t>{'f', 'o', 'o', 'b', 'a', 'r'}), "MZXW6YTBOI");  // RFC 4648
  // "A", "ABC" and "ABCDEF" have impossible lengths. "MZXW6YTBOJ" ends in 'J' (01001), setting one
  // of the 2 unused bits where the RFC text ends in 'I'. Lower case and '=' are outside the
  // alphabet.
  for (std::string_view bad : {"A", "ABC", "ABCDEF", "MZXW6YTBOJ", "mzxw6ytboi", "MZXW6YTBOI======"}) {
    EXPECT_FALSE(Base32Decode(bad).ok()) << bad;
  }
}

}  // namespace
}  // namespace ledgerfoil::orm::offline
