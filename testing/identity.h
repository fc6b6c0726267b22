// The fake back office's identity answers, so that a test can sign a till in with one call.
//
//   FakeBackOffice fake;
//   IdentityAccount mona = managerAccount();       // one organisation, one managed workspace
//   serveIdentity(fake, mona);                     // login, codes, profile, organisations, billing, access
//   signIn(till, fake, mona);                      // a TestTill signed in to mona's first workspace
//
// The routes check what a real back office would: the password and one-time code, the interim token
// of the code step, and the bearer token (401 without the account's token). Register access answers
// by the request's "Project" header.
//
// Thread safety: the routes run on the fake's threads and read only their own copy of the account.
#pragma once

#include <string>
#include <vector>

#include "base/json.h"
#include "testing/fake_backoffice.h"
#include "testing/till_context.h"

namespace ledgerfoil::testing {

struct IdentityWorkspace {
  std::string identity;
  std::string name;
  std::vector<std::string> managedRegisters;  // empty: the person is not a manager here
  bool isTest = false;
};

struct IdentityOrganisation {
  std::string id;
  std::string reference;
  std::string name;
  std::vector<IdentityWorkspace> workspaces;
};

struct IdentityAccount {
  std::string email = "mona@example.com";
  std::string password = "correct horse battery";
  std::string otp;  // not empty: the login asks for this one-time code
  std::string interimToken = "interim-7f3a";
  std::string accessToken = "access-9c1e-secret";
  std::string profileId = "11111111-2222-3333-4444-555555555555";
  std::string firstName = "Mona";
  std::string lastName = "Manager";
  std::vector<IdentityOrganisation> organisations;
  Json billing = Json{{"plan", "GROWTH"}, {"seats", 3}};
};

// Mona, manager of the register "reg-1" in workspace "ws-high" ("High Street") of organisation
// "corner-shop" ("Corner Shop Ltd").
IdentityAccount managerAccount();
// Carl, who manages no register in that same workspace.
IdentityAccount cashierAccount();

// An answer with this status and JSON body.
FakeResponse jsonResponse(int status, const Json& body);

// The back office's records for the account.
Json profileJson(const IdentityAccount& account);
Json organisationsJson(const IdentityAccount& account);

// Scripts every identity route for the account (replacing earlier ones).
void serveIdentity(FakeBackOffice& fake, const IdentityAccount& account);

// Serves the account and signs `till` in to its organisation `org`, workspace `ws`: the client
// holds the token and the scope, and the session is the person's, online.
void signIn(TestTill& till, FakeBackOffice& fake, const IdentityAccount& account = managerAccount(), size_t org = 0,
            size_t ws = 0);

}  // namespace ledgerfoil::testing
