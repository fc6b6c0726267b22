/*
 * Keeps a till's cash shifts in step with the back office. When the gateway answers, its shifts
 * are mirrored into the local store. When the till sells offline, or the gateway can't be reached,
 * shifts are opened and closed on the till itself, each time writing a store row and an outbox
 * record in one store call. A shift's shown figures are its mirrored base figures plus a tally of
 * the till's queued sales that the mirror does not already hold, and that one tally feeds
 * viewShift, localReport, withPendingSales and the offline close. Decoded sale payloads are cached
 * across calls under a mutex, and the register list fetched online is saved under the workspace
 * key so it can be read back offline.
 */
#include "pos/shifts/shifts.h"

#include <utility>

#include "base/log.h"
#include "base/strings.h"
#include "base/time.h"
#include "base/uuid.h"
#include "orm/domain/offline/records.h"
#include "orm/domain/offline/sale_figures.h"
#include "pos/gateway/client.h"
#include "pos/gateway/offline_pricing.h"
#include "pos/gateway/requests.h"

namespace ledgerfoil::shifts {
namespace {

namespace offline = orm::offline;
using offline::SaleFigures;

// The tender method whose amounts count as drawer cash and against which a sale's change is
// booked.
constexpr std::string_view kCash = "CASH";
constexpr std::string_view kNoPricing =
    "this register's prices haven't been saved on this till yet, so it can't sell offline; sync the catalog while "
    "online first";
constexpr std::string_view kNoRegistersSaved =
    "registers haven't been saved on this till yet; open the register list once while online";
constexpr std::string_view kRegistersUnreadable =
    "saved registers are unreadable; open the register list once while online";

// Empty or whitespace-only notes become no note at all, so "   " is sent as absent rather than as
// an empty string.
std::optional<std::string> trimmedNotes(std::string_view notes) {
  std::string_view t = trimSpace(notes);
  if (t.empty()) return std::nullopt;
  return std::string(t);
}

// Amounts the cashier keys arrive as doubles; the till keeps them to 4 places.
Result<Decimal> amount(double value) {
  // A double that cannot be turned into a Decimal fails the caller's operation rather than being
  // stored.
  LF_ASSIGN_OR_RETURN(Decimal d, Decimal::fromDouble(value));
  return d.round(4);
}

// The back office's figure as the shortest decimal that reads back as the same double.
Decimal exactFigure(double value) {
  // An unconvertible double becomes the default Decimal, the same value tally uses as zero, so a
  // mirror never fails on one bad figure.
  auto d = Decimal::fromDouble(value);
  return d.ok() ? *d : Decimal();
}

// A 404 from the gateway means the cashier has no open shift; callers answer "none" instead of an
// error.
bool isNotFound(const Error& e) { return gateway::apiStatus(e) == 404; }

Result<gateway::Shift> decodeShift(const Json& j) { return gateway::Shift::fromJson(j); }

// Each running figure is the mirrored base plus the tally. For example, a base expected cash of
// 100 (the opening float) with a tally cashNet of 25 shows ExpectedCash 125. CashSales grows by
// the same cashNet.
gateway::Shift viewOf(const store::Shift& row, const ShiftTally& tally) {
  gateway::Shift v;
  v.Id = row.id;
  v.RegisterId = row.register_id;
  v.CashierId = row.cashier_id;
  v.ClosedBy = row.closed_by;
  v.Status = row.status;
  v.CurrencyCode = row.currency_code;
  v.OpeningFloat = row.opening_float.toDouble();
  v.CashSales = (row.base_cash_sales + tally.cashNet).toDouble();
  v.ExpectedCash = (row.base_expected_cash + tally.cashNet).toDouble();
  v.SalesCount = row.base_sales_count + tally.count;
  v.SalesTotal = (row.base_sales_total + tally.total).toDouble();
  v.Notes = row.notes;
  v.OpenedAt = formatRfc3339Seconds(row.opened_at);
  if (row.closed_at) v.ClosedAt = formatRfc3339Seconds(*row.closed_at);
  if (row.counted_cash) v.CountedCash = row.counted_cash->toDouble();
  if (row.variance) v.Variance = row.variance->toDouble();
  return v;
}

// One quote line labelled "OFFLINE" that carries the still-pending sales' count and total.
gateway::QuoteSummary offlineQuotes(const ShiftTally& tally) {
  return gateway::QuoteSummary{"OFFLINE", tally.pendingCount, tally.pendingTotal.toDouble()};
}

// Prices are saved per register under "pricing:<registerId>". An empty value and an unparsable one
// both give kNoPricing, so the cashier gets the same advice either way; only a failed store read
// is reported as such.
Result<gateway::OfflinePricing> savedPricing(store::Store& db, std::string_view registerId) {
  auto text = db.Value("pricing:" + std::string(registerId));
  if (!text.ok()) return Error::wrap("read offline prices", text.error());
  if (text->empty()) return Error(std::string(kNoPricing));
  auto pricing = gateway::OfflinePricing::parse(*text);
  if (!pricing.ok()) return Error(std::string(kNoPricing));
  return pricing;
}

}  // namespace

std::string registersKey(std::string_view workspaceId) { return "registers:" + std::string(workspaceId); }

// The tenders are iterated from a std::map, so the summaries come out sorted by method name.
std::vector<gateway::TenderSummary> ShiftTally::summaries() const {
  std::vector<gateway::TenderSummary> out;
  for (const auto& [method, t] : tenders) {
    out.push_back(gateway::TenderSummary{method, t.count, t.tendered.toDouble(), t.change.toDouble(), t.net.toDouble()});
  }
  return out;
}

Json ClosedShift::toJson() const {
  Json j = Json::object();
  j["shift"] = Shift.toJson();
  // With no report the field is written as a null Json, so the key is always present.
  j["report"] = Report ? Report->toJson() : Json();
  return j;
}

// ---- tally, view, reports -----------------------------------------------------------------------

Result<ShiftTally> Shifts::tally(const store::Shift& shift) const {
  auto db = till_.store();
  // Without a local store there is no tally, and the caller's view or report fails with it.
  if (!db) return Error::wrap("read offline sales", Error(std::string(context::kNoLocalStorage)));
  auto rows = db->ShiftSales(shift.id);
  if (!rows.ok()) return Error::wrap("read offline sales", rows.error());
  ShiftTally t;
  for (const store::OutboxEntry& row : *rows) {
    // The back office's figures already hold what it accepted before the last mirror.
    if (row.synced_at && shift.mirrored_at && *row.synced_at < *shift.mirrored_at) continue;
    std::optional<SaleFigures> sale = figuresOf(row);
    // Rows whose payload is not a sale, such as shift open or close records, have no figures and
    // add nothing.
    if (!sale) continue;
    Decimal tendered;
    for (const auto& [method, amount] : sale->Tenders) tendered += amount;
    // Change is overpayment, clamped at zero. For example, a total of 10 paid with 20 gives change
    // 10, while an underpayment of 8 gives 0, not -2.
    Decimal change = tendered - sale->Total;
    if (change.sign() < 0) change = Decimal();
    bool paidInCash = false;
    for (const auto& [method, amount] : sale->Tenders) {
      // Every tender adds to its method's count, so a sale paid partly by card and partly in cash
      // counts once under each method.
      TenderTotals& m = t.tenders[method];
      m.count += 1;
      m.tendered += amount;
      m.net += amount;
      if (method == kCash) {
        t.cashNet += amount;
        paidInCash = true;
      }
    }
    // Change comes out of the drawer once per sale, however many cash tenders it had.
    if (paidInCash) {
      TenderTotals& cash = t.tenders[std::string(kCash)];
      cash.change += change;
      cash.net -= change;
      t.cashNet -= change;
    }
    t.count += 1;
    t.total += sale->Total;
    t.tendered += tendered;
    t.change += change;
    // An unsynced row is one the back office has not accepted yet; it counts both in the totals
    // and as pending.
    if (!row.synced_at) {
      t.pendingCount += 1;
      t.pendingTotal += sale->Total;
    }
  }
  return t;
}

std::optional<SaleFigures> Shifts::figuresOf(const store::OutboxEntry& row) const {
  {
    // A cached entry is used only while the payload length matches, which guards against a reused
    // row id with a different payload.
    std::lock_guard lock(decodedMu_);
    if (auto it = decoded_.find(row.id); it != decoded_.end() && it->second.first == row.payload.size()) {
      return it->second.second;
    }
  }
  // The decode runs outside the lock so parsing does not block other readers. Two threads may
  // decode the same row; insert_or_assign keeps the later result, which holds the same figures.
  std::optional<SaleFigures> figures;
  if (auto read = SaleFigures::fromText(row.payload); read.ok()) figures = std::move(read).value();
  std::lock_guard lock(decodedMu_);
  // A till that has sold for years is not held in memory whole; the current shifts fill it again.
  if (decoded_.size() >= 100'000) decoded_.clear();
  // A failed decode is cached as nullopt too, so non-sale payloads are not parsed again on every
  // view.
  decoded_.insert_or_assign(row.id, std::pair(row.payload.size(), figures));
  return figures;
}

Result<gateway::Shift> Shifts::viewShift(const store::Shift& shift) const {
  LF_ASSIGN_OR_RETURN(ShiftTally t, tally(shift));
  return viewOf(shift, t);
}

Result<gateway::ShiftReport> Shifts::localReport(const store::Shift& shift) const {
  LF_ASSIGN_OR_RETURN(ShiftTally t, tally(shift));
  gateway::ShiftReport r;
  r.Shift = viewOf(shift, t);
  r.Tenders = t.summaries();
  r.TenderedTotal = t.tendered.toDouble();
  r.ChangeTotal = t.change.toDouble();
  r.NetTotal = (t.tendered - t.change).toDouble();
  r.PendingCount = t.pendingCount;
  r.PendingTotal = t.pendingTotal.toDouble();
  // An average is set only when there are sales, which avoids dividing by zero. It counts the
  // mirrored base sales as well as the tallied ones.
  if (r.Shift.SalesCount > 0) r.AverageSale = r.Shift.SalesTotal / static_cast<double>(r.Shift.SalesCount);
  if (t.pendingCount > 0) r.Quotes.push_back(offlineQuotes(t));
  // The generation time comes from the till's clock, not the back office's.
  r.GeneratedAt = formatRfc3339Seconds(till_.clock().now());
  return r;
}

gateway::ShiftReport Shifts::withPendingSales(gateway::ShiftReport report, const store::Shift& shift) const {
  auto t = tally(shift);
  // A failed tally is swallowed here, and the back office's report comes back unchanged.
  if (!t.ok() || t->pendingCount == 0) return report;
  report.PendingCount += t->pendingCount;
  report.PendingTotal += t->pendingTotal.toDouble();
  report.Quotes.push_back(offlineQuotes(*t));
  return report;
}

void Shifts::mirror(const gateway::Shift& shift) {
  auto db = till_.store();
  // With no local store there is nothing to keep; callers still get their online answer.
  if (!db) return;
  store::Shift row;
  row.id = shift.Id;
  row.register_id = shift.RegisterId;
  row.cashier_id = shift.CashierId;
  row.currency_code = shift.CurrencyCode;
  row.status = shift.Status;
  // Doubles from the gateway become Decimals with exactFigure, so a figure the till cannot convert
  // is stored as the default Decimal instead of failing the mirror.
  row.opening_float = exactFigure(shift.OpeningFloat);
  row.base_cash_sales = exactFigure(shift.CashSales);
  row.base_expected_cash = exactFigure(shift.ExpectedCash);
  row.base_sales_count = shift.SalesCount;
  row.base_sales_total = exactFigure(shift.SalesTotal);
  row.notes = shift.Notes;
  row.closed_by = shift.ClosedBy;
  auto opened = parseRfc3339(shift.OpenedAt);
  // An unparsable or zero opening time is replaced by the till's current time, so the row always
  // has a real opened_at.
  row.opened_at = opened.ok() && !isZeroTime(*opened) ? *opened : till_.clock().now();
  if (auto saved = db->MirrorShift(std::move(row)); !saved.ok()) {
    logf("shifts: save shift on till: {}", saved.error().message());
  }
}

// ---- current shift ------------------------------------------------------------------------------

Result<std::optional<gateway::Shift>> Shifts::localShiftView(const std::optional<store::Shift>& local) const {
  // No local shift is an empty answer, not an error.
  if (!local) return std::optional<gateway::Shift>();
  LF_ASSIGN_OR_RETURN(gateway::Shift v, viewShift(*local));
  return std::optional<gateway::Shift>(std::move(v));
}

Result<std::optional<gateway::Shift>> Shifts::CurrentShift() {
  auto db = till_.store();
  // A till without a store can only ask the back office.
  if (!db) {
    auto answer = till_.gateway().GetCurrentShift();
    if (!answer.ok()) {
      if (isNotFound(answer.error())) return std::optional<gateway::Shift>();
      return answer.error();
    }
    LF_ASSIGN_OR_RETURN(gateway::Shift s, decodeShift(*answer));
    return std::optional<gateway::Shift>(std::move(s));
  }
  // The signed-in cashier's open shift on this till, looked up by cashier, is read before asking
  // the back office.
  auto local = db->OpenShiftFor("cashier_id", till_.session().ProfileId);
  if (!local.ok()) return Error::wrap("read shift", local.error());
  // A shift opened here that the back office has not seen yet is only known here.
  if (*local && (*local)->opened_offline && !(*local)->open_synced) return localShiftView(*local);
  // Selling offline, the answer is whatever the till holds, which may be none.
  if (till_.sellingOffline()) return localShiftView(*local);

  auto answer = till_.gateway().GetCurrentShift();
  if (!answer.ok()) {
    if (isNotFound(answer.error())) {
      // The back office says the cashier has no open shift, so a shift still open here is marked
      // closed to match; a failure is only logged.
      if (*local) {
        if (Status closed = db->MarkShiftClosed((*local)->id); !closed.ok()) {
          logf("shifts: close shift on till: {}", closed.error().message());
        }
      }
      return std::optional<gateway::Shift>();
    }
    // An unreachable gateway falls back to the local row, which may be none.
    if (gateway::isUnreachable(answer.error())) return localShiftView(*local);
    return answer.error();
  }
  LF_ASSIGN_OR_RETURN(gateway::Shift remote, decodeShift(*answer));
  auto stored = db->Shift(remote.Id);
  // A shift closed on the till whose close is still queued stays closed here. Mirroring the back
  // office's open copy would reopen it.
  if (stored.ok() && *stored && (*stored)->closed_offline) return std::optional<gateway::Shift>();
  mirror(remote);
  // The row is read back after mirroring so the view includes the tally of unsynced sales; if the
  // read fails, the remote shift is returned as is.
  auto row = db->Shift(remote.Id);
  if (!row.ok() || !*row) return std::optional<gateway::Shift>(std::move(remote));
  return localShiftView(*row);
}

// ---- opening ------------------------------------------------------------------------------------

Result<gateway::Shift> Shifts::OpenShift(std::string_view registerId, double openingFloat, std::string_view notes) {
  const std::optional<std::string> note = trimmedNotes(notes);
  const bool local = till_.store() != nullptr;
  // Offline opening needs a store; without one, the request always goes to the gateway.
  if (local && till_.sellingOffline()) return openOffline(registerId, openingFloat, note);
  auto answer = till_.gateway().OpenShift(registerId, gateway::OpenShiftInput{openingFloat, note});
  if (!answer.ok()) {
    // Falling back on an unreachable gateway needs a local store; any other gateway error is
    // returned.
    if (local && gateway::isUnreachable(answer.error())) return openOffline(registerId, openingFloat, note);
    return answer.error();
  }
  LF_ASSIGN_OR_RETURN(gateway::Shift opened, decodeShift(*answer));
  // Mirroring the new shift lets later views and tallies be built from the local row.
  mirror(opened);
  return opened;
}

Result<gateway::Shift> Shifts::openOffline(std::string_view registerId, double openingFloat,
                                           const std::optional<std::string>& notes) {
  auto db = till_.store();
  if (!db) return Error(std::string(context::kNoLocalStorage));
  const std::string user = till_.session().ProfileId;
  // Both ids are parsed with value() below, so they are checked as UUIDs here first.
  if (!isValidUuid(user)) return Error("sign in again before opening an offline shift", ErrorKind::kInvalidInput);
  if (!isValidUuid(registerId)) return Error("this register is not valid", ErrorKind::kInvalidInput);

  auto mine = db->OpenShiftFor("cashier_id", user);
  if (!mine.ok()) return Error::wrap("read shift", mine.error());
  // This till allows one open shift per cashier and one per register; these reads come before the
  // write.
  if (*mine) return Error("you already have an open shift on this till", ErrorKind::kConflict);
  auto registers = db->OpenShiftFor("register_id", registerId);
  if (!registers.ok()) return Error::wrap("read shift", registers.error());
  if (*registers) return Error("this register already has an open shift on this till", ErrorKind::kConflict);

  LF_ASSIGN_OR_RETURN(gateway::OfflinePricing pricing, savedPricing(*db, registerId));
  // The shift takes its currency from the register's saved price book, and a blank currency
  // refuses the open.
  if (trimSpace(pricing.CurrencyCode).empty()) {
    return Error("a price book is required to open a shift; add one to this register's sales channel in Ledgerfoil");
  }
  LF_ASSIGN_OR_RETURN(Decimal float4, amount(openingFloat));

  const TimePoint now = till_.clock().now();
  offline::ShiftOpen record;
  record.Id = Uuid::random();
  // These parses succeed because both strings passed isValidUuid above.
  record.RegisterId = Uuid::parse(registerId).value();
  record.CashierId = Uuid::parse(user).value();
  record.CurrencyCode = pricing.CurrencyCode;
  record.OpeningFloat = float4;
  record.Notes = notes;
  record.OpenedAt = now;
  // The record is validated before anything is written, so an invalid open leaves neither a row
  // nor an outbox entry.
  LF_RETURN_IF_ERROR(record.Validate());

  store::Shift row;
  row.id = record.Id.toString();
  row.register_id = std::string(registerId);
  row.cashier_id = user;
  row.currency_code = record.CurrencyCode;
  row.status = std::string(store::kShiftOpen);
  row.opening_float = float4;
  // Expected cash starts at the float, so with no sales the view shows the float; each cash sale's
  // net is added on top.
  row.base_expected_cash = float4;
  row.notes = notes;
  row.opened_offline = true;
  row.opened_at = now;
  row.updated_at = now;

  store::OutboxEntry entry;
  entry.id = Uuid::random().toString();
  entry.kind = std::string(offline::kKindShiftOpen);
  entry.shift_id = row.id;
  entry.payload = dumpJson(record.toJson());
  entry.created_at = now;
  // The shift row and its outbox record go to the store in one call.
  if (Status saved = db->OpenShiftOffline(row, entry); !saved.ok()) {
    return Error::wrap("save offline shift", saved.error());
  }
  // The returned view is built from the new row plus a tally, which has no sales yet.
  return viewShift(row);
}

// ---- closing ------------------------------------------------------------------------------------

Result<ClosedShift> Shifts::CloseShift(std::string_view shiftId, double countedCash, std::string_view notes) {
  const std::optional<std::string> note = trimmedNotes(notes);
  auto db = till_.store();
  std::optional<store::Shift> row;
  if (db) {
    auto stored = db->Shift(shiftId);
    // A failed store read is logged and treated as no row, so the close goes to the gateway.
    if (stored.ok()) {
      row = std::move(stored).value();
    } else {
      logf("shifts: read shift on till: {}", stored.error().message());
    }
  }
  const bool offline = till_.sellingOffline();
  if (!row && offline) {
    return Error("this shift isn't saved on this till, so it can only be closed online", ErrorKind::kNotFound);
  }
  if (row) {
    // The close is done locally when selling offline, or when the shift was opened offline and its
    // open is not synced yet.
    bool local = offline || (row->opened_offline && !row->open_synced);
    if (!local) {
      // The back office's count would miss this till's sales of the shift still on their way.
      auto pending = db->PendingForShift(shiftId);
      // Pending sales, or a failed count of them, also force a local close, so the counted cash is
      // set against every sale.
      local = !pending.ok() || *pending > 0;
    }
    if (local) return closeLocally(shiftId, countedCash, note);
  }
  auto answer = till_.gateway().CloseShift(shiftId, gateway::CloseShiftInput{countedCash, note});
  if (!answer.ok()) {
    // A gateway outage falls back to a local close only when the shift is known here.
    if (row && gateway::isUnreachable(answer.error())) return closeLocally(shiftId, countedCash, note);
    return answer.error();
  }
  LF_ASSIGN_OR_RETURN(gateway::Shift closed, decodeShift(*answer));
  // Only a shift already on the till is mirrored, so the close does not add rows for shifts the
  // till never held.
  if (row) mirror(closed);
  ClosedShift out{std::move(closed), std::nullopt};
  // A failed report fetch or decode leaves Report empty; the close itself still succeeds.
  if (auto report = till_.gateway().GetShiftReport(shiftId); report.ok()) {
    if (auto decoded = gateway::ShiftReport::fromJson(*report); decoded.ok()) out.Report = std::move(decoded).value();
  }
  return out;
}

Result<ClosedShift> Shifts::closeLocally(std::string_view shiftId, double countedCash,
                                         const std::optional<std::string>& notes) {
  auto db = till_.store();
  if (!db) return Error(std::string(context::kNoLocalStorage));
  const std::string user = till_.session().ProfileId;
  // Both ids are parsed with value() below, so their format is checked here.
  if (!isValidUuid(user)) return Error("sign in again before closing the shift", ErrorKind::kInvalidInput);
  if (!isValidUuid(shiftId)) return Error("this shift is not valid", ErrorKind::kInvalidInput);

  auto stored = db->Shift(shiftId);
  if (!stored.ok()) return Error::wrap("read shift", stored.error());
  if (!*stored) return Error("this shift isn't saved on this till, so it can only be closed online", ErrorKind::kNotFound);
  LF_ASSIGN_OR_RETURN(ShiftTally t, tally(**stored));
  LF_ASSIGN_OR_RETURN(Decimal counted, amount(countedCash));
  // For example, a base expected cash of 100, a tally cashNet of 30 and a count of 125 give a
  // variance of -5.
  const Decimal expected = (*stored)->base_expected_cash + t.cashNet;
  const TimePoint now = till_.clock().now();

  offline::ShiftClose record;
  record.Id = Uuid::parse(shiftId).value();
  record.ClosedBy = Uuid::parse(user).value();
  record.CountedCash = counted;
  record.Notes = notes;
  record.ClosedAt = now;
  // The close record is validated before anything is written to the store.
  LF_RETURN_IF_ERROR(record.Validate());

  store::OutboxEntry entry;
  entry.id = Uuid::random().toString();
  entry.kind = std::string(offline::kKindShiftClose);
  entry.shift_id = std::string(shiftId);
  entry.payload = dumpJson(record.toJson());
  entry.created_at = now;
  store::ShiftClosing closing{counted, (counted - expected).round(4), user, now, notes};
  // The store updates the shift and queues the close record in one call. It answers false when the
  // shift is no longer open, so one of two racing closes gets a conflict.
  LF_ASSIGN_OR_RETURN(bool closed, db->CloseShiftOffline(shiftId, closing, entry));
  if (!closed) return Error("this shift is already closed", ErrorKind::kConflict);

  // The row is read back so the view shows the stored closing figures, such as the variance,
  // closed_at and closed_by.
  auto reread = db->Shift(shiftId);
  if (!reread.ok()) return Error::wrap("read closed shift", reread.error());
  if (!*reread) return Error::wrap("read closed shift", Error("the shift is gone", ErrorKind::kNotFound));
  LF_ASSIGN_OR_RETURN(gateway::Shift view, viewShift(**reread));
  ClosedShift out{std::move(view), std::nullopt};
  // A failed local report leaves Report empty rather than failing a close that is already stored.
  if (auto report = localReport(**reread); report.ok()) out.Report = std::move(report).value();
  return out;
}

// ---- registers ----------------------------------------------------------------------------------

Result<std::vector<gateway::Register>> Shifts::cachedRegisters() const {
  auto db = till_.store();
  if (!db) return Error(std::string(context::kNoLocalStorage));
  // The list is keyed by the session's Project, the same key Registers writes.
  auto text = db->Value(registersKey(till_.session().Project));
  if (!text.ok()) return Error::wrap("read saved registers", text.error());
  // An empty value means no list was ever saved here, reported as not found.
  if (text->empty()) return Error(std::string(kNoRegistersSaved), ErrorKind::kNotFound);
  auto list = parseJson(*text);
  if (!list.ok() || !list->is_array()) return Error(std::string(kRegistersUnreadable), ErrorKind::kCorrupt);
  std::vector<gateway::Register> out;
  for (const Json& item : *list) {
    auto reg = gateway::Register::fromJson(item);
    // One bad item makes the whole saved list unreadable rather than returning part of it.
    if (!reg.ok()) return Error(std::string(kRegistersUnreadable), ErrorKind::kCorrupt);
    out.push_back(std::move(reg).value());
  }
  return out;
}

gateway::Register Shifts::withLocalShift(gateway::Register reg, bool offline) const {
  auto db = till_.store();
  // Any store problem leaves the register as the gateway or cache gave it.
  if (!db) return reg;
  auto open = db->OpenShiftFor("register_id", reg.Id);
  if (!open.ok()) return reg;
  if (*open) {
    // A shift open on this till replaces the register's current shift with the local view, tally
    // included.
    if (auto view = viewShift(**open); view.ok()) reg.CurrentShift = view->toJson();
  } else if (offline) {
    // Offline, a cached current shift may be stale, so with no open shift here it is cleared to
    // null. Online, the back office's value stands.
    reg.CurrentShift = Json();
  }
  return reg;
}

Result<std::vector<gateway::Register>> Shifts::Registers() {
  const bool offline = till_.sellingOffline();
  std::vector<gateway::Register> list;
  if (offline) {
    LF_ASSIGN_OR_RETURN(list, cachedRegisters());
  } else {
    auto fetched = till_.gateway().GetRegisters();
    if (fetched.ok()) {
      // The whole fetched list, inactive registers included, is saved before filtering. A failed
      // save is only logged.
      list = std::move(fetched).value();
      if (auto db = till_.store()) {
        Json cached = Json::array();
        for (const gateway::Register& r : list) cached.push_back(r.toJson());
        if (Status saved = db->SaveValue(registersKey(till_.session().Project), dumpJson(cached)); !saved.ok()) {
          logf("shifts: save registers on till: {}", saved.error().message());
        }
      }
    } else if (gateway::isUnreachable(fetched.error())) {
      // An unreachable gateway falls back to the saved list; any other gateway error is returned.
      LF_ASSIGN_OR_RETURN(list, cachedRegisters());
    } else {
      return fetched.error();
    }
  }
  std::vector<gateway::Register> out;
  for (gateway::Register& r : list) {
    // Only active registers are returned, each with this till's view of its shift.
    if (r.IsActive) out.push_back(withLocalShift(std::move(r), offline));
  }
  return out;
}

Result<gateway::Register> Shifts::Register(std::string_view registerId) {
  const bool offline = till_.sellingOffline();
  if (!offline) {
    auto fetched = till_.gateway().GetRegister(registerId);
    if (fetched.ok()) return withLocalShift(std::move(fetched).value(), false);
    // Only an unreachable gateway falls through to the saved list; any other error is returned.
    if (!gateway::isUnreachable(fetched.error())) return fetched.error();
  }
  LF_ASSIGN_OR_RETURN(auto list, cachedRegisters());
  for (gateway::Register& r : list) {
    // The cached lookup matches by id alone; it does not filter on IsActive as Registers does.
    if (r.Id == registerId) return withLocalShift(std::move(r), offline);
  }
  return Error("this register isn't saved on this till", ErrorKind::kNotFound);
}

}  // namespace ledgerfoil::shifts
