// A till for subsystem tests: the seam a subsystem sees, on a real SQLite database in a folder of
// the test's and a real back-office client (pointed at the fake back office), with the network
// state, session and settings set by the test and the events it emits recorded.
//
//   ManualClock clock(epoch);
//   TestTill till("1", dir, fake.baseUrl(), clock);
//   selling::LocalCarts carts(till);
//   till.setNetwork("online");
//
// Thread safety: every member may be called from any thread.
#pragma once

#include <atomic>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/clock.h"
#include "base/json.h"
#include "pos/context/till_context.h"
#include "pos/gateway/client.h"
#include "pos/store/store.h"

namespace ledgerfoil::testing {

class TestTill : public context::TillContext {
 public:
  // Opens (creating) the database in `dir`; a failure to open fails the current test and leaves the
  // till without local storage.
  TestTill(std::string id, const std::filesystem::path& dir, std::string baseUrl, Clock& clock);
  ~TestTill() override;  // closes the database
  TestTill(const TestTill&) = delete;
  TestTill& operator=(const TestTill&) = delete;

  const std::string& id() const override { return id_; }
  Clock& clock() const override { return clock_; }
  std::shared_ptr<store::Store> store() const override { return store_; }
  // Made on first use in `dir`/credentials, so a till reopened on the same folder keeps it.
  std::shared_ptr<const identity::Identity> identity() const override { return identity_; }
  gateway::Client& gateway() override { return *gateway_; }
  std::string networkState() const override;
  context::TillSession session() const override;
  context::TillSettings settings() const override;
  void emit(std::string_view name, const Json& data = Json()) override;
  void wakeHousekeeping() override { wakes_.fetch_add(1); }

  // "checking" (the start), "online", "degraded" or "offline".
  void setNetwork(std::string state);
  void setSession(context::TillSession s);
  void applySettings(context::TillSettings s);

  // The events emitted so far, oldest first.
  std::vector<std::pair<std::string, Json>> events() const;
  int housekeepingWakes() const { return wakes_.load(); }

 private:
  const std::string id_;
  Clock& clock_;
  std::shared_ptr<store::Store> store_;
  std::shared_ptr<const identity::Identity> identity_;
  std::unique_ptr<gateway::Client> gateway_;
  std::atomic<int> wakes_{0};

  mutable std::mutex mu_;  // guards the members below
  std::string network_ = "checking";
  context::TillSession session_;
  context::TillSettings settings_;
  std::vector<std::pair<std::string, Json>> events_;
};

}  // namespace ledgerfoil::testing
