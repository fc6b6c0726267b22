// The seam between a till and its subsystems: what a subsystem may know of the till it serves.
//
// A subsystem (selling, shifts, sync, ...) holds a `TillContext&` and the other subsystems it uses,
// never the `Till` itself, so it can be built in a test on a real database and the fake back office
// without an App. The `Till` is the one production implementation; `testing/till_context.h` has the
// test one.
//
// Thread safety: every member may be called from any thread.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "base/clock.h"
#include "base/json.h"
#include "base/time.h"
#include "pos/gateway/client.h"
#include "pos/identity/install.h"
#include "pos/store/store.h"

namespace ledgerfoil::context {

// Who is signed in. All empty when nobody is.
struct TillSession {
  std::string ProfileId;
  std::string Name;
  std::string Project;
  bool Manager = false;
  bool Offline = false;
};

// The settings in force. Defaults are those of a new till.
struct TillSettings {
  std::string Mode = "standard";  // "standard" or "offline"
  int NetworkCheckSeconds = 60;
  int NetworkRetrySeconds = 30;
  int CatalogRefreshMinutes = 30;
  int SyncMinutes = 5;  // the upload interval
  std::string Density = "auto";
  std::string UpdatedBy;               // who last saved them; empty when never saved
  std::optional<TimePoint> UpdatedAt;  // when (UTC); none when never saved
};

inline constexpr std::string_view kNoLocalStorage = "local storage is not available on this till";

class TillContext {
 public:
  virtual ~TillContext() = default;

  virtual const std::string& id() const = 0;
  virtual Clock& clock() const = 0;
  // Local storage; null when it failed to open (or before the till started).
  virtual std::shared_ptr<store::Store> store() const = 0;
  // The till's install identity, which comes with local storage (null without it). A key change
  // replaces the whole identity: read it once per use.
  virtual std::shared_ptr<const identity::Identity> identity() const = 0;
  virtual gateway::Client& gateway() = 0;
  // The network monitor's state: "checking", "online", "degraded" or "offline".
  virtual std::string networkState() const = 0;
  // True when the network monitor says "online" or "degraded".
  bool reachable() const {
    const std::string s = networkState();
    return s == "online" || s == "degraded";
  }
  virtual TillSession session() const = 0;
  virtual TillSettings settings() const = 0;
  // Sends an event to the till's own window; null data for none.
  virtual void emit(std::string_view name, const Json& data = Json()) = 0;
  // Wakes the housekeeping loop without waiting.
  virtual void wakeHousekeeping() = 0;

  // True when the till must not count on the back office for selling: an offline session, the
  // offline mode, or no network.
  bool sellingOffline() const {
    if (session().Offline || settings().Mode == "offline") return true;
    return !reachable();
  }
  // The offline mode is off and the back office answers.
  bool onlineCapable() const { return settings().Mode != "offline" && reachable(); }
};

}  // namespace ledgerfoil::context
