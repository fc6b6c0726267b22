// Manager approvals: a register manager acts directly; an ordinary cashier needs a manager standing
// at the till to approve the one action with their own offline PIN. The approval is a short-lived
// grant for exactly that action and target, held by the till (at most one), used once unless it is
// a "settings" grant. Every action done this way is queued in the outbox as an approval record.
//
// A guarded operation (removing a line, a price override, a refund, ...) takes the grant at the
// moment of use and records its use once its work has succeeded:
//
//   LF_ASSIGN_OR_RETURN(session::GrantUse use, approvals.use("remove_item", lineId));
//   LF_ASSIGN_OR_RETURN(gateway::Cart cart, removeTheLine());   // a failure puts the grant back
//   use.finish(registerId, cartId, detail);                     // records the approval
//
// or in one call, with the detail worked out beforehand:
//
//   return approvals.guarded("remove_item", lineId, {registerId, cartId, detail},
//                            [&] { return removeTheLine(); });
//
// Taking checks and removes a single-use grant in one step under the till's lock, so two guarded
// operations at once cannot both use it; a `GrantUse` dropped without `finish` (the work failed)
// puts the grant back, unless a newer grant has taken its place or the session changed meanwhile.
//
// Thread safety: every member may be called from any thread. The grant and the session are read
// and replaced under the till's lock (`GrantHolder`), never held across the PIN check, the store or
// the back office.
#pragma once

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/json.h"
#include "base/result.h"
#include "base/time.h"
#include "orm/models/approval.h"
#include "pos/context/till_context.h"
#include "pos/session/pin.h"

namespace ledgerfoil::session {

inline constexpr std::string_view kApprovalNeeded = "a register manager needs to approve this";
inline constexpr std::string_view kNobodySignedIn = "no one is signed in on this till";
inline constexpr std::string_view kOwnApproval = "another register manager needs to approve this";
inline constexpr std::string_view kOnlyManagerApproves = "only a register manager can approve this";
inline constexpr std::string_view kSettingsAction = "settings";

// One approvable action.
struct ApprovalAction {
  std::string_view Key;
  std::string_view Label;
  std::chrono::minutes Lifetime;
  bool SingleUse;
};

// The action with this key, or null.
const ApprovalAction* approvalAction(std::string_view key);

// The manager approval in force on a till.
struct ApprovalGrant {
  std::string Action;
  std::string Target;     // empty: any target
  std::string ProfileId;  // the session's profile when the grant was made (who asked)
  std::string ManagerId;
  std::string Manager;    // the manager's display name
  TimePoint ExpiresAt = kZeroTime;
  bool Stored = false;  // made by a manager's PIN, not a manager acting in their own session

  bool operator==(const ApprovalGrant&) const = default;
};

// What the front-end gets for an approval.
struct ApprovalResult {
  std::string Action;
  std::string Manager;
  TimePoint ExpiresAt = kZeroTime;

  Json toJson() const;
};

// Where a guarded action happened and what it did, for its approval record.
struct ApprovalNote {
  std::string RegisterId;  // empty or not a UUID: none
  std::string CartId;      // likewise
  orm::models::PosApprovalDetail Detail;
};

// The till's side: its grant and session under its lock.
class GrantHolder {
 public:
  virtual ~GrantHolder() = default;
  // Runs `fn` with the grant and the session under the till's lock (held for writing); `fn` may
  // replace or drop the grant and must not call back into the till.
  virtual void withGrant(
      const std::function<void(std::optional<ApprovalGrant>& grant, const context::TillSession& session)>& fn) = 0;
};

class Approvals;

// A grant taken for one guarded operation. Move-only. Destroyed without `finish`, it puts a
// single-use grant back (see the header comment).
class GrantUse {
 public:
  GrantUse(GrantUse&& o) noexcept;
  GrantUse& operator=(GrantUse&&) = delete;
  GrantUse(const GrantUse&) = delete;
  ~GrantUse();

  const ApprovalGrant& grant() const { return grant_; }
  // The work succeeded: records the approval (a failure is only logged). Once only.
  void finish(std::string_view registerId, std::string_view cartId, const orm::models::PosApprovalDetail& detail);
  void finish(const ApprovalNote& note) { finish(note.RegisterId, note.CartId, note.Detail); }

 private:
  friend class Approvals;
  GrantUse(Approvals* owner, ApprovalGrant grant, bool taken) : owner_(owner), grant_(std::move(grant)), taken_(taken) {}

  Approvals* owner_;
  ApprovalGrant grant_;
  bool taken_;  // removed from the till, so a failure must put it back
  bool done_ = false;
};

class Approvals {
 public:
  Approvals(context::TillContext& till, GrantHolder& holder) : till_(till), holder_(holder) {}
  Approvals(const Approvals&) = delete;
  Approvals& operator=(const Approvals&) = delete;

  // ---- bridge operations ----

  // True unless a register manager is signed in.
  bool ApprovalRequired() const;
  // The offline cashiers who are register managers, without the person signed in; empty without
  // local storage. Errors: "read offline cashiers: %w".
  Result<std::vector<OfflineCashier>> ApprovalManagers() const;
  // A manager's PIN approves `action` on `target` for the signed-in cashier, replacing any earlier
  // grant. Errors: kNoLocalStorage, "unknown action %q", kNobodySignedIn, kOwnApproval,
  // "read manager: %w", kOnlyManagerApproves, and the PIN check's own sentences.
  Result<ApprovalResult> ApproveAction(std::string_view action, std::string_view target, std::string_view managerId,
                                       std::string_view pin);
  // Drops the grant; a "settings" grant's end emits "settings:changed".
  void ClearApproval();

  // ---- for guarded operations ----

  // A copy of the grant in force for this action and target, for the signed-in person.
  std::optional<ApprovalGrant> activeGrant(std::string_view action, std::string_view target) const;
  // The grant that allows the action (made on the spot for a signed-in register manager), without
  // using it up, or kApprovalNeeded.
  Result<ApprovalGrant> authorise(std::string_view action, std::string_view target) const;
  // As authorise, and takes a single-use grant off the till for the guarded work (see GrantUse).
  Result<GrantUse> use(std::string_view action, std::string_view target);
  // Uses the grant up (a stored one that is not "settings", when the till still holds it) and
  // records the approval; nothing without a grant. Recording failures are only logged.
  void finish(const std::optional<ApprovalGrant>& grant, std::string_view registerId, std::string_view cartId,
              const orm::models::PosApprovalDetail& detail);
  // Queues the approval record in the outbox and wakes housekeeping. Errors: kNoLocalStorage,
  // "cashier id is not valid: %w", "manager id is not valid: %w", the record's own validation,
  // "queue approval: %w".
  Status recordApproval(std::string_view registerId, std::string_view cartId, const ApprovalGrant& grant,
                        const orm::models::PosApprovalDetail& detail);

  // Takes the grant, runs `work` (answering Result<T> or Status) and records the approval when it
  // succeeds; a failure puts the grant back and is answered as it is.
  template <class Work>
  auto guarded(std::string_view action, std::string_view target, const ApprovalNote& note, Work&& work)
      -> decltype(work()) {
    auto taken = use(action, target);
    if (!taken.ok()) return taken.error();
    auto result = work();
    if (result.ok()) taken->finish(note);
    return result;
  }

 private:
  friend class GrantUse;
  void record(const ApprovalGrant& grant, std::string_view registerId, std::string_view cartId,
              const orm::models::PosApprovalDetail& detail);
  void putBack(const ApprovalGrant& grant);
  std::optional<ApprovalGrant> managerGrant(const context::TillSession& s, std::string_view action,
                                            std::string_view target) const;

  context::TillContext& till_;
  GrantHolder& holder_;
};

}  // namespace ledgerfoil::session
