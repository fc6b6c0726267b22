/*
 * Seals and opens sync files: a payload's text is gzipped, then encrypted with AES-256-GCM under a
 * key that HKDF-SHA256 derives from an X25519 secret between a fresh ephemeral key and the
 * recipient's key, then signed with Ed25519. A file is the magic, a version byte, a four-byte
 * big-endian header length, the JSON header, the ciphertext and its tag, and finally the
 * signature; everything up to the end of the header is the GCM associated data. Write builds the
 * file in that order from SealInputs, which FreshSealInputs fills with random values. Read undoes
 * it step by step, returning the header as soon as it has one, even when a later step fails.
 */
#include "orm/domain/offline/sync_file.h"

#include <openssl/core_names.h>
#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/kdf.h>
#include <zlib.h>

#include <algorithm>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <memory>

#include <fmt/format.h>

#include "base/random.h"
#include "base/uuid.h"
#include "orm/models/json_fields.h"

namespace ledgerfoil::orm::offline {
namespace {

using models::describe;
using models::field;
using models::kOmitEmpty;
using models::readRecord;
using models::writeFields;

// Used by both Header::toJson and Header::fromJson, so writing and reading share one key list;
// authority_key is left out when empty.
constexpr auto kHeaderFields =
    describe(field<&Header::file_id>("file_id"), field<&Header::sender_id>("sender_id"),
             field<&Header::recipient_id>("recipient_id"), field<&Header::created_at>("created_at"),
             field<&Header::authority_key, kOmitEmpty>("authority_key"),
             field<&Header::ephemeral_key>("ephemeral_key"), field<&Header::nonce>("nonce"));

// Sizes of the GCM tag and nonce; openPayload refuses a header nonce of any other length.
constexpr size_t kTagBytes = 16;
constexpr size_t kNonceBytes = 12;

// Deleters for std::unique_ptr, so each OpenSSL object is freed on every early return.
struct PkeyFree {
  void operator()(EVP_PKEY* p) const { EVP_PKEY_free(p); }
};
struct PkeyCtxFree {
  void operator()(EVP_PKEY_CTX* c) const { EVP_PKEY_CTX_free(c); }
};
struct KdfCtxFree {
  void operator()(EVP_KDF_CTX* c) const { EVP_KDF_CTX_free(c); }
};
struct CipherCtxFree {
  void operator()(EVP_CIPHER_CTX* c) const { EVP_CIPHER_CTX_free(c); }
};
using Pkey = std::unique_ptr<EVP_PKEY, PkeyFree>;
using PkeyCtx = std::unique_ptr<EVP_PKEY_CTX, PkeyCtxFree>;
using KdfCtx = std::unique_ptr<EVP_KDF_CTX, KdfCtxFree>;
using CipherCtx = std::unique_ptr<EVP_CIPHER_CTX, CipherCtxFree>;

// Wiped when it goes out of scope: content keys and shared secrets.
struct SecretKey {
  Key32 bytes{};
  ~SecretKey() { OPENSSL_cleanse(bytes.data(), bytes.size()); }
};

// OpenSSL failing on well-formed input is a broken library, not bad input.
[[noreturn]] void cryptoFailure(const char* what) {
  std::fprintf(stderr, "fatal: %s failed\n", what);
  std::abort();
}

// A file that looks like a sync file but fails a check is corrupt; one without a readable prefix
// is not a sync file at all.
Error damaged() { return Error(std::string(kDamagedSyncFile), ErrorKind::kCorrupt); }
Error notASyncFile() { return Error(std::string(kNotASyncFile), ErrorKind::kInvalidInput); }

std::string_view textOf(std::span<const uint8_t> bytes) {
  return {reinterpret_cast<const char*>(bytes.data()), bytes.size()};
}

// The X25519 secret; false for a peer key whose secret is all zeros (a low-order point).
bool sharedSecret(const Key32& privateKey, const Key32& peerPublic, SecretKey& out) {
  // A key of the wrong form leaves own or peer empty, and that is reported as false rather than
  // aborting.
  Pkey own(EVP_PKEY_new_raw_private_key(EVP_PKEY_X25519, nullptr, privateKey.data(), privateKey.size()));
  Pkey peer(EVP_PKEY_new_raw_public_key(EVP_PKEY_X25519, nullptr, peerPublic.data(), peerPublic.size()));
  if (!own || !peer) return false;
  PkeyCtx ctx(EVP_PKEY_CTX_new(own.get(), nullptr));
  if (!ctx || EVP_PKEY_derive_init(ctx.get()) != 1 || EVP_PKEY_derive_set_peer(ctx.get(), peer.get()) != 1) {
    return false;
  }
  // len starts as the buffer size and must come back as exactly 32 bytes for the secret to count.
  size_t len = out.bytes.size();
  return EVP_PKEY_derive(ctx.get(), out.bytes.data(), &len) == 1 && len == out.bytes.size();
}

void contentKey(const SecretKey& secret, const Key32& ephemeralPublic, const Key32& recipientPublic,
                SecretKey& out) {
  // The salt is the ephemeral public key followed by the recipient's public key, 64 bytes; writer
  // and reader build it from the same two values, so both derive the same key.
  std::array<uint8_t, 64> salt{};
  std::copy(ephemeralPublic.begin(), ephemeralPublic.end(), salt.begin());
  std::copy(recipientPublic.begin(), recipientPublic.end(), salt.begin() + 32);
  EVP_KDF* kdf = EVP_KDF_fetch(nullptr, "HKDF", nullptr);
  if (!kdf) cryptoFailure("loading HKDF");
  KdfCtx ctx(EVP_KDF_CTX_new(kdf));
  // The context holds its own reference, so the fetched algorithm is released at once.
  EVP_KDF_free(kdf);
  if (!ctx) cryptoFailure("preparing HKDF");
  char digest[] = "SHA256";
  OSSL_PARAM params[] = {
      OSSL_PARAM_construct_utf8_string(OSSL_KDF_PARAM_DIGEST, digest, 0),
      OSSL_PARAM_construct_octet_string(OSSL_KDF_PARAM_KEY, const_cast<uint8_t*>(secret.bytes.data()),
                                        secret.bytes.size()),
      OSSL_PARAM_construct_octet_string(OSSL_KDF_PARAM_SALT, salt.data(), salt.size()),
      OSSL_PARAM_construct_octet_string(OSSL_KDF_PARAM_INFO, const_cast<char*>(kSyncKeyInfo.data()),
                                        kSyncKeyInfo.size()),
      OSSL_PARAM_construct_end(),
  };
  // Fills all 32 bytes of out with the content key.
  if (EVP_KDF_derive(ctx.get(), out.bytes.data(), out.bytes.size(), params) != 1) cryptoFailure("HKDF");
}

// Appends the ciphertext and its tag to `out`. Inputs are at most a sync file's size, well inside int.
void sealGcm(const SecretKey& key, std::span<const uint8_t> nonce, std::span<const uint8_t> aad,
             std::span<const uint8_t> plain, std::vector<uint8_t>& out) {
  CipherCtx ctx(EVP_CIPHER_CTX_new());
  int len = 0;
  // Order matters for GCM: choose the cipher, set the nonce length, then set the key and nonce,
  // then feed the associated data with no output buffer.
  if (!ctx || EVP_EncryptInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr, nullptr, nullptr) != 1 ||
      EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_IVLEN, static_cast<int>(nonce.size()), nullptr) != 1 ||
      EVP_EncryptInit_ex(ctx.get(), nullptr, nullptr, key.bytes.data(), nonce.data()) != 1 ||
      EVP_EncryptUpdate(ctx.get(), nullptr, &len, aad.data(), static_cast<int>(aad.size())) != 1) {
    cryptoFailure("preparing AES-GCM");
  }
  const size_t start = out.size();
  // Grows out once: GCM ciphertext is as long as the plaintext, and the tag goes straight after it
  // at dst + plain.size().
  out.resize(start + plain.size() + kTagBytes);
  uint8_t* dst = out.data() + start;
  if (EVP_EncryptUpdate(ctx.get(), dst, &len, plain.data(), static_cast<int>(plain.size())) != 1) {
    cryptoFailure("AES-GCM encryption");
  }
  int tail = 0;
  if (EVP_EncryptFinal_ex(ctx.get(), dst + len, &tail) != 1 ||
      EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_GET_TAG, kTagBytes, dst + plain.size()) != 1) {
    cryptoFailure("AES-GCM tag");
  }
}

// The plaintext, or nothing when the tag does not match.
std::optional<std::vector<uint8_t>> openGcm(const SecretKey& key, std::span<const uint8_t> nonce,
                                            std::span<const uint8_t> aad, std::span<const uint8_t> sealed) {
  // Anything shorter than a tag cannot hold one.
  if (sealed.size() < kTagBytes) return std::nullopt;
  const size_t n = sealed.size() - kTagBytes;
  CipherCtx ctx(EVP_CIPHER_CTX_new());
  int len = 0;
  if (!ctx || EVP_DecryptInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr, nullptr, nullptr) != 1 ||
      EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_IVLEN, static_cast<int>(nonce.size()), nullptr) != 1 ||
      EVP_DecryptInit_ex(ctx.get(), nullptr, nullptr, key.bytes.data(), nonce.data()) != 1 ||
      EVP_DecryptUpdate(ctx.get(), nullptr, &len, aad.data(), static_cast<int>(aad.size())) != 1) {
    cryptoFailure("preparing AES-GCM");
  }
  // The plaintext is returned only after the tag checks; on a failed check it is wiped before
  // returning nothing.
  std::vector<uint8_t> plain(n);
  if (EVP_DecryptUpdate(ctx.get(), plain.data(), &len, sealed.data(), static_cast<int>(n)) != 1) return std::nullopt;
  std::array<uint8_t, kTagBytes> tag{};
  // The tag is the last 16 bytes of the sealed input.
  std::copy(sealed.begin() + static_cast<ptrdiff_t>(n), sealed.end(), tag.begin());
  if (EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_TAG, kTagBytes, tag.data()) != 1) return std::nullopt;
  int tail = 0;
  if (EVP_DecryptFinal_ex(ctx.get(), plain.data() + len, &tail) != 1) {
    OPENSSL_cleanse(plain.data(), plain.size());
    return std::nullopt;
  }
  return plain;
}

// The start of a gzip member: magic, deflate, no reserved flag bits.
bool looksLikeGzip(std::span<const uint8_t> data) {
  // Ten bytes is the fixed gzip header; checking it after decryption makes a well-authenticated
  // but non-gzip payload count as a damaged file instead of failing later in Gunzip.
  return data.size() >= 10 && data[0] == 0x1f && data[1] == 0x8b && data[2] == 8 && (data[3] & 0xe0) == 0;
}

std::optional<Key32> key32(std::string_view base64Text) {
  // Accepts only strict base64 that decodes to exactly 32 bytes.
  auto bytes = StrictBase64(base64Text);
  if (!bytes.ok() || bytes->size() != 32) return std::nullopt;
  Key32 k{};
  std::copy(bytes->begin(), bytes->end(), k.begin());
  return k;
}

// The payload inside a ciphertext whose signature already holds; any failure is kDamagedSyncFile.
Result<std::vector<uint8_t>> openPayload(std::span<const uint8_t> bytes, size_t prefixLength, const Header& header,
                                         const Key32& ownEncryptionPrivate) {
  // Each failure below gives the same damaged error as a bad signature.
  const auto ephemeral = key32(header.ephemeral_key);
  if (!ephemeral) return damaged();
  auto nonce = StrictBase64(header.nonce);
  if (!nonce.ok() || nonce->size() != kNonceBytes) return damaged();
  SecretKey secret, key;
  if (!sharedSecret(ownEncryptionPrivate, *ephemeral, secret)) return damaged();
  // The reader computes its own public key from its private key for the salt, matching the
  // recipient key Write used.
  contentKey(secret, *ephemeral, X25519Public(ownEncryptionPrivate), key);
  const auto prefix = bytes.first(prefixLength);
  // The sealed part lies between the prefix and the signature; Read has already checked the file
  // is long enough for this to fit.
  const auto sealed = bytes.subspan(prefixLength, bytes.size() - prefixLength - kSyncSignatureBytes);
  auto plain = openGcm(key, *nonce, prefix, sealed);
  if (!plain || !looksLikeGzip(*plain)) return damaged();
  return std::move(*plain);
}

}  // namespace

Json Header::toJson() const { return writeFields(*this, kHeaderFields); }
Result<Header> Header::fromJson(const Json& j) { return readRecord<Header>(j, kHeaderFields); }

// Each call gives a new ephemeral key, nonce and file id; since Write takes these as an argument,
// fixed inputs give the same bytes every time.
SealInputs FreshSealInputs(TimePoint now) {
  SealInputs seal;
  secureRandomBytes(seal.ephemeralPrivate);
  secureRandomBytes(seal.nonce);
  seal.fileId = Uuid::random().toString();
  seal.createdAt = now;
  return seal;
}

std::vector<uint8_t> Gzip(std::string_view data) {
  z_stream z{};
  // 15 window bits plus 16: a gzip wrapper rather than zlib's.
  if (deflateInit2(&z, Z_DEFAULT_COMPRESSION, Z_DEFLATED, 15 + 16, 8, Z_DEFAULT_STRATEGY) != Z_OK) {
    cryptoFailure("preparing gzip");
  }
  // deflateBound gives a buffer large enough for the whole output, which is then trimmed to
  // total_out.
  std::vector<uint8_t> out(deflateBound(&z, static_cast<uLong>(data.size())));
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
  z.avail_in = static_cast<uInt>(data.size());
  z.next_out = out.data();
  z.avail_out = static_cast<uInt>(out.size());
  // deflateBound leaves room for everything, so one call finishes.
  if (deflate(&z, Z_FINISH) != Z_STREAM_END) cryptoFailure("gzip");
  out.resize(z.total_out);
  deflateEnd(&z);
  return out;
}

Result<std::string> Gunzip(std::span<const uint8_t> data, size_t limit) {
  z_stream z{};
  if (inflateInit2(&z, 15 + 16) != Z_OK) cryptoFailure("preparing gunzip");
  // Calls inflateEnd on every return path, error or not.
  std::unique_ptr<z_stream, int (*)(z_stream*)> guard(&z, inflateEnd);
  std::string out;
  // The last member's size (mod 2^32) ends the stream: a hint that spares regrowing a large buffer.
  if (data.size() >= 18) {
    const auto* t = data.data() + data.size() - 4;
    const size_t hint = size_t{t[0]} | (size_t{t[1]} << 8) | (size_t{t[2]} << 16) | (size_t{t[3]} << 24);
    out.reserve(std::min(hint, limit));
  }
  std::array<uint8_t, 65536> chunk{};
  size_t offset = 0;
  bool ended = false;
  while (true) {
    // Input is fed in pieces of at most UINT_MAX bytes, since avail_in is a uInt.
    if (z.avail_in == 0 && offset < data.size()) {
      const size_t n = std::min<size_t>(data.size() - offset, UINT_MAX);
      z.next_in = const_cast<Bytef*>(data.data() + offset);
      z.avail_in = static_cast<uInt>(n);
      offset += n;
    }
    // After a member ends, stop if no input is left; otherwise reset and read the next member, so
    // concatenated gzip members decode as one text.
    if (ended) {
      if (z.avail_in == 0) break;
      // Another member follows.
      if (inflateReset(&z) != Z_OK) cryptoFailure("gunzip");
      ended = false;
    }
    z.next_out = chunk.data();
    z.avail_out = static_cast<uInt>(chunk.size());
    const int rc = inflate(&z, Z_NO_FLUSH);
    const size_t produced = chunk.size() - z.avail_out;
    // Checked without overflow: with limit 100 and 90 bytes already out, anything over 10 new
    // bytes fails.
    if (produced > limit - std::min(limit, out.size())) {
      return Error(fmt::format("the payload is larger than {} bytes", limit), ErrorKind::kInvalidInput);
    }
    out.append(reinterpret_cast<const char*>(chunk.data()), produced);
    if (rc == Z_STREAM_END) {
      ended = true;
    } else if (rc == Z_BUF_ERROR && z.avail_in == 0 && offset == data.size()) {
      return Error("the compressed payload is cut short", ErrorKind::kInvalidInput);
    } else if (rc != Z_OK) {
      return Error("the compressed payload is invalid", ErrorKind::kInvalidInput);
    }
  }
  return out;
}

// Derives the key, builds and size-checks the header, encodes the payload, checks the size before
// and after compression, lays down the prefix, seals with the prefix as associated data and signs
// everything written so far. The sink receives the body and then the signature; a sink error is
// returned, and bytes already passed to it stay passed.
Result<Header> Write(const ByteSink& sink, const WriteArgs& args, const Payload& payload, const SealInputs& seal) {
  const Key32 ephemeralPublic = X25519Public(seal.ephemeralPrivate);
  SecretKey secret, key;
  if (!sharedSecret(seal.ephemeralPrivate, args.recipientEncryptionPublic, secret)) {
    return Error("invalid recipient encryption key", ErrorKind::kInvalidInput);
  }
  contentKey(secret, ephemeralPublic, args.recipientEncryptionPublic, key);

  Header header;
  header.file_id = seal.fileId;
  header.sender_id = args.senderId;
  header.recipient_id = args.recipientId;
  header.created_at = formatRfc3339Nano(seal.createdAt);
  // A non-empty headerAuthorityKey takes precedence over authorityKeyId.
  header.authority_key = args.headerAuthorityKey.empty() ? args.authorityKeyId : args.headerAuthorityKey;
  header.ephemeral_key = base64Encode(ephemeralPublic);
  header.nonce = base64Encode(seal.nonce);
  const std::string headerText = dumpJson(header.toJson());
  if (headerText.size() > kMaxSyncHeaderBytes) return Error(std::string(kSyncHeaderTooLong), ErrorKind::kInvalidInput);

  // A file no reader would take is refused here rather than delivered.
  const Error tooLarge(std::string(kSyncFileTooLarge), ErrorKind::kInvalidInput);
  std::string text;
  payload.appendText(text);
  text += '\n';
  // The uncompressed text is checked first, so oversized text is refused before being compressed.
  if (text.size() > kMaxSyncFileBytes) return tooLarge;
  const std::vector<uint8_t> compressed = Gzip(text);
  const size_t prefixLength = kSyncPrefixFixedBytes + headerText.size();
  // The whole file, prefix plus ciphertext, tag and signature, must fit the same limit Read
  // enforces.
  if (prefixLength + compressed.size() + kTagBytes + kSyncSignatureBytes > kMaxSyncFileBytes) return tooLarge;
  std::vector<uint8_t> body;
  body.reserve(prefixLength + compressed.size() + kTagBytes);
  body.insert(body.end(), kSyncFileMagic.begin(), kSyncFileMagic.end());
  body.push_back(kSyncFileVersion);
  const auto h = static_cast<uint32_t>(headerText.size());
  // Big-endian: a header of 300 bytes gives 00 00 01 2C.
  for (int shift : {24, 16, 8, 0}) body.push_back(static_cast<uint8_t>(h >> shift));
  body.insert(body.end(), headerText.begin(), headerText.end());
  sealGcm(key, seal.nonce, std::span<const uint8_t>(body.data(), prefixLength), compressed, body);
  // The signature covers the prefix, the ciphertext and the tag, which is everything Read verifies
  // before decrypting.
  const auto signature = Ed25519Sign(args.senderSigningSeed, body);

  LF_RETURN_IF_ERROR(sink(body));
  LF_RETURN_IF_ERROR(sink(signature));
  return header;
}

// Collects the sink's output in memory and drops the returned header.
Result<std::vector<uint8_t>> WriteToMemory(const WriteArgs& args, const Payload& payload, const SealInputs& seal) {
  std::vector<uint8_t> out;
  auto written = Write(
      [&](std::span<const uint8_t> bytes) {
        out.insert(out.end(), bytes.begin(), bytes.end());
        return okStatus();
      },
      args, payload, seal);
  if (!written.ok()) return written.error();
  return out;
}

Result<Prefix> decodePrefix(std::span<const uint8_t> bytes) {
  // Checks the magic, then the version byte at offset 6, then the big-endian header length in
  // bytes 7 to 10, the layout Write lays down.
  if (bytes.size() < kSyncPrefixFixedBytes || textOf(bytes.first(kSyncFileMagic.size())) != kSyncFileMagic) {
    return notASyncFile();
  }
  if (bytes[6] != kSyncFileVersion) return Error(std::string(kOtherVersion), ErrorKind::kInvalidInput);
  const size_t h = (size_t{bytes[7]} << 24) | (size_t{bytes[8]} << 16) | (size_t{bytes[9]} << 8) | bytes[10];
  // The subtraction cannot wrap because the first check ensured the fixed part is present; a zero,
  // oversized or truncated header means this is not a sync file.
  if (h == 0 || h > kMaxSyncHeaderBytes || bytes.size() - kSyncPrefixFixedBytes < h) return notASyncFile();
  auto json = parseJson(textOf(bytes.subspan(kSyncPrefixFixedBytes, h)));
  if (!json.ok()) return notASyncFile();
  auto header = Header::fromJson(*json);
  if (!header.ok()) return notASyncFile();
  return Prefix{std::move(header).value(), kSyncPrefixFixedBytes + h};
}

ReadOutcome Read(std::span<const uint8_t> bytes, std::string_view ownId, const Key32& ownEncryptionPrivate,
                 const std::map<std::string, Key32, std::less<>>& trustedSenders) {
  // Starts with the too-large error, which is returned as is when the first check fails; each
  // later step replaces it.
  ReadOutcome r{std::nullopt, Error(std::string(kSyncFileTooLarge), ErrorKind::kInvalidInput)};
  if (bytes.size() > kMaxSyncFileBytes) return r;
  auto prefix = decodePrefix(bytes);
  if (!prefix.ok()) {
    r.payload = prefix.error();
    return r;
  }
  r.header = prefix->header;
  // The recipient and sender are checked before any cryptography, and the header is still returned
  // so the caller can report who sent the file.
  if (prefix->header.recipient_id != ownId) {
    r.payload = Error(std::string(kOtherRecipient), ErrorKind::kInvalidInput);
    return r;
  }
  const auto sender = trustedSenders.find(prefix->header.sender_id);
  if (sender == trustedSenders.end()) {
    r.payload = Error(std::string(kUntrustedSender), ErrorKind::kInvalidInput);
    return r;
  }
  // The length test keeps the signature from overlapping the prefix; the signature must verify
  // before any decryption is tried.
  if (bytes.size() - prefix->length < kSyncSignatureBytes ||
      !Ed25519Verify(sender->second, bytes.first(bytes.size() - kSyncSignatureBytes),
                     bytes.last(kSyncSignatureBytes))) {
    r.payload = damaged();
    return r;
  }
  auto compressed = openPayload(bytes, prefix->length, prefix->header, ownEncryptionPrivate);
  if (!compressed.ok()) {
    r.payload = compressed.error();
    return r;
  }
  // Decompressed text is held to the same limit as a whole file.
  auto text = Gunzip(*compressed, kMaxSyncFileBytes);
  Result<Payload> payload = text.ok() ? Payload::fromText(*text) : Result<Payload>(text.error());
  // Gunzip and decoding errors both reach this point and are wrapped in kDecodeSyncFile.
  r.payload = payload.ok() ? std::move(payload) : Result<Payload>(Error::wrap(kDecodeSyncFile, payload.error()));
  return r;
}

}  // namespace ledgerfoil::orm::offline
