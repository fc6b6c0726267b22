// What a till did while it could not reach the back office, as self-contained records: a sale, the
// opening and closing of a cash shift, and a manager's approval; the outbox record that carries any
// of them, and the sections of a bulk payload. The back office reads the same records, so their JSON
// forms are a contract between the two.
//
// JSON: keys in the order of the fields below; UUIDs as 36-character text, optional ones null when
// absent (or left out where noted); decimals as text and quantities as numbers; timestamps as RFC
// 3339 with nanoseconds. Reading is lenient about absent members (they stay empty, and Validate
// catches what a record needs) and strict about types: a wrong type or bad text fails naming the key.
// Section records are kept byte for byte.
//
// Thread safety: value types and pure functions.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/decimal.h"
#include "base/json.h"
#include "base/result.h"
#include "base/time.h"
#include "base/uuid.h"
#include "orm/domain/quantity/quantity.h"
#include "orm/enums/enums.h"
#include "orm/models/approval.h"
#include "orm/models/discount.h"
#include "orm/models/transaction.h"

namespace ledgerfoil::orm::offline {

// Outbox kinds.
inline constexpr std::string_view kKindSale = "sale";
inline constexpr std::string_view kKindShiftOpen = "shift.open";
inline constexpr std::string_view kKindShiftClose = "shift.close";
inline constexpr std::string_view kKindApproval = "approval";

// An approved price override on a line.
struct LineOverride {
  Decimal ListPrice;  // the catalogue price replaced
  std::string Reason;
  Uuid ApprovedBy;  // the manager

  Json toJson() const;
  static Result<LineOverride> fromJson(const Json& j);
};

// One priced line of a sale, with the amounts of the priced cart line.
struct SaleLine {
  Uuid VariantId;
  Uuid ProductId;
  std::optional<Uuid> InventoryId;
  std::optional<Uuid> TaxId;
  std::string Sku;
  std::string Title;
  std::string TaxName;
  std::string VariantTitle;
  bool TaxInclusive = false;
  bool OpenPrice = false;       // left out when false
  enums::UnitOfMeasure Unit;    // left out when empty
  enums::ItemType Kind;         // left out when empty
  quantity::Quantity Quantity;
  std::optional<Uuid> PackId;           // left out when absent
  std::optional<std::string> PackName;  // left out when absent
  std::optional<Decimal> UnitFactor;    // left out when absent
  Decimal UnitPrice;
  Decimal Rate;
  Decimal TaxRate;
  Decimal Subtotal;
  Decimal Discount;
  Decimal UndiscountedTax;
  Decimal Tax;
  Decimal Total;
  models::LineDiscountAllocations DiscountAllocations;
  std::optional<LineOverride> Override;  // left out when absent

  Json toJson() const;
  static Result<SaleLine> fromJson(const Json& j);
};

// One promotion that applied.
struct SaleDiscount {
  Uuid PromotionId;
  std::string Title;
  std::optional<std::string> Code;
  Decimal Amount;

  Json toJson() const;
  static Result<SaleDiscount> fromJson(const Json& j);
};

// One payment.
struct SaleTender {
  enums::CartTenderMethod Method;
  Decimal Amount;
  std::optional<std::string> Reference;

  Json toJson() const;
  static Result<SaleTender> fromJson(const Json& j);
};

// A completed offline sale.
struct Sale {
  Uuid Id;
  Uuid RegisterId;
  Uuid CashierId;
  std::optional<Uuid> ShiftId;
  std::optional<Uuid> SalesPersonnelId;  // left out when absent
  std::optional<Uuid> CustomerId;
  std::string ReceiptNumber;
  std::string CurrencyCode;
  Decimal ExchangeRate;
  Decimal Subtotal;
  Decimal DiscountTotal;  // promotions, manual discounts and loyalty
  Decimal TaxTotal;
  Decimal AdjustmentTotal;  // signed total of the service adjustments
  Decimal Total;
  TimePoint OccurredAt = kZeroTime;
  std::optional<TimePoint> CatalogSyncedAt;
  models::TransactionItems Items;  // one per line, in line order
  models::TransactionAdjustments Adjustments;
  std::vector<SaleLine> Lines;
  std::vector<SaleDiscount> Discounts;  // promotions only
  std::vector<SaleTender> Tenders;

  // The first rule the sale breaks, with its sentence; ok when it may be stored.
  Status Validate() const;

  Json toJson() const;
  static Result<Sale> fromJson(const Json& j);
  // Parses and decodes one record's text.
  static Result<Sale> fromText(std::string_view text);
};

struct ShiftOpen {
  Uuid Id;  // the shift's
  Uuid RegisterId;
  Uuid CashierId;
  std::string CurrencyCode;
  Decimal OpeningFloat;
  std::optional<std::string> Notes;
  TimePoint OpenedAt = kZeroTime;

  Status Validate() const;

  Json toJson() const;
  static Result<ShiftOpen> fromJson(const Json& j);
  static Result<ShiftOpen> fromText(std::string_view text);
};

struct ShiftClose {
  Uuid Id;  // the shift being closed
  Uuid ClosedBy;
  Decimal CountedCash;
  std::optional<std::string> Notes;
  TimePoint ClosedAt = kZeroTime;

  Status Validate() const;

  Json toJson() const;
  static Result<ShiftClose> fromJson(const Json& j);
  static Result<ShiftClose> fromText(std::string_view text);
};

// The actions a manager may approve at the till.
inline constexpr std::string_view kApprovalActions[] = {"clear_cart",        "delete_cart", "remove_item",
                                                        "price_override",    "remove_adjustment",
                                                        "discount",          "return",      "settings"};
bool isApprovalAction(std::string_view action);

// A manager's approval given at the till.
struct Approval {
  Uuid Id;
  std::optional<Uuid> RegisterId;
  std::optional<Uuid> ShiftId;
  std::optional<Uuid> CartId;
  Uuid CashierId;  // who asked
  Uuid ManagerId;  // who approved
  std::string Action;
  models::PosApprovalDetail Detail;
  TimePoint ApprovedAt = kZeroTime;

  Status Validate() const;

  Json toJson() const;
  static Result<Approval> fromJson(const Json& j);
  static Result<Approval> fromText(std::string_view text);
};

// One stored offline record as it travels.
struct OutboxRecord {
  std::string Id;  // of the outbox entry that holds it
  std::string Kind;
  std::string Payload;  // the record's JSON text, carried as a string
  TimePoint CreatedAt = kZeroTime;

  Json toJson() const;
  static Result<OutboxRecord> fromJson(const Json& j);
};

// A batch of records of one kind. The records are kept as the bytes received.
struct Section {
  std::string Kind;
  std::vector<RawJson> Records;

  // {"kind":…,"records":[…]} with each record written as its bytes.
  std::string toText() const;
  // The same text appended to `out`: payloads run to tens of megabytes, so no piece is built apart.
  void appendText(std::string& out) const;
  // Fails naming the key for a wrong type; other members are ignored.
  static Result<Section> fromText(std::string_view text);
};

struct Payload {
  std::vector<Section> Sections;

  // The number of records over all sections.
  int64_t RecordCount() const;

  std::string toText() const;
  void appendText(std::string& out) const;  // as Section::appendText
  static Result<Payload> fromText(std::string_view text);
};

}  // namespace ledgerfoil::orm::offline
