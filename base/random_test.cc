/*
 * Checks the base64 encoders and decoders against published vectors, across both alphabets and on
 * malformed text. It also checks that randomUrlSafeBase64 gives text of the expected length that
 * decodes back and differs between calls.
 */
#include "base/random.h"

#include <gtest/gtest.h>

#include <set>

namespace ledgerfoil {
namespace {

// Turns decoded bytes into a std::string so EXPECT_EQ can compare them with the plain C string of
// a case.
std::string text(const std::vector<uint8_t>& bytes) { return std::string(bytes.begin(), bytes.end()); }

// RFC 4648, section 10.
TEST(Base64, PublishedVectors) {
  struct Case {
    const char* plain;
    const char* encoded;
    const char* url;
  };
  const Case cases[] = {
      {"", "", ""},
      {"f", "Zg==", "Zg"},
      {"fo", "Zm8=", "Zm8"},
      {"foo", "Zm9v", "Zm9v"},
      {"foob", "Zm9vYg==", "Zm9vYg"},
      {"fooba", "Zm9vYmE=", "Zm9vYmE"},
      {"foobar", "Zm9vYmFy", "Zm9vYmFy"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.plain);
    EXPECT_EQ(base64Encode(std::string_view(c.plain)), c.encoded);
    EXPECT_EQ(base64UrlEncode(std::string_view(c.plain)), c.url);
    auto std = base64Decode(c.encoded);
    ASSERT_TRUE(std.ok()) << std.error().message();
    EXPECT_EQ(text(*std), c.plain);
    auto url = base64UrlDecode(c.url);
    ASSERT_TRUE(url.ok()) << url.error().message();
    EXPECT_EQ(text(*url), c.plain);
    // The padded standard form also goes through the URL-safe decoder: these vectors hold no "+"
    // or "/", so both alphabets agree here.
    auto padded = base64UrlDecode(c.encoded);
    ASSERT_TRUE(padded.ok()) << padded.error().message();
    EXPECT_EQ(text(*padded), c.plain);
  }
}

TEST(Base64, TheAlphabetsDifferOnlyInTheLastTwoCharacters) {
  // Every 6-bit group of these three bytes is index 62 or 63, the only positions where the
  // expected outputs show the alphabets differ.
  const std::vector<uint8_t> bytes = {0xfb, 0xff, 0xbf};
  EXPECT_EQ(base64Encode(bytes), "+/+/");
  EXPECT_EQ(base64UrlEncode(bytes), "-_-_");
  auto back = base64UrlDecode("-_-_");
  ASSERT_TRUE(back.ok());
  EXPECT_EQ(*back, bytes);
  EXPECT_FALSE(base64Decode("-_-_").ok());
  EXPECT_FALSE(base64UrlDecode("+/+/").ok());

  // All 256 byte values: 85 full groups of three plus one byte, so the standard form ends in "=="
  // and the URL form leaves it out.
  std::vector<uint8_t> all(256);
  for (int i = 0; i < 256; ++i) all[i] = static_cast<uint8_t>(i);
  auto std = base64Decode(base64Encode(all));
  auto url = base64UrlDecode(base64UrlEncode(all));
  ASSERT_TRUE(std.ok() && url.ok());
  EXPECT_EQ(*std, all);
  EXPECT_EQ(*url, all);
}

TEST(Base64, RejectsMalformedText) {
  struct Case {
    const char* label;
    const char* in;
  };
  const Case stdBad[] = {
      {"missing padding", "Zg"},
      {"short padding", "Zg="},
      {"too much padding", "Z==="},
      {"padding in the middle", "Zg==Zg=="},
      {"padding first", "=Zg="},
      {"single char", "Z"},
      {"newline", "Zm9v\n"},
      {"space", "Zm 9v"},
      {"url alphabet", "Zm9-"},
  };
  for (const auto& c : stdBad) {
    SCOPED_TRACE(c.label);
    auto r = base64Decode(c.in);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().kind(), ErrorKind::kInvalidInput);
    EXPECT_EQ(r.error().message(), "invalid base64 text");
  }
  // Unpadded text is allowed here, so "Zg" is no error; "Zm9vY" leaves one character after a full
  // block, six bits that cannot make a byte.
  const Case urlBad[] = {
      {"short padding", "Zg="},
      {"one char past a block", "Zm9vY"},
      {"std alphabet", "Zm9+"},
      {"padding in the middle", "Zg==Zg"},
  };
  for (const auto& c : urlBad) {
    SCOPED_TRACE(c.label);
    EXPECT_FALSE(base64UrlDecode(c.in).ok());
  }
}

TEST(SecureRandom, UrlSafeTextHasTheRightLengthAndVaries) {
  std::set<std::string> seen;
  for (int i = 0; i < 16; ++i) {
    std::string s = randomUrlSafeBase64(32);
    // 32 bytes are 256 bits; at six bits per character that is 42.67, rounded up to 43 characters
    // with no padding.
    EXPECT_EQ(s.size(), 43u);
    EXPECT_EQ(s.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_"),
              std::string::npos);
    auto bytes = base64UrlDecode(s);
    ASSERT_TRUE(bytes.ok());
    EXPECT_EQ(bytes->size(), 32u);
    seen.insert(s);
  }
  EXPECT_EQ(seen.size(), 16u);
  EXPECT_EQ(randomUrlSafeBase64(0), "");
}

}  // namespace
}  // namespace ledgerfoil
