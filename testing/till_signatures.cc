/*
 * Plays the back office's side of till-signed requests on the fake server. A GET on the challenge
 * path mints a random challenge with an expiry from the clock, and a gate installed on the fake
 * inspects every later request. Requests with an Authorization header, the challenge fetch itself
 * and paths outside the signed prefix pass unchecked. Every other request must name a trusted key
 * fingerprint and an unexpired issued challenge, and carry a signature that verifies over method,
 * path with query, challenge and body. Trusted keys, challenges and the accepted and refused
 * tallies share one mutex with the test's readers.
 */
#include "testing/till_signatures.h"

#include "base/json.h"
#include "base/random.h"
#include "base/time.h"

namespace ledgerfoil::testing {
namespace {

constexpr std::string_view kChallengePath = "/commerce-service/commerce/pos/tills/challenge";
constexpr std::string_view kSignedPrefix = "/commerce-service/commerce/pos";

FakeResponse refusal() {
  FakeResponse r;
  r.status = 401;
  r.body = dumpJson(envelope(nullptr, kTillSignatureRefused, false));
  return r;
}

}  // namespace

TillSignatureCheck::TillSignatureCheck(FakeBackOffice& fake, Clock& clock, std::chrono::seconds challengeLife)
    : fake_(fake), clock_(clock), life_(challengeLife) {
  // Issued challenges are never erased, so challengesIssued() counts every challenge since
  // construction, and one challenge passes any number of requests until it expires.
  fake_.on("GET", std::string(kChallengePath)).handle([this](const FakeRequest&) {
    const std::string text = "ch-" + randomUrlSafeBase64(12);
    const TimePoint expires = clock_.now() + life_;
    {
      std::lock_guard lock(mu_);
      challenges_[text] = expires;
    }
    FakeResponse r;
    r.body = dumpJson(envelope(Json{{"challenge", text}, {"expires_at", formatRfc3339Nano(expires)}}));
    return r;
  });
  fake_.setGate([this](const FakeRequest& request) { return check(request); });
}

TillSignatureCheck::~TillSignatureCheck() {
  fake_.setGate(nullptr);
  // The challenge route above refers to this object: a later route takes its place.
  fake_.on("GET", std::string(kChallengePath)).fail(404, "no route");
}

void TillSignatureCheck::trust(const orm::offline::PublicKeys& keys) {
  std::lock_guard lock(mu_);
  trusted_[orm::offline::Fingerprint(keys)] = keys.Signing;
}

void TillSignatureCheck::trustFound(
    std::function<std::optional<orm::offline::PublicKeys>(const std::string& fingerprint)> find) {
  std::lock_guard lock(mu_);
  find_ = std::move(find);
}

std::vector<std::string> TillSignatureCheck::accepted() const {
  std::lock_guard lock(mu_);
  return accepted_;
}

int TillSignatureCheck::refused() const {
  std::lock_guard lock(mu_);
  return refused_;
}

int TillSignatureCheck::challengesIssued() const {
  std::lock_guard lock(mu_);
  return static_cast<int>(challenges_.size());
}

std::optional<FakeResponse> TillSignatureCheck::check(const FakeRequest& request) {
  // An empty result passes the request on unchanged; only a refusal replaces its answer.
  if (request.hasHeader("Authorization") || request.path == kChallengePath || !request.path.starts_with(kSignedPrefix)) {
    return std::nullopt;
  }
  const std::string fingerprint = request.header("X-Till-Fingerprint");
  const std::string challenge = request.header("X-Till-Challenge");
  const std::string signature = request.header("X-Till-Signature");
  const std::string pathText = request.query.empty() ? request.path : request.path + "?" + request.query;
  std::function<std::optional<orm::offline::PublicKeys>(const std::string&)> find;
  {
    std::lock_guard lock(mu_);
    // The finder is copied out only for a fingerprint not yet trusted, so a known key never causes
    // a lookup.
    if (!trusted_.contains(fingerprint)) find = find_;
  }
  // Asked outside the lock: it may read files.
  std::optional<orm::offline::PublicKeys> found = find ? find(fingerprint) : std::nullopt;
  std::lock_guard lock(mu_);
  // Keys from the finder are trusted only when they hash to the fingerprint asked about, so keys
  // found for another till cannot vouch for this one; once trusted, later requests skip the
  // finder.
  if (found && orm::offline::Fingerprint(*found) == fingerprint) trusted_[fingerprint] = found->Signing;
  auto key = trusted_.find(fingerprint);
  auto issued = challenges_.find(challenge);
  // Expiry is inclusive: a request at exactly the challenge's expiry time still passes.
  const bool ok = key != trusted_.end() && issued != challenges_.end() && clock_.now() <= issued->second &&
                  orm::offline::VerifyTillRequest(key->second, request.method, pathText, challenge, request.body,
                                                  signature);
  if (!ok) {
    ++refused_;
    return refusal();
  }
  accepted_.push_back(fingerprint);
  return std::nullopt;
}

}  // namespace ledgerfoil::testing
