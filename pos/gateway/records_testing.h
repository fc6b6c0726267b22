// Helpers shared by the record tests: JSON fixtures written inline and record round trips.
//
// Thread safety: test-thread only.
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "base/json.h"
#include "base/result.h"

namespace ledgerfoil::gateway::records_testing {

// Parses fixture text, failing the test (not crashing) when the fixture itself is broken.
inline Json parse(const std::string& text) {
  auto j = parseJson(text);
  EXPECT_TRUE(j.ok()) << text;
  return j.ok() ? *j : Json();
}

// Reads a record and writes it back.
template <class T>
Result<Json> roundTrip(const Json& j) {
  LF_ASSIGN_OR_RETURN(T v, T::fromJson(j));
  return v.toJson();
}

}  // namespace ledgerfoil::gateway::records_testing
