// Test helpers for sync files: the test back office's authority key with its private halves, so a
// test can seal files as the back office would and open what a till uploads, and a plain answer of
// the fake back office.
//
// Thread safety: constants and pure functions.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <span>
#include <string>

#include "orm/domain/offline/ingest.h"
#include "orm/domain/offline/keys.h"
#include "orm/domain/offline/records.h"
#include "orm/domain/offline/sync_file.h"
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

// The back office's answer to an upload it takes whole: the file opened with the authority's key
// from one of the `trusted` senders, "accepted" for every record, each id told to `onRecord`. An
// unreadable file gets 400 with the reader's sentence.
inline ledgerfoil::testing::FakeResponse acceptAll(
    const ledgerfoil::testing::FakeRequest& r, const std::map<std::string, orm::offline::Key32, std::less<>>& trusted,
    const std::function<void(const std::string&)>& onRecord = {}) {
  const std::span<const uint8_t> bytes(reinterpret_cast<const uint8_t*>(r.body.data()), r.body.size());
  auto read = orm::offline::Read(bytes, orm::offline::kBackOfficeId, kAuthorityEncryption, trusted);
  if (!read.payload.ok()) {
    return answer(400, ledgerfoil::testing::envelope(nullptr, read.payload.error().message(), false).dump());
  }
  orm::offline::IngestResult result;
  result.FileId = read.header->file_id;
  for (const auto& section : read.payload->Sections) {
    for (const RawJson& raw : section.Records) {
      auto record = orm::offline::OutboxRecord::fromJson(*raw.toJson());
      if (!record.ok()) continue;
      if (onRecord) onRecord(record->Id);
      orm::offline::SaleOutcome o;
      o.ClientSaleId = record->Id;
      o.Status = "accepted";
      result.Outcomes.push_back(std::move(o));
    }
  }
  return answer(200, ledgerfoil::testing::envelope(result.toJson()).dump());
}

}  // namespace ledgerfoil::sync::testing
