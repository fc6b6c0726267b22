/*
 * Prints the install identity of one till as a single JSON line. tillArgument picks the till and
 * store::DataDir gives the data root. The credential store over that root is then searched under
 * the till's credential suffix, and only the identity's public fields are written to out. Any
 * failure, including a till that has no identity yet, goes to err with status 1.
 */
#include <ostream>
#include <string>

#include "base/json.h"
#include "base/time.h"
#include "pos/app/till.h"
#include "pos/credentials/credential_store.h"
#include "pos/identity/install.h"
#include "pos/store/store.h"
#include "tools/ledgerfoil/commands.h"

namespace ledgerfoil::cli {

int runIdentity(Args args, Io& io) {
  constexpr std::string_view kName = "identity";
  auto arg = tillArgument(args, io, kName);
  // tillArgument has already printed the usage or an error, so its status is returned unchanged.
  if (const int* status = std::get_if<int>(&arg)) return *status;
  const std::string till = std::get<std::string>(arg);
  auto root = store::DataDir();
  if (!root.ok()) {
    io.err << "ledgerfoil: identity: " << root.error().message() << "\n";
    return kExitFailed;
  }
  auto credentials = credentials::platformCredentialStore(*root);
  auto found = identity::Find(*credentials, app::credentialSuffix(till));
  if (!found.ok()) {
    io.err << "ledgerfoil: identity: till " << till << ": " << found.error().message() << "\n";
    return kExitFailed;
  }
  // The lookup itself worked but found nothing, which is a separate message from a failed lookup.
  if (!*found) {
    io.err << "ledgerfoil: identity: till " << till << " has no install identity yet; start the till once to make it\n";
    return kExitFailed;
  }
  const identity::Identity& id = **found;
  Json line = Json::object();
  line["till"] = till;
  line["install_id"] = id.Id();
  line["fingerprint"] = id.Fingerprint();
  line["till_code"] = id.TillCode();
  line["created_at"] = formatRfc3339Seconds(id.CreatedAt());
  io.out << dumpJson(line) << "\n";
  return kExitOk;
}

}  // namespace ledgerfoil::cli
