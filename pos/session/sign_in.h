// Online sign-in and the session: the sign-in steps, the session token store, the bootstrap (online,
// cached and offline), sign-out, the lock screen's online unlock, session expiry and the refresh of
// the manager right; and, for offline cashiers, PIN sign-in and unlock from the cached bootstrap.
//
// The token lives only in the credential store and the back-office client: never in the database,
// the log, a bridge result or the cached bootstrap (which keeps the token's SHA-256 only).
//
// Thread safety: every member may be called from any thread. The session and the `authenticated`
// flag live in the till under its lock (`SessionHost`); no back-office call is made while it is held.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "pos/context/till_context.h"
#include "pos/credentials/credential_store.h"
#include "pos/session/pin.h"
#include "pos/session/records.h"

namespace ledgerfoil::session {

using context::TillSession;

// The session token's entry in the credential store. A missing entry is no token and no error;
// deleting a missing entry is no error.
class TokenStore {
 public:
  TokenStore(std::shared_ptr<credentials::CredentialStore> store, std::string account);
  const std::string& account() const { return account_; }
  // The stored token, or none.
  Result<std::optional<std::string>> load() const;
  Status save(std::string_view token) const;
  Status clear() const;

 private:
  std::shared_ptr<credentials::CredentialStore> store_;
  std::string account_;
};

// The till's side of the session: its state under the till's lock, and the till's own steps.
class SessionHost {
 public:
  virtual ~SessionHost() = default;
  virtual bool authenticated() const = 0;
  virtual void setAuthenticated() = 0;
  virtual void setSession(TillSession s) = 0;
  // Clears `authenticated`, the session and the approval grant in one step; answers whether the
  // till was authenticated.
  virtual bool endSession() = 0;
  // When the session still belongs to `profileId`, sets its Manager and answers the new session.
  virtual std::optional<TillSession> setManagerIf(std::string_view profileId, bool manager) = 0;
  // One housekeeping pass on the calling thread.
  virtual void housekeeping() = 0;
  // Stops the catalogue syncer's active register.
  virtual void deactivateCatalog() = 0;
  // Sets the window title.
  virtual void retitle() = 0;
};

// The till's workspace binding as sign-in needs it.
class Workspaces {
 public:
  virtual ~Workspaces() = default;
  // The binding, or none when the till is not bound.
  virtual Result<std::optional<WorkspaceBinding>> boundWorkspace() = 0;
  // The workspaces of `organisations` the person manages, `current` marked.
  virtual Result<std::vector<WorkspaceChoice>> managedChoices(const std::vector<Organisation>& organisations,
                                                              const std::optional<WorkspaceBinding>& current) = 0;
  // Keeps the binding's names current; failures are logged.
  virtual void renameWorkspace(const WorkspaceBinding& binding, const Organisation& organisation,
                               const Project& workspace) = 0;
};

// Asks register access for the selected workspace (or `scope`): a manager exactly when the answer
// names some register.
Result<bool> registerManager(gateway::Client& client, const gateway::Scope* scope = nullptr);

class SignIn {
 public:
  SignIn(context::TillContext& till, SessionHost& host, Workspaces& workspaces, TokenStore tokens);

  // At till creation: a stored, non-empty token goes to the client and the till is authenticated.
  void loadToken();

  Result<AuthOutcome> Login(std::string_view email, std::string_view password);
  Result<AuthOutcome> VerifyOtp(std::string_view token, std::string_view code);
  Result<AuthOutcome> VerifyTotp(std::string_view token, std::string_view code);
  Status VerifyCurrentPassword(std::string_view password);
  Status VerifyCurrentTotp(std::string_view code);
  Result<session::Bootstrap> Bootstrap();
  Status Logout();
  bool IsAuthenticated() const { return host_.authenticated(); }

  // The bootstrap from the back office; for an unbound till only the profile and the choices.
  Result<session::Bootstrap> loadBootstrap();
  void cacheBootstrap(const session::Bootstrap& bootstrap);
  std::optional<CachedBootstrap> cachedBootstrap() const;
  // The cached bootstrap when it was saved under the token the client holds; also sets the scope
  // and an offline session.
  std::optional<session::Bootstrap> offlineBootstrap();
  bool managesRegisters(std::string_view profileId);
  // The session with the manager right as the back office has it now (a housekeeping step).
  TillSession refreshManager(const TillSession& s);
  // The back office ended the session: only the first of several concurrent calls signs out and
  // emits "auth:session-expired".
  void handleSessionExpired();

  // ---- offline cashiers and PIN sign-in (pin_sign_in.cc) ----------------------------------------

  // PIN sign-in is allowed: the offline mode, a session opened offline, or a network state other
  // than "online" ("degraded" and "checking" included).
  bool pinAllowed() const;
  // Signs the cashier in from the cached bootstrap, marked offline. The session token is kept only
  // when the cache was loaded with it for this same person; otherwise the till drops it and signs
  // its requests with the till key.
  Result<session::Bootstrap> SignInWithPin(std::string_view cashierId, std::string_view pin);
  // Unlocks the lock screen with the signed-in person's own PIN, online or not.
  Status UnlockWithPin(std::string_view pin);
  // The signed-in person is an offline cashier of this till whose PIN has not expired.
  bool PinUnlockAvailable() const;
  // By first and then last name; empty without local storage.
  Result<std::vector<OfflineCashier>> OfflineCashiers() const;

  const TokenStore& tokens() const { return tokens_; }

 private:
  Result<AuthOutcome> complete(std::string_view path, Result<Json> answer);

  context::TillContext& till_;
  SessionHost& host_;
  Workspaces& workspaces_;
  TokenStore tokens_;
};

// The sentence of a failed sign-out's token deletion, and the other sentences of sign-in.
inline constexpr std::string_view kNoOrganisation = "no organisation found for this account";
inline constexpr std::string_view kPinSignInOnline = "you are online, so sign in with your email and password";
inline constexpr std::string_view kNoCachedBootstrap = "sign in online once on this till before using PIN sign-in";
inline constexpr std::string_view kNoOneSignedIn = "no one is signed in on this till";

}  // namespace ledgerfoil::session
