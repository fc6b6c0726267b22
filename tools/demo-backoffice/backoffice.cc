/*
 * Serves the demo back office behind the till's gateway: sign-in with the password and codes from
 * Settings, sessions kept as SHA-256 hashes, registers and shifts, a catalogue with code matching,
 * carts and quotes. Rows live in one SQLite database, while accounts, registers, customers and
 * promotions come from an in-memory World parsed from the seed stored in that database. Each
 * handler takes a Call, holds mu_ across its database and World work, and answers with a Reply
 * from ok, fail, failure or serverFault. Cart edits share editCart, which loads, edits, reprices
 * and saves; checkout turns a cart into a PENDING quote, and confirmQuote settles it to PAID and
 * reduces stock.
 */
#include "tools/demo-backoffice/backoffice.h"

#include <fmt/format.h>
#include <openssl/crypto.h>
#include <openssl/sha.h>

#include <algorithm>
#include <charconv>
#include <filesystem>

#include "base/ascii.h"
#include "base/random.h"
#include "base/strings.h"
#include "base/uuid.h"
#include "orm/domain/inventory/pos_scale_rule.h"
#include "orm/domain/inventory/scale.h"
#include "orm/domain/inventory/scan_code.h"
#include "orm/domain/measure/measure.h"
#include "orm/domain/promotions/eligibility.h"
#include "pos/gateway/records_shifts.h"
#include "pos/gateway/requests.h"
#include "tools/demo-backoffice/catalog_store.h"
#include "tools/demo-backoffice/replies.h"
#include "tools/demo-backoffice/seed.h"

namespace ledgerfoil::demo {
namespace {

namespace measure = orm::measure;
namespace models = orm::models;
using orm::offline::CatalogPack;
using orm::offline::CatalogProduct;

constexpr std::chrono::minutes kInterimLifetime{10};
constexpr std::string_view kNoMatch = "No product matches that code.";
constexpr std::string_view kNoCart = "this cart is no longer available";
constexpr std::string_view kNoLine = "that line is no longer in the cart";
constexpr size_t kReasonLimit = 255;


// A JSON null body decodes as an empty object, so requests whose fields are all optional still
// parse and a missing required field fails inside fromJson with a 400 from the caller.
template <class T>
Result<T> bodyAs(const Call& c) {
  return T::fromJson(c.body.is_null() ? Json::object() : c.body);
}

// A double that fromDouble rejects becomes zero instead of an error; money4 then rounds to four
// places, so 1.23456 becomes 1.2346.
Decimal exact(double x) { return Decimal::fromDouble(x).value_or(Decimal()); }
Decimal money4(double x) { return exact(x).round(4); }
// A missing key, a non-string value or unparseable text all read as zero, so stored amounts kept
// as text sum without errors and a malformed one counts as nothing.
Decimal decimalText(const Json& j, const char* key) {
  auto it = j.find(key);
  if (it == j.end() || !it->is_string()) return Decimal();
  return Decimal::parse(it->get<std::string>()).value_or(Decimal());
}
Json optionalJson(const std::optional<std::string>& s) { return s ? Json(*s) : Json(); }

// Falls back to the e-mail when both names are blank; trimming removes the joining space, so a
// lone " " never counts as a name.
std::string displayName(const Account& a) {
  std::string name(trimSpace(a.FirstName + " " + a.LastName));
  return name.empty() ? a.Email : name;
}

// A trimmed free-text reason: required and at most 255 bytes.
Result<std::string> reasonText(const std::optional<std::string>& text, std::string_view what) {
  // A reason that is only whitespace trims to empty and is refused; the limit counts bytes, so a
  // multi-byte character uses up more than one.
  std::string r(trimSpace(text.value_or("")));
  if (r.empty()) return Error(fmt::format("{} needs a reason", what));
  if (r.size() > kReasonLimit) return Error(fmt::format("the reason for {} is longer than 255 bytes", what));
  return r;
}

// Any failure from measure::FromFloat is reported with the same message.
Result<Quantity> quantityOf(double x) {
  auto q = measure::FromFloat(x);
  if (!q.ok()) return Error("quantity is not a number");
  return q;
}

// A product with no selling unit is sold by measure::kEach, and every quantity check below uses
// this unit.
std::string unitOf(const CatalogProduct& p) { return p.SellingUnit.empty() ? std::string(measure::kEach) : p.SellingUnit; }

// The variant title is added only when it says something new: "Tee" and "Large" give "Tee ·
// Large", while a variant also titled "Tee" gives just "Tee".
std::string productName(const CatalogProduct& p) {
  const std::string title = p.Title.value_or("");
  const std::string variant = p.VariantTitle.value_or("");
  if (!variant.empty() && variant != title) return fmt::format("{} · {}", title, variant);
  return title;
}

// Unknown and empty conditions both label as "New", matching the NEW default in toProduct.
std::string_view conditionLabel(std::string_view condition) {
  if (condition == "USED") return "Used";
  if (condition == "OPEN_BOX") return "Open box";
  if (condition == "LOWER_GRADE") return "Lower grade";
  if (condition == "REFURBISHED") return "Refurbished";
  return "New";
}

// Absent text becomes empty strings, any kind but SERVICE becomes GOODS, and an absent or
// non-positive quantity step becomes 1; only packs that sellablePack accepts are listed, each
// priced by packPrice.
gateway::Product toProduct(const CatalogProduct& p) {
  gateway::Product g;
  g.VariantId = p.VariantId.value_or("");
  g.ProductId = p.ProductId.value_or("");
  g.Sku = p.Sku.value_or("");
  g.Barcode = p.Barcode;
  g.Ean = p.Ean;
  g.Title = p.Title.value_or("");
  g.VariantTitle = p.VariantTitle.value_or("");
  g.CategoryId = p.CategoryId;
  g.CategoryName = p.CategoryName;
  g.Image = p.Image;
  g.HasPrice = p.HasPrice;
  g.CurrencyCode = p.CurrencyCode.value_or("");
  g.Price = p.Price.toDouble();
  g.CompareAtPrice = p.CompareAtPrice.toDouble();
  g.TrackInventory = p.TrackInventory;
  g.Backorder = p.Backorder;
  if (p.AvailableQuantity) g.AvailableQuantity = p.AvailableQuantity->Float();
  g.SellingUnit = unitOf(p);
  g.QuantityStep = p.QuantityStep && p.QuantityStep->sign() > 0 ? p.QuantityStep->Float() : 1.0;
  g.Plu = p.Plu;
  g.Kind = p.Kind == "SERVICE" ? "SERVICE" : "GOODS";
  g.OpenPrice = p.OpenPrice;
  g.DurationMinutes = p.DurationMinutes;
  g.Condition = p.Condition.empty() ? "NEW" : p.Condition;
  g.ConditionLabel = std::string(conditionLabel(g.Condition));
  g.ConditionNote = p.ConditionNote;
  for (const CatalogPack& k : p.Packs) {
    if (!sellablePack(p, k.Id)) continue;
    g.Packs.push_back({k.Id, k.Name, k.Quantity.Float(), packPrice(p, k).toDouble(), k.Barcode});
  }
  return g;
}

// What a code finds: the product, the other variants sharing it, and what a scale label or pack
// barcode says.
struct CodeMatch {
  CatalogProduct Product;
  // Filled only when more than one product shares the code, and then it holds all of them, Product
  // included.
  std::vector<CatalogProduct> Conditions;
  std::optional<Quantity> Scanned;  // a scale label's quantity in the selling unit
  std::optional<CatalogPack> Pack;
};

// Tries, in order, a product's own code, a PLU, a scale label read with the active rules, and a
// pack barcode, returning the first hit; an empty optional means nothing matched, while an error
// means a lookup or a scale quantity failed.
Result<std::optional<CodeMatch>> matchCode(Database& db, std::string_view code,
                                           const std::vector<orm::inventory::PosScaleRule>& rules) {
  LF_ASSIGN_OR_RETURN(auto rows, productsByCode(db, code));
  if (!rows.empty()) {
    CodeMatch m;
    m.Product = rows.front();
    if (rows.size() > 1) m.Conditions = std::move(rows);
    return std::optional<CodeMatch>(std::move(m));
  }
  // CanonicalPlu gives an empty string for a code that cannot be a PLU, which skips the lookup.
  if (const std::string plu = orm::inventory::CanonicalPlu(code); !plu.empty()) {
    LF_ASSIGN_OR_RETURN(auto p, productByPlu(db, plu));
    if (p) return std::optional<CodeMatch>(CodeMatch{std::move(*p), {}, {}, {}});
  }
  std::vector<orm::inventory::ScaleRule> active;
  // Inactive or deleted rules are left out so their patterns never read a code as a scale label.
  for (const auto& r : rules)
    if (r.IsActive && !r.DeletedAt) active.push_back(r.toScaleRule());
  if (auto label = orm::inventory::ParseScaleBarcode(code, active)) {
    LF_ASSIGN_OR_RETURN(auto p, productByPlu(db, label->Plu));
    if (p) {
      // The label becomes a quantity in the product's own selling unit, with its price also passed
      // in; a failure is wrapped with the product's SKU.
      auto q = orm::inventory::ScaleQuantity(unitOf(*p), p->Price, *label);
      if (!q.ok()) return Error::wrap(p->Sku.value_or(""), q.error());
      return std::optional<CodeMatch>(CodeMatch{std::move(*p), {}, *q, {}});
    }
  }
  LF_ASSIGN_OR_RETURN(auto pack, productByPackBarcode(db, code));
  if (pack) return std::optional<CodeMatch>(CodeMatch{std::move(pack->Product), {}, {}, pack->Pack});
  return std::optional<CodeMatch>();
}

// Refuses a cart holding more of a tracked product than the shop has.
std::optional<Reply> checkStock(const DemoCart& cart, const CatalogProduct& p) {
  // Untracked products, products that allow backorder and products with no stock figure are never
  // refused.
  if (!p.TrackInventory || p.Backorder || !p.AvailableQuantity) return std::nullopt;
  Quantity inCart;
  for (const DemoLine& l : cart.Lines) {
    if (l.VariantId != p.VariantId) continue;
    // Pack lines count in base units: 2 packs of 6 add 12 to inCart, rounded to the quantity's
    // places.
    Quantity factor = Quantity::fromInt(1);
    if (auto pack = sellablePack(p, l.PackId)) factor = pack->Quantity;
    inCart += (l.Quantity * factor).round(orm::quantity::kPlaces);
  }
  const Quantity& left = *p.AvailableQuantity;
  // Holding exactly the stock on hand passes; with 3 left and 4 in the cart the answer is "only 3
  // ... left", and with nothing or less left it is "out of stock".
  if (inCart <= left) return std::nullopt;
  if (left.sign() > 0) {
    return fail(422, fmt::format("only {} of {} left in stock", measure::Label(left, unitOf(p)), productName(p)));
  }
  return fail(422, fmt::format("{} is out of stock", productName(p)));
}

// Only kRateFlat and kRatePercentage pass; the value must be above zero, and a percentage at most
// 100, so 100 passes and 100.5 fails.
Status validManualDiscount(const std::optional<std::string>& type, const std::optional<double>& value) {
  if (!type || (*type != orm::enums::kRateFlat && *type != orm::enums::kRatePercentage)) {
    return Error("discount_type must be FLAT_RATE or PERCENTAGE_RATE");
  }
  if (!value || *value <= 0) return Error("a discount needs a value above zero");
  if (*type == orm::enums::kRatePercentage && *value > 100) return Error("a percentage discount can't be over 100");
  return okStatus();
}

}  // namespace

// An absent parameter reads as an empty string, the same as one sent empty.
std::string Call::param(const std::string& name) const {
  auto it = params.find(name);
  return it == params.end() ? std::string() : it->second;
}

// The token's SHA-256 as 64 lowercase hex digits; sessions keep only this hash, never the token
// itself.
std::string tokenHash(std::string_view token) {
  unsigned char digest[SHA256_DIGEST_LENGTH];
  SHA256(reinterpret_cast<const unsigned char*>(token.data()), token.size(), digest);
  std::string out;
  for (unsigned char b : digest) out += fmt::format("{:02x}", b);
  return out;
}

BackOffice::BackOffice(Settings settings, Clock& clock, Database db, AuthorityKeyPair authority,
                       std::filesystem::path authorityFile)
    : settings_(std::move(settings)),
      clock_(clock),
      db_(std::move(db)),
      authority_(authority),
      authorityFile_(std::move(authorityFile)),
      verdict_(settings_.verdict) {}

// Creates the data folder, opens the database and its schema, seeds it when it has no world row or
// a reset is asked for, loads the authority key, and only then builds the instance and loads the
// World and cashier hashes; the first failing step's error is returned and no instance is handed
// out.
Result<std::unique_ptr<BackOffice>> BackOffice::open(const Settings& settings, Clock& clock) {
  std::error_code ec;
  std::filesystem::create_directories(settings.data, ec);
  if (ec) return Error(fmt::format("create data folder {}: {}", quote(settings.data.string()), ec.message()));
  LF_ASSIGN_OR_RETURN(Database db, Database::open(settings.data / "backoffice.db"));
  LF_RETURN_IF_ERROR(createSchema(db));
  LF_ASSIGN_OR_RETURN(auto world, db.scalar("SELECT value FROM meta WHERE key = 'world'"));
  if (!world || settings.reset) LF_RETURN_IF_ERROR(seedDatabase(db, settings.products, clock.now()));
  // Without a key file of its own the demo keeps one in its data folder, made on the first start.
  const bool named = !settings.authorityKeyFile.empty();
  const std::filesystem::path keyFile = named ? settings.authorityKeyFile : settings.data / "authority-key.json";
  // A key file named in the settings must already exist; only the default file in the data folder
  // is created when missing.
  LF_ASSIGN_OR_RETURN(AuthorityKeyPair authority, loadAuthorityKey(keyFile, !named));
  std::unique_ptr<BackOffice> out(new BackOffice(settings, clock, std::move(db), authority, keyFile));
  LF_RETURN_IF_ERROR(out->loadWorld());
  LF_RETURN_IF_ERROR(out->refreshCashierHashes());
  return out;
}

// The World is the seed's JSON stored in meta under "world"; handlers read accounts, registers and
// customers from this copy, so it must be reloaded whenever the seed is rewritten.
Status BackOffice::loadWorld() {
  LF_ASSIGN_OR_RETURN(auto text, db_.scalar("SELECT value FROM meta WHERE key = 'world'"));
  if (!text) return Error("the database holds no seed");
  LF_ASSIGN_OR_RETURN(Json j, parseJson(*text));
  LF_ASSIGN_OR_RETURN(world_, World::fromJson(j));
  return okStatus();
}

std::string BackOffice::managerEmail() const { return std::string(kManagerEmail); }

// Reseeding and reloading happen under one lock, so no handler sees the database from one seed and
// the World from another.
Status BackOffice::reset() {
  std::lock_guard lock(mu_);
  LF_RETURN_IF_ERROR(seedDatabase(db_, settings_.products, clock_.now()));
  LF_RETURN_IF_ERROR(loadWorld());
  return refreshCashierHashes();
}

// Removes every session, access and interim alike; the result of the delete is discarded.
void BackOffice::expireSessions() {
  std::lock_guard lock(mu_);
  (void)db_.exec("DELETE FROM sessions");
}

// ---- sessions --------------------------------------------------------------------------------------

Result<std::string> BackOffice::newSession(const Account& account, std::string_view kind,
                                           std::chrono::minutes lifetime) {
  // The caller gets 32 random bytes as URL-safe base64; the row is found later by the first 8 hex
  // digits of the hash, and the full hash is compared afterwards.
  const std::string token = randomUrlSafeBase64(32);
  const std::string hash = tokenHash(token);
  LF_RETURN_IF_ERROR(db_.run("INSERT INTO sessions (prefix, hash, account_id, kind, expires_at) VALUES (?, ?, ?, ?, ?)",
                             {hash.substr(0, 8), hash, account.Id, std::string(kind),
                              formatDbTimestamp(clock_.now() + lifetime)}));
  return token;
}

// Scans the rows sharing the hash's 8-digit prefix; a row counts only when its full hash matches,
// its kind is the one asked for and its expiry is after now. When several rows qualify the last
// one wins, and an empty token, a failed prepare or a step error ends with what was found so far.
const Account* BackOffice::sessionAccount(std::string_view token, std::string_view kind) {
  if (token.empty()) return nullptr;
  const std::string hash = tokenHash(token);
  auto st = db_.prepare("SELECT hash, account_id, kind, expires_at FROM sessions WHERE prefix = ?");
  if (!st.ok()) return nullptr;
  st->bind(1, hash.substr(0, 8));
  const Account* found = nullptr;
  while (st->step().value_or(false)) {
    const std::string stored = st->text(0);
    // Only the hashes are compared, and in constant time.
    if (stored.size() != hash.size() || CRYPTO_memcmp(stored.data(), hash.data(), hash.size()) != 0) continue;
    auto expires = parseDbTimestamp(st->text(3));
    if (st->text(2) != kind || !expires.ok() || *expires <= clock_.now()) continue;
    found = world_.account(st->text(1));
  }
  return found;
}

// Returns a copy so the caller holds no pointer into world_ once the lock is released, since reset
// replaces world_.
std::optional<Account> BackOffice::authenticate(std::string_view token) {
  std::lock_guard lock(mu_);
  const Account* a = sessionAccount(token, "access");
  if (!a) return std::nullopt;
  return *a;
}

// *known separates a workspace that does not exist from one the account may not use, which both
// return nullopt; `known` must not be null.
std::optional<Workspace> BackOffice::scope(const Account& account, std::string_view entity, std::string_view project,
                                           bool* known) {
  std::lock_guard lock(mu_);
  const Workspace* ws = world_.workspace(entity, project);
  *known = ws != nullptr;
  if (!ws) return std::nullopt;
  if (std::find(account.Workspaces.begin(), account.Workspaces.end(), ws->Id) == account.Workspaces.end()) {
    return std::nullopt;
  }
  return *ws;
}

// ---- sign-in -----------------------------------------------------------------------------------------

Reply BackOffice::login(const Call& c) {
  // The body is decoded before the lock is taken; a malformed one answers 400.
  auto req = bodyAs<gateway::LoginRequest>(c);
  if (!req.ok()) return failure(req.error(), 400);
  std::lock_guard lock(mu_);
  const Account* a = world_.accountByEmail(trimSpace(req->Email));
  // The same answer for an unknown address and a wrong password.
  if (!a || req->Password.size() != settings_.password.size() ||
      CRYPTO_memcmp(req->Password.data(), settings_.password.data(), settings_.password.size()) != 0) {
    return fail(401, "the e-mail address or password is incorrect");
  }
  // Every answer carries the full set of sign-in fields with defaults, and the branches below
  // change only what differs.
  Json result = {{"verified", a->Verified},     {"otp_required", false}, {"totp_required", false},
                 {"skip_mfa", false},           {"access", ""},          {"token", ""},
                 {"qr_code", ""},               {"backup_codes", Json::array()}, {"skip_until", nullptr}};
  // An unverified account still gets a 200, with verified false and no token of any kind.
  if (!a->Verified) return ok(result, "verify your e-mail address before signing in");
  // A second step issues a 10-minute interim session whose kind is the step's name, returned as
  // token; signInStep accepts only a session of that kind.
  if (a->SecondStep == "otp" || a->SecondStep == "totp") {
    auto interim = newSession(*a, a->SecondStep, kInterimLifetime);
    if (!interim.ok()) return serverFault(interim.error());
    result[a->SecondStep == "otp" ? "otp_required" : "totp_required"] = true;
    result["token"] = *interim;
    return ok(result, a->SecondStep == "otp" ? "we sent you a one-time code" : "enter your authenticator code");
  }
  // With no second step, an access session lasting settings_.tokenMinutes is issued at once.
  auto access = newSession(*a, "access", std::chrono::minutes(settings_.tokenMinutes));
  if (!access.ok()) return serverFault(access.error());
  result["access"] = *access;
  return ok(result, "signed in");
}

// Shared by OTP and TOTP: the interim token must be a live session of the given kind, and the code
// must equal the configured one, compared in constant time after a length check. The interim
// session is left in place and runs out on its own expiry.
Reply BackOffice::signInStep(const Call& c, std::string_view kind, const std::string& expected) {
  auto req = bodyAs<gateway::VerifyCodeRequest>(c);
  if (!req.ok()) return failure(req.error(), 400);
  std::lock_guard lock(mu_);
  const Account* a = sessionAccount(req->Token, kind);
  if (!a) return fail(400, "this sign-in has expired; sign in again");
  if (req->Code.size() != expected.size() ||
      CRYPTO_memcmp(req->Code.data(), expected.data(), expected.size()) != 0) {
    return fail(400, "that code is not correct");
  }
  auto access = newSession(*a, "access", std::chrono::minutes(settings_.tokenMinutes));
  if (!access.ok()) return serverFault(access.error());
  Json result = {{"verified", true},     {"otp_required", false},         {"totp_required", false},
                 {"skip_mfa", false},    {"access", *access},             {"token", ""},
                 {"qr_code", ""},        {"backup_codes", Json::array()}, {"skip_until", nullptr}};
  return ok(result, "signed in");
}

Reply BackOffice::verifyOtp(const Call& c) { return signInStep(c, "otp", settings_.otpCode); }
Reply BackOffice::verifyTotp(const Call& c) { return signInStep(c, "totp", settings_.totpCode); }

// Compared with the single configured password rather than anything per account; no lock is taken,
// as only settings_ is read.
Reply BackOffice::verifyCurrentPassword(const Call& c) {
  auto req = bodyAs<gateway::VerifyCurrentPasswordRequest>(c);
  if (!req.ok()) return failure(req.error(), 400);
  if (req->Password.size() != settings_.password.size() ||
      CRYPTO_memcmp(req->Password.data(), settings_.password.data(), settings_.password.size()) != 0) {
    return fail(400, "the password is incorrect");
  }
  return ok();
}

Reply BackOffice::verifyCurrentTotp(const Call& c) {
  auto req = bodyAs<gateway::VerifyCurrentTotpRequest>(c);
  if (!req.ok()) return failure(req.error(), 400);
  // Only accounts whose second step is totp can pass, whatever code they send.
  if (c.account->SecondStep != "totp") return fail(400, "this account has no authenticator app");
  if (req->Code.size() != settings_.totpCode.size() ||
      CRYPTO_memcmp(req->Code.data(), settings_.totpCode.data(), settings_.totpCode.size()) != 0) {
    return fail(400, "that code is not correct");
  }
  return ok();
}

// last_login is always the current time, created_at is a fixed value, and phone and picture are
// always null.
Reply BackOffice::profile(const Call& c) {
  const Account& a = *c.account;
  std::lock_guard lock(mu_);
  return ok({{"id", a.Id},
             {"email", a.Email},
             {"first_name", a.FirstName},
             {"last_name", a.LastName},
             {"phone", nullptr},
             {"picture", nullptr},
             {"is_verified", a.Verified},
             {"otp_required", a.SecondStep == "otp"},
             {"totp_required", a.SecondStep == "totp"},
             {"last_login", formatRfc3339Seconds(clock_.now())},
             {"created_at", "2024-01-02T09:00:00Z"}});
}

// Answers one organisation listing only the workspaces the account belongs to; each project's role
// and the organisation's is_manager both come from the account's Manager flag.
Reply BackOffice::organisations(const Call& c) {
  const Account& a = *c.account;
  std::lock_guard lock(mu_);
  Json projects = Json::array();
  for (const Workspace& w : world_.Workspaces) {
    if (std::find(a.Workspaces.begin(), a.Workspaces.end(), w.Id) == a.Workspaces.end()) continue;
    projects.push_back({{"id", w.Id},
                        {"identity", w.Identity},
                        {"name", w.Name},
                        {"is_test", true},
                        {"created_at", "2024-01-02T09:00:00Z"},
                        {"role", a.Manager ? "MANAGER" : "CASHIER"},
                        {"is_favourite", false}});
  }
  Json org = {{"id", world_.OrganisationId},
              {"reference", world_.OrganisationReference},
              {"name", world_.OrganisationName},
              {"type", "BUSINESS"},
              {"country_code", "IE"},
              {"is_verified", true},
              {"kyb_status", "VERIFIED"},
              {"is_manager", a.Manager},
              {"website", nullptr},
              {"bio", nullptr},
              {"category", "RETAIL"},
              {"is_test", true},
              {"support", Json::object()},
              {"brand", Json::object()},
              {"onboarding", Json::object()},
              {"auth_policy", Json::object()},
              {"projects", projects}};
  return ok(Json::array({org}));
}

// The Entity header may name the organisation either by id or by reference.
Reply BackOffice::billing(const Call& c) {
  std::lock_guard lock(mu_);
  if (c.entity != world_.OrganisationId && c.entity != world_.OrganisationReference) {
    return fail(404, "no organisation matches the Entity header");
  }
  return ok(world_.Billing);
}

// A manager manages every register in the call's workspace; any other account gets an empty list.
Reply BackOffice::access(const Call& c) {
  std::lock_guard lock(mu_);
  Json ids = Json::array();
  if (c.account->Manager) {
    for (const RegisterEntry& r : world_.Registers)
      if (r.WorkspaceId == c.workspace->Id) ids.push_back(r.Register.Id);
  }
  return ok({{"managed_register_ids", ids}});
}

// ---- registers and shifts -------------------------------------------------------------------------------

const RegisterEntry* BackOffice::registerIn(const Workspace& ws, std::string_view id) const {
  // A register in another workspace reads as absent, so every handler answers it with the same 404
  // as an unknown id.
  const RegisterEntry* r = world_.registerEntry(id);
  if (!r || r->WorkspaceId != ws.Id) return nullptr;
  return r;
}

// An unknown id gives an empty optional; a stored row that is not valid JSON is an error.
Result<std::optional<Json>> BackOffice::shiftRow(std::string_view id) {
  LF_ASSIGN_OR_RETURN(auto text, db_.scalar("SELECT data FROM shifts WHERE id = ?", {std::string(id)}));
  if (!text) return std::optional<Json>();
  LF_ASSIGN_OR_RETURN(Json j, parseJson(*text));
  return std::optional<Json>(std::move(j));
}

Result<std::optional<Json>> BackOffice::openShiftWhere(std::string_view column, std::string_view value) {
  // `column` is one of two fixed names, never caller text.
  const std::string sql = fmt::format(
      "SELECT data FROM shifts WHERE {} = ? AND status = 'OPEN' ORDER BY opened_at DESC LIMIT 1",
      column == "cashier_id" ? "cashier_id" : "register_id");
  // When several shifts are open on the same key, the one opened most recently is returned.
  LF_ASSIGN_OR_RETURN(auto text, db_.scalar(sql, {std::string(value)}));
  if (!text) return std::optional<Json>();
  LF_ASSIGN_OR_RETURN(Json j, parseJson(*text));
  return std::optional<Json>(std::move(j));
}

// Returns the shift's quotes of every status, oldest first; callers pick statuses themselves.
Result<std::vector<Json>> BackOffice::paidQuotes(std::string_view shiftId) {
  LF_ASSIGN_OR_RETURN(Statement st, db_.prepare("SELECT data FROM quotes WHERE shift_id = ? ORDER BY created_at"));
  st.bind(1, std::string(shiftId));
  std::vector<Json> out;
  for (;;) {
    LF_ASSIGN_OR_RETURN(bool row, st.step());
    if (!row) return out;
    LF_ASSIGN_OR_RETURN(Json j, parseJson(st.text(0)));
    out.push_back(std::move(j));
  }
}

namespace {

// A shift's figures from its quotes: sales are the paid ones; the change of a sale comes out of
// its cash.
struct ShiftFigures {
  int64_t quotes = 0;
  int64_t sales = 0;
  Decimal salesTotal;
  Decimal cashNet;
  Decimal tendered;
  Decimal change;
  // Keyed by tender method; Net is what was tendered less any change handed back from that method.
  std::map<std::string, gateway::TenderSummary> tenders;
  // Keyed by quote status, counting and summing the amounts of all quotes, paid or not.
  std::map<std::string, gateway::QuoteSummary> statuses;
};

// Worked example: a PAID quote of 8.50 tendered as CASH 10.00 gives tendered 10.00 and change
// 1.50, and the CASH bucket ends with Tendered 10.00, Change 1.50 and Net 8.50, so cashNet grows
// by 8.50.
ShiftFigures figuresOf(const std::vector<Json>& quotes) {
  ShiftFigures f;
  for (const Json& q : quotes) {
    ++f.quotes;
    const std::string status = q.value("status", "");
    const Decimal amount = decimalText(q, "amount");
    auto& s = f.statuses[status];
    s.Status = status;
    ++s.Count;
    s.Amount += amount.toDouble();
    if (status != "PAID") continue;
    ++f.sales;
    f.salesTotal += amount;
    Decimal tendered;
    bool cash = false;
    for (const Json& t : q.value("tenders", Json::array())) {
      const std::string method = t.value("method", "");
      const Decimal a = decimalText(t, "amount");
      tendered += a;
      auto& ts = f.tenders[method];
      ts.Method = method;
      ++ts.Count;
      ts.Tendered += a.toDouble();
      if (method == "CASH") {
        cash = true;
        f.cashNet += a;
      }
      ts.Net += a.toDouble();
    }
    // Overpayment is change; a shortfall is clamped to zero rather than counted as negative
    // change.
    Decimal change = tendered - amount;
    if (change.sign() < 0) change = Decimal();
    f.tendered += tendered;
    f.change += change;
    // Change comes out of the CASH bucket even when the sale was split with another method, and
    // only when cash was among the tenders.
    if (cash && change.sign() > 0) {
      auto& ts = f.tenders["CASH"];
      ts.Change += change.toDouble();
      ts.Net -= change.toDouble();
      f.cashNet -= change;
    }
  }
  return f;
}

}  // namespace

Result<Json> BackOffice::shiftView(const Json& row) {
  LF_ASSIGN_OR_RETURN(std::vector<Json> quotes, paidQuotes(row.at("id").get<std::string>()));
  const ShiftFigures f = figuresOf(quotes);
  const Decimal opening = decimalText(row, "opening_float");
  const Decimal expected = opening + f.cashNet;
  Json v = Json::object();
  v["id"] = row.at("id");
  v["register_id"] = row.at("register_id");
  v["cashier_id"] = row.at("cashier_id");
  v["cashier_name"] = row.at("cashier_name");
  v["closed_by"] = row.value("closed_by", Json());
  v["closed_by_name"] = row.value("closed_by_name", Json());
  v["till_id"] = nullptr;
  v["status"] = row.at("status");
  v["currency_code"] = row.at("currency_code");
  v["opening_float"] = opening.toDouble();
  v["cash_sales"] = f.cashNet.toDouble();
  v["expected_cash"] = expected.toDouble();
  v["counted_cash"] = row.contains("counted_cash") ? Json(decimalText(row, "counted_cash").toDouble()) : Json();
  v["variance"] = row.contains("variance") ? Json(decimalText(row, "variance").toDouble()) : Json();
  v["quote_count"] = f.quotes;
  v["sales_count"] = f.sales;
  v["sales_total"] = f.salesTotal.toDouble();
  v["cash_refunds"] = 0;
  v["refunds_total"] = 0;
  v["returns_count"] = 0;
  v["notes"] = row.value("notes", Json());
  v["opened_at"] = row.at("opened_at");
  v["closed_at"] = row.value("closed_at", Json());
  v["cash_payments"] = 0;
  v["payments_total"] = 0;
  return v;
}

// Copies the register and attaches the view of its newest open shift, or null when it has none.
Result<Json> BackOffice::registerView(const RegisterEntry& r) {
  gateway::Register reg = r.Register;
  LF_ASSIGN_OR_RETURN(auto open, openShiftWhere("register_id", reg.Id));
  reg.CurrentShift = nullptr;
  if (open) {
    LF_ASSIGN_OR_RETURN(reg.CurrentShift, shiftView(*open));
  }
  return reg.toJson();
}

// A failure on any one register fails the whole list with a server fault.
Reply BackOffice::registers(const Call& c) {
  std::lock_guard lock(mu_);
  Json list = Json::array();
  for (const RegisterEntry& r : world_.Registers) {
    if (r.WorkspaceId != c.workspace->Id) continue;
    auto v = registerView(r);
    if (!v.ok()) return serverFault(v.error());
    list.push_back(std::move(*v));
  }
  return ok(list);
}

Reply BackOffice::registerOne(const Call& c) {
  std::lock_guard lock(mu_);
  const RegisterEntry* r = registerIn(*c.workspace, c.path.at(0));
  if (!r) return fail(404, "this register is not in the workspace");
  auto v = registerView(*r);
  if (!v.ok()) return serverFault(v.error());
  return ok(*v);
}

// The shift is found by the caller's account, not by a register.
Reply BackOffice::currentShift(const Call& c) {
  std::lock_guard lock(mu_);
  auto open = openShiftWhere("cashier_id", c.account->Id);
  if (!open.ok()) return serverFault(open.error());
  if (!*open) return fail(404, "you have no open shift");
  auto v = shiftView(**open);
  if (!v.ok()) return serverFault(v.error());
  return ok(*v);
}

// Checks run in order: body, register in the workspace, register ready for quotes, non-negative
// float, then at most one open shift per cashier and per register, each clash a 409.
Reply BackOffice::openShift(const Call& c) {
  auto in = bodyAs<gateway::OpenShiftInput>(c);
  if (!in.ok()) return failure(in.error(), 400);
  std::lock_guard lock(mu_);
  const RegisterEntry* r = registerIn(*c.workspace, c.path.at(0));
  if (!r) return fail(404, "this register is not in the workspace");
  if (!r->Register.QuotesReady) {
    return fail(422, fmt::format("this register can't take sales: {}", r->Register.QuotesIssue.value_or("")));
  }
  if (in->OpeningFloat < 0) return fail(422, "the opening float can't be negative");
  auto mine = openShiftWhere("cashier_id", c.account->Id);
  if (!mine.ok()) return serverFault(mine.error());
  if (*mine) return fail(409, "you already have an open shift");
  auto theirs = openShiftWhere("register_id", r->Register.Id);
  if (!theirs.ok()) return serverFault(theirs.error());
  if (*theirs) return fail(409, "this register already has an open shift");

  // The whole row is stored as JSON in data; the id, register, cashier, status and time columns
  // repeat the fields the queries filter and sort on.
  const TimePoint now = clock_.now();
  Json row = {{"id", Uuid::random().toString()},
              {"register_id", r->Register.Id},
              {"cashier_id", c.account->Id},
              {"cashier_name", displayName(*c.account)},
              {"status", "OPEN"},
              {"currency_code", world_.CurrencyCode},
              {"opening_float", money4(in->OpeningFloat).toString()},
              {"opened_at", formatRfc3339Seconds(now)}};
  // Blank notes are stored as null.
  std::string notes(trimSpace(in->Notes.value_or("")));
  row["notes"] = notes.empty() ? Json() : Json(notes);
  if (Status st = db_.run("INSERT INTO shifts (id, register_id, cashier_id, status, opened_at, data) VALUES (?, ?, ?, "
                          "'OPEN', ?, ?)",
                          {row["id"].get<std::string>(), r->Register.Id, c.account->Id, formatDbTimestamp(now),
                           dumpJson(row)});
      !st.ok()) {
    return serverFault(st.error());
  }
  auto v = shiftView(row);
  if (!v.ok()) return serverFault(v.error());
  return ok(*v, "shift opened");
}

// Variance is counted minus expected, rounded to four places: counting 105.00 against an expected
// 108.50 records -3.50.
Reply BackOffice::closeShift(const Call& c) {
  auto in = bodyAs<gateway::CloseShiftInput>(c);
  if (!in.ok()) return failure(in.error(), 400);
  std::lock_guard lock(mu_);
  auto row = shiftRow(c.path.at(0));
  if (!row.ok()) return serverFault(row.error());
  if (!*row || !registerIn(*c.workspace, (**row).at("register_id").get<std::string>())) {
    return fail(404, "no such shift");
  }
  Json& s = **row;
  if (s.at("status") != "OPEN") return fail(409, "this shift is already closed");
  auto view = shiftView(s);
  if (!view.ok()) return serverFault(view.error());
  const Decimal counted = money4(in->CountedCash);
  // Expected cash is read back from the view's double and turned into a Decimal again.
  const Decimal expected = exact(view->at("expected_cash").get<double>());
  const TimePoint now = clock_.now();
  s["status"] = "CLOSED";
  s["counted_cash"] = counted.toString();
  s["variance"] = (counted - expected).round(4).toString();
  s["closed_at"] = formatRfc3339Seconds(now);
  s["closed_by"] = c.account->Id;
  s["closed_by_name"] = displayName(*c.account);
  if (std::string notes(trimSpace(in->Notes.value_or(""))); !notes.empty()) s["notes"] = notes;
  // The status guard in the WHERE clause leaves an already-closed row untouched.
  if (Status st = db_.run("UPDATE shifts SET status = 'CLOSED', data = ? WHERE id = ? AND status = 'OPEN'",
                          {dumpJson(s), s.at("id").get<std::string>()});
      !st.ok()) {
    return serverFault(st.error());
  }
  auto v = shiftView(s);
  if (!v.ok()) return serverFault(v.error());
  return ok(*v, "shift closed");
}

// The average sale is the paid total over the paid count to four places, so 3 sales totalling
// 25.00 average 8.3333; with no sales it is 0. The net total is tendered less change.
Reply BackOffice::shiftReport(const Call& c) {
  std::lock_guard lock(mu_);
  auto row = shiftRow(c.path.at(0));
  if (!row.ok()) return serverFault(row.error());
  const RegisterEntry* r = *row ? registerIn(*c.workspace, (**row).at("register_id").get<std::string>()) : nullptr;
  if (!r) return fail(404, "no such shift");
  auto quotes = paidQuotes(c.path.at(0));
  if (!quotes.ok()) return serverFault(quotes.error());
  auto view = shiftView(**row);
  if (!view.ok()) return serverFault(view.error());
  const ShiftFigures f = figuresOf(*quotes);
  Json tenders = Json::array();
  for (const auto& [_, t] : f.tenders) tenders.push_back(t.toJson());
  Json statuses = Json::array();
  for (const auto& [_, q] : f.statuses) statuses.push_back(q.toJson());
  const Decimal average = f.sales > 0 ? f.salesTotal.divRound(Decimal::fromInt(f.sales), 4).value_or(Decimal()) : Decimal();
  return ok({{"shift", *view},
             {"tenders", tenders},
             {"quotes", statuses},
             {"tendered_total", f.tendered.toDouble()},
             {"change_total", f.change.toDouble()},
             {"net_total", (f.tendered - f.change).toDouble()},
             {"average_sale", average.toDouble()},
             {"pending_count", 0},
             {"pending_total", 0},
             {"register_name", r->Register.Name},
             {"register_code", r->Register.Code},
             {"location_name", optionalJson(r->Register.LocationName)},
             {"channel_name", optionalJson(r->Register.ChannelName)},
             {"generated_at", formatRfc3339Seconds(clock_.now())}});
}

// The optional status parameter keeps only quotes of that exact status; each entry is the
// shift_quote summary stored with its quote.
Reply BackOffice::shiftQuotes(const Call& c) {
  std::lock_guard lock(mu_);
  auto row = shiftRow(c.path.at(0));
  if (!row.ok()) return serverFault(row.error());
  if (!*row || !registerIn(*c.workspace, (**row).at("register_id").get<std::string>())) {
    return fail(404, "no such shift");
  }
  auto quotes = paidQuotes(c.path.at(0));
  if (!quotes.ok()) return serverFault(quotes.error());
  const std::string status = c.param("status");
  Json list = Json::array();
  for (const Json& q : *quotes) {
    if (!status.empty() && q.value("status", "") != status) continue;
    list.push_back(q.at("shift_quote"));
  }
  Reply out = ok(list);
  return out;
}

// register_id is only checked against the workspace; the answer is every sales person in the World
// either way.
Reply BackOffice::salesPeople(const Call& c) {
  std::lock_guard lock(mu_);
  if (const std::string reg = c.param("register_id"); !reg.empty() && !registerIn(*c.workspace, reg)) {
    return fail(404, "this register is not in the workspace");
  }
  Json list = Json::array();
  for (const auto& p : world_.SalesPersonnel) list.push_back(p.toJson());
  return ok(list);
}

// ---- catalogue -------------------------------------------------------------------------------------------

Result<Json> BackOffice::productView(const CatalogProduct& p) { return toProduct(p).toJson(); }

// The register only gates access; every register gets the same categories.
Reply BackOffice::categoriesOf(const Call& c) {
  std::lock_guard lock(mu_);
  if (!registerIn(*c.workspace, c.path.at(0))) return fail(404, "this register is not in the workspace");
  auto cats = categories(db_);
  if (!cats.ok()) return serverFault(cats.error());
  Json list = Json::array();
  for (const CatalogCategory& k : *cats) {
    gateway::Category g{k.Id, k.Name, k.Image, k.ProductCount};
    list.push_back(g.toJson());
  }
  return ok(list);
}

Reply BackOffice::searchProducts(const Call& c) {
  std::lock_guard lock(mu_);
  if (!registerIn(*c.workspace, c.path.at(0))) return fail(404, "this register is not in the workspace");
  // limit is clamped to 1..200, so a missing or non-numeric value, which atoi reads as 0, becomes
  // 1; a negative offset becomes 0.
  const int limit = std::clamp(std::atoi(c.param("limit").c_str()), 1, 200);
  const int offset = std::max(0, std::atoi(c.param("offset").c_str()));
  std::string kind = upperAscii(c.param("kind"));
  // After upper-casing, any kind other than GOODS or SERVICE means no kind filter.
  if (kind != "GOODS" && kind != "SERVICE") kind.clear();
  auto page = demo::searchProducts(db_, trimSpace(c.param("search")), c.param("category_id"), kind, limit, offset);
  if (!page.ok()) return serverFault(page.error());
  gateway::ProductPage out;
  for (const CatalogProduct& p : page->Products) out.Products.push_back(toProduct(p));
  out.HasMore = page->HasMore;
  return ok(out.toJson());
}

Reply BackOffice::lookupProduct(const Call& c) {
  std::lock_guard lock(mu_);
  if (!registerIn(*c.workspace, c.path.at(0))) return fail(404, "this register is not in the workspace");
  const std::string code(trimSpace(c.param("code")));
  if (code.empty()) return fail(422, "scan or enter a code");
  auto match = matchCode(db_, code, world_.ScaleRules);
  if (!match.ok()) return failure(match.error());
  if (!*match) return fail(404, std::string(kNoMatch));
  gateway::Product view = toProduct((*match)->Product);
  for (const CatalogProduct& p : (*match)->Conditions) view.Conditions.push_back(toProduct(p));
  // A scale label's quantity is reported as the scanned quantity; a sellable pack's barcode sets
  // the pack id and puts the pack's quantity in its place.
  if ((*match)->Scanned) view.ScannedQuantity = (*match)->Scanned->Float();
  if ((*match)->Pack && sellablePack((*match)->Product, (*match)->Pack->Id)) {
    view.ScannedPackId = (*match)->Pack->Id;
    view.ScannedQuantity = (*match)->Pack->Quantity.Float();
  }
  return ok(view.toJson());
}

// Succeeds when the code is in the shared catalogue or already sold here, and Existing tells
// which; an empty code is not refused, and when several shared items match, the last one wins.
Reply BackOffice::lookupCatalogue(const Call& c) {
  std::lock_guard lock(mu_);
  if (!registerIn(*c.workspace, c.path.at(0))) return fail(404, "this register is not in the workspace");
  const std::string code(trimSpace(c.param("code")));
  auto own = productsByCode(db_, code);
  if (!own.ok()) return serverFault(own.error());
  gateway::CatalogueLookup out;
  out.Existing = !own->empty();
  for (const gateway::CatalogueItem& item : world_.SharedCatalogue) {
    if (item.Code == code || item.Gtin == code) out.Item = item;
  }
  if (!out.Item && !out.Existing) return fail(404, "the shared catalogue has no product with that code");
  return ok(out.toJson());
}

// Adds a product from the shared catalogue with the given price and stock, taxed at the standard
// rate, inside a transaction.
Reply BackOffice::createFromCatalogue(const Call& c) {
  auto in = bodyAs<gateway::CatalogueProductInput>(c);
  if (!in.ok()) return failure(in.error(), 400);
  std::lock_guard lock(mu_);
  const RegisterEntry* r = registerIn(*c.workspace, c.path.at(0));
  if (!r) return fail(404, "this register is not in the workspace");
  const gateway::CatalogueItem* item = nullptr;
  for (const auto& i : world_.SharedCatalogue)
    if (i.Code == in->Code || i.Gtin == in->Code) item = &i;
  if (!item) return fail(404, "the shared catalogue has no product with that code");
  // The shop's own products are checked by the item's GTIN, even when the caller sent the item's
  // code.
  auto own = productsByCode(db_, item->Gtin);
  if (!own.ok()) return serverFault(own.error());
  if (!own->empty()) return fail(409, "this shop already sells a product with that code");
  if (in->Price <= 0) return fail(422, "a price above zero is required");
  if (in->Quantity < 0) return fail(422, "stock on hand can't be negative");
  auto count = productCount(db_);
  if (!count.ok()) return serverFault(count.error());

  const TimePoint now = clock_.now();
  CatalogProduct p;
  p.VariantId = Uuid::random().toString();
  p.ProductId = Uuid::random().toString();
  p.InventoryId = Uuid::random().toString();
  // The SKU is numbered from the current product count, so 41 products give LF-000041.
  p.Sku = fmt::format("LF-{:06d}", *count);
  p.Barcode = item->Gtin;
  p.Title = item->Title;
  p.VariantTitle = "";
  p.CurrencyCode = world_.CurrencyCode;
  p.HasPrice = true;
  p.Price = money4(in->Price);
  p.TrackInventory = true;
  auto onHand = measure::FromFloat(in->Quantity);
  // A stock figure FromFloat rejects leaves availability unknown instead of failing the request.
  p.AvailableQuantity = onHand.ok() ? std::optional<Quantity>(*onHand) : std::nullopt;
  p.IsTaxable = true;
  // New products get the standard tax as VAT 20%, included in the price.
  p.TaxId = standardTaxId();
  p.TaxName = "VAT 20%";
  p.TaxRate = Decimal::fromInt(20);
  p.TaxInclusive = true;
  p.Kind = "GOODS";
  p.UpdatedAt = now;
  Transaction tx(db_);
  if (Status st = tx.begin(); !st.ok()) return serverFault(st.error());
  if (Status st = insertProducts(db_, {p}, now); !st.ok()) return serverFault(st.error());
  if (Status st = tx.commit(); !st.ok()) return serverFault(st.error());
  return ok(toProduct(p).toJson(), "product added");
}

Reply BackOffice::offlineCatalog(const Call& c) {
  std::lock_guard lock(mu_);
  const std::string registerId = c.path.at(0);
  if (!registerIn(*c.workspace, registerId)) return fail(404, "this register is not in the workspace");
  // limit is clamped to 1..1000, with a missing value becoming 1 as in searchProducts.
  const int limit = std::clamp(std::atoi(c.param("limit").c_str()), 1, 1000);
  std::optional<TimePoint> since;
  if (const std::string s = c.param("since"); !s.empty()) {
    auto t = parseRfc3339(s);
    if (!t.ok()) return fail(400, "since must be an RFC 3339 time");
    since = *t;
  }
  std::optional<int64_t> after;
  // after must be a whole integer with nothing following it, so "12x" is refused with a 400.
  if (const std::string a = c.param("after"); !a.empty()) {
    int64_t v = 0;
    auto [end, ec] = std::from_chars(a.data(), a.data() + a.size(), v);
    if (ec != std::errc() || end != a.data() + a.size()) return fail(400, "after must be the previous page's next");
    after = v;
  }
  // The cursor is the time read before the page is fetched.
  const TimePoint now = clock_.now();
  auto page = catalogPage(db_, registerId, limit, since, after);
  if (!page.ok()) return serverFault(page.error());
  // The page is assembled as text: its products are stored as the JSON they are sent as.
  std::string products = "[";
  for (size_t i = 0; i < page->Products.size(); ++i) {
    if (i) products += ',';
    products += page->Products[i];
  }
  products += ']';
  Json cats = Json::array();
  Json removed = Json::array();
  // Categories and removed variant ids go only with a first page, one without after; removals also
  // need since, as a full download has nothing to remove.
  if (!after) {
    auto list = categories(db_);
    if (!list.ok()) return serverFault(list.error());
    for (CatalogCategory k : *list) {
      k.RegisterId = registerId;
      cats.push_back(k.toJson());
    }
    if (since) {
      auto gone = removedSince(db_, *since);
      if (!gone.ok()) return serverFault(gone.error());
      for (const std::string& v : *gone) removed.push_back(v);
    }
  }
  // next carries the last position as a string only when more pages remain, and full is true when
  // no since was given.
  Json rest = {{"categories", cats},
               {"removed_variant_ids", removed},
               {"cursor", formatRfc3339Nano(now)},
               {"next", page->HasMore && page->LastPosition ? Json(std::to_string(*page->LastPosition)) : Json()},
               {"has_more", page->HasMore},
               {"full", !since}};
  std::string text = dumpJson(rest);
  // The dumped object starts with "{", so inserting at index 1 puts products first, as in
  // {"products":[...],"categories":...}; the comma is always followed by the other fields.
  text.insert(1, "\"products\":" + products + ",");
  Reply out = ok();
  out.rawData = std::move(text);
  return out;
}

Reply BackOffice::pricing(const Call& c) {
  std::lock_guard lock(mu_);
  const RegisterEntry* r = registerIn(*c.workspace, c.path.at(0));
  if (!r) return fail(404, "this register is not in the workspace");
  return ok(world_.pricingFor(r->Register, clock_.now()).toJson());
}

// ---- carts -------------------------------------------------------------------------------------------------

namespace {

// Rounds to two places and pads with zeros: 5 gives 5.00 and 5.1 gives 5.10.
std::string twoPlaces(const Decimal& d) {
  const Decimal r = d.round(2);
  std::string s = r.toString();
  const size_t dot = s.find('.');
  if (dot == std::string::npos) return s + ".00";
  while (s.size() - dot < 3) s += '0';
  return s;
}

// A body without a tenders array gives an empty list, which confirmQuote refuses later; any one
// malformed tender fails the whole list.
Result<std::vector<gateway::QuoteTender>> tendersOf(const Json& body) {
  std::vector<gateway::QuoteTender> out;
  if (!body.is_object() || !body.contains("tenders") || !body["tenders"].is_array()) return out;
  for (const Json& t : body["tenders"]) {
    auto v = gateway::QuoteTender::fromJson(t);
    if (!v.ok()) return Error::wrap("tenders", v.error());
    out.push_back(std::move(*v));
  }
  return out;
}

// Builds the summary stored beside each quote; missing fields read as empty or zero, and
// AmountPaid is the full amount only for PAID quotes.
gateway::ShiftQuote shiftQuoteOf(const Json& q) {
  gateway::ShiftQuote s;
  s.Id = q.value("id", "");
  s.QuoteId = s.Id;
  s.QuoteReference = q.value("quote_reference", "");
  s.ShiftId = q.value("shift_id", "");
  s.RegisterId = q.value("register_id", "");
  s.CashierId = q.value("cashier_id", "");
  s.CashierName = q.value("cashier_name", "");
  s.CustomerId = q.value("customer_id", "");
  s.CustomerName = q.value("customer_name", "");
  s.CurrencyCode = q.value("currency_code", "");
  s.Status = q.value("status", "");
  s.Amount = decimalText(q, "amount").toDouble();
  s.AmountTendered = decimalText(q, "amount_tendered").toDouble();
  s.ChangeDue = decimalText(q, "change_due").toDouble();
  s.AmountPaid = s.Status == "PAID" ? s.Amount : 0;
  for (const Json& t : q.value("tenders", Json::array())) {
    s.Tenders.push_back({t.value("method", ""), decimalText(t, "amount").toDouble(),
                         t.contains("reference") && t["reference"].is_string()
                             ? std::optional<std::string>(t["reference"].get<std::string>())
                             : std::nullopt});
  }
  if (q.contains("paid_at") && q["paid_at"].is_string()) s.PaidAt = q["paid_at"].get<std::string>();
  s.CreatedAt = q.value("created_at", "");
  return s;
}

// The amount is sent as text with two places, so a stored 8.5 becomes "8.50".
Json quoteRecord(const Json& q) {
  return {{"id", q.at("id")},
          {"quote_reference", q.at("quote_reference")},
          {"amount", twoPlaces(decimalText(q, "amount"))},
          {"currency_code", q.at("currency_code")},
          {"status", q.at("status")}};
}

// Returns a refusal, or nullopt after writing the discount to out. Checks the type and value, then
// the reason, then the register's percentage cap, which a manager or any non-empty approved_by
// lifts; flat discounts have no cap here. approved_by must still parse as a UUID.
std::optional<Reply> manualDiscount(const Account& account, const gateway::Register& reg,
                                    const std::optional<std::string>& type, const std::optional<double>& value,
                                    const std::optional<std::string>& reason,
                                    const std::optional<std::string>& approvedBy,
                                    std::optional<models::CartManualDiscount>& out) {
  if (Status st = validManualDiscount(type, value); !st.ok()) return failure(st.error());
  auto why = reasonText(reason, "a discount");
  if (!why.ok()) return failure(why.error());
  const bool approved = account.Manager || (approvedBy && !approvedBy->empty());
  if (*type == orm::enums::kRatePercentage && *value > reg.MaxDiscountPercent && !approved) {
    return fail(403, fmt::format("a discount over {}% needs a manager's approval", reg.MaxDiscountPercent));
  }
  models::CartManualDiscount d;
  d.Type = *type;
  d.Value = money4(*value);
  d.Reason = *why;
  // An account id that is not a UUID leaves AppliedBy unset.
  if (auto id = Uuid::parse(account.Id); id.ok()) d.AppliedBy = *id;
  if (approvedBy) {
    auto id = Uuid::parse(*approvedBy);
    if (!id.ok()) return fail(422, "approved_by must be a user id");
    d.ApprovedBy = *id;
  }
  out = std::move(d);
  return std::nullopt;
}

}  // namespace

// A cart whose register is outside the workspace reads as absent, the same as one that does not
// exist.
Result<std::optional<DemoCart>> BackOffice::loadCart(std::string_view id, const Workspace& ws) {
  LF_ASSIGN_OR_RETURN(auto text, db_.scalar("SELECT data FROM carts WHERE id = ?", {std::string(id)}));
  if (!text) return std::optional<DemoCart>();
  LF_ASSIGN_OR_RETURN(Json j, parseJson(*text));
  LF_ASSIGN_OR_RETURN(DemoCart cart, DemoCart::fromJson(j));
  if (!registerIn(ws, cart.RegisterId)) return std::optional<DemoCart>();
  return std::optional<DemoCart>(std::move(cart));
}

// UpdatedAt is stamped on every save and CreatedAt only on the first; the upsert changes only
// data, so the register and created_at columns keep their first values.
Status BackOffice::saveCart(DemoCart& cart) {
  cart.UpdatedAt = clock_.now();
  if (cart.CreatedAt == kZeroTime) cart.CreatedAt = cart.UpdatedAt;
  return db_.run("INSERT INTO carts (id, register_id, created_at, data) VALUES (?, ?, ?, ?) "
                 "ON CONFLICT (id) DO UPDATE SET data = excluded.data",
                 {cart.Id, cart.RegisterId, formatDbTimestamp(cart.CreatedAt), dumpJson(cart.toJson())});
}

// Prices the cart with the register's pricing at the current time; a pricing error is answered
// through failure.
Reply BackOffice::answerCart(const DemoCart& cart) {
  const RegisterEntry* r = world_.registerEntry(cart.RegisterId);
  if (!r) return fail(404, std::string(kNoCart));
  const gateway::OfflinePricing pricing = world_.pricingFor(r->Register, clock_.now());
  auto priced = priceCart(db_, cart, pricing, clock_.now());
  if (!priced.ok()) return failure(priced.error());
  return ok(cartView(cart, *priced, pricing).toJson());
}

// Loads the cart under the lock, fills adjustments from pricing when it has none, runs edit,
// reprices and saves. A refusal from edit or a pricing error returns before saving, so the stored
// cart stays as it was even if edit changed the copy.
Reply BackOffice::editCart(const Call& c, const std::function<std::optional<Reply>(DemoCart&)>& edit) {
  std::lock_guard lock(mu_);
  auto loaded = loadCart(c.path.at(0), *c.workspace);
  if (!loaded.ok()) return serverFault(loaded.error());
  if (!*loaded) return fail(404, std::string(kNoCart));
  DemoCart cart = std::move(**loaded);
  const RegisterEntry* r = world_.registerEntry(cart.RegisterId);
  // loadCart has already checked that the register is in the workspace, so r is found.
  const gateway::OfflinePricing pricing = world_.pricingFor(r->Register, clock_.now());
  if (cart.Adjustments.empty()) cart.Adjustments = cartAdjustments(pricing);
  if (auto refused = edit(cart)) return *refused;
  auto priced = priceCart(db_, cart, pricing, clock_.now());
  if (!priced.ok()) return failure(priced.error());
  // Adjustments are stored as priced, so removed and restored ones keep their state for the next
  // edit.
  cart.Adjustments = priced->Result.CartAdjustments;
  if (Status st = saveCart(cart); !st.ok()) return serverFault(st.error());
  return ok(cartView(cart, *priced, pricing).toJson());
}

// Lists up to size carts for the register, oldest first; the first cart that cannot be priced ends
// the listing with its own reply.
Reply BackOffice::carts(const Call& c) {
  std::lock_guard lock(mu_);
  const std::string registerId = c.param("register_id");
  if (!registerIn(*c.workspace, registerId)) return fail(404, "this register is not in the workspace");
  const int size = std::clamp(std::atoi(c.param("size").c_str()), 1, 200);
  auto st = db_.prepare("SELECT data FROM carts WHERE register_id = ? ORDER BY created_at LIMIT ?");
  if (!st.ok()) return serverFault(st.error());
  st->bindAll({registerId, int64_t{size}});
  Json list = Json::array();
  for (;;) {
    auto row = st->step();
    if (!row.ok()) return serverFault(row.error());
    if (!*row) break;
    auto j = parseJson(st->text(0));
    if (!j.ok()) return serverFault(j.error());
    auto cart = DemoCart::fromJson(*j);
    if (!cart.ok()) return serverFault(cart.error());
    Reply one = answerCart(*cart);
    if (one.status != 200) return one;
    list.push_back(std::move(one.data));
  }
  return ok(list);
}

Reply BackOffice::cart(const Call& c) {
  std::lock_guard lock(mu_);
  auto loaded = loadCart(c.path.at(0), *c.workspace);
  if (!loaded.ok()) return serverFault(loaded.error());
  if (!*loaded) return fail(404, std::string(kNoCart));
  return answerCart(**loaded);
}

// register_id is read from the body before locking; a missing one matches no register and answers
// 404.
Reply BackOffice::openCart(const Call& c) {
  const std::string registerId = c.body.is_object() ? c.body.value("register_id", "") : "";
  std::lock_guard lock(mu_);
  const RegisterEntry* r = registerIn(*c.workspace, registerId);
  if (!r) return fail(404, "this register is not in the workspace");
  if (!r->Register.QuotesReady) {
    return fail(422, fmt::format("this register can't take sales: {}", r->Register.QuotesIssue.value_or("")));
  }
  const gateway::OfflinePricing pricing = world_.pricingFor(r->Register, clock_.now());
  DemoCart cart;
  cart.Id = Uuid::random().toString();
  cart.RegisterId = registerId;
  cart.WorkspaceIdentity = c.workspace->Identity;
  cart.CustomerId = r->Register.DefaultCustomerId.value_or("");
  cart.CurrencyCode = world_.CurrencyCode;
  cart.Adjustments = cartAdjustments(pricing);
  // The cart's sales person defaults to the one linked to the calling account, if any.
  for (const gateway::SalesPerson& p : world_.SalesPersonnel) {
    if (p.UserId && *p.UserId == c.account->Id) {
      cart.SalesPersonnelId = p.Id;
      cart.SalesPersonnelName = p.Name;
      break;
    }
  }
  if (Status st = saveCart(cart); !st.ok()) return serverFault(st.error());
  return answerCart(cart);
}

// Each field present in the body is applied in turn; the first refusal ends the edit and editCart
// saves nothing, including fields already applied.
Reply BackOffice::updateCart(const Call& c) {
  auto in = bodyAs<gateway::CartUpdateInput>(c);
  if (!in.ok()) return failure(in.error(), 400);
  return editCart(c, [&](DemoCart& cart) -> std::optional<Reply> {
    const RegisterEntry* r = world_.registerEntry(cart.RegisterId);
    if (in->CustomerId) {
      auto it = std::find_if(world_.Customers.begin(), world_.Customers.end(),
                             [&](const Customer& k) { return k.Id == *in->CustomerId; });
      if (it == world_.Customers.end()) return fail(404, "no such customer");
      cart.CustomerId = it->Id;
    }
    if (in->Label) {
      std::string label(trimSpace(*in->Label));
      cart.Label = label.empty() ? std::nullopt : std::optional<std::string>(label);
    }
    // held true stamps HeldAt with the current time; held false clears it.
    if (in->Held) cart.HeldAt = *in->Held ? std::optional<TimePoint>(clock_.now()) : std::nullopt;
    // Clearing runs before setting, so a body with both ends up with the new code.
    if (in->ClearPromotionCode && *in->ClearPromotionCode) cart.PromotionCode.reset();
    if (in->PromotionCode) {
      const std::string code(trimSpace(*in->PromotionCode));
      if (code.empty()) {
        cart.PromotionCode.reset();
      } else {
        auto p = std::find_if(world_.Promotions.begin(), world_.Promotions.end(), [&](const auto& x) {
          // Codes match ignoring case, but the cart keeps the code as the caller typed it.
          return x.Method == orm::enums::kMethodCode && x.Code && equalIgnoringCase(*x.Code, code);
        });
        if (p == world_.Promotions.end()) return fail(404, fmt::format("no promotion has the code {}", quote(code)));
        if (Status st = orm::promotions::Availability(clock_.now(), *p); !st.ok()) {
          orm::promotions::Rejection rej{*p, p->Code, st.error(), Decimal()};
          return fail(422, fmt::format("promotion code {} cannot be applied: {}", code, rej.Message()));
        }
        cart.PromotionCode = code;
      }
    }
    // Any positive loyalty points are refused; zero or none pass and change nothing.
    if (in->LoyaltyPoints && *in->LoyaltyPoints > 0) return fail(422, "this shop has no loyalty programme");
    if (in->Notes) {
      std::string notes(trimSpace(*in->Notes));
      cart.Notes = notes.empty() ? std::nullopt : std::optional<std::string>(notes);
    }
    // Removing or restoring only flips an adjustment's Removed flag; the name must match exactly.
    for (const auto& [name, removed] : {std::pair{in->RemoveAdjustment, true}, std::pair{in->RestoreAdjustment, false}}) {
      if (!name) continue;
      auto a = std::find_if(cart.Adjustments.begin(), cart.Adjustments.end(),
                            [&](const models::CartAdjustment& x) { return x.Name == *name; });
      if (a == cart.Adjustments.end()) return fail(404, fmt::format("this cart has no adjustment named {}", quote(*name)));
      a->Removed = removed;
    }
    // A clear runs before a new discount is applied, so a body with both leaves the new one.
    if (in->ClearDiscount && *in->ClearDiscount) cart.ManualDiscount.reset();
    if (in->DiscountType || in->DiscountValue) {
      if (auto refused = manualDiscount(*c.account, r->Register, in->DiscountType, in->DiscountValue,
                                        in->DiscountReason, in->ApprovedBy, cart.ManualDiscount)) {
        return refused;
      }
    }
    // As with discounts, a clear runs before a new sales person is set.
    if (in->ClearSalesPersonnel && *in->ClearSalesPersonnel) {
      cart.SalesPersonnelId.clear();
      cart.SalesPersonnelName.clear();
    }
    if (in->SalesPersonnelId) {
      auto p = std::find_if(world_.SalesPersonnel.begin(), world_.SalesPersonnel.end(),
                            [&](const gateway::SalesPerson& x) { return x.Id == *in->SalesPersonnelId; });
      if (p == world_.SalesPersonnel.end()) return fail(404, "no such sales person");
      cart.SalesPersonnelId = p->Id;
      cart.SalesPersonnelName = p->Name;
    }
    return std::nullopt;
  });
}

Reply BackOffice::deleteCart(const Call& c) {
  std::lock_guard lock(mu_);
  auto loaded = loadCart(c.path.at(0), *c.workspace);
  if (!loaded.ok()) return serverFault(loaded.error());
  if (!*loaded) return fail(404, std::string(kNoCart));
  if (Status st = db_.run("DELETE FROM carts WHERE id = ?", {c.path.at(0)}); !st.ok()) return serverFault(st.error());
  return ok(nullptr, "cart deleted");
}

// Finds the product by variant, with an optional pack, or by a scanned code, checks the quantity,
// merges into a line with the same variant and pack or adds one, then checks stock.
std::optional<Reply> BackOffice::addLine(DemoCart& cart, const Call& c) {
  auto in = bodyAs<gateway::CartItemInput>(c);
  if (!in.ok()) return failure(in.error(), 400);
  auto ordered = quantityOf(in->Quantity);
  if (!ordered.ok() || ordered->sign() <= 0) return fail(422, "quantity must be more than zero");
  Quantity quantity = *ordered;
  CatalogProduct product;
  std::optional<CatalogPack> pack;
  if (in->VariantId && !in->VariantId->empty()) {
    auto p = productByVariant(db_, *in->VariantId);
    if (!p.ok()) return serverFault(p.error());
    if (!*p) return fail(404, "this product is not in the catalogue");
    product = std::move(**p);
    if (in->PackId && !in->PackId->empty()) {
      pack = sellablePack(product, *in->PackId);
      if (!pack) return fail(422, fmt::format("{} isn't sold in that pack", product.Sku.value_or("")));
    }
  } else if (in->Code && !trimSpace(*in->Code).empty()) {
    auto m = matchCode(db_, trimSpace(*in->Code), world_.ScaleRules);
    if (!m.ok()) return failure(m.error());
    if (!*m) return fail(404, std::string(kNoMatch));
    product = std::move((*m)->Product);
    // A scale label's quantity replaces the ordered one.
    if ((*m)->Scanned) quantity = *(*m)->Scanned;
    if ((*m)->Pack) {
      pack = sellablePack(product, (*m)->Pack->Id);
      if (!pack) return fail(422, fmt::format("{} isn't sold in packs", product.Sku.value_or("")));
    }
  } else {
    return fail(422, "name the product to add: variant_id or code");
  }
  const std::string sku = product.Sku.value_or("");
  const std::string unit = unitOf(product);
  // Pack lines count whole packs, so they are checked against the each unit rather than the
  // product's unit.
  const std::string validationUnit = pack ? std::string(measure::kEach) : unit;
  if (Status st = measure::ValidateQuantity(validationUnit, quantity); !st.ok()) {
    return fail(422, fmt::format("{}: {}", sku, st.error().message()));
  }
  std::optional<Decimal> price;
  if (in->Price) {
    if (!product.OpenPrice) return fail(422, fmt::format("{} has a fixed price; use a price override to change it", sku));
    if (*in->Price < 0) return fail(422, "a price can't be negative");
    price = money4(*in->Price);
  }
  const std::string packId = pack ? pack->Id : "";
  auto same = std::find_if(cart.Lines.begin(), cart.Lines.end(), [&](const DemoLine& l) {
    return l.VariantId == product.VariantId && l.PackId == packId;
  });
  // An open-priced product with no catalogue price needs a price now, unless the line it would
  // join already has an override.
  if (product.OpenPrice && !product.HasPrice && !price && (same == cart.Lines.end() || !same->PriceOverride)) {
    return fail(422, fmt::format("enter a price for {}", product.Title.value_or("")));
  }
  if (same != cart.Lines.end()) {
    // A line whose stored unit no longer matches the product's unit is not merged.
    if (measure::canonicalUnit(same->Unit) != unit) {
      return fail(422, fmt::format("{} is now sold by {}; remove it from the cart and add it again", sku,
                                   measure::Symbol(unit)));
    }
    // Merging adds quantities, so 2 and then 3 give one line of 5, checked again as a whole.
    const Quantity total = same->Quantity + quantity;
    if (Status st = measure::ValidateQuantity(validationUnit, total); !st.ok()) {
      return fail(422, fmt::format("{}: {}", sku, st.error().message()));
    }
    same->Quantity = total;
    same->Unit = unit;
    // A new price replaces any override and clears its reason and approver.
    if (price) {
      same->PriceOverride = price;
      same->OverrideReason.clear();
      same->OverrideBy.clear();
    }
  } else {
    DemoLine line;
    line.Id = Uuid::random().toString();
    line.VariantId = product.VariantId.value_or("");
    line.PackId = packId;
    line.Unit = unit;
    line.Quantity = quantity;
    line.PriceOverride = price;
    cart.Lines.push_back(std::move(line));
  }
  // Stock is checked after the line is in place, so the cart's total including this addition is
  // compared.
  return checkStock(cart, product);
}

Reply BackOffice::addItem(const Call& c) {
  return editCart(c, [&](DemoCart& cart) { return addLine(cart, c); });
}

Reply BackOffice::updateItem(const Call& c) {
  auto in = bodyAs<gateway::CartItemUpdateInput>(c);
  if (!in.ok()) return failure(in.error(), 400);
  return editCart(c, [&](DemoCart& cart) -> std::optional<Reply> {
    auto it = std::find_if(cart.Lines.begin(), cart.Lines.end(), [&](const DemoLine& l) { return l.Id == c.path.at(1); });
    if (it == cart.Lines.end()) return fail(404, std::string(kNoLine));
    auto product = productByVariant(db_, it->VariantId);
    if (!product.ok()) return serverFault(product.error());
    if (in->Quantity) {
      auto q = quantityOf(*in->Quantity);
      if (!q.ok()) return failure(q.error());
      // A quantity of zero or less removes the line.
      if (q->sign() <= 0) {
        cart.Lines.erase(it);
        return std::nullopt;
      }
      // Stock is rechecked only when the quantity grows, so a cart already over stock can still be
      // reduced.
      const bool grew = *q > it->Quantity;
      it->Quantity = *q;
      if (*product) {
        // Pack lines are checked as each, as in addLine.
        const std::string unit = it->PackId.empty() ? unitOf(**product) : std::string(measure::kEach);
        if (Status st = measure::ValidateQuantity(unit, *q); !st.ok()) {
          return fail(422, fmt::format("{}: {}", (*product)->Sku.value_or(""), st.error().message()));
        }
        if (grew)
          if (auto refused = checkStock(cart, **product)) return refused;
      } else if (grew) {
        // A product gone from the catalogue can still be reduced but not increased.
        return fail(422, "this product is no longer in the catalogue");
      }
    }
    if (in->Note) {
      std::string note(trimSpace(*in->Note));
      it->Note = note.empty() ? std::nullopt : std::optional<std::string>(note);
    }
    if (in->ClearPriceOverride && *in->ClearPriceOverride) {
      it->PriceOverride.reset();
      it->OverrideReason.clear();
      it->OverrideBy.clear();
    }
    if (in->PriceOverride) {
      if (*in->PriceOverride < 0) return fail(422, "a price can't be negative");
      auto why = reasonText(in->OverrideReason, "a price override");
      if (!why.ok()) return failure(why.error());
      // The approver is approved_by when given, otherwise the caller if a manager; an empty
      // approved_by counts as no approver and is refused.
      const std::string approver = in->ApprovedBy.value_or(c.account->Manager ? c.account->Id : "");
      if (approver.empty()) return fail(403, "a manager must approve a price override");
      it->PriceOverride = money4(*in->PriceOverride);
      it->OverrideReason = *why;
      it->OverrideBy = approver;
    }
    if (in->ClearDiscount && *in->ClearDiscount) it->ManualDiscount.reset();
    if (in->DiscountType || in->DiscountValue) {
      const RegisterEntry* r = world_.registerEntry(cart.RegisterId);
      if (auto refused = manualDiscount(*c.account, r->Register, in->DiscountType, in->DiscountValue,
                                        in->DiscountReason, in->ApprovedBy, it->ManualDiscount)) {
        return refused;
      }
    }
    return std::nullopt;
  });
}

Reply BackOffice::removeItem(const Call& c) {
  return editCart(c, [&](DemoCart& cart) -> std::optional<Reply> {
    auto it = std::find_if(cart.Lines.begin(), cart.Lines.end(), [&](const DemoLine& l) { return l.Id == c.path.at(1); });
    if (it == cart.Lines.end()) return fail(404, std::string(kNoLine));
    cart.Lines.erase(it);
    return std::nullopt;
  });
}

// Empties the lines but keeps the cart with its customer, discount and adjustments.
Reply BackOffice::clearCart(const Call& c) {
  return editCart(c, [&](DemoCart& cart) -> std::optional<Reply> {
    cart.Lines.clear();
    return std::nullopt;
  });
}

// Needs a non-empty cart and an open shift on its register; prices it, then inserts a PENDING
// quote and deletes the cart in one transaction.
Reply BackOffice::checkout(const Call& c) {
  if (c.body.is_object() && c.body.contains("layaway_term_id")) return fail(422, "this shop offers no layaways");
  std::lock_guard lock(mu_);
  auto loaded = loadCart(c.path.at(0), *c.workspace);
  if (!loaded.ok()) return serverFault(loaded.error());
  if (!*loaded) return fail(404, std::string(kNoCart));
  const DemoCart& cart = **loaded;
  if (cart.Lines.empty()) return fail(422, "add items to the cart before checking out");
  auto shift = openShiftWhere("register_id", cart.RegisterId);
  if (!shift.ok()) return serverFault(shift.error());
  if (!*shift) return fail(422, "open a shift on this register before checking out");
  const RegisterEntry* r = world_.registerEntry(cart.RegisterId);
  const gateway::OfflinePricing pricing = world_.pricingFor(r->Register, clock_.now());
  auto priced = priceCart(db_, cart, pricing, clock_.now());
  if (!priced.ok()) return failure(priced.error());
  auto count = db_.scalar("SELECT COUNT(*) FROM quotes");
  if (!count.ok()) return serverFault(count.error());
  // The quote number is the count of stored quotes plus one, so 41 quotes give Q-000042 and
  // receipt number 42.
  const int64_t number = std::stoll(count->value_or("0")) + 1;

  const TimePoint now = clock_.now();
  std::string customerName;
  for (const Customer& k : world_.Customers)
    if (k.Id == cart.CustomerId) customerName = k.DisplayName;
  Json lines = Json::array();
  for (size_t i = 0; i < cart.Lines.size(); ++i) {
    // priced->Products lines up with cart.Lines by index.
    const CatalogProduct& p = priced->Products[i];
    Quantity factor = Quantity::fromInt(1);
    if (auto pack = sellablePack(p, cart.Lines[i].PackId)) factor = pack->Quantity;
    // stock_quantity is in base units, so 2 packs of 6 give 12; settleQuote later subtracts it
    // from stock.
    lines.push_back({{"variant_id", cart.Lines[i].VariantId},
                     {"stock_quantity", (cart.Lines[i].Quantity * factor).round(4).decimal().toString()}});
  }
  Json quote = {{"id", Uuid::random().toString()},
                {"quote_reference", fmt::format("Q-{:06d}", number)},
                {"receipt_number", number},
                {"register_id", cart.RegisterId},
                {"shift_id", (**shift).at("id")},
                {"cashier_id", c.account->Id},
                {"cashier_name", displayName(*c.account)},
                {"customer_id", cart.CustomerId},
                {"customer_name", customerName},
                {"currency_code", cart.CurrencyCode},
                {"status", "PENDING"},
                {"amount", priced->Result.Total.toString()},
                {"subtotal", priced->Result.Subtotal.toString()},
                {"discount_total", priced->Result.DiscountTotal.toString()},
                {"tax_total", priced->Result.TaxTotal.toString()},
                {"lines", lines},
                {"tenders", Json::array()},
                {"created_at", formatRfc3339Seconds(now)}};
  quote["shift_quote"] = shiftQuoteOf(quote).toJson();
  Transaction tx(db_);
  if (Status st = tx.begin(); !st.ok()) return serverFault(st.error());
  if (Status st = db_.run("INSERT INTO quotes (id, shift_id, register_id, status, created_at, data) VALUES (?, ?, ?, "
                          "'PENDING', ?, ?)",
                          {quote["id"].get<std::string>(), quote["shift_id"].get<std::string>(), cart.RegisterId,
                           formatDbTimestamp(now), dumpJson(quote)});
      !st.ok()) {
    return serverFault(st.error());
  }
  // The insert and the delete are committed together.
  if (Status st = db_.run("DELETE FROM carts WHERE id = ?", {cart.Id}); !st.ok()) return serverFault(st.error());
  if (Status st = tx.commit(); !st.ok()) return serverFault(st.error());
  return ok({{"cart", cartView(cart, *priced, pricing).toJson()},
             {"quote",
              {{"id", quote["id"]},
               {"quote_reference", quote["quote_reference"]},
               {"customer_id", cart.CustomerId},
               {"currency_code", cart.CurrencyCode},
               {"status", "PENDING"},
               {"amount", priced->Result.Total.toDouble()}}},
             {"shift_quote", quote["shift_quote"]}},
            "quote created");
}

Reply BackOffice::confirmQuote(const Call& c) {
  auto tenders = tendersOf(c.body);
  if (!tenders.ok()) return failure(tenders.error(), 400);
  std::lock_guard lock(mu_);
  auto text = db_.scalar("SELECT data FROM quotes WHERE id = ?", {c.path.at(0)});
  if (!text.ok()) return serverFault(text.error());
  auto parsed = *text ? parseJson(**text) : Result<Json>(Json());
  if (!parsed.ok()) return serverFault(parsed.error());
  Json q = std::move(*parsed);
  const RegisterEntry* r = q.is_object() ? registerIn(*c.workspace, q.value("register_id", "")) : nullptr;
  if (!r) return fail(404, "no such quote");
  if (q["status"] == "PAID") return fail(409, "this quote is already paid");
  if (q["status"] == "VOIDED") return fail(409, "this quote was voided");
  // failNextConfirmation_ answers one confirmation with a 500 and resets, before any tender is
  // checked.
  if (failNextConfirmation_.exchange(false)) return fail(500, "the payment service did not answer");
  if (tenders->empty()) return fail(422, "add the tenders taken for this sale");
  Decimal tendered;
  Json tenderList = Json::array();
  for (const gateway::QuoteTender& t : *tenders) {
    // Each tender's method must have a tender account on the register.
    const bool taken = std::any_of(r->Register.TenderAccounts.begin(), r->Register.TenderAccounts.end(),
                                   [&](const gateway::TenderAccount& a) { return a.Method == t.Method; });
    if (!taken) return fail(422, fmt::format("{} is not taken on this register", t.Method));
    const Decimal amount = money4(t.Amount);
    if (amount.sign() <= 0) return fail(422, "a tender must be more than zero");
    tendered += amount;
    Json tj = {{"method", t.Method}, {"amount", amount.toString()}};
    if (t.Reference) tj["reference"] = *t.Reference;
    tenderList.push_back(std::move(tj));
  }
  const Decimal amount = decimalText(q, "amount");
  // Tenders may fall short by at most one cent: 9.99 covers 10.00, 9.98 does not.
  if (tendered < amount - Decimal::parse("0.01").value()) return fail(422, "the tenders don't cover the amount due");
  TimePoint paidAt = clock_.now();
  // A date in the body replaces the current time as the payment time.
  if (c.body.is_object() && c.body.contains("date") && c.body["date"].is_string()) {
    auto t = parseRfc3339(c.body["date"].get<std::string>());
    if (!t.ok()) return fail(400, "date must be an RFC 3339 time");
    paidAt = *t;
  }

  Transaction tx(db_);
  if (Status st = tx.begin(); !st.ok()) return serverFault(st.error());
  auto warnings = settleQuote(q, tenderList, tendered, paidAt);
  if (!warnings.ok()) return serverFault(warnings.error());
  if (Status st = tx.commit(); !st.ok()) return serverFault(st.error());
  const Decimal change = decimalText(q, "change_due");
  return ok({{"quote", quoteRecord(q)},
             {"receipt", q["receipt"]},
             {"change_due", change.toDouble()},
             {"stock_warnings", *warnings}},
            "payment recorded");
}

// Numbers the quote as checkout does and stores it; a shift_id that is not a string is stored as
// NULL.
Status BackOffice::insertQuote(Json& q) {
  LF_ASSIGN_OR_RETURN(auto count, db_.scalar("SELECT COUNT(*) FROM quotes"));
  const int64_t number = std::stoll(count.value_or("0")) + 1;
  q["quote_reference"] = fmt::format("Q-{:06d}", number);
  q["receipt_number"] = number;
  q["shift_quote"] = shiftQuoteOf(q).toJson();
  const Json& shift = q.at("shift_id");
  return db_.run("INSERT INTO quotes (id, shift_id, register_id, status, created_at, data) VALUES (?, ?, ?, ?, ?, ?)",
                 {q.at("id").get<std::string>(), shift.is_string() ? SqlValue(shift.get<std::string>()) : SqlValue(nullptr),
                  q.at("register_id").get<std::string>(), q.at("status").get<std::string>(),
                  formatDbTimestamp(clock_.now()), dumpJson(q)});
}

// Reduces stock for tracked lines, marks the quote PAID with its tenders, change and receipt, and
// rewrites its row; confirmQuote runs it inside a transaction with the stock updates.
Result<Json> BackOffice::settleQuote(Json& q, const Json& tenderList, const Decimal& tendered, TimePoint paidAt) {
  const Decimal amount = decimalText(q, "amount");
  Decimal change = tendered - amount;
  if (change.sign() < 0) change = Decimal();
  Json warnings = Json::array();
  const TimePoint now = clock_.now();
  for (const Json& line : q.value("lines", Json::array())) {
    LF_ASSIGN_OR_RETURN(auto p, productByVariant(db_, line.value("variant_id", "")));
    // Products no longer in the catalogue, untracked products, products with no stock figure and
    // lines with unreadable quantities are skipped.
    if (!p || !p->TrackInventory || !p->AvailableQuantity) continue;
    auto sold = Quantity::parse(line.value("stock_quantity", "0"));
    if (!sold.ok()) continue;
    const Quantity before = *p->AvailableQuantity;
    p->AvailableQuantity = before - *sold;
    // Stock may go negative; a warning is added only when backorder is off, naming what was left
    // before, or 0 if nothing was.
    if (p->AvailableQuantity->sign() < 0 && !p->Backorder) {
      warnings.push_back(fmt::format("{} had only {} in stock", productName(*p),
                                     measure::Label(before.sign() > 0 ? before : Quantity(), unitOf(*p))));
    }
    LF_RETURN_IF_ERROR(updateProduct(db_, *p, now));
  }
  q["status"] = "PAID";
  q["tenders"] = tenderList;
  q["amount_tendered"] = tendered.toString();
  q["change_due"] = change.toString();
  q["paid_at"] = formatRfc3339Seconds(paidAt);
  q["receipt"] = {{"id", Uuid::random().toString()},
                  {"receipt_reference", fmt::format("R-{:06d}", q.value("receipt_number", int64_t{0}))}};
  q["shift_quote"] = shiftQuoteOf(q).toJson();
  LF_RETURN_IF_ERROR(
      db_.run("UPDATE quotes SET status = 'PAID', data = ? WHERE id = ?", {dumpJson(q), q.at("id").get<std::string>()}));
  return warnings;
}

// Only a quote that is neither PAID nor VOIDED can be voided; an optional reason is trimmed and
// stored.
Reply BackOffice::voidQuote(const Call& c) {
  std::lock_guard lock(mu_);
  auto text = db_.scalar("SELECT data FROM quotes WHERE id = ?", {c.path.at(0)});
  if (!text.ok()) return serverFault(text.error());
  auto parsed = *text ? parseJson(**text) : Result<Json>(Json());
  if (!parsed.ok()) return serverFault(parsed.error());
  Json q = std::move(*parsed);
  if (!q.is_object() || !registerIn(*c.workspace, q.value("register_id", ""))) return fail(404, "no such quote");
  if (q["status"] == "PAID") return fail(409, "a paid quote can't be voided");
  if (q["status"] == "VOIDED") return fail(409, "this quote was already voided");
  q["status"] = "VOIDED";
  if (c.body.is_object() && c.body.contains("reason") && c.body["reason"].is_string()) {
    q["void_reason"] = std::string(trimSpace(c.body["reason"].get<std::string>()));
  }
  q["shift_quote"] = shiftQuoteOf(q).toJson();
  if (Status st = db_.run("UPDATE quotes SET status = 'VOIDED', data = ? WHERE id = ?", {dumpJson(q), c.path.at(0)});
      !st.ok()) {
    return serverFault(st.error());
  }
  return ok(quoteRecord(q), "quote voided");
}

}  // namespace ledgerfoil::demo
