/*
 * Keeps in the till's local value store whether this till is registered for a workspace, and
 * whether it has been revoked. Both are recorded as the identity's fingerprint.
 * ensureTillRegistered asks the gateway only when the stored fingerprint differs from the current
 * one. On success it records the fingerprint and clears the till issue value. On failure,
 * noteRevoked checks whether the error means revocation and records that. When the store is
 * missing or a read fails, valueOf yields empty text, which counts as neither registered nor
 * revoked.
 */
#include "pos/session/registration.h"

#include <unistd.h>

#include <array>

#include "base/ascii.h"
#include "base/log.h"
#include "pos/gateway/client.h"

namespace ledgerfoil::session {
namespace {

// The value under `key`, or "" when it is absent or cannot be read.
std::string valueOf(context::TillContext& till, std::string_view key) {
  auto store = till.store();
  if (!store) return {};
  auto v = store->Value(key);
  return v.ok() ? *v : std::string();
}

}  // namespace

std::string tillName(std::string_view hostName) {
  constexpr std::string_view kLocal = ".local";
  // Example: "counter.local" becomes "counter", giving the fixed label, a middle dot and
  // "counter".
  if (hostName.ends_with(kLocal)) hostName.remove_suffix(kLocal.size());
  if (hostName.empty()) return "Ledgerfoil POS";
  return "Ledgerfoil POS \u00b7 " + std::string(hostName);
}

std::string tillName() {
  std::array<char, 256> buf{};
  // One byte less than the buffer is passed, so the zeroed last byte still ends the string if the
  // name is cut short.
  if (::gethostname(buf.data(), buf.size() - 1) != 0) return tillName("");
  return tillName(std::string_view(buf.data()));
}

bool tillRegistered(context::TillContext& till, std::string_view workspace, std::string_view fingerprint) {
  const std::string recorded = valueOf(till, std::string(kRegisteredKeyPrefix) + std::string(workspace));
  // An empty record never matches, so an empty fingerprint never counts as registered.
  return !recorded.empty() && recorded == fingerprint;
}

void ensureTillRegistered(context::TillContext& till, const identity::Identity& identity, std::string_view workspace) {
  const std::string fingerprint = identity.Fingerprint();
  if (tillRegistered(till, workspace, fingerprint)) return;
  gateway::TillRegistration registration;
  registration.Name = tillName();
  registration.TillCode = identity.TillCode();
  registration.InstallId = identity.Id();
  auto answer = till.gateway().RegisterTill(registration);
  if (!answer.ok()) {
    // Revocation errors are recorded instead of logged. In either case nothing is saved, so the
    // next call tries again.
    if (!noteRevoked(till, answer.error(), fingerprint)) logf("online: register till: {}", answer.error().message());
    return;
  }
  auto store = till.store();
  if (!store) return;
  Status st = store->SaveValue(std::string(kRegisteredKeyPrefix) + std::string(workspace), fingerprint);
  // The issue value is cleared only after the registration record has been saved.
  if (st.ok()) st = store->SaveValue(kTillIssueKey, "");
  if (!st.ok()) logf("online: register till: {}", st.error().message());
}

bool noteRevoked(context::TillContext& till, const Error& error, std::string_view fingerprint) {
  // Upper-casing the message makes the match case-insensitive.
  if (upperAscii(error.message()).find("REVOKED") == std::string::npos) return false;
  if (auto store = till.store()) {
    // Without a store nothing is saved, but the error is still reported as a revocation.
    Status st = store->SaveValue(kRevokedKey, fingerprint);
    if (st.ok()) st = store->SaveValue(kTillIssueKey, kRevokedIssue);
    if (!st.ok()) logf("online: note revoked till: {}", st.error().message());
  }
  return true;
}

bool tillRevoked(context::TillContext& till, std::string_view fingerprint) {
  const std::string revoked = valueOf(till, kRevokedKey);
  return !revoked.empty() && revoked == fingerprint;
}

Status clearRevoked(context::TillContext& till) {
  auto store = till.store();
  // Unlike the readers, clearing needs the store and fails without it.
  if (!store) return Error(std::string(context::kNoLocalStorage));
  LF_RETURN_IF_ERROR(store->SaveValue(kRevokedKey, ""));
  return store->SaveValue(kTillIssueKey, "");
}

}  // namespace ledgerfoil::session
