/*
 * Exercises Authority against a fake back office and a test till whose store lives in a temporary
 * directory, so reopening the till keeps what was saved and acts as a restart. Each test builds an
 * Authority with start, which also calls load, and serves key records for refresh to fetch. Key
 * pairs come from texts and key, which derive public keys from fixed bytes, so key(n) is the same
 * on every call and distinct numbers give distinct ids.
 */
#include "pos/session/authority.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <memory>

#include "base/json.h"
#include "base/log.h"
#include "base/random.h"
#include "pos/store/store_testing.h"
#include "testing/fake_backoffice.h"
#include "testing/till_context.h"

namespace ledgerfoil::session {
namespace {

using namespace std::chrono_literals;
using ledgerfoil::testing::FakeBackOffice;
using ledgerfoil::testing::TestTill;
using orm::offline::Key32;
using store::testing::TempDir;

const TimePoint kT0 = TimePoint(std::chrono::sys_days(std::chrono::year{2024} / 5 / 1)) + 9h;
constexpr const char* kAuthorityPath = "/commerce-service/commerce/pos/authority";

// An authority key pair's public texts made from a fixed byte.
struct Texts {
  std::string signing, encryption;
};
Texts texts(uint8_t n) {
  Key32 seed{}, priv{};
  seed.fill(n);
  priv.fill(static_cast<uint8_t>(n + 100));
  return {base64Encode(orm::offline::Ed25519Public(seed)), base64Encode(orm::offline::X25519Public(priv))};
}
AuthorityKey key(uint8_t n) {
  const Texts t = texts(n);
  return orm::offline::ParseAuthorityKey(t.signing, t.encryption).value();
}

class AuthorityTest : public ::testing::Test {
 protected:
  AuthorityTest() : clock_(kT0) { reopen(); }

  // Port 9 on loopback answers nobody: the network is gone.
  void reopen(bool online = true) {
    // The old till goes before a new one is built on the same directory, so saved values carry
    // over.
    till_.reset();
    // Offline, the gateway points at a loopback port nobody answers, so refresh fails and logs.
    till_ = std::make_unique<TestTill>("1", dir_.path(), online ? fake_.baseUrl() : "http://127.0.0.1:9", clock_);
    till_->gateway().setToken("token");
    till_->gateway().setScope("org", "ws");
  }
  // The default built-in result is the missing-key error, as for a build with no key.
  std::unique_ptr<Authority> start(Result<AuthorityKey> builtIn = Error(std::string(kNoAuthorityKey))) {
    auto a = std::make_unique<Authority>(*till_, std::move(builtIn));
    a->load();
    return a;
  }
  void serve(const Json& record) { fake_.onEnvelope("GET", kAuthorityPath, Json{{"key", record}}); }
  std::string saved() { return till_->store()->Value(kAuthorityValueKey).value(); }

  TempDir dir_;
  ManualClock clock_;
  FakeBackOffice fake_;
  std::unique_ptr<TestTill> till_;
};

TEST_F(AuthorityTest, AFreshTillHasNoKeyAndSaysHowToGetOne) {
  auto a = start();
  EXPECT_FALSE(a->current().has_value());
  ASSERT_TRUE(a->issue().has_value());
  EXPECT_EQ(a->issue()->message(), kNoAuthorityKey);
  const Status required = a->require();
  ASSERT_FALSE(required.ok());
  EXPECT_EQ(required.error().message(), kNoAuthorityKey);
  // With no key, forFile fails even when the file names no key.
  EXPECT_EQ(a->forFile("").error().message(), kNoAuthorityKey);
}

TEST_F(AuthorityTest, AFetchedKeyIsKeptAndSurvivesARestartWithoutTheNetwork) {
  auto a = start();
  serve(key(1).Record().toJson());
  {
    ScopedLogCapture log;
    a->refresh();
    EXPECT_TRUE(log.contains("offline: Ledgerfoil key changed from none to " + key(1).Id));
  }
  EXPECT_EQ(a->current(), key(1));
  EXPECT_FALSE(a->issue().has_value());
  EXPECT_TRUE(a->require().ok());
  // A till without a built-in key saves an empty baked_id.
  EXPECT_EQ(parseJson(saved()).value(), Json({{"key", key(1).Record().toJson()}, {"baked_id", ""}}));

  // The same key again writes and logs nothing.
  const std::string before = saved();
  // The clock move does not matter: adopt skips the write because the id is unchanged.
  clock_.advance(1h);
  {
    ScopedLogCapture log;
    a->refresh();
    EXPECT_TRUE(log.lines().empty());
  }
  EXPECT_EQ(saved(), before);

  // A file names the key it was made with.
  EXPECT_EQ(a->forFile(key(1).Id).value(), key(1));
  EXPECT_EQ(a->forFile("").value(), key(1));
  EXPECT_EQ(a->forFile(key(2).Id).error().message(), kUnknownAuthorityKey);

  // Restart without the network: load finds the saved key and the failed refresh leaves it.
  reopen(/*online=*/false);
  auto restarted = start();
  restarted->refresh();
  EXPECT_EQ(restarted->current(), key(1));
}

TEST_F(AuthorityTest, ARecordWhoseIdIsNotItsKeysIsRefusedAndAnEmptyIdIsComputed) {
  auto a = start();
  serve(key(1).Record().toJson());
  a->refresh();

  Json lying = key(2).Record().toJson();
  // A record carrying key(2)'s keys under key(1)'s id must be refused, keeping key(1).
  lying["id"] = key(1).Id;
  serve(lying);
  {
    ScopedLogCapture log;
    a->refresh();
    EXPECT_TRUE(log.contains("online: Ledgerfoil key from server is invalid: Ledgerfoil key id does not match its keys"));
  }
  EXPECT_EQ(a->current(), key(1));

  Json noId = key(2).Record().toJson();
  // With the id blank, the id comes from the keys, so it equals key(2).Id.
  noId["id"] = "";
  serve(noId);
  a->refresh();
  ASSERT_TRUE(a->current().has_value());
  EXPECT_EQ(a->current()->Id, key(2).Id);

  // A key that is text rather than an object fails before any record parsing.
  fake_.onEnvelope("GET", kAuthorityPath, Json{{"key", "not a record"}});
  {
    ScopedLogCapture log;
    a->refresh();
    EXPECT_TRUE(log.contains("online: Ledgerfoil key from server is invalid: "));
  }
  EXPECT_EQ(a->current()->Id, key(2).Id);
}

TEST_F(AuthorityTest, ABuiltInKeyReplacesAKeySavedUnderAnotherBuild) {
  // Saved by a build without a built-in key.
  auto old = start();
  serve(key(1).Record().toJson());
  old->refresh();

  // The saved baked_id is empty while this build's is key(3).Id, so load ignores key(1).
  auto built = start(key(3));
  EXPECT_EQ(built->current(), key(3));
  // Once adopted under this build, the fetched key wins over the built-in one at the next start.
  serve(key(4).Record().toJson());
  built->refresh();
  // key(4) is saved under key(3)'s id, the bakedId_ of the build that adopted it.
  EXPECT_EQ(parseJson(saved()).value()["baked_id"], key(3).Id);
  EXPECT_EQ(start(key(3))->current(), key(4));
  // A build with no built-in key uses whatever was saved.
  EXPECT_EQ(start()->current(), key(4));
  // Built-in key(5) differs from the saved baked_id, so key(5) wins over key(4).
  EXPECT_EQ(start(key(5))->current(), key(5));
}

TEST_F(AuthorityTest, MalformedBuildSettingsAreLoggedAndLeaveNoBuiltInKey) {
  const Texts good = texts(1);
  // Surrounding whitespace is trimmed before parsing.
  EXPECT_EQ(builtInKey(" " + good.signing + "\n", good.encryption + " ").value(), key(1));
  EXPECT_EQ(builtInKey("", "").error().message(), kNoAuthorityKey);
  // One blank text is not treated as missing; it is parsed and refused.
  EXPECT_EQ(builtInKey(good.signing, "").error().message(), orm::offline::kInvalidEncryptionKey);

  ScopedLogCapture log;
  auto a = start(builtInKey("bad", good.encryption));
  EXPECT_TRUE(log.contains("offline: load Ledgerfoil keys: invalid Ledgerfoil signing key"));
  EXPECT_FALSE(a->current().has_value());
  // require returns the built-in parse error rather than the generic message.
  EXPECT_EQ(a->require().error().message(), orm::offline::kInvalidSigningKey);
  // Fetching a key clears the complaint.
  serve(key(2).Record().toJson());
  // adopt clears err_, so the complaint is gone.
  a->refresh();
  EXPECT_TRUE(a->require().ok());
  EXPECT_FALSE(a->issue().has_value());
}

}  // namespace
}  // namespace ledgerfoil::session
