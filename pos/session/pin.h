// Checking an offline cashier's PIN on this till: expiry and lock-out come before the PIN is looked
// at, so neither counts further failures; a wrong PIN is counted in one transaction, and the fifth in
// a row locks the PIN for a time that doubles with each further failure, up to an hour.
//
// Thread safety: free functions, safe from any thread (the store serialises the counting).
#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>

#include "base/json.h"
#include "base/result.h"
#include "pos/context/till_context.h"
#include "pos/store/cashiers.h"

namespace ledgerfoil::session {

inline constexpr std::string_view kNoPinForCashier = "no offline PIN is set up for this cashier";
inline constexpr std::string_view kPinExpired = "this offline PIN has expired; ask a manager for a new config file";
inline constexpr std::string_view kPinDamaged = "this offline PIN is damaged; ask a manager for a new config file";
inline constexpr int64_t kPinAttemptsBeforeLock = 5;

// An offline cashier as the front-end lists them. Never carries the PIN hash.
struct OfflineCashier {
  std::string Id;
  std::string Name;  // cashierName
  std::string Email;
  std::string Role;
  std::string ExpiresAt;  // UTC, RFC 3339 whole seconds; empty for none
  bool Expired = false;
  std::string LockedUntil;  // the end of a lock in force now, as ExpiresAt; empty otherwise

  // The entry for `c` at `now`.
  static OfflineCashier of(const store::Cashier& c, TimePoint now);
  Json toJson() const;
};

// The lock after `failures` wrong PINs in a row: none up to four, then 5 minutes doubled for every
// failure beyond the fifth, never more than 60 minutes.
std::chrono::seconds LockFor(int64_t failures);

// The whole minutes of `d` rounded up: "1 minute" for one or less, else "%d minutes".
std::string waitLabel(std::chrono::nanoseconds d);

// The cashier's display name: first and last name, or the e-mail address.
std::string cashierName(const store::Cashier& c);

// The cashier whose PIN this is, or the sentence the cashier sees. Needs local storage.
Result<store::Cashier> verifyPin(context::TillContext& till, std::string_view cashierId, std::string_view pin);

}  // namespace ledgerfoil::session
