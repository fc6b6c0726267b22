/*
 * Keeps at most one manager grant per till through a GrantHolder and turns each use of a guarded
 * action into a queued outbox record. ApproveAction checks the action, the person signed in, the
 * approving manager and their PIN, then stores a grant whose expiry comes from the action table.
 * authorise and use first make an on-the-spot grant for a signed-in manager, else accept the held
 * grant if it matches. use also removes a stored single-use grant under the lock and hands it to a
 * GrantUse, whose destructor puts it back unless finish ran. Both finish paths end in
 * recordApproval, which builds the offline Approval, adds the register's open shift and queues it.
 */
#include "pos/session/approvals.h"

#include <utility>

#include <fmt/format.h>

#include "base/log.h"
#include "base/strings.h"
#include "base/uuid.h"
#include "orm/domain/offline/records.h"
#include "pos/session/pin.h"

namespace ledgerfoil::session {

namespace {

using namespace std::chrono_literals;

// Each entry is key, label, lifetime and single-use flag. Only "settings" is reusable and lasts 15
// minutes; the rest expire 2 minutes after approval. A key missing here is refused by
// ApproveAction as an unknown action.
constexpr ApprovalAction kActions[] = {
    {"clear_cart", "clear cart", 2min, true},
    {"delete_cart", "delete cart", 2min, true},
    {"remove_item", "remove line", 2min, true},
    {"price_override", "price override", 2min, true},
    {"remove_adjustment", "remove adjustment", 2min, true},
    {"discount", "discount", 2min, true},
    {"return", "return", 2min, true},
    {"settings", "change settings", 15min, false},
};

bool grantMatches(const std::optional<ApprovalGrant>& g, const context::TillSession& s, std::string_view action,
                  std::string_view target, TimePoint now) {
  // The non-empty profile check keeps a signed-out session from matching a grant whose ProfileId
  // is also empty.
  if (!g || g->Action != action || g->ProfileId != s.ProfileId || s.ProfileId.empty()) return false;
  // Expiry is inclusive: at exactly ExpiresAt the grant still matches, one second later it does
  // not.
  if (now > g->ExpiresAt) return false;
  // A grant with an empty target matches any target; otherwise the strings must be equal, so
  // "L1:12.50" does not match "L1:13.00".
  return g->Target.empty() || g->Target == target;
}

bool usedUpByUse(const ApprovalGrant& g) {
  const ApprovalAction* a = approvalAction(g.Action);
  // Only PIN-made grants of a single-use action are consumed; on-the-spot manager grants,
  // "settings" grants and unknown action keys are not.
  return g.Stored && a && a->SingleUse;
}

std::optional<Uuid> optionalUuid(std::string_view text) {
  // Empty or non-UUID text becomes no id rather than an error, so register, cart and shift stay
  // optional on the record.
  if (!isValidUuid(text)) return std::nullopt;
  auto u = Uuid::parse(text);
  if (!u.ok()) return std::nullopt;
  return *u;
}

}  // namespace

const ApprovalAction* approvalAction(std::string_view key) {
  for (const ApprovalAction& a : kActions)
    if (a.Key == key) return &a;
  // Null for an unknown key, which ApproveAction reports as "unknown action".
  return nullptr;
}

Json ApprovalResult::toJson() const {
  return Json{{"action", Action}, {"manager", Manager}, {"expires_at", formatRfc3339Seconds(ExpiresAt)}};
}

// ---- GrantUse ----

GrantUse::GrantUse(GrantUse&& o) noexcept
    : owner_(o.owner_), grant_(std::move(o.grant_)), taken_(o.taken_), done_(o.done_) {
  // Marking the source done stops its destructor from putting the same grant back a second time.
  o.done_ = true;
}

GrantUse::~GrantUse() {
  // Only a grant that was taken off the till and never finished goes back; moved-from objects are
  // done and skip this.
  if (!done_ && taken_ && owner_) owner_->putBack(grant_);
}

void GrantUse::finish(std::string_view registerId, std::string_view cartId,
                      const orm::models::PosApprovalDetail& detail) {
  if (done_) return;
  // Set before recording so a second finish does nothing and the destructor no longer puts the
  // grant back.
  done_ = true;
  owner_->record(grant_, registerId, cartId, detail);
}

// ---- Approvals ----

bool Approvals::ApprovalRequired() const { return !till_.session().Manager; }

Result<std::vector<OfflineCashier>> Approvals::ApprovalManagers() const {
  std::vector<OfflineCashier> out;
  auto db = till_.store();
  // Without local storage the list is empty, not an error.
  if (!db) return out;
  auto cashiers = db->Cashiers();
  if (!cashiers.ok()) return Error::wrap("read offline cashiers", cashiers.error());
  const std::string me = till_.session().ProfileId;
  const TimePoint now = till_.clock().now();
  for (const store::Cashier& c : *cashiers) {
    // With nobody signed in, me is empty and every manager is listed.
    if (c.Role != store::kManagerRole || (!me.empty() && c.Id == me)) continue;
    out.push_back(OfflineCashier::of(c, now));
  }
  return out;
}

Result<ApprovalResult> Approvals::ApproveAction(std::string_view action, std::string_view target,
                                                std::string_view managerId, std::string_view pin) {
  // The checks run in this order and the first failure is answered, so the PIN is verified only
  // after every other check passes.
  if (!till_.store()) return Error(std::string(context::kNoLocalStorage));
  const ApprovalAction* kind = approvalAction(action);
  if (!kind) return Error(fmt::format("unknown action {}", quote(action)), ErrorKind::kInvalidInput);
  const context::TillSession asking = till_.session();
  if (asking.ProfileId.empty()) return Error(std::string(kNobodySignedIn));
  if (managerId == asking.ProfileId) return Error(std::string(kOwnApproval));
  auto manager = till_.store()->Cashier(managerId);
  if (!manager.ok()) return Error::wrap("read manager", manager.error());
  // An id absent from the store is refused the same way as a cashier who is not a manager.
  if (!*manager || (*manager)->Role != store::kManagerRole) return Error(std::string(kOnlyManagerApproves));
  // A wrong PIN counts as a failed attempt against the manager being asked, not the signed-in
  // cashier.
  LF_ASSIGN_OR_RETURN(store::Cashier checked, verifyPin(till_, managerId, pin));

  ApprovalGrant grant;
  grant.Action = std::string(action);
  grant.Target = std::string(target);
  grant.ProfileId = asking.ProfileId;
  grant.ManagerId = checked.Id;
  grant.Manager = cashierName(checked);
  // For example an approval at kT0 for "remove_item" expires at kT0 + 2 minutes.
  grant.ExpiresAt = till_.clock().now() + kind->Lifetime;
  grant.Stored = true;
  // Overwrites any earlier grant, whatever its action; a GrantUse still in flight then finds the
  // slot filled and does not put its grant back.
  holder_.withGrant([&](std::optional<ApprovalGrant>& g, const context::TillSession&) { g = grant; });

  logf("approval: {} approved {} for {}", grant.Manager, kind->Label, asking.Name);
  if (action == kSettingsAction) till_.emit("settings:changed");
  return ApprovalResult{grant.Action, grant.Manager, grant.ExpiresAt};
}

void Approvals::ClearApproval() {
  bool settings = false;
  holder_.withGrant([&](std::optional<ApprovalGrant>& g, const context::TillSession&) {
    settings = g && g->Action == kSettingsAction;
    g.reset();
  });
  // Emitted after withGrant returns because its callback must not call back into the till; only
  // dropping a "settings" grant emits.
  if (settings) till_.emit("settings:changed");
}

std::optional<ApprovalGrant> Approvals::managerGrant(const context::TillSession& s, std::string_view action,
                                                     std::string_view target) const {
  // Stored is false and ExpiresAt is left at zero; such a grant is never put in the holder, so it
  // is never consumed or expired.
  if (!s.Manager || s.ProfileId.empty()) return std::nullopt;
  ApprovalGrant g;
  g.Action = std::string(action);
  g.Target = std::string(target);
  g.ProfileId = s.ProfileId;
  // The manager is also the cashier, so the record carries the same id for both.
  g.ManagerId = s.ProfileId;
  g.Manager = s.Name;
  g.Stored = false;
  return g;
}

std::optional<ApprovalGrant> Approvals::activeGrant(std::string_view action, std::string_view target) const {
  // The clock is read before taking the lock so the callback stays short.
  const TimePoint now = till_.clock().now();
  std::optional<ApprovalGrant> found;
  holder_.withGrant([&](std::optional<ApprovalGrant>& g, const context::TillSession& s) {
    if (grantMatches(g, s, action, target, now)) found = g;
  });
  return found;
}

Result<ApprovalGrant> Approvals::authorise(std::string_view action, std::string_view target) const {
  // Neither branch consumes anything; use is the consuming counterpart.
  if (auto g = managerGrant(till_.session(), action, target)) return *g;
  if (auto g = activeGrant(action, target)) return *g;
  return Error(std::string(kApprovalNeeded));
}

Result<GrantUse> Approvals::use(std::string_view action, std::string_view target) {
  const TimePoint now = till_.clock().now();
  std::optional<ApprovalGrant> found;
  bool taken = false;
  holder_.withGrant([&](std::optional<ApprovalGrant>& g, const context::TillSession& s) {
    // Checking and removing happen in one locked callback, so two concurrent uses cannot both take
    // one single-use grant; a manager session leaves the held grant untouched.
    if ((found = managerGrant(s, action, target))) return;
    if (!grantMatches(g, s, action, target, now)) return;
    found = g;
    if (usedUpByUse(*g)) {
      g.reset();
      taken = true;
    }
  });
  if (!found) return Error(std::string(kApprovalNeeded));
  return GrantUse(this, std::move(*found), taken);
}

void Approvals::putBack(const ApprovalGrant& grant) {
  holder_.withGrant([&](std::optional<ApprovalGrant>& g, const context::TillSession& s) {
    // A newer approval, or another person signed in meanwhile, wins.
    if (!g && s.ProfileId == grant.ProfileId) g = grant;
  });
}

void Approvals::finish(const std::optional<ApprovalGrant>& grant, std::string_view registerId,
                       std::string_view cartId, const orm::models::PosApprovalDetail& detail) {
  if (!grant) return;
  if (usedUpByUse(*grant)) {
    holder_.withGrant([&](std::optional<ApprovalGrant>& g, const context::TillSession&) {
      // Fields are compared instead of the whole grant so a copy whose other fields differ still
      // clears the slot for the same action, target and asker.
      if (g && g->Action == grant->Action && g->Target == grant->Target && g->ProfileId == grant->ProfileId) g.reset();
    });
  }
  record(*grant, registerId, cartId, detail);
}

void Approvals::record(const ApprovalGrant& grant, std::string_view registerId, std::string_view cartId,
                       const orm::models::PosApprovalDetail& detail) {
  // A recording failure is logged and not returned, so the guarded work that already succeeded is
  // not reported as failed.
  if (Status st = recordApproval(registerId, cartId, grant, detail); !st.ok()) {
    logf("approval: record {}: {}", grant.Action, st.error().message());
  }
}

Status Approvals::recordApproval(std::string_view registerId, std::string_view cartId, const ApprovalGrant& grant,
                                 const orm::models::PosApprovalDetail& detail) {
  auto db = till_.store();
  if (!db) return Error(std::string(context::kNoLocalStorage));
  auto cashier = Uuid::parse(grant.ProfileId);
  // Both profile ids must parse as UUIDs; nothing is queued otherwise.
  if (!cashier.ok()) return Error::wrap("cashier id is not valid", cashier.error());
  auto manager = Uuid::parse(grant.ManagerId);
  if (!manager.ok()) return Error::wrap("manager id is not valid", manager.error());

  namespace offline = orm::offline;
  offline::Approval record;
  record.Id = Uuid::random();
  record.RegisterId = optionalUuid(registerId);
  record.CartId = optionalUuid(cartId);
  record.CashierId = *cashier;
  record.ManagerId = *manager;
  record.Action = grant.Action;
  record.Detail = detail;
  record.ApprovedAt = till_.clock().now();
  if (!registerId.empty()) {
    auto shift = db->OpenShiftFor("register_id", registerId);
    // A failed shift lookup is only logged; the record is queued without a shift.
    if (!shift.ok()) {
      logf("approval: read open shift: {}", shift.error().message());
    } else if (*shift) {
      record.ShiftId = optionalUuid((*shift)->id);
    }
  }
  // Validation depends on the action: a "remove_item" record without a register is refused, a
  // "settings" record without one passes.
  LF_RETURN_IF_ERROR(record.Validate());

  store::OutboxEntry entry;
  // The outbox id equals the record id and shift_id is set only when a shift was found, so each
  // row can be matched to its record.
  entry.id = record.Id.toString();
  entry.kind = std::string(offline::kKindApproval);
  if (record.ShiftId) entry.shift_id = record.ShiftId->toString();
  entry.payload = dumpJson(record.toJson());
  entry.created_at = record.ApprovedAt;
  if (Status st = db->CreateOutbox(entry); !st.ok()) return Error::wrap("queue approval", st.error());
  // The store's outbox hook wakes the till's loop too; the wake is asked for here all the same, since
  // it is part of recording and wakes coalesce.
  till_.wakeHousekeeping();
  return okStatus();
}

}  // namespace ledgerfoil::session
