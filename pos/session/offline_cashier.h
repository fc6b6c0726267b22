// The entry of an offline cashier as the front-end lists it: never the PIN hash.
//
// Thread safety: value types and pure functions.
#pragma once

#include <string>

#include "base/json.h"
#include "base/time.h"
#include "pos/store/cashiers.h"

namespace ledgerfoil::session {

struct OfflineCashier {
  std::string Id;
  std::string Name;  // display name
  std::string Email;
  std::string Role;
  std::string ExpiresAt;    // UTC, whole seconds; empty without an expiry
  bool Expired = false;
  std::string LockedUntil;  // only while the lock is in force at `now`

  Json toJson() const;
};

OfflineCashier offlineCashier(const store::Cashier& c, TimePoint now);

}  // namespace ledgerfoil::session
