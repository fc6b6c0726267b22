// The back office's authority key on a till: the Ed25519 key that signs what the back office issues
// to tills and the X25519 key tills seal what they send to. A build may carry a built-in key;
// otherwise (and whenever the back office rotates its key) the till fetches it while online and keeps
// it in its database under "authority_key", so a restart without the network still has it.
//
// Thread safety: every member may be called from any thread. The key in force is read under a
// shared lock; loading and adopting write under the exclusive lock, and adopting saves to the database
// while holding it, so two refreshes cannot store keys in the wrong order.
#pragma once

#include <optional>
#include <shared_mutex>
#include <string>
#include <string_view>

#include "base/result.h"
#include "orm/domain/offline/keys.h"
#include "pos/context/till_context.h"

namespace ledgerfoil::session {

using orm::offline::AuthorityKey;

inline constexpr std::string_view kAuthorityValueKey = "authority_key";
inline constexpr std::string_view kNoAuthorityKey =
    "Ledgerfoil keys aren\u2019t on this till yet. Sign in while online once to fetch them";
inline constexpr std::string_view kUnknownAuthorityKey =
    "this sync file was sealed with a Ledgerfoil key this till does not have yet; connect the till once to "
    "refresh its keys";

// The built-in key from two base64 texts, or kNoAuthorityKey when both are empty.
Result<AuthorityKey> builtInKey(std::string_view signing, std::string_view encryption);
// The build's own built-in key (its build settings).
Result<AuthorityKey> loadBuiltInKey();

class Authority {
 public:
  // `builtIn` is the build's key or why there is none (loadBuiltInKey()).
  Authority(context::TillContext& till, Result<AuthorityKey> builtIn);

  // At till start, once local storage is open: the built-in key, then a saved key when it was saved
  // under this build's built-in key (or the build has none). Failures are logged.
  void load();
  // Asks the back office for its key and adopts it; failures are logged and change nothing.
  void refresh();
  // Puts `key` in force and saves it, unless it is already in force.
  Status adopt(const AuthorityKey& key);

  std::optional<AuthorityKey> current() const;
  // Why no key is in force (or why the built-in key was refused); none once a key is adopted.
  std::optional<Error> issue() const;
  // The key to read a file with: the key in force, which must be the one the file names (when it
  // names one).
  Result<AuthorityKey> forFile(std::string_view fileKeyId) const;
  // Export and import need a key in force.
  Status require() const;

 private:
  context::TillContext& till_;
  const Result<AuthorityKey> builtIn_;

  mutable std::shared_mutex mu_;  // guards key_, err_, bakedId_
  std::optional<AuthorityKey> key_;
  std::optional<Error> err_;
  std::string bakedId_;
};

}  // namespace ledgerfoil::session
