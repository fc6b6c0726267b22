/*
 * Encodes and checks the offline till records. Each record type maps its members to JSON keys
 * through one constexpr field table, which both its toJson and fromJson use, so the order in a
 * table is the order its keys are written. The Validate methods stop at the first rule broken and
 * return its sentence. Sections and payloads keep records as raw text: Payload::fromText checks
 * the whole text once with rawMembers, then walks it with a small scanner that slices records out
 * without parsing them again.
 */
#include "orm/domain/offline/records.h"

#include <algorithm>

#include <fmt/format.h>

#include "base/strings.h"
#include "orm/models/json_fields.h"

namespace ledgerfoil::orm::offline {
namespace {

using models::describe;
using models::field;
using models::kOmitEmpty;
using models::readRecord;
using models::writeFields;

// In these tables, kOmitEmpty marks a member left out of the JSON when it is empty; all other
// members are always written, with optional ones as null.
constexpr auto kOverrideFields =
    describe(field<&LineOverride::ListPrice>("list_price"), field<&LineOverride::Reason>("reason"),
             field<&LineOverride::ApprovedBy>("approved_by"));

using L = SaleLine;
constexpr auto kLineFields = describe(
    field<&L::VariantId>("variant_id"), field<&L::ProductId>("product_id"), field<&L::InventoryId>("inventory_id"),
    field<&L::TaxId>("tax_id"), field<&L::Sku>("sku"), field<&L::Title>("title"), field<&L::TaxName>("tax_name"),
    field<&L::VariantTitle>("variant_title"), field<&L::TaxInclusive>("tax_inclusive"),
    field<&L::OpenPrice, kOmitEmpty>("open_price"), field<&L::Unit, kOmitEmpty>("unit"),
    field<&L::Kind, kOmitEmpty>("kind"), field<&L::Quantity>("quantity"), field<&L::PackId, kOmitEmpty>("pack_id"),
    field<&L::PackName, kOmitEmpty>("pack_name"), field<&L::UnitFactor, kOmitEmpty>("unit_factor"),
    field<&L::UnitPrice>("unit_price"), field<&L::Rate>("rate"), field<&L::TaxRate>("tax_rate"),
    field<&L::Subtotal>("subtotal"), field<&L::Discount>("discount"), field<&L::UndiscountedTax>("undiscounted_tax"),
    field<&L::Tax>("tax"), field<&L::Total>("total"), field<&L::DiscountAllocations>("discount_allocations"),
    field<&L::Override, kOmitEmpty>("override"));

constexpr auto kDiscountFields =
    describe(field<&SaleDiscount::PromotionId>("promotion_id"), field<&SaleDiscount::Title>("title"),
             field<&SaleDiscount::Code>("code"), field<&SaleDiscount::Amount>("amount"));

constexpr auto kTenderFields = describe(field<&SaleTender::Method>("method"), field<&SaleTender::Amount>("amount"),
                                        field<&SaleTender::Reference>("reference"));

using S = Sale;
constexpr auto kSaleFields = describe(
    field<&S::Id>("id"), field<&S::RegisterId>("register_id"), field<&S::CashierId>("cashier_id"),
    field<&S::ShiftId>("shift_id"), field<&S::SalesPersonnelId, kOmitEmpty>("sales_personnel_id"),
    field<&S::CustomerId>("customer_id"), field<&S::ReceiptNumber>("receipt_number"),
    field<&S::CurrencyCode>("currency_code"), field<&S::ExchangeRate>("exchange_rate"),
    field<&S::Subtotal>("subtotal"), field<&S::DiscountTotal>("discount_total"), field<&S::TaxTotal>("tax_total"),
    field<&S::AdjustmentTotal>("adjustment_total"), field<&S::Total>("total"), field<&S::OccurredAt>("occurred_at"),
    field<&S::CatalogSyncedAt>("catalog_synced_at"), field<&S::Items>("items"),
    field<&S::Adjustments>("adjustments"), field<&S::Lines>("lines"), field<&S::Discounts>("discounts"),
    field<&S::Tenders>("tenders"));

constexpr auto kShiftOpenFields = describe(
    field<&ShiftOpen::Id>("id"), field<&ShiftOpen::RegisterId>("register_id"),
    field<&ShiftOpen::CashierId>("cashier_id"), field<&ShiftOpen::CurrencyCode>("currency_code"),
    field<&ShiftOpen::OpeningFloat>("opening_float"), field<&ShiftOpen::Notes>("notes"),
    field<&ShiftOpen::OpenedAt>("opened_at"));

constexpr auto kShiftCloseFields = describe(
    field<&ShiftClose::Id>("id"), field<&ShiftClose::ClosedBy>("closed_by"),
    field<&ShiftClose::CountedCash>("counted_cash"), field<&ShiftClose::Notes>("notes"),
    field<&ShiftClose::ClosedAt>("closed_at"));

using A = Approval;
constexpr auto kApprovalFields = describe(
    field<&A::Id>("id"), field<&A::RegisterId>("register_id"), field<&A::ShiftId>("shift_id"),
    field<&A::CartId>("cart_id"), field<&A::CashierId>("cashier_id"), field<&A::ManagerId>("manager_id"),
    field<&A::Action>("action"), field<&A::Detail>("detail"), field<&A::ApprovedAt>("approved_at"));

constexpr auto kOutboxRecordFields =
    describe(field<&OutboxRecord::Id>("id"), field<&OutboxRecord::Kind>("kind"),
             field<&OutboxRecord::Payload>("payload"), field<&OutboxRecord::CreatedAt>("created_at"));

// An absent optional and a present nil UUID both count as missing, so sending the nil id cannot
// satisfy a required id.
bool missing(const Uuid& id) { return id.isNil(); }
bool missing(const std::optional<Uuid>& id) { return !id || id->isNil(); }
bool missing(TimePoint t) { return isZeroTime(t); }
// Only whitespace counts as empty here, so " \t" is blank.
bool blank(std::string_view text) { return trimSpace(text).empty(); }

// Two amounts agree when they differ by less than a cent.
bool agree(const Decimal& a, const Decimal& b) {
  // The comparison is strict: 30.009 against 30 agrees, but 30.01 against 30 does not.
  static const Decimal kTolerance = Decimal::fromUnscaled(1, 2);
  return (a - b).abs() < kTolerance;
}

// The amount an adjustment adds to the sale: negative for a subtraction, nothing for an operation
// that is neither.
Decimal signedAmount(const models::TransactionAdjustment& a) {
  // Operation must equal one of the two constants exactly. Any other value adds zero to every sum
  // in Sale::Validate.
  if (a.Operation == enums::kOperationAddition) return a.Amount;
  if (a.Operation == enums::kOperationSubtraction) return -a.Amount;
  return Decimal();
}

// These three tests are independent, so one adjustment can satisfy several. Validate counts a
// service only when all three are false. A loyalty adjustment needs points that are present and
// nonzero.
bool isPromotion(const models::TransactionAdjustment& a) { return !missing(a.PromotionId); }
bool isLoyalty(const models::TransactionAdjustment& a) { return a.LoyaltyPoints && !a.LoyaltyPoints->isZero(); }
bool isManual(const models::TransactionAdjustment& a) { return a.Manual.has_value(); }

// A syntax error comes back from parseJson before any field is read. Decoding errors after that
// name the key.
template <class T>
Result<T> fromRecordText(std::string_view text) {
  LF_ASSIGN_OR_RETURN(Json j, parseJson(text));
  return T::fromJson(j);
}

Status validateLine(const SaleLine& line, size_t n) {
  // The quantity must be strictly positive. Zero or a negative quantity is reported as incomplete,
  // like a nil variant.
  if (missing(line.VariantId) || line.Quantity.decimal().sign() <= 0) {
    return Error(fmt::format("line {} is incomplete", n));
  }
  // Zero amounts pass; only a sign below zero fails.
  if (line.UnitPrice.sign() < 0 || line.Discount.sign() < 0 || line.Tax.sign() < 0) {
    return Error(fmt::format("line {} has a negative amount", n));
  }
  // An override needs all three parts: a manager, a list price that is not negative, and a reason
  // that is not blank.
  if (line.Override &&
      (missing(line.Override->ApprovedBy) || line.Override->ListPrice.sign() < 0 || blank(line.Override->Reason))) {
    return Error(fmt::format("line {} has an incomplete price override", n));
  }
  // This is exact equality with no cent tolerance. A total of 15.5001 where the parts give 15.5
  // fails here.
  if (line.Subtotal - line.Discount + line.Tax != line.Total) return Error(fmt::format("line {} does not add up", n));
  return okStatus();
}

}  // namespace

Json LineOverride::toJson() const { return writeFields(*this, kOverrideFields); }
Result<LineOverride> LineOverride::fromJson(const Json& j) { return readRecord<LineOverride>(j, kOverrideFields); }

Json SaleLine::toJson() const { return writeFields(*this, kLineFields); }
Result<SaleLine> SaleLine::fromJson(const Json& j) { return readRecord<SaleLine>(j, kLineFields); }

Json SaleDiscount::toJson() const { return writeFields(*this, kDiscountFields); }
Result<SaleDiscount> SaleDiscount::fromJson(const Json& j) { return readRecord<SaleDiscount>(j, kDiscountFields); }

Json SaleTender::toJson() const { return writeFields(*this, kTenderFields); }
Result<SaleTender> SaleTender::fromJson(const Json& j) { return readRecord<SaleTender>(j, kTenderFields); }

Json Sale::toJson() const { return writeFields(*this, kSaleFields); }
Result<Sale> Sale::fromJson(const Json& j) { return readRecord<Sale>(j, kSaleFields); }
Result<Sale> Sale::fromText(std::string_view text) { return fromRecordText<Sale>(text); }

// The header fields are checked first, in this order, then the list counts, then each line
// numbered from 1. The totals come after that, so a bad line is reported before any mismatch in
// the sums.
Status Sale::Validate() const {
  if (missing(Id)) return Error("sale has no id");
  if (missing(RegisterId)) return Error("sale has no register");
  if (missing(CashierId)) return Error("sale has no cashier");
  if (blank(CurrencyCode)) return Error("sale has no currency");
  if (missing(OccurredAt)) return Error("sale has no time");
  if (Lines.empty()) return Error("sale has no lines");
  if (Tenders.empty()) return Error("sale has no tenders");
  if (Items.size() != Lines.size()) return Error("sale items do not match its lines");
  for (size_t i = 0; i < Lines.size(); ++i) LF_RETURN_IF_ERROR(validateLine(Lines[i], i + 1));

  // Sums of the line amounts, compared with the sale's totals below.
  Decimal subtotals, taxes, discounts;
  for (const SaleLine& line : Lines) {
    subtotals += line.Subtotal;
    taxes += line.Tax;
    discounts += line.Discount;
  }
  // The promotions list holds promotions only; a cashier's discounts and a loyalty redemption reach
  // the discount total through their adjustments.
  Decimal listed;
  for (const SaleDiscount& d : Discounts) listed += d.Amount;
  // Manual and loyalty adjustments add their unsigned Amount. A manual adjustment whose detail is
  // missing drops out of this sum and is counted as a service instead.
  for (const auto& a : Adjustments) {
    if (isManual(a) || isLoyalty(a)) listed += a.Amount;
  }
  // DiscountTotal must agree both with the line discounts and with the listed discounts. In the
  // test sale both are 6: 1.5 + 4.5 and 1 + 2 + 3.
  if (!agree(subtotals, Subtotal) || !agree(taxes, TaxTotal) || !agree(discounts, DiscountTotal) ||
      !agree(listed, DiscountTotal)) {
    return Error("sale totals do not match its lines");
  }
  // For example, 30 - 6 + 0 + 1.5 = 25.5.
  if (!agree(Subtotal - DiscountTotal + TaxTotal + AdjustmentTotal, Total)) return Error("sale total does not add up");

  // all is the signed sum of every adjustment. services holds only those that are neither
  // promotion, loyalty nor manual, and it alone must equal AdjustmentTotal.
  Decimal services, all;
  for (const auto& a : Adjustments) {
    all += signedAmount(a);
    if (!isPromotion(a) && !isLoyalty(a) && !isManual(a)) services += signedAmount(a);
  }
  if (!agree(services, AdjustmentTotal)) return Error("sale adjustments do not match its adjustment total");
  // The item amounts plus every signed adjustment must reach Total. Items of 10 and 20 with
  // adjustments -1, -2, -3 and +1.5 give 25.5.
  Decimal items = all;
  for (const auto& item : Items) items += item.Amount;
  if (!agree(items, Total)) return Error("sale items do not add up to its total");

  Decimal tendered;
  // Each tender must be positive, even when the others already cover the total.
  for (const SaleTender& t : Tenders) {
    if (t.Amount.sign() <= 0) return Error("sale has an empty tender");
    tendered += t.Amount;
  }
  // Unlike agree, this check is one-sided and not strict. Paying more is fine, and paying 25.49
  // against 25.5, exactly 0.01 short, still passes; 25.48 fails.
  if (tendered < Total - Decimal::fromUnscaled(1, 2)) return Error("sale was not fully paid");
  return okStatus();
}

Json ShiftOpen::toJson() const { return writeFields(*this, kShiftOpenFields); }
Result<ShiftOpen> ShiftOpen::fromJson(const Json& j) { return readRecord<ShiftOpen>(j, kShiftOpenFields); }
Result<ShiftOpen> ShiftOpen::fromText(std::string_view text) { return fromRecordText<ShiftOpen>(text); }

// A float of zero is allowed. The checks run in this order, so a negative float is reported before
// a missing time.
Status ShiftOpen::Validate() const {
  if (missing(Id)) return Error("shift has no id");
  if (missing(RegisterId)) return Error("shift has no register");
  if (missing(CashierId)) return Error("shift has no cashier");
  if (blank(CurrencyCode)) return Error("shift has no currency");
  if (OpeningFloat.sign() < 0) return Error("shift has a negative opening float");
  if (missing(OpenedAt)) return Error("shift has no opening time");
  return okStatus();
}

Json ShiftClose::toJson() const { return writeFields(*this, kShiftCloseFields); }
Result<ShiftClose> ShiftClose::fromJson(const Json& j) { return readRecord<ShiftClose>(j, kShiftCloseFields); }
Result<ShiftClose> ShiftClose::fromText(std::string_view text) { return fromRecordText<ShiftClose>(text); }

// A count of zero is allowed; only a negative cash count fails.
Status ShiftClose::Validate() const {
  if (missing(Id)) return Error("shift close has no shift");
  if (missing(ClosedBy)) return Error("shift close has no cashier");
  if (CountedCash.sign() < 0) return Error("shift close has a negative cash count");
  if (missing(ClosedAt)) return Error("shift close has no time");
  return okStatus();
}

// The match is exact and case-sensitive, so "DISCOUNT" is not an action.
bool isApprovalAction(std::string_view action) {
  return std::find(std::begin(kApprovalActions), std::end(kApprovalActions), action) != std::end(kApprovalActions);
}

Json Approval::toJson() const { return writeFields(*this, kApprovalFields); }
Result<Approval> Approval::fromJson(const Json& j) { return readRecord<Approval>(j, kApprovalFields); }
Result<Approval> Approval::fromText(std::string_view text) { return fromRecordText<Approval>(text); }

Status Approval::Validate() const {
  if (missing(Id)) return Error("approval has no id");
  // quote escapes the text, so an action containing quotes appears escaped in the message.
  if (!isApprovalAction(Action)) return Error(fmt::format("approval has an unknown action {}", quote(Action)));
  if (missing(CashierId)) return Error("approval has no cashier");
  if (missing(ManagerId)) return Error("approval has no manager");
  if (missing(ApprovedAt)) return Error("approval has no time");
  // Checked last. Only the "settings" action may go without a register, and a nil register counts
  // as missing.
  if (missing(RegisterId) && Action != "settings") return Error("approval has no register");
  return okStatus();
}

Json OutboxRecord::toJson() const { return writeFields(*this, kOutboxRecordFields); }
Result<OutboxRecord> OutboxRecord::fromJson(const Json& j) {
  return readRecord<OutboxRecord>(j, kOutboxRecordFields);
}

// Both text forms go through appendText, so they cannot differ.
std::string Section::toText() const {
  std::string out;
  appendText(out);
  return out;
}

void Section::appendText(std::string& out) const {
  // Kind is written through Json so that any quote or control character in it is escaped.
  out += R"({"kind":)";
  out += dumpJson(Json(Kind));
  out += R"(,"records":[)";
  for (size_t i = 0; i < Records.size(); ++i) {
    if (i > 0) out += ',';
    // An absent record has no bytes; null keeps the list well formed.
    out += Records[i].empty() ? std::string_view("null") : std::string_view(Records[i].text());
  }
  out += "]}";
}

// rawMembers checks that the whole text is a JSON object. A null kind or null records leave the
// default. Other keys are ignored, and a repeated key overwrites the earlier value.
Result<Section> Section::fromText(std::string_view text) {
  LF_ASSIGN_OR_RETURN(RawMembers members, rawMembers(text));
  Section s;
  for (const auto& [key, value] : members) {
    if (key == "kind") {
      LF_ASSIGN_OR_RETURN(Json kind, value.toJson());
      if (kind.is_null()) continue;
      LF_ASSIGN_OR_RETURN(s.Kind, stringMember(kind, "kind"));
    } else if (key == "records") {
      if (value.isNull()) continue;
      // Any failure of rawElements is reported as a list error on the key, not with its own
      // message.
      auto records = rawElements(value.text());
      if (!records.ok()) return fieldError("records", "expected a list");
      s.Records = std::move(records).value();
    }
  }
  return s;
}

// Counted as int64_t so that the sum over many large sections does not depend on the width of
// size_t.
int64_t Payload::RecordCount() const {
  int64_t n = 0;
  for (const Section& s : Sections) n += static_cast<int64_t>(s.Records.size());
  return n;
}

std::string Payload::toText() const {
  std::string out;
  appendText(out);
  return out;
}

void Payload::appendText(std::string& out) const {
  // Reserves an estimate: 16 bytes for the wrapper, 32 per section on top of its kind, and 5 per
  // record for the separator or a null. A low estimate only costs a reallocation.
  size_t size = 16;
  for (const Section& s : Sections) {
    size += s.Kind.size() + 32;
    for (const RawJson& r : s.Records) size += r.text().size() + 5;
  }
  out.reserve(out.size() + size);
  out += R"({"sections":[)";
  for (size_t i = 0; i < Sections.size(); ++i) {
    if (i > 0) out += ',';
    Sections[i].appendText(out);
  }
  out += "]}";
}

namespace {

// Walking text that is already known to be well-formed JSON, without checking it again or copying it:
// a payload of thousands of records is otherwise validated and copied once per level.
size_t skipSpace(std::string_view t, size_t i) {
  while (i < t.size() && (t[i] == ' ' || t[i] == '\t' || t[i] == '\n' || t[i] == '\r')) ++i;
  return i;
}

// Called at an opening quote. A backslash skips the byte after it, so an escaped quote does not
// end the string. Returns the index just past the closing quote, or the text's size when there is
// none.
size_t skipString(std::string_view t, size_t i) {
  for (++i; i < t.size(); ++i) {
    if (t[i] == '\\') {
      ++i;
    } else if (t[i] == '"') {
      return i + 1;
    }
  }
  return t.size();
}

// Returns the end of the value that starts at i, so that substr takes exactly its bytes.
size_t skipValue(std::string_view t, size_t i) {
  if (i >= t.size()) return i;
  if (t[i] == '"') return skipString(t, i);
  // Counts opening and closing brackets together, without pairing their kinds, which holds only
  // for well-formed text. Strings are skipped whole, so a bracket inside a string is not counted.
  if (t[i] == '{' || t[i] == '[') {
    int depth = 0;
    while (i < t.size()) {
      const char c = t[i];
      if (c == '"') {
        i = skipString(t, i);
        continue;
      }
      if (c == '{' || c == '[') ++depth;
      if ((c == '}' || c == ']') && --depth == 0) return i + 1;
      ++i;
    }
    return i;
  }
  // Numbers, true, false and null run until the next separator, closing bracket or whitespace.
  while (i < t.size() && t[i] != ',' && t[i] != ']' && t[i] != '}' && t[i] != ' ' && t[i] != '\t' &&
         t[i] != '\n' && t[i] != '\r') {
    ++i;
  }
  return i;
}

// The elements of a well-formed array, or the members of a well-formed object (keys as written,
// quotes included), in order.
template <class F>
void eachElement(std::string_view t, F&& fn) {
  // Starts one byte past the first non-space character, taken to be '[' without checking it.
  size_t i = skipSpace(t, 0) + 1;
  for (;;) {
    i = skipSpace(t, i);
    if (i >= t.size() || t[i] == ']') return;
    const size_t end = skipValue(t, i);
    fn(t.substr(i, end - i));
    // Whitespace around each element and its comma is dropped, so the slices hold only the
    // element's own bytes.
    i = skipSpace(t, end);
    if (i < t.size() && t[i] == ',') ++i;
  }
}

template <class F>
Status eachMember(std::string_view t, F&& fn) {
  // Same walk as eachElement, but each member is read as a key string, a colon and a value. The
  // walk stops at the first error fn returns.
  size_t i = skipSpace(t, 0) + 1;
  for (;;) {
    i = skipSpace(t, i);
    if (i >= t.size() || t[i] == '}') return okStatus();
    const size_t keyEnd = skipString(t, i);
    std::string_view keyText = t.substr(i, keyEnd - i);
    std::string key;
    if (keyText.find('\\') == std::string_view::npos) {
      key = std::string(keyText.substr(1, keyText.size() - 2));
    } else {
      LF_ASSIGN_OR_RETURN(Json k, parseJson(keyText));
      key = k.get<std::string>();
    }
    // The byte after the key is assumed to be the colon and is skipped without a check.
    i = skipSpace(t, keyEnd) + 1;  // the colon
    i = skipSpace(t, i);
    const size_t end = skipValue(t, i);
    LF_RETURN_IF_ERROR(fn(key, t.substr(i, end - i)));
    i = skipSpace(t, end);
    if (i < t.size() && t[i] == ',') ++i;
  }
}

// A section from text already checked to be well-formed JSON, read as Section::fromText reads it.
Result<Section> sectionOfCheckedText(std::string_view text) {
  // For a value that is not an object, rawMembers yields the error sentence Section::fromText
  // would give. If rawMembers somehow succeeds, a generic sentence is returned instead.
  if (text.empty() || text.front() != '{') {
    auto err = rawMembers(text);  // not an object: the same sentence as the reader's
    return err.ok() ? Error("expected an object") : err.error();
  }
  Section s;
  LF_RETURN_IF_ERROR(eachMember(text, [&](const std::string& key, std::string_view value) -> Status {
    if (key == "kind") {
      LF_ASSIGN_OR_RETURN(Json kind, parseJson(value));
      if (kind.is_null()) return okStatus();
      LF_ASSIGN_OR_RETURN(s.Kind, stringMember(kind, "kind"));
    } else if (key == "records") {
      if (value == "null") return okStatus();
      // A checked value here is never empty, so front() is safe. Anything other than null or an
      // array, such as "x", fails with the same message Section::fromText gives.
      if (value.front() != '[') return fieldError("records", "expected a list");
      // Cleared so that a repeated "records" key replaces the earlier list, as the assignment in
      // Section::fromText does.
      s.Records.clear();
      // Each record is copied as its exact bytes, including any spaces inside it.
      eachElement(value, [&](std::string_view record) { s.Records.emplace_back(std::string(record)); });
    }
    return okStatus();
  }));
  return s;
}

}  // namespace

Result<Payload> Payload::fromText(std::string_view text) {
  // Checks the whole text once; below it is only walked.
  LF_ASSIGN_OR_RETURN(RawMembers members, rawMembers(text));
  Payload p;
  for (const auto& [key, value] : members) {
    // Only "sections" is read. A null value leaves the payload empty, and other keys are ignored.
    if (key != "sections" || value.isNull()) continue;
    if (value.text().front() != '[') return fieldError("sections", "expected a list");
    size_t i = 0;
    // eachElement's callback cannot return a status, so the first failure is held here and every
    // later element is skipped.
    Status failed = okStatus();
    eachElement(value.text(), [&](std::string_view element) {
      if (!failed.ok()) return;
      auto s = sectionOfCheckedText(element);
      if (!s.ok()) {
        // Prefixes the element's index, giving messages such as field "sections[0]": field "kind".
        failed = Error::wrap(fmt::format("field \"sections[{}]\"", i), s.error());
        return;
      }
      p.Sections.push_back(std::move(s).value());
      ++i;
    });
    LF_RETURN_IF_ERROR(failed);
  }
  return p;
}

}  // namespace ledgerfoil::orm::offline
