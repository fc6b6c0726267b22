/*
 * Moves records between the till and the back office in sealed sync files. An export reads every
 * pending outbox row and asks for a path. It then seals the rows for the back office under the
 * authority key in force at that moment, writes the file, and records it while marking the rows
 * exported. An import reads the file under a size limit, checks its prefix, and looks up the
 * authority key the header names. It opens the file with the till's identity, converts the config
 * sections to store rows and applies them in one transaction keyed by file id. Both paths return a
 * SyncResult, serialised through kResultFields.
 */
#include "pos/sync/exchange.h"

#include <fmt/format.h>

#include <cctype>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <map>

#include "base/log.h"
#include "orm/domain/offline/config.h"
#include "orm/domain/offline/keys.h"
#include "orm/domain/offline/sync_file.h"
#include "orm/models/json_fields.h"
#include "pos/store/store.h"
#include "pos/sync/write_file.h"

namespace ledgerfoil::sync {
namespace {

using orm::models::describe;
using orm::models::field;
using orm::models::writeFields;
namespace offline = orm::offline;

// Pairs each SyncResult member with the JSON key the front-end reads; toJson writes the fields
// through this table.
constexpr auto kResultFields = describe(
    field<&SyncResult::FileId>("file_id"), field<&SyncResult::Path>("path"), field<&SyncResult::Records>("records"),
    field<&SyncResult::Products>("products"), field<&SyncResult::Categories>("categories"),
    field<&SyncResult::Cashiers>("cashiers"), field<&SyncResult::HasCashiers>("has_cashiers"),
    field<&SyncResult::ProcessedAt>("processed_at"));

// An absent time becomes JSON null rather than being left out, so every record carries the same
// keys.
Json optionalTime(const std::optional<TimePoint>& t) { return t ? Json(formatRfc3339Nano(*t)) : Json(); }

// An outbox row in the form it travels in an export.
RawJson outboxRowRecord(const store::OutboxEntry& e) {
  // Keys are assigned in the order the export test expects to read them back.
  Json j = Json::object();
  j["id"] = e.id;
  j["kind"] = e.kind;
  j["shift_id"] = e.shift_id;
  j["payload"] = e.payload;
  j["created_at"] = formatRfc3339Nano(e.created_at);
  j["exported_at"] = optionalTime(e.exported_at);
  j["synced_at"] = optionalTime(e.synced_at);
  return RawJson(j.dump());
}

store::Product productRow(offline::ConfigProduct&& p) {
  store::Product r;
  r.register_id = std::move(p.RegisterId);
  r.variant_id = std::move(p.VariantId);
  r.product_id = std::move(p.ProductId);
  r.inventory_id = std::move(p.InventoryId);
  r.sku = std::move(p.Sku);
  r.barcode = std::move(p.Barcode);
  r.ean = std::move(p.Ean);
  r.plu = std::move(p.Plu);
  r.title = std::move(p.Title);
  r.variant_title = std::move(p.VariantTitle);
  r.condition = std::move(p.Condition);
  r.condition_note = std::move(p.ConditionNote);
  r.category_id = std::move(p.CategoryId);
  r.category_name = std::move(p.CategoryName);
  r.image = std::move(p.Image);
  r.has_price = p.HasPrice;
  r.currency_code = std::move(p.CurrencyCode);
  r.price = std::move(p.Price);
  r.compare_at_price = std::move(p.CompareAtPrice);
  r.price_book_id = std::move(p.PriceBookId);
  r.track_inventory = p.TrackInventory;
  r.backorder = p.Backorder;
  r.available_quantity = std::move(p.AvailableQuantity);
  r.selling_unit = std::move(p.SellingUnit);
  r.quantity_step = std::move(p.QuantityStep);
  // A null measure is left unset; any other value is kept as its dumped JSON text.
  if (!p.UnitPriceMeasure.is_null()) r.unit_price_measure = RawJson(p.UnitPriceMeasure.dump());
  r.kind = std::move(p.Kind);
  r.open_price = p.OpenPrice;
  r.duration_minutes = p.DurationMinutes;
  r.packs.reserve(p.Packs.size());
  for (auto& pack : p.Packs) {
    r.packs.push_back({std::move(pack.Id), std::move(pack.Name), pack.Quantity, pack.Price, std::move(pack.Barcode)});
  }
  r.is_taxable = p.IsTaxable;
  r.tax_id = std::move(p.TaxId);
  r.tax_name = std::move(p.TaxName);
  r.tax_rate = std::move(p.TaxRate);
  r.tax_inclusive = p.TaxInclusive;
  r.collection_ids = std::move(p.CollectionIds);
  r.position = p.Position;
  return r;
}

store::Category categoryRow(offline::ConfigCategory&& c) {
  return store::Category{std::move(c.RegisterId), std::move(c.Id), std::move(c.Name), std::move(c.Image),
                         c.ProductCount, c.Position, kZeroTime, kZeroTime};
}

store::Cashier cashierRow(offline::ConfigCashier&& c) {
  store::Cashier r;
  r.Id = std::move(c.Id);
  r.FirstName = std::move(c.FirstName);
  r.LastName = std::move(c.LastName);
  r.Email = std::move(c.Email);
  r.Role = std::move(c.Role);
  r.PinHash = std::move(c.PinHash);
  r.ExpiresAt = c.ExpiresAt;
  return r;
}

}  // namespace

Json SyncResult::toJson() const { return writeFields(*this, kResultFields); }

std::string suggestedExportName(TimePoint now) {
  // Flooring to whole seconds drops any fraction before the time_t conversion. localtime_r gives
  // local fields with tm_year counted from 1900 and tm_mon from 0, hence the two corrections.
  // Worked case: a local 09:30:59 formats as -0930, because seconds are left out.
  const auto secs = std::chrono::floor<std::chrono::seconds>(now.time_since_epoch()).count();
  const auto t = static_cast<std::time_t>(secs);
  std::tm tm{};
  localtime_r(&t, &tm);
  return fmt::format("ledgerfoil-{:04d}{:02d}{:02d}-{:02d}{:02d}.{}", tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday,
                     tm.tm_hour, tm.tm_min, kSyncExtension);
}

std::string withSyncExtension(std::string path) {
  // Only the last path element counts: in /media/a.b/backup the dot lies before start and is
  // ignored, so .lfsync is appended.
  const size_t slash = path.find_last_of("/\\");
  const size_t start = slash == std::string::npos ? 0 : slash + 1;
  const size_t dot = path.rfind('.');
  if (dot != std::string::npos && dot >= start) {
    std::string_view ext = std::string_view(path).substr(dot + 1);
    // The file's characters are lower-cased and compared with kSyncExtension as written. So
    // x.LfSync and BACKUP.LFSYNC are kept, while x.lfsync.bak, whose extension is bak, gains a
    // second extension.
    const bool same = ext.size() == kSyncExtension.size() &&
                      std::equal(ext.begin(), ext.end(), kSyncExtension.begin(), [](char a, char b) {
                        return std::tolower(static_cast<unsigned char>(a)) == b;
                      });
    if (same) return path;
  }
  return path + "." + std::string(kSyncExtension);
}

Status Exchange::require() const {
  // Missing storage or identity is reported before the authority is asked, so kNoLocalStorage
  // takes precedence over a missing key.
  if (!till_.store() || !till_.identity()) return Error(std::string(context::kNoLocalStorage));
  return authority_.require();
}

Result<std::optional<SyncResult>> Exchange::exportFile(const ChoosePath& choosePath) {
  LF_RETURN_IF_ERROR(require());
  std::shared_ptr<store::Store> store = till_.store();
  std::shared_ptr<const identity::Identity> identity = till_.identity();
  if (!store || !identity) return Error(std::string(context::kNoLocalStorage));

  // Rows are read before the dialog opens; only the rows read here go into the file and are marked
  // afterwards.
  auto pending = store->PendingOutbox();
  if (!pending.ok()) return Error::wrap("read pending records", pending.error());
  offline::Section section{std::string(offline::kOutboxSection), {}};
  std::vector<std::string> ids;
  section.Records.reserve(pending->size());
  ids.reserve(pending->size());
  for (const store::OutboxEntry& e : *pending) {
    // Records and ids are filled in step, so ids names exactly the rows sealed into the file.
    section.Records.push_back(outboxRowRecord(e));
    ids.push_back(e.id);
  }

  LF_ASSIGN_OR_RETURN(std::optional<std::string> chosen, choosePath());
  // A cancelled dialog returns an empty result before anything is written or marked; a dialog
  // error is passed on unchanged.
  if (!chosen) return std::optional<SyncResult>();
  const std::string path = withSyncExtension(std::move(*chosen));

  // The key may have changed while the dialog was open: seal to the one in force now.
  LF_ASSIGN_OR_RETURN(offline::AuthorityKey key, authority_.forFile(""));
  // The file is signed with this install's seed and encrypted to the authority key's encryption
  // key, addressed to the back office id.
  offline::WriteArgs args;
  args.senderId = identity->Fingerprint();
  args.senderSigningSeed = identity->signingSeed();
  args.recipientId = std::string(offline::kBackOfficeId);
  args.recipientEncryptionPublic = key.Keys.Encryption;
  args.authorityKeyId = key.Id;
  // Counted here because section is moved into the payload on the next line.
  const int64_t records = static_cast<int64_t>(section.Records.size());
  offline::Payload payload{{std::move(section)}};
  LF_ASSIGN_OR_RETURN(WrittenFile written,
                      writeSyncFile(path, args, payload, offline::FreshSealInputs(till_.clock().now())));

  // The row's created and processed times are both this one reading, taken after the file was
  // written; the SyncResult shows it to the second.
  const TimePoint now = till_.clock().now();
  store::SyncFile row{written.header.file_id, "export", identity->Id(), records, written.checksum, path, now, now};
  // The file row and the exported_at marks are written in one transaction, and only once the file
  // itself exists.
  if (Status st = store->RecordExport(ids, row); !st.ok()) return Error::wrap("record export", st.error());
  logf("sync: exported {} records to {}", records, path);
  // An export carries no catalogue or cashiers, so those counts are zero and HasCashiers is false.
  return std::optional<SyncResult>(SyncResult{row.id, path, records, 0, 0, 0, false, formatRfc3339Seconds(now)});
}

Result<std::optional<SyncResult>> Exchange::importFile(const ChoosePath& choosePath) {
  // The authority check comes before the dialog, so without a key no file is chosen or read.
  LF_RETURN_IF_ERROR(require());
  LF_ASSIGN_OR_RETURN(std::optional<std::string> chosen, choosePath());
  if (!chosen) return std::optional<SyncResult>();

  // A file known to be too large is not read in at all.
  std::error_code ec;
  // A size that cannot be determined is not an error here; the read below then decides.
  const auto size = std::filesystem::file_size(*chosen, ec);
  if (!ec && size > offline::kMaxSyncFileBytes) return Error(std::string(offline::kSyncFileTooLarge));
  std::ifstream in(*chosen, std::ios::binary);
  if (!in) return Error::wrap("open sync file", Error(fmt::format("cannot open {}", *chosen)));
  // One byte past the limit, so the reader can tell a file that is too large from a damaged one.
  std::vector<uint8_t> bytes;
  constexpr size_t kChunk = 1 << 20;
  // Reads in 1 MiB chunks, each time asking only for what brings the total to the limit plus one.
  // Worked case: a file five bytes over the limit stops after limit + 1 bytes, and importData
  // reports it as too large. A file within the limit ends at eof with all of its contents.
  while (bytes.size() <= offline::kMaxSyncFileBytes) {
    const size_t want = std::min(kChunk, offline::kMaxSyncFileBytes + 1 - bytes.size());
    const size_t have = bytes.size();
    bytes.resize(have + want);
    in.read(reinterpret_cast<char*>(bytes.data() + have), static_cast<std::streamsize>(want));
    // gcount trims the buffer to the bytes actually read, so a short final read leaves no zero
    // padding.
    bytes.resize(have + static_cast<size_t>(in.gcount()));
    if (in.bad()) return Error::wrap("read sync file", Error(fmt::format("cannot read {}", *chosen)));
    if (in.eof() || want == 0) break;
  }
  LF_ASSIGN_OR_RETURN(SyncResult result, importData(bytes, *chosen));
  return std::optional<SyncResult>(std::move(result));
}

Result<SyncResult> Exchange::importData(std::span<const uint8_t> bytes, std::string_view path) {
  std::shared_ptr<store::Store> store = till_.store();
  std::shared_ptr<const identity::Identity> identity = till_.identity();
  // importData does not call require(); the authority is consulted only through forFile below.
  if (!store || !identity) return Error(std::string(context::kNoLocalStorage));

  // The reader's first check, before the prefix: an oversized file is too large, not "not a sync file".
  if (bytes.size() > offline::kMaxSyncFileBytes) return Error(std::string(offline::kSyncFileTooLarge));
  // The checksum covers the bytes exactly as given, before any decoding, and is stored with the
  // file's record.
  const std::string checksum = checksumText(offline::Sha256(bytes));
  LF_ASSIGN_OR_RETURN(offline::Prefix prefix, offline::decodePrefix(bytes));
  // A file addressed to the back office is an export, so it is refused here, before any key
  // lookup.
  if (prefix.header.recipient_id == offline::kBackOfficeId) return Error(std::string(kExportForLedgerfoil));
  // The key is the one the header names, and an id the authority cannot resolve stops the import
  // here.
  LF_ASSIGN_OR_RETURN(offline::AuthorityKey key, authority_.forFile(prefix.header.authority_key));

  // Only the back office's signing key is trusted, so a file signed with any other seed fails to
  // read.
  const std::map<std::string, offline::Key32, std::less<>> trusted{
      {std::string(offline::kBackOfficeId), key.Keys.Signing}};
  // Decrypts with this till's encryption key and checks the recipient against its fingerprint. Any
  // refusal is carried in the payload result and returned unchanged.
  offline::ReadOutcome read = offline::Read(bytes, identity->Fingerprint(), identity->encryptionKey(), trusted);
  if (!read.payload.ok()) return read.payload.error();
  const offline::Header& header = *read.header;
  const int64_t records = read.payload->RecordCount();

  // Turns the payload's sections into typed config rows; a failure stops the import before the
  // store is touched.
  LF_ASSIGN_OR_RETURN(offline::ConfigSections sections, offline::DecodeConfigSections(*read.payload));
  // The header's creation time becomes both the row's created_at and IssuedAt, which the store
  // compares with the cashier set it already holds.
  LF_ASSIGN_OR_RETURN(TimePoint issuedAt, parseRfc3339(header.created_at));

  SyncResult result;
  result.FileId = header.file_id;
  result.Path = std::string(path);
  result.Records = records;
  result.Products = static_cast<int64_t>(sections.Products.size());
  result.Categories = static_cast<int64_t>(sections.Categories.size());
  result.Cashiers = static_cast<int64_t>(sections.Cashiers.size());
  result.HasCashiers = sections.ReplaceCashiers;

  store::Import im;
  im.Products.reserve(sections.Products.size());
  for (auto& p : sections.Products) im.Products.push_back(productRow(std::move(p)));
  for (auto& c : sections.Categories) im.Categories.push_back(categoryRow(std::move(c)));
  for (auto& c : sections.Cashiers) im.Cashiers.push_back(cashierRow(std::move(c)));
  // The flag follows whether the file carried a cashier section, so an empty section still
  // replaces the set and removes every cashier.
  im.ReplaceCashiers = sections.ReplaceCashiers;
  im.IssuedAt = issuedAt;

  const TimePoint now = till_.clock().now();
  // The row's install_id is the sender's id, and its processed time is the local clock now.
  store::SyncFile row{header.file_id, "import", header.sender_id, records, checksum, std::string(path), issuedAt, now};
  LF_RETURN_IF_ERROR(store->ApplyImport(row, std::move(im)));
  result.ProcessedAt = formatRfc3339Seconds(now);
  logf("sync: imported {} ({} records)", path, records);
  // Only a file with a cashier section announces a settings change, even when that section empties
  // the cashier list.
  if (result.HasCashiers) till_.emit("settings:changed");
  return result;
}

}  // namespace ledgerfoil::sync
