// Offline cashiers: the people the back office lets sign in to this till with a PIN while it is
// offline. The set arrives whole and replaces the stored one; failed PINs and locks are counted on
// the till only. The operations are members of `Store` (store.h, "cashiers" section).
//
// Thread safety: value types.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "base/time.h"

namespace ledgerfoil::store {

// The role of a register manager; any other role is an ordinary cashier.
inline constexpr std::string_view kManagerRole = "manager";
// The values key holding the issue time of the stored set.
inline constexpr std::string_view kCashiersIssuedAtKey = "cashiers_issued_at";
inline constexpr std::string_view kOlderCashiers = "this config file is older than the one already on this till";

// One row of `cashiers`.
struct Cashier {
  std::string Id;  // the person's back-office user id
  std::string FirstName;
  std::string LastName;
  std::string Email;
  std::string Role;
  std::string PinHash;
  std::optional<TimePoint> ExpiresAt;
  int64_t FailedAttempts = 0;          // till only
  std::optional<TimePoint> LockedUntil;  // till only
  TimePoint IssuedAt = kZeroTime;      // till only: the issue time of the set that brought the row

  bool operator==(const Cashier&) const = default;
};

// How long a PIN locks after n wrong PINs in a row (zero for none).
using LockSchedule = std::function<std::chrono::seconds(int64_t failures)>;

}  // namespace ledgerfoil::store
