// `ledgerfoil serve` as the front-end meets it: the executable on a fresh data folder, its bridge
// spoken over HTTP on loopback, and the fake back office behind it. Signs a till in from scratch:
// login, one-time code, the unbound bootstrap, binding, the bootstrap of the bound workspace.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "base/clock.h"
#include "base/json.h"
#include "orm/domain/offline/keys.h"
#include "orm/domain/offline/pin.h"
#include "orm/domain/offline/sync_file.h"
#include "pos/credentials/credential_store.h"
#include "pos/gateway/http.h"
#include "pos/identity/install.h"
#include "pos/session/authority.h"
#include "pos/store/store.h"
#include "testing/fake_backoffice.h"
#include "testing/identity.h"
#include "tools/ledgerfoil/cli.h"

extern char** environ;

namespace ledgerfoil::cli {
namespace {

namespace lt = ledgerfoil::testing;

// The served till: started in its own data folder, stopped (SIGTERM) when the test ends.
class ServedTill {
 public:
  // Spawns the built executable as "serve --port 0" plus any extra flags, with its standard output
  // redirected into a pipe that this object reads. If the pipe or the spawn fails, no announcement
  // is ever read, so address returns an empty string, which connect then reports.
  ServedTill(const std::filesystem::path& dataDir, const std::string& baseUrl, std::vector<std::string> extra = {}) {
    int out[2];
    if (::pipe(out) != 0) return;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
    // The child keeps only the write end, as its standard output.
    posix_spawn_file_actions_addclose(&actions, out[0]);
    std::vector<std::string> env;
    // Every inherited TOLVEN_ variable is dropped before the two below are added, so the host's
    // own settings cannot point the child at another data folder or server.
    for (char** e = environ; *e; ++e) {
      const std::string v(*e);
      if (!v.starts_with("TOLVEN_")) env.push_back(v);
    }
    env.push_back("TOLVEN_DATA_DIR=" + dataDir.string());
    env.push_back("TOLVEN_API_BASE_URL=" + baseUrl);
    std::vector<char*> envp;
    for (auto& v : env) envp.push_back(v.data());
    envp.push_back(nullptr);
    // Port 0 passes parsePort; the real address is read from the announcement rather than assumed.
    std::vector<std::string> args = {LEDGERFOIL_BIN, "serve", "--port", "0"};
    args.insert(args.end(), extra.begin(), extra.end());
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    if (posix_spawn(&pid_, argv[0], &actions, nullptr, argv.data(), envp.data()) != 0) pid_ = -1;
    posix_spawn_file_actions_destroy(&actions);
    ::close(out[1]);
    // The parent's write end is closed first, so reading sees end of file once the child exits
    // instead of blocking.
    out_ = ::fdopen(out[0], "r");
  }
  // SIGTERM is followed by waitpid, so the child has exited before TearDown removes its folder.
  ~ServedTill() {
    if (pid_ > 0) {
      ::kill(pid_, SIGTERM);
      int status = 0;
      ::waitpid(pid_, &status, 0);
    }
    if (out_) std::fclose(out_);
  }

  // The address announced for till "1", e.g. http://127.0.0.1:P/?window=1&token=T.
  std::string address() {
    // Reads lines of up to 1023 characters until one starts with "till 1: ", strips the trailing
    // newline or CR, and returns the text after that 8-character prefix.
    char line[1024];
    while (out_ && std::fgets(line, sizeof line, out_)) {
      std::string l(line);
      if (l.starts_with("till 1: ")) {
        while (!l.empty() && (l.back() == '\n' || l.back() == '\r')) l.pop_back();
        return l.substr(8);
      }
    }
    // If output ends without that line, the empty string is returned.
    return "";
  }

 private:
  pid_t pid_ = -1;
  std::FILE* out_ = nullptr;
};

class ServeWire : public ::testing::Test {
 protected:
  // Each test process gets its own folder named after its pid, wiped first so that leftovers from
  // an earlier run cannot leak in.
  void SetUp() override {
    dir_ = std::filesystem::temp_directory_path() / ("ledgerfoil-serve-" + std::to_string(::getpid()));
    std::filesystem::remove_all(dir_);
    std::filesystem::create_directories(dir_);
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }

  void connect(ServedTill& till) {
    const std::string address = till.address();
    ASSERT_FALSE(address.empty()) << "the till announced no address";
    const size_t slash = address.find("/?");
    base_ = address.substr(0, slash);
    secret_ = address.substr(address.find("&token=") + 7);
  }

  // One bridge call: its HTTP status and answer.
  std::pair<int, Json> call(const std::string& op, const Json& args = Json::array()) {
    // Posts the arguments as a JSON array to /api/call/OP. A transport failure gives status 0 with
    // the message as a JSON string. A body that is not JSON also comes back as a string, so
    // assertions can print it.
    gateway::HttpRequest r;
    r.method = "POST";
    r.url = base_ + "/api/call/" + op;
    r.headers = {{"Authorization", "Bearer " + secret_}, {"Content-Type", "application/json"}};
    r.body = dumpJson(args);
    auto answer = http_.perform(r, {});
    if (!answer.ok()) return {0, Json(answer.error().message())};
    auto j = parseJson(answer->body);
    return {answer->status, j.ok() ? *j : Json(answer->body)};
  }

  // One upload of `bytes`: its HTTP status and answer.
  std::pair<int, Json> upload(const std::string& bytes) {
    // Sends raw bytes rather than JSON; the answer's "name" field is the stored file's name in the
    // files folder.
    gateway::HttpRequest r;
    r.method = "POST";
    r.url = base_ + "/api/files";
    r.headers = {{"Authorization", "Bearer " + secret_}, {"Content-Type", "application/octet-stream"}};
    r.body = bytes;
    auto answer = http_.perform(r, {});
    if (!answer.ok()) return {0, Json(answer.error().message())};
    auto j = parseJson(answer->body);
    return {answer->status, j.ok() ? *j : Json(answer->body)};
  }

  // A file the shell offers for download.
  std::pair<int, std::string> download(const std::string& name, const std::string& bearer) {
    // An empty bearer leaves out the Authorization header entirely, which is how the tests check
    // the 401 for a missing token.
    gateway::HttpRequest r;
    r.url = base_ + "/api/files/" + name;
    if (!bearer.empty()) r.headers = {{"Authorization", "Bearer " + bearer}};
    auto answer = http_.perform(r, {});
    if (!answer.ok()) return {0, answer.error().message()};
    return {answer->status, answer->body};
  }

  // Any failure gives a null Json, so a title comparison simply fails instead of throwing.
  Json window() {
    gateway::HttpRequest r;
    r.url = base_ + "/api/window";
    r.headers = {{"Authorization", "Bearer " + secret_}};
    auto answer = http_.perform(r, {});
    if (!answer.ok()) return Json();
    auto j = parseJson(answer->body);
    return j.ok() ? *j : Json();
  }

  std::filesystem::path dir_;
  gateway::HttpTransport http_;
  std::string base_, secret_;
};

TEST_F(ServeWire, AFreshTillSignsInBindsAndBootstrapsOverTheBridge) {
  lt::FakeBackOffice fake;
  // The fake back office answers /health with a healthy reply before the till starts.
  fake.on("GET", "/health").reply(200, R"({"status":"ok"})");
  lt::IdentityAccount mona = lt::managerAccount();
  mona.otp = "604211";
  lt::serveIdentity(fake, mona);

  ServedTill served(dir_, fake.baseUrl());
  connect(served);

  // Before sign-in, the till is unauthenticated and unbound.
  EXPECT_EQ(call("IsAuthenticated"), std::make_pair(200, Json(false)));
  EXPECT_EQ(call("TillWorkspace"), std::make_pair(200, Json(nullptr)));

  auto [status, login] = call("Login", Json::array({mona.email, mona.password}));
  ASSERT_EQ(status, 200) << login;
  EXPECT_EQ(login["authenticated"], false);
  EXPECT_EQ(login["otp_required"], true);
  // The interim token from the first step is passed to VerifyOtp along with the code.
  const std::string interim = login["token"];

  // A wrong code is a 400 with a message, and the interim token still works afterwards, since the
  // right code then succeeds with it.
  auto wrong = call("VerifyOtp", Json::array({interim, "111111"}));
  EXPECT_EQ(wrong.first, 400);
  EXPECT_THAT(dumpJson(wrong.second), ::testing::HasSubstr("Invalid or expired code"));

  auto [verifyStatus, verified] = call("VerifyOtp", Json::array({interim, mona.otp}));
  ASSERT_EQ(verifyStatus, 200) << verified;
  EXPECT_EQ(verified["authenticated"], true);
  EXPECT_EQ(call("IsAuthenticated"), std::make_pair(200, Json(true)));

  // Signed in but not yet bound, Bootstrap offers setup choices instead of a workspace.
  auto [unboundStatus, unbound] = call("Bootstrap");
  ASSERT_EQ(unboundStatus, 200) << unbound;
  EXPECT_EQ(unbound["profile"]["email"], mona.email);
  ASSERT_EQ(unbound["setup"]["choices"].size(), 1u);
  EXPECT_EQ(unbound["setup"]["choices"][0]["project"], "ws-high");

  EXPECT_EQ(call("ChooseWorkspace", Json::array({"corner-shop", "ws-high"})), std::make_pair(200, Json(nullptr)));
  // Binding a second time is refused with 400.
  auto again = call("ChooseWorkspace", Json::array({"corner-shop", "ws-high"}));
  EXPECT_EQ(again.first, 400);

  // Once bound, Bootstrap has no setup block and describes the workspace, and the window title
  // names the workspace and the till.
  auto [boundStatus, bound] = call("Bootstrap");
  ASSERT_EQ(boundStatus, 200) << bound;
  EXPECT_FALSE(bound.contains("setup"));
  EXPECT_EQ(bound["workspace"]["identity"], "ws-high");
  EXPECT_EQ(bound["organisation"]["reference"], "corner-shop");
  EXPECT_EQ(bound["offline"], false);
  EXPECT_EQ(bound["can_manage"], true);
  EXPECT_EQ(bound["billing"], mona.billing);
  EXPECT_EQ(window()["title"], "Ledgerfoil POS \u00b7 High Street \u00b7 Till 1");

  auto [wsStatus, ws] = call("TillWorkspace");
  ASSERT_EQ(wsStatus, 200) << ws;
  EXPECT_EQ(ws["name"], "High Street");
  EXPECT_EQ(ws["bound_by"], "Mona Manager");

  // Locking the till and then logging out brings IsAuthenticated back to false.
  EXPECT_EQ(call("LockTill"), std::make_pair(200, Json(nullptr)));
  EXPECT_EQ(call("Logout"), std::make_pair(200, Json(nullptr)));
  EXPECT_EQ(call("IsAuthenticated"), std::make_pair(200, Json(false)));
}

TEST_F(ServeWire, UploadsGoToTheFilesFolderOwnerOnlyInTheDataRootUnlessFilesNamesOne) {
  lt::FakeBackOffice fake;
  fake.on("GET", "/health").reply(200, R"({"status":"ok"})");
  // This nested folder does not exist beforehand, so the upload can only land there if the shell
  // creates it.
  const std::filesystem::path elsewhere = dir_ / "stick" / "ledgerfoil";
  struct Case {
    const char* label;
    std::vector<std::string> args;
    std::filesystem::path folder;
  };
  const std::vector<Case> cases = {
      {"default", {}, dir_ / "sync-files"},
      {"--files DIR", {"--files", elsewhere.string()}, elsewhere},
      {"--files=DIR", {"--files=" + elsewhere.string()}, elsewhere},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    // The folder is removed before each run, so the permission check sees a folder the shell made
    // itself.
    std::filesystem::remove_all(c.folder);
    ServedTill served(dir_, fake.baseUrl(), c.args);
    connect(served);
    auto [status, answer] = upload("sealed bytes");
    ASSERT_EQ(status, 200) << answer;
    const std::filesystem::path stored = c.folder / answer["name"].get<std::string>();
    EXPECT_TRUE(std::filesystem::is_regular_file(stored));
    // Only the owner's read, write and execute bits may be set; any group or other bit makes the
    // masked value differ from owner_all.
    EXPECT_EQ(std::filesystem::status(c.folder).permissions() & std::filesystem::perms::all,
              std::filesystem::perms::owner_all);
  }
}

TEST_F(ServeWire, SyncFilesTravelThroughTheFilesFolder) {
  namespace offline = orm::offline;
  offline::Key32 seed{}, encryption{};
  // Fixed fill values give the same key material on every run.
  seed.fill(42);
  encryption.fill(43);
  offline::AuthorityKey key;
  key.Keys = {offline::X25519Public(encryption), offline::Ed25519Public(seed)};
  // The key's Id is the fingerprint of its two public keys.
  key.Id = offline::Fingerprint(key.Keys);
  {
    // The till holds the back office's key from an earlier online sign-in.
    auto db = store::Open(dir_);
    ASSERT_TRUE(db.ok());
    Json saved = Json::object();
    saved["key"] = key.Record().toJson();
    saved["baked_id"] = "";
    ASSERT_TRUE((*db)->SaveValue(session::kAuthorityValueKey, dumpJson(saved)).ok());
    // The store is closed before the till is spawned on the same folder.
    ASSERT_TRUE((*db)->Close().ok());
  }
  lt::FakeBackOffice fake;
  fake.on("GET", "/health").reply(200, R"({"status":"ok"})");
  ServedTill served(dir_, fake.baseUrl());
  connect(served);

  // Exporting writes into the default files folder under the data root, and the shell then serves
  // the file by name.
  auto [status, exported] = call("ExportSyncFile");
  ASSERT_EQ(status, 200) << exported;
  const std::string name = std::filesystem::path(exported["path"].get<std::string>()).filename();
  EXPECT_EQ(std::filesystem::path(exported["path"].get<std::string>()).parent_path(), dir_ / "sync-files");
  auto [got, bytes] = download(name, secret_);
  ASSERT_EQ(got, 200);
  EXPECT_EQ(bytes.substr(0, 6), "TOLVEN");
  // A missing header and a wrong token both give 401, and an encoded "../" in the name gives 400.
  EXPECT_EQ(download(name, "").first, 401);
  EXPECT_EQ(download(name, "wrong").first, 401);
  EXPECT_EQ(download("..%2F" + name, secret_).first, 400);

  // The same file brought back is refused: it is addressed to the back office.
  ASSERT_EQ(upload(bytes).first, 200);
  // ImportSyncFile works on the file just uploaded; the till's own export must not come back with
  // 200.
  auto [refusedStatus, refused] = call("ImportSyncFile");
  EXPECT_NE(refusedStatus, 200);
  EXPECT_THAT(dumpJson(refused),
              ::testing::HasSubstr("this file is an export for Ledgerfoil; send it to Ledgerfoil instead of importing it"));

  // A configuration the back office sealed for this till is applied with its counts.
  credentials::FileCredentialStore credentials(dir_ / "credentials");
  // The till's own identity is stored in the credentials folder of its data root. The
  // configuration is sealed to that identity's fingerprint and encryption key, and signed with the
  // seed whose public key the till already holds.
  auto identity = identity::Find(credentials, "");
  ASSERT_TRUE(identity.ok() && identity->has_value());
  offline::WriteArgs args;
  args.senderId = std::string(offline::kBackOfficeId);
  args.senderSigningSeed = seed;
  args.recipientId = (*identity)->Fingerprint();
  args.recipientEncryptionPublic = (*identity)->PublicKeys().Encryption;
  args.authorityKeyId = key.Id;
  // The PIN hash is computed with small cost settings and stored as the cashier's pin_hash.
  const std::string hash = *offline::HashPin("482913", {.MemoryKiB = 8, .Passes = 1, .Lanes = 1});
  // One cashier and one category, which the import reports as counts of 1.
  offline::Payload payload{{offline::Section{"auth.cashiers", {RawJson(Json{{"id", "u1"}, {"role", "manager"}, {"pin_hash", hash}}.dump())}},
                            offline::Section{"catalog.categories", {RawJson(R"({"register_id":"r1","id":"k1","name":"Tea"})")}}}};
  // The seal inputs are freshly made from the current clock.
  auto config = offline::WriteToMemory(args, payload, offline::FreshSealInputs(systemClock().now()));
  ASSERT_TRUE(config.ok());
  ASSERT_EQ(upload(std::string(config->begin(), config->end())).first, 200);
  auto [importStatus, imported] = call("ImportSyncFile");
  ASSERT_EQ(importStatus, 200) << imported;
  EXPECT_EQ(imported["cashiers"], 1);
  EXPECT_EQ(imported["categories"], 1);
  EXPECT_EQ(imported["has_cashiers"], true);
  // Nothing uploaded since: the open dialog cancels.
  EXPECT_EQ(call("ImportSyncFile"), std::make_pair(200, Json(nullptr)));
}

// Runs serve in process with string streams; each flag lacking a usable value, including an empty
// "--files=", fails before anything is served.
TEST(ServeFlags, MissingValuesAreUsageErrors) {
  struct Case {
    std::vector<std::string> args;
    std::string error;
  };
  const std::vector<Case> cases = {
      {{"serve", "--files"}, "--files needs a folder"},
      {{"serve", "--files="}, "--files needs a folder"},
      {{"serve", "--port"}, "--port needs a number"},
      {{"serve", "--port", "65536"}, "--port needs a number from 0 to 65535"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.error);
    std::istringstream in;
    std::ostringstream out, err;
    Io io{in, out, err};
    EXPECT_EQ(run(c.args, io), kExitUsage);
    EXPECT_THAT(err.str(), ::testing::HasSubstr("ledgerfoil: serve: " + c.error + "\n"));
    EXPECT_THAT(err.str(), ::testing::HasSubstr("usage: ledgerfoil serve [--port N] [--files DIR]"));
  }
}

}  // namespace
}  // namespace ledgerfoil::cli
