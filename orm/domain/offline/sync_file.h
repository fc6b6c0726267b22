// Sync files: a payload sealed for one recipient and signed by its sender, carried between a till
// and the back office on any channel (an upload body, a configuration download, a file on a stick).
//
//   offset 0       "TOLVEN"
//          6       version byte 2
//          7       H, the header length, u32 big-endian, 1 to 65536
//          11      header JSON (Header below)
//          11+H    ciphertext: AES-256-GCM of the gzip-compressed payload text, 16-byte tag appended
//          end-64  Ed25519 signature over every byte before it
//
// The prefix (magic, version, length, header) is the additional data of the encryption. The content
// key is HKDF-SHA256 of the X25519 secret of a one-time key and the recipient's key, salted with
// both public keys. Reading checks cheap things first and opens nothing before the signature holds.
//
// Works on bytes in memory: no files, no clock (the caller passes the time in SealInputs).
//
// Thread safety: free functions and value types.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/json.h"
#include "base/result.h"
#include "base/time.h"
#include "orm/domain/offline/keys.h"
#include "orm/domain/offline/records.h"

namespace ledgerfoil::orm::offline {

inline constexpr std::string_view kBackOfficeId = "ledgerfoil";
inline constexpr size_t kMaxSyncFileBytes = 268435456;      // also the most a payload may inflate to
inline constexpr size_t kMaxSyncHeaderBytes = 65536;
inline constexpr size_t kSyncPrefixFixedBytes = 11;         // magic, version, header length
inline constexpr size_t kSyncSignatureBytes = 64;
inline constexpr uint8_t kSyncFileVersion = 2;
inline constexpr std::string_view kSyncFileMagic = "TOLVEN";
inline constexpr std::string_view kSyncKeyInfo = "tolven-sync-v2";

inline constexpr std::string_view kSyncFileTooLarge = "sync file is too large";
inline constexpr std::string_view kNotASyncFile = "this is not a Ledgerfoil sync file";
inline constexpr std::string_view kOtherVersion = "this sync file was created by a different version of the app";
inline constexpr std::string_view kOtherRecipient = "this sync file was made for a different till";
inline constexpr std::string_view kUntrustedSender = "this sync file was not issued by Ledgerfoil";
inline constexpr std::string_view kDamagedSyncFile = "this sync file is damaged or has been modified";
inline constexpr std::string_view kDecodeSyncFile = "decode sync file";  // wraps the payload's error
inline constexpr std::string_view kSyncHeaderTooLong = "sync file header is too long";

// What a file says about itself, readable without any key.
struct Header {
  std::string file_id;
  std::string sender_id;     // a till's install fingerprint, or kBackOfficeId
  std::string recipient_id;  // likewise
  std::string created_at;    // RFC 3339 UTC, kept as the file has it
  std::string authority_key;  // left out of the JSON when empty
  std::string ephemeral_key;  // base64 of 32 bytes
  std::string nonce;          // base64 of 12 bytes

  Json toJson() const;
  static Result<Header> fromJson(const Json& j);
  bool operator==(const Header&) const = default;
};

// The random inputs and the time of one Write; tests fix them to compare with vectors.
struct SealInputs {
  Key32 ephemeralPrivate{};
  std::array<uint8_t, 12> nonce{};
  std::string fileId;
  TimePoint createdAt = kZeroTime;
};

// A fresh one-time key, nonce and file id from the secure random source, sealed at `now`.
SealInputs FreshSealInputs(TimePoint now);

struct WriteArgs {
  std::string senderId;
  Key32 senderSigningSeed{};
  std::string headerAuthorityKey;  // empty: authorityKeyId goes in the header instead
  std::string recipientId;
  Key32 recipientEncryptionPublic{};
  std::string authorityKeyId;
};

using ByteSink = std::function<Status(std::span<const uint8_t>)>;

// Seals the payload and hands the file's bytes to `sink` in order (prefix and ciphertext, then the
// signature). A sink failure stops the write and is returned as it is; what the sink already took
// stays with it. Fails with kSyncHeaderTooLong when the ids make the header exceed 65536 bytes.
Result<Header> Write(const ByteSink& sink, const WriteArgs& args, const Payload& payload, const SealInputs& seal);
Result<std::vector<uint8_t>> WriteToMemory(const WriteArgs& args, const Payload& payload, const SealInputs& seal);

struct Prefix {
  Header header;
  size_t length = 0;  // of magic, version, length field and header
};

// The header and the prefix length, decrypting nothing: kNotASyncFile or kOtherVersion.
Result<Prefix> decodePrefix(std::span<const uint8_t> bytes);

struct ReadOutcome {
  std::optional<Header> header;  // set whenever the prefix decoded, even when a later check failed
  Result<Payload> payload;       // or the first failing check's error
};

// Checks in order: size (kSyncFileTooLarge), prefix, recipient (kOtherRecipient), sender
// (kUntrustedSender), then signature, key agreement, decryption and the gzip stream
// (kDamagedSyncFile), then the payload ("decode sync file: " + cause).
ReadOutcome Read(std::span<const uint8_t> bytes, std::string_view ownId, const Key32& ownEncryptionPrivate,
                 const std::map<std::string, Key32, std::less<>>& trustedSenders);

// gzip at the default level, and its inverse, which stops with an error once the output would
// exceed `limit` bytes. Gunzip reads concatenated members as one stream.
std::vector<uint8_t> Gzip(std::string_view data);
Result<std::string> Gunzip(std::span<const uint8_t> data, size_t limit);

}  // namespace ledgerfoil::orm::offline
