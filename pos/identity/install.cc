/*
 * Keeps a till's install identity in the credential store as one JSON entry and turns it into
 * Identity values. readStored decodes the entry and returns no value for an absent entry but an
 * error for a damaged one. Load then creates and saves a new identity, adds a signing seed to a
 * stored entry that has none, or returns the stored identity. Find only reads. Every write goes
 * through Identity::save, which writes all members in one put. Rotate saves its new identity
 * before handing it back.
 */
#include "pos/identity/install.h"

#include <fmt/format.h>

#include "base/json.h"
#include "base/random.h"
#include "base/uuid.h"

namespace ledgerfoil::identity {
namespace {

using orm::offline::StrictBase64;

// The suffix is appended with no separator, so ":2" gives "install_identity:2" and "" gives
// "install_identity".
std::string accountFor(std::string_view suffix) { return std::string(kInstallAccount) + std::string(suffix); }

// The zero-initialised array is then filled in full by secureRandomBytes.
Key32 randomKey() {
  Key32 k{};
  secureRandomBytes(k);
  return k;
}

// A 32-byte base64 member, or none when it is absent, not text or not 32 bytes.
std::optional<Key32> keyMember(const Json& j, const char* name) {
  auto it = j.find(name);
  if (it == j.end() || !it->is_string()) return std::nullopt;
  // Base64 that fails to decode, or decodes to any length other than 32, gives no key. This check
  // lets the copy below fill exactly the 32 bytes of k.
  auto bytes = StrictBase64(it->get<std::string>());
  if (!bytes.ok() || bytes->size() != 32) return std::nullopt;
  Key32 k{};
  std::copy(bytes->begin(), bytes->end(), k.begin());
  return k;
}

// The decoded entry. `seed` is none when the entry has no valid "signing_seed", and `createdAt`
// stays kZeroTime when "created_at" is absent or not text.
struct Stored {
  std::string id;
  Key32 key{};
  std::optional<Key32> seed;
  TimePoint createdAt = kZeroTime;
};

// A not-found result from the store means no identity has been saved yet, so it returns an empty
// optional rather than an error; every other store error is wrapped.
Result<std::optional<Stored>> readStored(credentials::CredentialStore& store, const std::string& account) {
  auto text = store.get(credentials::kService, account);
  if (!text.ok()) {
    if (text.error().kind() == ErrorKind::kNotFound) return std::optional<Stored>();
    return Error::wrap("read install identity", text.error());
  }
  auto j = parseJson(*text);
  if (!j.ok()) return Error::wrap("decode install identity", j.error());
  if (!j->is_object()) return Error::wrap("decode install identity", Error("not a JSON object"));
  Stored s;
  if (auto id = j->find("id"); id != j->end() && id->is_string()) s.id = id->get<std::string>();
  auto key = keyMember(*j, "key");
  // A missing, non-text or empty id, or an unusable key, yields the fixed kIdentityCorrupted
  // message with no wrapping prefix.
  if (s.id.empty() || !key) return Error(std::string(kIdentityCorrupted));
  s.key = *key;
  // An unusable seed also becomes none, so Load replaces it with a new random seed instead of
  // failing.
  s.seed = keyMember(*j, "signing_seed");
  // A "created_at" that is not text is ignored, but text that fails to parse makes the whole read
  // fail.
  if (auto at = j->find("created_at"); at != j->end() && at->is_string()) {
    auto t = parseRfc3339(at->get<std::string>());
    if (!t.ok()) return Error::wrap("decode install identity", t.error());
    s.createdAt = *t;
  }
  return std::optional<Stored>(std::move(s));
}

}  // namespace

// Both public keys are derived once, here, from the private halves, so the accessors never
// recompute them.
Identity::Identity(std::string account, std::string id, TimePoint createdAt, const Key32& encryption, const Key32& seed)
    : account_(std::move(account)),
      id_(std::move(id)),
      createdAt_(createdAt),
      encryption_(encryption),
      signingSeed_(seed),
      encryptionPublic_(orm::offline::X25519Public(encryption)),
      signingPublic_(orm::offline::Ed25519Public(seed)) {}

Status Identity::save(credentials::CredentialStore& store) const {
  Json j = Json::object();
  j["id"] = id_;
  j["key"] = base64Encode(encryption_);
  j["signing_seed"] = base64Encode(signingSeed_);
  // Nanosecond precision lets a reload give back exactly the same CreatedAt.
  j["created_at"] = formatRfc3339Nano(createdAt_);
  if (Status st = store.put(credentials::kService, account_, dumpJson(j)); !st.ok()) {
    return Error::wrap("store install identity", st.error());
  }
  return {};
}

Result<Identity> Identity::Rotate(credentials::CredentialStore& store, Clock& clock) const {
  // The account and install id are kept, and both keys and the creation time are new. The new
  // value is returned only after save succeeds, and this const object is never changed.
  Identity next(account_, id_, clock.now(), randomKey(), randomKey());
  LF_RETURN_IF_ERROR(next.save(store));
  return next;
}

Result<Identity> Load(credentials::CredentialStore& store, std::string_view suffix, Clock& clock) {
  const std::string account = accountFor(suffix);
  LF_ASSIGN_OR_RETURN(std::optional<Stored> stored, readStored(store, account));
  if (!stored) {
    // First start: a random UUID becomes the install id, and the identity is saved before it is
    // returned.
    Identity made(account, Uuid::random().toString(), clock.now(), randomKey(), randomKey());
    LF_RETURN_IF_ERROR(made.save(store));
    return made;
  }
  if (!stored->seed) {
    // The id, encryption key and creation time are kept and only a seed is added. It is saved so
    // that later loads give the same till code.
    Identity upgraded(account, stored->id, stored->createdAt, stored->key, randomKey());
    LF_RETURN_IF_ERROR(upgraded.save(store));
    return upgraded;
  }
  return Identity(account, stored->id, stored->createdAt, stored->key, *stored->seed);
}

Result<std::optional<Identity>> Find(credentials::CredentialStore& store, std::string_view suffix) {
  const std::string account = accountFor(suffix);
  LF_ASSIGN_OR_RETURN(std::optional<Stored> stored, readStored(store, account));
  if (!stored) return std::optional<Identity>();
  // Find never writes, so a stored entry without a seed is reported as an error rather than
  // upgraded.
  if (!stored->seed) return Error(std::string(kNoSigningKeyYet));
  return std::optional<Identity>(Identity(account, stored->id, stored->createdAt, stored->key, *stored->seed));
}

Status Clear(credentials::CredentialStore& store, std::string_view suffix) {
  Status st = store.remove(credentials::kService, accountFor(suffix));
  // Not-found counts as success, so clearing an identity that is already gone succeeds.
  if (!st.ok() && st.error().kind() == ErrorKind::kNotFound) return {};
  return st;
}

}  // namespace ledgerfoil::identity
