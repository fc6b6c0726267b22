/*
 * Tests quote's escapes and its handling of valid and invalid UTF-8, trimSpace at both ends, and
 * the ASCII-only case folding of base/ascii.h.
 */
#include "base/strings.h"

#include <gtest/gtest.h>

#include "base/ascii.h"

namespace ledgerfoil {
namespace {

TEST(Quote, EscapesWhatCannotBeShownAndKeepsValidText) {
  struct Case {
    const char* label;
    std::string_view in;
    const char* want;
  };
  // The inputs are string_views, so the case with an embedded zero byte keeps its length of two.
  const Case cases[] = {
      {"plain", "abc", R"("abc")"},
      {"empty", "", R"("")"},
      {"quote and backslash", R"(a"b\c)", R"("a\"b\\c")"},
      {"named controls", "\n\t\r", R"("\n\t\r")"},
      {"other control", std::string_view("\x01\0", 2), R"("\x01\x00")"},
      {"delete", "\x7f", R"("\x7f")"},
      {"utf-8 kept", "caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x98\x80", "\"caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x98\x80\""},
      {"stray byte", "a\xff", R"("a\xff")"},
      {"truncated sequence", "\xc3", R"("\xc3")"},
      {"overlong slash", "\xc0\xaf", R"("\xc0\xaf")"},
      {"surrogate", "\xed\xa0\x80", R"("\xed\xa0\x80")"},
      {"past U+10FFFF", "\xf4\x90\x80\x80", R"("\xf4\x90\x80\x80")"},
  };
  // Each invalid case comes out fully as \xNN, because utf8SequenceLength rejects the whole
  // sequence and quote then escapes one byte at a time.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    EXPECT_EQ(quote(c.in), c.want);
  }
}

TEST(TrimSpace, RemovesOnlyTheEnds) {
  EXPECT_EQ(trimSpace("  12.50\t\n"), "12.50");
  EXPECT_EQ(trimSpace("a b"), "a b");
  EXPECT_EQ(trimSpace(" \r\n "), "");
  EXPECT_EQ(trimSpace(""), "");
}

TEST(Ascii, FoldsOnlyLatinLetters) {
  EXPECT_TRUE(equalIgnoringCase("Summer10", "sUMMER10"));
  EXPECT_FALSE(equalIgnoringCase("SUMMER", "SUMMER1"));
  // Bytes outside A–Z compare as they are, so UTF-8 letters never fold into each other.
  EXPECT_FALSE(equalIgnoringCase("\xC3\xA9", "\xC3\x89"));
  // Bytes outside a–z, spaces included, pass through upperAscii unchanged.
  EXPECT_EQ(upperAscii(" goods-\xC3\xA9 "), " GOODS-\xC3\xA9 ");
}

}  // namespace
}  // namespace ledgerfoil
