// The bridge operation table: operation name → the App or Till operation it runs.
#pragma once

#include <string_view>
#include <vector>

#include "base/json.h"
#include "base/result.h"
#include "pos/bridge/bridge.h"

namespace ledgerfoil::app {

class App;

// Runs one bridge operation for the calling window. Arguments are checked against the operation's
// positional types; a wrong argument fails with "argument %d of %s: %s".
Result<Json> dispatch(App& app, const bridge::CallContext& ctx, std::string_view operation, const Json& args);

// The names of every operation in the table, sorted.
std::vector<std::string_view> operationNames();

}  // namespace ledgerfoil::app
