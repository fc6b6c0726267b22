/*
 * Tests that pin down Uuid's text form and identity. parse accepts only the dashed 36-character
 * form in either case and prints it back in lower case, and every other shape fails with
 * kInvalidInput and a message quoting the input. All zeros is nil, and isValidUuid refuses it.
 * random yields version 4 ids that survive a round trip through text. Equality, order and hash all
 * follow the 16 bytes, so the letter case of the text no longer matters once it is parsed.
 */
#include "base/uuid.h"

#include <gtest/gtest.h>

#include <unordered_set>

namespace ledgerfoil {
namespace {

TEST(Uuid, ParsesTheCanonicalFormInEitherCase) {
  struct Case {
    const char* in;
    const char* want;
  };
  const Case cases[] = {
      {"123e4567-e89b-12d3-a456-426614174000", "123e4567-e89b-12d3-a456-426614174000"},
      {"123E4567-E89B-12D3-A456-426614174000", "123e4567-e89b-12d3-a456-426614174000"},
      {"AbCdEf01-2345-6789-aBcD-eF0123456789", "abcdef01-2345-6789-abcd-ef0123456789"},
      {"ffffffff-ffff-ffff-ffff-ffffffffffff", "ffffffff-ffff-ffff-ffff-ffffffffffff"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.in);
    auto u = Uuid::parse(c.in);
    ASSERT_TRUE(u.ok()) << u.error().message();
    EXPECT_EQ(u->toString(), c.want);
    EXPECT_FALSE(u->isNil());
  }
  // Byte placement: the first two digits become byte 0, "77" lands in byte 7 once the first two
  // dashes are skipped, and the last pair "ff" is byte 15.
  auto u = Uuid::parse("00112233-4455-6677-8899-aabbccddeeff");
  ASSERT_TRUE(u.ok());
  EXPECT_EQ(u->bytes()[0], 0x00);
  EXPECT_EQ(u->bytes()[7], 0x77);
  EXPECT_EQ(u->bytes()[15], 0xff);
}

TEST(Uuid, RejectsEverythingElse) {
  // Each entry breaks one rule: the length (exactly 36), a dash at other than positions 8, 13, 18
  // and 23, or a character the hex table maps to -1, which covers space, '+' and 'g'.
  const char* bad[] = {
      "",
      "123e4567-e89b-12d3-a456-42661417400",     // 35
      "123e4567-e89b-12d3-a456-4266141740000",   // 37
      "{123e4567-e89b-12d3-a456-426614174000}",
      "urn:uuid:123e4567-e89b-12d3-a456-426614174000",
      "123e4567e89b12d3a456426614174000",
      "123e4567-e89b-12d3-a4564-26614174000",    // dash moved
      "123e4567_e89b-12d3-a456-426614174000",
      "123e4567-e89b-12d3-a456-42661417400g",
      " 23e4567-e89b-12d3-a456-426614174000",
      "123e4567-e89b-12d3-a456-42661417400 ",
      "+23e4567-e89b-12d3-a456-426614174000",
  };
  for (const char* text : bad) {
    SCOPED_TRACE(text);
    auto u = Uuid::parse(text);
    ASSERT_FALSE(u.ok());
    EXPECT_EQ(u.error().kind(), ErrorKind::kInvalidInput);
    // The message carries the input in double quotes exactly as given, the empty string included.
    EXPECT_EQ(u.error().message(), std::string("invalid UUID \"") + text + "\"");
  }
}

TEST(Uuid, AllZerosCountsAsMissing) {
  EXPECT_TRUE(Uuid().isNil());
  auto zero = Uuid::parse("00000000-0000-0000-0000-000000000000");
  ASSERT_TRUE(zero.ok());
  EXPECT_TRUE(zero->isNil());
  // A default-constructed Uuid is the nil value, so the parsed all-zeros id compares equal to it.
  EXPECT_EQ(*zero, Uuid());
  EXPECT_EQ(Uuid().toString(), "00000000-0000-0000-0000-000000000000");
  // One set bit in the last byte is enough to make an id not nil.
  auto last = Uuid::parse("00000000-0000-0000-0000-000000000001");
  ASSERT_TRUE(last.ok());
  EXPECT_FALSE(last->isNil());
}

TEST(Uuid, IsValidUuidTakesOnlyTheCanonicalFormAndNeverAllZeros) {
  struct Case {
    std::string_view text;
    bool valid;
  };
  const Case cases[] = {
      {"3f2b8c1e-9d4a-4e6b-8a1c-2b3d4e5f6a7b", true},
      {"3F2B8C1E-9D4A-4E6B-8A1C-2B3D4E5F6A7B", true},
      {"00000000-0000-0000-0000-000000000000", false},
      {"{3f2b8c1e-9d4a-4e6b-8a1c-2b3d4e5f6a7b}", false},
      {"urn:uuid:3f2b8c1e-9d4a-4e6b-8a1c-2b3d4e5f6a7b", false},
      {"3f2b8c1e9d4a4e6b8a1c2b3d4e5f6a7b", false},
      {" 3f2b8c1e-9d4a-4e6b-8a1c-2b3d4e5f6a7b", false},
      {"", false},
  };
  for (const Case& c : cases) EXPECT_EQ(isValidUuid(c.text), c.valid) << c.text;
}

TEST(Uuid, RandomIsVersion4AndDistinct) {
  std::unordered_set<Uuid> seen;
  for (int i = 0; i < 64; ++i) {
    Uuid u = Uuid::random();
    std::string s = u.toString();
    // Text position 14 is the high digit of byte 6, where random() writes 4. Position 19 is the
    // high digit of byte 8, whose top two bits are forced to 10, so it can only be 8, 9, a or b.
    EXPECT_EQ(s[14], '4') << s;
    EXPECT_NE(std::string("89ab").find(s[19]), std::string::npos) << s;
    auto back = Uuid::parse(s);
    ASSERT_TRUE(back.ok());
    EXPECT_EQ(*back, u);
    // Each id has 122 random bits, so a repeat among 64 draws would point at the random source.
    EXPECT_TRUE(seen.insert(u).second) << "repeated " << s;
  }
}

TEST(Uuid, EqualityOrderAndHashFollowTheBytes) {
  auto a = Uuid::parse("00000000-0000-0000-0000-0000000000ff");
  auto b = Uuid::parse("00000000-0000-0000-0000-000000000100");
  auto a2 = Uuid::parse("00000000-0000-0000-0000-0000000000FF");
  ASSERT_TRUE(a.ok() && b.ok() && a2.ok());
  // Order is byte by byte from byte 0. In ...00ff byte 14 is 0x00, while in ...0100 it is 0x01, so
  // b is greater even though its last byte is smaller.
  EXPECT_LT(*a, *b);
  EXPECT_EQ(*a, *a2);
  EXPECT_EQ(std::hash<Uuid>()(*a), std::hash<Uuid>()(*a2));
  // Three inserts, but a and a2 hold the same bytes, so the set keeps two.
  std::unordered_set<Uuid> set{*a, *a2, *b};
  EXPECT_EQ(set.size(), 2u);
}

}  // namespace
}  // namespace ledgerfoil
