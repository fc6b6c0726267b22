// The back office's side of till keys: the authority key, challenges, till registration, the
// check of till-signed requests, and the configuration files sealed for each till.
#include <fmt/format.h>

#include <algorithm>

#include "base/log.h"
#include "base/random.h"
#include "base/strings.h"
#include "base/uuid.h"
#include "orm/domain/offline/config.h"
#include "orm/domain/offline/pin.h"
#include "orm/domain/offline/sync_file.h"
#include "pos/gateway/records_registers.h"
#include "pos/gateway/requests.h"
#include "tools/demo-backoffice/backoffice.h"
#include "tools/demo-backoffice/catalog_store.h"
#include "tools/demo-backoffice/replies.h"

namespace ledgerfoil::demo {
namespace {

namespace offline = orm::offline;

// Every failed till-signature check uses this one message with status 401, so the reply does not
// tell which check failed.
constexpr std::string_view kSignatureRefused = "this till's request signature was not accepted";
constexpr std::string_view kTillRevoked =
    "this till was revoked; a register manager can give it a new key and register it again";
constexpr std::string_view kNoSuchTill = "no till with this fingerprint is registered in this workspace";
// The column order here must match the indexes readTill reads, 0 to 8.
constexpr std::string_view kTillColumns =
    "id, workspace_id, fingerprint, name, install_id, encryption_key, signing_key, status, registered_at";

// Maps one row selected with kTillColumns into a TillEntry. A NULL install id becomes empty. Both
// keys are stored as base64 and must decode strictly to 32 bytes each, or the row is an error
// rather than a till.
Result<TillEntry> readTill(const Statement& st) {
  TillEntry t;
  t.Id = st.text(0);
  t.WorkspaceId = st.text(1);
  t.Fingerprint = st.text(2);
  t.Name = st.text(3);
  t.InstallId = st.optionalText(4).value_or("");
  LF_ASSIGN_OR_RETURN(auto enc, offline::StrictBase64(st.text(5)));
  LF_ASSIGN_OR_RETURN(auto sig, offline::StrictBase64(st.text(6)));
  if (enc.size() != 32 || sig.size() != 32) return Error("a stored till key is not 32 bytes");
  std::copy(enc.begin(), enc.end(), t.Keys.Encryption.begin());
  std::copy(sig.begin(), sig.end(), t.Keys.Signing.begin());
  t.Status = st.text(7);
  t.RegisteredAt = st.text(8);
  return t;
}

// The public view of a till holds id, name, fingerprint and status; the keys, workspace and
// install id stay out.
Json tillView(const TillEntry& t) {
  gateway::Till g;
  g.Id = t.Id;
  g.Name = t.Name;
  g.Fingerprint = t.Fingerprint;
  g.Status = t.Status;
  return g.toJson();
}

// A catalogue row as the till's products table takes it.
offline::ConfigProduct configProduct(const CatalogProduct& p, const std::string& registerId, int64_t position,
                                     TimePoint now) {
  // Missing optional texts become empty strings. An empty condition, selling unit or kind becomes
  // NEW, EACH or GOODS.
  offline::ConfigProduct c;
  c.RegisterId = registerId;
  c.VariantId = p.VariantId.value_or("");
  c.ProductId = p.ProductId.value_or("");
  c.InventoryId = p.InventoryId;
  c.Sku = p.Sku.value_or("");
  c.Barcode = p.Barcode;
  c.Ean = p.Ean;
  c.Plu = p.Plu;
  c.Title = p.Title.value_or("");
  c.VariantTitle = p.VariantTitle.value_or("");
  c.Condition = p.Condition.empty() ? "NEW" : p.Condition;
  c.ConditionNote = p.ConditionNote;
  c.CategoryId = p.CategoryId;
  c.CategoryName = p.CategoryName;
  c.Image = p.Image;
  c.HasPrice = p.HasPrice;
  c.CurrencyCode = p.CurrencyCode.value_or("");
  c.Price = p.Price;
  c.CompareAtPrice = p.CompareAtPrice;
  c.PriceBookId = p.PriceBookId;
  c.TrackInventory = p.TrackInventory;
  c.Backorder = p.Backorder;
  c.AvailableQuantity = p.AvailableQuantity;
  c.SellingUnit = p.SellingUnit.empty() ? "EACH" : p.SellingUnit;
  c.QuantityStep = p.QuantityStep;
  // A missing unit price measure is written as a null JSON value.
  c.UnitPriceMeasure = p.UnitPriceMeasure ? p.UnitPriceMeasure->toJson() : Json();
  c.Kind = p.Kind.empty() ? "GOODS" : p.Kind;
  c.OpenPrice = p.OpenPrice;
  c.DurationMinutes = p.DurationMinutes;
  c.Packs = p.Packs;
  c.IsTaxable = p.IsTaxable;
  c.TaxId = p.TaxId;
  c.TaxName = p.TaxName.value_or("");
  c.TaxRate = p.TaxRate;
  c.TaxInclusive = p.TaxInclusive;
  c.CollectionIds = p.CollectionIds;
  // The position is the row's index within its register's catalogue page, counted from 0.
  c.Position = position;
  c.SyncedAt = now;
  c.UpdatedAt = p.UpdatedAt;
  return c;
}

}  // namespace

// ---- authority key and challenges ---------------------------------------------------------------

Reply BackOffice::authority(const Call&) {
  // Read under the mutex because rotateAuthority replaces authority_.
  std::lock_guard lock(mu_);
  return ok({{"key", authority_.record().toJson()}});
}

// Each call issues a fresh challenge valid for challengeSeconds: with the default 300, a challenge
// issued now expires five minutes later.
Reply BackOffice::tillChallenge(const Call&) {
  std::lock_guard lock(mu_);
  const TimePoint now = clock_.now();
  const TimePoint expires = now + std::chrono::seconds(settings_.challengeSeconds);
  const std::string challenge = randomUrlSafeBase64(32);
  // Expired challenges are swept on every issue, so after each call the table holds no challenge
  // that expired before now.
  if (Status st = db_.run("DELETE FROM challenges WHERE expires_at < ?", {formatDbTimestamp(now)}); !st.ok()) {
    return serverFault(st.error());
  }
  if (Status st = db_.run("INSERT INTO challenges (challenge, expires_at) VALUES (?, ?)",
                          {challenge, formatDbTimestamp(expires)});
      !st.ok()) {
    return serverFault(st.error());
  }
  return ok({{"challenge", challenge}, {"expires_at", formatRfc3339Nano(expires)}});
}

// The new key is written to the key file before it replaces authority_. If that write fails, the
// old key stays in use and the stored configurations stay untouched.
Reply BackOffice::rotateAuthority() {
  std::lock_guard lock(mu_);
  const AuthorityKeyPair next = newAuthorityKey();
  if (Status st = writeAuthorityKey(authorityFile_, next); !st.ok()) return serverFault(st.error());
  // Only the key ids are logged.
  logf("demo: authority key changed from {} to {}", authority_.id(), next.id());
  authority_ = next;
  // Issued configurations are signed by the old key: every till gets a new one.
  if (Status st = db_.run("DELETE FROM till_configs"); !st.ok()) return serverFault(st.error());
  return ok({{"key", authority_.record().toJson()}}, "authority key rotated");
}

// ---- tills -------------------------------------------------------------------------------------------

Result<std::optional<TillEntry>> BackOffice::tillIn(std::string_view workspaceId, std::string_view fingerprint) {
  // Looks up a till by workspace and fingerprint, so the same fingerprint in another workspace is
  // a different row. No row gives an empty optional rather than an error.
  LF_ASSIGN_OR_RETURN(Statement st, db_.prepare(fmt::format(
                                        "SELECT {} FROM tills WHERE workspace_id = ? AND fingerprint = ?", kTillColumns)));
  st.bindAll({std::string(workspaceId), std::string(fingerprint)});
  LF_ASSIGN_OR_RETURN(bool row, st.step());
  if (!row) return std::optional<TillEntry>();
  LF_ASSIGN_OR_RETURN(TillEntry t, readTill(st));
  return std::optional<TillEntry>(std::move(t));
}

Reply BackOffice::registerTill(const Call& c) {
  // Till-signed calls and accounts that are not managers are refused before the body is read.
  if (c.till || !c.account->Manager) return fail(403, "only a register manager can register a till");
  // A missing body is parsed as an empty object, so fromJson judges the fields rather than the
  // body's type.
  auto in = gateway::TillRegistration::fromJson(c.body.is_null() ? Json::object() : c.body);
  if (!in.ok()) return failure(in.error(), 400);
  const std::string name(trimSpace(in->Name));
  if (name.empty()) return fail(422, "a till needs a name");
  // The till code carries the till's keys, and the fingerprint is derived from them, so the same
  // code always gives the same fingerprint.
  auto keys = offline::DecodeTillCode(trimSpace(in->TillCode));
  if (!keys.ok()) return failure(keys.error());
  const std::string fingerprint = offline::Fingerprint(*keys);
  // Decoding and checks happen before the lock. The lookup and the insert both run under it, so
  // two registrations of one code cannot both insert.
  std::lock_guard lock(mu_);
  auto known = tillIn(c.workspace->Id, fingerprint);
  if (!known.ok()) return serverFault(known.error());
  // Registering a known code again answers the existing till without a second row, unless that
  // till was revoked.
  if (*known) {
    if ((*known)->revoked()) return fail(403, std::string(kTillRevoked));
    return ok(tillView(**known), "this till is already registered");
  }
  TillEntry t;
  t.Id = Uuid::random().toString();
  t.WorkspaceId = c.workspace->Id;
  t.Fingerprint = fingerprint;
  t.Name = name;
  // An empty install id is stored as NULL, and readTill turns NULL back into empty.
  t.InstallId = std::string(trimSpace(in->InstallId.value_or("")));
  t.Status = "active";
  t.Keys = *keys;
  t.RegisteredAt = formatRfc3339Seconds(clock_.now());
  if (Status st = db_.run(
          "INSERT INTO tills (id, workspace_id, fingerprint, name, install_id, encryption_key, signing_key, status, "
          "registered_by, registered_at) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?)",
          {t.Id, t.WorkspaceId, t.Fingerprint, t.Name, t.InstallId.empty() ? SqlValue(nullptr) : SqlValue(t.InstallId),
           base64Encode(std::span<const uint8_t>(t.Keys.Encryption)),
           base64Encode(std::span<const uint8_t>(t.Keys.Signing)), t.Status, c.account->Id, t.RegisteredAt});
      !st.ok()) {
    return serverFault(st.error());
  }
  logf("demo: till {} registered in {}", t.Fingerprint, c.workspace->Identity);
  return ok(tillView(t), "till registered");
}

std::optional<Reply> BackOffice::authenticateTill(const TillProof& proof, Call& call) {
  std::lock_guard lock(mu_);
  const Workspace* ws = world_.workspace(proof.entity, proof.project);
  // An unknown workspace, or any empty part of the proof, is refused before the database is
  // touched.
  if (!ws || proof.fingerprint.empty() || proof.challenge.empty() || proof.signature.empty()) {
    return fail(401, std::string(kSignatureRefused));
  }
  auto till = tillIn(ws->Id, proof.fingerprint);
  if (!till.ok()) return serverFault(till.error());
  if (!*till) return fail(401, std::string(kSignatureRefused));
  auto expires = db_.scalar("SELECT expires_at FROM challenges WHERE challenge = ?", {proof.challenge});
  if (!expires.ok()) return serverFault(expires.error());
  // A challenge that was never issued, was already swept, or has an unreadable timestamp becomes
  // an error and is refused just like an expired one.
  auto at = *expires ? parseDbTimestamp(**expires) : Result<TimePoint>(Error("none"));
  if (!at.ok() || clock_.now() > *at) return fail(401, std::string(kSignatureRefused));
  // The signature covers method, target, challenge and body, and is checked against the stored
  // signing key.
  if (!offline::VerifyTillRequest((*till)->Keys.Signing, proof.method, proof.target, proof.challenge, proof.body,
                                  proof.signature)) {
    return fail(401, std::string(kSignatureRefused));
  }
  // Only a proven till learns that it was revoked.
  if ((*till)->revoked()) return fail(403, std::string(kTillRevoked));
  Account standIn;
  standIn.Id = (*till)->Id;
  standIn.FirstName = (*till)->Name;
  standIn.Workspaces = {ws->Id};
  call.account = std::move(standIn);
  call.workspace = *ws;
  call.till = std::move(**till);
  return std::nullopt;
}

// Matches by fingerprint across every workspace. When no row matches, the answer is 404.
Reply BackOffice::revokeTill(std::string_view fingerprint) {
  std::lock_guard lock(mu_);
  if (Status st = db_.run("UPDATE tills SET status = 'revoked', revoked_at = ? WHERE fingerprint = ?",
                          {formatDbTimestamp(clock_.now()), std::string(fingerprint)});
      !st.ok()) {
    return serverFault(st.error());
  }
  if (db_.changes() == 0) return fail(404, std::string(kNoSuchTill));
  return ok(nullptr, "till revoked");
}

// Lists the tills of all workspaces, oldest registration first with id breaking ties; each view is
// extended with workspace and install id.
Reply BackOffice::registeredTills() {
  std::lock_guard lock(mu_);
  auto st = db_.prepare(fmt::format("SELECT {} FROM tills ORDER BY registered_at, id", kTillColumns));
  if (!st.ok()) return serverFault(st.error());
  Json list = Json::array();
  for (;;) {
    auto row = st->step();
    if (!row.ok()) return serverFault(row.error());
    if (!*row) break;
    auto t = readTill(*st);
    if (!t.ok()) return serverFault(t.error());
    Json v = tillView(*t);
    v["workspace_id"] = t->WorkspaceId;
    v["install_id"] = t->InstallId;
    list.push_back(std::move(v));
  }
  return ok(list);
}

// ---- offline cashiers and configurations --------------------------------------------------------------

Status BackOffice::refreshCashierHashes() {
  // Brings the stored PIN hashes in line with the settings. A stored hash is kept only if it
  // parses, uses the current parameters and still matches the PIN; otherwise the PIN is hashed
  // again and upserted. The cashiers version rises by one when any hash changed, or starts at 1
  // when absent: version 3 with a changed manager PIN becomes 4.
  LF_ASSIGN_OR_RETURN(offline::PinHashParams params, parsePinHashParams(settings_.pinHash));
  // c.Pin names which setting holds the PIN; any value other than manager, supervisor or expired
  // falls to the cashier PIN.
  auto pinOf = [&](const std::string& which) -> const std::string& {
    if (which == "manager") return settings_.managerPin;
    if (which == "supervisor") return settings_.supervisorPin;
    if (which == "expired") return settings_.expiredPin;
    return settings_.cashierPin;
  };
  // The upserts and the version bump run inside one transaction that commits at the end.
  Transaction tx(db_);
  LF_RETURN_IF_ERROR(tx.begin());
  bool changed = false;
  for (const OfflineCashier& c : world_.OfflineCashiers) {
    LF_ASSIGN_OR_RETURN(auto stored, db_.scalar("SELECT pin_hash FROM offline_cashiers WHERE id = ?", {c.Id}));
    if (stored) {
      auto parsed = offline::ParsePinHash(*stored);
      auto same = offline::CheckPin(*stored, pinOf(c.Pin));
      if (parsed.ok() && parsed->Params == params && same.ok() && *same) continue;
    }
    LF_ASSIGN_OR_RETURN(std::string hash, offline::HashPin(pinOf(c.Pin), params));
    LF_RETURN_IF_ERROR(db_.run("INSERT INTO offline_cashiers (id, pin_hash) VALUES (?, ?) "
                               "ON CONFLICT (id) DO UPDATE SET pin_hash = excluded.pin_hash",
                               {c.Id, hash}));
    changed = true;
  }
  LF_ASSIGN_OR_RETURN(auto version, db_.scalar("SELECT value FROM meta WHERE key = 'cashiers_version'"));
  if (changed || !version) {
    const int64_t next = version ? std::stoll(*version) + 1 : 1;
    LF_RETURN_IF_ERROR(db_.run("INSERT INTO meta (key, value) VALUES ('cashiers_version', ?) "
                               "ON CONFLICT (key) DO UPDATE SET value = excluded.value",
                               {std::to_string(next)}));
  }
  return tx.commit();
}

// Gives 0 when the version row is absent; tillConfig keys stored files on this number.
Result<int64_t> BackOffice::cashiersVersion() {
  LF_ASSIGN_OR_RETURN(auto version, db_.scalar("SELECT value FROM meta WHERE key = 'cashiers_version'"));
  return version ? std::stoll(*version) : 0;
}

Result<std::string> BackOffice::configFile(const TillEntry& till, const Workspace& ws) {
  // Builds the sealed configuration for one till: the workspace's offline cashiers with their
  // stored hashes and, when configCatalog is on, products and categories for each register of the
  // workspace. A cashier without a stored hash fails the whole file.
  const TimePoint now = clock_.now();
  offline::Payload payload;
  offline::Section cashiers{std::string(offline::kCashiersSection), {}};
  for (const OfflineCashier& c : world_.OfflineCashiers) {
    if (std::find(c.Workspaces.begin(), c.Workspaces.end(), ws.Id) == c.Workspaces.end()) continue;
    LF_ASSIGN_OR_RETURN(auto hash, db_.scalar("SELECT pin_hash FROM offline_cashiers WHERE id = ?", {c.Id}));
    if (!hash) return Error(fmt::format("offline cashier {} has no PIN hash", c.Id));
    offline::ConfigCashier r{c.Id, c.FirstName, c.LastName, c.Email, c.Role, *hash, c.ExpiresAt};
    cashiers.Records.push_back(RawJson(dumpJson(r.toJson())));
  }
  payload.Sections.push_back(std::move(cashiers));
  if (settings_.configCatalog) {
    offline::Section products{std::string(offline::kProductsSection), {}};
    offline::Section categories{std::string(offline::kCategoriesSection), {}};
    LF_ASSIGN_OR_RETURN(auto cats, demo::categories(db_));
    for (const RegisterEntry& r : world_.Registers) {
      if (r.WorkspaceId != ws.Id) continue;
      const std::string& registerId = r.Register.Id;
      LF_ASSIGN_OR_RETURN(CatalogPageRows page, catalogPage(db_, registerId, 1000000, std::nullopt, std::nullopt));
      // Positions restart at 0 for each register, and the same category list is written again
      // under each register's id.
      int64_t position = 0;
      for (const std::string& text : page.Products) {
        LF_ASSIGN_OR_RETURN(Json j, parseJson(text));
        LF_ASSIGN_OR_RETURN(CatalogProduct p, CatalogProduct::fromJson(j));
        products.Records.push_back(RawJson(dumpJson(configProduct(p, registerId, position++, now).toJson())));
      }
      int64_t at = 0;
      for (const CatalogCategory& k : cats) {
        offline::ConfigCategory cc{registerId, k.Id, k.Name, k.Image, k.ProductCount, at++, now, now};
        categories.Records.push_back(RawJson(dumpJson(cc.toJson())));
      }
    }
    payload.Sections.push_back(std::move(products));
    payload.Sections.push_back(std::move(categories));
  }
  // The file is addressed to the till's fingerprint and encryption key and signed with the current
  // authority seed, naming that key's id.
  offline::WriteArgs args;
  args.senderId = std::string(offline::kBackOfficeId);
  args.senderSigningSeed = authority_.SigningSeed;
  args.recipientId = till.Fingerprint;
  args.recipientEncryptionPublic = till.Keys.Encryption;
  args.authorityKeyId = authority_.id();
  LF_ASSIGN_OR_RETURN(auto bytes, offline::WriteToMemory(args, payload, offline::FreshSealInputs(now)));
  return std::string(bytes.begin(), bytes.end());
}

Reply BackOffice::tillConfig(const Call& c) {
  const std::string fingerprint = c.param("fingerprint");
  // A till may fetch only its own configuration. Other callers are limited by the lookup below to
  // tills of the call's workspace.
  if (c.till && c.till->Fingerprint != fingerprint) return fail(403, "a till can only fetch its own configuration");
  std::lock_guard lock(mu_);
  auto till = tillIn(c.workspace->Id, fingerprint);
  if (!till.ok()) return serverFault(till.error());
  if (!*till) return fail(404, std::string(kNoSuchTill));
  if ((*till)->revoked()) return fail(403, std::string(kTillRevoked));
  auto version = cashiersVersion();
  if (!version.ok()) return serverFault(version.error());
  // A stored file is reused only while its cashiers version equals the current one. Once a PIN or
  // the hash parameters change, the version moves on and this lookup misses.
  auto stored = db_.prepare("SELECT file FROM till_configs WHERE till_id = ? AND cashiers_version = ?");
  if (!stored.ok()) return serverFault(stored.error());
  stored->bindAll({(*till)->Id, *version});
  auto row = stored->step();
  if (!row.ok()) return serverFault(row.error());
  Reply out;
  if (*row) {
    auto bytes = base64Decode(stored->text(0));
    if (!bytes.ok()) return serverFault(bytes.error());
    // On a hit the exact stored bytes are sent, so repeated fetches get the same file.
    out.rawBody = std::string(bytes->begin(), bytes->end());
    return out;
  }
  // The file stays the same until the cashier set changes or it is issued again on purpose.
  auto file = configFile(**till, *c.workspace);
  if (!file.ok()) return serverFault(file.error());
  // The new file's header gives the file id and creation time stored beside it.
  auto header = offline::decodePrefix(std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(file->data()), file->size()));
  if (!header.ok()) return serverFault(header.error());
  // There is one row per till, and the upsert replaces any older file, so rotateAuthority and
  // reissueConfig only need to delete rows to force a new file.
  if (Status st = db_.run("INSERT INTO till_configs (till_id, cashiers_version, file_id, issued_at, file) "
                          "VALUES (?, ?, ?, ?, ?) ON CONFLICT (till_id) DO UPDATE SET cashiers_version = "
                          "excluded.cashiers_version, file_id = excluded.file_id, issued_at = excluded.issued_at, "
                          "file = excluded.file",
                          {(*till)->Id, *version, header->header.file_id, header->header.created_at,
                           base64Encode(std::string_view(*file))});
      !st.ok()) {
    return serverFault(st.error());
  }
  out.rawBody = std::move(*file);
  return out;
}

// Deletes the stored file first and then checks that the fingerprint exists. An unknown
// fingerprint deletes nothing and answers 404.
Reply BackOffice::reissueConfig(std::string_view fingerprint) {
  std::lock_guard lock(mu_);
  if (Status st = db_.run("DELETE FROM till_configs WHERE till_id IN (SELECT id FROM tills WHERE fingerprint = ?)",
                          {std::string(fingerprint)});
      !st.ok()) {
    return serverFault(st.error());
  }
  auto known = db_.scalar("SELECT id FROM tills WHERE fingerprint = ?", {std::string(fingerprint)});
  if (!known.ok()) return serverFault(known.error());
  if (!*known) return fail(404, std::string(kNoSuchTill));
  return ok(nullptr, "the next configuration request gets a new file");
}

Reply BackOffice::setVerdict(std::string_view mode) {
  // Checked before the lock is taken; these are the same two values the verdict setting allows.
  if (mode != "accept" && mode != "quote") return fail(400, "send {\"mode\": \"accept\"} or {\"mode\": \"quote\"}");
  std::lock_guard lock(mu_);
  verdict_ = std::string(mode);
  return ok(nullptr, "done");
}

}  // namespace ledgerfoil::demo
