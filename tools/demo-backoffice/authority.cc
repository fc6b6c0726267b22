/*
 * Keeps the demo back office's authority key pair: a 32-byte Ed25519 signing seed and a 32-byte
 * X25519 private key, from which the public keys, the fingerprint and the published record are
 * derived on demand. Reading parses a JSON object and requires each field to be strict base64 of
 * exactly 32 bytes. Writing goes through an owner-only temporary file that is synced, closed and
 * renamed over the target. loadAuthorityKey picks between the two, making a new key only when
 * asked and the file is absent.
 */
#include "tools/demo-backoffice/authority.h"

#include <fcntl.h>
#include <unistd.h>

#include <fmt/format.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <sstream>

#include "base/json.h"
#include "base/random.h"
#include "base/strings.h"

namespace ledgerfoil::demo {
namespace {

namespace offline = orm::offline;

// The field's name appears in both errors: absent or not a string, and not decoding to exactly 32
// bytes (32 bytes encode as 44 base64 characters ending in one pad).
Result<offline::Key32> key32(const Json& j, const char* name) {
  if (!j.contains(name) || !j[name].is_string()) return Error(fmt::format("{} is missing", name));
  auto bytes = offline::StrictBase64(j[name].get<std::string>());
  if (!bytes.ok() || bytes->size() != 32) return Error(fmt::format("{} is not base64 of 32 bytes", name));
  offline::Key32 out{};
  std::copy(bytes->begin(), bytes->end(), out.begin());
  return out;
}

}  // namespace

offline::PublicKeys AuthorityKeyPair::publicKeys() const {
  return {offline::X25519Public(EncryptionPrivate), offline::Ed25519Public(SigningSeed)};
}

std::string AuthorityKeyPair::id() const { return offline::Fingerprint(publicKeys()); }

offline::AuthorityKeyRecord AuthorityKeyPair::record() const {
  const offline::PublicKeys keys = publicKeys();
  // Aggregate order: fingerprint, then the base64 signing public key, then the base64 encryption
  // public key.
  return {offline::Fingerprint(keys), base64Encode(std::span<const uint8_t>(keys.Signing)),
          base64Encode(std::span<const uint8_t>(keys.Encryption))};
}

AuthorityKeyPair newAuthorityKey() {
  AuthorityKeyPair k;
  secureRandomBytes(k.SigningSeed);
  secureRandomBytes(k.EncryptionPrivate);
  return k;
}

Result<AuthorityKeyPair> readAuthorityKey(const std::filesystem::path& file) {
  const std::string name = quote(file.string());
  std::ifstream in(file, std::ios::binary);
  if (!in) return Error(fmt::format("authority key file {} cannot be read", name));
  std::stringstream text;
  text << in.rdbuf();
  auto j = parseJson(text.str());
  if (!j.ok() || !j->is_object()) return Error(fmt::format("authority key file {} is not a JSON object", name));
  AuthorityKeyPair k;
  auto signing = key32(*j, "signing_seed");
  if (!signing.ok()) return Error::wrap(fmt::format("authority key file {}", name), signing.error());
  auto encryption = key32(*j, "encryption_key");
  if (!encryption.ok()) return Error::wrap(fmt::format("authority key file {}", name), encryption.error());
  k.SigningSeed = *signing;
  k.EncryptionPrivate = *encryption;
  return k;
}

Status writeAuthorityKey(const std::filesystem::path& file, const AuthorityKeyPair& key) {
  const std::string text = dumpJson(Json{{"signing_seed", base64Encode(std::span<const uint8_t>(key.SigningSeed))},
                                         {"encryption_key", base64Encode(std::span<const uint8_t>(key.EncryptionPrivate))}}) +
                           "\n";
  // The random suffix keeps concurrent writers apart, and O_EXCL makes a clash with an existing
  // file fail instead of reusing it.
  const std::filesystem::path temp = file.string() + ".tmp-" + randomUrlSafeBase64(6);
  // Created owner-only: the private keys are never readable by anyone else, not even for a moment.
  const int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  if (fd < 0) return Error(fmt::format("write authority key {}: {}", quote(file.string()), std::strerror(errno)));
  size_t done = 0;
  // write may store fewer bytes than asked, so the loop resumes from `done`; EINTR retries, while
  // any other error or a zero-byte write stops it with `done` short, which fails the check below.
  while (done < text.size()) {
    const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    done += static_cast<size_t>(n);
  }
  // fsync runs before the rename so the new contents reach the disk before they take the key
  // file's name.
  const bool written = done == text.size() && ::fsync(fd) == 0;
  const bool closed = ::close(fd) == 0;
  if (!written || !closed || ::rename(temp.c_str(), file.c_str()) != 0) {
    // errno is saved before unlink can change it; the temporary file is removed on any failure and
    // the existing key file is left as it was.
    const std::string why = std::strerror(errno);
    ::unlink(temp.c_str());
    return Error(fmt::format("write authority key {}: {}", quote(file.string()), why));
  }
  return okStatus();
}

Result<AuthorityKeyPair> loadAuthorityKey(const std::filesystem::path& file, bool create) {
  std::error_code ec;
  // Without `create`, a missing file goes to readAuthorityKey and is reported as unreadable.
  if (create && !std::filesystem::exists(file, ec)) {
    AuthorityKeyPair k = newAuthorityKey();
    LF_RETURN_IF_ERROR(writeAuthorityKey(file, k));
    return k;
  }
  return readAuthorityKey(file);
}

}  // namespace ledgerfoil::demo
