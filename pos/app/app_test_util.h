// Fixtures for tests of the App and the Till: a temporary data root, an in-memory window shell, a
// manual clock, a scriptable network monitor and credential store.
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>

#include "base/clock.h"
#include "pos/app/app.h"
#include "pos/app/till.h"
#include "pos/credentials/credential_store.h"
#include "pos/store/store_testing.h"
#include "testing/memory_shell.h"

namespace ledgerfoil::app::testing {

using store::testing::HasError;
using store::testing::IsOk;
using store::testing::TempDir;

inline TimePoint testEpoch() { return TimePoint(std::chrono::hours(24 * 20000)); }

// The authority key test tills are built with, so a housekeeping pass gets past its key check
// without asking the back office.
inline orm::offline::AuthorityKey testAuthorityKey() {
  orm::offline::Key32 seed{}, encryption{};
  seed.fill(42);
  encryption.fill(43);
  orm::offline::AuthorityKey key;
  key.Keys = {orm::offline::X25519Public(encryption), orm::offline::Ed25519Public(seed)};
  key.Id = orm::offline::Fingerprint(key.Keys);
  return key;
}

// A monitor whose state the test sets; firing a change runs the till's handler like a probe would.
class ScriptedMonitor final : public NetworkMonitor {
 public:
  explicit ScriptedMonitor(Clock& clock) : clock_(clock) {}
  std::string state() const override {
    std::lock_guard lock(mu_);
    return state_;
  }
  Json status() const override {
    Json j = Json::object();
    j["state"] = state();
    return j;
  }
  void run(std::stop_token stop) override {
    while (clock_.waitUntil(stop, nullptr, MonoTime::max()) != Clock::Wake::kStopped) {
    }
  }
  void setChangeHandler(std::function<void(const Json&, const std::string&)> h) override {
    std::lock_guard lock(mu_);
    handler_ = std::move(h);
  }
  void setIntervals(std::chrono::seconds, std::chrono::seconds) override {}
  Json check(std::stop_token) override { return status(); }
  void observe(bool reachable) override {
    std::lock_guard lock(mu_);
    observed_.push_back(reachable);
  }
  std::vector<bool> observed() const {
    std::lock_guard lock(mu_);
    return observed_;
  }

  // Records a probe outcome: sets the state and calls the change handler.
  void record(const std::string& state) {
    std::function<void(const Json&, const std::string&)> h;
    {
      std::lock_guard lock(mu_);
      state_ = state;
      h = handler_;
    }
    if (h) h(status(), state);
  }

 private:
  Clock& clock_;
  mutable std::mutex mu_;
  std::string state_ = "checking";
  std::function<void(const Json&, const std::string&)> handler_;
  std::vector<bool> observed_;
};

// The file credential store with chosen accounts failing on read or on write.
class FlakyCredentials final : public credentials::CredentialStore {
 public:
  explicit FlakyCredentials(std::filesystem::path dir) : inner_(std::move(dir)) {}
  void failReads(std::string account) {
    std::lock_guard lock(mu_);
    failing_.insert(std::move(account));
  }
  void failWrites(std::string account) {
    std::lock_guard lock(mu_);
    failingWrites_.insert(std::move(account));
  }
  void failRemoves(std::string account) {
    std::lock_guard lock(mu_);
    failingRemoves_.insert(std::move(account));
  }
  Result<std::string> get(std::string_view service, std::string_view account) override {
    {
      std::lock_guard lock(mu_);
      if (failing_.contains(std::string(account))) return Error("the credential manager is locked");
    }
    return inner_.get(service, account);
  }
  Status put(std::string_view service, std::string_view account, std::string_view secret) override {
    {
      std::lock_guard lock(mu_);
      if (failingWrites_.contains(std::string(account))) return Error("the credential manager is full");
    }
    return inner_.put(service, account, secret);
  }
  Status remove(std::string_view service, std::string_view account) override {
    std::function<void(std::string_view)> hook;
    {
      std::lock_guard lock(mu_);
      hook = onRemove_;
    }
    if (hook) hook(account);
    {
      std::lock_guard lock(mu_);
      if (failingRemoves_.contains(std::string(account))) return Error("the credential manager is locked");
    }
    return inner_.remove(service, account);
  }
  // Runs before each removal, outside the store's lock.
  void onRemove(std::function<void(std::string_view account)> hook) {
    std::lock_guard lock(mu_);
    onRemove_ = std::move(hook);
  }

 private:
  credentials::FileCredentialStore inner_;
  std::mutex mu_;
  std::set<std::string> failing_;
  std::set<std::string> failingWrites_;
  std::set<std::string> failingRemoves_;
  std::function<void(std::string_view)> onRemove_;
};

// Counts housekeeping work; a test may hold the first pass open.
class WorkRecorder {
 public:
  void operator()(Till&) {
    std::unique_lock lock(mu_);
    ++runs_;
    cv_.notify_all();
    cv_.wait(lock, [&] { return !holding_; });
  }
  void hold() {
    std::lock_guard lock(mu_);
    holding_ = true;
  }
  void release() {
    std::lock_guard lock(mu_);
    holding_ = false;
    cv_.notify_all();
  }
  int runs() {
    std::lock_guard lock(mu_);
    return runs_;
  }
  bool waitForRuns(int n, std::chrono::milliseconds timeout = std::chrono::seconds(10)) {
    std::unique_lock lock(mu_);
    return cv_.wait_for(lock, timeout, [&] { return runs_ >= n; });
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  int runs_ = 0;
  bool holding_ = false;
};

// A data root, a manual clock and the monitors the tills were given.
class AppFixture : public ::testing::Test {
 protected:
  AppFixture() : clock_(testEpoch()) {
    credentials_ = std::make_shared<FlakyCredentials>(root() / "credentials");
  }

  const std::filesystem::path& root() const { return dir_.path(); }

  TillEnv env() {
    TillEnv e;
    e.clock = &clock_;
    e.credentials = credentials_;
    e.builtInAuthority = testAuthorityKey();
    e.makeMonitor = [this](Till& till) {
      auto m = std::make_unique<ScriptedMonitor>(clock_);
      std::lock_guard lock(monitorsMu_);
      monitors_[till.id()] = m.get();
      return m;
    };
    e.housekeepingWork = [this](Till& till) { work_(till); };
    // Settling asks the back office for its registers; the App's own removal steps are tested
    // with a till that has nothing to settle.
    e.settle = [](Till&, std::string_view) -> Status { return {}; };
    return e;
  }

  ScriptedMonitor* monitor(const std::string& tillId) {
    std::lock_guard lock(monitorsMu_);
    return monitors_.at(tillId);
  }

  std::unique_ptr<App> makeApp() {
    AppOptions o;
    o.dataRoot = root();
    o.tillEnv = env();
    return std::make_unique<App>(std::move(o));
  }

  // Puts a session token in place so the till starts signed in.
  void storeToken(const std::string& tillId) {
    ASSERT_TRUE(credentials_->put(credentials::kService, "access_token" + credentialSuffix(tillId), "tok").ok());
  }

  static void signInManager(Till& till) {
    TillSession s;
    s.ProfileId = "profile-1";
    s.Name = "Mona Manager";
    s.Project = "project-1";
    s.Manager = true;
    till.setSession(s);
  }

  TempDir dir_;
  ManualClock clock_;
  std::shared_ptr<FlakyCredentials> credentials_;
  WorkRecorder work_;
  std::mutex monitorsMu_;
  std::map<std::string, ScriptedMonitor*> monitors_;
};

}  // namespace ledgerfoil::app::testing
