// Helpers for the browser shell's tests: a scripted service, a running shell with its announced
// secrets, and a reader for one event stream.
#pragma once

#include <httplib.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "pos/bridge/bridge.h"
#include "pos/shell/browser_shell.h"

namespace ledgerfoil::shell::testing {

// Answers "Echo" with the calling window and the arguments, "Fail" with a cashier's sentence,
// "Missing" with a not-found that is not an unknown operation. With `shell` set, "Save" [name, text]
// shows the save dialog and writes the text where it answers (the path; null on cancel), and "Open"
// shows the open dialog and answers the chosen file's path and size (null on cancel), as the till's
// export and import do. Anything else is unknown.
class FakeService : public bridge::Service {
 public:
  Result<Json> call(const bridge::CallContext& ctx, std::string_view operation, const Json& args) override {
    ++calls;
    if (operation == "Echo") return Json{{"window", ctx.window ? Json(*ctx.window) : Json()}, {"args", args}};
    if (operation == "Save" && shell && ctx.window) {
      bridge::SaveDialogOptions options;
      options.suggestedName = args.at(0).get<std::string>();
      auto path = shell->saveFileDialog(*ctx.window, options);
      if (!path.ok()) return path.error();
      if (!*path) return Json();
      std::ofstream(**path, std::ios::binary) << args.at(1).get<std::string>();
      return Json(**path);
    }
    if (operation == "Open" && shell && ctx.window) {
      auto path = shell->openFileDialog(*ctx.window, {});
      if (!path.ok()) return path.error();
      if (!*path) return Json();
      std::error_code ec;
      const auto size = std::filesystem::file_size(**path, ec);
      return Json{{"path", **path}, {"size", ec ? Json() : Json(size)}};
    }
    if (operation == "Fail") return Error("this register is not valid");
    if (operation == "Missing") return Error("this cart was not found", ErrorKind::kNotFound);
    return Error(fmt::format("{}: {}", bridge::kUnknownOperation, operation), ErrorKind::kNotFound);
  }
  void startup(WindowShell& shell) override {
    ++startups;
    if (onStartup) onStartup(shell);
  }
  Status shutdown() override {
    ++shutdowns;
    return shutdownStatus;
  }

  std::atomic<int> calls{0};
  std::atomic<int> startups{0};
  std::atomic<int> shutdowns{0};
  std::function<void(WindowShell&)> onStartup;
  WindowShell* shell = nullptr;
  Status shutdownStatus;
};

// The secret of each window, read back from the announced lines
// ("till 1: http://127.0.0.1:<port>/?window=<id>&token=<secret>").
inline std::map<WindowId, std::string> announcedSecrets(const std::string& announced) {
  std::map<WindowId, std::string> out;
  std::istringstream lines(announced);
  for (std::string line; std::getline(lines, line);) {
    const size_t w = line.find("?window=");
    const size_t t = line.find("&token=");
    if (w == std::string::npos || t == std::string::npos || t < w) continue;
    out[std::stoull(line.substr(w + 8, t - w - 8))] = line.substr(t + 7);
  }
  return out;
}

inline httplib::Headers bearer(const std::string& secret) { return {{"Authorization", "Bearer " + secret}}; }

// One open GET /api/events, read on its own thread until the server ends it.
class EventStream {
 public:
  EventStream(int port, httplib::Headers headers, std::string path = "/api/events") {
    thread_ = std::thread([this, port, headers = std::move(headers), path = std::move(path)] {
      httplib::Client client("127.0.0.1", port);
      client.set_read_timeout(60, 0);
      auto res = client.Get(path, headers, [this](const char* data, size_t n) {
        std::lock_guard lock(mu_);
        text_.append(data, n);
        cv_.notify_all();
        return true;
      });
      std::lock_guard lock(mu_);
      status_ = res ? res->status : -1;
      if (res) text_ += res->body;  // error answers come as a body, not as chunks
      ended_ = true;
      cv_.notify_all();
    });
  }
  ~EventStream() {
    if (thread_.joinable()) thread_.join();
  }

  // Waits until the stream holds `part`; false after a generous guard, so a fault fails instead of hanging.
  bool waitFor(std::string_view part) {
    std::unique_lock lock(mu_);
    return cv_.wait_for(lock, std::chrono::seconds(20),
                        [&] { return text_.find(part) != std::string::npos; });
  }
  bool waitForEnd() {
    std::unique_lock lock(mu_);
    return cv_.wait_for(lock, std::chrono::seconds(20), [&] { return ended_; });
  }
  std::string text() const {
    std::lock_guard lock(mu_);
    return text_;
  }
  int status() const {
    std::lock_guard lock(mu_);
    return status_;
  }

 private:
  mutable std::mutex mu_;
  std::condition_variable cv_;
  std::string text_;
  int status_ = 0;
  bool ended_ = false;
  std::thread thread_;
};

}  // namespace ledgerfoil::shell::testing
