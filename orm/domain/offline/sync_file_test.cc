/*
 * Exercises the sealing and reading of sync files at the byte level, using one fixed till key, one
 * fixed back-office signing seed and one fixed set of seal inputs shared by every test. Files made
 * by an independent sealer must read back with their header and records, and a file written here
 * must match their prefix byte for byte and open with their content key. Round trips through Write
 * and Read, and through the sink Write feeds, check the header that is written and read. Further
 * tests pin the order of Read's checks and which failures keep the header, reject every altered or
 * cut byte, probe the header and file size limits, and check Gunzip's output limit and its
 * handling of concatenated members.
 */
#include "orm/domain/offline/sync_file.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <sys/mman.h>

#include <set>
#include <string>
#include <vector>

#include "base/random.h"
#include "testing/result_matchers.h"

namespace ledgerfoil::orm::offline {
namespace {

using ::ledgerfoil::testing::HasError;
using ::ledgerfoil::testing::HasErrorStartingWith;
using ::ledgerfoil::testing::IsOk;

using Bytes = std::vector<uint8_t>;
using Trusted = std::map<std::string, Key32, std::less<>>;

// Fills a key with consecutive values starting at `first`, so seq(1) gives 1..32 and seq(201)
// gives 201..232; the uint8_t cast wraps past 255, so seq(240) would run 240..255 and then 0..15.
Key32 seq(uint8_t first) {
  Key32 k{};
  for (size_t i = 0; i < k.size(); ++i) k[i] = static_cast<uint8_t>(first + i);
  return k;
}

// The till of keys_test.cc (its X25519 key is bytes 1..32), the back office signing with seed
// 201..232, and the one-time key and nonce the vectors were sealed with.
const Key32 kTillPrivate = seq(1);
// The recipient id every file here is addressed to; Read compares a file's recipient_id with it.
constexpr std::string_view kTillId = "7618-85B3-B334-5204";
const Key32 kOfficeSeed = seq(201);
constexpr std::string_view kAuthorityId = "5E1A-0C77-93B2-D4F0";
constexpr std::string_view kFileId = "5f0c3e1a-7b2d-4c9e-8f61-2a3b4c5d6e7f";
// Kept as text because Header.created_at is kept as the file has it, and the vectors carry exactly
// this string.
constexpr std::string_view kCreatedAt = "2024-05-01T09:30:15.25Z";
// Holds three records, one cashier and two categories, which is the RecordCount the valid vector
// must yield.
constexpr std::string_view kPayloadText =
    R"({"sections":[{"kind":"auth.cashiers","records":[{"id":"c1","role":"manager"}]},)"
    R"({"kind":"catalog.categories","records":[{"register_id":"r1","id":"k1","name":"Fruit"},)"
    R"({"register_id":"r1","id":"k2","name":"Bread"}]}]})";

// Output of testing/vectors/sync_file_vectors.py, an independent sealer (Python `cryptography`),
// from the inputs above. All are signed by the back office for the till; only "valid" and
// "empty_sections" hold a readable payload.
constexpr std::string_view kPythonContentKey = "1f04e70ff686afb2b51de652fda42e11cbaa102edbaaca0d34916ac448b4ea2a";
constexpr std::string_view kPythonValid =
    "VE9MVkVOAgAAARd7ImZpbGVfaWQiOiI1ZjBjM2UxYS03YjJkLTRjOWUtOGY2MS0yYTNiNGM1ZDZlN2YiLCJzZW5kZXJfaWQiOiJs"
    "ZWRnZXJmb2lsIiwicmVjaXBpZW50X2lkIjoiNzYxOC04NUIzLUIzMzQtNTIwNCIsImNyZWF0ZWRfYXQiOiIyMDI0LTA1LTAxVDA5"
    "OjMwOjE1LjI1WiIsImF1dGhvcml0eV9rZXkiOiI1RTFBLTBDNzctOTNCMi1ENEYwIiwiZXBoZW1lcmFsX2tleSI6IldHbXY5RkJV"
    "bHpMTHF1MWVYZm16Q20yakhMRGxkQ3V0V3RTaHAyanhwbnM9Iiwibm9uY2UiOiJvS0dpbzZTbHBxZW9xYXFyIn3plV7yCDR/SDKD"
    "OxvzMpIRYeHjYzdwjWrV89v5QMl++/vTedTiGjUq0RGXBCHN3T+VQd5QZCG/FRdiVMC/4355qQcsk17WyULX0gCwapjA5bKwVGig"
    "C21trzWZlUHeOU4S9+srn1pOFFpJWP/cHKnE/XIz7EKZTq4sBH62UDdWEC3mTYHUoJFGns2HBdLLOFlzwJZPiiBhuenZRb0GVCap"
    "+67gcLHvqdiAAQmgPMMBRF1pWWlSl+t2SlPqdqvz2r9Vj8sQnG4TCX2DGqRSdYjedUz/KELqEro1sSAYjOMfAlUC";
constexpr std::string_view kPythonEmptySections =
    "VE9MVkVOAgAAAPF7ImZpbGVfaWQiOiI1ZjBjM2UxYS03YjJkLTRjOWUtOGY2MS0yYTNiNGM1ZDZlN2YiLCJzZW5kZXJfaWQiOiJs"
    "ZWRnZXJmb2lsIiwicmVjaXBpZW50X2lkIjoiNzYxOC04NUIzLUIzMzQtNTIwNCIsImNyZWF0ZWRfYXQiOiIyMDI0LTA1LTAxVDA5"
    "OjMwOjE1LjI1WiIsImVwaGVtZXJhbF9rZXkiOiJXR212OUZCVWx6TExxdTFlWGZtekNtMmpITERsZEN1dFd0U2hwMmp4cG5zPSIs"
    "Im5vbmNlIjoib0tHaW82U2xwcWVvcWFxciJ96ZVe8gg0f0gyg+WDaHYdf6Tr3ZWmClvgZS3jAflh6tcp5s1pswnTqHgrTlsVczmQ"
    "j4CEGo4WlsrGeQZr7QqQKROoQvcPRnSKw+8j0o3GiYDbySfd7S3gEcx9SgI1AL1pnaMqSJoXJnX1LBf3B3z6oQR+WAU=";
constexpr std::string_view kPythonNotGzip =
    "VE9MVkVOAgAAARd7ImZpbGVfaWQiOiI1ZjBjM2UxYS03YjJkLTRjOWUtOGY2MS0yYTNiNGM1ZDZlN2YiLCJzZW5kZXJfaWQiOiJs"
    "ZWRnZXJmb2lsIiwicmVjaXBpZW50X2lkIjoiNzYxOC04NUIzLUIzMzQtNTIwNCIsImNyZWF0ZWRfYXQiOiIyMDI0LTA1LTAxVDA5"
    "OjMwOjE1LjI1WiIsImF1dGhvcml0eV9rZXkiOiI1RTFBLTBDNzctOTNCMi1ENEYwIiwiZXBoZW1lcmFsX2tleSI6IldHbXY5RkJV"
    "bHpMTHF1MWVYZm16Q20yakhMRGxkQ3V0V3RTaHAyanhwbnM9Iiwibm9uY2UiOiJvS0dpbzZTbHBxZW9xYXFyIn2NPCWXa0AWJ1zz"
    "bO8ZQ3I6BEl2nMqasBu8oM9iM+gydlyUvkuOFtqFD8WoZVcuCkcSmiY5bIgW4Cy9G2GExpAC+8j/smf/yY5iIRNkkpLOj0D+kzw3"
    "l0BjVI1N+YBKVuT/JXlTiftWv4C2C0UUAgNkIfDZqqWJrVFywU7Ne7l5KuBM6f2l5oKAfOSUGDiXzWNRq1iO2uhxIWx9SRSVyBNU"
    "r6BF5ZDcBCr+thm7tJs8EFZ99qfGUNALJS+2He4/HAdbyyEaqEaGCp4kpXbXSaJhIrO+LUzE4nJD+M2xBQ5jP/i2ZMmqCLx9emTX"
    "uaZ34Lb4aW8ni9JHZF77+M+oVgyPASrWDLkkNZeZtcU0VOF3IYhQnH+teuYbGyeAWSDJpWOKk6a0al8E";
constexpr std::string_view kPythonBadJson =
    "VE9MVkVOAgAAARd7ImZpbGVfaWQiOiI1ZjBjM2UxYS03YjJkLTRjOWUtOGY2MS0yYTNiNGM1ZDZlN2YiLCJzZW5kZXJfaWQiOiJs"
    "ZWRnZXJmb2lsIiwicmVjaXBpZW50X2lkIjoiNzYxOC04NUIzLUIzMzQtNTIwNCIsImNyZWF0ZWRfYXQiOiIyMDI0LTA1LTAxVDA5"
    "OjMwOjE1LjI1WiIsImF1dGhvcml0eV9rZXkiOiI1RTFBLTBDNzctOTNCMi1ENEYwIiwiZXBoZW1lcmFsX2tleSI6IldHbXY5RkJV"
    "bHpMTHF1MWVYZm16Q20yakhMRGxkQ3V0V3RTaHAyanhwbnM9Iiwibm9uY2UiOiJvS0dpbzZTbHBxZW9xYXFyIn3plV7yCDR/SDKD"
    "5YNodh1/pOvdlaYKW4jKyD9T331UHznmGtRMGZnL1v9iU3aTjt5YADRNQhUBXwDPbAiJ8lYFWCSLar7q+ddBMm/MsYbhS9uP1Ep2"
    "Hb9zl6g7689ULplSZgZ/ch+NIS5FcOf2TZKPtAg=";
constexpr std::string_view kPythonSectionsNotAList =
    "VE9MVkVOAgAAARd7ImZpbGVfaWQiOiI1ZjBjM2UxYS03YjJkLTRjOWUtOGY2MS0yYTNiNGM1ZDZlN2YiLCJzZW5kZXJfaWQiOiJs"
    "ZWRnZXJmb2lsIiwicmVjaXBpZW50X2lkIjoiNzYxOC04NUIzLUIzMzQtNTIwNCIsImNyZWF0ZWRfYXQiOiIyMDI0LTA1LTAxVDA5"
    "OjMwOjE1LjI1WiIsImF1dGhvcml0eV9rZXkiOiI1RTFBLTBDNzctOTNCMi1ENEYwIiwiZXBoZW1lcmFsX2tleSI6IldHbXY5RkJV"
    "bHpMTHF1MWVYZm16Q20yakhMRGxkQ3V0V3RTaHAyanhwbnM9Iiwibm9uY2UiOiJvS0dpbzZTbHBxZW9xYXFyIn3plV7yCDR/SDKD"
    "5YNodh1/pOvdlaYK48MtyuEIL/YrEDnmzUogE5fD3fy0HC82oqqJmy/MxJaUGzM332b4+B0h6Bfie5Js8cUq/83aiD0Uvnnu/Rm3"
    "mxKLA9jSD7BtCLXXVLgEh+tVkqvv/seIzJ22oDMO";
constexpr std::string_view kPythonCutGzip =
    "VE9MVkVOAgAAARd7ImZpbGVfaWQiOiI1ZjBjM2UxYS03YjJkLTRjOWUtOGY2MS0yYTNiNGM1ZDZlN2YiLCJzZW5kZXJfaWQiOiJs"
    "ZWRnZXJmb2lsIiwicmVjaXBpZW50X2lkIjoiNzYxOC04NUIzLUIzMzQtNTIwNCIsImNyZWF0ZWRfYXQiOiIyMDI0LTA1LTAxVDA5"
    "OjMwOjE1LjI1WiIsImF1dGhvcml0eV9rZXkiOiI1RTFBLTBDNzctOTNCMi1ENEYwIiwiZXBoZW1lcmFsX2tleSI6IldHbXY5RkJV"
    "bHpMTHF1MWVYZm16Q20yakhMRGxkQ3V0V3RTaHAyanhwbnM9Iiwibm9uY2UiOiJvS0dpbzZTbHBxZW9xYXFyIn3plV7yCDR/SDKD"
    "OxvzMpIRYeHjYzdwjWrV89v5QMl++/vTedTiGjUq0RGXBCHN3T+VQd5QZCG/FRdiVMC/4355qQcsk17WyULX0gCwapjA5bKwVGig"
    "C21trzWZlUHeOU4S9+srn1pOFFpJWP/cHKnE/XIz7EKZTq4sBH62UDdWEC3mTYHUoJFGns1qBG/ezbJRA7xl5vWpTmiV5CMm7NqC"
    "S/iyAhgtAILexyM+qIgvLZNTEbb//tx6b2sfWToghWx7VPVS7R43NnJxD7F/tVyso9cD5am9SYgGAQ==";
constexpr std::string_view kPythonLowOrderKey =
    "VE9MVkVOAgAAARd7ImZpbGVfaWQiOiI1ZjBjM2UxYS03YjJkLTRjOWUtOGY2MS0yYTNiNGM1ZDZlN2YiLCJzZW5kZXJfaWQiOiJs"
    "ZWRnZXJmb2lsIiwicmVjaXBpZW50X2lkIjoiNzYxOC04NUIzLUIzMzQtNTIwNCIsImNyZWF0ZWRfYXQiOiIyMDI0LTA1LTAxVDA5"
    "OjMwOjE1LjI1WiIsImF1dGhvcml0eV9rZXkiOiI1RTFBLTBDNzctOTNCMi1ENEYwIiwiZXBoZW1lcmFsX2tleSI6IkFBQUFBQUFB"
    "QUFBQUFBQUFBQUFBQUFBQUFBQUFBQUFBQUFBQUFBQUFBQUE9Iiwibm9uY2UiOiJvS0dpbzZTbHBxZW9xYXFyIn2HdLbyMGs+3Q/I"
    "/q1cd7VYuUIIgptC+qjCWGI0u0hrhN2KN+Is+WDuy41EjpqPmfNhnkwMNp4OuW0jlhbD8Zu0PnznZxj1hE7b4ZxOcOvwHLHoaVrw"
    "8Cx6PPuj6bVlNZyiztY4VJQQIm9BHE2KJZDySL6toGydps1UqAijgvw7DlKsijx0OaYUY6Q2IxJQQfuO9+5pOMxTfxUMysArxpXB"
    "xONFR2vs5Y79U4I5fkgp8Nu9oENo+6B5F3b5d0tsmMF++7hg2srGeRuKj0+fzQFpZRyfK0GLZ9upZsvfjcJO+5IE";
constexpr std::string_view kPythonShortNonce =
    "VE9MVkVOAgAAARN7ImZpbGVfaWQiOiI1ZjBjM2UxYS03YjJkLTRjOWUtOGY2MS0yYTNiNGM1ZDZlN2YiLCJzZW5kZXJfaWQiOiJs"
    "ZWRnZXJmb2lsIiwicmVjaXBpZW50X2lkIjoiNzYxOC04NUIzLUIzMzQtNTIwNCIsImNyZWF0ZWRfYXQiOiIyMDI0LTA1LTAxVDA5"
    "OjMwOjE1LjI1WiIsImF1dGhvcml0eV9rZXkiOiI1RTFBLTBDNzctOTNCMi1ENEYwIiwiZXBoZW1lcmFsX2tleSI6IldHbXY5RkJV"
    "bHpMTHF1MWVYZm16Q20yakhMRGxkQ3V0V3RTaHAyanhwbnM9Iiwibm9uY2UiOiJvS0dpbzZTbHBxYz0ifemVXvIINH9IMoM7G/My"
    "khFh4eNjN3CNatXz2/lAyX77+9N51OIaNSrREZcEIc3dP5VB3lBkIb8VF2JUwL/jfnmpByyTXtbJQtfSALBqmMDlsrBUaKALbW2v"
    "NZmVQd45ThL36yufWk4UWklY/9wcqcT9cjPsQplOriwEfrZQN1YQLeZNgdSgkUaezYcF0ss4WXPArORCfCFSLjxWBPYoXZ0BHw6E"
    "1KIGMF4nVHM7FJIi4uFcVp3o03xt20En61cGV//EQlE4ZQeGvU2N4EH4N4b2p80f/KQ3c/MV+zKKiL0Szgc=";

// Turns a vector's base64 text into the raw file bytes that Read and decodePrefix take.
Bytes fromBase64(std::string_view text) { return base64Decode(text).value(); }

// The seal inputs the vectors were made with: one-time key 33..64, nonce 160..171, and fixed id
// and time. With these inputs a file written here has the same prefix as the vectors.
SealInputs fixedSeal() {
  SealInputs s;
  s.ephemeralPrivate = seq(33);
  for (size_t i = 0; i < s.nonce.size(); ++i) s.nonce[i] = static_cast<uint8_t>(160 + i);
  s.fileId = std::string(kFileId);
  s.createdAt = parseRfc3339(kCreatedAt).value();
  return s;
}

// The back office writing to the till. headerAuthorityKey is left empty, so authorityKeyId is what
// goes into the header.
WriteArgs officeArgs() {
  WriteArgs a;
  a.senderId = std::string(kBackOfficeId);
  a.senderSigningSeed = kOfficeSeed;
  a.recipientId = std::string(kTillId);
  a.recipientEncryptionPublic = X25519Public(kTillPrivate);
  a.authorityKeyId = std::string(kAuthorityId);
  return a;
}

// The trust map a till holds: the back office id mapped to the public half of its signing seed.
Trusted office() { return {{std::string(kBackOfficeId), Ed25519Public(kOfficeSeed)}}; }

Payload samplePayload() { return Payload::fromText(kPayloadText).value(); }

// Reports a failed write as a non-fatal test failure and returns empty bytes, so the caller's
// later checks fail rather than dereference an error.
Bytes write(const WriteArgs& args, const Payload& payload, const SealInputs& seal) {
  auto bytes = WriteToMemory(args, payload, seal);
  EXPECT_THAT(bytes, IsOk());
  return bytes.ok() ? *bytes : Bytes{};
}

// Reads as the till with its own id and X25519 key, trusting the back office unless the caller
// passes another map.
ReadOutcome readAsTill(const Bytes& file, const Trusted& trusted = office()) {
  return Read(file, kTillId, kTillPrivate, trusted);
}

// AES-256-GCM opened with a key given from outside, so the check does not reuse the reader's own
// key agreement.
std::optional<Bytes> openWith(const Bytes& key, std::span<const uint8_t> nonce, std::span<const uint8_t> aad,
                              std::span<const uint8_t> sealed) {
  // The unique_ptr frees the cipher context on every return path, including the early nullopt.
  std::unique_ptr<EVP_CIPHER_CTX, decltype(&EVP_CIPHER_CTX_free)> ctx(EVP_CIPHER_CTX_new(), EVP_CIPHER_CTX_free);
  // The sealed bytes end in the 16-byte GCM tag, so the plaintext is 16 bytes shorter than them.
  Bytes plain(sealed.size() - 16);
  Bytes tag(sealed.end() - 16, sealed.end());
  int len = 0, tail = 0;
  // The additional data goes in through an update call with a null output buffer, and the tag must
  // be set before the final call; the final call is where a wrong key, nonce, prefix or tag makes
  // this return nullopt.
  if (EVP_DecryptInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr, key.data(), nonce.data()) != 1 ||
      EVP_DecryptUpdate(ctx.get(), nullptr, &len, aad.data(), static_cast<int>(aad.size())) != 1 ||
      EVP_DecryptUpdate(ctx.get(), plain.data(), &len, sealed.data(), static_cast<int>(plain.size())) != 1 ||
      EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_TAG, 16, tag.data()) != 1 ||
      EVP_DecryptFinal_ex(ctx.get(), plain.data() + len, &tail) != 1) {
    return std::nullopt;
  }
  return plain;
}

// Reads two hex digits per byte, so "1f" gives 31 and the 64-digit content key gives 32 bytes.
Bytes fromHex(std::string_view hex) {
  Bytes out;
  for (size_t i = 0; i + 1 < hex.size(); i += 2) out.push_back(static_cast<uint8_t>(std::stoi(std::string(hex.substr(i, 2)), nullptr, 16)));
  return out;
}

TEST(SyncFileVectors, FilesSealedElsewhereReadWithTheirHeaderAndRecords) {
  auto valid = readAsTill(fromBase64(kPythonValid));
  ASSERT_THAT(valid.payload, IsOk());
  ASSERT_TRUE(valid.header);
  EXPECT_EQ(valid.header->file_id, kFileId);
  EXPECT_EQ(valid.header->sender_id, kBackOfficeId);
  EXPECT_EQ(valid.header->recipient_id, kTillId);
  EXPECT_EQ(valid.header->created_at, kCreatedAt);
  EXPECT_EQ(valid.header->authority_key, kAuthorityId);
  // One record in auth.cashiers plus two in catalog.categories gives 3.
  EXPECT_EQ(valid.payload->RecordCount(), 3);
  EXPECT_EQ(valid.payload->toText(), kPayloadText);

  auto empty = readAsTill(fromBase64(kPythonEmptySections));
  ASSERT_THAT(empty.payload, IsOk());
  EXPECT_TRUE(empty.payload->Sections.empty());
  EXPECT_EQ(empty.payload->RecordCount(), 0);
  EXPECT_EQ(empty.header->authority_key, "");  // left out of the header

  // The same files, read by another till or trusting another key.
  EXPECT_THAT(Read(fromBase64(kPythonValid), "0000-0000-0000-0000", kTillPrivate, office()).payload,
              HasError(kOtherRecipient));
  // The right sender name with a different public key gets past the trust lookup but fails the
  // signature, so the error is kDamagedSyncFile rather than kUntrustedSender.
  EXPECT_THAT(readAsTill(fromBase64(kPythonValid), {{"ledgerfoil", Ed25519Public(seq(7))}}).payload,
              HasError(kDamagedSyncFile));
  // With an empty trust map the sender is unknown, and that check runs before the signature is
  // looked at.
  EXPECT_THAT(readAsTill(fromBase64(kPythonValid), {}).payload, HasError(kUntrustedSender));
}

// Signed by the trusted sender, so every failure here is past the signature: the key agreement,
// the cipher, the gzip stream or the payload.
TEST(SyncFileVectors, SignedFilesThatCannotBeOpenedOrDecoded) {
  // Each case pairs a vector with the start of the error it must produce.
  const struct {
    std::string_view name, file, sentence;
  } cases[] = {
      {"plaintext not gzip", kPythonNotGzip, kDamagedSyncFile},
      {"low-order one-time key", kPythonLowOrderKey, kDamagedSyncFile},
      {"8-byte nonce", kPythonShortNonce, kDamagedSyncFile},
      {"payload not JSON", kPythonBadJson, "decode sync file: invalid JSON at byte"},
      {"sections not a list", kPythonSectionsNotAList, R"(decode sync file: field "sections": expected a list)"},
      {"gzip cut short", kPythonCutGzip, "decode sync file: the compressed payload is cut short"},
  };
  for (const auto& c : cases) {
    auto r = readAsTill(fromBase64(c.file));
    // Matched on the start of the message only, because the JSON cases go on to name a byte
    // position or other details.
    EXPECT_THAT(r.payload, HasErrorStartingWith(std::string(c.sentence))) << c.name;
    // Each of these failures comes after the prefix decoded, so the header must still be set.
    ASSERT_TRUE(r.header) << c.name;
    EXPECT_EQ(r.header->file_id, kFileId) << c.name;
  }
}

TEST(SyncFileVectors, OurFileHasTheSamePrefixAndOpensWithTheIndependentKey) {
  const Bytes theirs = fromBase64(kPythonValid);
  // A sink that discards everything, used only to capture the header that Write returns for the
  // fixed inputs.
  auto header = Write(
      [](std::span<const uint8_t>) { return okStatus(); }, officeArgs(), samplePayload(), fixedSeal());
  ASSERT_THAT(header, IsOk());
  const Bytes ours = write(officeArgs(), samplePayload(), fixedSeal());
  auto prefix = decodePrefix(ours);
  ASSERT_THAT(prefix, IsOk());
  // The header Write returns must equal the one parsed back out of the written prefix.
  EXPECT_EQ(prefix->header, *header);
  // Header JSON, key order, base64 forms, the one-time public key and the length field, byte for byte.
  ASSERT_EQ(prefix->length, decodePrefix(theirs)->length);
  EXPECT_EQ(Bytes(ours.begin(), ours.begin() + prefix->length), Bytes(theirs.begin(), theirs.begin() + prefix->length));

  // Only the gzip bytes may differ: the rest opens with the other implementation's content key and
  // carries the payload text with its newline.
  const auto sealed = std::span<const uint8_t>(ours).subspan(prefix->length, ours.size() - prefix->length - 64);
  // Opened with the other implementation's key, the nonce from the fixed seal and the prefix as
  // additional data, so a difference in key derivation, nonce or prefix would stop the open.
  auto plain = openWith(fromHex(kPythonContentKey), fixedSeal().nonce,
                        std::span<const uint8_t>(ours).first(prefix->length), sealed);
  ASSERT_TRUE(plain);
  // The limit is 1 << 20, that is 1048576 bytes, far above the sample text. The text comes back
  // with a trailing newline.
  EXPECT_THAT(Gunzip(*plain, 1 << 20), ::testing::Optional(std::string(kPayloadText) + "\n"))
      << "payload text";
  // The signature covers every byte before the last 64 and verifies with the back office's public
  // key.
  EXPECT_TRUE(Ed25519Verify(Ed25519Public(kOfficeSeed), std::span<const uint8_t>(ours).first(ours.size() - 64),
                            std::span<const uint8_t>(ours).last(64)));
}

// The first two cases cover both sources of authority_key; the last two check that a payload with
// no sections, and one whose only section holds no records, still round-trips.
TEST(SyncFile, WrittenFilesReadBackWithTheHeaderWritten) {
  const struct {
    std::string_view name, headerAuthority, expected;
    Payload payload;
  } cases[] = {
      {"authority id falls back", "", kAuthorityId, samplePayload()},
      {"header authority wins", "AAAA-BBBB-CCCC-DDDD", "AAAA-BBBB-CCCC-DDDD", samplePayload()},
      {"no sections", "", kAuthorityId, Payload{}},
      {"one empty section", "", kAuthorityId, Payload{{Section{"outbox", {}}}}},
  };
  for (const auto& c : cases) {
    WriteArgs args = officeArgs();
    args.headerAuthorityKey = std::string(c.headerAuthority);
    // Fresh random inputs at a time with nanosecond digits, to show created_at keeps all nine of
    // them.
    const SealInputs seal = FreshSealInputs(parseRfc3339("2024-05-01T09:30:15.123456789Z").value());
    Bytes file;
    // The sink appends each chunk in the order given, so `file` ends up holding the whole file.
    auto header = Write(
        [&](std::span<const uint8_t> b) {
          file.insert(file.end(), b.begin(), b.end());
          return okStatus();
        },
        args, c.payload, seal);
    ASSERT_THAT(header, IsOk()) << c.name;
    EXPECT_EQ(header->authority_key, c.expected) << c.name;
    EXPECT_EQ(header->created_at, "2024-05-01T09:30:15.123456789Z") << c.name;
    EXPECT_EQ(header->file_id, seal.fileId) << c.name;
    auto r = readAsTill(file);
    ASSERT_THAT(r.payload, IsOk()) << c.name;
    // The header Read returns must equal the one Write returned, field for field.
    EXPECT_EQ(*r.header, *header) << c.name;
    EXPECT_EQ(r.payload->toText(), c.payload.toText()) << c.name;
    EXPECT_EQ(r.payload->RecordCount(), c.payload.RecordCount()) << c.name;
  }
}

// Two seals drawn at the same moment: the time must match, while the id, one-time key, nonce and
// ciphertext must all differ.
TEST(SyncFile, TwoFilesFromTheSameInputDifferInEveryRandomPart) {
  const auto now = parseRfc3339(kCreatedAt).value();
  const Bytes a = write(officeArgs(), samplePayload(), FreshSealInputs(now));
  const Bytes b = write(officeArgs(), samplePayload(), FreshSealInputs(now));
  const Header ha = decodePrefix(a)->header, hb = decodePrefix(b)->header;
  EXPECT_NE(ha.file_id, hb.file_id);
  EXPECT_NE(ha.ephemeral_key, hb.ephemeral_key);
  EXPECT_NE(ha.nonce, hb.nonce);
  EXPECT_EQ(ha.created_at, hb.created_at);
  const size_t pa = decodePrefix(a)->length, pb = decodePrefix(b)->length;
  // Compares only the bytes between each file's own prefix and its 64-byte signature.
  EXPECT_NE(Bytes(a.begin() + pa, a.end() - 64), Bytes(b.begin() + pb, b.end() - 64));
  EXPECT_TRUE(isValidUuid(ha.file_id));
}

// A file with its fixed eleven bytes and a header text as given.
Bytes handMade(std::string_view magic, uint8_t version, uint32_t length, std::string_view header,
               size_t trailing = 0) {
  // Writes the magic, the version byte and the four-byte length, then the header text, with
  // nothing after it unless `trailing` is set.
  Bytes out(magic.begin(), magic.end());
  out.push_back(version);
  // Writes the length big-endian, so a length of 50 becomes 00 00 00 32.
  for (int shift : {24, 16, 8, 0}) out.push_back(static_cast<uint8_t>(length >> shift));
  out.insert(out.end(), header.begin(), header.end());
  // The 0x5a filler makes the file longer than its stated header, so a case fails on the check it
  // was written for rather than on the file running out.
  out.resize(out.size() + trailing, 0x5a);
  return out;
}

TEST(SyncFile, ChecksRunInOrderAndLaterFailuresKeepTheHeader) {
  const Bytes valid = write(officeArgs(), samplePayload(), fixedSeal());
  // The header JSON alone: from offset 11 (after magic, version and length) up to the prefix
  // length.
  const std::string headerText(valid.begin() + 11, valid.begin() + static_cast<ptrdiff_t>(decodePrefix(valid)->length));
  Bytes brokenSignature = valid;
  // Flips a signature byte; nothing before it changes.
  brokenSignature.back() ^= 0xff;
  Bytes badVersionAndMagic = valid;
  // The version and the magic are both wrong here, and the expected kNotASyncFile shows the magic
  // is checked first.
  badVersionAndMagic[6] = 1;
  badVersionAndMagic[0] = 'X';
  Bytes versionOne = valid;
  versionOne[6] = 1;
  WriteArgs toOtherTill = officeArgs();
  toOtherTill.recipientId = "0000-0000-0000-0000";
  Bytes otherTill = write(toOtherTill, samplePayload(), fixedSeal());
  // Addressed to another till and with a broken signature as well; kOtherRecipient shows the
  // recipient is checked before the signature.
  otherTill.back() ^= 0xff;
  // The payload cannot be decoded, but its signature no longer holds: nothing gets that far.
  Bytes undecodableUnsigned = fromBase64(kPythonBadJson);
  // Flips one bit in the last signature byte, so the error must be about the signature and never
  // about the undecodable payload.
  undecodableUnsigned.back() ^= 0x01;

  const struct {
    std::string_view name;
    Bytes file;
    Trusted trusted;
    std::string_view sentence;
    bool header;
  } cases[] = {
      {"empty", {}, office(), kNotASyncFile, false},
      {"ten bytes", Bytes(valid.begin(), valid.begin() + 10), office(), kNotASyncFile, false},
      {"magic then version", badVersionAndMagic, office(), kNotASyncFile, false},
      {"version 1", versionOne, office(), kOtherVersion, false},
      {"version 3 alone", handMade("TOLVEN", 3, 0, ""), office(), kOtherVersion, false},
      {"header length 0", handMade("TOLVEN", 2, 0, "", 100), office(), kNotASyncFile, false},
      {"header longer than the file", handMade("TOLVEN", 2, 50, R"({"file_id":"x"})"), office(), kNotASyncFile, false},
      {"header not JSON", handMade("TOLVEN", 2, 9, "{not json", 100), office(), kNotASyncFile, false},
      {"header a list", handMade("TOLVEN", 2, 2, "[]", 100), office(), kNotASyncFile, false},
      {"header of wrong types", handMade("TOLVEN", 2, 18, R"({"recipient_id":7})", 100), office(), kNotASyncFile,
       false},
      {"other till, before the signature", otherTill, office(), kOtherRecipient, true},
      {"untrusted sender, before the signature", brokenSignature, {}, kUntrustedSender, true},
      {"broken signature", brokenSignature, office(), kDamagedSyncFile, true},
      {"another key for the sender", valid, {{"ledgerfoil", Ed25519Public(seq(9))}}, kDamagedSyncFile, true},
      {"no room for a signature", Bytes(valid.begin(), valid.begin() + static_cast<ptrdiff_t>(11 + headerText.size() + 63)),
       office(), kDamagedSyncFile, true},
      {"signature checked before decoding", undecodableUnsigned, office(), kDamagedSyncFile, true},
  };
  for (const auto& c : cases) {
    auto r = Read(c.file, kTillId, kTillPrivate, c.trusted);
    EXPECT_THAT(r.payload, HasError(c.sentence)) << c.name;
    EXPECT_EQ(r.header.has_value(), c.header) << c.name;
    // When the prefix itself fails, decodePrefix on its own must give the same error that Read
    // gives.
    if (!c.header) {
      EXPECT_THAT(decodePrefix(c.file), HasError(c.sentence)) << c.name;
    }
  }
}

TEST(SyncFile, EveryByteChangedOrCutNeverReads) {
  const Bytes valid = write(officeArgs(), samplePayload(), fixedSeal());
  ASSERT_THAT(readAsTill(valid).payload, IsOk());
  const size_t prefixLength = decodePrefix(valid)->length;
  const std::set<std::string> earlier = {std::string(kNotASyncFile), std::string(kOtherVersion),
                                         std::string(kOtherRecipient), std::string(kUntrustedSender)};
  for (size_t i = 0; i < valid.size(); ++i) {
    // Each byte is tried two ways: every bit flipped, and just the 0x20 bit flipped. The second
    // turns a letter into its other case, which can leave the header JSON still parsing.
    for (uint8_t changed : {static_cast<uint8_t>(~valid[i]), static_cast<uint8_t>(valid[i] ^ 0x20)}) {
      Bytes file = valid;
      file[i] = changed;
      auto r = readAsTill(file);
      ASSERT_FALSE(r.payload.ok()) << "byte " << i << " = " << int{changed};
      const std::string& sentence = r.payload.error().message();
      // A change inside the prefix may trip an earlier check, or it may parse and then break the
      // signature. Past the prefix, only the signature, the cipher or the gzip stream can fail.
      if (i < prefixLength) {
        EXPECT_TRUE(sentence == kDamagedSyncFile || earlier.count(sentence)) << "byte " << i << ": " << sentence;
      } else {
        EXPECT_EQ(sentence, kDamagedSyncFile) << "byte " << i;
      }
    }
  }
  for (size_t n = 0; n < valid.size(); ++n) {
    auto r = readAsTill(Bytes(valid.begin(), valid.begin() + static_cast<ptrdiff_t>(n)));
    ASSERT_FALSE(r.payload.ok()) << "cut at " << n;
    const std::string& sentence = r.payload.error().message();
    // Any cut inside the prefix makes it undecodable. From the prefix length on, the signature is
    // either short or wrong.
    EXPECT_EQ(sentence, n < prefixLength ? kNotASyncFile : kDamagedSyncFile) << "cut at " << n;
  }
}

TEST(SyncFile, HeaderOf65536BytesReadsAnd65537IsNotASyncFile) {
  // The header grows byte for byte with the sender id.
  const auto headerLength = [](const std::string& sender) {
    WriteArgs args = officeArgs();
    args.senderId = sender;
    auto bytes = WriteToMemory(args, samplePayload(), fixedSeal());
    // Gives 0 when the write fails, which makes the length computed below come out wrong.
    return bytes.ok() ? decodePrefix(*bytes)->length - 11 : 0;
  };
  // The header grows one byte per sender character, so a one-character sender with a header of h
  // bytes needs 1 + 65536 - h characters in all to reach 65536. If h were 300, the sender would be
  // 65237 characters.
  const std::string longSender(1 + 65536 - headerLength("s"), 's');
  WriteArgs args = officeArgs();
  args.senderId = longSender;
  const Bytes file = write(args, samplePayload(), fixedSeal());
  ASSERT_EQ(decodePrefix(file)->length, 11u + 65536u);
  // The long sender id must be the name the trust map holds, or the read would stop at
  // kUntrustedSender.
  auto r = Read(file, kTillId, kTillPrivate, {{longSender, Ed25519Public(kOfficeSeed)}});
  ASSERT_THAT(r.payload, IsOk());
  EXPECT_EQ(r.header->sender_id, longSender);

  // One byte more (a space inside the JSON, so only the length is wrong) is not a sync file.
  Bytes longer = file;
  // Offset 11 holds the JSON's opening brace, so the space goes just inside it and the JSON still
  // parses.
  longer.insert(longer.begin() + 12, ' ');
  // 65536 is 00 01 00 00 in bytes 7..10, so 65537 is 00 01 00 01. Only byte 10 actually changes;
  // byte 8 is already 1.
  longer[9] = 0x00, longer[10] = 0x01, longer[8] = 0x01;  // 65537
  ASSERT_EQ((size_t{longer[8]} << 16) | (size_t{longer[9]} << 8) | longer[10], 65537u);
  EXPECT_THAT(decodePrefix(longer), HasError(kNotASyncFile));
  EXPECT_THAT(Read(longer, kTillId, kTillPrivate, {{longSender, Ed25519Public(kOfficeSeed)}}).payload,
              HasError(kNotASyncFile));

  // And a writer never makes one.
  args.senderId += 's';
  EXPECT_THAT(WriteToMemory(args, samplePayload(), fixedSeal()), HasError(kSyncHeaderTooLong));
}

// The mapping is one byte over the limit and is never written, so only a size check that runs
// before any byte is read can pass without touching its pages.
TEST(SyncFile, SizeIsCheckedBeforeAnythingElse) {
  // Untouched anonymous pages cost no memory.
  const size_t size = kMaxSyncFileBytes + 1;
  void* map = ::mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
  ASSERT_NE(map, MAP_FAILED);
  const std::span<const uint8_t> bytes(static_cast<const uint8_t*>(map), size);
  auto over = Read(bytes, kTillId, kTillPrivate, office());
  EXPECT_THAT(over.payload, HasError(kSyncFileTooLarge));
  EXPECT_FALSE(over.header);
  // At the limit the bytes are looked at.
  EXPECT_THAT(Read(bytes.first(size - 1), kTillId, kTillPrivate, office()).payload, HasError(kNotASyncFile));
  ::munmap(map, size);
}

TEST(SyncFile, WriteStopsAtTheFirstSinkFailure) {
  // The first call carries the prefix and ciphertext and the second the signature. Failing at 1
  // leaves the sink with nothing, while failing at 2 leaves it with the first chunk.
  for (int failAt : {1, 2}) {
    int calls = 0;
    size_t taken = 0;
    auto r = Write(
        [&](std::span<const uint8_t> b) -> Status {
          if (++calls == failAt) return Error("No space left on device");
          taken += b.size();
          return okStatus();
        },
        officeArgs(), samplePayload(), fixedSeal());
    EXPECT_THAT(r, HasError("No space left on device")) << failAt;
    // The call count equals failAt, so Write makes no call after the one that failed.
    EXPECT_EQ(calls, failAt);
    EXPECT_EQ(taken > 0, failAt == 2);
  }
  WriteArgs lowOrder = officeArgs();
  lowOrder.recipientEncryptionPublic = Key32{};
  EXPECT_THAT(WriteToMemory(lowOrder, samplePayload(), fixedSeal()), HasError("invalid recipient encryption key"));
}

// The 100000 zeros compress small, so the limit is reached by inflating the data, not by its
// compressed size.
TEST(Gunzip, StopsAtItsLimitAndReadsMembersInTurn) {
  const std::string zeros(100000, '0');
  const Bytes gz = Gzip(zeros);
  Bytes two = Gzip("abc");
  const Bytes second = Gzip("def");
  two.insert(two.end(), second.begin(), second.end());
  Bytes trailing = Gzip("abc");
  trailing.insert(trailing.end(), {'x', 'y', 'z'});

  EXPECT_THAT(Gunzip(gz, zeros.size()), ::testing::Optional(zeros));
  // One byte under the output size fails, and the message names the limit, 99999.
  EXPECT_THAT(Gunzip(gz, zeros.size() - 1), HasError("the payload is larger than 99999 bytes"));
  // Two gzip members back to back inflate as one stream, giving "abcdef".
  EXPECT_THAT(Gunzip(two, 100), ::testing::Optional(std::string("abcdef")));
  // Bytes after a complete member that do not start another member make the whole input invalid,
  // rather than being ignored.
  EXPECT_THAT(Gunzip(trailing, 100), HasError("the compressed payload is invalid"));
  EXPECT_THAT(Gunzip(Bytes(gz.begin(), gz.end() - 1), zeros.size()), HasError("the compressed payload is cut short"));
  // An empty input counts as a stream cut short.
  EXPECT_THAT(Gunzip(Bytes{}, 100), HasError("the compressed payload is cut short"));
}

}  // namespace
}  // namespace ledgerfoil::orm::offline
