/*
 * Tests the PIN hash functions against a fixed hash of "123456", against freshly made hashes, and
 * against a table of malformed hash texts that pins each accepted parameter range at both ends.
 * Derived keys are compared as base64 text, so any change to a parameter, the salt or the secret
 * shows up as a different string.
 */
#include "orm/domain/offline/pin.h"

#include <gtest/gtest.h>

#include <string>

#include "base/random.h"

namespace ledgerfoil::orm::offline {
namespace {

// "123456" with salt "0123456789abcdef": three passes, 64 KiB, four lanes, so a parameter read
// into the wrong place changes the key.
constexpr std::string_view kHash123456 =
    "$argon2id$v=19$m=64,t=3,p=4$MDEyMzQ1Njc4OWFiY2RlZg$JvIPGlHFcYa97RsXeS0iykOYN/LULY2XOrqgbCH/gKo";

// Checks Argon2idKey on its own. The expected text ends in padding, unlike the fields of the hash
// format. The call also shows that Argon2idKey accepts an eight-byte salt, below
// PinHash::kMinSalt.
TEST(PinHashTest, DerivesTheArgon2idKeyOfThePublishedExample) {
  const std::string salt = "somesalt";
  auto key = Argon2idKey("password", std::span(reinterpret_cast<const uint8_t*>(salt.data()), salt.size()),
                         {.MemoryKiB = 65536, .Passes = 2, .Lanes = 1});
  ASSERT_TRUE(key.ok()) << key.error().message();
  const std::string encoded = base64Encode(std::span<const uint8_t>(*key));
  EXPECT_EQ(encoded, "CTFhFdXPJO1aFaMaO6Mm5c8y7cJHAph8ArZWb2GRPPc=");
}

// The hash is well formed, so every case must return ok. A PIN that is too short, too long, has a
// letter, is empty or ends in a non-ASCII byte is a plain false, never an error.
TEST(PinHashTest, OnlyTheRightSixDigitsMatch) {
  const struct {
    const char* pin;
    bool matches;
  } cases[] = {
      {"123456", true},  {"123457", false}, {"654321", false}, {"12345", false},
      {"12345a", false}, {"1234567", false}, {"", false},      {"12345\xd9", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.pin);
    auto match = CheckPin(kHash123456, c.pin);
    ASSERT_TRUE(match.ok()) << match.error().message();
    EXPECT_EQ(*match, c.matches);
  }
}

// Small parameters keep this test fast. Two hashes of one PIN must differ because each draws its
// own salt. A five-digit PIN and zero memory are both refused when hashing.
TEST(PinHashTest, MadeHashesCheckAndDifferBySalt) {
  const PinHashParams params{.MemoryKiB = 64, .Passes = 1, .Lanes = 1};
  auto a = HashPin("048213", params);
  auto b = HashPin("048213", params);
  ASSERT_TRUE(a.ok() && b.ok());
  EXPECT_NE(*a, *b);
  EXPECT_TRUE(a->starts_with("$argon2id$v=19$m=64,t=1,p=1$")) << *a;
  EXPECT_EQ(CheckPin(*a, "048213").value(), true);
  EXPECT_EQ(CheckPin(*b, "048214").value(), false);
  EXPECT_FALSE(HashPin("48213", params).ok());
  EXPECT_FALSE(HashPin("048213", {.MemoryKiB = 0, .Passes = 1, .Lanes = 1}).ok());
}

// Each case differs from a valid hash in one respect: the version, a parameter just past its range
// (lanes 5, passes 0 or 9, memory 0 or 131073, or 16 KiB for four lanes), a salt or key one byte
// short, padding or a stray character in base64, the variant name, the parameter order, a missing
// field or prefix, or a trailing separator.
TEST(PinHashTest, AnyOtherShapeIsMalformed) {
  const std::string salt = "MDEyMzQ1Njc4OWFiY2RlZg";      // 16 bytes
  const std::string salt15 = "MDEyMzQ1Njc4OWFiY2Rl";      // 15 bytes
  const std::string key = "JvIPGlHFcYa97RsXeS0iykOYN/LULY2XOrqgbCH/gKo";  // 32 bytes
  const std::string key31 = "JvIPGlHFcYa97RsXeS0iykOYN/LULY2XOrqgbCH/gA";  // 31 bytes
  // An empty salt or key argument falls back to the valid one, so this helper cannot build a hash
  // with an empty field.
  auto hash = [&](std::string head, const std::string& s = "", const std::string& k = "") {
    return head + "$" + (s.empty() ? salt : s) + "$" + (k.empty() ? key : k);
  };
  const std::string cases[] = {
      hash("$argon2id$v=16$m=64,t=3,p=4"),
      hash("$argon2id$v=19$m=0,t=3,p=4"),
      hash("$argon2id$v=19$m=64,t=3,p=5"),
      hash("$argon2id$v=19$m=64,t=0,p=4"),
      hash("$argon2id$v=19$m=64,t=9,p=4"),
      hash("$argon2id$v=19$m=131073,t=3,p=1"),
      hash("$argon2id$v=19$m=16,t=3,p=4"),  // below the eight blocks a lane needs
      hash("$argon2id$v=19$m=64,t=3,p=4", salt15),
      hash("$argon2id$v=19$m=64,t=3,p=4", "", key31),
      hash("$argon2id$v=19$m=64,t=3,p=4", salt + "=="),
      hash("$argon2id$v=19$m=64,t=3,p=4", "MDEyMzQ1Njc4OWFiY2RlZg!"),
      hash("$argon2i$v=19$m=64,t=3,p=4"),
      hash("$argon2id$v=19$t=3,m=64,p=4"),
      hash("$argon2id$v=19$m=64,t=3"),
      hash("$argon2id$v=+19$m=64,t=3,p=4"),
      hash("$argon2id$19$m=64,t=3,p=4"),
      hash("argon2id$v=19$m=64,t=3,p=4"),
      std::string(kHash123456) + "$",
      "",
      "123456",
  };
  for (const std::string& c : cases) {
    SCOPED_TRACE(c);
    // CheckPin must pass the parse failure on as an error, not report a mismatch.
    EXPECT_EQ(ParsePinHash(c).error().message(), "pin hash is malformed");
    EXPECT_FALSE(CheckPin(c, "123456").ok());
  }
  // The accepted ends of the ranges: 131072 KiB, eight passes and four lanes at the top, and 8 KiB
  // with one lane, exactly eight blocks, at the bottom.
  EXPECT_TRUE(ParsePinHash(hash("$argon2id$v=19$m=131072,t=8,p=4")).ok());
  EXPECT_TRUE(ParsePinHash(hash("$argon2id$v=19$m=8,t=1,p=1")).ok());
}

// 128 MiB, eight passes, four lanes: the most a hash may ask for still derives (a few seconds).
TEST(PinHashTest, TheLargestAllowedParametersStillCheck) {
  // HashPin accepts the top of every range at once, and CheckPin then derives with those
  // parameters and matches.
  const PinHashParams largest{.MemoryKiB = 131072, .Passes = 8, .Lanes = 4};
  auto hash = HashPin("507193", largest);
  ASSERT_TRUE(hash.ok()) << hash.error().message();
  EXPECT_TRUE(hash->starts_with("$argon2id$v=19$m=131072,t=8,p=4$")) << *hash;
  auto match = CheckPin(*hash, "507193");
  ASSERT_TRUE(match.ok()) << match.error().message();
  EXPECT_TRUE(*match);
}

}  // namespace
}  // namespace ledgerfoil::orm::offline
