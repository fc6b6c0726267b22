// Till keys, configurations and offline uploads against a demo back office serving on loopback,
// driven by the till's own client (its request signing) and by hand-made requests where a test
// needs bytes the client would never send.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <httplib.h>
#include <sys/stat.h>

#include <fstream>
#include <sstream>
#include <thread>

#include "base/random.h"
#include "base/uuid.h"
#include "orm/domain/offline/config.h"
#include "orm/domain/offline/ingest.h"
#include "orm/domain/offline/pin.h"
#include "orm/domain/offline/sync_file.h"
#include "pos/gateway/client.h"
#include "tools/demo-backoffice/backoffice.h"
#include "tools/demo-backoffice/backoffice_testing.h"
#include "tools/demo-backoffice/seed.h"
#include "tools/demo-backoffice/server.h"

namespace ledgerfoil::demo {
namespace {

namespace offline = orm::offline;
using ::testing::HasSubstr;
using ::testing::Not;
using testing::bodyCall;
using testing::smallSettings;
using testing::TempFolder;

// Every ManualClock in these tests starts here, and the sale and shift times below are offsets
// from it: a sale is at kStart + 3 minutes, and a shift closes at kStart + 1 hour.
const TimePoint kStart = parseRfc3339("2025-03-01T10:00:00Z").value();
// This is the path prefix of the point-of-sale endpoints. The challenge, configuration, upload,
// report and quote paths are all built by appending to it.
constexpr std::string_view kPos = "/commerce-service/commerce/pos";
// Demo copies this into Settings::controlToken, and control() sends it as a bearer token. The last
// test shows that a control call without it gets 401.
const std::string kControl = "control-token-for-tests";

// Reads the whole file in binary mode into a string. The authority test uses it to get the stored
// private key fields, then checks that they do not leak into the authority answer.
std::string readFile(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// Views the string's bytes as uint8_t without copying. The span borrows the string's storage, so
// the string must outlive every use of the span. That holds here because each caller passes a
// string that lives through the call it feeds.
std::span<const uint8_t> bytesOf(std::string_view s) {
  return {reinterpret_cast<const uint8_t*>(s.data()), s.size()};
}

// A till's keys as its install identity holds them.
struct TillKeys {
  // Both fields are 32-byte secrets. The public halves that keys() returns are derived from them:
  // X25519 from encryption and Ed25519 from seed.
  offline::Key32 encryption{};
  offline::Key32 seed{};

  // Each TillKeys draws fresh secure random bytes, so every instance is a different till. That is
  // why a throwaway TillKeys() serves as an unknown fingerprint in the configuration test.
  TillKeys() {
    secureRandomBytes(encryption);
    secureRandomBytes(seed);
  }
  // fingerprint() and code() are both derived from these public keys. The same TillKeys therefore
  // always gives the same fingerprint, which is how a second registration maps to the same till.
  offline::PublicKeys keys() const { return {offline::X25519Public(encryption), offline::Ed25519Public(seed)}; }
  std::string fingerprint() const { return offline::Fingerprint(keys()); }
  std::string code() const { return offline::EncodeTillCode(keys()); }
  gateway::TillCredential credential() const {
    // The signer captures the seed by value, so the credential keeps working even if this TillKeys
    // goes away. It signs the message bytes with Ed25519 and returns the signature as base64.
    return {fingerprint(), [seed = seed](std::string_view message) -> Result<std::string> {
              return base64Encode(std::span<const uint8_t>(offline::Ed25519Sign(seed, bytesOf(message))));
            }};
  }
};

// A back office serving on a free loopback port, on a clock the test moves.
class Demo {
 public:
  // The control token is set before `adjust` runs, so a test could override it. If open fails, the
  // failure is recorded and the constructor returns with backOffice_ and server_ null. The
  // destructor then skips both stop and join.
  explicit Demo(const std::function<void(Settings&)>& adjust = {}) : clock_(kStart) {
    Settings s = smallSettings(dir_.path());
    s.controlToken = kControl;
    if (adjust) adjust(s);
    auto b = BackOffice::open(s, clock_);
    if (!b.ok()) {
      ADD_FAILURE() << b.error().message();
      return;
    }
    backOffice_ = std::move(*b);
    server_ = std::make_unique<Server>(*backOffice_);
    // Binding port 0 lets the system pick a free loopback port. A failed bind leaves port_ at 0.
    port_ = server_->bind("127.0.0.1", 0).value_or(0);
    // listen() blocks until stop(), so it runs on its own thread. That thread is joined in the
    // destructor.
    serving_ = std::thread([this] { server_->listen(); });
    // Stopping works only once it listens.
    httplib::Client probe("127.0.0.1", port_);
    // Polls /health up to 500 times at 10 ms apart, about 5 seconds at most. The loop ends as soon
    // as any response comes back.
    for (int i = 0; i < 500 && !probe.Get("/health"); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  // stop() must come before join(). Otherwise join would wait forever on the blocking listen().
  ~Demo() {
    if (server_) server_->stop();
    if (serving_.joinable()) serving_.join();
  }

  BackOffice& backOffice() { return *backOffice_; }
  ManualClock& clock() { return clock_; }
  const std::filesystem::path& dir() const { return dir_.path(); }
  std::string url() const { return "http://127.0.0.1:" + std::to_string(port_); }
  // Each call makes a new client on the bound port. The 60-second read timeout covers slow calls
  // such as large uploads.
  httplib::Client http() const {
    httplib::Client c("127.0.0.1", port_);
    c.set_read_timeout(std::chrono::seconds(60));
    return c;
  }

  // Logs in with the demo password. If the answer asks for a one-time code, it verifies the fixed
  // code against the returned token. The result is the "access" token, or an empty string when the
  // answer has none.
  std::string token(std::string_view email) {
    Reply r = backOffice_->login(bodyCall({{"email", email}, {"password", "ledgerfoil-demo"}, {"redirect_url", ""}}));
    if (r.data.value("otp_required", false)) {
      r = backOffice_->verifyOtp(bodyCall({{"code", "246810"}, {"token", r.data["token"]}}));
    }
    return r.data.value("access", "");
  }
  // A client signed in as `email` (or, with none, signing as `till`) in a workspace.
  std::unique_ptr<gateway::Client> client(std::string_view email, const TillKeys* till = nullptr,
                                          const std::string& workspace = "high-street") {
    // The client shares this Demo's ManualClock. Advancing the test clock therefore also moves the
    // times the client uses when signing.
    gateway::ClientOptions options;
    options.baseUrl = url();
    options.clock = &clock_;
    auto c = std::make_unique<gateway::Client>(options);
    // An empty email means no session, so a client made with a till acts purely as that till
    // through its request signatures.
    if (!email.empty()) c->setToken(token(email));
    if (till) c->setTill(till->credential());
    // The organisation is always ORG-LFDEMO, and only the workspace varies. That lets tests check
    // that a till registered in "high-street" is unknown in "outlet".
    c->setScope("ORG-LFDEMO", workspace);
    return c;
  }
  // Calls the back office directly rather than over HTTP, and parses the public authority record
  // it returns. Tests use the result as the current key id and as the signing and encryption keys
  // for sealing and reading files.
  offline::AuthorityKey authority() {
    return offline::AuthorityKeyRecord::fromJson(backOffice_->authority(Call{}).data["key"]).value().Key().value();
  }
  // Returns null when no response arrives. Otherwise it returns {status, body}, or only {status}
  // when the body is not JSON, so callers can always index ["status"] on a response that came
  // back.
  Json control(const std::string& path, const std::string& body = "{}", const std::string& type = "application/json") {
    auto res = http().Post(path, httplib::Headers{{"Authorization", "Bearer " + kControl}}, body, type);
    if (!res) return nullptr;
    auto j = parseJson(res->body);
    return j.ok() ? Json{{"status", res->status}, {"body", *j}} : Json{{"status", res->status}};
  }

 private:
  // Members are destroyed in reverse order. The temporary folder, declared first, is therefore
  // removed last, after the back office that writes into it has closed.
  TempFolder dir_;
  ManualClock clock_;
  std::unique_ptr<BackOffice> backOffice_;
  // The server holds a reference to *backOffice_. Declaring it after backOffice_ makes it
  // destroyed first, so it never outlives the back office.
  std::unique_ptr<Server> server_;
  std::thread serving_;
  int port_ = 0;
};

// Formats a failure for test output as the API status (or "none" when there is none) followed by
// the message, for example "403 only a register manager can register a till".
std::string statusOf(const Error& e) {
  auto s = gateway::apiStatus(e);
  return (s ? std::to_string(*s) : "none") + " " + e.message();
}

// Registers the till as a manager, with a fixed name and install id. On failure it records the
// expectation and returns an empty Till, so the test continues with blank fields instead of
// stopping.
gateway::Till registerTill(Demo& demo, const TillKeys& till, std::string_view email = kManagerEmail) {
  auto manager = demo.client(email);
  auto t = manager->RegisterTill({"Front till", till.code(), "install-1"});
  EXPECT_TRUE(t.ok()) << statusOf(t.error());
  return t.ok() ? *t : gateway::Till{};
}

// ---- authority key --------------------------------------------------------------------------------------

TEST(AuthorityKeyTest, MadeOnceOwnerOnlyKeptAcrossRestartsAndRotated) {
  TempFolder dir;
  ManualClock clock(kStart);
  std::string firstId;
  {
    auto b = BackOffice::open(smallSettings(dir.path()), clock);
    ASSERT_TRUE(b.ok()) << b.error().message();
    const auto file = dir.path() / "authority-key.json";
    struct stat st {};
    ASSERT_EQ(::stat(file.c_str(), &st), 0);
    // Only owner read and write bits may be set (mode 0600). The same check is repeated after
    // rotation, which rewrites the file.
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    Reply r = (*b)->authority(Call{});
    auto record = offline::AuthorityKeyRecord::fromJson(r.data["key"]);
    ASSERT_TRUE(record.ok());
    auto key = record->Key();
    ASSERT_TRUE(key.ok()) << key.error().message();
    firstId = key->Id;
    // The private halves are in the file and nowhere in the answer.
    const Json stored = parseJson(readFile(file)).value();
    // Checks that the dumped authority answer contains neither stored private field as a
    // substring.
    EXPECT_THAT(dumpJson(r.data), Not(HasSubstr(stored["signing_seed"].get<std::string>())));
    EXPECT_THAT(dumpJson(r.data), Not(HasSubstr(stored["encryption_key"].get<std::string>())));
  }
  auto again = BackOffice::open(smallSettings(dir.path()), clock);
  ASSERT_TRUE(again.ok());
  // After reopening, the id must match the first one, showing the key was read back from the file
  // rather than made anew.
  EXPECT_EQ((*again)->authority(Call{}).data["key"]["id"], firstId);
  // Rotation must produce a new id, and later authority() answers must report that new id.
  Reply rotated = (*again)->rotateAuthority();
  ASSERT_EQ(rotated.status, 200) << rotated.message;
  EXPECT_NE(rotated.data["key"]["id"], firstId);
  EXPECT_EQ((*again)->authority(Call{}).data["key"]["id"], rotated.data["key"]["id"]);
  struct stat st {};
  ASSERT_EQ(::stat((dir.path() / "authority-key.json").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
}

TEST(AuthorityKeyTest, AKeyFileNamedBySettingIsReadAndMustExist) {
  TempFolder dir;
  ManualClock clock(kStart);
  const AuthorityKeyPair key = newAuthorityKey();
  ASSERT_TRUE(writeAuthorityKey(dir.path() / "mine.json", key).ok());
  // The data folder is a subfolder, so the key file named by the setting sits outside it. The test
  // then checks that no default key file was created in the data folder.
  Settings s = smallSettings(dir.path() / "data");
  s.authorityKeyFile = dir.path() / "mine.json";
  auto b = BackOffice::open(s, clock);
  ASSERT_TRUE(b.ok()) << b.error().message();
  EXPECT_EQ((*b)->authority(Call{}).data["key"]["id"], key.id());
  EXPECT_FALSE(std::filesystem::exists(dir.path() / "data" / "authority-key.json"));

  // A key file that does not exist makes open fail, with the path in the error message.
  s.authorityKeyFile = dir.path() / "missing.json";
  auto missing = BackOffice::open(s, clock);
  ASSERT_FALSE(missing.ok());
  EXPECT_THAT(missing.error().message(), HasSubstr("missing.json"));
  // Both fields hold very short base64, which cannot decode to 32 bytes, so open must refuse the
  // file with the field named.
  std::ofstream(dir.path() / "short.json") << R"({"signing_seed": "AAAA", "encryption_key": "AAAA"})";
  s.authorityKeyFile = dir.path() / "short.json";
  auto bad = BackOffice::open(s, clock);
  ASSERT_FALSE(bad.ok());
  EXPECT_THAT(bad.error().message(), HasSubstr("signing_seed is not base64 of 32 bytes"));
}

// ---- registration and signed requests ------------------------------------------------------------------------

TEST(TillRegistrationTest, OneTillPerFingerprintAndOnlyManagersRegister) {
  Demo demo;
  TillKeys till;
  const gateway::Till first = registerTill(demo, till);
  EXPECT_EQ(first.Fingerprint, till.fingerprint());
  EXPECT_EQ(first.Status, "active");
  EXPECT_EQ(first.Name, "Front till");
  // Registering the same keys again must return the same till id rather than a second till.
  EXPECT_EQ(registerTill(demo, till).Id, first.Id);  // the same keys again: the same till

  // The other workspace knows nothing of it until it is registered there.
  auto outlet = demo.client(kManagerEmail, nullptr, "outlet");
  // Registration is per workspace: the same code registered in "outlet" gets its own till id. No
  // install id is passed here.
  auto there = outlet->RegisterTill({"Outlet till", till.code(), std::nullopt});
  ASSERT_TRUE(there.ok());
  EXPECT_NE(there->Id, first.Id);

  const std::string code = till.code();
  std::string flipped = code;
  // The last character becomes 'B' if it was 'A' and 'A' otherwise, so the flipped code always
  // differs from the original in exactly one character. The test expects that code to be refused
  // with 422.
  flipped.back() = flipped.back() == 'A' ? 'B' : 'A';
  const struct {
    std::string email;
    std::string code;
    int status;
    std::string message;
  } refusals[] = {
      {std::string(kCashierEmail), code, 403, "only a register manager can register a till"},
      {std::string(kManagerEmail), "TPT1-NOTACODE", 422, std::string(offline::kTillCodeMalformed)},
      {std::string(kManagerEmail), flipped, 422, "till code"},
  };
  // Each row gets a fresh client signed in as that row's email, so the cashier row is refused for
  // its role with 403.
  for (const auto& row : refusals) {
    auto r = demo.client(row.email)->RegisterTill({"Till", row.code, std::nullopt});
    ASSERT_FALSE(r.ok()) << row.code;
    EXPECT_EQ(gateway::apiStatus(r.error()), row.status) << row.code;
    EXPECT_THAT(r.error().message(), HasSubstr(row.message));
  }

  // Revoking goes through the control endpoint by fingerprint. The following registration attempt
  // shows that registering the same code again does not lift the revocation.
  ASSERT_EQ(demo.control("/_demo/tills/revoke", dumpJson(Json{{"fingerprint", till.fingerprint()}}))["status"], 200);
  auto revoked = demo.client(kManagerEmail)->RegisterTill({"Front till", code, "install-1"});
  ASSERT_FALSE(revoked.ok());
  EXPECT_THAT(revoked.error().message(), HasSubstr("revoked"));
  Json tills = demo.control("/_demo/tills")["body"]["data"];
  // Two tills are expected: the high-street one and the outlet one. The listing puts the revoked
  // high-street till first.
  ASSERT_EQ(tills.size(), 2u);
  EXPECT_EQ(tills[0]["status"], "revoked");
}

// One hand-signed request: the challenge, method, target and body signed may differ from those sent.
struct Signed {
  // Each field is signed and sent as given, except that an empty sentTarget and an absent sentBody
  // fall back to the signed values. A row can therefore change exactly one thing between signing
  // and sending.
  std::string method = "GET";
  std::string signedTarget = {};
  std::string sentTarget = {};  // empty: the signed one
  std::string signedBody = {};
  std::optional<std::string> sentBody = {};  // none: the signed one
  std::string challenge = {};
  std::string workspace = "high-street";
};

// The signature covers the method, the signed target (query string included), the challenge and
// the signed body, all under the till's seed. It is then sent to the possibly different target and
// body. Returns 0 when no response arrives. It writes the JSON "message", or "" when the body is
// not JSON, into `message` when one is given.
int send(Demo& demo, const TillKeys& till, const Signed& s, std::string* message = nullptr) {
  const std::string target = s.sentTarget.empty() ? s.signedTarget : s.sentTarget;
  httplib::Headers h{{"Entity", "ORG-LFDEMO"},
                     {"Project", s.workspace},
                     {"X-Till-Fingerprint", till.fingerprint()},
                     {"X-Till-Challenge", s.challenge},
                     {"X-Till-Signature",
                      offline::SignTillRequest(till.seed, s.method, s.signedTarget, s.challenge, s.signedBody)}};
  auto http = demo.http();
  auto res = s.method == "GET" ? http.Get(target, h)
                               : http.Post(target, h, s.sentBody.value_or(s.signedBody), "application/octet-stream");
  if (!res) return 0;
  if (message) *message = parseJson(res->body).value_or(Json::object()).value("message", "");
  return res->status;
}

std::string challenge(Demo& demo) {
  // The challenge endpoint is called without any signature or session headers.
  auto res = demo.http().Get(std::string(kPos) + "/tills/challenge");
  return parseJson(res->body).value()["data"]["challenge"].get<std::string>();
}

TEST(TillSignatureTest, OnlyTheExactBytesSignedUnderALiveChallengeOfARegisteredTillPass) {
  // Challenges live 300 seconds here, which the expiry steps below rely on.
  Demo demo([](Settings& s) { s.challengeSeconds = 300; });
  TillKeys till, stranger;
  registerTill(demo, till);
  // The fingerprint is in the query string, and the query is part of what is signed. Appending
  // "&x=1" on send therefore breaks the signature.
  const std::string config = std::string(kPos) + "/tills/current/config?fingerprint=" + till.fingerprint();
  const std::string upload = std::string(kPos) + "/sales/offline";
  const std::string live = challenge(demo);

  const struct {
    const char* label;
    Signed request;
    const TillKeys* signer;
    int status;
  } rows[] = {
      {"as signed", {.signedTarget = config, .challenge = live}, &till, 200},
      {"the same challenge again while it lives", {.signedTarget = config, .challenge = live}, &till, 200},
      {"another query than signed",
       {.signedTarget = config, .sentTarget = config + "&x=1", .challenge = live},
       &till,
       401},
      {"a body byte changed after signing",
       {.method = "POST", .signedTarget = upload, .signedBody = "TOLVEN-abc", .sentBody = "TOLVEN-abd",
        .challenge = live},
       &till,
       401},
      {"a challenge not issued here", {.signedTarget = config, .challenge = "made-up-challenge"}, &till, 401},
      {"a till nobody registered", {.signedTarget = config, .challenge = live}, &stranger, 401},
      {"a workspace the till is not registered in",
       {.signedTarget = config, .challenge = live, .workspace = "outlet"},
       &till,
       401},
  };
  // The ManualClock does not move during these rows, so all of them use the same challenge within
  // its lifetime.
  for (const auto& row : rows) {
    EXPECT_EQ(send(demo, *row.signer, row.request), row.status) << row.label;
  }

  // A challenge lives for its lifetime and no longer.
  demo.clock().advance(std::chrono::seconds(299));
  EXPECT_EQ(send(demo, till, {.signedTarget = config, .challenge = live}), 200);
  demo.clock().advance(std::chrono::seconds(2));
  EXPECT_EQ(send(demo, till, {.signedTarget = config, .challenge = live}), 401);

  // Without any signature headers at all.
  auto bare = demo.http().Get(config, httplib::Headers{{"Entity", "ORG-LFDEMO"}, {"Project", "high-street"}});
  // With neither session nor till headers, the request gets 401.
  EXPECT_EQ(bare->status, 401);

  // A revoked till proves itself and learns that it was revoked.
  demo.backOffice().revokeTill(till.fingerprint());
  std::string message;
  // A fresh challenge is used so that only the revocation can explain the answer. The expected
  // status is 403, not the 401 of an unproven signature, and the message says "revoked".
  EXPECT_EQ(send(demo, till, {.signedTarget = config, .challenge = challenge(demo)}, &message), 403);
  EXPECT_THAT(message, HasSubstr("revoked"));
}

TEST(TillSignatureTest, TheTillsOwnClientActsForTheTillOnPointOfSaleEndpoints) {
  Demo demo;
  TillKeys till;
  registerTill(demo, till);
  auto signedClient = demo.client("", &till);
  // Made with no email and a till, so this client has no session and acts only as the till through
  // its signatures.
  ASSERT_TRUE(signedClient->tillSigned());
  auto key = signedClient->GetAuthority();
  ASSERT_TRUE(key.ok()) << statusOf(key.error());
  // The authority key the till gets over HTTP must be the same one the back office reports
  // directly.
  EXPECT_EQ((*key)["key"]["id"], demo.authority().Id);
  auto registers = signedClient->GetRegisters();
  ASSERT_TRUE(registers.ok()) << statusOf(registers.error());
  // Three registers are expected, matching the seed's three registers in this workspace.
  EXPECT_EQ(registers->size(), 3u);
  // A till cannot register tills, even itself.
  auto self = signedClient->RegisterTill({"Front till", till.code(), std::nullopt});
  ASSERT_FALSE(self.ok());
  // Even its own code is refused with 403 to a till that signs, because registering needs a
  // register manager.
  EXPECT_EQ(gateway::apiStatus(self.error()), 403);
}

// ---- configuration ------------------------------------------------------------------------------------------------

offline::Payload openConfig(Demo& demo, const TillKeys& till, const std::string& file) {
  // Opens the file as this till, using its fingerprint and private encryption key. Only the back
  // office id's current signing key is accepted as the sender. The header must name the current
  // authority key id. An empty Payload is returned when reading fails.
  const offline::AuthorityKey authority = demo.authority();
  offline::ReadOutcome read = offline::Read(bytesOf(file), till.fingerprint(), till.encryption,
                                            {{std::string(offline::kBackOfficeId), authority.Keys.Signing}});
  EXPECT_TRUE(read.payload.ok()) << read.payload.error().message();
  EXPECT_EQ(read.header->authority_key, authority.Id);
  return read.payload.ok() ? *read.payload : offline::Payload{};
}

TEST(TillConfigTest, SealedForTheTillWithTheOfflineCashiersAndKeptUntilReissued) {
  // The cashier PIN is set so the PIN check below knows the right value.
  Demo demo([](Settings& s) { s.cashierPin = "975310"; });
  TillKeys till, other;
  registerTill(demo, till);
  registerTill(demo, other);
  auto signedClient = demo.client("", &till);
  auto file = signedClient->GetOwnTillConfig(till.fingerprint());
  ASSERT_TRUE(file.ok()) << statusOf(file.error());
  auto sections = offline::DecodeConfigSections(openConfig(demo, till, *file));
  ASSERT_TRUE(sections.ok()) << sections.error().message();
  // The cashier list is marked to replace the till's list. No products are sent unless the
  // catalogue setting is on, as the next test turns on.
  EXPECT_TRUE(sections->ReplaceCashiers);
  EXPECT_TRUE(sections->Products.empty());
  ASSERT_EQ(sections->Cashiers.size(), 4u);
  int managers = 0, expired = 0;
  // Counts managers and cashiers whose expiry is before kStart. It also checks that every PIN hash
  // parses and uses parameters {64, 1, 1}.
  for (const offline::ConfigCashier& c : sections->Cashiers) {
    managers += c.Role == "manager";
    expired += c.ExpiresAt && *c.ExpiresAt < kStart;
    EXPECT_TRUE(offline::ParsePinHash(c.PinHash).ok()) << c.Id;
    EXPECT_EQ(offline::ParsePinHash(c.PinHash)->Params, (offline::PinHashParams{64, 1, 1}));
    if (c.Email == kCashierEmail) {
      // The seeded cashier's hash must accept the configured PIN and reject any other.
      EXPECT_TRUE(offline::CheckPin(c.PinHash, "975310").value());
      EXPECT_FALSE(offline::CheckPin(c.PinHash, "333333").value());
    }
  }
  // Of the 4 cashiers, 2 are managers and 1 has already expired at kStart.
  EXPECT_EQ(managers, 2);
  EXPECT_EQ(expired, 1);

  // The same file until it is issued again.
  demo.clock().advance(std::chrono::minutes(5));
  // Five minutes later the bytes are identical, so the file is kept rather than rebuilt per
  // request. Only a reissue, checked by its new file id, changes it.
  EXPECT_EQ(signedClient->GetOwnTillConfig(till.fingerprint()).value(), *file);
  ASSERT_EQ(demo.control("/_demo/tills/reissue-config", dumpJson(Json{{"fingerprint", till.fingerprint()}}))["status"],
            200);
  auto reissued = signedClient->GetOwnTillConfig(till.fingerprint());
  ASSERT_TRUE(reissued.ok());
  EXPECT_NE(offline::decodePrefix(bytesOf(*reissued))->header.file_id,
            offline::decodePrefix(bytesOf(*file))->header.file_id);

  // Another till's configuration is refused to a signing till; an unknown one is not found.
  auto foreign = signedClient->GetOwnTillConfig(other.fingerprint());
  // A signing till may fetch only its own configuration: another till's gets 403.
  ASSERT_FALSE(foreign.ok());
  EXPECT_EQ(gateway::apiStatus(foreign.error()), 403);
  // A fresh TillKeys was never registered, so even a manager gets 404.
  auto unknown = demo.client(kManagerEmail)->GetOwnTillConfig(TillKeys().fingerprint());
  ASSERT_FALSE(unknown.ok());
  EXPECT_EQ(gateway::apiStatus(unknown.error()), 404);
  // With a session the configuration of any till of the workspace comes back, sealed for that till.
  auto byManager = demo.client(kManagerEmail)->GetOwnTillConfig(other.fingerprint());
  ASSERT_TRUE(byManager.ok());
  // A manager fetching another till's configuration gets a file sealed for that till, as its
  // recipient id shows.
  EXPECT_EQ(offline::decodePrefix(bytesOf(*byManager))->header.recipient_id, other.fingerprint());
}

TEST(TillConfigTest, ANewPinMakesANewFileAndTheCatalogueComesWhenAsked) {
  TempFolder dir;
  ManualClock clock(kStart);
  Settings s = smallSettings(dir.path());
  TillKeys till;
  std::string before;
  {
    auto b = BackOffice::open(s, clock);
    ASSERT_TRUE(b.ok());
    Call manager;
    // The lambda runs at once: it logs in, passes the one-time code, and hands the access token to
    // authenticate().
    manager.account = (*b)->authenticate([&] {
      Reply r = (*b)->login(bodyCall({{"email", kManagerEmail}, {"password", "ledgerfoil-demo"}, {"redirect_url", ""}}));
      return (*b)->verifyOtp(bodyCall({{"code", "246810"}, {"token", r.data["token"]}})).data["access"].get<std::string>();
    }());
    bool known = false;
    manager.workspace = (*b)->scope(*manager.account, "ORG-LFDEMO", "high-street", &known);
    manager.body = {{"name", "Till"}, {"till_code", till.code()}};
    ASSERT_EQ((*b)->registerTill(manager).status, 200);
    manager.params = {{"fingerprint", till.fingerprint()}};
    // Two reads in a row must give the same bytes. `before` keeps them for comparison after the
    // restarts.
    before = *(*b)->tillConfig(manager).rawBody;
    EXPECT_EQ(*(*b)->tillConfig(manager).rawBody, before);
  }
  // A restart with the same settings keeps the file; a changed PIN or the catalogue setting does not.
  for (int step = 0; step < 3; ++step) {
    if (step == 1) s.managerPin = "864209";
    if (step == 2) s.configCatalog = true;
    auto b = BackOffice::open(s, clock);
    ASSERT_TRUE(b.ok());
    if (step == 2) {
      // At step 2 the configuration is reissued, so the file read next is built with the catalogue
      // setting on.
      ASSERT_EQ((*b)->reissueConfig(till.fingerprint()).status, 200);
    }
    Call c;
    bool known = false;
    // The manager account comes from a seed world built from the same start time, instead of from
    // a login.
    const Account manager = *seedWorld(kStart).accountByEmail(kManagerEmail);
    c.account = manager;
    c.workspace = (*b)->scope(manager, "ORG-LFDEMO", "high-street", &known);
    c.params = {{"fingerprint", till.fingerprint()}};
    Reply r = (*b)->tillConfig(c);
    ASSERT_TRUE(r.rawBody.has_value()) << r.message;
    if (step == 0) {
      EXPECT_EQ(*r.rawBody, before);
    } else if (step == 1) {
      EXPECT_NE(*r.rawBody, before);
    }
    if (step == 2) {
      const Json key = (*b)->authority(Call{}).data["key"];
      const auto authority = offline::AuthorityKeyRecord::fromJson(key).value().Key().value();
      offline::ReadOutcome read = offline::Read(bytesOf(*r.rawBody), till.fingerprint(), till.encryption,
                                                {{std::string(offline::kBackOfficeId), authority.Keys.Signing}});
      ASSERT_TRUE(read.payload.ok()) << read.payload.error().message();
      auto sections = offline::DecodeConfigSections(*read.payload);
      ASSERT_TRUE(sections.ok()) << sections.error().message();
      // The catalogue counts are 300 products and three times the seed categories. The cashier
      // count stays at 4.
      EXPECT_EQ(sections->Products.size(), 300u);  // 100 products on each of the shop's 3 registers
      EXPECT_EQ(sections->Categories.size(), 3 * seedCategories().size());
      EXPECT_EQ(sections->Cashiers.size(), 4u);
    }
  }
}

// ---- offline uploads -----------------------------------------------------------------------------------------------

Decimal dec(std::string_view s) { return Decimal::parse(s).value(); }
// Returns a random UUID, used as the id of sales, shifts and approvals.
Uuid newId() { return Uuid::random(); }

const World& seeded() {
  // Built once on first use from kStart and then shared. Register and account ids taken from it
  // therefore stay the same across calls and tests.
  static const World w = seedWorld(kStart);
  return w;
}
// The first seeded register. The sales and shift opens below all happen on it.
Uuid frontRegister() { return Uuid::parse(seeded().Registers[0].Register.Id).value(); }
Uuid cashier() { return Uuid::parse(seeded().accountByEmail(kCashierEmail)->Id).value(); }
Uuid manager() { return Uuid::parse(seeded().accountByEmail(kManagerEmail)->Id).value(); }

// A tracked product of the seed that has stock.
CatalogProduct stocked() {
  // Returns the first of the seed's first 100 products that tracks inventory, has at least 10 on
  // hand, and has no packs and no selling unit. That leaves room for the 2-unit sales below. If
  // none qualifies, the failure is recorded and an empty product is returned.
  for (int i = 0; i < 100; ++i) {
    CatalogProduct p = seedProduct(seeded(), i, kStart);
    if (p.TrackInventory && p.AvailableQuantity && p.AvailableQuantity->Float() >= 10 && p.Packs.empty() &&
        p.SellingUnit.empty()) {
      return p;
    }
  }
  ADD_FAILURE() << "no stocked product in the seed";
  return {};
}

// Two of `product` at 5 each, paid in cash.
offline::Sale sale(std::optional<Uuid> shift, const CatalogProduct& product) {
  // The figures agree: 2 × 5 = 10 for the line, the sale subtotal and total, the single item and
  // the one cash tender. That makes a tender-less copy the only thing wrong with `unpaid`.
  offline::Sale s;
  s.Id = newId();
  s.RegisterId = frontRegister();
  s.CashierId = cashier();
  s.ShiftId = shift;
  // The receipt number is "OFF-" followed by the first 8 characters of the sale id, so it differs
  // per sale. The first test checks that it is echoed back.
  s.ReceiptNumber = "OFF-" + s.Id.toString().substr(0, 8);
  s.CurrencyCode = "EUR";
  s.ExchangeRate = dec("1");
  s.Subtotal = dec("10");
  s.Total = dec("10");
  // Three minutes after kStart falls inside a shift that opens at kStart and closes an hour later.
  s.OccurredAt = kStart + std::chrono::minutes(3);
  offline::SaleLine l;
  l.VariantId = Uuid::parse(*product.VariantId).value();
  l.ProductId = Uuid::parse(*product.ProductId).value();
  l.Sku = product.Sku.value_or("");
  l.Title = product.Title.value_or("");
  l.Quantity = Quantity::fromInt(2);
  l.UnitPrice = l.Rate = dec("5");
  l.Subtotal = l.Total = dec("10");
  s.Lines = {l};
  orm::models::TransactionItem item;
  item.Amount = dec("10");
  s.Items = {item};
  s.Tenders = {offline::SaleTender{"CASH", dec("10"), std::nullopt}};
  return s;
}

RawJson record(const std::string& id, std::string_view kind, const Json& payload) {
  // The payload is stored as JSON text inside the record, with created_at fixed at kStart. The
  // record's own id is what outcomes report as ClientSaleId.
  offline::OutboxRecord r{id, std::string(kind), dumpJson(payload), kStart};
  return RawJson(dumpJson(r.toJson()));
}

std::string seal(Demo& demo, const TillKeys& till, std::vector<RawJson> records) {
  // The current authority is read at sealing time. A file sealed before a rotation therefore names
  // the old key id, and one sealed after names the new one.
  const offline::AuthorityKey authority = demo.authority();
  offline::WriteArgs args;
  args.senderId = till.fingerprint();
  args.senderSigningSeed = till.seed;
  args.recipientId = std::string(offline::kBackOfficeId);
  // The file is signed with the till's seed and encrypted to the authority's public key, for the
  // back office as recipient.
  args.recipientEncryptionPublic = authority.Keys.Encryption;
  args.authorityKeyId = authority.Id;
  offline::Payload payload;
  payload.Sections.push_back({std::string(offline::kOutboxSection), std::move(records)});
  // The seal inputs come from the demo clock. A file sealed after the clock moves differs even
  // when its records are the same.
  auto bytes = offline::WriteToMemory(args, payload, offline::FreshSealInputs(demo.clock().now()));
  EXPECT_TRUE(bytes.ok());
  return std::string(bytes->begin(), bytes->end());
}

offline::IngestResult upload(gateway::Client& client, const std::string& file) {
  // Works with either a signing client or a session client. The tests send till-sealed files both
  // ways.
  auto r = client.UploadOfflineSales(file);
  EXPECT_TRUE(r.ok()) << statusOf(r.error());
  // A failed upload or unreadable answer yields an empty result. Size assertions in the tests then
  // stop them.
  if (!r.ok()) return {};
  auto result = offline::IngestResult::fromJson(*r);
  EXPECT_TRUE(result.ok());
  return result.ok() ? *result : offline::IngestResult{};
}

Json report(Demo& demo, const std::string& shiftId) {
  // The report is fetched with a manager session. The quotes endpoint below is fetched the same
  // way.
  auto r = demo.client(kManagerEmail)->scoped("GET", std::string(kPos) + "/shifts/" + shiftId + "/report");
  EXPECT_TRUE(r.ok()) << statusOf(r.error());
  return r.ok() ? *r : Json();
}

double onHand(Demo& demo, const CatalogProduct& p) {
  // Looks the product up by SKU on the front register. The result is -1 when the lookup fails or
  // carries no quantity.
  auto r = demo.client(kManagerEmail)->LookupProduct(seeded().Registers[0].Register.Id, *p.Sku);
  EXPECT_TRUE(r.ok());
  return r.ok() ? r->AvailableQuantity.value_or(-1) : -1;
}

TEST(OfflineIngestTest, AVerdictPerRecordInFileOrderAndNothingStoredTwice) {
  Demo demo;
  TillKeys till;
  const gateway::Till registered = registerTill(demo, till);
  auto signedClient = demo.client("", &till);
  const CatalogProduct product = stocked();
  const double before = onHand(demo, product);

  const Uuid shift = newId();
  // The shift opens with a float of 50 at kStart and closes an hour later with 60 counted.
  offline::ShiftOpen open{shift, frontRegister(), cashier(), "EUR", dec("50"), std::nullopt, kStart};
  offline::ShiftClose close{shift, cashier(), dec("60"), std::string("end of day"), kStart + std::chrono::hours(1)};
  offline::Sale good = sale(shift, product);
  // This sale names a shift that was never opened. The test expects it rejected but marked
  // retryable.
  offline::Sale early = sale(newId(), product);  // its shift has not come yet
  offline::Sale unpaid = sale(shift, product);
  unpaid.Tenders.clear();
  offline::Approval approval;
  approval.Id = newId();
  approval.RegisterId = frontRegister();
  approval.CashierId = cashier();
  approval.ManagerId = manager();
  approval.Action = "discount";
  approval.ApprovedAt = kStart;
  // The record ids are separate from the sale, shift and approval ids inside the payloads. The
  // outcomes are matched against these record ids.
  const std::string openId = Uuid::random().toString(), goodId = Uuid::random().toString(),
                    earlyId = Uuid::random().toString(), unpaidId = Uuid::random().toString(),
                    brokenId = Uuid::random().toString(), strangeId = Uuid::random().toString(),
                    approvalId = Uuid::random().toString(), closeId = Uuid::random().toString();
  const std::vector<RawJson> records = {
      record(openId, offline::kKindShiftOpen, open.toJson()),
      record(goodId, offline::kKindSale, good.toJson()),
      record(earlyId, offline::kKindSale, early.toJson()),
      record(unpaidId, offline::kKindSale, unpaid.toJson()),
      RawJson(dumpJson(Json{{"id", brokenId}, {"kind", "sale"}, {"payload", "{\"id\": 7"}, {"created_at", nullptr}})),
      record(strangeId, "refund", Json::object()),
      record(approvalId, offline::kKindApproval, approval.toJson()),
      record(closeId, offline::kKindShiftClose, close.toJson()),
  };
  const offline::IngestResult first = upload(*signedClient, seal(demo, till, records));
  EXPECT_EQ(first.TillId, registered.Id);
  // Accepted: the shift open, the good sale, the approval and the close. Rejected: the early,
  // unpaid, broken and unknown-kind records. None is quoted.
  EXPECT_EQ(first.Accepted, 4);
  EXPECT_EQ(first.Quoted, 0);
  EXPECT_EQ(first.Rejected, 4);
  const struct {
    std::string id;
    std::string status;
    bool retryable;
    std::string reason;
  } want[] = {
      {openId, "accepted", false, ""},
      {goodId, "accepted", false, ""},
      {earlyId, "rejected", true, "is not known here yet"},
      {unpaidId, "rejected", false, "sale has no tenders"},
      {brokenId, "rejected", false, "unreadable sale record: invalid JSON"},
      {strangeId, "rejected", false, "unknown record kind \"refund\""},
      {approvalId, "accepted", false, ""},
      {closeId, "accepted", false, ""},
  };
  ASSERT_EQ(first.Outcomes.size(), std::size(want));
  // Outcomes are checked by index, so they must come back in the order the records were sealed.
  for (size_t i = 0; i < std::size(want); ++i) {
    const offline::SaleOutcome& o = first.Outcomes[i];
    EXPECT_EQ(o.ClientSaleId, want[i].id) << i;
    EXPECT_EQ(o.Status, want[i].status) << i << " " << o.Reason;
    EXPECT_EQ(o.Retryable, want[i].retryable) << i;
    if (want[i].reason.empty()) {
      EXPECT_EQ(o.Reason, "") << i;
    } else {
      EXPECT_THAT(o.Reason, HasSubstr(want[i].reason)) << i;
    }
  }
  EXPECT_EQ(first.Outcomes[1].ReceiptNumber, good.ReceiptNumber);

  // The shift holds the sale, and its close counted 60 against 50 float and 10 in cash.
  Json shift1 = report(demo, shift.toString());
  // Only the good sale counts. The variance is 60 counted − (50 float + 10 cash) = 0, and stock
  // drops by its 2 units.
  EXPECT_EQ(shift1["shift"]["sales_count"], 1);
  EXPECT_EQ(shift1["shift"]["sales_total"], 10.0);
  EXPECT_EQ(shift1["shift"]["status"], "CLOSED");
  EXPECT_EQ(shift1["shift"]["variance"], 0.0);
  EXPECT_EQ(onHand(demo, product), before - 2);

  // The till sends everything again (after a crash, say): the accepted ones are answered alike and
  // nothing is applied twice.
  demo.clock().advance(std::chrono::minutes(1));
  const offline::IngestResult second = upload(*signedClient, seal(demo, till, records));
  ASSERT_EQ(second.Outcomes.size(), std::size(want));
  // Rejected records are rejected again, and accepted ones are reported as accepted again.
  for (size_t i = 0; i < std::size(want); ++i) EXPECT_EQ(second.Outcomes[i].Status, want[i].status) << i;
  EXPECT_EQ(report(demo, shift.toString())["shift"]["sales_count"], 1);
  // The sales count and stock are unchanged, and the ingested list holds 4 entries: one per
  // accepted record, not per upload.
  EXPECT_EQ(onHand(demo, product), before - 2);
  Json listed = demo.control("/_demo/ingested")["body"]["data"];
  EXPECT_EQ(listed.size(), 4u);
}

TEST(OfflineIngestTest, AFileNotFromTheUploadingTillOrNotReadableIsRefusedWhole) {
  Demo demo;
  TillKeys till, other, stranger;
  registerTill(demo, till);
  registerTill(demo, other);
  const Uuid shift = newId();
  const offline::ShiftOpen open{shift, frontRegister(), cashier(), "EUR", dec("50"), std::nullopt, kStart};
  const std::vector<RawJson> records = {record(Uuid::random().toString(), offline::kKindShiftOpen, open.toJson())};
  // This file is sealed with `till`'s keys. The first row uploads it signed as `other`, which gets
  // 403.
  const std::string byOther = seal(demo, till, records);
  std::string tampered = byOther;
  // Flips the lowest bit of the middle byte. The test expects the whole file to be refused as
  // damaged.
  tampered[tampered.size() / 2] ^= 1;

  auto signedClient = demo.client("", &other);
  auto manager = demo.client(kManagerEmail);
  const struct {
    const char* label;
    gateway::Client* client;
    std::string file;
    int status;
    std::string message;
  } rows[] = {
      {"sealed by another registered till, uploaded signed", signedClient.get(), byOther, 403, "records it sealed itself"},
      {"sealed by a till nobody registered", manager.get(), seal(demo, stranger, records), 422, "not registered"},
      {"one byte changed", manager.get(), tampered, 422, std::string(offline::kDamagedSyncFile)},
      {"not a sync file at all", manager.get(), "hello", 422, std::string(offline::kNotASyncFile)},
  };
  for (const auto& row : rows) {
    auto r = row.client->UploadOfflineSales(row.file);
    ASSERT_FALSE(r.ok()) << row.label;
    EXPECT_EQ(gateway::apiStatus(r.error()), row.status) << row.label;
    EXPECT_THAT(r.error().message(), HasSubstr(row.message)) << row.label;
  }
  // A file sealed before the authority key changed names the old key.
  demo.backOffice().rotateAuthority();
  auto stale = manager->UploadOfflineSales(byOther);
  ASSERT_FALSE(stale.ok());
  EXPECT_THAT(stale.error().message(), HasSubstr("since been replaced"));
  // None of the refused files left anything behind: nothing is listed as ingested, and the shift
  // from their open record has no report.
  EXPECT_EQ(demo.control("/_demo/ingested")["body"]["data"].size(), 0u);
  auto none = manager->scoped("GET", std::string(kPos) + "/shifts/" + shift.toString() + "/report");
  ASSERT_FALSE(none.ok());
  EXPECT_EQ(gateway::apiStatus(none.error()), 404);

  // A revoked till's upload says so, whoever sends it.
  demo.backOffice().revokeTill(till.fingerprint());
  // This file is sealed after the rotation, so only the revocation explains the refusal, even
  // though a manager session sends it.
  auto revoked = manager->UploadOfflineSales(seal(demo, till, records));
  ASSERT_FALSE(revoked.ok());
  EXPECT_THAT(revoked.error().message(), HasSubstr("revoked"));
}

TEST(OfflineIngestTest, QuotedSalesAreFinishedHereForASigningTillAndPaidByASignedInOne) {
  // Turns sales into quotes instead of accepting them outright, which the "quoted" outcomes below
  // depend on.
  Demo demo([](Settings& s) { s.verdict = "quote"; });
  TillKeys till;
  registerTill(demo, till);
  const CatalogProduct product = stocked();
  const Uuid shift = newId();
  const offline::ShiftOpen open{shift, frontRegister(), cashier(), "EUR", dec("50"), std::nullopt, kStart};
  const offline::Sale bySigning = sale(shift, product), bySession = sale(shift, product);
  const std::string openId = Uuid::random().toString(), signingId = Uuid::random().toString(),
                    sessionId = Uuid::random().toString();

  // Under a PIN session the till signs for itself: quoted, then finished here when it comes again.
  auto signedClient = demo.client("", &till);
  std::vector<RawJson> records = {record(openId, offline::kKindShiftOpen, open.toJson()),
                                  record(signingId, offline::kKindSale, bySigning.toJson())};
  offline::IngestResult first = upload(*signedClient, seal(demo, till, records));
  ASSERT_EQ(first.Outcomes.size(), 2u);
  EXPECT_EQ(first.Outcomes[0].Status, "accepted");  // shifts are never quoted
  const offline::SaleOutcome& quoted = first.Outcomes[1];
  EXPECT_EQ(quoted.Status, "quoted");
  EXPECT_EQ(first.Quoted, 1);
  EXPECT_FALSE(quoted.QuoteId.empty());
  EXPECT_THAT(quoted.QuoteReference, ::testing::StartsWith("Q-"));
  ASSERT_EQ(quoted.Tenders.size(), 1u);
  EXPECT_EQ(quoted.Tenders[0].Amount, dec("10"));
  EXPECT_EQ(quoted.OccurredAt, bySigning.OccurredAt);
  // A quoted sale does not count in the shift yet.
  EXPECT_EQ(report(demo, shift.toString())["shift"]["sales_count"], 0);

  demo.clock().advance(std::chrono::minutes(5));
  // Only the sale record is resent, five minutes later. It is now accepted under the same quote
  // id, and the quote is paid at the sale's own time.
  offline::IngestResult again = upload(*signedClient, seal(demo, till, {records[1]}));
  EXPECT_EQ(again.Outcomes.at(0).Status, "accepted");
  EXPECT_EQ(again.Outcomes.at(0).QuoteId, quoted.QuoteId);
  Json paid = report(demo, shift.toString());
  EXPECT_EQ(paid["shift"]["sales_count"], 1);
  auto quotes = demo.client(kManagerEmail)->scoped("GET", std::string(kPos) + "/shifts/" + shift.toString() + "/quotes");
  ASSERT_TRUE(quotes.ok());
  ASSERT_EQ(quotes->size(), 1u);
  EXPECT_EQ((*quotes)[0]["paid_at"], formatRfc3339Seconds(bySigning.OccurredAt));  // at the sale's time

  // Under a user session the till pays the quote itself with the sale's time; 409 after that.
  auto session = demo.client(kManagerEmail);
  offline::IngestResult viaSession =
      upload(*session, seal(demo, till, {record(sessionId, offline::kKindSale, bySession.toJson())}));
  const offline::SaleOutcome& toPay = viaSession.Outcomes.at(0);
  ASSERT_EQ(toPay.Status, "quoted");
  std::vector<gateway::QuoteTender> tenders = {{"CASH", 10.0, std::nullopt}};
  // The session pays the quote with one 10 cash tender at the sale's time. Paying again gets 409.
  auto confirmed = session->PayQuoteAt(toPay.QuoteId, tenders, *toPay.OccurredAt);
  ASSERT_TRUE(confirmed.ok()) << statusOf(confirmed.error());
  auto twice = session->PayQuoteAt(toPay.QuoteId, tenders, *toPay.OccurredAt);
  ASSERT_FALSE(twice.ok());
  EXPECT_EQ(gateway::apiStatus(twice.error()), 409);
  EXPECT_EQ(report(demo, shift.toString())["shift"]["sales_count"], 2);
  // Resending the already paid sale is accepted, and the count stays at 2.
  EXPECT_EQ(upload(*session, seal(demo, till, {record(sessionId, offline::kKindSale, bySession.toJson())}))
                .Outcomes.at(0)
                .Status,
            "accepted");
  EXPECT_EQ(report(demo, shift.toString())["shift"]["sales_count"], 2);
}

TEST(OfflineIngestTest, AnExportCarriedByHandIsIngestedOnceAndTheTillsUploadIsAcceptedAfter) {
  Demo demo;
  TillKeys till;
  registerTill(demo, till);
  const CatalogProduct product = stocked();
  const Uuid shift = newId();
  const offline::ShiftOpen open{shift, frontRegister(), cashier(), "EUR", dec("50"), std::nullopt, kStart};
  const offline::Sale sold = sale(shift, product);
  const std::string openId = Uuid::random().toString(), saleId = Uuid::random().toString();
  // An export carries outbox rows: the shift id beside the record, its times, the payload as text.
  auto row = [&](const std::string& id, std::string_view kind, const Json& payload) {
    // An export row carries shift_id, three times and the payload as text, unlike record(). The
    // test expects it to be ingested all the same.
    return RawJson(dumpJson(Json{{"id", id},
                                 {"kind", kind},
                                 {"shift_id", shift.toString()},
                                 {"payload", dumpJson(payload)},
                                 {"created_at", formatRfc3339Nano(kStart)},
                                 {"exported_at", formatRfc3339Nano(kStart)},
                                 {"synced_at", nullptr}}));
  };
  const std::string exported =
      seal(demo, till, {row(openId, offline::kKindShiftOpen, open.toJson()), row(saleId, offline::kKindSale, sold.toJson())});

  // Goes through the control endpoint with the control token, as octet-stream.
  Json byHand = demo.control("/_demo/ingest", exported, "application/octet-stream");
  ASSERT_EQ(byHand["status"], 200) << dumpJson(byHand);
  EXPECT_EQ(byHand["body"]["data"]["accepted"], 2);
  // The same export again still reports 2 accepted, yet the shift holds one sale.
  EXPECT_EQ(demo.control("/_demo/ingest", exported, "application/octet-stream")["body"]["data"]["accepted"], 2);
  EXPECT_EQ(report(demo, shift.toString())["shift"]["sales_count"], 1);

  // The till has not heard of it and uploads the same records: accepted, still one sale.
  auto signedClient = demo.client("", &till);
  // The same record ids in the till's usual record form count as already ingested: both are
  // accepted with no second sale.
  const offline::IngestResult upload1 = upload(*signedClient, seal(demo, till,
                                                                  {record(openId, offline::kKindShiftOpen, open.toJson()),
                                                                   record(saleId, offline::kKindSale, sold.toJson())}));
  ASSERT_EQ(upload1.Outcomes.size(), 2u);
  EXPECT_EQ(upload1.Outcomes[0].Status, "accepted");
  EXPECT_EQ(upload1.Outcomes[1].Status, "accepted");
  EXPECT_EQ(report(demo, shift.toString())["shift"]["sales_count"], 1);

  // The control calls need the control token.
  auto refused = demo.http().Post("/_demo/ingest", exported, "application/octet-stream");
  // The same post without the control token gets 401.
  EXPECT_EQ(refused->status, 401);
}

}  // namespace
}  // namespace ledgerfoil::demo
