/*
 * Table tests for the scan-code helpers, with one loop per function and each failure tagged with
 * its case label. They fix which inputs are widened, trimmed or left alone, that ValidEan13 trims
 * nothing, and that CanonicalPlu drops only leading zeros.
 */
#include "orm/domain/inventory/scan_code.h"

#include <gtest/gtest.h>

#include <string>

namespace ledgerfoil::orm::inventory {
namespace {

// Widening needs exactly twelve digits after trimming. The no-break-space case shows that
// multi-byte white space is trimmed like a blank.
TEST(NormaliseScanCode, TrimsAndWidensUpcA) {
  struct Case {
    const char* label;
    std::string code;
    std::string want;
  };
  const Case cases[] = {
      {"UPC-A with a space each side", " 012345678905 ", "0012345678905"},
      {"UPC-A with tabs and a newline", "\t012345678905\r\n", "0012345678905"},
      {"UPC-A after a no-break space", "\xC2\xA0" "012345678905", "0012345678905"},
      {"short code stays", "12345", "12345"},
      {"12 characters with a letter is only trimmed", " 01234567890A ", "01234567890A"},
      {"12 characters with an inner space is kept", "01234 678905", "01234 678905"},
      {"EAN-13 unchanged", "4006381333931", "4006381333931"},
      {"11 digits unchanged", "01234567890", "01234567890"},
      {"blank becomes empty", "   ", ""},
      {"signed digits are not UPC-A", "+12345678905", "+12345678905"},
  };
  for (const Case& c : cases) EXPECT_EQ(NormaliseScanCode(c.code), c.want) << c.label;
}

// The check-digit-0 case covers the final modulo, which turns a remainder of 0 into the digit 0
// instead of 10.
TEST(ValidEan13, ChecksLengthDigitsAndCheckDigit) {
  struct Case {
    const char* label;
    std::string code;
    bool want;
  };
  const Case cases[] = {
      {"valid", "4006381333931", true},
      {"valid with check digit 0", "0123456789050", true},
      {"last digit changed", "4006381333932", false},
      {"holds a space", "400638 333931", false},
      {"12 digits", "400638133393", false},
      {"14 digits", "40063813339310", false},
      {"letter in place of the check digit", "400638133393A", false},
      {"surrounding space is not trimmed", " 4006381333931", false},
      {"empty", "", false},
  };
  for (const Case& c : cases) EXPECT_EQ(ValidEan13(c.code), c.want) << c.label;
}

// Non-digits survive, so CanonicalPlu does no digit check; an all-zero code becomes the empty
// string.
TEST(CanonicalPlu, TrimsAndDropsLeadingZeros) {
  struct Case {
    const char* label;
    std::string code;
    std::string want;
  };
  const Case cases[] = {
      {"leading zeros", "00123", "123"},
      {"all zeros", "000", ""},
      {"inner zeros kept", "1020", "1020"},
      {"trimmed first", " 0042 ", "42"},
      {"non-digits kept", "0A1", "A1"},
      {"empty", "", ""},
  };
  for (const Case& c : cases) EXPECT_EQ(CanonicalPlu(c.code), c.want) << c.label;
}

}  // namespace
}  // namespace ledgerfoil::orm::inventory
