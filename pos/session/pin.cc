/*
 * Checks offline cashier PINs against the store and shapes the messages and listings around them.
 * verifyPin reads the cashier and refuses an expired or locked PIN before comparing it. On a match
 * it resets the failure count; on a miss the store counts the failure, using LockFor to set any
 * lock. waitLabel turns the time left on a lock into the text the cashier sees.
 */
#include "pos/session/pin.h"

#include <algorithm>

#include <fmt/format.h>

#include "base/log.h"
#include "base/time.h"
#include "orm/domain/offline/pin.h"
#include "pos/session/records.h"

namespace ledgerfoil::session {

std::chrono::seconds LockFor(int64_t failures) {
  if (failures < kPinAttemptsBeforeLock) return std::chrono::seconds(0);
  constexpr std::chrono::seconds kFirst = std::chrono::minutes(5);
  constexpr std::chrono::seconds kLongest = std::chrono::minutes(60);
  std::chrono::seconds lock = kFirst;
  // Doubles once per failure past the fifth: 5 failures give 5 minutes, 6 give 10, 7 give 20, 8
  // give 40, and 9 would give 80, capped to 60.
  for (int64_t n = kPinAttemptsBeforeLock; n < failures && lock < kLongest; ++n) lock *= 2;
  return std::min(lock, kLongest);
}

std::string waitLabel(std::chrono::nanoseconds d) {
  const auto minute = std::chrono::nanoseconds(std::chrono::minutes(1)).count();
  const int64_t ns = d.count();
  // Rounds up: 90 seconds gives 2 minutes, 30 seconds gives 1; zero or negative gives 1 minute.
  const int64_t minutes = ns <= 0 ? 0 : (ns + minute - 1) / minute;
  if (minutes <= 1) return "1 minute";
  return fmt::format("{} minutes", minutes);
}

OfflineCashier OfflineCashier::of(const store::Cashier& c, TimePoint now) {
  OfflineCashier out;
  out.Id = c.Id;
  out.Name = cashierName(c);
  out.Email = c.Email;
  out.Role = c.Role;
  if (c.ExpiresAt) {
    out.ExpiresAt = formatRfc3339Seconds(*c.ExpiresAt);
    out.Expired = now > *c.ExpiresAt;
  }
  if (c.LockedUntil && now < *c.LockedUntil) out.LockedUntil = formatRfc3339Seconds(*c.LockedUntil);
  return out;
}

Json OfflineCashier::toJson() const {
  return Json{{"id", Id},         {"name", Name},       {"email", Email},           {"role", Role},
              {"expires_at", ExpiresAt}, {"expired", Expired}, {"locked_until", LockedUntil}};
}

std::string cashierName(const store::Cashier& c) { return displayName(c.FirstName, c.LastName, c.Email); }

Result<store::Cashier> verifyPin(context::TillContext& till, std::string_view cashierId, std::string_view pin) {
  auto store = till.store();
  if (!store) return Error(std::string(context::kNoLocalStorage));
  auto found = store->Cashier(cashierId);
  if (!found.ok()) return Error::wrap("read cashier", found.error());
  if (!*found) return Error(std::string(kNoPinForCashier));
  const store::Cashier& cashier = **found;

  const TimePoint now = till.clock().now();
  // Checked before the PIN, so an expired or locked PIN adds no failures.
  if (cashier.ExpiresAt && now > *cashier.ExpiresAt) return Error(std::string(kPinExpired));
  if (cashier.LockedUntil && now < *cashier.LockedUntil) {
    return Error(fmt::format("too many attempts; try again in {}", waitLabel(*cashier.LockedUntil - now)));
  }

  auto match = orm::offline::CheckPin(cashier.PinHash, pin);
  // A hash that cannot be checked is reported as damaged, not as a wrong PIN, and is not counted.
  if (!match.ok()) return Error(std::string(kPinDamaged));
  if (*match) {
    if (Status st = store->ResetPinFailures(cashier.Id); !st.ok()) {
      logf("session: reset pin failures: {}", st.error().message());
    }
    // The returned copy shows the reset even if the store write failed, which is only logged.
    store::Cashier ok = cashier;
    ok.FailedAttempts = 0;
    ok.LockedUntil.reset();
    return ok;
  }

  auto recorded = store->RecordPinFailure(cashier.Id, LockFor);
  if (!recorded.ok()) return Error::wrap("record pin attempt", recorded.error());
  // A row removed in between (a new cashier set) still counts as this wrong PIN.
  const store::Cashier& after = *recorded ? **recorded : cashier;
  const int64_t failures = *recorded ? after.FailedAttempts : cashier.FailedAttempts + 1;
  if (*recorded && after.LockedUntil) {
    return Error(fmt::format("too many attempts; PIN locked for {}", waitLabel(*after.LockedUntil - now)));
  }
  // Example: the third failure in a row leaves 2 attempts; the fourth gives the one-attempt-left
  // message.
  const int64_t left = kPinAttemptsBeforeLock - failures;
  if (left == 1) return Error("incorrect PIN, 1 attempt left before it locks");
  return Error(fmt::format("incorrect PIN, {} attempts left", left));
}

}  // namespace ledgerfoil::session
