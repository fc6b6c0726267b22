// The demo back office's state and its answers: sign-in and sessions, registers, shifts, the
// catalogue, online carts, quotes and the test controls. Every answer is a Reply (status, payload,
// message) that the server wraps in the envelope.
//
// Thread safety: every member may be called from any thread; one lock serialises the state and
// the database connection.
#pragma once

#include <atomic>
#include <chrono>
#include <functional>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/clock.h"
#include "base/json.h"
#include "base/result.h"
#include "orm/domain/offline/ingest.h"
#include "orm/domain/offline/keys.h"
#include "orm/domain/offline/records.h"
#include "tools/demo-backoffice/authority.h"
#include "tools/demo-backoffice/carts.h"
#include "tools/demo-backoffice/database.h"
#include "tools/demo-backoffice/settings.h"
#include "tools/demo-backoffice/world.h"

namespace ledgerfoil::demo {

struct Reply {
  int status = 200;
  Json data;  // null when there is nothing to answer
  std::string message;
  std::optional<std::string> lastId;
  std::optional<std::string> rawData;  // the payload as JSON text, sent as it is instead of `data`
  std::optional<std::string> rawBody;  // bytes answered as they are (octet-stream), with no envelope
};

// A till registered with a workspace.
struct TillEntry {
  std::string Id;
  std::string WorkspaceId;
  std::string Fingerprint;
  std::string Name;
  std::string InstallId;
  std::string Status;  // "active" or "revoked"
  orm::offline::PublicKeys Keys;
  std::string RegisteredAt;

  bool revoked() const { return Status == "revoked"; }
};

// What a request without a bearer token offers as the till's proof, exactly as received.
struct TillProof {
  std::string method;
  std::string target;  // path and query as received
  std::string body;
  std::string fingerprint;
  std::string challenge;
  std::string signature;
  std::string entity;
  std::string project;
};

// One call as the server hands it on, after authentication and scoping.
struct Call {
  std::vector<std::string> path;                 // the route's captured path segments, decoded
  std::map<std::string, std::string> params;     // query parameters, decoded
  Json body;                                     // null when none was sent
  std::string entity;                            // the Entity header (billing)
  std::optional<Account> account;                // the signed-in account (token routes)
  std::optional<Workspace> workspace;            // the scope (scoped routes)
  std::optional<TillEntry> till;                 // the signing till, on a till-signed request
  std::string raw;                               // the body's bytes, on routes that take a file

  std::string param(const std::string& name) const;
};

// The lowercase hex SHA-256 of a token: all the back office keeps of it.
std::string tokenHash(std::string_view token);

class BackOffice {
 public:
  // Opens DIR/backoffice.db, seeding it when new or when settings.reset.
  static Result<std::unique_ptr<BackOffice>> open(const Settings& settings, Clock& clock);

  const Settings& settings() const { return settings_; }
  std::string managerEmail() const;

  // The account a bearer token belongs to, or none (unknown, expired or not an access token).
  std::optional<Account> authenticate(std::string_view token);
  // The workspace the scope headers name, when the account may open it; `known` tells a scope that
  // exists but is not the account's (403) from none at all.
  std::optional<Workspace> scope(const Account& account, std::string_view entity, std::string_view project,
                                 bool* known);

  // Sign-in and identity.
  Reply login(const Call& c);
  Reply verifyOtp(const Call& c);
  Reply verifyTotp(const Call& c);
  Reply verifyCurrentPassword(const Call& c);
  Reply verifyCurrentTotp(const Call& c);
  Reply profile(const Call& c);
  Reply organisations(const Call& c);
  Reply billing(const Call& c);
  Reply access(const Call& c);

  // Registers and shifts.
  Reply registers(const Call& c);
  Reply registerOne(const Call& c);
  Reply currentShift(const Call& c);
  Reply openShift(const Call& c);
  Reply closeShift(const Call& c);
  Reply shiftReport(const Call& c);
  Reply shiftQuotes(const Call& c);
  Reply salesPeople(const Call& c);

  // Catalogue.
  Reply categoriesOf(const Call& c);
  Reply searchProducts(const Call& c);
  Reply lookupProduct(const Call& c);
  Reply lookupCatalogue(const Call& c);
  Reply createFromCatalogue(const Call& c);
  Reply offlineCatalog(const Call& c);
  Reply pricing(const Call& c);

  // Carts, quotes.
  Reply carts(const Call& c);
  Reply cart(const Call& c);
  Reply openCart(const Call& c);
  Reply updateCart(const Call& c);
  Reply deleteCart(const Call& c);
  Reply addItem(const Call& c);
  Reply updateItem(const Call& c);
  Reply removeItem(const Call& c);
  Reply clearCart(const Call& c);
  Reply checkout(const Call& c);
  Reply confirmQuote(const Call& c);
  Reply voidQuote(const Call& c);

  // Till keys, configurations and offline uploads.
  Reply authority(const Call& c);
  Reply tillChallenge(const Call& c);
  Reply registerTill(const Call& c);
  Reply tillConfig(const Call& c);
  Reply uploadOffline(const Call& c);
  // Checks a till-signed request; on success fills the call's workspace, till and an account that
  // stands for the till, else answers the refusal (401, or 403 for a revoked till).
  std::optional<Reply> authenticateTill(const TillProof& proof, Call& call);

  // Test control.
  Reply revokeTill(std::string_view fingerprint);
  Reply reissueConfig(std::string_view fingerprint);
  Reply rotateAuthority();
  Reply setVerdict(std::string_view mode);
  Reply ingestedRecords();
  Reply registeredTills();
  // A file a till exported, carried by hand: ingested for the workspace its sender is registered
  // in (`workspace` names one when the till is registered in several).
  Reply ingestByHand(std::string_view bytes, std::string_view workspace);
  void expireSessions();
  void failNextConfirmation() { failNextConfirmation_ = true; }
  Status reset();

 private:
  BackOffice(Settings settings, Clock& clock, Database db, AuthorityKeyPair authority,
             std::filesystem::path authorityFile);
  Status loadWorld();
  // Keeps a PIN hash per offline cashier that matches its PIN setting and the hashing parameters,
  // hashing again (and counting a new cashier set) only when one of them changed.
  Status refreshCashierHashes();

  // Under mu_.
  Result<std::string> newSession(const Account& account, std::string_view kind, std::chrono::minutes lifetime);
  const Account* sessionAccount(std::string_view token, std::string_view kind);
  Reply signInStep(const Call& c, std::string_view kind, const std::string& expected);
  const RegisterEntry* registerIn(const Workspace& ws, std::string_view id) const;
  Result<std::optional<Json>> shiftRow(std::string_view id);
  Result<std::optional<Json>> openShiftWhere(std::string_view column, std::string_view value);
  Result<Json> shiftView(const Json& row);
  Result<std::vector<Json>> paidQuotes(std::string_view shiftId);
  Result<Json> registerView(const RegisterEntry& r);
  Result<std::optional<DemoCart>> loadCart(std::string_view id, const Workspace& ws);
  Status saveCart(DemoCart& cart);
  // Prices and answers the cart; on a pricing failure answers 422 with its sentence.
  Reply answerCart(const DemoCart& cart);
  // Applies `edit`, prices, saves and answers; an edit or pricing failure saves nothing.
  Reply editCart(const Call& c, const std::function<std::optional<Reply>(DemoCart&)>& edit);
  std::optional<Reply> addLine(DemoCart& cart, const Call& c);
  Result<Json> productView(const orm::offline::CatalogProduct& p);
  // Pays a quote inside the caller's transaction: stock out, tenders and the payment time kept.
  // Numbers and stores a new quote (its shift view filled in), inside the caller's transaction.
  Status insertQuote(Json& q);
  Result<Json> settleQuote(Json& q, const Json& tenderList, const Decimal& tendered, TimePoint paidAt);
  Result<std::optional<TillEntry>> tillIn(std::string_view workspaceId, std::string_view fingerprint);
  Result<int64_t> cashiersVersion();
  Result<std::string> configFile(const TillEntry& till, const Workspace& ws);
  Reply ingest(std::string_view bytes, const Workspace& ws, const std::optional<TillEntry>& signer, bool tillSigned);
  Result<orm::offline::SaleOutcome> ingestRecord(const RawJson& record, const TillEntry& till, const Workspace& ws,
                                                 const std::string& fileId, bool tillSigned);
  Result<orm::offline::SaleOutcome> ingestSale(const orm::offline::Sale& sale, const std::string& recordId,
                                               const TillEntry& till, const Workspace& ws);
  Result<orm::offline::SaleOutcome> resentRecord(const std::string& recordId, const std::string& status,
                                                 const std::string& quoteId, bool tillSigned);

  const Settings settings_;
  Clock& clock_;
  std::atomic<bool> failNextConfirmation_{false};

  std::mutex mu_;
  Database db_;  // guarded by mu_
  World world_;  // guarded by mu_
  AuthorityKeyPair authority_;                 // guarded by mu_
  const std::filesystem::path authorityFile_;  // where rotations are written
  std::string verdict_;                        // guarded by mu_
};

}  // namespace ledgerfoil::demo
