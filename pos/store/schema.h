// The till database's tables, columns and indexes as data, and the upgrade that brings a file of
// any earlier version up to them. The same data drives the generic upsert and bulk insert, which
// need each table's key and column list. docs/database.md describes the result.
//
// Thread safety: the table data is immutable; `migrate` runs on a connection its caller holds.
#pragma once

#include <span>
#include <string>
#include <string_view>

#include "base/json.h"
#include "base/result.h"
#include "pos/store/sqlite.h"

namespace ledgerfoil::store {

struct Column {
  std::string_view name;
  std::string_view type;  // SQLite type name: text, integer, numeric or datetime
};

struct Table {
  std::string_view name;
  std::span<const Column> columns;
  std::span<const std::string_view> primaryKey;
  bool autoIncrement = false;  // a single integer key that counts up by itself
  std::span<const std::string_view> indexed;
  // Columns that also get an index compared without ASCII case: idx_<table>_<column>_nocase.
  std::span<const std::string_view> indexedNoCase = {};

  bool hasColumn(std::string_view column) const;
  bool inPrimaryKey(std::string_view column) const;
};

// Every table, in the order an upgrade creates them.
std::span<const Table> tables();
// The table of that name, or null.
const Table* findTable(std::string_view name);

// "name" with inner quotes doubled, for identifiers in generated SQL (`values` is a keyword).
std::string quoteIdentifier(std::string_view name);
// idx_<table>_<column>.
std::string indexName(std::string_view table, std::string_view column);

// The trigram full-text index over the searchable text of `products` (external content: it holds
// only the index, keyed by the products' rowid, and triggers keep it in step with every write).
// It only narrows candidates; callers re-check them with their own conditions.
inline constexpr std::string_view kProductSearchTable = "products_search";

// Writes the `sold_lines` rows of the sale queued as outbox row `outboxId` from its payload: one per
// line, the quantity times a positive `unit_factor` rounded to 4 places. A payload that does not
// decode writes nothing. Runs on a connection its caller holds, inside the caller's transaction.
Status recordSoldLines(Connection& c, std::string_view outboxId, std::string_view payload);
// The same from the payload already decoded.
Status recordDecodedSoldLines(Connection& c, std::string_view outboxId, const Json& sale);

// Upgrades the schema in place: creates missing tables, columns and indexes (never drops or
// narrows anything), carries legacy whole stock from `available` to `available_quantity`, and
// forces a full catalogue download when `products.condition` is new, and fills a new `sold_lines`
// from the sales already queued. All of it in one transaction, so a failure leaves the file as it
// was and the next open starts over. Errors: "migrate local database: %w", "migrate local stock:
// %w", "migrate local conditions: %w", "migrate local sales: %w".
Status migrate(Connection& c);

}  // namespace ledgerfoil::store
