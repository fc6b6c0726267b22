// The bridge: the till's operations as the front-end calls them, by name with positional JSON
// arguments, answered with JSON or with the error's sentence.
//
// Both shells (desktop and browser) dispatch through a `Service`; neither knows the operations.
//
// Thread safety: `Service::call` is called concurrently from many threads, one per call.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "base/json.h"
#include "base/result.h"
#include "pos/bridge/window_shell.h"

namespace ledgerfoil::bridge {

// What the shell knows about a call besides its arguments.
struct CallContext {
  std::optional<bridge::WindowId> window;  // the calling window; absent for calls from nowhere
};

// An operation name the service does not have. Shells answer it differently from a failed call
// (the browser shell with 404).
inline constexpr std::string_view kUnknownOperation = "unknown operation";

class Service {
 public:
  virtual ~Service() = default;
  // Runs one operation. `args` is a JSON array of the positional arguments. An unknown name fails with
  // an error of kind kNotFound whose text starts with kUnknownOperation.
  virtual Result<Json> call(const CallContext& ctx, std::string_view operation, const Json& args) = 0;
  // Shell life-cycle hooks: called once after the shell started, and once when it quits.
  virtual void startup(bridge::WindowShell& shell) = 0;
  virtual Status shutdown() = 0;
};

}  // namespace ledgerfoil::bridge
