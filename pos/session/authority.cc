/*
 * Keeps the back office's authority key in force on a till, chosen from the build's built-in key,
 * a key saved in the store, or a key fetched online. load runs first: it seeds key_, err_ and
 * bakedId_ from the built-in result, then may swap in the saved key. refresh fetches a key and
 * hands it to adopt, which saves it with bakedId_ before putting it in force. current, issue,
 * forFile and require only read that state under the shared lock.
 */
#include "pos/session/authority.h"

#include "base/json.h"
#include "base/log.h"
#include "base/strings.h"

#ifndef LEDGERFOIL_AUTHORITY_SIGNING_KEY_TEXT
#define LEDGERFOIL_AUTHORITY_SIGNING_KEY_TEXT ""
#endif
#ifndef LEDGERFOIL_AUTHORITY_ENCRYPTION_KEY_TEXT
#define LEDGERFOIL_AUTHORITY_ENCRYPTION_KEY_TEXT ""
#endif

namespace ledgerfoil::session {
namespace {

using orm::offline::AuthorityKeyRecord;

// The match is on message text, so only errors built from kNoAuthorityKey count as missing; any
// other refusal is a real problem.
bool isMissing(const Error& e) { return e.message() == kNoAuthorityKey; }

// The saved form: {"key": record, "baked_id": the built-in key id of the build that saved it}.
struct Saved {
  AuthorityKeyRecord Key;
  std::string BakedId;
};

// An absent or null baked_id leaves BakedId empty; a bad "key" fails the whole decode.
Result<Saved> decodeSaved(std::string_view text) {
  LF_ASSIGN_OR_RETURN(Json j, parseJson(text));
  if (!j.is_object()) return Error("not a JSON object");
  Saved s;
  auto key = j.find("key");
  if (key == j.end() || !key->is_object()) return Error("field \"key\": not an object");
  auto record = AuthorityKeyRecord::fromJson(*key);
  if (!record.ok()) return Error::wrap("field \"key\"", record.error());
  s.Key = *record;
  if (auto baked = j.find("baked_id"); baked != j.end() && !baked->is_null()) {
    if (!baked->is_string()) return Error("field \"baked_id\": not text");
    s.BakedId = baked->get<std::string>();
  }
  return s;
}

}  // namespace

Result<AuthorityKey> builtInKey(std::string_view signing, std::string_view encryption) {
  // Whitespace-only texts count as empty; one blank text is still parsed and refused as an invalid
  // key.
  if (trimSpace(signing).empty() && trimSpace(encryption).empty()) return Error(std::string(kNoAuthorityKey));
  return orm::offline::ParseAuthorityKey(signing, encryption);
}

Result<AuthorityKey> loadBuiltInKey() {
  return builtInKey(LEDGERFOIL_AUTHORITY_SIGNING_KEY_TEXT, LEDGERFOIL_AUTHORITY_ENCRYPTION_KEY_TEXT);
}

Authority::Authority(context::TillContext& till, Result<AuthorityKey> builtIn)
    : till_(till), builtIn_(std::move(builtIn)) {}

void Authority::load() {
  // A build without a key is normal and not logged; a malformed built-in key is.
  if (!builtIn_.ok() && !isMissing(builtIn_.error())) {
    logf("offline: load Ledgerfoil keys: {}", builtIn_.error().message());
  }
  std::unique_lock lock(mu_);
  bakedId_ = builtIn_.ok() ? builtIn_->Id : std::string();
  key_ = builtIn_.ok() ? std::optional<AuthorityKey>(*builtIn_) : std::nullopt;
  err_ = builtIn_.ok() ? std::nullopt : std::optional<Error>(builtIn_.error());

  auto store = till_.store();
  if (!store) return;
  auto text = store->Value(kAuthorityValueKey);
  if (!text.ok() || text->empty()) return;
  auto saved = decodeSaved(*text);
  if (!saved.ok()) {
    logf("offline: saved Ledgerfoil key is unreadable: {}", saved.error().message());
    return;
  }
  // A new build's built-in key replaces a key saved under an older build.
  if (!bakedId_.empty() && saved->BakedId != bakedId_) return;
  auto key = saved->Key.Key();
  if (!key.ok()) {
    logf("offline: saved Ledgerfoil key is invalid: {}", key.error().message());
    return;
  }
  key_ = *key;
  err_.reset();
}

void Authority::refresh() {
  auto answer = till_.gateway().GetAuthority();
  if (!answer.ok()) {
    logf("online: fetch Ledgerfoil key: {}", answer.error().message());
    return;
  }
  // Starts as the error, so an answer without an object "key" is logged as invalid like a bad
  // record.
  Result<AuthorityKey> key = Error("field \"key\": not an object");
  if (answer->is_object() && answer->contains("key") && (*answer)["key"].is_object()) {
    auto record = AuthorityKeyRecord::fromJson((*answer)["key"]);
    // Key() refuses a record whose id does not match its keys; the key in force stays.
    key = record.ok() ? record->Key() : Result<AuthorityKey>(Error::wrap("field \"key\"", record.error()));
  }
  if (!key.ok()) {
    logf("online: Ledgerfoil key from server is invalid: {}", key.error().message());
    return;
  }
  if (Status st = adopt(*key); !st.ok()) logf("online: {}", st.error().message());
}

Status Authority::adopt(const AuthorityKey& key) {
  std::unique_lock lock(mu_);
  // The same id writes and logs nothing, so repeated refreshes are free.
  if (key_ && key_->Id == key.Id) return {};
  auto store = till_.store();
  if (!store) return Error(std::string(context::kNoLocalStorage));
  Json saved = Json::object();
  saved["key"] = key.Record().toJson();
  // Saving this build's bakedId_ lets load accept the key at the next start of the same build.
  saved["baked_id"] = bakedId_;
  // The store is written before key_ changes, so a failed save leaves the old key in force.
  if (Status st = store->SaveValue(kAuthorityValueKey, dumpJson(saved)); !st.ok()) {
    return Error::wrap("save Ledgerfoil key", st.error());
  }
  logf("offline: Ledgerfoil key changed from {} to {}", key_ ? key_->Id : std::string("none"), key.Id);
  key_ = key;
  err_.reset();
  return {};
}

std::optional<AuthorityKey> Authority::current() const {
  std::shared_lock lock(mu_);
  return key_;
}

std::optional<Error> Authority::issue() const {
  std::shared_lock lock(mu_);
  return err_;
}

Result<AuthorityKey> Authority::forFile(std::string_view fileKeyId) const {
  std::shared_lock lock(mu_);
  if (!key_) return Error(std::string(kNoAuthorityKey));
  // An empty id accepts whichever key is in force.
  if (!fileKeyId.empty() && fileKeyId != key_->Id) return Error(std::string(kUnknownAuthorityKey));
  return *key_;
}

Status Authority::require() const {
  if (!till_.store()) return Error(std::string(context::kNoLocalStorage));
  std::shared_lock lock(mu_);
  if (key_) return {};
  // A refused built-in key is reported as is; otherwise the generic how-to-fetch message.
  if (err_ && !isMissing(*err_)) return *err_;
  return Error(std::string(kNoAuthorityKey));
}

}  // namespace ledgerfoil::session
