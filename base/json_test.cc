/*
 * Checks the JSON helpers end to end. parseJson keeps each number exact, and stores any number
 * whose digits a double would not reproduce as a string of the received text. dumpJson writes a
 * form that reads back equal. Parse errors give a byte offset without quoting the input. It also
 * covers decimal conversion, the raw scanners that return member and element text byte for byte,
 * writeRawObject, and the typed getters whose errors name the field. Several tests cross-check two
 * paths, such as raw scanning against full parsing or a dump against its re-parse.
 */
#include "base/json.h"

#include <gtest/gtest.h>

#include <string>

namespace ledgerfoil {
namespace {

// Parses through Decimal::parse and records the failing text as a test failure. On failure it
// returns a default Decimal, so the caller's comparison fails instead of the test dereferencing an
// error.
Decimal dec(std::string_view text) {
  auto d = Decimal::parse(text);
  EXPECT_TRUE(d.ok()) << text;
  return d.ok() ? *d : Decimal();
}

// ---- parseJson: exact numbers ----

TEST(ParseJson, NumbersStayExact) {
  enum Kind { kInt, kUnsigned, kDouble, kText };  // nlohmann reads non-negative integers as unsigned
  struct Case {
    const char* raw;
    Kind kind;
    const char* dump;  // how the stored value is written back
  };
  // The edges are the int64 and uint64 limits: 9223372036854775807 and 18446744073709551615 read
  // as unsigned, and -9223372036854775808 reads as signed. Float dumps drop trailing zeros ("2.50"
  // gives 2.5) and keep a ".0" on whole values ("1E2" gives 100.0). Text rows hold more digits
  // than a double carries, or a value outside its range such as 1e-400.
  const Case cases[] = {
      {"0", kUnsigned, "0"},
      {"-42", kInt, "-42"},
      {"9223372036854775807", kUnsigned, "9223372036854775807"},
      {"-9223372036854775808", kInt, "-9223372036854775808"},
      {"18446744073709551615", kUnsigned, "18446744073709551615"},
      {"0.1", kDouble, "0.1"},
      {"2.50", kDouble, "2.5"},
      {"-12.75", kDouble, "-12.75"},
      {"1.5e-3", kDouble, "0.0015"},
      {"1E2", kDouble, "100.0"},
      {"0.30000000000000004", kDouble, "0.30000000000000004"},
      {"-0.0", kDouble, "-0.0"},
      // More digits than a double keeps: kept as the text received.
      {"12345678901234567890.123456789", kText, "\"12345678901234567890.123456789\""},
      {"0.1000000000000000055511151231257827", kText, "\"0.1000000000000000055511151231257827\""},
      {"1.00000000000000001", kText, "\"1.00000000000000001\""},
      {"1e-400", kText, "\"1e-400\""},
      // Integers past 64 bits follow the same rule.
      {"18446744073709551616", kText, "\"18446744073709551616\""},  // 2^64: exact, yet dumped as ...552e+19
      {"18447744073709551616", kText, "\"18447744073709551616\""},  // 2^64 + 10^15, likewise
      {"1.844774407370955e+19", kText, "\"1.844774407370955e+19\""},  // that double, read exactly
      {"1e22", kDouble, "1e+22"},
      {"18446744073709552000", kText, "\"18446744073709552000\""},  // rounds to 2^64
      {"123456789012345678901234567890", kText, "\"123456789012345678901234567890\""},
  };
  // Four checks run for each case, in order: the stored type, the dump text, that the dump parses
  // back to an equal value, and that decimalFromJson gives the same Decimal as parsing the raw
  // text. The last check shows that numbers stored as text lose nothing.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.raw);
    auto j = parseJson(c.raw);
    ASSERT_TRUE(j.ok()) << j.error().message();
    switch (c.kind) {
      case kInt: EXPECT_TRUE(j->is_number_integer() && !j->is_number_unsigned()) << j->type_name(); break;
      case kUnsigned: EXPECT_TRUE(j->is_number_unsigned()) << j->type_name(); break;
      case kDouble: EXPECT_TRUE(j->is_number_float()) << j->type_name(); break;
      case kText: EXPECT_TRUE(j->is_string()) << j->type_name(); break;
    }
    EXPECT_EQ(dumpJson(*j), c.dump);
    auto again = parseJson(dumpJson(*j));  // a dump must read back as the same value
    ASSERT_TRUE(again.ok());
    EXPECT_EQ(*again, *j);
    auto d = decimalFromJson(*j);
    ASSERT_TRUE(d.ok()) << d.error().message();
    // For double rows this compares values, not text: "2.50" and the stored 2.5 give equal
    // decimals.
    EXPECT_EQ(*d, dec(c.raw));
  }
}

// The dump must match the input byte for byte. So object keys come back in input order (zeta
// before alpha, not sorted), and the escaped quote is written back escaped.
TEST(ParseJson, KeepsStructureAndKeyOrder) {
  const char* text = R"({"zeta":1,"alpha":[true,false,null,{"m":"x\"y","a":[]}],"mid":{}})";
  auto j = parseJson(text);
  ASSERT_TRUE(j.ok()) << j.error().message();
  EXPECT_EQ(dumpJson(*j), text);
  auto nested = parseJson(R"({"a":{"b":[1.25,{"c":12345678901234567890.5}]}})");
  ASSERT_TRUE(nested.ok());
  EXPECT_EQ((*nested)["a"]["b"][0].get<double>(), 1.25);
  // The same rule holds inside a nested object: 1.25 stays a double while the long number becomes
  // the string of its digits.
  EXPECT_EQ((*nested)["a"]["b"][1]["c"], "12345678901234567890.5");
}

// A repeated key keeps the slot of its first appearance and the value of its last. Here "a" stays
// first with value 3. In "b", "x" ends as "again", so the earlier array with its own repeated key
// is dropped whole. The nine-member "c" must keep its order too.
TEST(ParseJson, RepeatedKeyKeepsItsFirstPlaceAndTheLastValue) {
  // Objects nested in objects and lists, each with a repeated key, around wider objects.
  auto j = parseJson(R"({"a":1,"b":{"x":[{"k":1,"j":2,"k":{"deep":true}}],"y":2,"x":"again"},"a":3,)"
                     R"("c":{"m1":1,"m2":2,"m3":3,"m4":4,"m5":5,"m6":6,"m7":7,"m8":8,"m9":9}})");
  ASSERT_TRUE(j.ok()) << j.error().message();
  EXPECT_EQ(dumpJson(*j), R"({"a":3,"b":{"x":"again","y":2},)"
                          R"("c":{"m1":1,"m2":2,"m3":3,"m4":4,"m5":5,"m6":6,"m7":7,"m8":8,"m9":9}})");
  auto inner = parseJson(R"([{"k":1,"j":2,"k":{"deep":true}},{}])");
  ASSERT_TRUE(inner.ok());
  // Inside the list, "k" keeps its place before "j" while taking the object it was given second.
  EXPECT_EQ(dumpJson(*inner), R"([{"k":{"deep":true},"j":2},{}])");
}

// Offsets are zero-based positions of the first byte that cannot be accepted, and white space is
// skipped first. In "text after the value", {"a":1} fills bytes 0 to 6 and the space is byte 7, so
// 8 points at the first trailing letter. In the truncated first case, 46 is the input's full
// length. In the "echo" case, 5 is the first byte of the value.
TEST(ParseJson, ErrorsGiveKindAndOffsetButNeverTheInput) {
  struct Case {
    const char* label;
    std::string text;
    const char* secret;  // a fragment of the input that must not appear in the message
    size_t offset;
  };
  const Case cases[] = {
      {"truncated sign-in answer", R"({"access_token":"eyJhbGciOiJFZERTQSJ9.c2VjcmV0)", "eyJhbGci", 46},
      {"bad literal", R"({"token":"s3cr3t","x":trux})", "s3cr3t", 25},
      {"bad literal echo", R"({"x":secretword})", "secret", 5},
      {"trailing comma", R"({"pin":"987654",})", "987654", 16},
      {"text after the value", R"({"a":1} hunter2)", "hunter2", 8},
      {"unquoted key", R"({password:1})", "password", 1},
      {"bad escape", R"(["abc\qdef"])", "abc", 6},
      {"raw control character", std::string("[\"key\tvalue\"]"), "key", 5},
      {"invalid UTF-8", "[\"pass\xff word\"]", "pass", 6},
      {"number out of range", R"({"amount":1e400})", "1e400", 14},
      {"NUL after the value", std::string("{\"a\":1}\0hunter2", 15), "hunter2", 7},
      {"empty", "", "", 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    auto j = parseJson(c.text);
    ASSERT_FALSE(j.ok());
    const std::string& msg = j.error().message();
    EXPECT_EQ(j.error().kind(), ErrorKind::kInvalidInput);
    // rfind from position 0 can only match at the start, so this checks that the message begins
    // with the prefix.
    EXPECT_EQ(msg.rfind("invalid JSON at byte " + std::to_string(c.offset) + ": ", 0), 0u) << msg;
    // An empty fragment would be found in any message, so this check is skipped for the
    // empty-input case.
    if (*c.secret) {
      EXPECT_EQ(msg.find(c.secret), std::string::npos) << msg;
    }
    // The message must also lack a "last read" part, which is the form in which the underlying
    // parser's own messages quote the input.
    EXPECT_EQ(msg.find("last read"), std::string::npos) << msg;
  }
}

// The name holds a UTF-8 lead byte with no continuation byte. dumpJson writes the replacement
// character U+FFFD (bytes EF BF BD) in its place and leaves the valid two-byte é untouched, so the
// output parses.
TEST(DumpJson, InvalidUtf8IsReplacedNotThrown) {
  Json j = {{"name", std::string("caf\xc3")}, {"ok", std::string("caf\xc3\xa9")}};
  std::string out = dumpJson(j);
  EXPECT_EQ(out, "{\"name\":\"caf\xef\xbf\xbd\",\"ok\":\"caf\xc3\xa9\"}");
  EXPECT_TRUE(parseJson(out).ok());
}

// ---- decimals and quantities ----

TEST(DecimalFromJson, ReadsNumbersAndDecimalText) {
  // Doubles are read by their shortest text, so 0.1 gives exactly 0.1 rather than the binary
  // value. Text is trimmed of white space and may use an exponent. toString drops trailing zeros.
  struct Case {
    const char* label;
    Json in;
    const char* want;
  };
  const Case cases[] = {
      {"integer", Json(5), "5"},
      {"negative integer", Json(-7), "-7"},
      {"unsigned past int64", Json(uint64_t{18446744073709551615u}), "18446744073709551615"},
      {"double by its shortest text", Json(0.1), "0.1"},
      {"double", Json(2.5), "2.5"},
      {"text", Json("12.50"), "12.5"},
      {"text with white space", Json(" \t-0.0001\n"), "-0.0001"},
      {"exponent text", Json("1.5e-3"), "0.0015"},
      {"long text", Json("12345678901234567890.123456789"), "12345678901234567890.123456789"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    auto d = decimalFromJson(c.in);
    ASSERT_TRUE(d.ok()) << d.error().message();
    EXPECT_EQ(d->toString(), c.want);
  }
  // Each of these must fail with kInvalidInput. They are non-numbers, text that is not a number
  // (including the empty string and a comma as the decimal point), and containers, even a
  // one-element array.
  for (const Json& bad : {Json(nullptr), Json(true), Json("abc"), Json(""), Json("1,5"), Json::object(),
                          Json::array({1})}) {
    SCOPED_TRACE(dumpJson(bad));
    auto d = decimalFromJson(bad);
    ASSERT_FALSE(d.ok());
    EXPECT_EQ(d.error().kind(), ErrorKind::kInvalidInput);
  }
  // The message names the JSON type that was found.
  EXPECT_EQ(decimalFromJson(Json(nullptr)).error().message(), "expected a decimal number, got null");
}

// The decimal is written as a JSON string of its toString text, so trailing zeros go ("12.50"
// gives "12.5") and a whole value stays whole.
TEST(DecimalToJson, IsAStringOfTheText) {
  EXPECT_EQ(dumpJson(decimalToJson(dec("12.50"))), "\"12.5\"");
  EXPECT_EQ(dumpJson(decimalToJson(dec("-0.0001"))), "\"-0.0001\"");
  EXPECT_EQ(dumpJson(decimalToJson(dec("100"))), "\"100\"");
}

// quantityNumber must give a JSON number whose dump is the decimal's own text, in plain notation
// even for 0.0000001. That number must read back through decimalFromJson as an equal decimal.
// 9223372036854775807 is the int64 maximum.
TEST(QuantityNumber, DumpsAsTheDecimalText) {
  for (const char* text : {"0", "3", "-2", "2.5", "0.0001", "-1.25", "12345.6789", "0.3", "999999999.9999",
                           "9223372036854775807", "3.000", "0.00005", "-0.00001", "0.0000001"}) {
    SCOPED_TRACE(text);
    Decimal d = dec(text);
    Json j = quantityNumber(d);
    ASSERT_TRUE(j.is_number());
    EXPECT_EQ(dumpJson(j), d.toString());
    auto back = decimalFromJson(j);
    ASSERT_TRUE(back.ok());
    EXPECT_EQ(*back, d);
  }
  // A fraction made only of zeros becomes an integer, so "3.000" dumps as 3.
  EXPECT_TRUE(quantityNumber(dec("3.000")).is_number_integer());
}

// Only number tokens are rewritten. Doubles below one come out in plain notation (-2.5e-7 as
// -0.00000025), while 1e21 keeps its exponent form. String contents that look like exponents are
// left as they are, escaped quote included.
TEST(DumpJson, NumbersAreInPlainNotationAndStringsUntouched) {
  const Json j = {{"q", 0.00005}, {"big", 1e21}, {"neg", -2.5e-7}, {"text", "1e-05 stays"}, {"esc", "a\"1e5"},
                  {"list", Json::array({5e-05, 1.5, 2})}};
  EXPECT_EQ(dumpJson(j), R"({"q":0.00005,"big":1e+21,"neg":-0.00000025,"text":"1e-05 stays",)"
                         R"("esc":"a\"1e5","list":[0.00005,1.5,2]})");
  EXPECT_EQ(dumpJson(Json(1e-05)), "0.00001");
  EXPECT_EQ(dumpJson(Json(0.25)), "0.25");
}

// ---- raw values ----

TEST(RawMembers, KeepsEachValueByteForByte) {
  // The input puts white space around tokens and around the whole object. It uses escapes in both
  // a value and a key, and has an exponent, a trailing fractional zero and non-ASCII bytes.
  const std::string text =
      " {\n  \"a\" : \"x\\\"y\\u00e9\" ,\"obj\":{\"c\":[1, 2 ,{\"d\":null}], \"e\" : {}},\"n\": -0.10e+2 ,"
      "\"t\":true,\"f\":false,\"z\":null,\"k\\u00e9y\\n\":1.50,\"arr\":[ ],\"s\":\"caf\xc3\xa9\"}\t";
  auto members = rawMembers(text);
  ASSERT_TRUE(members.ok()) << members.error().message();
  const std::pair<const char*, const char*> want[] = {
      {"a", R"("x\"y\u00e9")"},
      {"obj", R"({"c":[1, 2 ,{"d":null}], "e" : {}})"},
      {"n", "-0.10e+2"},
      {"t", "true"},
      {"f", "false"},
      {"z", "null"},
      {"k\xc3\xa9y\n", "1.50"},
      {"arr", "[ ]"},
      {"s", "\"caf\xc3\xa9\""},
  };
  ASSERT_EQ(members->size(), std::size(want));
  for (size_t i = 0; i < members->size(); ++i) {
    SCOPED_TRACE(want[i].first);
    EXPECT_EQ((*members)[i].first, want[i].first);
    EXPECT_EQ((*members)[i].second.text(), want[i].second);
  }
  // Index 5 is "z", holding the literal null; index 2 is the number "n".
  EXPECT_TRUE((*members)[5].second.isNull());
  EXPECT_FALSE((*members)[2].second.isNull());

  // The scanner and the parser agree on every value.
  auto whole = parseJson(text);
  ASSERT_TRUE(whole.ok()) << whole.error().message();
  // Each raw value converted through toJson must equal the member the full parser produced. This
  // shows the byte-for-byte scan and the parser agree on what every value means.
  for (const auto& [key, raw] : *members) {
    SCOPED_TRACE(key);
    auto value = raw.toJson();
    ASSERT_TRUE(value.ok()) << value.error().message();
    EXPECT_EQ(*value, (*whole)[key]);
  }
}

TEST(RawMembers, RejectsAnythingButOneWellFormedObject) {
  struct Case {
    const char* label;
    std::string text;
  };
  const Case cases[] = {
      {"empty", ""},
      {"unclosed", "{"},
      {"unclosed after member", R"({"a":1)"},
      {"key without value", R"({"a"})"},
      {"missing value", R"({"a":})"},
      {"trailing comma", R"({"a":1,})"},
      {"two objects", R"({"a":1}{"b":2})"},
      {"text after", R"({"a":1} x)"},
      {"unquoted key", "{a:1}"},
      {"single quotes", "{'a':1}"},
      {"leading zero", R"({"a":01})"},
      {"point without digits", R"({"a":1.})"},
      {"leading point", R"({"a":.5})"},
      {"plus sign", R"({"a":+1})"},
      {"bare minus", R"({"a":-})"},
      {"exponent without digits", R"({"a":1e})"},
      {"bad escape", R"({"a":"\x"})"},
      {"short unicode escape", R"({"a":"\u12"})"},
      {"lone high surrogate", R"({"a":"\ud800"})"},
      {"lone low surrogate", R"({"a":"\udc00"})"},
      {"raw control character", "{\"a\":\"x\ty\"}"},
      {"invalid UTF-8", "{\"a\":\"\xff\"}"},
      {"unterminated string", R"({"a":"abc)"},
      {"bad literal", R"({"a":tru})"},
      {"unclosed nested array", R"({"a":[1,{"b":2}})"},
      {"mismatched closer", R"({"a":[1}})"},
      {"trailing comma in array", R"({"a":[1,]})"},
      {"nested key without colon", R"({"a":{"b" 1}})"},
  };
  // Each bad input must fail with kInvalidInput and the same message prefix parseJson uses. The
  // last check confirms the case is invalid JSON, not just something the scanner cannot handle.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    auto m = rawMembers(c.text);
    ASSERT_FALSE(m.ok());
    EXPECT_EQ(m.error().kind(), ErrorKind::kInvalidInput);
    EXPECT_EQ(m.error().message().rfind("invalid JSON at byte ", 0), 0u) << m.error().message();
    // Every case is also rejected by the real parser.
    EXPECT_FALSE(parseJson(c.text).ok());
  }
}

TEST(RawMembers, RejectsValuesThatAreNotObjects) {
  // Only an object is accepted at the top level; a quoted "{}" is a string.
  for (const char* text : {"[]", "\"{}\"", "null", "1"}) {
    SCOPED_TRACE(text);
    EXPECT_FALSE(rawMembers(text).ok());
  }
}

// Items keep their bytes the way members do, with the white space between items dropped. The
// rejected list covers empty input, an object at the top, an unclosed list, a trailing comma, a
// missing comma, trailing text and a leading comma.
TEST(RawElements, KeepsEachItemByteForByteAndRejectsTheRest) {
  auto items = rawElements(" [ {\"b\" : 1.50, \"a\":[ ]} ,\"x\",null,\n-0.10e+2 ] ");
  ASSERT_TRUE(items.ok()) << items.error().message();
  ASSERT_EQ(items->size(), 4u);
  EXPECT_EQ((*items)[0].text(), "{\"b\" : 1.50, \"a\":[ ]}");
  EXPECT_EQ((*items)[1].text(), "\"x\"");
  EXPECT_TRUE((*items)[2].isNull());
  EXPECT_EQ((*items)[3].text(), "-0.10e+2");
  // An empty array gives an empty list rather than an error.
  auto empty = rawElements("[ ]");
  ASSERT_TRUE(empty.ok());
  EXPECT_TRUE(empty->empty());
  for (const char* text : {"", "{}", "[", "[1,]", "[1 2]", "[1] x", "[,1]"}) {
    SCOPED_TRACE(text);
    EXPECT_FALSE(rawElements(text).ok());
  }
}

// The input nests 100000 levels of arrays, where a scanner that recursed once per level could run
// out of stack. The value spans all 200000 brackets, and the same depth left unclosed must be
// rejected.
TEST(RawMembers, HandlesDeepNestingWithoutRecursion) {
  std::string deep = R"({"a":)" + std::string(100000, '[') + std::string(100000, ']') + "}";
  auto m = rawMembers(deep);
  ASSERT_TRUE(m.ok()) << m.error().message();
  EXPECT_EQ((*m)[0].second.text().size(), 200000u);
  EXPECT_FALSE(rawMembers(R"({"a":)" + std::string(100000, '[') + "}").ok());
}

TEST(RawJson, FromTextChecksOneValue) {
  // fromText drops the surrounding white space and requires exactly one complete value.
  auto v = RawJson::fromText("  [1, 2.50] \n");
  ASSERT_TRUE(v.ok());
  EXPECT_EQ(v->text(), "[1, 2.50]");
  for (const char* bad : {"", "1 2", "[1,", "nul"}) {
    SCOPED_TRACE(bad);
    EXPECT_FALSE(RawJson::fromText(bad).ok());
  }
  // A default RawJson is both empty and null, while the literal text null is null but not empty.
  // This split is what lets writeRawObject tell an absent value from an explicit null.
  EXPECT_TRUE(RawJson().isNull());
  EXPECT_TRUE(RawJson().empty());
  EXPECT_TRUE(RawJson("null").isNull());
  EXPECT_FALSE(RawJson("null").empty());
}

// Members with an empty RawJson are left out and explicit nulls are written. Keys are escaped, and
// values are copied with their own spacing.
TEST(WriteRawObject, WritesValuesByteForByteAndSkipsAbsentOnes) {
  RawMembers members = {{"amount", RawJson("2.50")},
                        {"absent", RawJson()},
                        {"quo\"te", RawJson(R"({"x" : [1 ,2]})")},
                        {"none", RawJson("null")}};
  std::string out = writeRawObject(members);
  EXPECT_EQ(out, R"({"amount":2.50,"quo\"te":{"x" : [1 ,2]},"none":null})");
  auto back = rawMembers(out);
  ASSERT_TRUE(back.ok());
  ASSERT_EQ(back->size(), 3u);
  // With "absent" dropped, the quoted key moves to index 1, and its value reads back identical to
  // what was written.
  EXPECT_EQ((*back)[1].first, "quo\"te");
  EXPECT_EQ((*back)[1].second, members[2].second);
  EXPECT_EQ(writeRawObject({}), "{}");
}

// ---- typed getters ----

class GettersTest : public ::testing::Test {
 protected:
  // Parsed once per test. The fixture covers each getter's types, including 2^64 − 1 (past the
  // int64 range), 2.0 as a whole float, a time with a UTC offset and a UUID with upper-case hex.
  Json obj = *parseJson(R"({
    "s": "text", "n": 5, "big": 18446744073709551615, "whole": 2.0, "half": 2.5,
    "b": true, "z": null, "d": "12.50", "dn": 0.25, "t": "2024-05-01T09:30:15.5+02:00",
    "badt": "yesterday", "u": "123E4567-e89b-12d3-a456-426614174000", "badu": "123",
    "o": {"k": 1}, "a": [1]})");

  static void expectError(const Status& s, const std::string& want) {
    ASSERT_FALSE(s.ok());
    EXPECT_EQ(s.error().message(), want);
    EXPECT_EQ(s.error().kind(), ErrorKind::kInvalidInput);
  }
  // Turns any getter's Result into a Status so that expectError can check every getter alike.
  template <class T>
  static Status status(const Result<T>& r) {
    if (r.ok()) return okStatus();
    return r.error();
  }
};

// getInt accepts a float with a whole value (2.0 gives 2), and getTime converts the offset to UTC,
// printed with Z. getUuid prints lower case. The object, array and member getters give pointers
// into obj.
TEST_F(GettersTest, ReadTheRightTypes) {
  EXPECT_EQ(*getString(obj, "s"), "text");
  EXPECT_EQ(*getInt(obj, "n"), 5);
  EXPECT_EQ(*getInt(obj, "whole"), 2);
  EXPECT_EQ(*getBool(obj, "b"), true);
  EXPECT_EQ(*getDecimal(obj, "d"), dec("12.5"));
  EXPECT_EQ(*getDecimal(obj, "dn"), dec("0.25"));
  EXPECT_EQ(formatRfc3339Nano(*getTime(obj, "t")), "2024-05-01T07:30:15.5Z");
  EXPECT_EQ(getUuid(obj, "u")->toString(), "123e4567-e89b-12d3-a456-426614174000");
  EXPECT_EQ((*getObject(obj, "o"))->at("k"), 1);
  EXPECT_EQ((*getArray(obj, "a"))->size(), 1u);
  EXPECT_EQ(**getMember(obj, "n"), 5);
}

// A null member and a missing key both give nullopt; a present value is returned as the required
// getter would return it.
TEST_F(GettersTest, OptionalFormsTreatMissingAndNullAlike) {
  for (const char* key : {"z", "absent"}) {
    SCOPED_TRACE(key);
    EXPECT_EQ(*getOptionalString(obj, key), std::nullopt);
    EXPECT_EQ(*getOptionalInt(obj, key), std::nullopt);
    EXPECT_EQ(*getOptionalDecimal(obj, key), std::nullopt);
    EXPECT_EQ(*getOptionalTime(obj, key), std::nullopt);
  }
  EXPECT_EQ(*getOptionalString(obj, "s"), "text");
  EXPECT_EQ(*getOptionalInt(obj, "n"), 5);
  EXPECT_EQ(*getOptionalDecimal(obj, "d"), dec("12.5"));
  EXPECT_TRUE(getOptionalTime(obj, "t")->has_value());
}

// Messages start with the field name in quotes, and null counts as missing for required getters. A
// value of the wrong JSON type names the type found, while a value of the right type that still
// fails names the problem. An array in place of the object gives a message with no field.
TEST_F(GettersTest, ErrorsNameTheField) {
  expectError(status(getString(obj, "absent")), R"(field "absent": missing)");
  expectError(status(getString(obj, "z")), R"(field "z": missing)");
  expectError(status(getString(obj, "n")), R"(field "n": expected a string, got a number)");
  expectError(status(getOptionalString(obj, "b")), R"(field "b": expected a string, got a boolean)");
  expectError(status(getInt(obj, "half")), R"(field "half": expected a whole number)");
  expectError(status(getInt(obj, "big")), R"(field "big": number out of range)");
  expectError(status(getInt(obj, "s")), R"(field "s": expected a whole number, got a string)");
  expectError(status(getBool(obj, "n")), R"(field "n": expected true or false, got a number)");
  expectError(status(getDecimal(obj, "b")), R"(field "b": expected a decimal number, got a boolean)");
  expectError(status(getDecimal(obj, "s")), R"(field "s": invalid decimal number: "text")");
  expectError(status(getTime(obj, "badt")), R"(field "badt": invalid time "yesterday")");
  expectError(status(getTime(obj, "n")), R"(field "n": expected a time, got a number)");
  expectError(status(getUuid(obj, "badu")), R"(field "badu": invalid UUID "123")");
  expectError(status(getObject(obj, "a")), R"(field "a": expected an object, got an array)");
  expectError(status(getArray(obj, "o")), R"(field "o": expected an array, got an object)");
  expectError(status(getString(Json::array(), "s")), "expected an object, got an array");
}

}  // namespace
}  // namespace ledgerfoil
