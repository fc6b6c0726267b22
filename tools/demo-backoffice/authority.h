// The demo back office's authority key: an Ed25519 key that signs what it issues to tills and an
// X25519 key that tills seal their files to. Kept in an owner-only JSON file, {"signing_seed",
// "encryption_key"} as base64; the private halves never leave it, the log or an answer.
//
// Thread safety: value types and free functions.
#pragma once

#include <filesystem>

#include "base/result.h"
#include "orm/domain/offline/keys.h"

namespace ledgerfoil::demo {

struct AuthorityKeyPair {
  orm::offline::Key32 SigningSeed{};
  orm::offline::Key32 EncryptionPrivate{};

  orm::offline::PublicKeys publicKeys() const;
  std::string id() const;  // the fingerprint of the public keys
  orm::offline::AuthorityKeyRecord record() const;
};

// Fresh keys from the secure random source.
AuthorityKeyPair newAuthorityKey();

// Reads the key file; errors name the file and what is wrong with it.
Result<AuthorityKeyPair> readAuthorityKey(const std::filesystem::path& file);
// Writes the key file owner-only (0600) through a temporary file and a rename, so a failed write
// leaves the old key in place.
Status writeAuthorityKey(const std::filesystem::path& file, const AuthorityKeyPair& key);
// Reads the file, or makes a key and writes it when the file does not exist and `create` is set.
Result<AuthorityKeyPair> loadAuthorityKey(const std::filesystem::path& file, bool create);

}  // namespace ledgerfoil::demo
