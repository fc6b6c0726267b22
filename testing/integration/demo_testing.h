// Signing in to the demo back office with the till's own client, and reading its seeded catalogue.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/json.h"
#include "orm/domain/offline/catalog.h"
#include "pos/gateway/client.h"
#include "testing/demo.h"

namespace ledgerfoil::testing {

struct DemoSignIn {
  std::string token;
  std::string profileId;
  std::string entity;   // the organisation's reference
  std::string project;  // the first workspace's identity
};

// E-mail and password, then the one-time code when asked; sets the token and the scope on `client`.
inline DemoSignIn signInToDemo(gateway::Client& client, const DemoBackOffice& demo, const std::string& email) {
  DemoSignIn out;
  auto login = client.Login({email, demo.password(), ""});
  EXPECT_TRUE(login.ok()) << login.error().message();
  if (!login.ok()) return out;
  Json result = *login;
  if (result.value("otp_required", false)) {
    auto verified = client.VerifyOtp({demo.code(), result.value("token", "")});
    EXPECT_TRUE(verified.ok()) << verified.error().message();
    if (!verified.ok()) return out;
    result = *verified;
  }
  out.token = result.value("access", "");
  client.setToken(out.token);
  auto profile = client.GetProfile();
  auto orgs = client.GetOrganisations();
  EXPECT_TRUE(profile.ok() && orgs.ok() && !orgs->empty());
  if (!profile.ok() || !orgs.ok() || orgs->empty()) return out;
  out.profileId = profile->value("id", "");
  const Json first = orgs->front().toJson().value_or(Json::object());
  out.entity = first.value("reference", "");
  out.project = first["projects"][0].value("identity", "");
  client.setScope(out.entity, out.project);
  return out;
}

// Every product of the register's offline catalogue, page by page.
inline std::vector<orm::offline::CatalogProduct> demoCatalogue(gateway::Client& client, const std::string& registerId) {
  std::vector<orm::offline::CatalogProduct> out;
  std::optional<std::string> after;
  for (int page = 0; page < 1000; ++page) {
    auto p = client.GetOfflineCatalog(registerId, 500, std::nullopt, after);
    EXPECT_TRUE(p.ok()) << p.error().message();
    if (!p.ok()) break;
    out.insert(out.end(), p->Products.begin(), p->Products.end());
    if (!p->HasMore || !p->Next) break;
    after = p->Next;
  }
  return out;
}

}  // namespace ledgerfoil::testing
