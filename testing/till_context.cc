/*
 * Builds a till for subsystem tests from real parts. A back-office client and a store opened in
 * the given folder share the till's clock, and an identity is loaded from a credential file kept
 * in the same folder. Network state, session, settings and the event log are set and read under
 * one mutex, and every getter returns a copy. A failed store open or identity load becomes a
 * non-fatal test failure and leaves store_ or identity_ null.
 */
#include "testing/till_context.h"

#include <gtest/gtest.h>

namespace ledgerfoil::testing {

TestTill::TestTill(std::string id, const std::filesystem::path& dir, std::string baseUrl, Clock& clock)
    : id_(std::move(id)), clock_(clock) {
  gateway::ClientOptions options;
  options.baseUrl = std::move(baseUrl);
  options.clock = &clock_;
  gateway_ = std::make_unique<gateway::Client>(options);
  store::StoreOptions storeOptions;
  storeOptions.clock = &clock_;
  // Every outbox write bumps the wake counter, so a test can check through housekeepingWakes()
  // that writing queued work woke housekeeping.
  storeOptions.outboxWritten = [this] { wakeHousekeeping(); };
  auto db = store::Open(dir, storeOptions);
  EXPECT_TRUE(db.ok()) << "open till " << id_ << ": " << (db.ok() ? "" : db.error().message());
  if (db.ok()) store_ = std::move(db).value();
  // Kept beside the database, as a till keeps both with its local storage.
  credentials::FileCredentialStore credentials(dir / "credentials");
  auto identity = identity::Load(credentials, "", clock_);
  EXPECT_TRUE(identity.ok()) << "till " << id_ << " identity: " << (identity.ok() ? "" : identity.error().message());
  if (identity.ok()) identity_ = std::make_shared<const identity::Identity>(std::move(identity).value());
}

TestTill::~TestTill() {
  // Skipped when the open failed and store_ stayed null; the result of Close is dropped because a
  // destructor has no way to report it.
  if (store_) (void)store_->Close();
}

std::string TestTill::networkState() const {
  std::lock_guard lock(mu_);
  return network_;
}

context::TillSession TestTill::session() const {
  std::lock_guard lock(mu_);
  return session_;
}

context::TillSettings TestTill::settings() const {
  std::lock_guard lock(mu_);
  return settings_;
}

void TestTill::emit(std::string_view name, const Json& data) {
  std::lock_guard lock(mu_);
  events_.emplace_back(std::string(name), data);
}

void TestTill::setNetwork(std::string state) {
  std::lock_guard lock(mu_);
  network_ = std::move(state);
}

void TestTill::setSession(context::TillSession s) {
  std::lock_guard lock(mu_);
  session_ = std::move(s);
}

void TestTill::applySettings(context::TillSettings s) {
  std::lock_guard lock(mu_);
  settings_ = std::move(s);
}

std::vector<std::pair<std::string, Json>> TestTill::events() const {
  std::lock_guard lock(mu_);
  return events_;
}

}  // namespace ledgerfoil::testing
