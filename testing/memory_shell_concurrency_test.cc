/*
 * Drives one MemoryShell from several threads at once: four emitters, a reader, and two threads
 * that close the same window, one acting as the user and one as the App. It then checks that the
 * counts stayed consistent.
 */
#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "testing/memory_shell.h"

namespace ledgerfoil::testing {
namespace {

// Tills emit from their loops while bridge calls read and the user closes windows.
TEST(MemoryShellConcurrencyTest, EmitsReadsAndClosesFromManyThreads) {
  MemoryShell shell;
  std::vector<bridge::WindowId> ids;
  for (int i = 0; i < 4; ++i) ids.push_back(shell.createWindow({}).value());
  // The counter is atomic because the callback runs on whichever thread closes the window.
  std::atomic<int> closed{0};
  for (auto id : ids) shell.onWindowClosing(id, [&] { ++closed; });

  std::vector<std::thread> threads;
  for (auto id : ids) {
    threads.emplace_back([&shell, id] {
      for (int i = 0; i < 200; ++i) shell.emit(id, "network:status", Json{{"n", i}});
      shell.emitAll("updates:changed", Json::object());
    });
  }
  threads.emplace_back([&] {
    for (int i = 0; i < 200; ++i) {
      (void)shell.windows();
      (void)shell.focusedWindow();
    }
  });
  EXPECT_TRUE(shell.waitForEvent(ids[0], "network:status"));
  threads.emplace_back([&] { shell.fireClosing(ids[1]); });
  threads.emplace_back([&] { shell.close(ids[1]); });
  for (auto& t : threads) t.join();

  // fireClosing and close race on ids[1]; the loser finds the window already closed, so the
  // callback runs exactly once.
  EXPECT_EQ(closed, 1);
  // Each of the four emitter threads calls emitAll once.
  EXPECT_EQ(shell.broadcasts().size(), 4u);
  // ids[0] is never closed and gets its 200 own emits plus whichever broadcasts arrive, hence at
  // least 200.
  EXPECT_GE(shell.events(ids[0]).size(), 200u);
}

}  // namespace
}  // namespace ledgerfoil::testing
