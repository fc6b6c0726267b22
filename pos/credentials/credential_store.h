// The platform's credential manager: small secret texts (session tokens, install keys) kept outside the
// database, under a service name and an account name.
//
// `FileCredentialStore` is the Linux form: one file per entry in a folder only the owner can open
// (0700 folder, 0600 files), each written whole through a temporary file and a rename so a crash never
// leaves half a secret. On Windows the same interface sits over the Windows Credential Manager.
//
// Thread safety: implementations are safe to call from any thread.
#pragma once

#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

#include "base/result.h"

namespace ledgerfoil::credentials {

// The credential service every till entry is kept under.
inline constexpr std::string_view kService = "com.tolven.pos";

class CredentialStore {
 public:
  virtual ~CredentialStore() = default;
  // The stored text; an error of kind kNotFound when there is no entry, any other kind for failures.
  virtual Result<std::string> get(std::string_view service, std::string_view account) = 0;
  virtual Status put(std::string_view service, std::string_view account, std::string_view secret) = 0;
  // Deleting an entry that does not exist fails with kind kNotFound.
  virtual Status remove(std::string_view service, std::string_view account) = 0;
};

class FileCredentialStore final : public CredentialStore {
 public:
  // Entries live in `folder` (created 0700 on first write).
  explicit FileCredentialStore(std::filesystem::path folder);

  Result<std::string> get(std::string_view service, std::string_view account) override;
  Status put(std::string_view service, std::string_view account, std::string_view secret) override;
  Status remove(std::string_view service, std::string_view account) override;

 private:
  std::filesystem::path entryPath(std::string_view service, std::string_view account) const;

  std::filesystem::path folder_;
  std::mutex mu_;  // serialises writers so two puts of one entry cannot race on the temp file
};

// The store the process uses: the file store in `<data root>/credentials` on Linux, the Windows
// Credential Manager on Windows.
std::shared_ptr<CredentialStore> platformCredentialStore(const std::filesystem::path& dataRoot);

}  // namespace ledgerfoil::credentials
