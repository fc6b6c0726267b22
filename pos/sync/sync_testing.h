// Test helpers for sync files: the test back office's authority key with its private halves, so a
// test can seal files as the back office would and open what a till uploads, and a plain answer of
// the fake back office.
//
// Thread safety: constants and pure functions.
#pragma once

#include <cstdint>
#include <string>

#include "orm/domain/offline/keys.h"
#include "testing/fake_backoffice.h"

namespace ledgerfoil::sync::testing {

inline orm::offline::Key32 filled(uint8_t b) {
  orm::offline::Key32 k{};
  k.fill(b);
  return k;
}

inline const orm::offline::Key32 kAuthoritySeed = filled(42);
inline const orm::offline::Key32 kAuthorityEncryption = filled(43);

inline orm::offline::AuthorityKey authorityKey() {
  orm::offline::AuthorityKey key;
  key.Keys = {orm::offline::X25519Public(kAuthorityEncryption), orm::offline::Ed25519Public(kAuthoritySeed)};
  key.Id = orm::offline::Fingerprint(key.Keys);
  return key;
}

inline ledgerfoil::testing::FakeResponse answer(int status, std::string body) {
  ledgerfoil::testing::FakeResponse r;
  r.status = status;
  r.body = std::move(body);
  return r;
}

}  // namespace ledgerfoil::sync::testing
