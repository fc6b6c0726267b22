// gMock matchers for Result/Status values that name the expected outcome.
//
//   EXPECT_THAT(f(), IsOk());
//   EXPECT_THAT(f(), HasError("no workspace selected"));
//   EXPECT_THAT(f(), HasKind(ErrorKind::kUnreachable));
//
// Thread safety: matchers are used on the test thread.
#pragma once

#include <gmock/gmock.h>

#include <string>

#include "base/result.h"

namespace ledgerfoil::testing {

MATCHER(IsOk, "is ok") {
  if (arg.ok()) return true;
  *result_listener << "error: " << arg.error().message();
  return false;
}

MATCHER_P(HasError, message, "fails with \"" + std::string(message) + "\"") {
  if (arg.ok()) {
    *result_listener << "is ok";
    return false;
  }
  *result_listener << "error: " << arg.error().message();
  return arg.error().message() == message;
}

MATCHER_P(HasErrorStartingWith, prefix, "fails with a message starting \"" + std::string(prefix) + "\"") {
  if (arg.ok()) {
    *result_listener << "is ok";
    return false;
  }
  *result_listener << "error: " << arg.error().message();
  return arg.error().message().rfind(prefix, 0) == 0;
}

MATCHER_P(HasKind, kind, "fails with the expected kind") {
  if (arg.ok()) {
    *result_listener << "is ok";
    return false;
  }
  *result_listener << "error: " << arg.error().message();
  return arg.error().is(kind);
}

}  // namespace ledgerfoil::testing
