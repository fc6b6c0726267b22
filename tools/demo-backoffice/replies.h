// The back office's answers in short: success with data, or a failure with its status and sentence.
//
// Thread safety: pure functions.
#pragma once

#include <string>
#include <utility>

#include "base/result.h"
#include "tools/demo-backoffice/backoffice.h"

namespace ledgerfoil::demo {

inline Reply ok(Json data = nullptr, std::string message = "") {
  Reply r;
  r.data = std::move(data);
  r.message = std::move(message);
  return r;
}
inline Reply fail(int status, std::string message) {
  Reply r;
  r.status = status;
  r.message = std::move(message);
  return r;
}
inline Reply failure(const Error& e, int status = 422) { return fail(status, e.message()); }
inline Reply serverFault(const Error& e) { return fail(500, e.message()); }

}  // namespace ledgerfoil::demo
