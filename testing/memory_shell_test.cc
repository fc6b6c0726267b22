/*
 * Unit tests of MemoryShell, one behaviour each: event routing and drops after close, one-shot
 * closing callbacks that call the shell again, focus bookkeeping, menu triggering by label, window
 * creation failing on cue, and the recording of message boxes and quit.
 */
#include "testing/memory_shell.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace ledgerfoil::testing {
namespace {

using ::testing::ElementsAre;

// The name is what openWindowNamed matches; the title is the one the test later expects to survive
// setTitle on a closed window.
bridge::WindowOptions named(std::string name) {
  bridge::WindowOptions o;
  o.name = std::move(name);
  o.title = "Ledgerfoil POS";
  return o;
}

TEST(MemoryShellTest, RecordsEachWindowsOwnEventsAndBroadcastsInOrder) {
  MemoryShell shell;
  const auto one = shell.createWindow(named("till-1")).value();
  const auto two = shell.createWindow(named("till-2")).value();
  // Ids start at 1 and go up by one for each window created.
  EXPECT_EQ(one, 1u);
  EXPECT_EQ(two, 2u);

  shell.emit(one, "network:status", Json{{"state", "online"}});
  shell.emitAll("updates:changed", Json{{"state", "idle"}});
  shell.setTitle(two, "Ledgerfoil POS · Till 2");

  // Window one holds its own emit and then the broadcast, in order of arrival.
  EXPECT_THAT(shell.events(one), ElementsAre(RecordedEvent{"network:status", Json{{"state", "online"}}},
                                             RecordedEvent{"updates:changed", Json{{"state", "idle"}}}));
  EXPECT_THAT(shell.events(two), ElementsAre(RecordedEvent{"updates:changed", Json{{"state", "idle"}}}));
  EXPECT_THAT(shell.broadcasts(), ElementsAre(RecordedEvent{"updates:changed", Json{{"state", "idle"}}}));
  EXPECT_EQ(shell.window(two)->title, "Ledgerfoil POS · Till 2");
  EXPECT_EQ(shell.window(two)->options.name, "till-2");

  // After the close, the emit, the broadcast and the title change all skip window one, so it keeps
  // its 2 events and its creation title.
  shell.close(one);
  shell.emit(one, "network:status", Json::object());
  shell.emitAll("updates:changed", Json::object());
  shell.setTitle(one, "gone");
  EXPECT_EQ(shell.events(one).size(), 2u);
  // Window two is still open, so it gains the second broadcast and goes from 1 event to 2.
  EXPECT_EQ(shell.events(two).size(), 2u);
  EXPECT_EQ(shell.window(one)->title, "Ledgerfoil POS");
  // A closed window is still readable through window(), but openWindowNamed skips it.
  EXPECT_EQ(shell.openWindowNamed("till-1"), std::nullopt);
  EXPECT_EQ(shell.openWindowNamed("till-2")->id, two);
}

TEST(MemoryShellTest, ClosingRunsTheCallbacksOnceAndTheyMayUseTheShell) {
  MemoryShell shell;
  const auto id = shell.createWindow(named("till-1")).value();
  shell.focus(id);
  int runs = 0;
  shell.onWindowClosing(id, [&] {
    ++runs;
    // A real closing handler talks to the shell again; that must not deadlock.
    EXPECT_TRUE(shell.window(id)->closed);
    EXPECT_EQ(shell.focusedWindow(), std::nullopt);
  });

  shell.fireClosing(id);
  // The second fireClosing and the close find the window closed and run nothing. Only close counts
  // as a close by the App, so closeCalls is 1.
  shell.fireClosing(id);
  shell.close(id);
  EXPECT_EQ(runs, 1);
  EXPECT_EQ(shell.window(id)->closeCalls, 1);

  shell.onWindowClosing(id, [&] { ++runs; });  // too late: the window is gone
  shell.fireClosing(id);
  EXPECT_EQ(runs, 1);
}

TEST(MemoryShellTest, FocusShowAndTheFocusedWindow) {
  MemoryShell shell;
  const auto one = shell.createWindow(named("till-1")).value();
  const auto two = shell.createWindow(named("till-2")).value();
  EXPECT_EQ(shell.focusedWindow(), std::nullopt);
  shell.show(one);
  shell.focus(one);
  EXPECT_EQ(shell.focusedWindow(), one);
  EXPECT_EQ(shell.window(one)->showCalls, 1);
  EXPECT_EQ(shell.window(one)->focusCalls, 1);
  shell.setFocusedWindow(two);
  EXPECT_EQ(shell.focusedWindow(), two);
  // setFocusedWindow takes any id, even one that no window has.
  shell.setFocusedWindow(42);  // a window that is not a till's, such as a dialog
  EXPECT_EQ(shell.focusedWindow(), 42u);
}

TEST(MemoryShellTest, MenuItemsAreTriggeredByLabel) {
  MemoryShell shell;
  int newWindow = 0;
  auto item = [](std::string label, std::function<void()> action) {
    bridge::MenuItem i;
    i.label = std::move(label);
    i.action = std::move(action);
    return i;
  };
  auto role = [](std::string label, std::string r) {
    bridge::MenuItem i;
    i.label = std::move(label);
    i.role = std::move(r);
    return i;
  };
  bridge::MenuItem separator;
  separator.separator = true;
  shell.setMenu({{"File", {item("New Till Window", [&] { ++newWindow; }), separator, role("Close Window", "close-window")}},
                 {"View", {role("Actual Size", "actual-size")}}});

  // The separator is listed as "-".
  EXPECT_THAT(shell.menuLabels("File"), ElementsAre("New Till Window", "-", "Close Window"));
  EXPECT_TRUE(shell.triggerMenuItem("New Till Window"));
  EXPECT_EQ(newWindow, 1);
  // A role item has no action, so triggering it gives false, just as an unknown label does.
  EXPECT_FALSE(shell.triggerMenuItem("Close Window"));
  EXPECT_FALSE(shell.triggerMenuItem("Actual Size"));
  EXPECT_FALSE(shell.triggerMenuItem("Exit"));
}

TEST(MemoryShellTest, WindowCreationFailsOnCue) {
  MemoryShell shell;
  shell.failCreateWindow(Error("no display"));
  auto failed = shell.createWindow(named("till-1"));
  ASSERT_FALSE(failed.ok());
  EXPECT_EQ(failed.error().message(), "no display");
  // A failed creation leaves no window record.
  EXPECT_TRUE(shell.windows().empty());

  shell.failCreateWindow(std::nullopt);
  // Clearing with nullopt lets creation succeed again.
  EXPECT_TRUE(shell.createWindow(named("till-1")).ok());
}

TEST(MemoryShellTest, RecordsMessageBoxesAndQuit) {
  MemoryShell shell;
  shell.errorBox("New Till Window", "add a till on this computer: disk full");
  shell.quit();
  EXPECT_THAT(shell.messageBoxes(),
              ElementsAre(RecordedMessageBox{"New Till Window", "add a till on this computer: disk full"}));
  EXPECT_EQ(shell.quitCalls(), 1);
}

}  // namespace
}  // namespace ledgerfoil::testing
