#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "pos/gateway/client.h"
#include "testing/fake_backoffice.h"

#if defined(__SANITIZE_THREAD__)
// The fake back office runs on libcpp-httplib, which comes uninstrumented: ThreadSanitizer cannot
// see the synchronisation inside it and reports its own reads as races.
extern "C" const char* __tsan_default_suppressions() { return "called_from_lib:libcpp-httplib.so\n"; }
#endif

namespace ledgerfoil::gateway {
namespace {

using ::ledgerfoil::testing::FakeBackOffice;

// Many requests on one client while another thread keeps changing its token, scope, callbacks and
// till credential: every request must go out with one consistent scope (never the entity of one
// selection and the project of another), every answer must be a success or "no workspace
// selected", and every request that was sent must be reported exactly once.
TEST(ClientConcurrency, RequestsWhileTokenScopeAndCallbacksChange) {
  constexpr int kThreads = 8;
  constexpr int kRequestsPerThread = 150;
  const std::string kSigned = "/commerce-service/commerce/pos/registers";

  FakeBackOffice fake;
  fake.onEnvelope("GET", "/v1/ping", Json{{"pong", true}});
  fake.onEnvelope("GET", kSigned, Json::array());
  fake.onEnvelope("GET", std::string(kChallengePath),
                  Json{{"challenge", "ch"}, {"expires_at", "2200-01-01T00:00:00Z"}});

  ClientOptions options;
  options.baseUrl = fake.baseUrl();
  Client client(options);
  std::atomic<int> reported{0};
  std::mutex mu;
  std::vector<std::string> unexpected;  // guarded by mu
  client.onReachability([&](bool) { ++reported; });
  client.setScope("org-0", "ws-0");
  client.setToken("tok-0");

  std::atomic<bool> done{false};
  std::thread mutator([&] {
    for (int i = 1; !done; ++i) {
      client.setScope("org-" + std::to_string(i), "ws-" + std::to_string(i));
      client.setToken("tok-" + std::to_string(i));
      if (i % 20 == 0) client.clearToken();
      if (i % 5 == 0) client.onReachability([&](bool) { ++reported; });
      if (i % 7 == 0)
        client.setTill(TillCredential{"F-" + std::to_string(i),
                                      [](std::string_view) -> Result<std::string> { return std::string("sig"); }});
      (void)client.tokenFingerprint();
      (void)client.tillSigned();
      std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
  });

  std::vector<std::thread> workers;
  for (int t = 0; t < kThreads; ++t) {
    workers.emplace_back([&, t] {
      // Refusals without a workspace take no time at all, so count only requests that went out.
      int sent = 0;
      for (int i = 0; sent < kRequestsPerThread && i < 100 * kRequestsPerThread; ++i) {
        Result<Json> r = (i + t) % 2 == 0 ? client.scoped("GET", "/v1/ping") : client.scoped("GET", kSigned);
        if (r.ok()) {
          ++sent;
        } else if (r.error().message() == kNoWorkspaceMessage) {
          std::this_thread::yield();
        } else {
          std::lock_guard lock(mu);
          unexpected.push_back(r.error().message());
        }
      }
      if (sent < kRequestsPerThread) {
        std::lock_guard lock(mu);
        unexpected.push_back("too few requests sent: " + std::to_string(sent));
      }
    });
  }
  for (auto& w : workers) w.join();
  done = true;
  mutator.join();

  EXPECT_THAT(unexpected, ::testing::IsEmpty());
  const auto seen = fake.requests();
  EXPECT_EQ(static_cast<size_t>(reported.load()), seen.size());
  for (const auto& r : seen) {
    const std::string entity = r.header("Entity");
    const std::string project = r.header("Project");
    ASSERT_EQ(entity.substr(0, 4), "org-") << r.path;
    EXPECT_EQ(entity.substr(4), project.substr(3)) << "mixed scope on " << r.path;
    const std::string auth = r.header("Authorization");
    EXPECT_TRUE(auth.empty() || auth.rfind("Bearer tok-", 0) == 0) << auth;
    if (!auth.empty()) {
      EXPECT_FALSE(r.hasHeader("X-Till-Signature"));
    }
  }
}

}  // namespace
}  // namespace ledgerfoil::gateway
