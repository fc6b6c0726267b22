// New till keys while other threads send till-signed requests: every request goes out signed whole
// by one key, the key its fingerprint header names.
#include <gtest/gtest.h>

#include <atomic>
#include <set>
#include <thread>
#include <vector>

#include "pos/app/app_test_util.h"
#include "pos/identity/install.h"
#include "testing/fake_backoffice.h"
#include "testing/till_signatures.h"

namespace ledgerfoil::app {
namespace {

using testing::AppFixture;
using testing::IsOk;

class TillKeyConcurrencyTest : public AppFixture {};

TEST_F(TillKeyConcurrencyTest, RequestsSentWhileTheKeyIsReplacedEachVerifyUnderTheKeyTheyName) {
  ledgerfoil::testing::FakeBackOffice fake;
  ledgerfoil::testing::TillSignatureCheck check(fake, clock_);
  fake.onEnvelope("GET", "/commerce-service/commerce/pos/registers", Json::array());
  TillEnv e = env();
  e.baseUrl = fake.baseUrl();
  Till till(TillSlot{"1", root()}, e);  // no session token: requests are signed by the till
  till.start();
  check.trust(till.identity()->PublicKeys());
  // The new keys are read back from the credential store, where they are saved before use.
  check.trustFound([this](const std::string& fingerprint) -> std::optional<orm::offline::PublicKeys> {
    auto found = identity::Find(*credentials_, "");
    if (!found.ok() || !*found || (*found)->Fingerprint() != fingerprint) return std::nullopt;
    return (*found)->PublicKeys();
  });
  TillSession manager;
  manager.ProfileId = "0b7c3f1e-5d2a-4e8b-9c6d-1a2b3c4d5e6f";
  manager.Name = "Mona Manager";
  manager.Project = "project-1";
  manager.Manager = true;
  till.setSession(manager);
  till.gateway().setScope("org-1", "project-1");
  const std::string old = till.identity()->Fingerprint();
  ASSERT_THAT(till.store()->SaveValue("till_revoked", old), IsOk());

  std::atomic<bool> go{false};
  std::atomic<int> failed{0};
  std::vector<std::thread> senders;
  for (int t = 0; t < 8; ++t) {
    senders.emplace_back([&] {
      while (!go.load()) std::this_thread::yield();
      for (int i = 0; i < 6; ++i)
        if (!till.gateway().GetRegisters().ok()) failed.fetch_add(1);
    });
  }
  go.store(true);
  auto replaced = till.ReplaceTillKey();
  for (auto& s : senders) s.join();
  ASSERT_THAT(replaced, IsOk());
  ASSERT_THAT(till.gateway().GetRegisters(), IsOk());  // one more, surely after the change

  EXPECT_EQ(failed.load(), 0);
  EXPECT_EQ(check.refused(), 0);
  const std::vector<std::string> accepted = check.accepted();
  EXPECT_EQ(accepted.size(), 49u);
  const std::set<std::string> keys(accepted.begin(), accepted.end());
  EXPECT_TRUE(keys.contains(replaced->Fingerprint));
  for (const std::string& k : keys) EXPECT_TRUE(k == old || k == replaced->Fingerprint) << k;
  EXPECT_THAT(till.shutdown(), IsOk());
}

}  // namespace
}  // namespace ledgerfoil::app
