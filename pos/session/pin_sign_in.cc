// PIN sign-in and unlock, and the offline cashiers list: the members of `SignIn` that work from the
// cashier rows and the cached bootstrap rather than the back office.
#include <fmt/format.h>

#include "base/log.h"
#include "pos/session/sign_in.h"

namespace ledgerfoil::session {

namespace {

// The cached bootstrap, none when absent or unreadable; only a failed read of the store is an error.
Result<std::optional<CachedBootstrap>> readCachedBootstrap(store::Store& db) {
  auto text = db.Value("bootstrap");
  if (!text.ok()) return Error::wrap("read workspace", text.error());
  if (text->empty()) return std::optional<CachedBootstrap>();
  auto cached = CachedBootstrap::fromText(*text);
  // A cache that no longer parses counts as absent, so sign-in reports no cached bootstrap rather
  // than a parse error.
  if (!cached.ok()) return std::optional<CachedBootstrap>();
  return std::optional<CachedBootstrap>(std::move(cached).value());
}

}  // namespace

bool SignIn::pinAllowed() const {
  // A till set to offline mode or already in an offline session always allows PIN sign-in;
  // otherwise any network state but "online" does.
  if (till_.settings().Mode == "offline" || till_.session().Offline) return true;
  return till_.networkState() != "online";
}

Result<session::Bootstrap> SignIn::SignInWithPin(std::string_view cashierId, std::string_view pin) {
  auto db = till_.store();
  if (!db) return Error(std::string(context::kNoLocalStorage));
  if (!pinAllowed()) return Error(std::string(kPinSignInOnline));
  // The PIN is checked, and a wrong one counted, before the cache is read, so a till without a
  // cache still counts failures.
  LF_ASSIGN_OR_RETURN(store::Cashier cashier, verifyPin(till_, cashierId, pin));
  LF_ASSIGN_OR_RETURN(std::optional<CachedBootstrap> cached, readCachedBootstrap(*db));
  if (!cached) return Error(std::string(kNoCachedBootstrap));

  gateway::Client& gw = till_.gateway();
  const bool samePerson = cached->Value.Profile.Id == cashier.Id;
  // An empty fingerprint never matches, so a cache saved without one always drops the token.
  const bool sameToken = !cached->TokenFingerprint.empty() && cached->TokenFingerprint == gw.tokenFingerprint();
  if (!samePerson || !sameToken) {
    // Someone else's token must not sign this cashier's requests; the till key does instead.
    gw.clearToken();
    if (Status st = tokens_.clear(); !st.ok()) {
      logf("session: clear token for offline sign-in: {}", st.error().message());
    }
  }

  // The cached profile is replaced by the cashier's own fields; everything else comes from the
  // cache.
  session::Bootstrap b = std::move(cached->Value);
  const std::string project = b.Workspace ? b.Workspace->Identity : std::string();
  // Scope is set only when both organisation and workspace are cached.
  if (b.Organisation && b.Workspace) gw.setScope(b.Organisation->Reference, project);
  b.Profile = Profile{};
  b.Profile.Id = cashier.Id;
  b.Profile.Email = cashier.Email;
  b.Profile.FirstName = cashier.FirstName;
  b.Profile.LastName = cashier.LastName;
  b.Offline = true;
  // Manage rights follow the cashier row's role, not the cached profile.
  b.CanManage = cashier.Role == store::kManagerRole;

  host_.setAuthenticated();
  host_.setSession(TillSession{cashier.Id, cashierName(cashier), project, b.CanManage, true});
  return b;
}

Status SignIn::UnlockWithPin(std::string_view pin) {
  if (!till_.store()) return Error(std::string(context::kNoLocalStorage));
  const TillSession s = till_.session();
  if (s.ProfileId.empty()) return Error(std::string(kNoOneSignedIn));
  // Uses the same check as sign-in, so wrong PINs here count toward the lock too.
  if (auto cashier = verifyPin(till_, s.ProfileId, pin); !cashier.ok()) return cashier.error();
  till_.wakeHousekeeping();
  return {};
}

bool SignIn::PinUnlockAvailable() const {
  auto db = till_.store();
  if (!db) return false;
  const TillSession s = till_.session();
  if (s.ProfileId.empty()) return false;
  auto cashier = db->Cashier(s.ProfileId);
  if (!cashier.ok() || !*cashier) return false;
  const auto& expires = (*cashier)->ExpiresAt;
  // Only expiry is checked, not a lock; at the exact expiry time unlock is still offered, matching
  // verifyPin, which refuses only after it.
  return !expires || till_.clock().now() <= *expires;
}

Result<std::vector<OfflineCashier>> SignIn::OfflineCashiers() const {
  auto db = till_.store();
  // No storage gives an empty list rather than an error.
  if (!db) return std::vector<OfflineCashier>();
  auto rows = db->Cashiers();
  if (!rows.ok()) return Error::wrap("read offline cashiers", rows.error());
  const TimePoint now = till_.clock().now();
  std::vector<OfflineCashier> out;
  out.reserve(rows->size());
  for (const store::Cashier& c : *rows) out.push_back(OfflineCashier::of(c, now));
  return out;
}

}  // namespace ledgerfoil::session
