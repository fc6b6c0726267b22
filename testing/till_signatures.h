// The back office's side of till-signed requests, on the fake back office: it issues challenges and
// checks every request under "/commerce-service/commerce/pos" that carries no bearer token against
// the till keys it trusts, the challenge it issued (and its expiry) and the exact bytes received,
// answering 401 otherwise.
//
//   TillSignatureCheck check(fake, clock);
//   check.trust(identity.PublicKeys());
//   ... requests ...
//   EXPECT_EQ(check.refused(), 0);
//
// Thread safety: safe from any thread; the checks run on the fake's server threads.
#pragma once

#include <chrono>
#include <functional>
#include <optional>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "base/clock.h"
#include "orm/domain/offline/keys.h"
#include "testing/fake_backoffice.h"

namespace ledgerfoil::testing {

inline constexpr std::string_view kTillSignatureRefused = "till signature refused";

class TillSignatureCheck {
 public:
  // Takes over the fake's challenge path and its gate until destroyed.
  TillSignatureCheck(FakeBackOffice& fake, Clock& clock, std::chrono::seconds challengeLife = std::chrono::minutes(5));
  ~TillSignatureCheck();
  TillSignatureCheck(const TillSignatureCheck&) = delete;
  TillSignatureCheck& operator=(const TillSignatureCheck&) = delete;

  void trust(const orm::offline::PublicKeys& keys);
  // Also trusts whatever keys `find` names for a fingerprint it does not know yet (asked on the
  // server thread, e.g. a till's keys read back from its credential store after a key change).
  void trustFound(std::function<std::optional<orm::offline::PublicKeys>(const std::string& fingerprint)> find);
  // Signed requests let through, by the fingerprint they named, in order.
  std::vector<std::string> accepted() const;
  int refused() const;
  int challengesIssued() const;

 private:
  std::optional<FakeResponse> check(const FakeRequest& request);

  FakeBackOffice& fake_;
  Clock& clock_;
  const std::chrono::seconds life_;
  mutable std::mutex mu_;  // guards everything below
  std::map<std::string, orm::offline::Key32> trusted_;  // fingerprint → Ed25519 public key
  std::function<std::optional<orm::offline::PublicKeys>(const std::string&)> find_;
  std::map<std::string, TimePoint> challenges_;         // issued → expiry
  std::vector<std::string> accepted_;
  int refused_ = 0;
};

}  // namespace ledgerfoil::testing
