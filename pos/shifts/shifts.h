// Cash shifts on the till: the back office's shifts mirrored into the till's `shifts` table, shifts
// opened and closed on the till itself while it sells offline (each queueing its record in the
// outbox), the figures a shift shows (the mirrored ones plus this till's offline sales the back
// office does not have yet), and the register list, kept for use offline.
//
// Uses the till's database, back-office client, selling mode and session through the seam.
//
// Thread safety: every member may be called from any thread. Two closes of one shift are kept
// apart by the store's conditional update, not by a lock here.
#pragma once

#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "base/decimal.h"
#include "base/json.h"
#include "base/result.h"
#include "orm/domain/offline/sale_figures.h"
#include "pos/context/till_context.h"
#include "pos/gateway/records_registers.h"
#include "pos/gateway/records_shifts.h"
#include "pos/store/outbox.h"
#include "pos/store/shifts.h"

namespace ledgerfoil::shifts {

// The `values` key of the register list saved for a workspace.
std::string registersKey(std::string_view workspaceId);

// One tender method's part of a tally.
struct TenderTotals {
  int64_t count = 0;
  Decimal tendered;
  Decimal change;
  Decimal net;
};

// A shift's offline sales, summed. Never stored.
struct ShiftTally {
  int64_t count = 0;
  Decimal total;
  Decimal tendered;
  Decimal change;
  Decimal cashNet;  // cash kept in the drawer: cash tenders less change
  int64_t pendingCount = 0;  // not yet accepted by the back office
  Decimal pendingTotal;
  std::map<std::string, TenderTotals> tenders;  // by method, so in method order

  // The method summaries in method order.
  std::vector<gateway::TenderSummary> summaries() const;
};

// What closing a shift answers: the shift and its report, when one could be had.
struct ClosedShift {
  gateway::Shift Shift;
  std::optional<gateway::ShiftReport> Report;

  Json toJson() const;
};

class Shifts {
 public:
  explicit Shifts(context::TillContext& till) : till_(till) {}
  Shifts(const Shifts&) = delete;
  Shifts& operator=(const Shifts&) = delete;

  // ---- bridge operations ----

  // The workspace's active registers, each with its current shift as this till sees it.
  Result<std::vector<gateway::Register>> Registers();
  Result<gateway::Register> Register(std::string_view registerId);
  // The signed-in cashier's open shift, or none.
  Result<std::optional<gateway::Shift>> CurrentShift();
  Result<gateway::Shift> OpenShift(std::string_view registerId, double openingFloat, std::string_view notes);
  Result<ClosedShift> CloseShift(std::string_view shiftId, double countedCash, std::string_view notes);

  // ---- for shift history and reports ----

  // The shift's offline sales that the mirrored figures do not hold. Error: "read offline sales: %w".
  Result<ShiftTally> tally(const store::Shift& shift) const;
  // The view of a stored shift: its figures plus its tally.
  Result<gateway::Shift> viewShift(const store::Shift& shift) const;
  // A report built on the till alone.
  Result<gateway::ShiftReport> localReport(const store::Shift& shift) const;
  // A back-office report with this till's sales of the shift that are still pending added.
  gateway::ShiftReport withPendingSales(gateway::ShiftReport report, const store::Shift& shift) const;
  // Keeps the back office's shift on the till (failures are logged, never returned).
  void mirror(const gateway::Shift& shift);

 private:
  Result<std::optional<gateway::Shift>> localShiftView(const std::optional<store::Shift>& local) const;
  Result<gateway::Shift> openOffline(std::string_view registerId, double openingFloat,
                                     const std::optional<std::string>& notes);
  Result<ClosedShift> closeLocally(std::string_view shiftId, double countedCash,
                                   const std::optional<std::string>& notes);
  Result<std::vector<gateway::Register>> cachedRegisters() const;
  gateway::Register withLocalShift(gateway::Register reg, bool offline) const;

  // The figures of the sale queued under `row` (none when its payload is not a sale), read once: a
  // queued record's payload never changes, and a shift view reads every sale of the shift.
  std::optional<orm::offline::SaleFigures> figuresOf(const store::OutboxEntry& row) const;

  context::TillContext& till_;
  mutable std::mutex decodedMu_;
  // By outbox row id, with the payload's length as a check.
  mutable std::unordered_map<std::string, std::pair<size_t, std::optional<orm::offline::SaleFigures>>> decoded_;
};

}  // namespace ledgerfoil::shifts
