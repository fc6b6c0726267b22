/*
 * Runs the till's online session: each sign-in step funnels through `complete`, which stores the
 * access token in the credential store before handing it to the client and marking the host
 * authenticated. `Bootstrap` loads the profile, the organisations, the workspace binding and
 * billing; on success it caches the result under the token's fingerprint, and when the back office
 * is unreachable `offlineBootstrap` reuses that cache only if the client still holds the same
 * token. The manager right comes from register access, with the cache as fallback. `Logout` and
 * `handleSessionExpired` drop the token from both the client and the store.
 */
#include "pos/session/sign_in.h"

#include <fmt/format.h>

#include "base/log.h"
#include "base/time.h"

namespace ledgerfoil::session {

namespace {

// These three paths appear only in decode-failure messages; the sign-in paths are passed as
// literals.
constexpr std::string_view kProfilePath = "/identity-service/profile";
constexpr std::string_view kOrganisationsPath = "/identity-service/profile/organisations";
constexpr std::string_view kAccessPath = "/commerce-service/commerce/pos/access";

}  // namespace

// Without `scope` the client's selected workspace is asked. A transport error passes through
// unchanged, while an unreadable body is reported as a decode failure of a 200 answer.
Result<bool> registerManager(gateway::Client& client, const gateway::Scope* scope) {
  auto answer = scope ? client.GetPosAccessIn(*scope) : client.GetPosAccess();
  if (!answer.ok()) return answer.error();
  auto access = PosAccess::fromJson(*answer);
  if (!access.ok()) return gateway::Client::decodeFailure(kAccessPath, 200, access.error());
  return access->manager();
}

TokenStore::TokenStore(std::shared_ptr<credentials::CredentialStore> store, std::string account)
    : store_(std::move(store)), account_(std::move(account)) {}

// A kNotFound from the credential store means no token, not an error; every other failure
// propagates.
Result<std::optional<std::string>> TokenStore::load() const {
  auto token = store_->get(credentials::kService, account_);
  if (!token.ok()) {
    if (token.error().kind() == ErrorKind::kNotFound) return std::optional<std::string>();
    return token.error();
  }
  return std::optional<std::string>(std::move(token).value());
}

Status TokenStore::save(std::string_view token) const { return store_->put(credentials::kService, account_, token); }

// A missing entry counts as cleared, so clearing twice succeeds.
Status TokenStore::clear() const {
  Status st = store_->remove(credentials::kService, account_);
  if (!st.ok() && st.error().kind() == ErrorKind::kNotFound) return {};
  return st;
}

SignIn::SignIn(context::TillContext& till, SessionHost& host, Workspaces& workspaces, TokenStore tokens)
    : till_(till), host_(host), workspaces_(workspaces), tokens_(std::move(tokens)) {}

void SignIn::loadToken() {
  auto token = tokens_.load();
  // Load errors and empty tokens leave the till signed out without a log line.
  if (!token.ok() || !*token || (*token)->empty()) return;
  till_.gateway().setToken(**token);
  host_.setAuthenticated();
}

Result<AuthOutcome> SignIn::complete(std::string_view path, Result<Json> answer) {
  if (!answer.ok()) return answer.error();
  // The answer holds the access token: only the member's name may reach the log.
  auto result = LoginResult::fromJson(*answer);
  if (!result.ok()) return gateway::Client::decodeFailure(path, 200, result.error());
  AuthOutcome out;
  out.Verified = result->Verified;
  out.OtpRequired = result->OtpRequired;
  out.TotpRequired = result->TotpRequired;
  out.Token = result->Token;
  out.QrCode = result->QrCode;
  // An unfinished step, such as one still needing an OTP, returns the outcome with Authenticated
  // false and sets no token; the caller continues with `out.Token`.
  if (!result->completes()) return out;
  // The token is saved first, so a failed save leaves neither the client nor the host changed.
  if (Status st = tokens_.save(result->Access); !st.ok()) return Error::wrap("failed to persist session", st.error());
  till_.gateway().setToken(result->Access);
  host_.setAuthenticated();
  out.Authenticated = true;
  return out;
}

Result<AuthOutcome> SignIn::Login(std::string_view email, std::string_view password) {
  gateway::LoginRequest request{std::string(email), std::string(password), ""};
  return complete("/identity-service/auth/login", till_.gateway().Login(std::move(request)));
}

Result<AuthOutcome> SignIn::VerifyOtp(std::string_view token, std::string_view code) {
  // The request takes the code first and the token second, the reverse of the parameters.
  return complete("/identity-service/auth/verify-otp",
                  till_.gateway().VerifyOtp({std::string(code), std::string(token)}));
}

Result<AuthOutcome> SignIn::VerifyTotp(std::string_view token, std::string_view code) {
  return complete("/identity-service/auth/verify-totp",
                  till_.gateway().VerifyTotp({std::string(code), std::string(token)}));
}

Status SignIn::VerifyCurrentPassword(std::string_view password) {
  LF_RETURN_IF_ERROR(till_.gateway().VerifyCurrentPassword({std::string(password)}));
  // Housekeeping is woken only after the back office accepts; a failure returns before this point.
  till_.wakeHousekeeping();
  return {};
}

Status SignIn::VerifyCurrentTotp(std::string_view code) {
  LF_RETURN_IF_ERROR(till_.gateway().VerifyCurrentTotp({std::string(code)}));
  till_.wakeHousekeeping();
  return {};
}

Result<session::Bootstrap> SignIn::loadBootstrap() {
  gateway::Client& gw = till_.gateway();
  auto profileJson = gw.GetProfile();
  if (!profileJson.ok()) return Error::wrap("failed to load profile", profileJson.error());
  auto profile = Profile::fromJson(*profileJson);
  if (!profile.ok())
    return Error::wrap("failed to load profile", gateway::Client::decodeFailure(kProfilePath, 200, profile.error()));

  auto orgsJson = gw.GetOrganisations();
  if (!orgsJson.ok()) return Error::wrap("failed to load organisation", orgsJson.error());
  std::vector<Organisation> organisations;
  // A bad entry is reported with its index, for example "data[2]", inside the decode failure.
  for (size_t i = 0; i < orgsJson->size(); ++i) {
    auto o = Organisation::fromJson((*orgsJson)[i]);
    if (!o.ok()) {
      return Error::wrap("failed to load organisation",
                         gateway::Client::decodeFailure(kOrganisationsPath, 200,
                                                        Error::wrap(fmt::format("data[{}]", i), o.error())));
    }
    organisations.push_back(std::move(o).value());
  }
  // An empty organisation list fails before the binding is read.
  if (organisations.empty()) return Error(std::string(kNoOrganisation));

  LF_ASSIGN_OR_RETURN(std::optional<WorkspaceBinding> binding, workspaces_.boundWorkspace());
  session::Bootstrap b;
  b.Profile = std::move(profile).value();
  // An unbound till gets only the profile and the workspaces it may be bound to: no organisation,
  // workspace or billing, and no scope is set.
  if (!binding) {
    LF_ASSIGN_OR_RETURN(std::vector<WorkspaceChoice> choices, workspaces_.managedChoices(organisations, std::nullopt));
    b.Setup = std::move(choices);
    return b;
  }

  const Organisation* org = findWorkspace(organisations, binding->Organisation, binding->Project);
  // The binding's workspace is not among this account's organisations, so the error names the
  // bound workspace.
  if (!org) {
    return Error(fmt::format(
        "this till belongs to {}, and your account can't open it. Ask a register manager there to sign in",
        binding->Name));
  }
  const Project& workspace = *org->project(binding->Project);
  workspaces_.renameWorkspace(*binding, *org, workspace);
  // The scope is set before billing and before `managesRegisters`, whose scope-less
  // `registerManager` call then asks for this workspace.
  gw.setScope(org->Reference, workspace.Identity);

  auto billing = gw.GetBilling(org->Reference);
  if (!billing.ok()) return Error::wrap("failed to load billing", billing.error());
  b.Billing = RawJson(dumpJson(billing->Value));
  b.Organisation = *org;
  b.Workspace = workspace;
  b.CanManage = managesRegisters(b.Profile.Id);
  return b;
}

Result<session::Bootstrap> SignIn::Bootstrap() {
  auto loaded = loadBootstrap();
  if (!loaded.ok()) {
    // Only an unreachable back office falls back to the cache; when no cache fits, the original
    // error is returned.
    if (gateway::isUnreachable(loaded.error())) {
      if (auto offline = offlineBootstrap()) return std::move(*offline);
    }
    return loaded.error();
  }
  session::Bootstrap& b = *loaded;
  // A setup bootstrap is returned without caching, a session or housekeeping.
  if (b.Setup) return loaded;
  cacheBootstrap(b);
  host_.retitle();
  host_.setSession(TillSession{b.Profile.Id, b.Profile.name(), b.Workspace->Identity, b.CanManage, false});
  till_.wakeHousekeeping();
  return loaded;
}

void SignIn::cacheBootstrap(const session::Bootstrap& bootstrap) {
  auto db = till_.store();
  if (!db) return;
  // Only the token's fingerprint and the save time, in RFC 3339 seconds, go into the cache, never
  // the token itself.
  CachedBootstrap cached{till_.gateway().tokenFingerprint(), bootstrap, formatRfc3339Seconds(till_.clock().now())};
  // A failed save is logged only; the online bootstrap still succeeds.
  if (Status st = db->SaveValue("bootstrap", cached.toText()); !st.ok()) {
    logf("session: cache bootstrap: {}", st.error().message());
  }
}

std::optional<CachedBootstrap> SignIn::cachedBootstrap() const {
  auto db = till_.store();
  if (!db) return std::nullopt;
  auto text = db->Value("bootstrap");
  // A missing, empty or unreadable cache all read as none.
  if (!text.ok() || text->empty()) return std::nullopt;
  auto cached = CachedBootstrap::fromText(*text);
  if (!cached.ok()) return std::nullopt;
  return std::move(cached).value();
}

std::optional<session::Bootstrap> SignIn::offlineBootstrap() {
  auto cached = cachedBootstrap();
  if (!cached) return std::nullopt;
  const std::string fingerprint = till_.gateway().tokenFingerprint();
  // An empty fingerprint never matches, so a client without a token gets no offline bootstrap.
  if (fingerprint.empty() || fingerprint != cached->TokenFingerprint) return std::nullopt;
  session::Bootstrap b = std::move(cached->Value);
  b.Offline = true;
  const std::string project = b.Workspace ? b.Workspace->Identity : std::string();
  // The scope is set only when both organisation and workspace were cached; the session still
  // opens, with an empty project when there is no workspace.
  if (b.Organisation && b.Workspace) till_.gateway().setScope(b.Organisation->Reference, project);
  host_.setSession(TillSession{b.Profile.Id, b.Profile.name(), project, b.CanManage, true});
  return b;
}

bool SignIn::managesRegisters(std::string_view profileId) {
  Result<bool> manager = registerManager(till_.gateway());
  if (manager.ok()) return *manager;
  logf("session: load register access: {}", manager.error().message());
  auto cached = cachedBootstrap();
  // Offline, the cached right counts only for the same profile; anyone else is treated as no
  // manager.
  return cached && cached->Value.Profile.Id == profileId && cached->Value.CanManage;
}

TillSession SignIn::refreshManager(const TillSession& s) {
  Result<bool> manager = registerManager(till_.gateway());
  if (!manager.ok()) {
    logf("online: refresh register access: {}", manager.error().message());
    return s;
  }
  // An unchanged right returns `s` without touching the host, the cache or the window.
  if (*manager == s.Manager) return s;
  std::optional<TillSession> updated = host_.setManagerIf(s.ProfileId, *manager);
  // The session has passed to another person meanwhile, so nothing is cached or emitted.
  if (!updated) return s;
  if (auto cached = cachedBootstrap(); cached && cached->Value.Profile.Id == s.ProfileId) {
    cached->Value.CanManage = *manager;
    cacheBootstrap(cached->Value);
  }
  till_.emit("settings:changed");
  return *updated;
}

Status SignIn::Logout() {
  // Records waiting for the back office get their chance while the token is still held.
  host_.housekeeping();
  till_.gateway().clearToken();
  host_.deactivateCatalog();
  host_.endSession();
  // By now the session is already ended; a failed deletion is reported but nothing is undone.
  if (Status st = tokens_.clear(); !st.ok()) return Error::wrap("failed to clear session", st.error());
  return {};
}

void SignIn::handleSessionExpired() {
  // `endSession` answers false once the till is signed out, so later concurrent calls return here.
  if (!host_.endSession()) return;
  till_.gateway().clearToken();
  host_.deactivateCatalog();
  // A failed deletion is logged, and the expiry event is still emitted.
  if (Status st = tokens_.clear(); !st.ok()) logf("session: clear session: {}", st.error().message());
  till_.emit("auth:session-expired");
}

}  // namespace ledgerfoil::session
