// The App: the one service behind every till window.
//
// It lists the till slots on disk, opens a `Till` with a window for each, routes every bridge call from
// a window to that window's till, builds the application menu, and removes or resets tills.
//
// Thread safety: bridge calls arrive concurrently from any number of windows. `mu_` guards only the
// maps; it is never held across a till's work, except while a till is opened (listing the slots,
// window creation and start-up) and while a reset puts the new till in place. Tills are always shut
// down outside `mu_`. A slot being removed or reset is "retiring" from the moment its till leaves
// the maps until its folder is gone or its new till is in place; nothing opens it meanwhile.
#pragma once

#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "base/json.h"
#include "base/result.h"
#include "pos/app/till.h"
#include "pos/bridge/bridge.h"
#include "pos/bridge/window_shell.h"

namespace ledgerfoil::app {

// Slots of the data root: till "1" first, then the extra tills in ascending order.
Result<std::vector<TillSlot>> tillSlots(const Result<std::filesystem::path>& dataRoot);
// Creates the folder of the next extra till (0700).
Result<TillSlot> addSlot(const std::filesystem::path& dataRoot, const std::vector<TillSlot>& slots);
// Deletes an extra till's folder; refuses the main till and anything outside <root>/tills.
Status removeSlot(const std::filesystem::path& dataRoot, const TillSlot& slot);
// An extra slot is set up once its database holds a workspace binding.
bool slotSetUp(const TillSlot& slot);

struct AppOptions {
  // The data root, or why it could not be found (the main till then runs without local storage).
  Result<std::filesystem::path> dataRoot = Error("no data folder");
  // Handed to every till; `credentials` defaults to the platform store under the data root.
  TillEnv tillEnv;
};

class App final : public bridge::Service {
 public:
  explicit App(AppOptions options);
  ~App() override;

  // bridge::Service
  Result<Json> call(const bridge::CallContext& ctx, std::string_view operation, const Json& args) override;
  void startup(bridge::WindowShell& shell) override;
  Status shutdown() override;

  // Opens the first slot that has no open till and is not retiring, or a new slot.
  Status OpenTillWindow();
  // Opens a slot's till with its window; a till that is open already only has its window shown and
  // focused. A retiring slot is refused.
  Status openSlot(const TillSlot& slot);
  Status RemoveTill(const bridge::CallContext& ctx);
  Status ResetTill(const bridge::CallContext& ctx);
  // Ids of open tills taking a payment, sorted as text.
  std::vector<std::string> payingTills();

  // The till of the calling window, or "this window isn't linked to a till on this computer".
  Result<std::shared_ptr<Till>> till(const bridge::CallContext& ctx);
  // The open till with this id, if any (for tests and the menu).
  std::shared_ptr<Till> openTill(std::string_view id);
  std::vector<std::string> openTillIds();

  // The application menu.
  bridge::Menu menu();
  // Runs when a till window is closing.
  void close(bridge::WindowId window);

  static constexpr std::string_view kNoTill = "this window isn't linked to a till on this computer";

 private:
  Status open(const TillSlot& slot);  // caller holds mu_
  // Whether `window` (none: any) still shows `till`; caller holds mu_.
  bool linked(const std::optional<bridge::WindowId>& window, const std::shared_ptr<Till>& till) const;
  std::shared_ptr<Till> makeTill(const TillSlot& slot);
  void menuAction(std::string_view action);
  bridge::WindowShell* currentShell();

  AppOptions options_;
  std::shared_ptr<credentials::CredentialStore> credentials_;

  std::mutex mu_;  // guards shell_, tills_, windows_, retiring_, stopped_
  bridge::WindowShell* shell_ = nullptr;
  std::map<std::string, std::shared_ptr<Till>> tills_;
  std::map<bridge::WindowId, std::shared_ptr<Till>> windows_;
  std::set<std::string> retiring_;  // ids of slots a removal or reset is taking down
  bool stopped_ = false;            // shutdown() ran: no till opens again
};

}  // namespace ledgerfoil::app
