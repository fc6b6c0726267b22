/*
 * Serves the back office over HTTP. Every method and path goes to one handler, which sends /_demo/
 * control paths to control and everything else, after an optional artificial delay, to dispatch.
 * dispatch matches the path against a regex table, builds a Call from captures, parameters and
 * body, authenticates by bearer token or till signature, resolves the workspace and calls the
 * BackOffice member. Replies go out as a JSON envelope unless they carry raw bytes. Binding is
 * limited to loopback hosts.
 */
#include "tools/demo-backoffice/server.h"

#include <httplib.h>
#include <openssl/crypto.h>

#include <chrono>
#include <regex>
#include <thread>
#include <vector>

#include "base/log.h"

namespace ledgerfoil::demo {
namespace {

// kOpen needs nothing and kToken a bearer session. kScoped needs either a session plus Entity and
// Project headers naming a workspace the account may open, or a signed till request.
enum class Access { kOpen, kToken, kScoped };

struct Route {
  std::string method;
  // Matched with regex_match, so the pattern must cover the whole path; each captured group
  // becomes one entry of Call::path, in order.
  std::regex pattern;
  Access access;
  Reply (BackOffice::*handler)(const Call&);
  bool file = false;  // the body is a file's bytes, not JSON
};

const std::string kIdentity = "/identity-service";
const std::string kCommerce = "/commerce-service/commerce";
const std::string kPos = "/commerce-service/commerce/pos";
const std::string kFinance = "/finance-service";
// Captures exactly one path segment, so /registers/x matches the register route but
// /registers/x/products does not.
const std::string kSegment = "([^/]+)";

// Several routes share a path under different methods, such as the cart routes, which is how
// dispatch tells 405 from 404.
std::vector<Route> routes() {
  using B = BackOffice;
  auto r = [](std::string method, const std::string& path, Access access, Reply (B::*h)(const Call&)) {
    return Route{std::move(method), std::regex(path), access, h};
  };
  const std::string reg = kPos + "/registers/" + kSegment;
  const std::string cart = kCommerce + "/carts/" + kSegment;
  return {
      r("POST", kIdentity + "/auth/login", Access::kOpen, &B::login),
      r("POST", kIdentity + "/auth/verify-otp", Access::kOpen, &B::verifyOtp),
      r("POST", kIdentity + "/auth/verify-totp", Access::kOpen, &B::verifyTotp),
      r("POST", kIdentity + "/auth/verify-current-totp", Access::kToken, &B::verifyCurrentTotp),
      r("POST", kIdentity + "/auth/verify-current-password", Access::kToken, &B::verifyCurrentPassword),
      r("GET", kIdentity + "/profile", Access::kToken, &B::profile),
      r("GET", kIdentity + "/profile/organisations", Access::kToken, &B::organisations),
      r("GET", "/billing-service/billing", Access::kToken, &B::billing),
      r("GET", kPos + "/access", Access::kScoped, &B::access),
      r("GET", kPos + "/authority", Access::kScoped, &B::authority),
      r("GET", kPos + "/tills/challenge", Access::kOpen, &B::tillChallenge),
      r("POST", kPos + "/tills", Access::kScoped, &B::registerTill),
      r("GET", kPos + "/tills/current/config", Access::kScoped, &B::tillConfig),
      Route{"POST", std::regex(kPos + "/sales/offline"), Access::kScoped, &B::uploadOffline, true},
      r("GET", kPos + "/registers", Access::kScoped, &B::registers),
      r("GET", reg, Access::kScoped, &B::registerOne),
      r("POST", reg + "/shifts", Access::kScoped, &B::openShift),
      r("GET", reg + "/categories", Access::kScoped, &B::categoriesOf),
      r("GET", reg + "/products", Access::kScoped, &B::searchProducts),
      r("GET", reg + "/products/lookup", Access::kScoped, &B::lookupProduct),
      r("GET", reg + "/catalogue", Access::kScoped, &B::lookupCatalogue),
      r("POST", reg + "/catalogue", Access::kScoped, &B::createFromCatalogue),
      r("GET", reg + "/catalog", Access::kScoped, &B::offlineCatalog),
      r("GET", reg + "/pricing", Access::kScoped, &B::pricing),
      r("GET", kPos + "/shifts/current", Access::kScoped, &B::currentShift),
      r("POST", kPos + "/shifts/" + kSegment + "/close", Access::kScoped, &B::closeShift),
      r("GET", kPos + "/shifts/" + kSegment + "/report", Access::kScoped, &B::shiftReport),
      r("GET", kPos + "/shifts/" + kSegment + "/quotes", Access::kScoped, &B::shiftQuotes),
      r("GET", kPos + "/sales-personnel", Access::kScoped, &B::salesPeople),
      r("GET", kCommerce + "/carts", Access::kScoped, &B::carts),
      r("POST", kCommerce + "/carts", Access::kScoped, &B::openCart),
      r("GET", cart, Access::kScoped, &B::cart),
      r("PATCH", cart, Access::kScoped, &B::updateCart),
      r("DELETE", cart, Access::kScoped, &B::deleteCart),
      r("POST", cart + "/items", Access::kScoped, &B::addItem),
      r("DELETE", cart + "/items", Access::kScoped, &B::clearCart),
      r("PATCH", cart + "/items/" + kSegment, Access::kScoped, &B::updateItem),
      r("DELETE", cart + "/items/" + kSegment, Access::kScoped, &B::removeItem),
      r("POST", cart + "/checkout", Access::kScoped, &B::checkout),
      r("POST", kFinance + "/quotes/" + kSegment + "/confirm", Access::kScoped, &B::confirmQuote),
      r("PATCH", kFinance + "/quotes/" + kSegment + "/void", Access::kScoped, &B::voidQuote),
  };
}

Reply answer(int status, Json data, std::string message) {
  Reply r;
  r.status = status;
  r.data = std::move(data);
  r.message = std::move(message);
  return r;
}

// Any 2xx counts as success, and error_code carries the status as text, e.g. "404". data is
// spliced in right after the opening brace of the serialised rest, so an already serialised
// rawData goes out unparsed, and data comes first: {"data":…,"error_code":…}.
std::string envelopeText(const Reply& r) {
  const bool success = r.status >= 200 && r.status < 300;
  Json rest = {{"message", r.message},
               {"status", success},
               {"error_code", success ? "" : std::to_string(r.status)},
               {"last_id", r.lastId ? Json(*r.lastId) : Json()}};
  const std::string data = r.rawData ? *r.rawData : dumpJson(r.data);
  std::string text = dumpJson(rest);
  text.insert(1, "\"data\":" + data + ",");
  return text;
}

// Takes the header only when it starts with exactly "Bearer ", case included; anything else gives
// an empty token.
std::string bearer(const httplib::Request& req) {
  const std::string h = req.get_header_value("Authorization");
  constexpr std::string_view kPrefix = "Bearer ";
  if (h.compare(0, kPrefix.size(), kPrefix) != 0) return {};
  return h.substr(kPrefix.size());
}

}  // namespace

struct Server::Impl {
  BackOffice& backOffice;
  httplib::Server http;
  std::vector<Route> table = routes();
  // Read by every pool thread in serve and written by /_demo/delay, hence atomic; starts from the
  // settings.
  std::atomic<int> delayMs;

  explicit Impl(BackOffice& b) : backOffice(b), delayMs(b.settings().delayMs) {}

  // With no control token configured, every control path answers 404, as if absent. A given token
  // must match first in length, then in content; CRYPTO_memcmp compares in time that does not
  // depend on where the bytes differ. The HTTP method is not checked.
  Reply control(const std::string& path, const httplib::Request& req) {
    const std::string& expected = backOffice.settings().controlToken;
    const std::string given = bearer(req);
    if (expected.empty()) return answer(404, nullptr, "no such endpoint");
    if (given.size() != expected.size() || CRYPTO_memcmp(given.data(), expected.data(), expected.size()) != 0) {
      return answer(401, nullptr, "the control token is not valid");
    }
    // An invalid or non-object body becomes an empty object, so value(...) falls back to an empty
    // string.
    auto bodyJson = [&]() -> Json {
      auto j = parseJson(req.body);
      return j.ok() && j->is_object() ? *j : Json::object();
    };
    if (path == "/_demo/tills") return backOffice.registeredTills();
    if (path == "/_demo/tills/revoke") return backOffice.revokeTill(bodyJson().value("fingerprint", ""));
    if (path == "/_demo/tills/reissue-config") return backOffice.reissueConfig(bodyJson().value("fingerprint", ""));
    if (path == "/_demo/authority/rotate") return backOffice.rotateAuthority();
    if (path == "/_demo/verdict") return backOffice.setVerdict(bodyJson().value("mode", ""));
    if (path == "/_demo/ingested") return backOffice.ingestedRecords();
    if (path == "/_demo/ingest") return backOffice.ingestByHand(req.body, req.get_param_value("workspace"));
    if (path == "/_demo/expire-sessions") {
      backOffice.expireSessions();
    } else if (path == "/_demo/fail-next-confirmation") {
      backOffice.failNextConfirmation();
    } else if (path == "/_demo/delay") {
      // Accepts only a non-negative integer ms; 0 switches the delay off, since serve sleeps only
      // above zero.
      auto j = parseJson(req.body);
      if (!j.ok() || !j->is_object() || !(*j)["ms"].is_number_integer() || (*j)["ms"].get<int>() < 0) {
        return answer(400, nullptr, "send {\"ms\": milliseconds}");
      }
      delayMs = (*j)["ms"].get<int>();
    } else if (path == "/_demo/reset") {
      if (Status st = backOffice.reset(); !st.ok()) return answer(500, nullptr, st.error().message());
    } else {
      return answer(404, nullptr, "no such endpoint");
    }
    return answer(200, nullptr, "done");
  }

  // The first route whose pattern matches and whose method equals the request's wins. A known path
  // with no matching method yields 405, and an unknown path 404. /health answers before any route.
  Reply dispatch(const httplib::Request& req, const std::string& path) {
    if (path == "/health") return answer(200, Json{{"status", "ok"}}, "");
    bool pathKnown = false;
    for (const Route& route : table) {
      std::smatch m;
      if (!std::regex_match(path, m, route.pattern)) continue;
      pathKnown = true;
      if (route.method != req.method) continue;
      Call call;
      // Segments are decoded only after matching, so an encoded slash inside a segment cannot
      // split it into two.
      for (size_t i = 1; i < m.size(); ++i) call.path.push_back(httplib::detail::decode_url(m[i].str(), false));
      for (const auto& [k, v] : req.params) call.params.emplace(k, v);
      call.entity = req.get_header_value("Entity");
      if (route.file) {
        call.raw = req.body;
      } else if (!req.body.empty()) {
        auto body = parseJson(req.body);
        if (!body.ok()) return answer(400, nullptr, "the request body is not valid JSON");
        call.body = std::move(*body);
      }
      const std::string token = bearer(req);
      // Without a bearer token a point-of-sale request must carry its till's signature over exactly
      // the bytes received; it then acts for that till in the workspace it is registered in.
      if (route.access == Access::kScoped && token.empty() && !req.has_header("Authorization") &&
          path.rfind(kPos, 0) == 0) {
        // Any Authorization header, even one without the Bearer prefix, skips this branch and ends
        // in the token check. The proof covers the full target with its query string and the raw
        // body. authenticateTill either returns a refusal or fills the call.
        TillProof proof{req.method,
                        req.target,
                        req.body,
                        req.get_header_value("X-Till-Fingerprint"),
                        req.get_header_value("X-Till-Challenge"),
                        req.get_header_value("X-Till-Signature"),
                        req.get_header_value("Entity"),
                        req.get_header_value("Project")};
        if (auto refused = backOffice.authenticateTill(proof, call)) return *refused;
        return (backOffice.*route.handler)(call);
      }
      if (route.access != Access::kOpen) {
        // When authenticate yields no account for the token, the request ends with 401.
        call.account = backOffice.authenticate(token);
        if (!call.account) return answer(401, nullptr, "your session has ended; sign in again");
      }
      if (route.access == Access::kScoped) {
        const std::string entity = req.get_header_value("Entity");
        const std::string project = req.get_header_value("Project");
        // Both headers are required. scope's known flag tells a workspace the account can't open
        // (403) from one that doesn't exist (404).
        if (entity.empty() || project.empty()) return answer(400, nullptr, "no workspace selected");
        bool known = false;
        call.workspace = backOffice.scope(*call.account, entity, project, &known);
        if (!call.workspace) {
          return known ? answer(403, nullptr, "your account can't open this workspace")
                       : answer(404, nullptr, "no such workspace");
        }
      }
      return (backOffice.*route.handler)(call);
    }
    return answer(pathKnown ? 405 : 404, nullptr, pathKnown ? "method not allowed" : "no such endpoint");
  }

  void serve(const httplib::Request& req, httplib::Response& res) {
    // The query string is cut off for both matching and logging.
    std::string path = req.target.substr(0, req.target.find('?'));
    Reply reply;
    if (path.rfind("/_demo/", 0) == 0) {
      reply = control(path, req);
    } else {
      // Control paths skip the delay, so a test can turn it off without waiting. Only dispatch is
      // guarded: its exceptions become 500 replies.
      if (const int ms = delayMs.load(); ms > 0) std::this_thread::sleep_for(std::chrono::milliseconds(ms));
      try {
        reply = dispatch(req, path);
      } catch (const std::exception& e) {
        reply = answer(500, nullptr, std::string("internal error: ") + e.what());
      }
    }
    // The path only: tokens, codes and bodies stay out of the log.
    logf("demo: {} {} {}", req.method, path, reply.status);
    res.status = reply.status;
    // Raw-body replies skip the envelope entirely.
    if (reply.rawBody) {
      res.set_content(std::move(*reply.rawBody), "application/octet-stream");
      return;
    }
    // With its parameters the type is one cpp-httplib does not compress: on loopback compressing a
    // catalogue page costs far more than sending it.
    res.set_content(envelopeText(reply), "application/json; charset=utf-8");
  }
};

// Every method goes to one catch-all handler, so Impl does its own routing and can answer 405.
// Requests run on eight worker threads, and idle keep-alive connections close after 2 seconds.
Server::Server(BackOffice& backOffice) : impl_(std::make_unique<Impl>(backOffice)) {
  auto handler = [this](const httplib::Request& req, httplib::Response& res) { impl_->serve(req, res); };
  impl_->http.new_task_queue = [] { return new httplib::ThreadPool(8); };
  impl_->http.set_keep_alive_timeout(2);
  impl_->http.set_tcp_nodelay(true);
  impl_->http.Get(".*", handler);
  impl_->http.Post(".*", handler);
  impl_->http.Patch(".*", handler);
  impl_->http.Put(".*", handler);
  impl_->http.Delete(".*", handler);
}

Server::~Server() { stop(); }

// Rejects non-loopback hosts first. Port 0 lets the system choose and returns the chosen port;
// otherwise the requested port is returned on success, and a failure gives an error.
Result<int> Server::bind(const std::string& host, int port) {
  LF_RETURN_IF_ERROR(checkLoopback(host));
  const int bound = port == 0 ? impl_->http.bind_to_any_port(host) : (impl_->http.bind_to_port(host, port) ? port : -1);
  if (bound <= 0) return Error(fmt::format("cannot listen on {}:{}", host, port));
  return bound;
}

// Blocks, serving requests until stop is called.
void Server::listen() { impl_->http.listen_after_bind(); }

// Stops only a running server, so a second call, such as the destructor's after an explicit stop,
// does nothing.
void Server::stop() {
  if (impl_->http.is_running()) impl_->http.stop();
}

}  // namespace ledgerfoil::demo
