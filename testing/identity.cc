/*
 * Builds canned identity accounts and the fake back office's identity routes. The account builders
 * produce fixed accounts. profileJson and organisationsJson turn an account into the JSON bodies
 * the routes return. serveIdentity registers handlers that each capture a copy of the account and
 * check credentials or the bearer token before answering through envelope. signIn serves those
 * routes and then puts the till directly into the signed-in state by setting the gateway's token
 * and scope and the session, without sending any login request.
 */
#include "testing/identity.h"

#include <fmt/format.h>

namespace ledgerfoil::testing {

namespace {

FakeResponse answer(int status, const Json& body) { return jsonResponse(status, body); }
// An error answer: the envelope holds null data and the message, with false as its third argument.
FakeResponse failure(int status, std::string_view message) {
  return answer(status, envelope(nullptr, message, false));
}

// Requires an exact match with "Bearer " plus the account's token. Any other value, or no header
// at all, fails, and each route then answers 401.
bool bearer(const FakeRequest& req, const IdentityAccount& account) {
  return req.header("Authorization") == "Bearer " + account.accessToken;
}

// The body of a completed login: it carries the access token, asks for no further code, and leaves
// the interim token empty.
Json signedIn(const IdentityAccount& account) {
  return Json{{"verified", true},         {"otp_required", false}, {"totp_required", false},
              {"skip_mfa", false},        {"access", account.accessToken},
              {"token", ""},              {"qr_code", nullptr},
              {"backup_codes", Json::array({"backup-1111", "backup-2222"})},
              {"skip_until", nullptr}};
}

}  // namespace

FakeResponse jsonResponse(int status, const Json& body) {
  FakeResponse r;
  r.status = status;
  r.body = dumpJson(body);
  return r;
}

// Only the organisations are set here. Email, password, tokens and names come from the
// IdentityAccount defaults. The one workspace manages one register, so organisationsJson reports
// its role as ADMIN.
IdentityAccount managerAccount() {
  IdentityAccount a;
  a.organisations = {{"0a000000-0000-4000-8000-000000000001", "corner-shop", "Corner Shop Ltd",
                      {{"ws-high", "High Street", {"reg-1"}}}}};
  return a;
}

// Starts from the manager account, so the organisation and workspace are the same, then replaces
// the personal fields. Clearing managedRegisters makes the workspace role CASHIER and makes signIn
// record the session as non-manager.
IdentityAccount cashierAccount() {
  IdentityAccount a = managerAccount();
  a.email = "carl@example.com";
  a.password = "carls own password";
  a.accessToken = "access-carl-secret";
  a.profileId = "66666666-2222-3333-4444-555555555555";
  a.firstName = "Carl";
  a.lastName = "Cashier";
  a.organisations[0].workspaces[0].managedRegisters.clear();
  return a;
}

// otp_required is true exactly when the account has a one-time code.
Json profileJson(const IdentityAccount& a) {
  return Json{{"id", a.profileId},        {"email", a.email},           {"first_name", a.firstName},
              {"last_name", a.lastName},  {"phone", nullptr},           {"picture", nullptr},
              {"is_verified", true},      {"otp_required", !a.otp.empty()}, {"totp_required", false},
              {"last_login", "2024-05-01T08:00:00Z"}, {"created_at", "2023-01-01T00:00:00Z"}};
}

// Each workspace becomes a project whose id is "p-" plus its identity. The role follows
// managedRegisters: an empty list gives CASHIER, anything else gives ADMIN. Every organisation
// gets the same fixed fields, including is_manager true whatever the role.
Json organisationsJson(const IdentityAccount& a) {
  Json list = Json::array();
  for (const auto& o : a.organisations) {
    Json projects = Json::array();
    for (const auto& w : o.workspaces) {
      projects.push_back(Json{{"id", "p-" + w.identity}, {"identity", w.identity}, {"name", w.name},
                              {"is_test", w.isTest}, {"created_at", "2023-01-01T00:00:00Z"},
                              {"role", w.managedRegisters.empty() ? "CASHIER" : "ADMIN"}, {"is_favourite", false}});
    }
    list.push_back(Json{{"id", o.id},
                        {"reference", o.reference},
                        {"name", o.name},
                        {"type", "BUSINESS"},
                        {"country_code", "GB"},
                        {"is_verified", true},
                        {"kyb_status", "APPROVED"},
                        {"is_manager", true},
                        {"website", nullptr},
                        {"bio", nullptr},
                        {"category", "RETAIL"},
                        {"is_test", false},
                        {"support", Json{{"email", "help@example.com"}}},
                        {"brand", Json{{"colour", "#204060"}}},
                        {"onboarding", Json::object()},
                        {"auth_policy", Json{{"mfa", "optional"}}},
                        {"projects", std::move(projects)}});
  }
  return list;
}

void serveIdentity(FakeBackOffice& fake, const IdentityAccount& account) {
  // One copy, captured by value in each handler, so the routes keep working after the caller's
  // account is gone and read nothing shared when they run on the fake's threads.
  const IdentityAccount a = account;
  // A body that fails to parse, or a wrong email or password, gives 400. Without an otp the login
  // completes at once. With one, the answer has an empty access token and only the interim token
  // that verify-otp expects.
  fake.on("POST", "/identity-service/auth/login").handle([a](const FakeRequest& req) {
    auto body = req.json();
    if (!body.ok() || body->value("email", "") != a.email || body->value("password", "") != a.password) {
      return failure(400, "Invalid email or password");
    }
    if (a.otp.empty()) return answer(200, envelope(signedIn(a)));
    return answer(200, envelope(Json{{"verified", true}, {"otp_required", true}, {"totp_required", false},
                                     {"access", ""}, {"token", a.interimToken}, {"qr_code", nullptr}}));
  });
  // The interim token and the code must both match. Success returns the same completed body as a
  // login that needs no code.
  fake.on("POST", "/identity-service/auth/verify-otp").handle([a](const FakeRequest& req) {
    auto body = req.json();
    if (!body.ok() || body->value("token", "") != a.interimToken || body->value("code", "") != a.otp) {
      return failure(400, "Invalid or expired code");
    }
    return answer(200, envelope(signedIn(a)));
  });
  // The bearer check runs before the body check, so a missing token gives 401 even when the
  // password is correct.
  fake.on("POST", "/identity-service/auth/verify-current-password").handle([a](const FakeRequest& req) {
    auto body = req.json();
    if (!bearer(req, a)) return failure(401, "Unauthorized");
    if (!body.ok() || body->value("password", "") != a.password) return failure(400, "Incorrect password");
    return answer(200, envelope(nullptr));
  });
  // An account without an otp always gets 400 here, whatever code is sent.
  fake.on("POST", "/identity-service/auth/verify-current-totp").handle([a](const FakeRequest& req) {
    auto body = req.json();
    if (!bearer(req, a)) return failure(401, "Unauthorized");
    if (!body.ok() || a.otp.empty() || body->value("code", "") != a.otp) return failure(400, "Incorrect code");
    return answer(200, envelope(nullptr));
  });
  fake.on("GET", "/identity-service/profile").handle([a](const FakeRequest& req) {
    if (!bearer(req, a)) return failure(401, "Unauthorized");
    return answer(200, envelope(profileJson(a)));
  });
  fake.on("GET", "/identity-service/profile/organisations").handle([a](const FakeRequest& req) {
    if (!bearer(req, a)) return failure(401, "Unauthorized");
    return answer(200, envelope(organisationsJson(a)));
  });
  // The Entity header must equal one of the account's organisation references. Any match returns
  // the same account-wide billing JSON.
  fake.on("GET", "/billing-service/billing").handle([a](const FakeRequest& req) {
    if (!bearer(req, a)) return failure(401, "Unauthorized");
    for (const auto& o : a.organisations)
      if (o.reference == req.header("Entity")) return answer(200, envelope(a.billing));
    return failure(404, "organisation not found");
  });
  // Finds the workspace by two headers: Entity for the organisation and Project for the workspace.
  // Any miss falls through to 403. A found workspace answers with its managed register ids, which
  // may be an empty list.
  fake.on("GET", "/commerce-service/commerce/pos/access").handle([a](const FakeRequest& req) {
    if (!bearer(req, a)) return failure(401, "Unauthorized");
    for (const auto& o : a.organisations) {
      if (o.reference != req.header("Entity")) continue;
      for (const auto& w : o.workspaces) {
        if (w.identity == req.header("Project")) {
          return answer(200, envelope(Json{{"managed_register_ids", w.managedRegisters}}));
        }
      }
    }
    return failure(403, "You do not have access to this workspace");
  });
}

// serveIdentity runs first so the routes exist for the till's later calls. at() throws
// std::out_of_range for an org or ws index the account does not have. The session gets the profile
// id, the joined first and last name, the workspace identity, whether the person manages registers
// there, and false.
void signIn(TestTill& till, FakeBackOffice& fake, const IdentityAccount& account, size_t org, size_t ws) {
  serveIdentity(fake, account);
  const IdentityOrganisation& o = account.organisations.at(org);
  const IdentityWorkspace& w = o.workspaces.at(ws);
  till.gateway().setToken(account.accessToken);
  till.gateway().setScope(o.reference, w.identity);
  const std::string joined = account.firstName + " " + account.lastName;
  till.setSession(context::TillSession{account.profileId, joined, w.identity, !w.managedRegisters.empty(), false});
}

}  // namespace ledgerfoil::testing
