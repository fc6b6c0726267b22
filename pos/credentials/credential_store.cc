/*
 * Keeps each secret in its own file in one folder, naming the file from the encoded service and
 * account so that get, put and remove all reach the same path through entryPath. put creates and
 * tightens the folder, writes the secret to a sibling temporary file, syncs it and renames it over
 * the entry, so a reader sees either the old bytes or the new ones whole. get reads the file to
 * its end with raw reads. get and remove turn a missing file into an error of kind kNotFound; any
 * other failure keeps the system's message. put and remove hold the mutex, get takes no lock, and
 * all three refuse a store built with an empty folder.
 */
#include "pos/credentials/credential_store.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <sstream>

namespace ledgerfoil::credentials {
namespace fs = std::filesystem;

namespace {

// Keeps names to a portable, unambiguous file-name alphabet; '+' joins service and account.
std::string encodeName(std::string_view s) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  for (unsigned char c : s) {
    // Letters, digits, '.', '_' and '-' pass through; every other byte, '/', '%' and '+' included,
    // becomes '%' and two hex digits. So "../x" becomes "..%2Fx", which cannot add a path level or
    // forge the '+' between service and account.
    if (std::isalnum(c) || c == '.' || c == '_' || c == '-') {
      out.push_back(static_cast<char>(c));
    } else {
      out.push_back('%');
      // High nibble first, then the low one: ':' (0x3A) gives "%3A".
      out.push_back(kHex[c >> 4]);
      out.push_back(kHex[c & 15]);
    }
  }
  return out;
}

Error ioError(std::string_view what, int err) {
  return Error(std::string(what) + ": " + std::strerror(err));
}

Status writeAll(int fd, std::string_view data) {
  while (!data.empty()) {
    ssize_t n = ::write(fd, data.data(), data.size());
    if (n < 0) {
      // A write interrupted by a signal is retried, and a short write loops on the bytes still
      // left.
      if (errno == EINTR) continue;
      return ioError("write credential", errno);
    }
    data.remove_prefix(static_cast<size_t>(n));
  }
  return {};
}

}  // namespace

FileCredentialStore::FileCredentialStore(fs::path folder) : folder_(std::move(folder)) {}

fs::path FileCredentialStore::entryPath(std::string_view service, std::string_view account) const {
  return folder_ / (encodeName(service) + "+" + encodeName(account));
}

Result<std::string> FileCredentialStore::get(std::string_view service, std::string_view account) {
  if (folder_.empty()) return Error("credential store has no folder");
  const fs::path path = entryPath(service, account);
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    // Only a missing file maps to kNotFound, so callers can tell an absent entry from one that
    // exists but cannot be read.
    if (errno == ENOENT) return Error("credential not found", ErrorKind::kNotFound);
    return ioError("read credential", errno);
  }
  std::string out;
  char buf[4096];
  for (;;) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR) continue;
      // errno is saved before close, which may overwrite it.
      int err = errno;
      ::close(fd);
      return ioError("read credential", err);
    }
    if (n == 0) break;
    out.append(buf, static_cast<size_t>(n));
  }
  ::close(fd);
  return out;
}

Status FileCredentialStore::put(std::string_view service, std::string_view account, std::string_view secret) {
  if (folder_.empty()) return Error("credential store has no folder");
  // The lock is held to the end, over folder setup, the temporary file and the rename.
  std::lock_guard lock(mu_);
  std::error_code ec;
  fs::create_directories(folder_, ec);
  if (ec) return Error("create credential folder: " + ec.message());
  // Tighten even a folder someone else created, before any secret lands in it.
  if (::chmod(folder_.c_str(), 0700) != 0) return ioError("protect credential folder", errno);

  const fs::path path = entryPath(service, account);
  // The temporary file sits beside the entry in the same folder, so the rename stays on one file
  // system.
  const fs::path tmp = path.string() + ".tmp";
  int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0) return ioError("write credential", errno);
  Status st = writeAll(fd, secret);
  // The data is synced before the rename, so the entry's name never points at bytes that are not
  // yet on disk.
  if (st.ok() && ::fsync(fd) != 0) st = ioError("write credential", errno);
  ::close(fd);
  if (st.ok() && ::rename(tmp.c_str(), path.c_str()) != 0) st = ioError("write credential", errno);
  // On any failure only the temporary file is removed, and an existing entry keeps its old value.
  if (!st.ok()) ::unlink(tmp.c_str());
  return st;
}

Status FileCredentialStore::remove(std::string_view service, std::string_view account) {
  if (folder_.empty()) return Error("credential store has no folder");
  std::lock_guard lock(mu_);
  const fs::path path = entryPath(service, account);
  if (::unlink(path.c_str()) != 0) {
    if (errno == ENOENT) return Error("credential not found", ErrorKind::kNotFound);
    return ioError("delete credential", errno);
  }
  return {};
}

#ifndef _WIN32
std::shared_ptr<CredentialStore> platformCredentialStore(const fs::path& dataRoot) {
  // An empty data root gives a store with an empty folder, whose every call then fails instead of
  // writing into the working directory.
  return std::make_shared<FileCredentialStore>(dataRoot.empty() ? fs::path() : dataRoot / "credentials");
}
#endif

}  // namespace ledgerfoil::credentials
