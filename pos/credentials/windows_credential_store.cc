// The Windows Credential Manager (generic credentials) behind the credential store interface.
#ifdef _WIN32
#include <windows.h>
#include <wincred.h>

#include <string>

#include "pos/credentials/credential_store.h"

namespace ledgerfoil::credentials {
namespace {

std::wstring widen(std::string_view s) {
  if (s.empty()) return {};
  // With no buffer, the first call returns the wide length needed; the second call fills a string
  // of exactly that size.
  int n = MultiByteToWideChar(CP_UTF8, 0, s.data(), static_cast<int>(s.size()), nullptr, 0);
  std::wstring w(static_cast<size_t>(n), L'\0');
  MultiByteToWideChar(CP_UTF8, 0, s.data(), static_cast<int>(s.size()), w.data(), n);
  return w;
}

// Generic credentials are addressed by one target name: "<service>:<account>".
std::wstring target(std::string_view service, std::string_view account) {
  return widen(std::string(service) + ":" + std::string(account));
}

class WindowsCredentialStore final : public CredentialStore {
 public:
  Result<std::string> get(std::string_view service, std::string_view account) override {
    PCREDENTIALW cred = nullptr;
    if (!CredReadW(target(service, account).c_str(), CRED_TYPE_GENERIC, 0, &cred)) {
      if (GetLastError() == ERROR_NOT_FOUND) return Error("credential not found", ErrorKind::kNotFound);
      return Error("read credential: error " + std::to_string(GetLastError()));
    }
    // The blob is copied byte for byte with no conversion, so the bytes given to put come back
    // unchanged.
    std::string out(reinterpret_cast<const char*>(cred->CredentialBlob), cred->CredentialBlobSize);
    // The API's copy of the secret is wiped before CredFree releases it.
    SecureZeroMemory(cred->CredentialBlob, cred->CredentialBlobSize);
    CredFree(cred);
    return out;
  }

  Status put(std::string_view service, std::string_view account, std::string_view secret) override {
    std::wstring name = target(service, account);
    std::wstring user = widen(account);
    CREDENTIALW cred{};
    cred.Type = CRED_TYPE_GENERIC;
    cred.TargetName = name.data();
    cred.UserName = user.data();
    cred.CredentialBlobSize = static_cast<DWORD>(secret.size());
    // The blob points at the caller's bytes without a copy. CredWriteW reads them during the call,
    // so secret needs to live only until it returns.
    cred.CredentialBlob = reinterpret_cast<LPBYTE>(const_cast<char*>(secret.data()));
    // The entry persists on this machine across logon sessions.
    cred.Persist = CRED_PERSIST_LOCAL_MACHINE;
    if (!CredWriteW(&cred, 0)) return Error("write credential: error " + std::to_string(GetLastError()));
    return {};
  }

  Status remove(std::string_view service, std::string_view account) override {
    if (!CredDeleteW(target(service, account).c_str(), CRED_TYPE_GENERIC, 0)) {
      if (GetLastError() == ERROR_NOT_FOUND) return Error("credential not found", ErrorKind::kNotFound);
      return Error("delete credential: error " + std::to_string(GetLastError()));
    }
    return {};
  }
};

}  // namespace

// The data root is ignored, because entries live in the Credential Manager rather than in a
// folder.
std::shared_ptr<CredentialStore> platformCredentialStore(const std::filesystem::path&) {
  return std::make_shared<WindowsCredentialStore>();
}

}  // namespace ledgerfoil::credentials
#endif
