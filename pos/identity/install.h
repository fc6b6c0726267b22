// A till's install identity: a random install id and two key pairs that never leave this computer.
// The X25519 pair opens files sealed for this till; the Ed25519 pair signs what the till sends
// without a person's session. The private keys live only in the credential store, as one JSON entry
// ("id", "key", "signing_seed", "created_at"); nothing here logs or returns them in any text form.
//
// Thread safety: `Identity` is an immutable value; `Load`, `Clear` and `Rotate` go through the
// credential store, which is safe from any thread. A till swaps whole identities, never parts.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "base/clock.h"
#include "base/result.h"
#include "base/time.h"
#include "orm/domain/offline/keys.h"
#include "pos/credentials/credential_store.h"

namespace ledgerfoil::identity {

using orm::offline::Key32;

inline constexpr std::string_view kInstallAccount = "install_identity";
inline constexpr std::string_view kIdentityCorrupted = "install identity is corrupted";
inline constexpr std::string_view kNoSigningKeyYet =
    "this till's install identity has no signing key yet; start the till once to make it";

class Identity {
 public:
  const std::string& account() const { return account_; }
  const std::string& Id() const { return id_; }
  TimePoint CreatedAt() const { return createdAt_; }

  orm::offline::PublicKeys PublicKeys() const { return {encryptionPublic_, signingPublic_}; }
  const Key32& SigningPublic() const { return signingPublic_; }
  std::string TillCode() const { return orm::offline::EncodeTillCode(PublicKeys()); }
  std::string Fingerprint() const { return orm::offline::Fingerprint(PublicKeys()); }

  // The private halves, for signing and opening files.
  const Key32& signingSeed() const { return signingSeed_; }
  const Key32& encryptionKey() const { return encryption_; }

  // New keys under the same install id, created now, saved under the same account. A failure leaves
  // the stored identity (and this one) as they were.
  Result<Identity> Rotate(credentials::CredentialStore& store, Clock& clock) const;

 private:
  friend Result<Identity> Load(credentials::CredentialStore&, std::string_view, Clock&);
  friend Result<std::optional<Identity>> Find(credentials::CredentialStore&, std::string_view);
  Identity(std::string account, std::string id, TimePoint createdAt, const Key32& encryption, const Key32& seed);
  Status save(credentials::CredentialStore& store) const;

  std::string account_;
  std::string id_;
  TimePoint createdAt_;
  Key32 encryption_;
  Key32 signingSeed_;
  Key32 encryptionPublic_;
  Key32 signingPublic_;
};

// The till's identity under "install_identity" + `suffix`, made and saved on first use; an identity
// saved before signing keys existed gains one (and a new till code and fingerprint).
Result<Identity> Load(credentials::CredentialStore& store, std::string_view suffix, Clock& clock);
// The stored identity as it is, or none; never writes, so an entry saved before signing keys
// existed gives kNoSigningKeyYet.
Result<std::optional<Identity>> Find(credentials::CredentialStore& store, std::string_view suffix);
// Deletes the stored identity; a missing one is no error.
Status Clear(credentials::CredentialStore& store, std::string_view suffix);

}  // namespace ledgerfoil::identity
