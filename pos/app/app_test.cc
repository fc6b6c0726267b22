/*
 * Tests the App that runs one till per window. They cover how till slots are found in the data
 * root's "tills" folder and then added or removed, which tills startup opens, and how bridge calls
 * and menu items reach the till behind a window. They also cover how removal and reset behave when
 * settling fails, when the window closes part-way, or when the App shuts down under them. Each
 * test starts an App on the in-memory shell, and the fixture's destructor shuts down whatever App
 * is still held. Tests that loop over cases shut down, drop the App and delete the tills folder at
 * the end of each round, so the next round begins with only the main till.
 */
#include "pos/app/app.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fmt/format.h>

#include <fstream>

#include "pos/app/app_test_util.h"
#include "pos/store/store.h"

namespace ledgerfoil::app {
namespace {

namespace fs = std::filesystem;
using testing::AppFixture;
using testing::HasError;
using testing::IsOk;
using ::testing::ElementsAre;

// Keeps the order tillSlots returned, so ElementsAre checks the sort order as well as which ids
// are present.
std::vector<std::string> ids(const std::vector<TillSlot>& slots) {
  std::vector<std::string> out;
  for (const auto& s : slots) out.push_back(s.Id);
  return out;
}

// Writes a workspace record straight into the till's database and closes it, so startup treats
// that slot as bound and puts the name in the window title. The ASSERTs here only return from this
// helper, not from the calling test.
void bindWorkspace(const fs::path& dir, const std::string& name) {
  auto db = store::Open(dir);
  ASSERT_TRUE(db.ok()) << db.error().message();
  ASSERT_TRUE((*db)->SaveValue("workspace", R"({"organisation":"org","project":"p-1","name":")" + name + R"("})").ok());
  (void)(*db)->Close();
}

// Call routing finds the till through this window id; an id with no till behind it gets the
// no-till answer.
bridge::CallContext from(bridge::WindowId w) { return bridge::CallContext{w}; }

class AppTest : public AppFixture {
 protected:
  // Runs before the fixture's members and base are destroyed, so till databases close while the
  // temporary data root still exists; the shutdown status is discarded.
  ~AppTest() override {
    if (app_) (void)app_->shutdown();
  }

  // Replaces any earlier App with a fresh one over root() and starts it on this fixture's shell.
  App& start() {
    app_ = makeApp();
    app_->startup(shell_);
    return *app_;
  }

  // Looks up the window by its "till-<id>" name; on a miss it records a non-fatal failure and
  // returns 0, so the test carries on and the later call fails with its own message.
  bridge::WindowId windowOf(const std::string& tillId) {
    auto w = shell_.openWindowNamed("till-" + tillId);
    EXPECT_TRUE(w.has_value()) << "no open window for till " << tillId;
    return w ? w->id : 0;
  }

  ledgerfoil::testing::MemoryShell shell_;
  std::unique_ptr<App> app_;
};

// Only folders named with a canonical positive decimal id count: "x", "02", "+3", "0" and the file
// "7" are skipped. The "1" folder under tills doesn't replace the main slot, whose Dir is the root
// itself. Ids sort as numbers, so "10" comes after "5".
TEST_F(AppTest, SlotsCountOnlyCanonicalNumberedFolders) {
  EXPECT_THAT(ids(*tillSlots(root())), ElementsAre("1"));
  for (const char* name : {"2", "5", "x", "1", "02", "+3", "0", "10"}) fs::create_directories(root() / "tills" / name);
  std::ofstream(root() / "tills" / "7") << "a file, not a till";
  auto slots = tillSlots(root());
  ASSERT_TRUE(slots.ok());
  EXPECT_THAT(ids(*slots), ElementsAre("1", "2", "5", "10"));
  EXPECT_EQ(slots->front().Dir, root());
  EXPECT_EQ((*slots)[2].Dir, root() / "tills" / "5");

  // The new id is one past the highest (10 gives "11"), not the gap at 3, and the folder is made
  // owner-only.
  auto added = addSlot(root(), *slots);
  ASSERT_TRUE(added.ok());
  EXPECT_EQ(added->Id, "11");
  EXPECT_TRUE(fs::is_directory(root() / "tills" / "11"));
  EXPECT_EQ(fs::status(root() / "tills" / "11").permissions() & fs::perms::all, fs::perms::owner_all);
}

// With no tills folder, addSlot creates it owner-only and returns "2". A plain file named "tills"
// then makes creation fail with a lower-case message prefixed by the action.
TEST_F(AppTest, TheFirstExtraTillMakesAPrivateTillsFolderAndFailuresSpeakLowerCase) {
  auto added = addSlot(root(), *tillSlots(root()));
  ASSERT_TRUE(added.ok()) << added.error().message();
  EXPECT_EQ(added->Id, "2");
  EXPECT_EQ(fs::status(root() / "tills").permissions() & fs::perms::all, fs::perms::owner_all);

  fs::remove_all(root() / "tills");
  std::ofstream(root() / "tills") << "a file where the folder should be";
  auto failed = addSlot(root(), {{"1", root()}});
  ASSERT_FALSE(failed.ok());
  EXPECT_EQ(failed.error().message(), "add a till on this computer: not a directory");
}

// A data root that can't be located still yields the main till "1", but without a database, so
// store() is null.
TEST_F(AppTest, ListingFailureFallsBackToTheMainTill) {
  AppOptions o;
  o.dataRoot = Error("locate app data directory: no home");
  o.tillEnv = env();
  app_ = std::make_unique<App>(std::move(o));
  app_->startup(shell_);
  EXPECT_THAT(app_->openTillIds(), ElementsAre("1"));
  auto till = app_->openTill("1");
  EXPECT_EQ(till->store(), nullptr);
}

// Folder 2 has no workspace record, so it stays closed; bound folder 3 opens with its workspace
// name in the title. The main till's title has no workspace name because none is bound.
TEST_F(AppTest, StartupOpensTheMainTillAndOnlyBoundExtraTills) {
  fs::create_directories(root() / "tills" / "2");
  fs::create_directories(root() / "tills" / "3");
  bindWorkspace(root() / "tills" / "3", "Corner Shop");
  start();
  EXPECT_THAT(app_->openTillIds(), ElementsAre("1", "3"));
  auto w = shell_.window(windowOf("3"));
  EXPECT_EQ(w->options.name, "till-3");
  EXPECT_EQ(w->title, "Ledgerfoil POS \u00b7 Corner Shop \u00b7 Till 3");
  EXPECT_EQ(shell_.window(windowOf("1"))->title, "Ledgerfoil POS \u00b7 Till 1");
  EXPECT_EQ(w->options.width, 1280);
  EXPECT_EQ(w->options.minHeight, 768);
  EXPECT_EQ(w->options.url, "/");
}

// The first call finds no tills folder and adds 2. The existing closed slot 5 is then preferred
// over adding 3. With no closed slot left, the third call adds 6, one past the highest id.
TEST_F(AppTest, NewTillWindowPrefersAClosedSlotThenAddsOne) {
  start();
  ASSERT_THAT(app_->OpenTillWindow(), IsOk());  // no tills folder: adds till 2
  EXPECT_TRUE(fs::is_directory(root() / "tills" / "2"));
  fs::create_directories(root() / "tills" / "5");
  ASSERT_THAT(app_->OpenTillWindow(), IsOk());  // slot 5 exists but is closed
  EXPECT_THAT(app_->openTillIds(), ElementsAre("1", "2", "5"));
  ASSERT_THAT(app_->OpenTillWindow(), IsOk());
  EXPECT_THAT(app_->openTillIds(), ElementsAre("1", "2", "5", "6"));
  EXPECT_EQ(shell_.windows().size(), 4u);
}

// Opening a slot that is already open returns the same Till object and makes no new window; the
// existing window is shown and focused exactly once.
TEST_F(AppTest, OpeningAnOpenTillOnlyShowsAndFocusesItsWindow) {
  start();
  auto till = app_->openTill("1");
  ASSERT_THAT(app_->openSlot({"1", root()}), IsOk());
  EXPECT_EQ(app_->openTill("1"), till);
  ASSERT_EQ(shell_.windows().size(), 1u);
  auto w = shell_.window(windowOf("1"));
  EXPECT_EQ(w->showCalls, 1);
  EXPECT_EQ(w->focusCalls, 1);
}

// A failing menu action is reported in a message box titled with the menu item's label.
TEST_F(AppTest, NewTillWindowFailureShowsAMessageBox) {
  start();
  shell_.failCreateWindow(Error("no more windows"));
  ASSERT_TRUE(shell_.triggerMenuItem("New Till Window"));
  EXPECT_THAT(shell_.messageBoxes(),
              ElementsAre(ledgerfoil::testing::RecordedMessageBox{"New Till Window", "no more windows"}));
}

// From an empty context or an unknown window, RemoveTill and ResetTill get the no-till error.
// NetworkStatus, CheckNetwork and LockTill instead answer with empty strings and zero. From a till
// window, an unknown operation is kNotFound and argument counts are checked. "checking" is the
// scripted monitor's starting state.
TEST_F(AppTest, CallsFromWindowsWithoutATill) {
  start();
  auto none = app_->call(bridge::CallContext{}, "RemoveTill", Json::array());
  EXPECT_THAT(none, HasError("this window isn't linked to a till on this computer"));
  EXPECT_THAT(app_->call(from(999), "ResetTill", Json::array()),
              HasError("this window isn't linked to a till on this computer"));
  // Operations with a plain answer for windows without a till.
  auto status = app_->call(from(999), "NetworkStatus", Json::array());
  ASSERT_THAT(status, IsOk());
  EXPECT_EQ((*status)["state"], "");
  EXPECT_EQ((*status)["endpoint"], "");
  EXPECT_EQ((*status)["latency_ms"], 0);
  EXPECT_EQ((*app_->call(from(999), "CheckNetwork", Json::array()))["state"], "");
  EXPECT_THAT(app_->call(from(999), "LockTill", Json::array()), IsOk());

  auto unknown = app_->call(from(windowOf("1")), "NoSuchOperation", Json::array());
  ASSERT_FALSE(unknown.ok());
  EXPECT_EQ(unknown.error().kind(), ErrorKind::kNotFound);
  EXPECT_THAT(app_->call(from(windowOf("1")), "NetworkStatus", Json::array({1})),
              HasError("NetworkStatus takes 0 arguments, got 1"));
  auto ok = app_->call(from(windowOf("1")), "NetworkStatus", Json::array());
  ASSERT_THAT(ok, IsOk());
  EXPECT_EQ((*ok)["state"], "checking");
}

// The main till is refused even with an online manager signed in, and its window stays open.
TEST_F(AppTest, RemovingTheMainTillIsRefused) {
  storeToken("1");
  start();
  signInManager(*app_->openTill("1"));
  EXPECT_THAT(app_->RemoveTill(from(windowOf("1"))),
              HasError("this is the main till on this computer, so it can't be removed"));
  EXPECT_THAT(app_->openTillIds(), ElementsAre("1"));
  EXPECT_FALSE(shell_.window(windowOf("1"))->closed);
}

// Reset fails with the same "remove" wording as removal. A manager session without a stored token,
// or one marked Offline, gets the online sign-in error, and the folder is kept.
TEST_F(AppTest, RemoveAndResetNeedAManagerOnline) {
  start();
  ASSERT_THAT(app_->OpenTillWindow(), IsOk());
  auto till = app_->openTill("2");
  const auto w = from(windowOf("2"));
  EXPECT_THAT(app_->RemoveTill(w), HasError("only a register manager can remove this till"));
  EXPECT_THAT(app_->ResetTill(w), HasError("only a register manager can remove this till"));

  signInManager(*till);  // a manager, but no session token held
  EXPECT_THAT(app_->RemoveTill(w), HasError("sign in online to remove this till"));
  TillSession offline = till->session();
  offline.Offline = true;
  till->setSession(offline);
  EXPECT_THAT(app_->RemoveTill(w), HasError("sign in online to remove this till"));
  EXPECT_TRUE(fs::is_directory(root() / "tills" / "2"));
}

// The settle hook receives the label "removing" for a removal. Its error is returned unchanged,
// and till 2 stays open.
TEST_F(AppTest, SettleFailureChangesNothing) {
  auto e = env();
  e.settle = [](Till&, std::string_view label) -> Status {
    return Error(fmt::format("close the open shift on Front before {} this till", label));
  };
  AppOptions o;
  o.dataRoot = root();
  o.tillEnv = e;
  app_ = std::make_unique<App>(std::move(o));
  storeToken("2");
  app_->startup(shell_);
  ASSERT_THAT(app_->OpenTillWindow(), IsOk());
  signInManager(*app_->openTill("2"));
  EXPECT_THAT(app_->RemoveTill(from(windowOf("2"))),
              HasError("close the open shift on Front before removing this till"));
  EXPECT_THAT(app_->openTillIds(), ElementsAre("1", "2"));
}

// Till 2's window closes while a removal or reset waits for the till to settle, and "New Till
// Window" opens slot 2 again: the call finds its window gone and leaves the new till's keys and
// folder alone.
TEST_F(AppTest, RemovalOrResetWhoseWindowClosedWhileSettlingLeavesTheReopenedSlotAlone) {
  // Each case pairs a label with a pointer to an App member, so the same scenario runs once for
  // RemoveTill and once for ResetTill.
  const struct {
    const char* label;
    Status (App::*op)(const bridge::CallContext&);
  } cases[] = {{"remove", &App::RemoveTill}, {"reset", &App::ResetTill}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    bridge::WindowId w2 = 0;
    auto e = env();
    // Simulates till 2's window closing while the call waits on settling, followed by "New Till
    // Window" reopening the now-closed slot 2. w2 is captured by reference and only set after
    // startup.
    e.settle = [&](Till&, std::string_view) -> Status {
      shell_.fireClosing(w2);
      EXPECT_THAT(app_->OpenTillWindow(), IsOk());
      return {};
    };
    AppOptions o;
    o.dataRoot = root();
    o.tillEnv = e;
    app_ = std::make_unique<App>(std::move(o));
    storeToken("2");
    app_->startup(shell_);
    ASSERT_THAT(app_->OpenTillWindow(), IsOk());
    auto old = app_->openTill("2");
    signInManager(*old);
    w2 = windowOf("2");

    // The call finds its window gone and returns kNoTill. The reopened till is a new object, still
    // signed in from access_token:2, and its credential and folder survive.
    EXPECT_THAT((app_.get()->*c.op)(from(w2)), HasError(std::string(App::kNoTill)));
    auto reopened = app_->openTill("2");
    ASSERT_NE(reopened, nullptr);
    EXPECT_NE(reopened, old);
    EXPECT_TRUE(reopened->authenticated());
    EXPECT_TRUE(credentials_->get(credentials::kService, "access_token:2").ok());
    EXPECT_TRUE(fs::is_directory(root() / "tills" / "2"));
    // Per-round cleanup so the next case starts with only the main till and no tills folder.
    ASSERT_THAT(app_->shutdown(), IsOk());
    app_.reset();
    fs::remove_all(root() / "tills");
  }
}

// The App shuts down from inside the removal, at the moment till 2's token is deleted. The call
// still reports success, and no till is left running, not even the main till that removing the
// last open till would otherwise open.
TEST_F(AppTest, AppShuttingDownDuringARemovalOrResetLeavesNoTillRunning) {
  const struct {
    const char* label;
    Status (App::*op)(const bridge::CallContext&);
  } cases[] = {{"remove", &App::RemoveTill}, {"reset", &App::ResetTill}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    app_ = makeApp();
    storeToken("2");
    fs::create_directories(root() / "tills" / "2");
    app_->startup(shell_);
    // Till 2 alone is open, so a removal would otherwise open the main till again.
    ASSERT_THAT(app_->openSlot({"2", root() / "tills" / "2"}), IsOk());
    // Closing the main window leaves till 2 as the only open till.
    shell_.fireClosing(windowOf("1"));
    auto old = app_->openTill("2");
    ASSERT_NE(old, nullptr);
    signInManager(*old);
    // The hook runs outside the credential store's lock, so calling shutdown from inside it can't
    // block on that lock.
    credentials_->onRemove([&](std::string_view account) {
      if (account == "access_token:2") {
        EXPECT_THAT(app_->shutdown(), IsOk());
      }
    });

    EXPECT_THAT((app_.get()->*c.op)(from(windowOf("2"))), IsOk());
    EXPECT_THAT(app_->openTillIds(), ::testing::IsEmpty());
    // Clears the hook before the App is dropped, so later credential removals don't call shutdown
    // through a reference to app_.
    credentials_->onRemove(nullptr);
    app_.reset();
    fs::remove_all(root() / "tills");
  }
}

// Removing the only open till first makes a window for the main till, then closes till 2's window.
// It also deletes till 2's folder and both of its credentials, and closes its database.
TEST_F(AppTest, RemovingTheOnlyOpenTillOpensTheMainTillFirst) {
  storeToken("2");
  fs::create_directories(root() / "tills" / "2");
  bindWorkspace(root() / "tills" / "2", "Back Room");
  start();
  const auto mainWindow = windowOf("1");
  shell_.fireClosing(mainWindow);
  ASSERT_THAT(app_->openTillIds(), ElementsAre("2"));

  auto till = app_->openTill("2");
  signInManager(*till);
  const auto w2 = windowOf("2");
  ASSERT_TRUE(credentials_->put(credentials::kService, "install_identity:2", "key").ok());
  ASSERT_THAT(app_->RemoveTill(from(w2)), IsOk());

  EXPECT_THAT(app_->openTillIds(), ElementsAre("1"));
  auto windows = shell_.windows();
  ASSERT_EQ(windows.size(), 3u);
  // The main till's new window was made before till 2's window closed.
  EXPECT_EQ(windows[2].options.name, "till-1");
  EXPECT_FALSE(windows[2].closed);
  EXPECT_TRUE(shell_.window(w2)->closed);
  EXPECT_FALSE(fs::exists(root() / "tills" / "2"));
  EXPECT_EQ(credentials_->get(credentials::kService, "access_token:2").error().kind(), ErrorKind::kNotFound);
  EXPECT_EQ(credentials_->get(credentials::kService, "install_identity:2").error().kind(), ErrorKind::kNotFound);
  // The removed till is shut down: its database is closed.
  EXPECT_THAT(till->store()->Value("workspace"), ::testing::Not(IsOk()));
}

// Reset keeps the same window id but puts a new signed-out Till behind it. The new till has an
// empty database, a title without a workspace, and no stored token; the main till's account has no
// ":<id>" suffix.
TEST_F(AppTest, ResetKeepsTheWindowWithANewSignedOutTill) {
  storeToken("1");
  start();
  auto old = app_->openTill("1");
  signInManager(*old);
  ASSERT_THAT(old->store()->SaveValue("workspace", R"({"project":"p","name":"Shop"})"), IsOk());
  const auto w = windowOf("1");

  ASSERT_THAT(app_->ResetTill(from(w)), IsOk());
  auto fresh = app_->openTill("1");
  ASSERT_NE(fresh, old);
  EXPECT_FALSE(fresh->authenticated());
  EXPECT_EQ(fresh->session().ProfileId, "");
  EXPECT_EQ(*fresh->store()->Value("workspace"), "");  // an empty database
  EXPECT_EQ(fresh->window(), w);
  EXPECT_FALSE(shell_.window(w)->closed);
  EXPECT_EQ(shell_.window(w)->title, "Ledgerfoil POS \u00b7 Till 1");
  EXPECT_EQ(credentials_->get(credentials::kService, "access_token").error().kind(), ErrorKind::kNotFound);

  // Calls from the window now reach the new till; closing it shuts the new till down.
  ASSERT_THAT(app_->call(from(w), "NetworkStatus", Json::array()), IsOk());
  // Closing the window after a reset shuts down the new till: nothing is left open and its
  // database refuses reads.
  shell_.fireClosing(w);
  EXPECT_TRUE(app_->openTillIds().empty());
  EXPECT_THAT(fresh->store()->Value("x"), ::testing::Not(IsOk()));
}

// An id that belongs to no till window is ignored, and the main till stays open.
TEST_F(AppTest, ClosingAnUnknownWindowDoesNothing) {
  start();
  app_->close(12345);
  EXPECT_THAT(app_->openTillIds(), ElementsAre("1"));
}

// A menu action is sent only when the focused window belongs to a till. With no focus, or with a
// non-till window such as 777 focused, the action is dropped. w1 never receives anything, and w2
// gets "return".
TEST_F(AppTest, MenuActionsGoToTheFocusedTillWindowOnly) {
  start();
  ASSERT_THAT(app_->OpenTillWindow(), IsOk());
  const auto w1 = windowOf("1");
  const auto w2 = windowOf("2");

  shell_.setFocusedWindow(std::nullopt);
  ASSERT_TRUE(shell_.triggerMenuItem("Lock Till"));
  shell_.setFocusedWindow(777);  // a dialog, not a till window
  ASSERT_TRUE(shell_.triggerMenuItem("Reports"));
  shell_.setFocusedWindow(w2);
  ASSERT_TRUE(shell_.triggerMenuItem("Return\u2026"));

  auto menuEvents = [&](bridge::WindowId w) {
    std::vector<Json> out;
    for (const auto& e : shell_.events(w))
      if (e.name == "menu:action") out.push_back(e.data);
    return out;
  };
  EXPECT_TRUE(menuEvents(w1).empty());
  EXPECT_THAT(menuEvents(w2), ElementsAre(Json("return")));
}

// "-" entries are separators. Exit asks the shell to quit exactly once.
TEST_F(AppTest, MenuHasTheFileAndViewItemsInOrder) {
  start();
  EXPECT_THAT(shell_.menuLabels("File"),
              ElementsAre("New Till Window", "-", "Lock Till", "Sign Out", "-", "Return\u2026", "Layaways\u2026", "-",
                          "Dashboard", "Scale & Lookup", "Reports", "Settings\u2026", "Check for Updates\u2026", "-",
                          "Sync Now", "Export Sync File\u2026", "Import Sync File\u2026", "-", "Close Window", "Exit"));
  ASSERT_TRUE(shell_.triggerMenuItem("Exit"));
  EXPECT_EQ(shell_.quitCalls(), 1);
}

// Ids compare as text, so "11" sorts before "2". A till whose paying counter is back at zero drops
// out of the list.
TEST_F(AppTest, PayingTillsAreSortedAsText) {
  start();
  for (int i = 0; i < 10; ++i) ASSERT_THAT(app_->OpenTillWindow(), IsOk());  // tills 2..11
  app_->openTill("2")->paying().fetch_add(1);
  app_->openTill("11")->paying().fetch_add(2);
  EXPECT_THAT(app_->payingTills(), ElementsAre("11", "2"));
  app_->openTill("11")->paying().fetch_sub(2);
  EXPECT_THAT(app_->payingTills(), ElementsAre("2"));
}

// After shutdown, every till's database refuses reads, and a call from the old main window finds
// no till behind it.
TEST_F(AppTest, ShutdownClosesEveryTill) {
  start();
  ASSERT_THAT(app_->OpenTillWindow(), IsOk());
  auto t1 = app_->openTill("1");
  auto t2 = app_->openTill("2");
  ASSERT_THAT(app_->shutdown(), IsOk());
  EXPECT_TRUE(app_->openTillIds().empty());
  EXPECT_THAT(t1->store()->Value("k"), ::testing::Not(IsOk()));
  EXPECT_THAT(t2->store()->Value("k"), ::testing::Not(IsOk()));
  EXPECT_THAT(app_->call(from(windowOf("1")), "RemoveTill", Json::array()),
              HasError("this window isn't linked to a till on this computer"));
}

// Removal is refused for the main slot and for any folder not directly under root/tills, including
// one that only reaches "elsewhere" through "..". The refused folder survives, while a proper
// tills/3 folder is deleted.
TEST(RemoveSlotTest, RefusesTheMainTillAndFoldersOutsideTheTillsFolder) {
  testing::TempDir dir;
  fs::create_directories(dir.path() / "tills" / "3");
  fs::create_directories(dir.path() / "elsewhere" / "3");
  EXPECT_THAT(removeSlot(dir.path(), {"1", dir.path()}), HasError("till 1 isn't stored with this computer's extra tills"));
  EXPECT_THAT(removeSlot(dir.path(), {"3", dir.path() / "elsewhere" / "3"}),
              HasError("till 3 isn't stored with this computer's extra tills"));
  EXPECT_THAT(removeSlot(dir.path(), {"3", dir.path() / "tills" / ".." / "elsewhere" / "3"}),
              HasError("till 3 isn't stored with this computer's extra tills"));
  EXPECT_TRUE(fs::exists(dir.path() / "elsewhere" / "3"));
  EXPECT_THAT(removeSlot(dir.path(), {"3", dir.path() / "tills" / "3"}), IsOk());
  EXPECT_FALSE(fs::exists(dir.path() / "tills" / "3"));
}

}  // namespace
}  // namespace ledgerfoil::app
