/*
 * Builds the front-end listing entry for an offline cashier at a given moment and turns it into
 * JSON; only the copied fields reach the output, so the PIN hash never does.
 */
#include "pos/session/offline_cashier.h"

#include "pos/session/pin.h"

namespace ledgerfoil::session {

Json OfflineCashier::toJson() const {
  return Json{{"id", Id},
              {"name", Name},
              {"email", Email},
              {"role", Role},
              {"expires_at", ExpiresAt},
              {"expired", Expired},
              {"locked_until", LockedUntil}};
}

OfflineCashier offlineCashier(const store::Cashier& c, TimePoint now) {
  OfflineCashier e;
  e.Id = c.Id;
  e.Name = cashierName(c);
  e.Email = c.Email;
  e.Role = c.Role;
  if (c.ExpiresAt) {
    e.ExpiresAt = formatRfc3339Seconds(*c.ExpiresAt);
    e.Expired = now > *c.ExpiresAt;
  }
  // A lock that ended at or before now is left out.
  if (c.LockedUntil && now < *c.LockedUntil) e.LockedUntil = formatRfc3339Seconds(*c.LockedUntil);
  return e;
}

}  // namespace ledgerfoil::session
