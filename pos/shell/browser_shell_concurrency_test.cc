/*
 * Starts eight till windows, each holding its event stream open, while a thread per window posts
 * Echo calls and emits to its own window and another thread broadcasts to all. The test then
 * checks that every call was answered, that every stream got the last emission of both kinds, and
 * that stop() ended every stream. Each window's secret comes from the shell's announce lines and
 * is sent as a bearer header by both the stream and the calls. Under ThreadSanitizer, reports from
 * inside the HTTP library are suppressed.
 */
#include <gtest/gtest.h>

#include <sstream>
#include <thread>
#include <vector>

#include "pos/shell/browser_shell.h"
#include "pos/shell/browser_shell_test_util.h"

#if defined(__SANITIZE_THREAD__)
// libcpp-httplib comes uninstrumented: ThreadSanitizer cannot see the synchronisation inside it
// (such as its function-local statics) and reports its own reads as races.
extern "C" const char* __tsan_default_suppressions() { return "called_from_lib:libcpp-httplib.so\n"; }
#endif

namespace ledgerfoil::shell {
namespace {

using testing::bearer;
using testing::EventStream;
using testing::FakeService;

// Each open stream holds a server thread: with a few windows listening, calls must still be answered,
// events must still arrive, and stopping must end every stream.
TEST(BrowserShellConcurrencyTest, CallsAreAnsweredWhileEightWindowsHoldTheirStreamsOpen) {
  // Eight streams each hold a server thread out of the default 32, which leaves threads free to
  // answer the callers.
  constexpr int kWindows = 8;
  constexpr int kCallsPerWindow = 20;
  std::ostringstream announced;
  FakeService service;
  // Only the page asset is given, since calls and streams do not use the assets.
  BrowserShell shell({{"/index.html", "text/html; charset=utf-8", "<!doctype html>"}}, {.announce = &announced});
  ASSERT_TRUE(shell.start(service).ok());

  std::vector<WindowId> windows;
  for (int i = 1; i <= kWindows; ++i) {
    WindowOptions o;
    o.name = "till-" + std::to_string(i);
    windows.push_back(shell.createWindow(o).value());
  }
  // The secrets are indexed by window id, and there must be exactly one per window.
  auto secrets = testing::announcedSecrets(announced.str());
  ASSERT_EQ(secrets.size(), static_cast<size_t>(kWindows));

  std::vector<std::unique_ptr<EventStream>> streams;
  for (WindowId w : windows) streams.push_back(std::make_unique<EventStream>(shell.port(), bearer(secrets[w])));
  // Waiting for the subscribed comment means every stream is registered before anything is
  // emitted, so no event is missed.
  for (auto& s : streams) ASSERT_TRUE(s->waitFor(": subscribed"));

  std::atomic<int> answered{0};
  std::vector<std::thread> callers;
  for (WindowId w : windows) {
    callers.emplace_back([&, w] {
      httplib::Client client("127.0.0.1", shell.port());
      for (int i = 0; i < kCallsPerWindow; ++i) {
        auto res = client.Post("/api/call/Echo", bearer(secrets[w]), fmt::format("[{}]", i), "application/json");
        // Echo answers with the calling window and its arguments, so only an exact answer shows
        // that the call ran for the window its secret belongs to.
        if (res && res->status == 200 && *parseJson(res->body) == Json{{"window", w}, {"args", {i}}}) ++answered;
        shell.emit(w, "network:status", Json{{"call", i}});
      }
    });
  }
  // Broadcasts run alongside the per-window emits, so both paths write to the streams at the same
  // time.
  std::thread broadcaster([&] {
    for (int i = 0; i < kCallsPerWindow; ++i) shell.emitAll("updates:changed", Json{{"n", i}});
  });
  for (auto& t : callers) t.join();
  broadcaster.join();
  EXPECT_EQ(answered, kWindows * kCallsPerWindow);
  // Every call carried a valid secret, so some window has been heard from and counts as focused.
  EXPECT_EQ(shell.focusedWindow().has_value(), true);

  // Only the final emission of each kind is awaited, in the serialized form it takes on the
  // stream.
  const std::string lastCall = fmt::format("data: {{\"call\":{}}}", kCallsPerWindow - 1);
  const std::string lastBroadcast = fmt::format("data: {{\"n\":{}}}", kCallsPerWindow - 1);
  for (auto& s : streams) {
    EXPECT_TRUE(s->waitFor(lastCall));
    EXPECT_TRUE(s->waitFor(lastBroadcast));
  }

  shell.stop();
  for (auto& s : streams) EXPECT_TRUE(s->waitForEnd());
}

}  // namespace
}  // namespace ledgerfoil::shell
