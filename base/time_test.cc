/*
 * Tests the time formats and parsers: format tables, accepted and rejected RFC 3339 text, instants
 * outside TimePoint's range, the database form's extra leniency, round trips, text order of
 * database stamps, and the local log stamp under forced TZ values. Expected instants are built
 * from calendar fields with at(), so they do not rest on the parsers under test.
 */
#include "base/time.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

namespace ledgerfoil {
namespace {

using namespace std::chrono;

// Builds a UTC instant from calendar fields through chrono alone; fields left out are zero.
TimePoint at(int y, unsigned mo, unsigned d, int h = 0, int mi = 0, int s = 0, int64_t ns = 0) {
  return TimePoint{sys_days{year{y} / month{mo} / day{d}}} + hours{h} + minutes{mi} + seconds{s} +
         nanoseconds{ns};
}

// A whole-second reference instant; most cases are offsets from it.
const TimePoint kMay1 = at(2024, 5, 1, 9, 30, 15);

// One instant with its expected text from formatRfc3339Nano, formatRfc3339Seconds and
// formatDbTimestamp.
struct FormatCase {
  const char* label;
  TimePoint t;
  const char* nano;
  const char* seconds;
  const char* db;
};

// Covers fraction trimming (250 ms prints ".25"), cutting rather than rounding in the seconds
// form, the normalised fraction before 1970, both ends of TimePoint's range and the zero time.
TEST(TimeFormat, AllForms) {
  const FormatCase cases[] = {
      {"whole second", kMay1, "2024-05-01T09:30:15Z", "2024-05-01T09:30:15Z", "2024-05-01 09:30:15+00:00"},
      {"quarter second", kMay1 + 250ms, "2024-05-01T09:30:15.25Z", "2024-05-01T09:30:15Z",
       "2024-05-01 09:30:15.25+00:00"},
      {"one nanosecond", kMay1 + 1ns, "2024-05-01T09:30:15.000000001Z", "2024-05-01T09:30:15Z",
       "2024-05-01 09:30:15.000000001+00:00"},
      {"nine digits", kMay1 + 123456789ns, "2024-05-01T09:30:15.123456789Z", "2024-05-01T09:30:15Z",
       "2024-05-01 09:30:15.123456789+00:00"},
      {"seconds are cut, not rounded", kMay1 + 999ms, "2024-05-01T09:30:15.999Z", "2024-05-01T09:30:15Z",
       "2024-05-01 09:30:15.999+00:00"},
      {"epoch", TimePoint{}, "1970-01-01T00:00:00Z", "1970-01-01T00:00:00Z", "1970-01-01 00:00:00+00:00"},
      {"before the epoch", TimePoint{} - 500ms, "1969-12-31T23:59:59.5Z", "1969-12-31T23:59:59Z",
       "1969-12-31 23:59:59.5+00:00"},
      {"leap day", at(2024, 2, 29, 23, 59, 59), "2024-02-29T23:59:59Z", "2024-02-29T23:59:59Z",
       "2024-02-29 23:59:59+00:00"},
      {"latest instant", TimePoint::max(), "2262-04-11T23:47:16.854775807Z", "2262-04-11T23:47:16Z",
       "2262-04-11 23:47:16.854775807+00:00"},
      {"earliest instant", TimePoint::min() + 1ns, "1677-09-21T00:12:43.145224193Z", "1677-09-21T00:12:43Z",
       "1677-09-21 00:12:43.145224193+00:00"},
      {"zero time", kZeroTime, "0001-01-01T00:00:00Z", "0001-01-01T00:00:00Z", "0001-01-01 00:00:00+00:00"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    EXPECT_EQ(formatRfc3339Nano(c.t), c.nano);
    EXPECT_EQ(formatRfc3339Seconds(c.t), c.seconds);
    EXPECT_EQ(formatDbTimestamp(c.t), c.db);
  }
}

struct ParseCase {
  const char* label;
  const char* text;
  TimePoint want;
};

TEST(TimeParse, AcceptsRfc3339) {
  const ParseCase cases[] = {
      {"utc", "2024-05-01T09:30:15Z", kMay1},
      {"lower-case separator", "2024-05-01t09:30:15Z", kMay1},
      {"fraction", "2024-05-01T09:30:15.25Z", kMay1 + 250ms},
      {"one fraction digit", "2024-05-01T09:30:15.5Z", kMay1 + 500ms},
      {"nine fraction digits", "2024-05-01T09:30:15.123456789Z", kMay1 + 123456789ns},
      {"zero fraction", "2024-05-01T09:30:15.000Z", kMay1},
      {"positive offset", "2024-05-01T11:30:15+02:00", kMay1},
      {"negative offset with minutes", "2024-05-01T04:00:15-05:30", kMay1},
      {"offset moves the day back", "2024-05-01T01:00:00+02:00", at(2024, 4, 30, 23)},
      {"offset moves the year forward", "2023-12-31T23:30:00-01:00", at(2024, 1, 1, 0, 30)},
      {"minus zero offset", "2024-05-01T09:30:15-00:00", kMay1},
      {"leap day", "2024-02-29T00:00:00Z", at(2024, 2, 29)},
      {"leap day of 2000", "2000-02-29T00:00:00Z", at(2000, 2, 29)},
      {"before the epoch", "1969-12-31T23:59:59.5Z", TimePoint{} - 500ms},
      {"latest instant", "2262-04-11T23:47:16.854775807Z", TimePoint::max()},
      {"earliest instant", "1677-09-21T00:12:43.145224193Z", TimePoint::min() + 1ns},
      {"zero time", "0001-01-01T00:00:00Z", kZeroTime},
      {"zero time with offset", "0001-01-01T01:00:00+01:00", kZeroTime},
      {"zero time with zero fraction", "0001-01-01T00:00:00.000Z", kZeroTime},
  };
  // The formatted texts are compared first so a failure shows readable times; the instants must
  // then be equal too.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    auto r = parseRfc3339(c.text);
    ASSERT_TRUE(r.ok()) << r.error().message();
    EXPECT_EQ(formatRfc3339Nano(*r), formatRfc3339Nano(c.want));
    EXPECT_EQ(*r, c.want);
  }
}

// Each rejection must come from the syntax or calendar checks, so the message must start with
// `invalid time "`; rfind from position 0 tests only that prefix.
TEST(TimeParse, RejectsMalformedAndImpossibleTimes) {
  const char* bad[] = {
      "",
      "2024-05-01",
      "2024-05-01T09:30:15",           // no zone
      "2024-05-01 09:30:15Z",          // space is only for the database form
      "2024-05-01T09:30:15z",
      "2024-05-01T09:30Z",
      "2024-5-01T09:30:15Z",
      "24-05-01T09:30:15Z",
      "+2024-05-01T09:30:15Z",
      " 2024-05-01T09:30:15Z",
      "2024-05-01T09:30:15Z ",
      "2024-05-01T09:30:15Zjunk",
      "2024-05-01T09:30:15.Z",          // point without digits
      "2024-05-01T09:30:15.1234567890Z",  // ten digits
      "2024-05-01T09:30:15,5Z",
      "2024-05-01T09:30:15+2:00",
      "2024-05-01T09:30:15+0200",
      "2024-05-01T09:30:15+02",
      "2024-05-01T09:30:15+02:00:00",
      "2024-05-01T09:30:15+24:00",
      "2024-05-01T09:30:15+02:60",
      "2024-02-30T00:00:00Z",
      "2023-02-29T00:00:00Z",
      "1900-02-29T00:00:00Z",
      "2024-04-31T00:00:00Z",
      "2024-13-01T00:00:00Z",
      "2024-00-10T00:00:00Z",
      "2024-05-00T00:00:00Z",
      "2024-05-01T24:00:00Z",
      "2024-05-01T09:60:00Z",
      "2024-05-01T09:30:60Z",
      "2024-05-01T09:30:1aZ",
      "２024-05-01T09:30:15Z",
  };
  for (const char* text : bad) {
    SCOPED_TRACE(text);
    auto r = parseRfc3339(text);
    ASSERT_FALSE(r.ok()) << formatRfc3339Nano(*r);
    EXPECT_EQ(r.error().kind(), ErrorKind::kInvalidInput);
    EXPECT_EQ(r.error().message().rfind("invalid time \"", 0), 0u) << r.error().message();
  }
}

// Each text is well formed but names an instant that cannot be held, and must fail with "out of
// range" rather than wrap. Year 0000 passes chrono's calendar check, and
// 1677-09-21T00:12:43.145224192 is min() itself, kept for the zero time.
TEST(TimeParse, InstantsOutsideTheRangeAreErrorsNotOverflows) {
  const char* out[] = {
      "1600-01-01T00:00:00Z",
      "0001-01-01T00:00:00.000000001Z",  // next to the zero time, but not it
      "0001-01-01T00:00:01Z",
      "1677-09-21T00:12:43.145224192Z",  // the first unrepresentable: taken by the zero time
      "2262-04-11T23:47:16.854775808Z",
      "2262-04-11T23:47:17Z",
      "9999-12-31T23:59:59.999999999Z",
      "0000-01-01T00:00:00Z",
  };
  for (const char* text : out) {
    SCOPED_TRACE(text);
    auto r = parseRfc3339(text);
    ASSERT_FALSE(r.ok()) << formatRfc3339Nano(*r);
    EXPECT_EQ(r.error().kind(), ErrorKind::kInvalidInput);
    EXPECT_NE(r.error().message().find("out of range"), std::string::npos) << r.error().message();
  }
}

TEST(TimeZero, IsZeroTimeOnlyForTheZeroTime) {
  EXPECT_TRUE(isZeroTime(kZeroTime));
  EXPECT_FALSE(isZeroTime(TimePoint{}));
  EXPECT_FALSE(isZeroTime(TimePoint::min() + 1ns));
}

// The database parser accepts no zone, "Z", "T" and other offsets; a double space, a space before
// the offset, an offset without a colon and a bare point still fail.
TEST(TimeDb, ParsesTheTextsSqliteToolsWrite) {
  const ParseCase cases[] = {
      {"own form", "2024-05-01 09:30:15.25+00:00", kMay1 + 250ms},
      {"no zone is utc", "2024-05-01 09:30:15", kMay1},
      {"no zone with fraction", "2024-05-01 09:30:15.5", kMay1 + 500ms},
      {"z", "2024-05-01 09:30:15Z", kMay1},
      {"t separator", "2024-05-01T09:30:15.25+00:00", kMay1 + 250ms},
      {"other offset", "2024-05-01 11:30:15+02:00", kMay1},
      {"negative offset", "2024-05-01 08:30:15.5-01:00", kMay1 + 500ms},
      {"zero time", "0001-01-01 00:00:00+00:00", kZeroTime},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    auto r = parseDbTimestamp(c.text);
    ASSERT_TRUE(r.ok()) << r.error().message();
    EXPECT_EQ(*r, c.want);
  }
  for (const char* text : {"", "2024-05-01", "2024-05-01 09:30", "2024-05-01  09:30:15", "2024-05-01 09:30:15 +00:00",
                           "2024-05-01 09:30:15+0000", "2024-02-30 00:00:00", "2024-05-01 09:30:15.", "garbage"}) {
    SCOPED_TRACE(text);
    auto r = parseDbTimestamp(text);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().kind(), ErrorKind::kInvalidInput);
  }
}

// Strictly increasing instants at the edges: the zero time, the earliest and latest nanoseconds
// held, both sides of 1970, and fractions of one to nine digits. TextOrderIsTimeOrder relies on
// the order.
std::vector<TimePoint> sampleInstants() {
  return {kZeroTime,
          TimePoint::min() + 1ns,
          at(1969, 12, 31, 23, 59, 59),
          TimePoint{} - 1ns,
          TimePoint{},
          kMay1,
          kMay1 + 1ns,
          kMay1 + 100ms,
          kMay1 + 250ms,
          kMay1 + 500ms,
          kMay1 + 999999999ns,
          kMay1 + 1s,
          at(2024, 12, 31, 23, 59, 59, 999999999),
          TimePoint::max()};
}

// Each instant must survive the nanosecond RFC 3339 and database forms exactly; the seconds form
// must give back the instant floored to the second.
TEST(TimeRoundTrip, EveryFormParsesBackToTheSameInstant) {
  for (TimePoint t : sampleInstants()) {
    SCOPED_TRACE(formatRfc3339Nano(t));
    auto nano = parseRfc3339(formatRfc3339Nano(t));
    ASSERT_TRUE(nano.ok()) << nano.error().message();
    EXPECT_EQ(*nano, t);
    auto db = parseDbTimestamp(formatDbTimestamp(t));
    ASSERT_TRUE(db.ok()) << db.error().message();
    EXPECT_EQ(*db, t);
    // The whole second below the earliest instant is itself out of range.
    if (t < TimePoint::min() + 1s) continue;
    auto secs = parseRfc3339(formatRfc3339Seconds(t));
    ASSERT_TRUE(secs.ok()) << secs.error().message();
    // floor, not truncation toward zero: TimePoint{} - 1ns prints as 1969-12-31T23:59:59Z and
    // parses back to one whole second before 1970.
    EXPECT_EQ(*secs, floor<seconds>(t));
  }
}

// Queries such as `synced_at < ?` compare the text.
TEST(TimeDb, TextOrderIsTimeOrder) {
  // Holds because fractions carry no trailing zeros and "+" sorts below "." and every digit:
  // "15+00:00" comes before "15.25+00:00", and ".1" before ".25". The zero time's year 0001 sorts
  // before 1677.
  auto instants = sampleInstants();
  for (size_t i = 0; i + 1 < instants.size(); ++i) {
    ASSERT_LT(instants[i], instants[i + 1]);
    EXPECT_LT(formatDbTimestamp(instants[i]), formatDbTimestamp(instants[i + 1]))
        << formatDbTimestamp(instants[i]) << " vs " << formatDbTimestamp(instants[i + 1]);
  }
}

// TZ is process-wide, so SetUp saves it and TearDown restores it or unsets it; otherwise later
// tests would run in the last zone set here.
class LocalStampTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (const char* tz = std::getenv("TZ")) saved_ = tz;
  }
  void TearDown() override {
    if (saved_)
      setenv("TZ", saved_->c_str(), 1);
    else
      unsetenv("TZ");
    // tzset rereads TZ; localtime_r is not required to notice a changed TZ without it.
    tzset();
  }
  static void useZone(const char* tz) {
    setenv("TZ", tz, 1);
    tzset();
  }

 private:
  std::optional<std::string> saved_;
};

TEST_F(LocalStampTest, UsesTheLocalZoneToTheSecond) {
  useZone("UTC0");
  // The 900 ms are dropped, not rounded up to :16.
  EXPECT_EQ(formatLocalLogStamp(kMay1 + 900ms), "2024/05/01 09:30:15");
  useZone("XYZ-02");  // two hours east of UTC
  EXPECT_EQ(formatLocalLogStamp(kMay1 + 900ms), "2024/05/01 11:30:15");
  // POSIX TZ offsets count west as positive, so "+10" is ten hours behind UTC: 09:30:15 on May 1
  // becomes 23:30:15 on April 30.
  useZone("XYZ+10");
  EXPECT_EQ(formatLocalLogStamp(kMay1), "2024/04/30 23:30:15");
}

}  // namespace
}  // namespace ledgerfoil
