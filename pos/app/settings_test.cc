/*
 * Tests the settings editor and how the till handles settings. It covers normalise on stored rows,
 * the values a till starts with, the order in which UpdateSettings rejects input, and who may save
 * and for how long. It also checks that approval records are queued only when something changed,
 * that full offline mode stops housekeeping and background catalogue refresh, and the answers
 * given through the bridge. Most tests use SettingsTest. It starts a till on the fixture's root
 * and clock with an in-memory window, so emitted events can be counted. It can also seed a manager
 * and a cashier and read approvals back from the pending outbox.
 */
#include "pos/app/settings.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>

#include <fmt/format.h>

#include "orm/domain/offline/pin.h"
#include "orm/domain/offline/records.h"
#include "pos/app/app_test_util.h"
#include "testing/memory_shell.h"

namespace ledgerfoil::app {
namespace {

using namespace std::chrono_literals;
using testing::AppFixture;
using testing::HasError;
using testing::IsOk;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

// These ids come back out of queued approval records through CashierId and ManagerId toString(),
// and are compared as written, so they must stay in this form.
constexpr std::string_view kMona = "a1111111-1111-4111-8111-111111111111";  // manager
constexpr std::string_view kCarl = "a3333333-3333-4333-8333-333333333333";  // cashier
// person() hashes this PIN for every person it builds, so any seeded person would accept it; the
// tests approve only with the manager's id.
constexpr std::string_view kMonaPin = "135790";

store::Cashier person(std::string_view id, std::string first, std::string last, std::string role) {
  store::Cashier c;
  c.Id = std::string(id);
  c.FirstName = std::move(first);
  c.LastName = std::move(last);
  c.Role = std::move(role);
  // Small hashing cost parameters keep seeding cashiers quick.
  c.PinHash = orm::offline::HashPin(kMonaPin, {.MemoryKiB = 64, .Passes = 1, .Lanes = 1}).value();
  return c;
}

// The fields follow SettingsInput's order: mode, check 60 s, retry 30 s, catalogue 30 min, sync 5
// min, density. Each number is the lower limit in SettingsLimits, so a case can push one field out
// of range by subtracting one.
SettingsInput defaultsInput() { return SettingsInput{"standard", 60, 30, 30, 5, "auto"}; }

class SettingsTest : public AppFixture {
 protected:
  // Each call creates a new window named till-1 and points the till at it before start(), so every
  // event from start onwards lands in window_; a later call replaces window_.
  std::unique_ptr<Till> startTill() {
    auto till = std::make_unique<Till>(TillSlot{"1", root()}, env());
    bridge::WindowOptions options;
    options.name = "till-1";
    window_ = *shell_.createWindow(options);
    till->setWindow(&shell_, window_);
    till->start();
    return till;
  }

  // Mona the manager and Carl the cashier on the till, Carl signed in.
  std::unique_ptr<Till> cashierTill() {
    auto till = startTill();
    // The cashiers are put in the store because ApproveAction later looks the manager up there by
    // id and PIN.
    EXPECT_THAT(till->store()->ReplaceCashiers({person(kMona, "Mona", "Manager", "manager"),
                                                person(kCarl, "Carl", "Cash", "cashier")},
                                               clock_.now()),
                IsOk());
    // Only the manager flag separates this session from the one signInMona sets, so the cashier
    // starts without the right to edit settings.
    till->setSession(TillSession{std::string(kCarl), "Carl Cash", "ws", false, false});
    return till;
  }

  static void signInMona(Till& till) {
    // setSession resets the till's grant, so signing in here also drops any approval given
    // earlier.
    till.setSession(TillSession{std::string(kMona), "Mona Manager", "ws", true, false});
  }

  // Counts every settings:changed event the window has ever received, so callers compare a before
  // and an after value instead of an absolute count.
  int settingsEvents() {
    const auto events = shell_.events(window_);
    return static_cast<int>(
        std::count_if(events.begin(), events.end(), [](const auto& e) { return e.name == "settings:changed"; }));
  }

  // Parses and validates each pending outbox row as an approval. A row that fails to parse is
  // reported and skipped, so the size of the result counts only rows that parsed.
  std::vector<orm::offline::Approval> queued(Till& till) {
    std::vector<orm::offline::Approval> out;
    const auto rows = till.store()->PendingOutbox().value();
    for (const auto& row : rows) {
      auto a = orm::offline::Approval::fromText(row.payload);
      EXPECT_THAT(a, IsOk());
      if (!a.ok()) continue;
      EXPECT_THAT(a->Validate(), IsOk()) << row.payload;
      out.push_back(*a);
    }
    return out;
  }

  ledgerfoil::testing::MemoryShell shell_;
  bridge::WindowId window_ = 0;
};

// Each case traces normalise. In the first, the unknown mode "full" becomes "standard", check 10
// rises to 60, sync 0 becomes 5 and "tiny" becomes "auto". In the fourth, letter case matters:
// "OFFLINE" and "Normal" are not recognised, -5 rises to 60, 700 falls to 600 and 2000 falls to
// 1440.
TEST(SettingsNormaliseTest, StoredRowsAreBroughtWithinTheLimits) {
  struct Case {
    std::string mode;
    int64_t check, retry, catalog, sync;
    std::string density;
    std::string want;  // mode, check, retry, catalog, sync, density
  };
  const Case cases[] = {
      {"full", 10, 30, 30, 0, "tiny", "standard 60 30 30 5 auto"},
      {"offline", 99999, 1, 5, 61, "large", "offline 3600 30 30 60 large"},
      {"", 3600, 600, 1440, 4, "compact", "standard 3600 600 1440 5 compact"},
      {"OFFLINE", -5, 700, 2000, -1, "Normal", "standard 60 600 1440 5 auto"},
  };
  for (const Case& c : cases) {
    store::Settings row;
    row.Mode = c.mode;
    row.NetworkCheckSeconds = c.check;
    row.NetworkRetrySeconds = c.retry;
    row.CatalogRefreshMinutes = c.catalog;
    row.SyncMinutes = c.sync;
    row.Density = c.density;
    const context::TillSettings got = normalise(row);
    EXPECT_EQ(fmt::format("{} {} {} {} {} {}", got.Mode, got.NetworkCheckSeconds, got.NetworkRetrySeconds,
                          got.CatalogRefreshMinutes, got.SyncMinutes, got.Density),
              c.want);
  }
}

// The first block starts a till on an empty store and expects the defaults, with an empty
// updated_at in the view. The second writes a raw row that is out of range and expects the next
// till to normalise it as it loads.
TEST_F(SettingsTest, ATillStartsWithItsStoredRowOrTheDefaults) {
  {
    auto till = startTill();
    const TillSettings s = till->settings();
    EXPECT_EQ(s.Mode, "standard");
    EXPECT_EQ(s.SyncMinutes, 5);
    EXPECT_FALSE(s.UpdatedAt);
    EXPECT_EQ(till->settingsEditor().Settings().toJson()["updated_at"], "");
  }
  {
    // The store uses the fixture clock so the row's time can be compared with clock_.now(). It is
    // closed before the till opens the same directory.
    store::StoreOptions options;
    options.clock = &clock_;
    auto db = store::Open(root(), options).value();
    // The row's time is nullopt, yet UpdatedAt is later expected to equal clock_.now(), so
    // SaveSettings stamps the time itself. Check 10 and sync 0 are out of range; retry 45 and
    // catalogue 90 are kept as they are.
    store::Settings row{1, "full", 10, 45, 90, 0, "tiny", "Mona Manager", std::nullopt};
    ASSERT_THAT(db->SaveSettings(row), IsOk());
    ASSERT_THAT(db->Close(), IsOk());
  }
  auto till = startTill();
  const TillSettings s = till->settings();
  EXPECT_EQ(s.Mode, "standard");
  EXPECT_EQ(s.Density, "auto");
  EXPECT_EQ(s.NetworkCheckSeconds, 60);
  EXPECT_EQ(s.NetworkRetrySeconds, 45);
  EXPECT_EQ(s.CatalogRefreshMinutes, 90);
  EXPECT_EQ(s.SyncMinutes, 5);
  EXPECT_EQ(s.UpdatedBy, "Mona Manager");
  EXPECT_EQ(s.UpdatedAt, clock_.now());
  // The catalogue takes the stored 90 minutes and keeps background refresh on, because the
  // normalised mode is "standard" and applySettings passes Mode != "offline".
  EXPECT_EQ(till->catalog()->Schedule(), std::make_pair(std::chrono::minutes(90), true));
}

// Each failing case breaks two fields, so the error that comes back shows which check runs first:
// mode before density, density before the numbers, then check, retry, catalogue and sync in that
// order.
TEST_F(SettingsTest, SavingChecksAuthorisationModeDensityThenEachNumberInOrder) {
  // No approval exists and no cashier is stored, so the non-manager session fails on authorisation
  // even though its mode is also invalid.
  auto till = startTill();
  // Without a manager nothing else is looked at.
  till->setSession(TillSession{std::string(kCarl), "Carl Cash", "ws", false, false});
  SettingsInput bad = defaultsInput();
  bad.Mode = "full";
  EXPECT_THAT(till->settingsEditor().UpdateSettings(bad), HasError(std::string(kSettingsNotAllowed)));

  signInMona(*till);
  struct Case {
    std::function<void(SettingsInput&)> change;
    std::string error;  // empty: accepted
  };
  const Case cases[] = {
      {[](SettingsInput& i) { i.Mode = "full"; i.Density = "tiny"; }, std::string(kChooseMode)},
      {[](SettingsInput& i) { i.Density = "tiny"; i.NetworkCheckSeconds = 59; }, std::string(kChooseDensity)},
      {[](SettingsInput& i) { i.NetworkCheckSeconds = 59; }, "Network check must be between 60 and 3600 seconds"},
      {[](SettingsInput& i) { i.NetworkCheckSeconds = 3601; i.SyncMinutes = 0; },
       "Network check must be between 60 and 3600 seconds"},
      {[](SettingsInput& i) { i.NetworkRetrySeconds = 601; i.CatalogRefreshMinutes = 0; },
       "Offline retry must be between 30 and 600 seconds"},
      {[](SettingsInput& i) { i.CatalogRefreshMinutes = 29; i.SyncMinutes = 61; },
       "Catalog refresh must be between 30 and 1440 minutes"},
      {[](SettingsInput& i) { i.SyncMinutes = 4; }, "Sales upload must be between 5 and 60 minutes"},
      {[](SettingsInput& i) { i.NetworkCheckSeconds = 3600; }, ""},
      {[](SettingsInput& i) {
         i.Mode = "offline";
         i.NetworkRetrySeconds = 600;
         i.CatalogRefreshMinutes = 1440;
         i.SyncMinutes = 60;
         i.Density = "large";
       },
       ""},
  };
  // All cases save on one till in order, so accepted saves stay in force; the last case leaves
  // density "large", which is checked after the loop.
  for (const Case& c : cases) {
    SettingsInput in = defaultsInput();
    c.change(in);
    auto saved = till->settingsEditor().UpdateSettings(in);
    if (c.error.empty()) {
      ASSERT_THAT(saved, IsOk());
      EXPECT_EQ(saved->NetworkCheckSeconds, in.NetworkCheckSeconds);
      EXPECT_EQ(till->settings().Density, in.Density);
    } else {
      EXPECT_THAT(saved, HasError(c.error));
    }
  }
  // Reading straight from the store shows the last accepted save was persisted and not only
  // applied in memory.
  EXPECT_EQ(till->store()->Settings().value()->Density, "large");
}

// A "settings" approval with an empty target lets the cashier edit. The grant still works 14
// minutes later and is gone just past 15.
TEST_F(SettingsTest, ACashierUnderASettingsApprovalSavesForFifteenMinutes) {
  auto till = cashierTill();
  EXPECT_FALSE(till->settingsEditor().Settings().CanEdit);
  ASSERT_THAT(till->approvals().ApproveAction("settings", "", kMona, kMonaPin), IsOk());
  EXPECT_TRUE(till->settingsEditor().Settings().CanEdit);

  SettingsInput in = defaultsInput();
  in.SyncMinutes = 10;
  auto saved = till->settingsEditor().UpdateSettings(in);
  ASSERT_THAT(saved, IsOk());
  // UpdatedBy names the signed-in cashier and then the manager who approved.
  EXPECT_EQ(saved->UpdatedBy, "Carl Cash, approved by Mona Manager");
  // The view gives UpdatedAt as RFC 3339 with whole seconds.
  EXPECT_EQ(saved->UpdatedAt, formatRfc3339Seconds(clock_.now()));
  EXPECT_EQ(till->store()->Settings().value()->UpdatedBy, "Carl Cash, approved by Mona Manager");

  // This is still inside the grant's window, so one approval covers several saves.
  clock_.advance(14min);
  in.Density = "compact";
  in.Mode = "offline";
  ASSERT_THAT(till->settingsEditor().UpdateSettings(in), IsOk());

  // Each save that changed something queues its own record, in save order, listing only the fields
  // that changed.
  auto records = queued(*till);
  ASSERT_EQ(records.size(), 2u);
  EXPECT_EQ(records[0].Action, "settings");
  EXPECT_EQ(records[0].CashierId.toString(), kCarl);
  EXPECT_EQ(records[0].ManagerId.toString(), kMona);
  // A settings approval is not tied to a register, so RegisterId is empty.
  EXPECT_FALSE(records[0].RegisterId);
  EXPECT_THAT(records[0].Detail.Changes, ElementsAre("Sales upload (min): 5 \u2192 10"));
  EXPECT_THAT(records[1].Detail.Changes,
              ElementsAre("Mode: standard \u2192 offline", "Display density: auto \u2192 compact"));

  // That makes 15 minutes and 1 second since the approval, so CanEdit turns false and a save is
  // refused with the authorisation message.
  clock_.advance(1min + 1s);
  EXPECT_FALSE(till->settingsEditor().Settings().CanEdit);
  EXPECT_THAT(till->settingsEditor().UpdateSettings(defaultsInput()), HasError(std::string(kSettingsNotAllowed)));
}

TEST_F(SettingsTest, SavingUnchangedSettingsTellsTheWindowButQueuesNothing) {
  // Saving values equal to the current ones still writes the row and emits one settings:changed
  // event, but queues nothing because settingChanges finds no differences.
  auto till = cashierTill();
  signInMona(*till);
  EXPECT_TRUE(till->settingsEditor().Settings().CanEdit);
  const int before = settingsEvents();
  auto saved = till->settingsEditor().UpdateSettings(defaultsInput());
  ASSERT_THAT(saved, IsOk());
  EXPECT_EQ(saved->UpdatedBy, "Mona Manager");
  EXPECT_EQ(settingsEvents(), before + 1);
  EXPECT_THAT(till->store()->PendingOutbox().value(), IsEmpty());
  EXPECT_TRUE(till->store()->Settings().value()) << "the row is saved all the same";

  // A manager's own change is recorded with them as cashier and manager.
  SettingsInput in = defaultsInput();
  // A manager saving for themselves is written as both the cashier and the manager of the record.
  in.NetworkRetrySeconds = 120;
  ASSERT_THAT(till->settingsEditor().UpdateSettings(in), IsOk());
  auto records = queued(*till);
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0].CashierId.toString(), kMona);
  EXPECT_EQ(records[0].ManagerId.toString(), kMona);
  EXPECT_THAT(records[0].Detail.Changes, ElementsAre("Offline retry (s): 30 \u2192 120"));
}

TEST_F(SettingsTest, FullOfflineModeEndsHousekeepingAndBackgroundCatalogueRefresh) {
  // storeToken gives the till a session token and the monitor records it as online, so the first
  // housekeeping pass is allowed and counted.
  storeToken("1");
  auto till = startTill();
  signInMona(*till);
  monitor("1")->record("online");
  till->housekeeping();
  ASSERT_EQ(till->housekeepingPassesRun(), 1);

  SettingsInput in = defaultsInput();
  in.Mode = "offline";
  in.CatalogRefreshMinutes = 120;
  ASSERT_THAT(till->settingsEditor().UpdateSettings(in), IsOk());
  // The direct housekeeping() call counts nothing, because housekeeping returns early in offline
  // mode before passesRun_ is incremented.
  till->wakeHousekeeping();
  till->housekeeping();
  EXPECT_EQ(till->housekeepingPassesRun(), 1);
  // The catalogue keeps the new 120-minute interval with background refresh turned off.
  EXPECT_EQ(till->catalog()->Schedule(), std::make_pair(std::chrono::minutes(120), false));

  // Kept across a restart.
  ASSERT_THAT(till->shutdown(), IsOk());
  till.reset();
  till = startTill();
  EXPECT_EQ(till->settings().Mode, "offline");
  EXPECT_EQ(till->catalog()->Schedule(), std::make_pair(std::chrono::minutes(120), false));
}

// setSession and endSession both reset the till's grant, so any grant, for settings or another
// action, is gone after either of them.
TEST_F(SettingsTest, ANewSessionOrASignOutDropsTheGrant) {
  auto till = cashierTill();
  ASSERT_THAT(till->approvals().ApproveAction("settings", "", kMona, kMonaPin), IsOk());
  // The same cashier signing in again with a PIN starts without it.
  till->setSession(TillSession{std::string(kCarl), "Carl Cash", "ws", false, true});
  EXPECT_FALSE(till->approvals().activeGrant("settings", ""));

  ASSERT_THAT(till->approvals().ApproveAction("remove_item", "L1", kMona, kMonaPin), IsOk());
  till->endSession();
  till->setSession(TillSession{std::string(kCarl), "Carl Cash", "ws", false, true});
  EXPECT_FALSE(till->approvals().activeGrant("remove_item", "L1"));
}

// Drives the bridge by method name. UpdateSettings and Settings return the same view with
// snake_case keys and a limits block. A context whose window has no till gets null, false or OK
// instead of an error.
TEST_F(SettingsTest, BridgeOperationsAnswerTheirRecords) {
  AppOptions o;
  o.dataRoot = root();
  o.tillEnv = env();
  App app(std::move(o));
  app.startup(shell_);
  auto w = shell_.openWindowNamed("till-1");
  ASSERT_TRUE(w);
  bridge::CallContext ctx{w->id};
  // app.till gives a result that holds a pointer, hence the double dereference.
  Till& till = **app.till(ctx);
  signInMona(till);

  Json in = {{"mode", "standard"},       {"network_check_seconds", 120}, {"network_retry_seconds", 30},
             {"catalog_refresh_minutes", 30}, {"sync_minutes", 5},           {"density", "normal"}};
  auto saved = app.call(ctx, "UpdateSettings", Json::array({in}));
  ASSERT_THAT(saved, IsOk());
  const Json want = {{"mode", "standard"},
                     {"network_check_seconds", 120},
                     {"network_retry_seconds", 30},
                     {"catalog_refresh_minutes", 30},
                     {"sync_minutes", 5},
                     {"density", "normal"},
                     {"updated_at", formatRfc3339Seconds(clock_.now())},
                     {"updated_by", "Mona Manager"},
                     {"can_edit", true},
                     {"limits",
                      {{"min_network_check_seconds", 60},
                       {"max_network_check_seconds", 3600},
                       {"min_network_retry_seconds", 30},
                       {"max_network_retry_seconds", 600},
                       {"min_catalog_refresh_minutes", 30},
                       {"max_catalog_refresh_minutes", 1440},
                       {"min_sync_minutes", 5},
                       {"max_sync_minutes", 60}}}};
  EXPECT_EQ(*saved, want);
  EXPECT_EQ(*app.call(ctx, "Settings", Json::array()), want);
  // For a signed-in manager no approval is needed, and ApprovalManagers answers an empty list.
  EXPECT_EQ(*app.call(ctx, "ApprovalRequired", Json::array()), false);
  EXPECT_EQ(*app.call(ctx, "ApprovalManagers", Json::array()), Json::array());
  // Only known actions can be approved; "refund" is rejected by name.
  EXPECT_THAT(app.call(ctx, "ApproveAction", Json::array({"refund", "", std::string(kMona), "135790"})),
              HasError("unknown action \"refund\""));
  EXPECT_THAT(app.call(ctx, "ClearApproval", Json::array()), IsOk());

  // A window without a till gets the plain answers.
  bridge::CallContext stray{w->id + 1000};
  EXPECT_EQ(*app.call(stray, "Settings", Json::array()), Json());
  EXPECT_EQ(*app.call(stray, "ApprovalRequired", Json::array()), false);
  EXPECT_THAT(app.call(stray, "ClearApproval", Json::array()), IsOk());
}

}  // namespace
}  // namespace ledgerfoil::app
