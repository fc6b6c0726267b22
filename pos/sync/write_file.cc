/*
 * Writes a sealed sync file so that it appears under its final name only once complete. A uniquely
 * named temporary file is created with O_EXCL in the destination's folder. The sealed bytes from
 * orm::offline::Write stream into it and into a SHA-256 digest at once. The file is then fsynced,
 * closed, renamed onto the destination, and the folder is fsynced. TempFile closes and unlinks the
 * temporary on every early return until renamed() is called. The returned checksum is the hex
 * digest of exactly the bytes written.
 */
#include "pos/sync/write_file.h"

#include <fcntl.h>
#include <openssl/evp.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstring>
#include <memory>
#include <span>

#include <fmt/format.h>

#include "base/random.h"

namespace ledgerfoil::sync {
namespace {

namespace fs = std::filesystem;

// Deleter that lets unique_ptr free the OpenSSL digest context on every return path.
struct MdCtxFree {
  void operator()(EVP_MD_CTX* c) const { EVP_MD_CTX_free(c); }
};

// The error message is strerror's text, for example "No such file or directory" for ENOENT, which
// the tests match after the stage prefix.
Error ioError(int err) { return Error(std::strerror(err)); }

// A short write only advances the span. For example, 10000 bytes written as 8192 and then 1808
// take two calls. EINTR is retried, and any other failure returns the errno text.
Status writeAll(int fd, std::span<const uint8_t> data) {
  while (!data.empty()) {
    const ssize_t n = ::write(fd, data.data(), data.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return ioError(errno);
    }
    data = data.subspan(static_cast<size_t>(n));
  }
  return okStatus();
}

// Closes and removes the temporary file unless it was renamed away.
class TempFile {
 public:
  TempFile(fs::path path, int fd) : path_(std::move(path)), fd_(fd) {}
  TempFile(const TempFile&) = delete;
  TempFile& operator=(const TempFile&) = delete;
  ~TempFile() {
    if (fd_ >= 0) ::close(fd_);
    if (!renamed_) ::unlink(path_.c_str());
  }

  int fd() const { return fd_; }
  const fs::path& path() const { return path_; }
  Status close() {
    const int rc = ::close(fd_);
    // fd_ is set to -1 so the destructor never closes the descriptor a second time.
    fd_ = -1;  // closed even when close reports an error
    return rc == 0 ? okStatus() : Status(ioError(errno));
  }
  void renamed() { renamed_ = true; }

 private:
  fs::path path_;
  int fd_;
  bool renamed_ = false;
};

// Flushing the folder's directory entry makes the rename itself durable, not just the file's
// contents.
Status syncFolder(const fs::path& folder) {
  const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return ioError(errno);
  const int rc = ::fsync(fd);
  const int err = errno;
  ::close(fd);
  return rc == 0 ? okStatus() : Status(ioError(err));
}

}  // namespace

std::string checksumText(std::span<const uint8_t> digest) {
  std::string out;
  out.reserve(digest.size() * 2);
  // Each byte becomes two lowercase hex digits, so a 32-byte SHA-256 digest gives 64 characters.
  for (uint8_t b : digest) out += fmt::format("{:02x}", b);
  return out;
}

Result<WrittenFile> writeSyncFile(const fs::path& destination, const orm::offline::WriteArgs& args,
                                  const orm::offline::Payload& payload, const orm::offline::SealInputs& seal) {
  fs::path folder = destination.parent_path();
  // A bare file name has an empty parent path, so "." keeps the temporary file in the working
  // folder.
  if (folder.empty()) folder = ".";
  // Using the same folder keeps the rename on one filesystem. The random name together with O_EXCL
  // means an existing file is never opened.
  const fs::path tmpPath = folder / (".tolven-" + randomUrlSafeBase64(12) + ".tmp");
  const int fd = ::open(tmpPath.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
  if (fd < 0) return Error::wrap("create sync file", ioError(errno));
  TempFile tmp(tmpPath, fd);

  std::unique_ptr<EVP_MD_CTX, MdCtxFree> sha(EVP_MD_CTX_new());
  if (!sha || EVP_DigestInit_ex(sha.get(), EVP_sha256(), nullptr) != 1) {
    return Error::wrap("write sync file", Error("cannot start SHA-256"));
  }
  auto header = orm::offline::Write(
      [&](std::span<const uint8_t> bytes) -> Status {
        LF_RETURN_IF_ERROR(writeAll(tmp.fd(), bytes));
        // Each chunk is hashed only after it is fully written, so the checksum covers the file's
        // bytes in order.
        EVP_DigestUpdate(sha.get(), bytes.data(), bytes.size());
        return okStatus();
      },
      args, payload, seal);
  if (!header.ok()) return Error::wrap("write sync file", header.error());
  // On the disk before it gets its name: the stick may be pulled the moment "saved" shows.
  if (::fsync(tmp.fd()) != 0) return Error::wrap("write sync file", ioError(errno));
  if (Status st = tmp.close(); !st.ok()) return Error::wrap("write sync file", st.error());
  if (::rename(tmp.path().c_str(), destination.c_str()) != 0) return Error::wrap("save sync file", ioError(errno));
  // The temporary name no longer exists after the rename, so the destructor must not unlink it.
  tmp.renamed();
  // If the folder flush fails, the file already sits under the destination, but the call still
  // reports an error.
  if (Status st = syncFolder(folder); !st.ok()) return Error::wrap("save sync file", st.error());

  std::array<uint8_t, EVP_MAX_MD_SIZE> digest{};
  unsigned int len = 0;
  EVP_DigestFinal_ex(sha.get(), digest.data(), &len);
  return WrittenFile{std::move(header).value(), checksumText(std::span(digest.data(), len))};
}

}  // namespace ledgerfoil::sync
